// The mods page's state, made once per mount: the chosen instance and tab, the installed lists
// with their loads, the row actions and the add panel's search and adds.
import { errorCode, errorText } from '../../lib/backend';
import { api } from '../../lib/commands';
import { releasePicked } from '../../lib/dialogs';
import { ERROR_CODES } from '../../lib/generated/errors';
import { activeLocale, tr } from '../../lib/i18n.svelte';
import { listOr } from '../../lib/json';
import { AppState } from '../../lib/state/app.svelte';
import { gameBusyWith, GameState, instanceLabel, isInstalled, loadVersions, loaderName, profileInstance, versionOf } from '../../lib/state/game.svelte';
import { dropsClaimed } from '../../lib/state/drops.svelte';
import { refreshModTest } from '../../lib/state/modTest.svelte';
import { toast } from '../../lib/state/toasts.svelte';
import { TwoClick } from '../../lib/twoClick';
import type { CfHit, CfManual } from '../../lib/generated/records/curseforge';
import type { ModIssue } from '../../lib/generated/records/modcheck';
import type { FileDetails } from '../../lib/generated/records/moddetails';
import type { ModEntry, SearchHit } from '../../lib/generated/records/mods';
import type { PackEntry, PackList, ShaderSupport } from '../../lib/generated/records/packs';

export type Tab = 'mods' | 'resourcepack' | 'shader' | 'modpack';
export type PackKind = 'resourcepack' | 'shader';
export type ContentKind = PackKind | 'mod';
export type View = 'all' | 'on' | 'off' | 'added';
export type Source = 'modrinth' | 'curseforge';

// A search hit of either catalogue: a CurseForge result keeps its own record beside it.
export interface Hit extends SearchHit {
  cf?: CfHit;
}

export const SEARCH_DELAY = 320;

// The order of a mod's role on the list; a value not named here counts as the user's own file.
export const ROLES = [
  'quarven',
  'required',
  'optimization',
  'optional',
  'user-launcher',
  'user',
] as const satisfies readonly ModEntry['managed'][];

export function roleOf(managed: ModEntry['managed']): (typeof ROLES)[number] {
  return ROLES.find((role) => role === managed) ?? 'user';
}

export function sortMods(list: readonly ModEntry[]): ModEntry[] {
  return [...list].sort(
    (a, b) => ROLES.indexOf(roleOf(a.managed)) - ROLES.indexOf(roleOf(b.managed)) || a.name.localeCompare(b.name),
  );
}

export function isUserMod(entry: ModEntry): boolean {
  const role = roleOf(entry.managed);
  return role === 'user' || role === 'user-launcher';
}

export function matchesFilter(entry: ModEntry, filter: string, view: View, details: Record<string, FileDetails>): boolean {
  if (view === 'on' && !entry.enabled) return false;
  if (view === 'off' && entry.enabled) return false;
  if (view === 'added' && !isUserMod(entry)) return false;
  const word = filter.trim().toLowerCase();
  if (!word) return true;
  const description = details[entry.file]?.description ?? '';
  return [entry.name, entry.file, description].some((s) => (s ?? '').toLowerCase().includes(word));
}

export function packMatches(entry: PackEntry, filter: string): boolean {
  const word = filter.trim().toLowerCase();
  return !word || entry.name.toLowerCase().includes(word) || entry.file.toLowerCase().includes(word);
}

// The notice the Shaders tab shows about the shader loader mod, if any.
export function shaderNotice(
  support: ShaderSupport | null,
  packs: PackList | null,
  loader: string,
  mc: string,
): { key: string; params?: Record<string, string> } | null {
  if (support && !support.supported) return { key: 'packs.noShaderMod', params: { loader, mc } };
  if (packs && !packs.iris) return { key: support?.shaderMod === 'oculus' ? 'packs.needOculus' : 'packs.needIris' };
  return null;
}

export function hitOf(result: CfHit): Hit {
  return {
    slug: `cf:${result.id}`,
    name: result.name,
    description: result.description,
    iconUrl: result.iconUrl,
    downloads: result.downloads,
    installed: result.installed,
    cf: result,
  };
}

const plainFile = (file: string) => file.replace(/\.disabled$/i, '').toLowerCase();
const simple = (text: string) => text.toLowerCase().replace(/[^a-z0-9]/g, '');

