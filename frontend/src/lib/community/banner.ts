// A player's profile banner as three colours for the hero card's --b1, --b2 and --b3. Only a
// known palette or a plain "#rrggbb" colour reaches a style; anything else gives none.
import { isObject } from '../json';

export type BannerColours = [string, string, string];

// In the order the account page shows its swatches.
export const BANNER_PRESETS: readonly { id: string; colours: BannerColours }[] = [
  { id: 'nether', colours: ['#8a2412', '#3d0d0a', '#ff6a1f'] },
  { id: 'overworld', colours: ['#3f8a3a', '#245a8a', '#9be15d'] },
  { id: 'end', colours: ['#3a2366', '#120c24', '#e8e4a6'] },
  { id: 'deep_dark', colours: ['#0d2a33', '#05141b', '#1fc6d6'] },
  { id: 'cherry', colours: ['#d98ab3', '#6a2a55', '#ffc4dd'] },
  { id: 'ocean', colours: ['#1d7aa0', '#0b2f4a', '#5fe0d0'] },
];

export function bannerColours(banner: unknown): BannerColours | null {
  if (!isObject(banner)) return null;
  const { kind, value } = banner;
  if (typeof value !== 'string') return null;
  if (kind === 'color') {
    if (!/^#[0-9a-fA-F]{6}$/.test(value)) return null;
    const c = value.toLowerCase();
    return [c, c, c];
  }
  if (kind === 'preset') {
    const preset = BANNER_PRESETS.find((p) => p.id === value);
    return preset ? [...preset.colours] : null;
  }
  return null;
}

// The style text for an element that takes the banner, or undefined for none.
export function bannerStyle(banner: unknown): string | undefined {
  const colours = bannerColours(banner);
  return colours ? colours.map((c, i) => `--b${i + 1}: ${c}`).join('; ') : undefined;
}
