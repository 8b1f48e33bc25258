// The client mod's releases: the search over versions and notes, the Minecraft versions a
// release is for, and the back button's label.
import { tr } from '../../lib/i18n.svelte';
import { objectOr } from '../../lib/json';

export interface Release {
  version: string;
  published?: number | string;
  changelog?: string;
  assets?: unknown[];
}

export function releasesOf(answer: unknown): Release[] {
  const list = objectOr(answer).releases;
  return Array.isArray(list) ? list.filter((r): r is Release => typeof r === 'object' && r !== null) : [];
}

export function matchReleases(releases: readonly Release[], search: string): Release[] {
  const query = search.trim().toLowerCase();
  if (!query) return [...releases];
  return releases.filter(
    (r) => String(r.version ?? '').toLowerCase().includes(query) || (typeof r.changelog === 'string' && r.changelog.toLowerCase().includes(query)),
  );
}

// One chip per Minecraft version, in order of first appearance.
export function mcChips(assets: unknown): string[] {
  if (!Array.isArray(assets)) return [];
  const seen: string[] = [];
  for (const a of assets) {
    const mc = objectOr(a).mc;
    if (typeof mc === 'string' && mc !== '' && !seen.includes(mc)) seen.push(mc);
  }
  return seen;
}

const BACK_PAGES = ['home', 'versions', 'mods', 'skins', 'leaderboard', 'gallery', 'settings'];

export function changelogBackLabel(back: string): string {
  return BACK_PAGES.includes(back) ? tr(`changelog.back.${back}`) : tr('common.back');
}
