// The modpack browser's small pieces: the texts of a pack's game versions and loaders, the
// version chosen first, and how a further page of hits joins the ones shown.
import { formatBytes, formatDate } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import { loaderName } from '../../lib/state/game.svelte';
import type { ModpackHit, ModpackVersion } from '../../lib/generated/records/modpacks';
export type PackSource = 'modrinth' | 'curseforge';

export type PackSort = 'relevance' | 'downloads' | 'updated';

export function mcRange(versions: readonly string[] | null | undefined): string {
  const list = versions ?? [];
  if (!list.length) return '';
  if (list.length === 1) return list[0];
  return tr('modpacks.mcRange', { from: list[0], to: list[list.length - 1] });
}

export function loaderText(loaders: readonly string[] | null | undefined): string {
  return (loaders ?? []).map((l) => loaderName(l)).join(', ');
}

// The first release, else the first version of any kind.
export function firstRelease(versions: readonly ModpackVersion[]): string | null {
  return (versions.find((v) => v.releaseType === 'release') ?? versions[0])?.id ?? null;
}

// A further page repeats hits when the catalogue shifts between pages: each pack shows once.
export function appendPage(shown: readonly ModpackHit[], page: readonly ModpackHit[]): ModpackHit[] {
  const seen = new Set(shown.map((h) => h.id));
  const added: ModpackHit[] = [];
  for (const hit of page) {
    if (seen.has(hit.id)) continue;
    seen.add(hit.id);
    added.push(hit);
  }
  return [...shown, ...added];
}

// A version row's second line: game versions, then loaders, date and size where known.
export function versionLine(v: ModpackVersion): string {
  const parts = [mcRange(v.mcVersions)];
  if (v.loaders?.length) parts.push(loaderText(v.loaders));
  if (v.date) parts.push(formatDate(v.date));
  if (v.size) parts.push(formatBytes(v.size));
  return parts.filter(Boolean).join(' · ');
}

// The badge of a version that is not a release.
export function releaseBadge(type: string): string | null {
  if (type === 'release') return null;
  return tr(type === 'beta' ? 'modpacks.release.beta' : 'modpacks.release.alpha');
}
