// The Modpacks tab's state: the search with its filters and pages, and the details of one pack
// with its versions. Counters keep only the newest answer of each kind.
import { api } from '../../lib/commands';
import { errorText, openLink } from '../../lib/backend';
import { listOr } from '../../lib/json';
import { startPackJob } from '../../lib/state/packJob.svelte';
import { toast } from '../../lib/state/toasts.svelte';
import { appendPage, firstRelease, type PackSort, type PackSource } from './modpacks';
import type { ModpackHit, ModpackVersion } from '../../lib/generated/records/modpacks';

export const MODPACK_SEARCH_DELAY = 320;

export class ModpackBrowserState {
  source: PackSource = $state('modrinth');
  query = $state('');
  loader = $state('');
  mc = $state('');
  sort: PackSort = $state('relevance');
  gameVersions: string[] = $state([]);
  results: ModpackHit[] | null = $state(null);
  total = $state(0);
  cfUnavailable = $state(false);
  searchError: string | null = $state(null);
  searching = $state(false);
  loadingMore = $state(false);

  pack: ModpackHit | null = $state(null);
  versions: ModpackVersion[] | null = $state(null);
  versionsError: string | null = $state(null);
  showAll = $state(false);
  selectedVersion: string | null = $state(null);

  private searchCounter = 0;
  private versionsCounter = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private gone = false;

  readonly chosen = $derived(this.versions?.find((v) => v.id === this.selectedVersion) ?? null);
  readonly more = $derived(!!this.results && this.results.length < this.total);

  open(): void {
    void this.search();
    void this.loadGameVersions();
  }

  close(): void {
    this.gone = true;
    this.cancelTimer();
  }

  private async loadGameVersions(): Promise<void> {
    try {
      const list = listOr(await api.profileGameVersions('vanilla'));
      if (!this.gone) this.gameVersions = list.filter((v) => v.stable).map((v) => v.id);
    } catch {
      // the filter offers "Any version" only
    }
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  typed(text: string): void {
    this.query = text;
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.search();
    }, MODPACK_SEARCH_DELAY);
  }

  setSource(source: PackSource): void {
    if (source === this.source) return;
    this.source = source;
    this.results = null;
    void this.search();
  }

  setFilter(change: Partial<{ loader: string; mc: string; sort: PackSort }>): void {
    Object.assign(this, change);
    void this.search();
  }

  async search(further = false): Promise<void> {
    if (!further) this.cancelTimer();
    const n = ++this.searchCounter;
    this.searching = !further;
    this.loadingMore = further;
    this.searchError = null;
    const offset = further ? (this.results?.length ?? 0) : 0;
    try {
      const a = await api.modpackSearch(this.source, this.query.trim(), this.mc || null, this.loader || null, this.sort, offset);
      if (n !== this.searchCounter || this.gone) return;
      this.cfUnavailable = a?.available === false;
      this.total = a?.total ?? 0;
      const page = listOr(a?.results);
      this.results = further ? appendPage(this.results ?? [], page) : page;
    } catch (failure) {
      if (n === this.searchCounter) this.searchError = errorText(failure);
    } finally {
      if (n === this.searchCounter) {
        this.searching = false;
        this.loadingMore = false;
      }
    }
  }

  openDetails(pack: ModpackHit): void {
    this.pack = pack;
    this.showAll = !this.loader && !this.mc;
    this.selectedVersion = null;
    void this.loadVersions();
  }

  closeDetails(): void {
    this.pack = null;
    this.versionsCounter++;
  }

  showAllVersions(): void {
    this.showAll = true;
    void this.loadVersions();
  }

  async loadVersions(): Promise<void> {
    const pack = this.pack;
    if (!pack) return;
    const n = ++this.versionsCounter;
    this.versions = null;
    this.versionsError = null;
    const all = this.showAll;
    try {
      const list = listOr(
        await api.modpackVersions(pack.source, pack.id, all ? null : this.mc || null, all ? null : this.loader || null),
      );
      if (n !== this.versionsCounter) return;
      this.versions = list;
      this.selectedVersion = firstRelease(list);
    } catch (failure) {
      if (n === this.versionsCounter) this.versionsError = errorText(failure);
    }
  }

  async openPage(url: string): Promise<void> {
    try {
      await openLink(url);
    } catch (failure) {
      toast.error(failure);
    }
  }

  install(): void {
    const pack = this.pack;
    const version = this.chosen;
    if (!pack || !version) return;
    if (version.manualUrl) {
      void this.openPage(version.manualUrl);
      return;
    }
    if (startPackJob({ source: pack.source, id: pack.id, versionId: version.id, name: pack.name })) this.closeDetails();
  }
}
