// The rules of the custom profile dialog: its loaders, the advisory name check, which game
// versions show, when the client mod can be included and when Install is possible, the option
// texts of its selectors, and the counters that drop outdated answers.
import { tr } from '../../lib/i18n.svelte';
import type { VersionList } from '../../lib/generated/records/instances';
import type { GameVersion, LoaderVersion } from '../../lib/generated/records/loaders';

export type LoaderId = 'fabric' | 'neoforge' | 'forge' | 'quilt' | 'vanilla';

// In the order the cards show.
export const PROFILE_LOADERS: readonly { id: LoaderId; description: string }[] = [
  { id: 'fabric', description: 'profile.loader.fabric' },
  { id: 'neoforge', description: 'profile.loader.neoforge' },
  { id: 'forge', description: 'profile.loader.forge' },
  { id: 'quilt', description: 'profile.loader.quilt' },
  { id: 'vanilla', description: 'profile.loader.vanilla' },
];

export const MAX_NAME_CHARS = 32;
export const NAME_FIELD_CHARS = 40;

// Characters as the back end counts them: code points, so an emoji is one.
export function charCount(text: string): number {
  return [...text].length;
}

export function firstChars(text: string, n: number): string {
  const chars = [...text];
  return chars.length > n ? chars.slice(0, n).join('') : text;
}

// The text key of what is wrong with the effective (trimmed) name, or null. Only advisory:
// the back end checks again.
export function nameError(effective: string, list: VersionList | null): string | null {
  if (!effective) return null;
  if (charCount(effective) > MAX_NAME_CHARS) return 'profile.nameTooLong';
  const wanted = effective.toLowerCase();
  if ((list?.instances ?? []).some((i) => String(i.name ?? '').trim().toLowerCase() === wanted)) return 'profile.nameTaken';
  return null;
}

export function shownVersions(versions: readonly GameVersion[] | null, showSnapshots: boolean): GameVersion[] {
  return (versions ?? []).filter((v) => showSnapshots || v.stable);
}

// The client mod runs only on Fabric, for a version the launcher service lists it for.
export function offerQuarven(loader: LoaderId, mc: string, list: VersionList | null): boolean {
  return loader === 'fabric' && !!mc && (list?.versions ?? []).some((v) => v.mc === mc);
}

export function canInstall(state: { mc: string; loader: LoaderId; loaderVersion: string; creating: boolean }): boolean {
  return !!state.mc && (state.loader === 'vanilla' || !!state.loaderVersion) && !state.creating;
}

// The first stable version, else the first; null for an empty list.
export function firstGameVersion(versions: readonly GameVersion[]): GameVersion | null {
  return versions.find((v) => v.stable) ?? versions[0] ?? null;
}

// The first recommended build, else the first, else nothing.
export function preselectedLoaderVersion(versions: readonly LoaderVersion[]): string {
  return (versions.find((v) => v.recommended) ?? versions[0])?.version ?? '';
}

export function gameVersionText(v: GameVersion): string {
  return v.stable ? v.id : `${v.id}  · ${tr('profile.snapshot')}`;
}

export function loaderVersionText(v: LoaderVersion): string {
  if (v.recommended) return `${v.version}  · ${tr('profile.recommended')}`;
  return v.stable ? v.version : `${v.version}  · ${tr('profile.beta')}`;
}

// Numbers the requests of one kind; an answer counts only while its number is the newest.
export class RequestCounter {
  #newest = 0;

  next(): number {
    return ++this.#newest;
  }

  isNewest(n: number): boolean {
    return n === this.#newest;
  }
}