// The names of the mods an add brought besides the one asked for: the rows new after it, but
// for the hit's own row (new, or there before), found by its mod id being the slug, else its
// name or file name being the hit's. None when the list before isn't known or the hit's own
// row can't be told.
export function cameAlong(before: readonly ModEntry[] | null, after: readonly ModEntry[], hit: { slug: string; name: string }): string[] {
  if (!before) return [];
  const had = new Set(before.map((m) => plainFile(m.file)));
  const isNew = (m: ModEntry) => !had.has(plainFile(m.file));
  const slug = simple(hit.slug.replace(/^cf:/, ''));
  const tests: ((m: ModEntry) => boolean)[] = [
    (m) => !!m.modId && simple(m.modId) === slug,
    (m) => simple(m.name) === simple(hit.name),
    (m) => !!slug && simple(m.file).includes(slug),
  ];
  for (const test of tests) {
    // A new row of the hit's before an old one: the add may have put a copy beside it.
    const own = after.find((m) => isNew(m) && test(m)) ?? after.find(test);
    if (own) return after.filter((m) => m !== own && isNew(m)).map((m) => m.name);
  }
  return [];
}

export function listText(names: readonly string[]): string {
  try {
    return new Intl.ListFormat(activeLocale(), { type: 'conjunction' }).format(names);
  } catch {
    return names.join(', ');
  }
}

export function isJar(path: string): boolean {
  return path.toLowerCase().endsWith('.jar');
}

function packKindOf(tab: Tab): PackKind | null {
  return tab === 'resourcepack' || tab === 'shader' ? tab : null;
}

// A pack list with a missing list as an empty one.
function readPackList(answer: PackList | null | undefined): PackList {
  return { items: listOr(answer?.items), iris: !!answer?.iris };
}

export class ModsView {
  selected: string | null = $state(null);
  tab: Tab = $state('mods');
  mods: ModEntry[] | null = $state(null);
  modsError: string | null = $state(null);
  packs: PackList | null = $state(null);
  packError: string | null = $state(null);
  details: Record<string, FileDetails> = $state({});
  issues: ModIssue[] = $state([]);
  view: View = $state('all');
  filter = $state('');
  busy: string | null = $state(null);
  dropHover = $state(false);
  shaderSupport: ShaderSupport | null = $state(null);
  settingsOpen = $state(false);
  picksOpen = $state(false);
  updatesOpen = $state(false);
  // The file whose remove button was pressed once; a second press in time removes it.
  armed: string | null = $state(null);
  private removeConfirm = new TwoClick((file) => (this.armed = file));

  source: Source = $state('modrinth');
  query = $state('');
  hits: Hit[] | null = $state(null);
  searching = $state(false);
  searchError: string | null = $state(null);
  cfUnavailable = $state(false);
  adding: string | null = $state(null);
  cfLinks: Record<string, string> = $state({});
  noVersion: Record<string, string> = $state({});

  // The version list is in and the page has taken its selection: with none, nothing can load
  // until the player picks one.
  settled = $state(false);
  readonly needsVersion = $derived(this.settled && !this.selected);

  private modsCounter = 0;
  private packsCounter = 0;
  private searchCounter = 0;
  private searchTimer: ReturnType<typeof setTimeout> | null = null;
  private gone = false;

  readonly profile = $derived(profileInstance(this.selected));
  readonly vanilla = $derived(this.profile?.loader === 'vanilla');
  readonly standard = $derived(!this.profile || this.profile.quarven === true);
  readonly loaderLabel = $derived(loaderName(this.profile?.loader));
  readonly installed = $derived(!!this.selected && isInstalled(this.selected));
  readonly locked = $derived(gameBusyWith(this.selected));
  readonly gameBusy = $derived(GameState.phase !== 'idle');
  readonly packKind = $derived(packKindOf(this.tab));
  readonly contentKind: ContentKind = $derived(this.packKind ?? 'mod');
  readonly label = $derived(instanceLabel(this.selected));

  // Mount: once the versions are known, the page loads for the launcher's selection.
  async start(): Promise<void> {
    await loadVersions();
    // Without versions the page shows only the notice; its Try again starts here again.
    if (this.gone || AppState.versionsError) return;
    this.selected ??= AppState.selected;
    this.settled = true;
    this.guardVanilla();
    this.loadTab();
  }

  async retryVersions(): Promise<void> {
    await loadVersions(true);
    await this.start();
  }

  stop(): void {
    this.gone = true;
    this.cancelSearchTimer();
    this.removeConfirm.disarm();
  }

  private guardVanilla(): void {
    if (this.vanilla && this.tab !== 'resourcepack' && this.tab !== 'modpack') {
      this.tab = 'resourcepack';
      this.packs = null;
    }
  }

  private loadTab(): void {
    if (this.tab === 'modpack') return;
    if (this.tab === 'mods') void this.loadMods();
    else void this.loadPacks();
    if (this.tab === 'shader') void this.loadShaderSupport();
    void this.search();
  }

