// What the instance import dialog works out from a scan: which items count, what each one
// found and will do, and the lines of the outcome.
import type { IconName } from '../../components/iconPaths';
import { formatBytes } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import { versionOf } from '../../lib/state/game.svelte';
import type { ItemReport, Progress, Report, Scan, ScanItem, SourceEntry } from '../../lib/generated/records/instance_import';

// What is done with an item already in the target: one of the modes the scan offers for it.
export type Mode = ScanItem['modes'][number];

export { percentOf, progressFigures } from './launcherImport';

// Every item the back end may list: its mark and whether it is ticked at the start.
export const ITEMS: Record<string, { mark: IconName; start: boolean }> = {
  servers: { mark: 'server', start: true },
  resourcePacks: { mark: 'image', start: true },
  shaderPacks: { mark: 'sun', start: true },
  options: { mark: 'sliders', start: true },
  keybinds: { mark: 'key', start: true },
  worlds: { mark: 'globe', start: false },
  screenshots: { mark: 'image', start: false },
  quarven: { mark: 'star', start: true },
  iris: { mark: 'sparkle', start: true },
  configs: { mark: 'settings', start: false },
  mods: { mark: 'mods', start: false },
};

// Items that are one thing, not a number of them.
const SINGLE = new Set(['quarven', 'iris']);
const SETTINGS = new Set(['options', 'keybinds']);
const SIZE_SHOWN = 1_000_000;

export const markOf = (item: string): IconName => ITEMS[item]?.mark ?? 'folder';
export const itemName = (item: string): string => tr(`iimport.item.${item}`);
export const countText = (item: string, count: number): string => tr(`iimport.n.${item}`, { count });

// Ticked at the start: the available items the table marks so.
export function startChoice(scan: Scan): string[] {
  return scan.items.filter((i) => i.available && ITEMS[i.item]?.start).map((i) => i.item);
}

// Every item's first mode.
export function startModes(scan: Scan): Record<string, Mode> {
  const out: Record<string, Mode> = {};
  for (const i of scan.items) if (i.modes?.length) out[i.item] = i.modes[0];
  return out;
}

export function effectiveItems(scan: Scan | null, chosen: readonly string[]): ScanItem[] {
  return scan ? scan.items.filter((i) => i.available && chosen.includes(i.item)) : [];
}

export function effectiveSize(items: readonly ScanItem[]): number {
  return items.reduce((sum, i) => sum + (Number(i.size) || 0), 0);
}

// What was found of an item: its note, else nothing or how much (and how big, from 1 MB).
export function foundText(item: ScanItem, target: string): string {
  if (item.note === 'versionDiffers' || item.note === 'versionUnknown')
    return tr(`iimport.note.${item.note}`, { version: versionOf(target) });
  if (!item.count) return tr('iimport.nothingFound');
  const found = SINGLE.has(item.item) ? tr('iimport.found') : countText(item.item, item.count);
  return item.size >= SIZE_SHOWN ? `${found} · ${formatBytes(item.size)}` : found;
}

// The mode buttons show for an item that counts, has things already there and a choice.
export function showsModes(item: ScanItem, chosen: readonly string[]): boolean {
  return item.available && chosen.includes(item.item) && item.conflicts > 0 && (item.modes?.length ?? 0) > 1;
}

// The summary's what-happens text of an item in its mode.
export function outcomeText(item: ScanItem, mode: Mode | undefined): string {
  if (SETTINGS.has(item.item)) return tr('iimport.sum.mergeSettings');
  if (item.conflicts > 0) {
    if (item.item === 'servers' && mode === 'replace') return tr('iimport.sum.replaceList');
    return tr(`iimport.sum.${mode ?? item.modes?.[0] ?? 'skip'}`, { count: item.conflicts });
  }
  return tr('iimport.sum.allNew');
}

// The summary's name of an item: how many of it, or its name when it is one thing.
export const summaryName = (item: ScanItem): string => (SINGLE.has(item.item) ? itemName(item.item) : countText(item.item, item.count));

export function sumSize(size: number): string {
  return size >= SIZE_SHOWN ? tr('iimport.sum.size', { size: formatBytes(size) }) : '';
}

// The report's items that copied anything, as counts, in one sentence.
export function doneText(report: Report): string {
  const copied = report.items.filter((i) => i.copied > 0);
  if (!copied.length) return tr('iimport.done.nothing');
  return tr('iimport.done.lead', { list: copied.map((i) => countText(i.item, i.copied)).join(', ') });
}

export const total = (report: Report, field: 'skipped' | 'renamed'): number =>
  report.items.reduce((sum, i) => sum + (Number(i[field]) || 0), 0);

export interface GameLike {
  mc: string | null;
  phase: string;
}

export function targetBusy(target: string, game: GameLike): boolean {
  return game.mc === target && game.phase !== 'idle';
}

// The source is an instance of this launcher whose game runs now.
export function sourceBusy(scan: Scan | null, game: GameLike): boolean {
  const id = scan?.source.id ?? '';
  return id.startsWith('quarven:') && game.phase !== 'idle' && game.mc === id.slice('quarven:'.length);
}

export function sourceKey(scan: Scan | null): string {
  return scan?.source.id.slice('quarven:'.length) ?? '';
}

// The running line: the item and the file being copied, once the event names both.
export function progressLine(progress: Progress | null): string {
  if (progress?.item && progress.name) return `${itemName(progress.item)} · ${progress.name}`;
  return tr('iimport.preparing');
}

export const sourceTitle = (entry: SourceEntry): string => (entry.kind === 'quarven' ? `Minecraft ${entry.name}` : entry.name);

export function sourceLine(entry: SourceEntry, ago: (t: number) => string): string {
  const parts: string[] = [];
  if (entry.kind !== 'quarven' && entry.mcVersion) parts.push(`Minecraft ${entry.mcVersion}`);
  parts.push(entry.lastPlayed ? tr('iimport.lastPlayed', { when: ago(entry.lastPlayed) }) : tr('iimport.neverPlayed'));
  return parts.join(' · ');
}
