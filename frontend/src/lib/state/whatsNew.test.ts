import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../testing/fakeBackend';
import { $, $$, freshPage, settle, showScreen, text, type Page } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

type WhatsNew = typeof import('./whatsNew.svelte');

const WN_LOG = ['# Changelog', 'Intro', '## 0.7.32', '- Thirty-two', '## 0.7.31', '- Thirty-one', '## 0.7.30', '- Thirty', '## 0.7.29', '- Twenty-nine', '## 0.7.28', '- Twenty-eight'].join('\n');
const WN_GAP_LOG = ['## 0.7.32', '- Thirty-two', '## 0.7.31', '', '## 0.7.30', '- Thirty'].join('\n');
const WN_ONE_LOG = ['## 0.7.32', '### New', '- All of it'].join('\n');
const WN_MOD_KEY = 'quarven.whatsnew.quarven';
const WN_LAUNCHER_KEY = 'quarven.whatsnew.launcher';

const rel = (version: string, extra: Record<string, unknown> = {}) => ({ version, ...extra });
const TEN = Array.from({ length: 10 }, (_, i) => rel(`2.0.${i + 1}`)).reverse();

interface WnSetup {
  storage?: Record<string, string>;
  running?: unknown;
  releases?: unknown;
  settings?: unknown;
  log?: string;
}

let page: Page;
let wn: WhatsNew;
const wnShownList: (() => void)[] = [];

