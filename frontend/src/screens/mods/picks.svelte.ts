// The picks dialog's state, made anew at each open: the curator's list for one instance, what of
// it the instance already has, single adds and adding the selected picks in one go.
import { errorText } from '../../lib/backend';
import { api } from '../../lib/commands';
import { tr } from '../../lib/i18n.svelte';
import { listOr } from '../../lib/json';
import { GameState, instanceLabel } from '../../lib/state/game.svelte';
import { toast } from '../../lib/state/toasts.svelte';
import type { Listed, Pick, PicksView } from '../../lib/generated/records/picks';
export type PickKind = 'mod' | 'resourcepack' | 'shader';

export type KindFilter = 'all' | PickKind;

export interface BatchProgress {
  index: number;
  total: number;
  name: string;
}

export interface BatchSummary {
  added: string[];
  skipped: { name: string; reason: string }[];
  failed: { name: string; reason: string }[];
}

// A cached list this old (seconds) is shown and checked again behind it.
export const STALE_SECS = 120;

export const KIND_FILTERS: { id: KindFilter; label: string }[] = [
  { id: 'all', label: 'picks.all' },
  { id: 'mod', label: 'mods.tab.mods' },
  { id: 'resourcepack', label: 'mods.tab.resourcepacks' },
  { id: 'shader', label: 'mods.tab.shaders' },
];

export const KIND_BADGES: Record<PickKind, string> = {
  mod: 'picks.kind.mod',
  resourcepack: 'picks.kind.resourcepack',
  shader: 'picks.kind.shader',
};

export function pickKey(pick: { kind: string; slug: string }): string {
  return `${pick.kind}:${pick.slug}`;
}

export function isAdded(pick: Pick, installed: ReadonlySet<string> | null): boolean {
  return !!installed && (installed.has(pick.slug) || (!!pick.id && installed.has(pick.id)));
}

// A mod can't go in while its own instance's game runs or gets ready; packs wait for any game.
export function isLocked(pick: Pick, mc: string, game: { mc: string | null; phase: string }): boolean {
  if (game.phase === 'idle') return false;
  return pick.kind !== 'mod' || game.mc === mc;
}

export function isSelectable(pick: Pick, installed: ReadonlySet<string> | null): boolean {
  return installed !== null && !isAdded(pick, installed) && !!pick.available;
}

export function progressPercent(progress: BatchProgress): number {
  return progress.total > 0 ? Math.round(((progress.index - 1) / progress.total) * 100) : 0;
}

// The picks of a view; none for a view without a list of them.
function picksOf(view: PicksView | null | undefined): Pick[] | null {
  const list = view?.picks;
  return Array.isArray(list) ? list : null;
}

export class PicksState {
  picks: Pick[] | null = $state(null);
  listing: Listed[] | null = $state(null);
  installed: Set<string> | null = $state(null);
  loadError: string | null = $state(null);
  refreshing = $state(false);
  refreshFailed = $state(false);
  filter: KindFilter = $state('all');
  adding: string | null = $state(null);
  selection: string[] = $state([]);
  progress: BatchProgress | null = $state(null);
  summary: BatchSummary | null = $state(null);

  readonly busy = $derived(this.adding !== null || this.progress !== null);
  readonly label: string;

  constructor(
    readonly mc: string,
    private readonly onchanged: (kind: string) => void,
  ) {
    this.label = instanceLabel(mc);
  }

  inFilter<T extends { kind: string }>(list: readonly T[]): T[] {
    return this.filter === 'all' ? [...list] : list.filter((p) => p.kind === this.filter);
  }

  countOf(filter: KindFilter): number | null {
    const list = this.picks ?? this.listing;
    if (!list) return null;
    return filter === 'all' ? list.length : list.filter((p) => p.kind === filter).length;
  }

  added(pick: Pick): boolean {
    return isAdded(pick, this.installed);
  }

  locked(pick: Pick): boolean {
    return isLocked(pick, this.mc, GameState);
  }

  selectable(pick: Pick): boolean {
    return isSelectable(pick, this.installed);
  }

  selected(pick: Pick): boolean {
    return this.selection.includes(pickKey(pick));
  }

  // The selectable picks of the current filter, for "Select all".
  selectableShown(): Pick[] {
    return this.inFilter(this.picks ?? []).filter((p) => this.selectable(p));
  }

  allShownSelected(): boolean {
    const keys = this.selectableShown().map(pickKey);
    return keys.length > 0 && keys.every((k) => this.selection.includes(k));
  }

