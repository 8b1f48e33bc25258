// How far a slider's track is filled, up to its thumb: the value of its --fill.
export function rangeFill(value: number, min: number, max: number): string {
  const share = (Number(value) - min) / (max > min ? max - min : 1);
  return `${Math.min(1, Math.max(0, Number.isFinite(share) ? share : 0)) * 100}%`;
}
