import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../testing/fakeBackend';
import { freshPage, settle, toastsOf, type Page } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

const VERSIONS = {
  recommended: ['1.21.4', '1.21.1'],
  versions: [
    { mc: '1.21.4', installed: false },
    { mc: '1.21.1', installed: true },
    { mc: '1.20.1', installed: false },
  ],
  instances: [
    { id: '1.21.1@pvp', mc: '1.21.1', name: 'PvP', installed: true },
    { id: '1.20.1@forge', mc: '1.20.1', name: 'Forge pack', loader: 'forge', installed: false },
  ],
};

const SET_UP = { optimizations: ['sodium'] };
const CHOICES = {
  preset: 'pvp',
  mods: ['sodium', 'lithium'],
  shaders: [],
  resourcePacks: ['fresh-animations'],
  extraMods: [],
  settingsFrom: null,
  cloud: false,
};

const launches = () => backend.callsOf('launch');

let page: Page;

beforeEach(async () => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  page = await freshPage();
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

function loaded(p: Page) {
  p.AppState.versions = structuredClone(VERSIONS);
}

describe('keys and labels', () => {
  it.each([
    [null, ''],
    ['1.21.1', '1.21.1'],
    ['1.21.1@pvp', '1.21.1 · PvP'],
    ['1.21.1@other', '1.21.1 · other'],
  ])('instanceLabel(%j) is %j', (key, label) => {
    loaded(page);
    expect(page.instanceLabel(key)).toBe(label);
  });

  it('an instance label falls back to the slug while no list is loaded', () => {
    expect(page.instanceLabel('1.21.1@pvp')).toBe('1.21.1 · pvp');
  });

  it('known keys, installed flags and loader names', () => {
    loaded(page);
    const list = page.AppState.versions;
    expect(['1.21.1', '1.21.1@pvp', '1.21.1@nope', '1.19', '', null].map((k) => page.isKnownKey(list, k))).toEqual([
      true, true, false, false, false, false,
    ]);
    expect(['1.21.1', '1.21.1@pvp', '1.20.1@forge', '1.21.4'].map(page.isInstalled)).toEqual([true, true, false, false]);
    expect(['forge', 'neoforge', 'quilt', 'vanilla', 'fabric', 'paper', undefined].map(page.loaderName)).toEqual([
      'Forge', 'NeoForge', 'Quilt', 'Vanilla', 'Fabric', 'Fabric', 'Fabric',
    ]);
    expect(page.standardInstancesOf('1.21.1').map((i) => i.id)).toEqual(['1.21.1@pvp']);
    expect(page.profileInstances().map((i) => i.id)).toEqual(['1.20.1@forge']);
    expect(page.profileInstance('1.21.1@pvp')).toBeUndefined();
    expect(page.versionOf('1.20.1@forge')).toBe('1.20.1');
  });

  it.each([
    [{ stage: 'libraries', done: 5, total: 10 }, 'play', 3.5 / 7],
    [{ stage: 'libraries', done: 5, total: 10 }, 'install', 3.5 / 6],
    [{ stage: 'starting', done: 3, total: 1 }, 'install', 1],
    [{ stage: 'unknown', done: 1, total: 4 }, 'play', 0.25 / 7],
    [{ stage: 'assets', done: 9, total: 0 }, 'play', 4 / 7],
  ] as const)('progressFraction(%j) during %s', (progress, mode, fraction) => {
    expect(page.progressFraction(progress as never, mode)).toBeCloseTo(fraction, 10);
  });

  it('the stages in order with their labels', async () => {
    const { tr } = await import('../i18n.svelte');
    expect(page.launchStages.map((s) => [s.id, tr(s.label)])).toEqual([
      ['java', 'Java runtime'],
      ['game', 'Game files'],
      ['fabric', 'Fabric'],
      ['libraries', 'Libraries'],
      ['assets', 'Assets'],
      ['mods', 'Mods'],
      ['starting', 'Starting'],
    ]);
  });

  it('progressFraction without progress is 0', () => {
    expect(page.progressFraction(null)).toBe(0);
  });
});

describe('versions and selection', () => {
  it.each([
    ['the stored last version', { lastVersion: '1.21.1@pvp' }, VERSIONS.recommended, '1.21.1@pvp'],
    ['the first known recommended', { lastVersion: '1.12' }, ['1.8.9', '1.21.1'], '1.21.1'],
    ['the first version', { lastVersion: null }, ['1.8.9'], '1.21.4'],
    ['the recommended one when the settings fail', fail('unreadable'), VERSIONS.recommended, '1.21.4'],
  ])('a load selects %s', async (_, settings, recommended, selected) => {
    backend.answer('list_versions', { ...VERSIONS, recommended });
    backend.answer('get_settings', settings);
    await page.loadVersions();
    expect(page.AppState.selected).toBe(selected);
    expect(page.AppState.versionsError).toBeNull();
  });

  it('a known selection stays without reading the settings; a second load waits for force', async () => {
    backend.answer('list_versions', VERSIONS);
    page.AppState.selected = '1.20.1@forge';
    await page.loadVersions();
    await page.loadVersions();
    expect(page.AppState.selected).toBe('1.20.1@forge');
    expect(backend.callsOf('get_settings')).toEqual([]);
    expect(backend.callsOf('list_versions').length).toBe(1);
    await page.loadVersions(true);
    expect(backend.callsOf('list_versions').length).toBe(2);
  });

  it('a version picked while the last one is read stands, and the list shows with its selection', async () => {
    const settings = deferred<unknown>();
    backend.answer('list_versions', VERSIONS);
    backend.answer('get_settings', settings.promise);
    const load = page.loadVersions();
    await settle();
    expect(backend.callsOf('get_settings').length).toBe(1);
    expect(page.AppState.versions).toBeNull();
    let seen: string | null | undefined;
    const waiting = page.loadVersions().then(() => (seen = page.AppState.selected));
    page.AppState.selected = '1.20.1';
    settings.resolve({ lastVersion: '1.21.1' });
    await Promise.all([load, waiting]);
    expect(page.AppState.selected).toBe('1.20.1');
    expect(seen).toBe('1.20.1');
    expect(page.AppState.versions?.versions.length).toBe(3);
  });

  it('a list shown loads again, in its new order, when the order of versions arrives', async () => {
    const sorted = { ...VERSIONS, versions: [VERSIONS.versions[1], VERSIONS.versions[0], VERSIONS.versions[2]] };
    backend.answer('list_versions', VERSIONS, sorted);
    backend.answer('get_settings', {});
    await page.watchVersionOrder();
    await page.watchVersionOrder();
    backend.emit('versions://order', null);
    await settle();
    expect(backend.callsOf('list_versions')).toEqual([]);
    await page.loadVersions();
    backend.emit('versions://order', null);
    await settle();
    expect(backend.callsOf('list_versions')).toHaveLength(2);
    expect(page.AppState.versions?.versions).toEqual(sorted.versions);
  });

  it('an empty list selects nothing; a failing load keeps the sentence', async () => {
    backend.answer('list_versions', { recommended: [], versions: [], instances: [] }, fail("couldn't reach the service."));
    await page.loadVersions();
    expect(page.AppState.selected).toBeNull();
    await page.loadVersions(true);
    expect(page.AppState.versionsError).toBe("Couldn't reach the service.");
  });

  it('selectVersion writes lastVersion only when it changed, keeping the other settings', async () => {
    backend.answer('get_settings', { memoryMb: 6144, lastVersion: '1.21.1' });
    await page.selectVersion('1.21.1');
    expect(backend.callsOf('set_settings')).toEqual([]);
    await page.selectVersion('1.21.4');
    expect(backend.callsOf('set_settings')).toEqual([{ settings: { memoryMb: 6144, lastVersion: '1.21.4' } }]);
    expect(page.AppState.selected).toBe('1.21.4');
  });
});

describe('play and install', () => {
  beforeEach(() => loaded(page));

  it('an instance never set up asks the setup; cancelling ends idle without launching', async () => {
    backend.answer('get_instance', { optimizations: null });
    const started = page.play('1.21.1@pvp');
    await settle();
    expect(page.GameState.phase).toBe('checking');
    expect(page.AppState.setup).toMatchObject({ mc: '1.21.1@pvp', action: 'play' });
    page.closeSetup(null);
    await started;
    expect([page.GameState.phase, page.AppState.setup, launches()]).toEqual(['idle', null, []]);
  });

  it('the setup choices are applied in order; a failing preset goes on', async () => {
    backend.answer('get_instance', { optimizations: null });
    backend.answer('apply_preset', fail('unknown preset.'));
    backend.answer('mods_check', []);
    const started = page.play('1.21.1@pvp');
    await settle();
    page.closeSetup({ ...CHOICES, settingsFrom: 'prism:abc', cloud: true });
    await started;
    expect(backend.calls.map((c) => c.cmd).filter((c) => c !== 'report_error')).toEqual([
      'get_instance', 'apply_preset', 'set_instance_mods', 'set_instance_extras', 'settings_copy',
      'cloud_backup_pull', 'mods_check', 'launch',
    ]);
    expect(backend.callsOf('set_instance_extras')).toEqual([
      { mc: '1.21.1@pvp', shaders: [], resourcePacks: ['fresh-animations'], mods: [] },
    ]);
    expect(toastsOf(page)).toEqual([
      ['error', "Couldn't apply the preset", 'Unknown preset.'],
      ['ok', 'Settings copied', 'Your settings are in 1.21.1 · PvP.'],
      ['ok', 'Cloud Backup loaded', 'Your Quarven settings from Cloud Backup are ready for 1.21.1 · PvP.'],
    ]);
    expect(page.GameState.phase).toBe('preparing');
  });

  it('a failing set_instance_mods stops the start with "Couldn\'t get {mc} ready"', async () => {
    backend.answer('get_instance', { optimizations: null });
    backend.answer('set_instance_mods', fail('the disk is full.'));
    const started = page.play('1.21.1@pvp');
    await settle();
    page.closeSetup({ ...CHOICES, preset: null });
    await started;
    expect(toastsOf(page)).toEqual([['error', "Couldn't get 1.21.1 · PvP ready", 'The disk is full.']]);
    expect([page.GameState.phase, launches()]).toEqual(['idle', []]);
    expect(backend.callsOf('set_instance_extras')).toEqual([]);
  });

  it('mod problems open the mod check; starting regardless never checks again', async () => {
    const issues = [{ kind: 'missing', file: 'a.jar', name: 'A', other: 'fabric-api' }];
    backend.answer('get_instance', SET_UP);
    backend.answer('mods_check', issues);
    await page.play('1.21.1', 'mc.example.net', 'Example');
    expect(page.AppState.modCheck).toEqual({ mc: '1.21.1', server: 'mc.example.net', serverName: 'Example', issues });
    expect([page.GameState.phase, launches()]).toEqual(['idle', []]);
    await page.play('1.21.1', 'mc.example.net', 'Example', true);
    expect(backend.callsOf('mods_check').length).toBe(1);
    expect(launches()).toEqual([{ mc: '1.21.1', server: 'mc.example.net' }]);
  });

  it('a failing mod check does not block the start; a failing launch ends idle with a toast', async () => {
    backend.answer('get_instance', SET_UP);
    backend.answer('mods_check', fail('broken jar.'));
    backend.answer('launch', fail('the game is already running.'));
    await page.play('1.21.1');
    expect(launches()).toEqual([{ mc: '1.21.1', server: null }]);
    expect(page.GameState.phase).toBe('idle');
    expect(toastsOf(page)).toEqual([['error', "Couldn't start Minecraft", 'The game is already running.']]);
    expect(page.LaunchEta.text).toBe('');
  });

  it('a start with a server remembers the join, naming it from the last join when no name is given', async () => {
    backend.answer('get_instance', SET_UP);
    page.rememberJoin('mc.example.net', '1.21.1', '  Example  ');
    await page.play('1.21.1@pvp', 'mc.example.net');
    expect(page.AppState.lastJoin).toEqual({ server: 'mc.example.net', mc: '1.21.1@pvp', name: 'Example' });
    expect(JSON.parse(localStorage.getItem('quarven.lastJoin')!)).toEqual(page.AppState.lastJoin);
    expect(page.lastServer()).toBe('mc.example.net');
  });

  it('only one job at a time', async () => {
    backend.answer('get_instance', SET_UP);
    const launch = deferred();
    backend.answer('launch', launch.promise);
    const first = page.play('1.21.1');
    await page.play('1.21.4');
    await page.installVersion('1.21.4');
    launch.resolve(null);
    await first;
    expect(launches()).toEqual([{ mc: '1.21.1', server: null }]);
    expect(backend.callsOf('install')).toEqual([]);
  });

  it('installVersion starts the install job; its failure names the label', async () => {
    backend.answer('get_instance', SET_UP);
    backend.answer('install', null, fail('close the game first, then install.'));
    await page.installVersion('1.20.1@forge');
    expect([page.GameState.mode, page.GameState.phase, page.GameState.server]).toEqual(['install', 'preparing', null]);
    page.GameState.phase = 'idle';
    await page.installVersion('1.20.1@forge');
    expect(page.GameState.phase).toBe('idle');
    expect(toastsOf(page)).toEqual([['error', "Couldn't install 1.20.1 · Forge pack", 'Close the game first, then install.']]);
  });

  it('stopGame asks kill_game and goes back to running when that fails', async () => {
    backend.answer('kill_game', fail('no game can be stopped.'), null);
    page.GameState.phase = 'running';
    await page.stopGame();
    expect(page.GameState.phase).toBe('running');
    expect(toastsOf(page)).toEqual([['error', "Couldn't stop the game", 'No game can be stopped.']]);
    const stopping = page.stopGame();
    expect(page.GameState.phase).toBe('stopping');
    await stopping;
    expect(backend.callsOf('kill_game').length).toBe(2);
  });

  it('chooseOptimizations saves the picked mods with a count, or none', async () => {
    backend.answer('get_instance', { optimizations: ['sodium'] });
    for (const [picked, text] of [
      [['sodium', 'lithium'], 'Saved. 2 optimization mods for 1.21.1 · PvP, installed on the next launch.'],
      [['sodium'], 'Saved. 1 optimization mod for 1.21.1 · PvP, installed on the next launch.'],
      [[], 'Saved. 1.21.1 · PvP will start without optimization mods.'],
    ] as const) {
      const choosing = page.chooseOptimizations('1.21.1@pvp');
      await settle();
      expect(page.AppState.picker).toMatchObject({ mc: '1.21.1@pvp', initial: ['sodium'] });
      page.closeOptimizationPicker([...picked]);
      await choosing;
      expect(page.toasts.at(-1)?.text).toBe(text);
    }
    expect(backend.callsOf('set_instance_mods').map((a) => a.slugs)).toEqual([['sodium', 'lithium'], ['sodium'], []]);
  });

  it('a second picker request answers the first with null', async () => {
    const first = page.pickOptimizations('1.21.1', null);
    const second = page.pickOptimizations('1.21.4', ['sodium']);
    expect(await first).toBeNull();
    page.closeOptimizationPicker(['lithium']);
    expect(await second).toEqual(['lithium']);
  });
});

describe('launch events', () => {
  beforeEach(async () => {
    loaded(page);
    backend.answer('game_info', null);
    backend.answer('game_running', false);
    await page.watchGame();
  });

  const emit = (event: string, payload: unknown) => backend.emit(event, payload);

  it('listens once, in order, then asks for a running game', async () => {
    await page.watchGame();
    expect(backend.calls.map((c) => (c.cmd === 'plugin:event|listen' ? c.args.event : c.cmd))).toEqual([
      'launch://progress', 'launch://log', 'launch://state', 'launch://crash', 'game_info',
    ]);
  });

  it('progress before the launch answer moves to preparing', async () => {
    backend.answer('get_instance', SET_UP);
    const launch = deferred();
    backend.answer('launch', launch.promise);
    const started = page.play('1.21.1');
    await settle();
    const progress = { stage: 'java', message: 'Java', done: 1, total: 4, bytesDone: 0, bytesTotal: 0, netBytes: 0 };
    emit('launch://progress', progress);
    expect([page.GameState.phase, page.GameState.progress]).toEqual(['preparing', progress]);
    launch.resolve(null);
    await started;
    expect(page.GameState.phase).toBe('preparing');
    emit('launch://state', { state: 'running', startedAt: 1_700_000_000_000, mc: '1.21.1' });
    expect([page.GameState.phase, page.GameState.startedAt, page.GameState.progress]).toEqual(['running', 1_700_000_000_000, null]);
  });

  it('progress of a job the page didn\'t start (the tray) moves from idle to preparing', () => {
    emit('launch://progress', { stage: 'game', done: 0, total: 1 });
    expect(page.GameState.phase).toBe('preparing');
  });

  function running(adopted = false) {
    page.GameState.mc = '1.21.1';
    emit('launch://state', { state: 'running', mc: '1.21.1', startedAt: 1, ...(adopted ? { adopted: true } : {}) });
  }

  it('crash details within 1,500 ms open the crash dialog and show no toast', async () => {
    running();
    emit('launch://state', { state: 'exited', code: 1, crashed: true });
    await vi.advanceTimersByTimeAsync(1_400);
    emit('launch://crash', { summary: 'Mixin failed', details: ['at a', 'at b'], reportPath: '/x/crash.txt' });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(page.AppState.crash).toEqual({ mc: '1.21.1', summary: 'Mixin failed', details: ['at a', 'at b'], reportPath: '/x/crash.txt' });
    expect([page.toasts.length, page.AppState.logOpen, page.GameState.phase]).toEqual([0, false, 'idle']);
  });

  it.each([
    [-1, 'Minecraft closed with exit code -1. The log has the details.'],
    [null, 'Minecraft stopped unexpectedly.'],
  ])('a crash without details (code %j) falls back to a toast and the log', async (code, text) => {
    running();
    emit('launch://state', { state: 'exited', code, crashed: true });
    await vi.advanceTimersByTimeAsync(1_499);
    expect(page.toasts.length).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(toastsOf(page)).toEqual([['error', 'The game crashed', text]]);
    expect(page.AppState.logOpen).toBe(true);
  });

  it('a crash record without a summary or list of details still fills the dialog', () => {
    running();
    emit('launch://crash', { details: 'not a list' });
    expect(page.AppState.crash).toEqual({ mc: '1.21.1', summary: 'Minecraft stopped unexpectedly.', details: [], reportPath: null });
  });

  it.each([
    ['a normal exit', false, { state: 'exited', code: 0, crashed: false }],
    ['an adopted game crashing', true, { state: 'exited', code: 1, crashed: true }],
  ])('%s shows nothing', async (_, adopted, exit) => {
    running(adopted);
    emit('launch://state', exit);
    await vi.advanceTimersByTimeAsync(5_000);
    expect([page.toasts.length, page.AppState.logOpen, page.GameState.phase, page.GameState.adopted]).toEqual([0, false, 'idle', false]);
  });

  it('an adopted running game takes over the key, selection and start time', () => {
    page.GameState.logs = ['old'];
    emit('launch://state', { state: 'running', mc: '1.20.1@forge', startedAt: 42, adopted: true });
    expect(page.GameState).toMatchObject({ phase: 'running', adopted: true, mc: '1.20.1@forge', startedAt: 42, logs: [] });
    expect(page.AppState.selected).toBe('1.20.1@forge');
  });

  it('the 3,001st line drops the first', () => {
    for (let i = 1; i <= 3_001; i++) emit('launch://log', { line: `line ${i}` });
    expect([page.GameState.logs.length, page.GameState.logs[0], page.GameState.logs.at(-1)]).toEqual([3_000, 'line 2', 'line 3001']);
  });

  it.each([
    ['a profile instance', '1.20.1@forge', [false, false, false], true, 'Minecraft 1.20.1 · Forge pack is installed. Press Play when you\'re ready.'],
    ['an instance without a loader', '1.21.1@pvp', [false, true, false], false, 'Minecraft 1.21.1 · PvP is installed. Press Play when you\'re ready.'],
    ['a version', '1.21.4', [true, false, false], false, "Minecraft 1.21.4 is installed. Press Play when you're ready."],
  ])('"installed" for %s sets its flag', (_, mc, versionFlags, profileFlag, text) => {
    for (const v of page.AppState.versions!.versions) v.installed = false;
    page.AppState.versions!.instances[1].installed = false;
    page.GameState.phase = 'preparing';
    emit('launch://state', { state: 'installed', mc });
    expect(page.AppState.versions!.versions.map((v) => v.installed)).toEqual(versionFlags);
    expect(page.AppState.versions!.instances[1].installed).toBe(profileFlag);
    expect(toastsOf(page)).toEqual([['ok', 'Ready to play', text]]);
    expect(page.GameState.phase).toBe('idle');
  });

  it('an error state names the job that failed', () => {
    page.GameState.mode = 'install';
    emit('launch://state', { state: 'error' });
    page.GameState.mode = 'play';
    emit('launch://state', { state: 'error', error: 'Quarven isn\'t available for Minecraft 1.8.' });
    expect(toastsOf(page)).toEqual([
      ['error', 'Install failed', 'Something went wrong while installing.'],
      ['error', 'Launch failed', "Quarven isn't available for Minecraft 1.8."],
    ]);
  });
});

describe('a game running at start', () => {
  it.each([
    ['game_info of an adopted game', [{ mc: '1.21.1', startedAt: 7, adopted: true }], null, { phase: 'running', mc: '1.21.1', startedAt: 7, adopted: true }],
    ['game_info of our own game', [{ mc: '1.21.4', startedAt: 9, adopted: false }], null, { phase: 'running', mc: '1.21.4', startedAt: 9, adopted: false }],
    ['game_running when game_info fails', [fail('no')], true, { phase: 'running', startedAt: Date.parse('2025-06-01T12:00:00Z') }],
    ['nothing', [null], true, { phase: 'idle' }],
  ])('%s', async (_, info, runningAnswer, expected) => {
    backend.answer('game_info', ...info);
    backend.answer('game_running', runningAnswer);
    await page.watchGame();
    expect(page.GameState).toMatchObject(expected);
  });
});

describe('play requests', () => {
  const signedIn = { configured: true, loggedIn: true, profile: { id: 'a1', name: 'Alex' } };

  beforeEach(() => {
    backend.answer('list_versions', VERSIONS);
    backend.answer('get_settings', { lastVersion: null });
    backend.answer('get_instance', SET_UP);
  });

  it('before the sign-in: one notice, and the start right after completeSignIn', async () => {
    page.AppState.auth = { configured: true, loggedIn: false, profile: null };
    page.acceptPlayRequest({ mc: '1.21.1', server: 'mc.example.net' });
    await page.runPendingPlay();
    await page.runPendingPlay();
    expect(toastsOf(page)).toEqual([['info', null, 'Sign in first. 1.21.1 starts right after.']]);
    expect(page.AppState.pendingPlay).toEqual({ mc: '1.21.1', server: 'mc.example.net' });
    page.goTo('settings');
    page.completeSignIn(signedIn.profile);
    await page.runPendingPlay();
    await settle();
    expect(launches()).toEqual([{ mc: '1.21.1', server: 'mc.example.net' }]);
    expect([page.AppState.page, page.AppState.selected, page.AppState.pendingPlay]).toEqual(['home', '1.21.1', null]);
  });

  it('waits for the sign-in state to be known', async () => {
    page.acceptPlayRequest({ mc: '1.21.1', server: null });
    await settle();
    expect([page.toasts.length, backend.callsOf('list_versions').length]).toEqual([0, 0]);
  });

  it.each([
    [{ mc: '' }],
    [{ mc: 7 }],
    [null],
    ['1.21.1'],
  ])('ignores a request without a key: %j', async (request) => {
    page.acceptPlayRequest(request);
    expect(page.AppState.pendingPlay).toBeNull();
  });

  it('an unknown key is dropped with the shortcut text', async () => {
    page.AppState.auth = signedIn;
    page.acceptPlayRequest({ mc: '1.8.9' });
    await settle();
    expect(toastsOf(page)).toEqual([['error', null, "1.8.9 isn't in the launcher anymore, so the shortcut can't start it."]]);
    expect([page.AppState.pendingPlay, launches()]).toEqual([null, []]);
  });

  it('a request while a game runs is dropped as busy', async () => {
    page.AppState.auth = signedIn;
    page.GameState.phase = 'running';
    page.acceptPlayRequest({ mc: '1.21.1' });
    await settle();
    expect(toastsOf(page)).toEqual([
      ['info', null, 'The game is already running or starting. Close it first, then use the shortcut again.'],
    ]);
    expect(launches()).toEqual([]);
  });

  it('a newer request replaces one still waiting for the versions', async () => {
    const list = deferred();
    backend.answer('list_versions', list.promise);
    page.AppState.auth = signedIn;
    page.acceptPlayRequest({ mc: '1.21.1' });
    page.acceptPlayRequest({ mc: '1.21.4', server: 'play.example.org' });
    list.resolve(VERSIONS);
    await settle();
    expect(launches()).toEqual([{ mc: '1.21.4', server: 'play.example.org' }]);
    expect(backend.callsOf('list_versions').length).toBe(1);
  });

  it('a request stops quietly when the versions fail to load', async () => {
    backend.answer('list_versions', fail('offline.'));
    page.AppState.auth = signedIn;
    page.acceptPlayRequest({ mc: '1.21.1' });
    await settle();
    expect([page.AppState.pendingPlay, page.toasts.length, launches()]).toEqual([null, 0, []]);
  });

  it('watchPlayRequests takes the held request and forgets each one that arrives', async () => {
    backend.answer('play_request_take', { mc: '1.21.1', server: null }, null);
    page.AppState.auth = signedIn;
    await page.watchPlayRequests();
    await page.watchPlayRequests();
    await settle();
    expect(launches()).toEqual([{ mc: '1.21.1', server: null }]);
    page.GameState.phase = 'idle';
    backend.emit('launcher://play', { mc: '1.20.1@forge', server: null });
    await settle();
    expect(launches().at(-1)).toEqual({ mc: '1.20.1@forge', server: null });
    expect(backend.callsOf('play_request_take').length).toBe(2);
    expect(backend.callsOf('plugin:event|listen')).toEqual([{ event: 'launcher://play' }]);
  });

  it('rejoinLast plays the join unless its key is gone', async () => {
    page.AppState.auth = signedIn;
    loaded(page);
    page.rejoinLast({ server: 'mc.example.net', mc: '1.12', name: 'Example' });
    page.rejoinLast(null);
    page.rejoinLast({ server: 'mc.example.net', mc: '1.21.1', name: 'Example' });
    await settle();
    expect(toastsOf(page)).toEqual([['error', null, "1.12 isn't in the launcher anymore, so the shortcut can't start it."]]);
    expect(launches()).toEqual([{ mc: '1.21.1', server: 'mc.example.net' }]);
    expect(page.AppState.selected).toBe('1.21.1');
  });

  it('createShortcut names the shortcut it made', async () => {
    backend.answer('shortcut_create', 'Minecraft 1.21.1', fail("couldn't find your desktop folder."));
    await page.createShortcut('1.21.1');
    await page.createShortcut('1.21.1', 'mc.example.net');
    expect(backend.callsOf('shortcut_create')).toEqual([
      { mc: '1.21.1', server: null },
      { mc: '1.21.1', server: 'mc.example.net' },
    ]);
    expect(toastsOf(page)).toEqual([
      ['ok', 'Shortcut created', '"Minecraft 1.21.1" is on your desktop.'],
      ['error', "Couldn't create the shortcut", "Couldn't find your desktop folder."],
    ]);
  });
});

describe('readLastJoin', () => {
  it.each([
    ['{"server":"mc.example.net","mc":"1.21.1","name":"Example"}', { server: 'mc.example.net', mc: '1.21.1', name: 'Example' }],
    ['{"server":"mc.example.net","mc":"1.21.1","name":"  "}', { server: 'mc.example.net', mc: '1.21.1', name: 'mc.example.net' }],
    ['{"server":"mc.example.net","mc":"1.21.1","name":5}', { server: 'mc.example.net', mc: '1.21.1', name: 'mc.example.net' }],
    ['{"server":"mc.example.net","mc":"1.21.1"}', { server: 'mc.example.net', mc: '1.21.1', name: 'mc.example.net' }],
    ['{"server":"","mc":"1.21.1","name":"x"}', null],
    ['{"server":"a","mc":3}', null],
    ['["a","b"]', null],
    ['"mc.example.net"', null],
    ['{not json', null],
    [null, null],
  ])('%s', async (stored, expected) => {
    if (stored !== null) localStorage.setItem('quarven.lastJoin', stored);
    expect(page.readLastJoin()).toEqual(expected);
  });
});