  selectInstance(key: string): void {
    if (key === this.selected) return;
    this.selected = key;
    void refreshModTest(key);
    this.filter = '';
    this.view = 'all';
    this.details = {};
    this.mods = null;
    this.packs = null;
    this.hits = null;
    this.cfLinks = {};
    this.noVersion = {};
    this.removeConfirm.disarm();
    this.guardVanilla();
    this.loadTab();
  }

  switchTab(tab: Tab): void {
    if (tab === this.tab) return;
    this.tab = tab;
    this.filter = '';
    this.view = 'all';
    this.details = {};
    this.packs = null;
    this.hits = null;
    this.query = '';
    this.noVersion = {};
    this.removeConfirm.disarm();
    this.cancelSearchTimer();
    this.loadTab();
  }

  // Loads

  async loadMods(): Promise<void> {
    const mc = this.selected;
    if (!mc) return;
    const ticket = ++this.modsCounter;
    const newest = () => ticket === this.modsCounter && !this.gone;
    this.modsError = null;
    try {
      const list = listOr(await api.modsList(mc));
      if (!newest()) return;
      this.mods = list;
    } catch (failure) {
      if (newest()) this.modsError = errorText(failure);
      return;
    }
    api.modsDetails(mc).then(
      (d) => newest() && (this.details = d ?? {}),
      () => {},
    );
    api.modsCheck(mc).then(
      (issues) => newest() && (this.issues = listOr(issues)),
      () => {},
    );
    api.modsIdentify(mc).then(
      (list) => newest() && Array.isArray(list) && (this.mods = list),
      () => {},
    );
  }

  async loadPacks(): Promise<void> {
    const mc = this.selected;
    const kind = this.packKind;
    if (!mc || !kind) return;
    const ticket = ++this.packsCounter;
    const newest = () => ticket === this.packsCounter && this.packKind === kind && !this.gone;
    this.packError = null;
    try {
      const list = readPackList(await api.packsList(mc, kind));
      if (!newest()) return;
      this.packs = list;
    } catch (failure) {
      if (newest()) this.packError = errorText(failure);
      return;
    }
    api.packsDetails(mc, kind).then(
      (d: Record<string, FileDetails> | null) => newest() && (this.details = d ?? {}),
      () => {},
    );
  }

  async loadShaderSupport(): Promise<void> {
    const mc = this.selected;
    if (!mc) return;
    this.shaderSupport = null;
    try {
      const answer: ShaderSupport = await api.shadersSupported(mc);
      if (this.selected === mc && answer) this.shaderSupport = answer;
    } catch {
      // Without an answer no shader notice shows.
    }
  }

  reload(): void {
    if (this.tab === 'mods') void this.loadMods();
    else void this.loadPacks();
  }

  // Actions keep the instance and kind they were started for: their answer replaces the list
  // only while both still show, and ends any load that was on its way meanwhile.
  private shows(mc: string, kind: ContentKind): boolean {
    return !this.gone && this.selected === mc && this.contentKind === kind && this.tab !== 'modpack';
  }

  private putMods(mc: string, answer: ModEntry[] | null): boolean {
    if (!this.shows(mc, 'mod')) return false;
    this.modsCounter++;
    this.mods = listOr(answer);
    return true;
  }

  private putPacks(mc: string, kind: PackKind, answer: PackList | null): boolean {
    if (!this.shows(mc, kind)) return false;
    this.packsCounter++;
    this.packs = readPackList(answer);
    return true;
  }

  async toggleMod(entry: ModEntry, enabled: boolean): Promise<void> {
    const mc = this.selected;
    if (!mc || this.busy || this.locked) return;
    this.busy = entry.file;
    try {
      this.putMods(mc, await api.modsToggle(mc, entry.file, enabled));
    } catch (failure) {
      toast.error(failure, tr(enabled ? 'mods.toast.cantTurnOn' : 'mods.toast.cantTurnOff', { name: entry.name }));
      if (this.shows(mc, 'mod')) void this.loadMods();
    } finally {
      this.busy = null;
    }
  }

  async togglePack(entry: PackEntry, enabled: boolean): Promise<void> {
    const mc = this.selected;
    const kind = this.packKind;
    if (!mc || !kind || this.busy || this.gameBusy) return;
    this.busy = entry.file;
    try {
      this.putPacks(mc, kind, await api.packsToggle(mc, kind, entry.file, enabled));
    } catch (failure) {
      toast.error(failure, tr(enabled ? 'mods.toast.cantTurnOn' : 'mods.toast.cantTurnOff', { name: entry.name }));
      if (this.shows(mc, kind)) void this.loadPacks();
    } finally {
      this.busy = null;
    }
  }

