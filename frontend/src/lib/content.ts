// Small pieces the content screens share: the short text of a download count and the hue of a
// content row's letter tile.

export function compactCount(n: number): string {
  if (n >= 1_000_000) {
    const millions = n / 1_000_000;
    return `${n >= 10_000_000 ? Math.round(millions) : millions.toFixed(1)}M`;
  }
  if (n >= 1_000) return `${Math.round(n / 1_000)}K`;
  return String(n);
}

// The same name always gets the same hue, 0 to 359.
export function letterHue(name: string): number {
  let h = 7;
  for (let i = 0; i < name.length; i++) h = (h * 31 + name.charCodeAt(i)) % 360;
  return h;
}
