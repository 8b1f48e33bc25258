// The keys of a radio group: one Tab stop (the chosen radio, else the first), and the arrows,
// Home and End move to another radio and choose it.
export function radioTabIndex(radios: readonly unknown[], index: number, chosen: number): number {
  return index === (chosen >= 0 && chosen < radios.length ? chosen : 0) ? 0 : -1;
}

const STEPS: Record<string, number> = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

export function radioKeydown(e: KeyboardEvent, group: HTMLElement): void {
  if (!Object.hasOwn(STEPS, e.key) && e.key !== 'Home' && e.key !== 'End') return;
  const radios = [...group.querySelectorAll<HTMLElement>('[role="radio"]:not(:disabled)')];
  if (!radios.length) return;
  e.preventDefault();
  const at = radios.indexOf(document.activeElement as HTMLElement);
  const next =
    e.key === 'Home'
      ? 0
      : e.key === 'End'
        ? radios.length - 1
        : at < 0
          ? 0
          : (at + STEPS[e.key] + radios.length) % radios.length;
  radios[next].focus();
  radios[next].click();
}