  // Removing deletes the user's file, so it takes a second press of the same button in time.
  private confirmed(entry: { file: string; name: string }): boolean {
    return this.removeConfirm.press(entry.file, tr('mods.removeAgain', { name: entry.name }));
  }

  async removeMod(entry: ModEntry): Promise<void> {
    const mc = this.selected;
    if (!mc || this.busy || this.locked || !isUserMod(entry)) return;
    if (!this.confirmed(entry)) return;
    this.busy = entry.file;
    try {
      const answer = await api.modsRemove(mc, entry.file);
      this.putMods(mc, answer);
      toast.ok(tr('mods.toast.removed', { name: entry.name, mc: instanceLabel(mc) }));
      if (this.shows(mc, 'mod')) for (const hit of this.hits ?? []) if (hit.name === entry.name) hit.installed = false;
    } catch (failure) {
      toast.error(failure, tr('mods.toast.cantRemove', { name: entry.name }));
    } finally {
      this.busy = null;
    }
  }

  async removePack(entry: PackEntry): Promise<void> {
    const mc = this.selected;
    const kind = this.packKind;
    if (!mc || !kind || this.busy || this.gameBusy || entry.source === 'extra') return;
    if (!this.confirmed(entry)) return;
    this.busy = entry.file;
    try {
      const answer = await api.packsRemove(mc, kind, entry.file);
      toast.ok(tr('mods.toast.removed', { name: entry.name, mc: instanceLabel(mc) }));
      if (this.putPacks(mc, kind, answer)) void this.search();
    } catch (failure) {
      toast.error(failure, tr('mods.toast.cantRemove', { name: entry.name }));
    } finally {
      this.busy = null;
    }
  }

  async addModFiles(paths: string[]): Promise<void> {
    try {
      await this.#addModFiles(paths);
    } finally {
      releasePicked(paths);
    }
  }