async function wnPrepared({ storage = {}, running = '0.7.32', releases = null, settings = {}, log = WN_LOG }: WnSetup) {
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  backend.answer('plugin:app|version', running);
  backend.route('api_get', (a) => (a.path === '/v1/releases' ? releases : null));
  backend.answer('get_settings', settings);
  page = await freshPage();
  wn = await import('./whatsNew.svelte');
  await wn.prepareWhatsNew(log);
  return wn;
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-16T12:00:00Z'));
});
afterEach(() => {
  for (const close of wnShownList.splice(0)) close();
  document.body.innerHTML = '';
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('prepareWhatsNew', () => {
  const L30 = { [WN_LAUNCHER_KEY]: '0.7.30' };
  it.each<[string, WnSetup, string[], string[], [string | null, string | null]]>([
    ['launcher mark 0.7.30: the two newer sections, newest first', { storage: L30 }, [], ['0.7.32', '0.7.31'], [null, '0.7.32']],
    ['launcher mark 0.7.28: four sections', { storage: { [WN_LAUNCHER_KEY]: '0.7.28' } }, [], ['0.7.32', '0.7.31', '0.7.30', '0.7.29'], [null, '0.7.32']],
    ['an older launcher mark: still the four newest', { storage: { [WN_LAUNCHER_KEY]: '0.1.0' } }, [], ['0.7.32', '0.7.31', '0.7.30', '0.7.29'], [null, '0.7.32']],
    ['a section without notes is left out', { storage: L30, log: WN_GAP_LOG }, [], ['0.7.32'], [null, '0.7.32']],
    [
      'ten unseen mod releases: the eight newest, and the newest is stored',
      { storage: { [WN_MOD_KEY]: '2.0.0', [WN_LAUNCHER_KEY]: '0.7.32' }, releases: { releases: [rel('beta'), ...TEN] } },
      ['2.0.10', '2.0.9', '2.0.8', '2.0.7', '2.0.6', '2.0.5', '2.0.4', '2.0.3'],
      [],
      ['2.0.10', '0.7.32'],
    ],
    ['first run: nothing, both marks stored', { releases: { releases: [rel('2.3.0'), rel('2.2.0')] } }, [], [], ['2.3.0', '0.7.32']],
    ['no launcher mark after earlier use: the running version', { storage: { 'quarven.lastJoin': '{}' } }, [], ['0.7.32'], [null, '0.7.32']],
    ['no launcher mark, earlier use and no older section: from "0"', { storage: { 'quarven.tour.done': '1' }, log: WN_ONE_LOG }, [], ['0.7.32'], [null, '0.7.32']],
    [
      'the setting off: nothing, both marks move on',
      { storage: { [WN_MOD_KEY]: '2.1.0', ...L30 }, releases: { releases: [rel('2.3.0'), rel('2.2.0')] }, settings: { showWhatsNew: false } },
      [],
      [],
      ['2.3.0', '0.7.32'],
    ],
    ['settings failing count as on', { storage: { [WN_MOD_KEY]: '2.2.0' }, releases: { releases: [rel('2.3.0')] }, settings: fail('down') }, ['2.3.0'], [], ['2.3.0', '0.7.32']],
    ['releases failing: no mod notes, the mark kept', { storage: { [WN_MOD_KEY]: '2.1.0', ...L30 }, releases: fail('offline') }, [], ['0.7.32', '0.7.31'], ['2.1.0', '0.7.32']],
    ['releases not an array: the mark kept', { storage: { [WN_MOD_KEY]: '2.1.0' }, releases: { releases: 'soon' } }, [], [], ['2.1.0', '0.7.32']],
    [
      'no version from the shell: the launcher mark kept',
      { storage: { [WN_MOD_KEY]: '2.2.0', ...L30 }, releases: { releases: [rel('2.3.0')] }, running: fail('no shell') },
      ['2.3.0'],
      [],
      ['2.3.0', '0.7.30'],
    ],
    [
      'a mod mark that is no version: nothing for it, the mark written',
      { storage: { [WN_MOD_KEY]: 'latest', [WN_LAUNCHER_KEY]: '0.7.32' }, releases: { releases: [rel('2.3.0')] } },
      [],
      [],
      ['2.3.0', '0.7.32'],
    ],
  ])('%s', async (_name, setup, mods, launchers, marks) => {
    const w = await wnPrepared(setup);
    expect(w.WhatsNewState.quarven.map((r) => r.version)).toEqual(mods);
    expect(w.WhatsNewState.launcher.map((s) => s.version)).toEqual(launchers);
    expect(w.WhatsNewState.pending).toBe(mods.length + launchers.length > 0);
    w.finishWhatsNew();
    expect([localStorage.getItem(WN_MOD_KEY), localStorage.getItem(WN_LAUNCHER_KEY)]).toEqual(marks);
    expect(w.WhatsNewState.pending).toBe(false);
  });

  it('asks once a page load', async () => {
    const w = await wnPrepared({ storage: L30 });
    await w.prepareWhatsNew();
    expect(backend.callsOf('api_get')).toEqual([{ path: '/v1/releases' }]);
  });
});

// A signed-in page settled on Home, with the dialog mounted.
async function wnShown(setup: WnSetup) {
  await wnPrepared(setup);
  page.AppState.auth = { loggedIn: true, profile: { id: 'a', name: 'Alex' } };
  page.AppState.versions = { recommended: [], versions: [], instances: [] };
  const { default: WhatsNewDialog } = await import('../../components/WhatsNewDialog.svelte');
  const close = await showScreen(WhatsNewDialog);
  let open = true;
  const once = () => {
    if (open) close();
    open = false;
  };
  wnShownList.push(once);
  return once;
}

const WN_BOTH: WnSetup = {
  storage: { [WN_MOD_KEY]: '2.1.0', [WN_LAUNCHER_KEY]: '0.7.30' },
  releases: {
    releases: [
      rel('2.2.0', { published: '2026-11-02T10:00:00Z' }),
      rel('2.3.0', { published: '2026-12-10T12:00:00Z', changelog: '### New\n- Zoom\n- <img src=x>' }),
    ],
  },
};

describe('opening', () => {
  it('opens 700 ms after everything holds, the wait restarting on each change', async () => {
    const close = await wnShown(WN_BOTH);
    await vi.advanceTimersByTimeAsync(400);
    page.AppState.page = 'mods';
    await vi.advanceTimersByTimeAsync(50);
    page.AppState.page = 'home';
    await vi.advanceTimersByTimeAsync(699);
    expect(wn.WhatsNewState.open).toBe(false);
    expect($('[data-whats-new]')).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(wn.WhatsNewState.open).toBe(true);
    expect($('[data-whats-new] [role="dialog"]')).not.toBeNull();
    close();
  });

  it('steps aside for the crash dialog and comes back 700 ms after it is gone', async () => {
    const close = await wnShown(WN_BOTH);
    await vi.advanceTimersByTimeAsync(700);
    page.AppState.crash = { mc: '1.21.4', summary: 'boom', details: [], reportPath: null };
    await settle();
    expect([wn.WhatsNewState.open, wn.WhatsNewState.pending]).toEqual([false, true]);
    await vi.advanceTimersByTimeAsync(2000);
    expect($('[data-whats-new]')).toBeNull();
    page.AppState.crash = null;
    await vi.advanceTimersByTimeAsync(699);
    expect(wn.WhatsNewState.open).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(wn.WhatsNewState.open).toBe(true);
    close();
  });

  it.each<[string, (p: Page, u: typeof import('./update.svelte'), t: typeof import('./tour.svelte')) => void]>([
    ['an open tour', (_p, _u, t) => (t.TourState.open = true)],
    ['the first-run setup', (p) => (p.AppState.setup = { mc: '1.21.4', action: 'play', resolve: () => {} })],
    ['the optimization picker', (p) => (p.AppState.picker = { mc: '1.21.4', initial: null, resolve: () => {} })],
    ['the add-account dialog', (p) => (p.AppState.addAccountOpen = true)],
    ['a pending play request', (p) => (p.AppState.pendingPlay = { mc: '1.21.4', server: null })],
    ['a game not idle', (p) => (p.GameState.phase = 'running')],
    ['a required update', (_p, u) => (u.UpdateState.required = true)],
    ['an update downloading', (_p, u) => (u.UpdateState.phase = 'downloading')],
  ])('%s keeps it closed', async (_name, block) => {
    const close = await wnShown(WN_BOTH);
    block(page, await import('./update.svelte'), await import('./tour.svelte'));
    await vi.advanceTimersByTimeAsync(3000);
    expect(wn.WhatsNewState.open).toBe(false);
    close();
  });
});

describe('WhatsNewDialog', () => {
  async function wnOpen(setup: WnSetup) {
    const close = await wnShown(setup);
    await vi.advanceTimersByTimeAsync(700);
    return close;
  }
  const wnHeading = () => [text($('[data-whats-new] h2')), text($('[data-whats-new] .subtitle'))];

  it.each<[string, WnSetup, string, string]>([
    ['one release', { storage: { [WN_MOD_KEY]: '2.2.0', [WN_LAUNCHER_KEY]: '0.7.32' }, releases: { releases: [rel('2.3.0')] } }, "What's new in Quarven 2.3.0", "Here's what changed since you last played."],
    ['several releases', { ...WN_BOTH, storage: { [WN_MOD_KEY]: '2.1.0', [WN_LAUNCHER_KEY]: '0.7.32' } }, "What's new in Quarven 2.3.0", 'A few versions came out since you last played. Newest first, open an older one to see its changes.'],
    ['launcher notes only', { storage: { [WN_LAUNCHER_KEY]: '0.7.31' } }, "What's new in Quarven Launcher 0.7.32", 'The launcher just updated. Here\'s what changed.'],
    ['both kinds', WN_BOTH, "What's new in Quarven 2.3.0", 'A few versions came out since you last played. Newest first, open an older one to see its changes.'],
  ])('titles for %s', async (_name, setup, title, subtitle) => {
    const close = await wnOpen(setup);
    expect(wnHeading()).toEqual([title, subtitle]);
    expect($('[data-whats-new] .launcher .eyebrow') !== null).toBe(_name === 'both kinds');
    close();
  });

  it('shows the newest release with its date, folds the older ones, and puts the launcher block under them', async () => {
    const close = await wnOpen(WN_BOTH);
    const first = $('[data-release="2.3.0"]')!;
    expect(text($('.date', first))).toBe('Dec 10, 2026');
    expect($$('li', first).map(text)).toEqual(['Zoom', '<img src=x>']);
    expect($('img', first)).toBeNull();
    const folded = $$('details.older').map((d) => text($('summary', d)));
    expect(folded).toEqual(['Quarven 2.2.0 Nov 2, 2026', 'Quarven Launcher 0.7.31']);
    expect(text($('details[data-release="2.2.0"] .none'))).toBe('No notes for this release.');
    const launcher = $('section.launcher')!;
    expect(text($('.eyebrow', launcher))).toBe('Launcher update');
    expect(text($('h3', launcher))).toBe('Quarven Launcher 0.7.32');
    expect(text($('details[data-launcher="0.7.31"] li'))).toBe('Thirty-one');
    close();
  });

  it.each<[string, () => void]>([
    ['Got it', () => $('[data-act="gotit"]')!.click()],
    ['Escape', () => $('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
    ['the backdrop', () => $('.scrim')!.click()],
  ])('%s finishes: marks stored, the dialog gone for good', async (_name, act) => {
    const close = await wnOpen(WN_BOTH);
    act();
    await settle();
    expect([localStorage.getItem(WN_MOD_KEY), localStorage.getItem(WN_LAUNCHER_KEY)]).toEqual(['2.3.0', '0.7.32']);
    await vi.advanceTimersByTimeAsync(2000);
    expect([$('[data-whats-new]'), wn.WhatsNewState.pending]).toEqual([null, false]);
    expect(page.AppState.page).toBe('home');
    close();
  });

  it('the full changelog finishes and opens the changelog at the newest release; without one there is no such button', async () => {
    let close = await wnOpen(WN_BOTH);
    $('[data-act="changelog"]')!.click();
    await settle();
    expect([page.AppState.page, page.AppState.changelogVersion]).toEqual(['changelog', '2.3.0']);
    expect(localStorage.getItem(WN_MOD_KEY)).toBe('2.3.0');
    expect(wn.WhatsNewState.pending).toBe(false);
    close();
    localStorage.clear();
    close = await wnOpen({ storage: { [WN_LAUNCHER_KEY]: '0.7.31' } });
    expect($('[data-act="changelog"]')).toBeNull();
    expect(text($('[data-act="gotit"]'))).toBe('Got it');
    close();
  });
});
