// What changed since the player last looked: the Quarven mod's releases from the launcher
// service and the launcher's own changelog, each kind remembered by the newest version shown.
import { parseChangelog, isVersionText, embeddedChangelog, type ChangelogSection } from '../changelog';
import { api } from '../commands';
import { isObject, objectOr } from '../json';
import { appVersion } from '../updater';
import { AppState } from './app.svelte';
import { GameState } from './game.svelte';
import { TourState } from './tour.svelte';
import { UpdateState, versionLess } from './update.svelte';
import { storeGet, storeSet } from '../pageStore';

export interface ModRelease {
  version: string;
  published?: string | number | null;
  changelog?: string | null;
}

export const WhatsNewState = $state({
  quarven: [] as ModRelease[],
  launcher: [] as ChangelogSection[],
  pending: false,
  open: false,
});

export const WHATS_NEW_OPEN_AFTER_MS = 700;
const MOD_KEY = 'quarven.whatsnew.quarven';
const LAUNCHER_KEY = 'quarven.whatsnew.launcher';
const MAX_MOD = 8;
const MAX_LAUNCHER = 4;
// Any of these in storage means the launcher ran here before the marks existed.
const EARLIER_USE = ['quarven.tour.done', 'quarven.notify.items', 'quarven.notify.lastQuarven', 'quarven.lastJoin'];

function read(key: string): string | null {
  try {
    return storeGet(key);
  } catch {
    return null;
  }
}

function store(key: string, value: string): void {
  try {
    storeSet(key, value);
  } catch {
    // shown again next time
  }
}

// Read as the page loads, before this page life writes any of them.
const usedBefore = EARLIER_USE.some((key) => read(key) !== null);

const newestFirst = (a: string, b: string) => (versionLess(a, b) ? 1 : versionLess(b, a) ? -1 : 0);
// Newer than the mark and not newer than the top.
const between = (version: string, mark: string, top: string) => versionLess(mark, version) && !versionLess(top, version);

// The versions finishing stores; null when not known this page load.
let newestMod: string | null = null;
let runningLauncher: string | null = null;
let prepared: Promise<void> | null = null;

// The answer's releases with a version text, newest first; none when it has no list.
function releasesOf(answer: unknown): ModRelease[] {
  const list = objectOr(answer).releases;
  if (!Array.isArray(list)) return [];
  return list
    .filter((r): r is ModRelease => isObject(r) && isVersionText(r.version))
    .sort((a, b) => newestFirst(a.version, b.version));
}

async function prepare(changelog: string): Promise<void> {
  const [on, releases, running] = await Promise.all([
    api.getSettings().then(
      (s) => !(s && typeof s === 'object' && s.showWhatsNew === false),
      () => true,
    ),
    api.apiGet('/v1/releases').then(releasesOf, () => []),
    appVersion().catch(() => null),
  ]);

  let quarven: ModRelease[] = [];
  if (releases.length) {
    const top = releases[0].version;
    newestMod = top;
    const mark = read(MOD_KEY);
    if (isVersionText(mark) && on) quarven = releases.filter((r) => between(r.version, mark, top)).slice(0, MAX_MOD);
  }

  let launcher: ChangelogSection[] = [];
  if (isVersionText(running)) {
    runningLauncher = running;
    // Every section's heading is a version text already.
    const sections = parseChangelog(changelog).sort((a, b) => newestFirst(a.version, b.version));
    let mark = read(LAUNCHER_KEY);
    if (mark === null && usedBefore) mark = sections.find((s) => versionLess(s.version, running))?.version ?? '0';
    if (isVersionText(mark) && on)
      launcher = sections.filter((s) => s.notes && between(s.version, mark, running)).slice(0, MAX_LAUNCHER);
  }

  WhatsNewState.quarven = quarven;
  WhatsNewState.launcher = launcher;
  if (quarven.length || launcher.length) WhatsNewState.pending = true;
  else finishWhatsNew();
}

// Decides once a page load what the dialog will show.
export function prepareWhatsNew(changelog: string = embeddedChangelog): Promise<void> {
  return (prepared ??= prepare(changelog));
}

export function finishWhatsNew(): void {
  if (newestMod) store(MOD_KEY, newestMod);
  if (runningLauncher) store(LAUNCHER_KEY, runningLauncher);
  WhatsNewState.pending = false;
  WhatsNewState.open = false;
}

// Home, settled, with nothing else asking for the player's attention.
export function whatsNewMayShow(): boolean {
  return (
    AppState.auth?.loggedIn === true &&
    AppState.page === 'home' &&
    AppState.versions !== null &&
    !AppState.setup &&
    !AppState.picker &&
    !AppState.crash &&
    !AppState.addAccountOpen &&
    !AppState.pendingPlay &&
    GameState.phase === 'idle' &&
    !TourState.open &&
    !UpdateState.required &&
    UpdateState.phase === 'idle'
  );
}