  async #addModFiles(paths: string[]): Promise<void> {
    const mc = this.selected;
    const jars = paths.filter(isJar);
    if (!mc || this.locked || !jars.length) {
      if (paths.length && !jars.length) toast.error(tr('mods.onlyJars'));
      return;
    }
    if (this.busy) return;
    this.busy = 'files';
    try {
      const answer = await api.modsAddFiles(mc, jars);
      toast.ok(tr('mods.toast.filesAdded', { count: jars.length, mc: instanceLabel(mc) }), tr('mods.toast.addedTitle'));
      if (this.putMods(mc, answer)) {
        const ticket = this.modsCounter;
        api.modsDetails(mc).then(
          (d: Record<string, FileDetails> | null) => ticket === this.modsCounter && this.shows(mc, 'mod') && (this.details = d ?? {}),
          () => {},
        );
      }
    } catch (failure) {
      toast.error(failure, tr('mods.toast.cantAddFiles'));
    } finally {
      this.busy = null;
    }
  }

  // While a dialog claims the window's drops, the files are its own.
  onDropHover(hovering: boolean): void {
    this.dropHover = hovering && this.tab === 'mods' && !dropsClaimed();
  }

  onDrop(paths: string[]): void {
    this.dropHover = false;
    if (this.tab === 'mods' && !dropsClaimed()) void this.addModFiles(paths);
  }

  // Search

  private cancelSearchTimer(): void {
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.searchTimer = null;
  }

  typed(text: string): void {
    this.query = text;
    this.cancelSearchTimer();
    this.searchTimer = setTimeout(() => {
      this.searchTimer = null;
      void this.search();
    }, SEARCH_DELAY);
  }

  setSource(source: Source): void {
    if (source === this.source) return;
    this.source = source;
    this.hits = null;
    this.cancelSearchTimer();
    void this.search();
  }

  async search(): Promise<void> {
    const mc = this.selected;
    if (!mc || this.tab === 'modpack' || this.gone) return;
    const ticket = ++this.searchCounter;
    const newest = () => ticket === this.searchCounter && !this.gone;
    this.searching = true;
    this.searchError = null;
    const query = this.query.trim();
    const kind = this.contentKind;
    const packKind = this.packKind;
    try {
      if (this.source === 'curseforge') {
        const answer = await api.cfSearch(mc, kind, query);
        if (!newest()) return;
        this.cfUnavailable = !answer?.available;
        this.hits = answer?.available ? listOr(answer.results).map(hitOf) : [];
        return;
      }
      this.cfUnavailable = false;
      const answer = packKind ? await api.packsSearch(mc, packKind, query) : await api.modsSearch(mc, query);
      if (newest()) this.hits = listOr<Hit>(answer);
    } catch (failure) {
      if (newest()) this.searchError = errorText(failure);
    } finally {
      if (newest()) this.searching = false;
    }
  }

  addDisabled(): boolean {
    return (
      this.adding !== null ||
      (this.tab === 'shader' && this.shaderSupport?.supported === false) ||
      (this.packKind !== null && this.gameBusy) ||
      (this.tab === 'mods' && this.locked)
    );
  }

  addTooltip(): string | undefined {
    if (this.tab === 'shader' && this.shaderSupport?.supported === false)
      return tr('packs.noShaderMod', { loader: this.loaderLabel, mc: this.label });
    if (this.packKind && this.gameBusy) return tr('packs.locked');
    if (this.tab === 'mods' && this.locked) return tr('mods.lockedHint');
    return undefined;
  }

  private markInstalled(slug: string): void {
    for (const hit of this.hits ?? []) if (hit.slug === slug) hit.installed = true;
  }

  // A mod comes with the mods it needs: the search is asked again for their marks, and the
  // rows stay where they are.
  private async markDependencies(mc: string): Promise<void> {
    const ticket = this.searchCounter;
    try {
      const answer = listOr<Hit>(await api.modsSearch(mc, this.query.trim()));
      if (ticket !== this.searchCounter || !this.shows(mc, 'mod') || this.source !== 'modrinth') return;
      for (const found of answer) if (found.installed) this.markInstalled(found.slug);
    } catch {
      // the next search marks them
    }
  }

  // The mods the added one needed come with it: the toast names them.
  private addedToast(hit: Hit, mc: string, along: string[]): void {
    const params = { name: hit.name, mc: instanceLabel(mc) };
    const text = along.length ? tr('mods.toast.addedWith', { ...params, deps: listText(along) }) : tr('mods.toast.added', params);
    toast.ok(text, tr('mods.toast.addedTitle'));
  }

  async add(hit: Hit): Promise<void> {
    const mc = this.selected;
    if (!mc || this.addDisabled()) return;
    const kind = this.contentKind;
    const packKind = this.packKind;
    const label = instanceLabel(mc);
    const target = packKind ? versionOf(mc) : `${versionOf(mc)} / ${this.loaderLabel}`;
    // What was there before, to tell the mods that came along.
    const before = kind === 'mod' && this.shows(mc, kind) ? this.mods : null;
    this.adding = hit.slug;
    try {
      if (hit.cf) {
        const answer = await api.cfInstall(mc, kind, hit.cf.id, hit.cf.name, hit.cf.iconUrl);
        const added = listOr(answer?.added);
        const manual = listOr(answer?.manual);
        if (!added.length && manual.length) {
          if (this.shows(mc, kind)) this.cfLinks[hit.slug] = manual[0].url;
          toast.info(tr('cf.manualToast', { name: hit.name }), tr('cf.manualTitle'));
          return;
        }
        if (kind === 'mod' && this.shows(mc, kind)) await this.loadMods();
        else if (this.shows(mc, kind)) this.reload();
        this.addedToast(hit, mc, kind === 'mod' && this.shows(mc, kind) ? cameAlong(before, this.mods ?? [], hit) : []);
        if (manual.length) toast.info(tr('cf.manualDeps', { count: manual.length }), tr('cf.manualTitle'));
      } else if (packKind) {
        this.putPacks(mc, packKind, await api.packsAdd(mc, packKind, hit.slug));
        toast.ok(
          tr(packKind === 'shader' ? 'packs.toast.shaderAdded' : 'packs.toast.packAdded', { name: hit.name, mc: label }),
          tr(packKind === 'shader' ? 'packs.toast.shaderAddedTitle' : 'packs.toast.packAddedTitle'),
        );
      } else {
        const after = listOr(await api.modsAdd(mc, hit.slug));
        this.putMods(mc, after);
        this.addedToast(hit, mc, cameAlong(before, after, hit));
      }
      if (this.shows(mc, kind)) this.markInstalled(hit.slug);
      if (!hit.cf && !packKind && this.shows(mc, kind)) void this.markDependencies(mc);
    } catch (failure) {
      if (errorCode(failure) === ERROR_CODES.NO_VERSION) {
        if (this.shows(mc, kind)) this.noVersion[hit.slug] = target;
      } else {
        toast.error(failure, tr('mods.toast.cantAdd', { name: hit.name }));
      }
    } finally {
      this.adding = null;
    }
  }
}
