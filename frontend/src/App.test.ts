import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred } from './lib/testing/fakeBackend';
import { freshPage, settle } from './lib/testing/freshPage';

vi.mock('./lib/transport', async () => (await import('./lib/testing/fakeBackend')).transport);

const ALEX = { id: 'a1', name: 'Alex' };
const SIGNED_IN = { configured: true, loggedIn: true, profile: ALEX };

// A fresh page life with App mounted; every page id shows a probe screen unless `only` names
// the ones that have one.
async function start(only?: string[]) {
  const page = await freshPage();
  const { mount, unmount: unmountApp } = await import('svelte');
  const { platform } = await import('./lib/i18n.svelte');
  const { probeMounts } = await import('./lib/testing/probes.svelte');
  const { default: Probe } = await import('./lib/testing/ProbeScreen.svelte');
  const { default: App } = await import('./App.svelte');
  for (const p of page.PAGES) if (!only || only.includes(p.id)) page.registerScreen(p.id, Probe);
  const target = document.body.appendChild(document.createElement('div'));
  const app = mount(App, { target });
  unmount = () => {
    unmountApp(app);
    target.remove();
  };
  await settle();
  return { page, platform, probeMounts };
}

let unmount: (() => void) | null = null;

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  backend.answer('auth_status', SIGNED_IN);
  backend.answer('accounts_list', { active: 'a1', accounts: [ALEX] });
  backend.answer('connection_check', 'online');
});
afterEach(() => {
  unmount?.();
  unmount = null;
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const body = () => document.querySelector('[data-body]')?.getAttribute('data-body');
const probe = () => document.querySelector('[data-probe]')?.getAttribute('data-probe') ?? null;

function press(key: string, mods: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { key, cancelable: true, ...mods });
  window.dispatchEvent(event);
  return event.defaultPrevented;
}

describe('App', () => {
  it('starts its background work in order and leaves the splash when the sign-in state arrives', async () => {
    const status = deferred();
    backend.answer('auth_status', status.promise);
    backend.answer('play_request_take', null);
    const { page } = await start();
    expect(body()).toBe('splash');
    // The announcement bars and the community companion, mounted with the root, ask for their own.
    const steps = backend.calls
      .filter((c) => c.cmd !== 'api_get' && c.cmd !== 'discord_presence' && c.args.event !== 'launch://log')
      .map((c) => (c.cmd === 'plugin:event|listen' ? c.args.event : c.cmd));
    expect(steps.slice(0, 7)).toEqual([
      'system_info',
      'auth_status',
      'launch://progress',
      'repair://progress',
      // the launcher update check's first question
      'plugin:app|version',
      'launcher://play',
      'connection_check',
    ]);
    status.resolve({ configured: true, loggedIn: false, profile: null });
    await settle();
    expect(body()).toBe('signin');
    expect(page.AppState.accounts).toBeNull();
  });

  it('signed in: the home page in one layer', async () => {
    const { page } = await start();
    expect([body(), probe(), page.AppState.accounts?.active]).toEqual(['shell', 'home', 'a1']);
    expect(document.querySelectorAll('[data-layer]').length).toBe(1);
  });

  it('the version list shown loads again, in its new order, when the order of versions arrives', async () => {
    const listed = { recommended: [], versions: [{ mc: '1.21.4', installed: false }, { mc: '1.21', installed: true }], instances: [] };
    const sorted = { ...listed, versions: [listed.versions[1], listed.versions[0]] };
    backend.answer('list_versions', listed, sorted);
    backend.answer('get_settings', {});
    const { page } = await start();
    await page.loadVersions();
    backend.emit('versions://order', null);
    await settle();
    expect(backend.callsOf('list_versions')).toHaveLength(2);
    expect(page.AppState.versions?.versions.map((v) => v.mc)).toEqual(['1.21', '1.21.4']);
  });

  it('a page without a screen leaves the main area empty; an unknown id shows settings', async () => {
    const { page } = await start(['settings']);
    expect(probe()).toBeNull();
    page.goTo('no-such-page');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(probe()).toBe('settings');
  });

  it("a page whose code is loading leaves the page before it in place until the code is there; code that can't load leaves the area empty and loads again on the next visit", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { page } = await start(['home']);
    const { default: Probe } = await import('./lib/testing/ProbeScreen.svelte');
    const versions = deferred<{ default: typeof Probe }>();
    page.registerScreenCode('versions', () => versions.promise);
    const mods = vi
      .fn<() => Promise<{ default: typeof Probe }>>()
      .mockRejectedValueOnce(new Error('chunk failed'))
      .mockResolvedValue({ default: Probe });
    page.registerScreenCode('mods', mods);
    const layers = () => [...document.querySelectorAll('[data-layer]')].map((l) => l.getAttribute('data-layer'));

    page.goTo('versions');
    await vi.advanceTimersByTimeAsync(1_000);
    expect([probe(), layers()]).toEqual(['home', ['home:0:a1']]);
    versions.resolve({ default: Probe });
    await vi.advanceTimersByTimeAsync(1_000);
    expect([probe(), layers()]).toEqual(['versions', ['versions:0:a1']]);

    page.goTo('mods');
    await vi.advanceTimersByTimeAsync(1_000);
    expect([probe(), layers()]).toEqual([null, ['mods:0:a1']]);
    page.goTo('home');
    await vi.advanceTimersByTimeAsync(1_000);
    page.goTo('mods');
    await vi.advanceTimersByTimeAsync(1_000);
    expect([probe(), layers(), mods.mock.calls.length]).toEqual(['mods', ['mods:0:a1'], 2]);
  });

  it.each([
    ['linux', '3', { ctrlKey: true }, 'mods'],
    ['linux', '9', { ctrlKey: true }, 'leaderboard'],
    ['linux', '3', { ctrlKey: true, shiftKey: true }, null],
    ['linux', '3', { ctrlKey: true, altKey: true }, null],
    ['linux', '3', { metaKey: true }, null],
    ['linux', '0', { ctrlKey: true }, null],
    ['linux', 'a', { ctrlKey: true }, null],
    ['macos', '1', { metaKey: true }, 'home'],
    ['macos', '2', { metaKey: true }, 'versions'],
    ['macos', '1', { metaKey: true, ctrlKey: true }, null],
    ['macos', '1', { metaKey: true, shiftKey: true }, null],
    ['macos', '0', { metaKey: true }, null],
    ['macos', '2', { ctrlKey: true }, null],
  ] as const)('on %s, key %s with %j shows %s', async (os, key, mods, target) => {
    const { page, platform } = await start();
    platform.os = os;
    page.goTo('skins');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(press(key, mods)).toBe(target !== null);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(probe()).toBe(target ?? 'skins');
  });

  it('no shortcut works while signed out', async () => {
    backend.answer('auth_status', { configured: true, loggedIn: false, profile: null });
    const { page, platform } = await start();
    platform.os = 'linux';
    expect(press('3', { ctrlKey: true })).toBe(false);
    expect(page.AppState.page).toBe('home');
  });

  it('home and a service page are built anew when the service is back, the service page showing the offline page meanwhile; others keep theirs', async () => {
    const { page, probeMounts } = await start();
    expect(probeMounts.home).toBe(1);
    page.ConnectionState.epoch += 1;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(probeMounts.home).toBe(2);
    page.goTo('gallery');
    await vi.advanceTimersByTimeAsync(1_000);
    expect([probe(), probeMounts.gallery]).toEqual(['gallery', 1]);
    page.ConnectionState.state = 'offline';
    await vi.advanceTimersByTimeAsync(1_000);
    expect([probe(), document.querySelector('.offline h2')?.textContent]).toEqual([null, "You're offline"]);
    Object.assign(page.ConnectionState, { state: 'online', epoch: page.ConnectionState.epoch + 1 });
    await vi.advanceTimersByTimeAsync(1_000);
    expect([probe(), probeMounts.gallery]).toEqual(['gallery', 2]);
    page.goTo('versions');
    await vi.advanceTimersByTimeAsync(1_000);
    page.ConnectionState.state = 'down';
    await vi.advanceTimersByTimeAsync(1_000);
    Object.assign(page.ConnectionState, { state: 'online', epoch: page.ConnectionState.epoch + 1 });
    await vi.advanceTimersByTimeAsync(1_000);
    expect([probe(), probeMounts.versions]).toEqual(['versions', 1]);
  });

  it('a page left and taken again at once is still built anew', async () => {
    const { page, probeMounts } = await start();
    page.goTo('versions');
    await vi.advanceTimersByTimeAsync(20);
    page.goTo('home');
    await vi.advanceTimersByTimeAsync(1_000);
    expect([probeMounts.home, document.querySelectorAll('[data-layer]').length]).toEqual([2, 1]);
  });

  it('moving from one profile to another builds the profile page anew', async () => {
    const { page, probeMounts } = await start();
    page.openProfile('Alex');
    await vi.advanceTimersByTimeAsync(1_000);
    page.openProfile('Steve');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(probeMounts.profile).toBe(2);
  });

  it('a change of player builds the page anew', async () => {
    const { page, probeMounts } = await start();
    page.goTo('versions');
    await vi.advanceTimersByTimeAsync(1_000);
    expect([probeMounts.versions, document.querySelector('[data-layer]')?.getAttribute('data-layer')]).toEqual([1, 'versions:0:a1']);
    page.AppState.auth = { configured: true, loggedIn: true, profile: { id: 's2', name: 'Steve' } };
    await vi.advanceTimersByTimeAsync(1_000);
    expect([probeMounts.versions, document.querySelector('[data-layer]')?.getAttribute('data-layer')]).toEqual([2, 'versions:0:s2']);
  });

  it('a change of player drops the community cache', async () => {
    const { page } = await start();
    expect(page.CommunityCache.owner).toBe('a1');
    page.CommunityCache.friends = { friends: [], incoming: [], outgoing: [], invites: [] };
    page.AppState.auth = { configured: true, loggedIn: true, profile: { id: 's2', name: 'Steve' } };
    await settle();
    expect([page.CommunityCache.owner, page.CommunityCache.friends]).toEqual(['s2', null]);
    page.CommunityCache.friends = { friends: [], incoming: [], outgoing: [], invites: [] };
    page.AppState.auth = { configured: true, loggedIn: false, profile: null };
    await settle();
    expect([page.CommunityCache.owner, page.CommunityCache.friends]).toEqual([null, null]);
  });

  it("a change of player drops the setup store with the old player's unsaved changes", async () => {
    const { page } = await start();
    Object.assign(page.SetupStore, { owner: 'a1', loaded: true, config: { modules: {} }, dirty: true });
    page.AppState.auth = { configured: true, loggedIn: true, profile: { id: 's2', name: 'Steve' } };
    await settle();
    expect(page.SetupStore).toMatchObject({ player: 's2', owner: null, loaded: false, config: null, dirty: false });
  });

  it('the store dialog opens over the page while signed in; a change of player closes it and drops the list', async () => {
    backend.answer('store_get', { online: true, packages: [{ id: 'p500', credits: 500, price: 4.99 }] });
    const { page } = await start();
    const { openStore, StoreState } = await import('./lib/state/store.svelte');
    openStore(120);
    await settle();
    expect(document.querySelector('[role="dialog"] [data-pack="p500"]')).not.toBeNull();
    page.AppState.auth = { configured: true, loggedIn: true, profile: { id: 's2', name: 'Steve' } };
    await settle();
    expect([StoreState.open, StoreState.need, StoreState.info]).toEqual([false, 0, null]);
  });

  it('a change of player empties the quests at once and loads the new player\'s; announcements show before sign-in', async () => {
    backend.answer('auth_status', { configured: true, loggedIn: false, profile: null });
    backend.answer('api_get', { items: [{ id: 5, title: 'Heads up', text: 'Maintenance' }] });
    backend.answer('me_get', { daily: [{ id: 1, title: 'Mine' }], creditBoost: { multiplier: 2, reason: 'weekend' } });
    const { page } = await start();
    const { QuestState } = await import('./lib/state/quests.svelte');
    expect([body(), document.querySelector('[data-announcement="5"]')?.textContent?.trim()]).toEqual(['signin', 'Heads up Maintenance']);
    expect(backend.callsOf('me_get')).toEqual([]);
    page.completeSignIn(ALEX);
    await settle();
    expect([QuestState.owner, QuestState.boost?.multiplier]).toEqual(['a1', 2]);
    backend.answer('me_get', new Promise(() => {}));
    page.AppState.auth = { configured: true, loggedIn: true, profile: { id: 's2', name: 'Steve' } };
    await settle();
    expect([QuestState.owner, QuestState.data, QuestState.boost]).toEqual(['s2', null, null]);
    expect(backend.callsOf('me_get')).toHaveLength(2);
  });

  it('a play request runs once someone signs in; Escape on the setup it asks for starts nothing', async () => {
    backend.answer('auth_status', { configured: true, loggedIn: false, profile: null });
    backend.answer('play_request_take', { mc: '1.21.1', server: null });
    backend.answer('list_versions', { recommended: [], versions: [{ mc: '1.21.1', installed: true }], instances: [] });
    backend.answer('get_instance', { optimizations: null });
    const { page } = await start();
    expect(page.toasts.map((t) => t.text)).toEqual(['Sign in first. 1.21.1 starts right after.']);
    page.completeSignIn(ALEX);
    await settle();
    expect(backend.callsOf('get_instance')).toEqual([{ mc: '1.21.1' }]);
    const wizard = document.querySelector('[role="dialog"]')!;
    expect([wizard.querySelector('h2')?.textContent, page.GameState.phase]).toEqual(['Set up 1.21.1', 'checking']);
    wizard.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await settle();
    expect([page.AppState.setup, page.GameState.phase]).toEqual([null, 'idle']);
    expect([backend.callsOf('set_instance_mods'), backend.callsOf('apply_preset'), backend.callsOf('launch')]).toEqual([[], [], []]);
  });

  it('each picker request gets a picker of its own, and Save stores its choice', async () => {
    backend.answer('list_versions', { recommended: [], versions: [{ mc: '1.21.1', installed: true }], instances: [] });
    backend.answer('get_instance', { optimizations: ['lithium', 'gone'] });
    backend.answer('optimization_mods', [
      { slug: 'sodium', name: 'Sodium', description: '', available: true, recommended: true },
      { slug: 'lithium', name: 'Lithium', description: '', available: true, recommended: true },
    ]);
    const { page } = await start();
    const first = page.pickOptimizations('1.21.1', null);
    await settle();
    const checked = () => [...document.querySelectorAll<HTMLInputElement>('[role="dialog"] [data-mod] input')].map((i) => i.checked);
    expect(checked()).toEqual([true, true]);
    void page.chooseOptimizations('1.21.1');
    await settle();
    await vi.advanceTimersByTimeAsync(400);
    expect([await first, document.querySelectorAll('[role="dialog"]').length, checked()]).toEqual([null, 1, [false, true]]);
    [...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].find((b) => b.textContent?.trim() === 'Save')!.click();
    await settle();
    expect([page.AppState.picker, backend.callsOf('set_instance_mods')]).toEqual([null, [{ mc: '1.21.1', slugs: ['lithium'] }]]);
  });

  it('signed out: the sign-in screen; signed in: the rail, and the add-account dialog when asked', async () => {
    backend.answer('auth_status', { configured: true, loggedIn: false, profile: null });
    backend.answer('auth_start', { userCode: 'ABCD-1234', verificationUri: 'https://www.microsoft.com/link', expiresIn: 900 });
    const { page } = await start();
    expect([body(), document.querySelector('[data-titlebar]') !== null]).toEqual(['signin', true]);
    expect(document.querySelector('button')?.closest('[data-titlebar]')).not.toBeNull();
    expect(document.body.textContent).toContain('Sign in with Microsoft');
    page.completeSignIn(ALEX);
    await vi.advanceTimersByTimeAsync(1_000);
    expect([body(), document.querySelector('nav[aria-label="Main"]') !== null]).toEqual(['shell', true]);
    expect(backend.callsOf('auth_start')).toEqual([]);
    page.AppState.addAccountOpen = true;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain('ABCD-1234');
    expect(backend.callsOf('auth_start')).toEqual([{}]);
  });
});
