// What the launcher import dialog works out from a found game folder: where it can copy to,
// what the copy request carries, and the lines that describe a source and an outcome.
import { formatBytes } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import type { ImportConflicts, ImportItems, ImportProgress, ImportResult, ImportSource, SourceWorld } from '../../lib/generated/records/import';
import type { VersionList } from '../../lib/generated/records/instances';


export type Extra = 'options' | 'servers' | 'resourcepacks' | 'shaderpacks' | 'screenshots';
export type Extras = Record<Extra, boolean>;

export const EXTRAS: readonly Extra[] = ['options', 'servers', 'resourcepacks', 'shaderpacks', 'screenshots'];

// The back end's answer as a list of sources, each with every field there.
export function readSources(answer: ImportSource[] | null): ImportSource[] {
  if (!Array.isArray(answer)) return [];
  return answer.map((s) => ({
    id: String(s?.id ?? ''),
    kind: String(s?.kind ?? ''),
    name: String(s?.name ?? ''),
    path: String(s?.path ?? ''),
    mcVersion: typeof s?.mcVersion === 'string' ? s.mcVersion : null,
    worlds: Array.isArray(s?.worlds) ? s.worlds : [],
    options: s?.options === true,
    servers: s?.servers === true,
    resourcepacks: Number(s?.resourcepacks) || 0,
    shaderpacks: Number(s?.shaderpacks) || 0,
    screenshots: Number(s?.screenshots) || 0,
  }));
}

// Whether the source has that thing at all.
export function sourceHas(source: ImportSource, extra: Extra): boolean {
  const value = source[extra];
  return typeof value === 'boolean' ? value : value > 0;
}

// What is ticked when a source is chosen: everything it has but its screenshots.
export function startExtras(source: ImportSource): Extras {
  return {
    options: source.options,
    servers: source.servers,
    resourcepacks: source.resourcepacks > 0,
    shaderpacks: source.shaderpacks > 0,
    screenshots: false,
  };
}

// The installations that exist, then the versions the launcher knows that have none yet.
export function targetChoices(instances: readonly string[], versions: VersionList | null): string[] {
  const out = [...instances];
  for (const v of versions?.versions ?? []) if (!out.includes(v.mc)) out.push(v.mc);
  return out;
}

// The version the source was played in wins over the one the page showed, then the selected
// one; each only when it can be chosen.
export function firstTarget(
  source: ImportSource,
  target: string | null,
  selected: string | null,
  choices: readonly string[],
): string | null {
  for (const key of [source.mcVersion, target, selected]) if (key && choices.includes(key)) return key;
  return choices[0] ?? null;
}

// A flag is sent true only when the source has the thing and it is ticked, so a tick left
// over from another source never asks for what isn't there.
// What the page asks to import: always a list of worlds, maybe empty.
export type ImportRequest = ImportItems & { worlds: string[] };

export function requestOf(source: ImportSource, worlds: Iterable<string>, extras: Extras): ImportRequest {
  const request: ImportRequest = { worlds: [...worlds] };
  for (const extra of EXTRAS) request[extra] = extras[extra] && sourceHas(source, extra);
  return request;
}

export function anythingChosen(request: ImportRequest): boolean {
  return request.worlds.length > 0 || EXTRAS.some((e) => request[e]);
}

// The line under a source: what it holds. The server list is never named.
export function sourceSummary(source: ImportSource): string {
  const parts: string[] = [];
  if (source.worlds.length) parts.push(tr('import.sum.worlds', { count: source.worlds.length }));
  if (source.resourcepacks > 0) parts.push(tr('import.sum.packs', { count: source.resourcepacks }));
  if (source.shaderpacks > 0) parts.push(tr('import.sum.shaders', { count: source.shaderpacks }));
  if (source.screenshots > 0) parts.push(tr('import.sum.screenshots', { count: source.screenshots }));
  if (source.options) parts.push(tr('import.sum.options'));
  return parts.length ? parts.join(' · ') : tr('import.sum.nothing');
}

const CLASHES_NAMED = 6;

// The clashing names; past six, the first six and how many more.
export function clashList(names: readonly string[]): string {
  if (names.length <= CLASHES_NAMED) return names.join(', ');
  return tr('import.andMore', {
    list: names.slice(0, CLASHES_NAMED).join(', '),
    count: names.length - CLASHES_NAMED,
  });
}

export function doneLine(result: ImportResult): string {
  return result.skipped
    ? tr('import.doneCopiedSkipped', { count: result.copied, skipped: result.skipped })
    : tr('import.doneCopied', { count: result.copied });
}

// A copy's progress as the import and export dialogs read it.
type Done = { done: number; total: number };

// The share of the bytes done, 0 to 100.
export function percentOf<P extends Done>(progress: P | null): number {
  if (!progress || !(progress.total > 0)) return 0;
  return Math.min(100, Math.round((progress.done / progress.total) * 100));
}

export function progressFigures<P extends Done>(progress: P | null): string {
  if (progress && progress.total > 1) return `${formatBytes(progress.done)} / ${formatBytes(progress.total)}`;
  return `${percentOf(progress)}%`;
}