  async open(): Promise<void> {
    this.loadError = null;
    api.picksInstalled(this.mc).then(
      (list) => (this.installed = new Set([...listOr(list), ...(this.installed ?? [])])),
      () => (this.installed = new Set(this.installed ?? [])),
    );
    let cached: PicksView | null = null;
    try {
      cached = await api.picksCached(this.mc);
    } catch {
      // A cache that can't be read is no cache.
    }
    const picks = picksOf(cached);
    if (picks?.length) {
      this.picks = picks;
      const age = Number(cached?.ageSecs);
      if (age >= STALE_SECS) void this.refresh();
      return;
    }
    await this.refresh();
  }

  async refresh(): Promise<void> {
    if (this.refreshing) return;
    this.refreshing = true;
    this.refreshFailed = false;
    this.loadError = null;
    if (this.picks === null)
      api.picksListing().then(
        (rows) => {
          if (this.picks === null && this.refreshing) this.listing = listOr(rows);
        },
        () => {},
      );
    try {
      this.picks = picksOf(await api.picksRefresh(this.mc)) ?? [];
    } catch (failure) {
      if (this.picks !== null) this.refreshFailed = true;
      else this.loadError = errorText(failure);
    } finally {
      this.listing = null;
      this.refreshing = false;
    }
  }

  toggle(pick: Pick): void {
    if (this.busy || !this.selectable(pick)) return;
    const key = pickKey(pick);
    this.selection = this.selection.includes(key) ? this.selection.filter((k) => k !== key) : [...this.selection, key];
  }

  selectAll(): void {
    if (this.busy) return;
    const keys = this.selectableShown().map(pickKey);
    if (this.allShownSelected()) this.selection = this.selection.filter((k) => !keys.includes(k));
    else this.selection = [...this.selection, ...keys.filter((k) => !this.selection.includes(k))];
  }

  clearSelection(): void {
    this.selection = [];
  }

  dismissSummary(): void {
    this.summary = null;
  }

  private markAdded(pick: Pick): void {
    const next = new Set(this.installed ?? []);
    next.add(pick.slug);
    if (pick.id) next.add(pick.id);
    this.installed = next;
  }

  // The curator's picks are chosen for any loader, so a pack may go in beside another one.
  private send(pick: Pick): Promise<unknown> {
    return pick.kind === 'mod' ? api.modsAdd(this.mc, pick.slug) : api.packsAdd(this.mc, pick.kind, pick.slug, true);
  }

  async addOne(pick: Pick): Promise<void> {
    if (this.busy || this.locked(pick) || !pick.available || this.added(pick)) return;
    this.adding = pick.slug;
    try {
      await this.send(pick);
      this.markAdded(pick);
      toast.ok(tr('picks.added', { name: pick.name, mc: this.label }), tr('picks.addedTitle'));
      this.onchanged(pick.kind);
    } catch (failure) {
      toast.error(failure, tr('mods.toast.cantAdd', { name: pick.name }));
    } finally {
      this.adding = null;
    }
  }

  async addSelected(): Promise<void> {
    if (!this.picks || this.busy) return;
    const chosen = this.picks.filter((p) => this.selection.includes(pickKey(p)));
    if (!chosen.length) return;
    this.summary = null;
    const summary: BatchSummary = { added: [], skipped: [], failed: [] };
    const changed: string[] = [];
    const total = chosen.length;
    for (const [i, taken] of chosen.entries()) {
      const key = pickKey(taken);
      const pick = this.picks?.find((p) => pickKey(p) === key) ?? taken;
      this.progress = { index: i + 1, total, name: pick.name };
      if (this.added(pick)) summary.skipped.push({ name: pick.name, reason: tr('picks.multi.alreadyAdded') });
      else if (!pick.available) summary.skipped.push({ name: pick.name, reason: tr('picks.notFor', { version: this.label }) });
      else if (this.locked(pick)) summary.skipped.push({ name: pick.name, reason: tr('picks.closeGame') });
      else {
        try {
          await this.send(pick);
          this.markAdded(pick);
          summary.added.push(pick.name);
          if (!changed.includes(pick.kind)) changed.push(pick.kind);
        } catch (failure) {
          summary.failed.push({ name: pick.name, reason: errorText(failure) });
        }
      }
      this.selection = this.selection.filter((k) => k !== key);
    }
    this.progress = null;
    for (const kind of changed) this.onchanged(kind);
    this.summary = summary;
    if (summary.failed.length)
      toast.error(tr('picks.multi.failedToast', { count: summary.failed.length }), tr('picks.multi.doneTitle'));
    else if (summary.added.length)
      toast.ok(tr('picks.multi.addedToast', { count: summary.added.length, mc: this.label }), tr('picks.multi.doneTitle'));
  }
}
