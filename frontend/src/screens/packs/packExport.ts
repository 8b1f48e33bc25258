// What the pack export dialog works out from a scan and the user's ticks: which items and
// worlds go into the file, how big that is, and the texts of each row and of the progress.
import type { IconName } from '../../components/iconPaths';
import { errorCode } from '../../lib/backend';
import { formatBytes } from '../../lib/format';
import { ERROR_CODES } from '../../lib/generated/errors';
import { tr } from '../../lib/i18n.svelte';
import { percentOf } from '../import/launcherImport';
import type { CustomFile, ExportDone, ExportItem, ExportPlan, ExportProgress, ExportScan, WorldInfo } from '../../lib/generated/records/instance_pack';


export { percentOf, progressFigures } from '../import/launcherImport';

// Each item's mark and whether it is ticked at the start when it has something.
export const ITEMS: Record<string, { mark: IconName; start: boolean }> = {
  mods: { mark: 'mods', start: true },
  resourcePacks: { mark: 'image', start: true },
  shaderPacks: { mark: 'sun', start: true },
  servers: { mark: 'server', start: true },
  options: { mark: 'sliders', start: true },
  keybinds: { mark: 'key', start: true },
  worlds: { mark: 'globe', start: false },
  screenshots: { mark: 'image', start: false },
  quarven: { mark: 'star', start: true },
  configs: { mark: 'settings', start: true },
};

const SIZE_SHOWN = 1_000_000;

export const markOf = (item: string): IconName => ITEMS[item]?.mark ?? 'folder';
export const itemName = (item: string): string => tr(`ipack.item.${item}`);
export const itemDescription = (item: string): string => tr(`ipack.desc.${item}`);

// What the dialog reads of a scan, and of a plan.
export type ScanShown = Pick<ExportScan, 'name' | 'items' | 'worlds' | 'builtin'>;
export type PlanShown = Pick<ExportPlan, 'linked' | 'custom' | 'lookupFailed'>;

// Reads the scan's answer with missing lists as empty ones.
export function readScan(answer: Partial<ExportScan> | null | undefined): ScanShown {
  return {
    name: typeof answer?.name === 'string' ? answer.name : '',
    items: Array.isArray(answer?.items) ? answer.items : [],
    worlds: Array.isArray(answer?.worlds) ? answer.worlds : [],
    builtin: Number(answer?.builtin) || 0,
  };
}

export function readPlan(answer: Partial<ExportPlan> | null | undefined): PlanShown {
  return {
    linked: Number(answer?.linked) || 0,
    custom: Array.isArray(answer?.custom) ? answer.custom : [],
    lookupFailed: !!answer?.lookupFailed,
  };
}

// Ticked at the start: the items with something in them that the table marks so.
export function startChoice(scan: ScanShown): string[] {
  return scan.items.filter((i) => i.count > 0 && ITEMS[i.item]?.start).map((i) => i.item);
}

export interface Choice {
  items: readonly string[];
  worlds: readonly string[];
}

// The chosen items with something in them; "worlds" only while a world is chosen.
export function effectiveItems(scan: ScanShown | null, choice: Choice): ExportItem[] {
  if (!scan) return [];
  return scan.items.filter(
    (i) => i.count > 0 && choice.items.includes(i.item) && (i.item !== 'worlds' || choice.worlds.length > 0),
  );
}

// The world folders sent: the chosen ones while "worlds" goes in.
export function worldsSent(scan: ScanShown | null, choice: Choice): string[] {
  if (!effectiveItems(scan, choice).some((i) => i.item === 'worlds')) return [];
  return (scan?.worlds ?? []).map((w) => w.folder).filter((f) => choice.worlds.includes(f));
}

export function effectiveSize(scan: ScanShown | null, choice: Choice): number {
  let sum = 0;
  for (const item of effectiveItems(scan, choice)) {
    if (item.item === 'worlds') {
      for (const world of scan?.worlds ?? []) if (choice.worlds.includes(world.folder)) sum += Number(world.size) || 0;
    } else sum += Number(item.size) || 0;
  }
  return sum;
}

const withSize = (text: string, size: number): string => (size >= SIZE_SHOWN ? `${text} · ${formatBytes(size)}` : text);

// What was found of an item: nothing, "Found" for the launcher's own settings, else how many
// (and how big, from 1,000,000 bytes).
export function foundText(item: ExportItem): string {
  if (!item.count) return tr('iimport.nothingFound');
  if (item.item === 'quarven') return withSize(tr('iimport.found'), item.size);
  return withSize(tr(`ipack.n.${item.item}`, { count: item.count }), item.size);
}

// The footer's count of what goes in, with its size from 1,000,000 bytes; empty without items.
export function pickedText(scan: ScanShown | null, choice: Choice): string {
  const items = effectiveItems(scan, choice);
  if (!items.length) return '';
  return withSize(tr('ipack.export.picked', { count: items.length }), effectiveSize(scan, choice));
}

// What happens to the launcher's own mods: the export links the ones Modrinth has only while
// Mods goes in, and never carries them; a Quarven import puts them back from its extras.
export function linksNote(scan: ScanShown | null, choice: Choice): string {
  const builtin = scan?.builtin ?? 0;
  if (!builtin) return tr('ipack.export.linksNote');
  const withMods = effectiveItems(scan, choice).some((i) => i.item === 'mods');
  return tr('ipack.export.linksNote') + tr(withMods ? 'ipack.export.builtinLinked' : 'ipack.export.builtinLeftOut', { count: builtin });
}

export interface GameLike {
  mc: string | null;
  phase: string;
}

export const gameRunningHere = (id: string, game: GameLike): boolean => game.mc === id && game.phase === 'running';

// The bar's fill, never below 2 %.
export const barWidth = (progress: ExportProgress | null): number => Math.max(2, percentOf(progress));

export const progressName = (progress: ExportProgress | null): string => progress?.name || tr('iimport.preparing');

export const customMark = (item: string): IconName => (item === 'mods' ? 'mods' : item === 'shaderPacks' ? 'sun' : 'image');

export const fileNameOf = (path: string): string => path.slice(path.lastIndexOf('/') + 1);

// Whether a job failed because it was cancelled.
export const isCancelled = (failure: unknown): boolean => errorCode(failure) === ERROR_CODES.CANCELLED;

// Each count takes its own plural form.
export const doneLine = (done: ExportDone): string =>
  tr('ipack.export.doneLine', {
    size: formatBytes(done.size),
    linked: tr('ipack.export.doneLinks', { count: done.linked }),
    files: tr('ipack.export.doneFiles', { count: done.files }),
  });
