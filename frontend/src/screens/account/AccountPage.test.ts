import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail, type Answer } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text, type Page } from '../../lib/testing/freshPage';
import { backupFacts } from './backup';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const HOUR = 3_600_000;
const NOT_FOUND = 'Not found on the Quarven website.';

const ME = {
  name: 'Alex',
  uuid: 'u-alex',
  sessionExpires: Date.parse('2026-04-02T12:00:00Z'),
  backup: { saved: NOW - 2 * HOUR, bytes: 2048 },
  profiles: [{}, {}],
};
const PROFILE = {
  public: true,
  showSetup: true,
  showFights: false,
  showFriends: true,
  showCosmetics: true,
  bio: 'Hi there',
  bioPending: false,
  banner: { kind: 'preset', value: 'nether' },
  url: 'https://quarven.net/u/Alex',
};
const LINKED = {
  links: [{ provider: 'discord', name: 'alex#1', avatar: 'https://cdn.example/a.png', show: true, notify: true }],
  available: { discord: true, notices: true },
};
const CONFIG = '{"modules":{},"profiles":{"PvP":"{}"},"friends":{"u1":"Kai","u2":"Ola","u3":"Sam"},"extra":1}';

let acGets: Record<string, Answer>;
let acPosts: Record<string, Answer>;
let acClose: (() => void) | null = null;

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  acGets = {
    '/v1/me': ME,
    '/v1/me/profile': PROFILE,
    '/v1/me/leaderboard': { on: true },
    '/v1/me/links': LINKED,
    '/v1/me/config': { config: CONFIG, schema: { modules: [] }, saved: NOW - HOUR, source: 'website' },
  };
  acPosts = {};
  backend.route('me_get', (a) => {
    const path = String(a.path);
    return Object.hasOwn(acGets, path) ? acGets[path] : fail(NOT_FOUND, 'not-found');
  });
  backend.route('me_post', (a) => {
    const path = String(a.path);
    return Object.hasOwn(acPosts, path) ? acPosts[path] : {};
  });
});
afterEach(() => {
  acClose?.();
  acClose = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

// The account page opened from `from`, with the tabs that `tabs` names registered (the overview's
// own component unless told otherwise).
async function openAccountPage(options: { from?: string; tabs?: string[]; before?: (p: Page) => void } = {}) {
  const p = await freshPage();
  p.AppState.auth = { configured: true, loggedIn: true, profile: { id: 'u-signed', name: 'Alex' } };
  p.AppState.page = options.from ?? 'home';
  p.openAccount();
  const { registerAccountTab } = await import('./tabs');
  const { default: OverviewTab } = await import('./OverviewTab.svelte');
  const { default: Probe } = await import('../../lib/testing/ProbeScreen.svelte');
  for (const id of options.tabs ?? ['overview']) registerAccountTab(id as never, id === 'overview' ? OverviewTab : Probe);
  options.before?.(p);
  const { default: AccountPage } = await import('./AccountPage.svelte');
  acClose = await showScreen(AccountPage);
  await settle();
  return p;
}

const getPaths = () => backend.callsOf('me_get').map((a) => a.path);
const posts = (path?: string) => backend.callsOf('me_post').filter((a) => !path || a.path === path);
const sw = (field: string) => $(`[data-row="${field}"] [role="switch"]`) as HTMLButtonElement;
const on = (field: string) => sw(field).getAttribute('aria-checked') === 'true';
const opened = () => backend.callsOf('plugin:opener|open_url').map((a) => a.url);
const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = window) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
const typeBio = async (value: string) => {
  const field = $('[data-bio]') as HTMLInputElement;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
};
const click = async (selector: string) => {
  ($(selector) as HTMLElement).click();
  await settle();
  await settle();
};

describe('account page', () => {
  it.each([
    ['home', 'Home'],
    ['leaderboard', 'Leaderboard'],
    ['friends', 'Back'],
  ])('coming from %s, the back button reads %s', async (from, label) => {
    const p = await openAccountPage({ from });
    expect(text($('[data-back]'))).toBe(label);
    await click('[data-back]');
    expect(p.AppState.page).toBe(from);
  });

  it('shows who is logged in until when, and loads the setup store for that account', async () => {
    const p = await openAccountPage();
    expect(getPaths()).toContain('/v1/me');
    expect(text($('[data-name]'))).toBe('Alex');
    expect(text($('[data-until]'))).toBe('Logged in to My Quarven until Apr 2, 2026');
    expect(p.SetupStore).toMatchObject({ owner: 'u-alex', loaded: true });
    expect($('[data-unsaved]')).toBeNull();
    p.SetupStore.dirty = true;
    await settle();
    expect(text($('[data-unsaved]'))).toBe('Unsaved changes');
    expect($('[data-savebar]')).not.toBeNull();
  });

  it('the head is by uuid, else by the signed-in id', async () => {
    acGets['/v1/me'] = { ...ME, uuid: undefined };
    const p = await openAccountPage();
    expect(p.SetupStore.owner).toBe('u-signed');
    expect($('[data-head]')?.dataset.head).toBe('u-signed');
  });

  it('shows skeletons while loading, and a failed load through the friendly texts with Try again', async () => {
    const me = deferred();
    acGets['/v1/me'] = me.promise;
    await openAccountPage();
    expect($$('[data-skeleton]').length).toBeGreaterThan(0);
    me.resolve(fail('Too many requests, slow down.', 'slow-down'));
    await settle();
    expect(text($('[data-error]'))).toBe("Couldn't load your Quarven settings Too many requests. Wait a minute and try again. Try again");
    acGets['/v1/me'] = ME;
    await click('[data-error] button');
    expect($('[data-error]')).toBeNull();
    expect(text($('[data-name]'))).toBe('Alex');
  });

  it.each([
    ['Escape in the bio field', 'Escape', {}, '[data-bio]', 'account'],
    ['Escape on the page', 'Escape', {}, null, 'home'],
    ['Alt+Left in the bio field', 'ArrowLeft', { altKey: true }, '[data-bio]', 'home'],
  ])('%s', async (_, key, init, target, page) => {
    const p = await openAccountPage();
    press(key, init, target ? ($(target) as HTMLElement) : window);
    await settle();
    expect(p.AppState.page).toBe(page);
  });

  it('shows only the registered tabs, in order; a tab choice shows it at the top', async () => {
    await openAccountPage({ tabs: ['data', 'features', 'overview'] });
    expect($$('[data-tab]').map((t) => t.dataset.tab)).toEqual(['overview', 'features', 'data']);
    expect($('[data-shown]')?.dataset.shown).toBe('overview');
    let top = 300;
    const scroller = $('[data-screen="account"]')!.parentElement!;
    Object.defineProperty(scroller, 'scrollTop', { get: () => top, set: (v) => (top = v), configurable: true });
    await click('[data-tab="features"]');
    expect($('[data-shown]')?.dataset.shown).toBe('features');
    expect(top).toBe(0);
  });

  it('opens My Quarven on the website; a failure says why', async () => {
    backend.answer('plugin:opener|open_url', null, fail('no browser'));
    const p = await openAccountPage();
    await click('[data-website]');
    await click('[data-website]');
    expect(opened()).toEqual(['https://quarven.net/account', 'https://quarven.net/account']);
    expect(toastsOf(p).map((t) => t[0])).toEqual(['error']);
  });

  it('a change of player with unsaved changes drops them: nothing is saved under the new login', async () => {
    const p = await openAccountPage({ before: (pg) => pg.setSetupPlayer('u-signed') });
    expect(p.SetupStore.config).not.toBeNull();
    p.SetupStore.config!.extra = 2;
    p.SetupStore.dirty = true;
    await settle();
    const save = $('[data-save-setup]') as HTMLButtonElement;
    p.setSetupPlayer('s2');
    await settle();
    expect($('[data-savebar]')).toBeNull();
    save.click();
    await p.saveSetup();
    await settle();
    expect(posts('/v1/me/config')).toEqual([]);
    expect(p.SetupStore).toMatchObject({ config: null, dirty: false, owner: null });
  });
});

describe('public profile card', () => {
  it('loads the profile and the leaderboard at once; a failing leaderboard is ignored', async () => {
    const profile = deferred();
    acGets['/v1/me/profile'] = profile.promise;
    acGets['/v1/me/leaderboard'] = fail('Network down');
    await openAccountPage();
    expect(getPaths()).toEqual(expect.arrayContaining(['/v1/me/profile', '/v1/me/leaderboard']));
    profile.resolve(PROFILE);
    await settle();
    expect(on('public')).toBe(true);
    expect(on('board')).toBe(false);
  });

  it('a failing profile shows the friendly text with Try again', async () => {
    acGets['/v1/me/profile'] = fail('Network down');
    await openAccountPage();
    expect(text($('[data-profile-error]'))).toBe('Network down Try again');
    acGets['/v1/me/profile'] = PROFILE;
    await click('[data-profile-error] button');
    expect(on('public')).toBe(true);
  });

  it('shows the four others and the leaderboards off while the profile is not public', async () => {
    acGets['/v1/me/profile'] = { ...PROFILE, public: false };
    await openAccountPage();
    expect(['public', 'showSetup', 'showFights', 'showFriends', 'showCosmetics', 'board'].map(on)).toEqual([false, false, false, false, false, false]);
  });

  it('a toggle posts all five and keeps the local look; Public says what it did', async () => {
    acPosts['/v1/me/profile'] = { ...PROFILE, public: false, bio: 'server bio', banner: null, bioPending: true };
    const p = await openAccountPage();
    await typeBio('typed bio');
    await click('[data-row="public"] [role="switch"]');
    expect(posts('/v1/me/profile')).toEqual([
      { path: '/v1/me/profile', body: { public: false, showSetup: true, showFights: false, showFriends: true, showCosmetics: true } },
    ]);
    expect(toastsOf(p)).toEqual([['ok', null, 'Your profile is private.']]);
    expect(on('public')).toBe(false);
    expect(($('[data-bio]') as HTMLInputElement).value).toBe('typed bio');
    expect($('[data-waiting]')).toBeNull();
    expect($('[data-swatch="nether"]')?.dataset.pressed).toBe('true');
    acPosts['/v1/me/profile'] = { ...PROFILE, public: true };
    await click('[data-row="public"] [role="switch"]');
    expect(toastsOf(p).at(-1)).toEqual(['ok', null, 'Your profile is public.']);
  });

  it('a failed toggle returns the switch; toggles wait while one saves', async () => {
    const post = deferred();
    acPosts['/v1/me/profile'] = post.promise;
    const p = await openAccountPage();
    await click('[data-row="showFights"] [role="switch"]');
    expect(on('showFights')).toBe(true);
    expect(sw('showSetup').disabled).toBe(true);
    sw('showSetup').disabled = false;
    await click('[data-row="showSetup"] [role="switch"]');
    expect(posts('/v1/me/profile')).toHaveLength(1);
    post.resolve(fail("Pick up to 3 things.", 'showcase-max'));
    await settle();
    expect(on('showFights')).toBe(false);
    expect(sw('showSetup').disabled).toBe(false);
    expect(toastsOf(p)).toEqual([['error', "Couldn't save", 'You can show up to 3.']]);
  });

  it('the leaderboards switch posts and says so; a failure returns it', async () => {
    acPosts['/v1/me/leaderboard'] = fail('Network down');
    const p = await openAccountPage();
    await click('[data-row="board"] [role="switch"]');
    expect(on('board')).toBe(true);
    delete acPosts['/v1/me/leaderboard'];
    await click('[data-row="board"] [role="switch"]');
    expect(on('board')).toBe(false);
    await click('[data-row="board"] [role="switch"]');
    expect(posts('/v1/me/leaderboard').map((a) => a.body)).toEqual([{ on: false }, { on: false }, { on: true }]);
    expect(toastsOf(p)).toEqual([
      ['error', "Couldn't save", 'Network down'],
      ['ok', null, "You're hidden from the leaderboards."],
      ['ok', null, 'You show on the leaderboards.'],
    ]);
  });

  it('copies the address, or shows it when the clipboard refuses; View profile opens the own profile', async () => {
    acGets['/v1/me/profile'] = { ...PROFILE, url: undefined };
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const p = await openAccountPage();
    expect(text($('[data-address]'))).toBe('quarven.net/u/Alex');
    await click('[data-copy]');
    await click('[data-copy]');
    expect(writeText.mock.calls).toEqual([['https://quarven.net/u/Alex'], ['https://quarven.net/u/Alex']]);
    expect(toastsOf(p)).toEqual([
      ['ok', null, 'Copied'],
      ['info', null, 'https://quarven.net/u/Alex'],
    ]);
    await click('[data-view]');
    expect([p.AppState.page, p.AppState.profileTrail]).toEqual(['profile', ['Alex']]);
  });

  it('shows the given address without its scheme', async () => {
    acGets['/v1/me/profile'] = { ...PROFILE, url: 'https://quarven.net/u/alex-2' };
    await openAccountPage();
    expect(text($('[data-address]'))).toBe('quarven.net/u/alex-2');
  });
});

describe('look', () => {
  const pressed = () => $$('[data-swatch]').filter((s) => s.dataset.pressed === 'true').map((s) => s.dataset.swatch);

  it.each([
    [null, ['none']],
    [{ kind: 'preset', value: 'ocean' }, ['ocean']],
    [{ kind: 'color', value: '#123ABC' }, ['own']],
    [{ kind: 'color', value: 'red; background: url(x)' }, ['none']],
    [{ kind: 'preset', value: 'lava' }, ['none']],
  ])('the banner %j shows as pressed: %j', async (banner, swatches) => {
    acGets['/v1/me/profile'] = { ...PROFILE, banner };
    await openAccountPage();
    expect(pressed()).toEqual(swatches);
    if (banner?.kind === 'color' && swatches[0] === 'own') expect(($('[data-own-colour]') as HTMLInputElement).value).toBe('#123abc');
  });

  it('a bio over 120 characters is marked and not saved, even when forced', async () => {
    const p = await openAccountPage();
    await typeBio('b'.repeat(121));
    expect(text($('[data-counter]'))).toBe('121/120');
    expect($('[data-counter]')?.dataset.over).toBe('true');
    const save = $('[data-save-look]') as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    save.disabled = false;
    await click('[data-save-look]');
    expect(posts('/v1/me/profile/look')).toEqual([]);
    expect(toastsOf(p)).toEqual([['error', null, 'Keep your bio to 120 characters or less.']]);
    await typeBio('b'.repeat(120));
    expect([text($('[data-counter]')), $('[data-counter]')?.dataset.over, save.disabled]).toEqual(['120/120', 'false', false]);
  });

  it('choosing Ocean and back to the saved banner hides Discard; Discard puts the saved look back', async () => {
    await openAccountPage();
    expect($('[data-discard]')).toBeNull();
    expect(($('[data-save-look]') as HTMLButtonElement).disabled).toBe(true);
    await click('[data-swatch="ocean"]');
    expect($('[data-discard]')).not.toBeNull();
    await click('[data-swatch="nether"]');
    expect($('[data-discard]')).toBeNull();
    await typeBio('  Hi there ');
    expect($('[data-discard]')).toBeNull();
    await typeBio('new');
    await click('[data-swatch="none"]');
    await click('[data-discard]');
    expect([($('[data-bio]') as HTMLInputElement).value, pressed()]).toEqual(['Hi there', ['nether']]);
  });

  it('the own colour chooses a colour banner, and the preview follows', async () => {
    await openAccountPage();
    const input = $('[data-own-colour]') as HTMLInputElement;
    input.value = '#00ff80';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    expect(pressed()).toEqual(['own']);
    expect($('[data-preview]')?.getAttribute('style')).toContain('--b1: #00ff80');
  });

  it.each([
    [{ bioPending: true }, "Look saved. Your bio shows once it's reviewed.", true],
    [{}, 'Look saved.', false],
  ])('saving sends the trimmed bio and the banner; answer %j says %s', async (answer, toastText, waiting) => {
    acPosts['/v1/me/profile/look'] = answer;
    const p = await openAccountPage();
    await typeBio('  hello world  ');
    await click('[data-swatch="ocean"]');
    await click('[data-save-look]');
    expect(posts('/v1/me/profile/look')).toEqual([{ path: '/v1/me/profile/look', body: { bio: 'hello world', banner: { kind: 'preset', value: 'ocean' } } }]);
    expect(toastsOf(p)).toEqual([['ok', null, toastText]]);
    expect($('[data-waiting]') !== null).toBe(waiting);
    if (waiting) expect(text($('[data-waiting]'))).toContain('Waiting for review');
    expect($('[data-discard]')).toBeNull();
    expect(text($('[data-preview-bio]'))).toBe('hello world');
  });

  it('a refusal reads as the friendly text, titled Not saved, and keeps the edit', async () => {
    acPosts['/v1/me/profile/look'] = fail('Keep your bio to 120 characters.', 'bio-too-long');
    const p = await openAccountPage();
    await typeBio('edit');
    await click('[data-save-look]');
    expect(toastsOf(p)).toEqual([['error', 'Not saved', 'Keep your bio to 120 characters or less.']]);
    expect($('[data-discard]')).not.toBeNull();
  });
});

describe('linked accounts', () => {
  it('shows a linked Discord with its avatar, name and switches', async () => {
    await openAccountPage();
    expect(($('[data-avatar]') as HTMLImageElement).src).toBe('https://cdn.example/a.png');
    expect(text($('[data-linked]'))).toBe('Discord · alex#1 Disconnect');
    expect(on('linkShow')).toBe(true);
    expect(text($('[data-notify-stop]'))).toBe('Turn off');
  });

  it.each([
    [{ discord: true, notices: false }, false, null],
    [{ discord: false }, true, "Discord linking isn't set up on the Quarven website yet."],
  ])('not linked, with %j: Connect disabled %s', async (available, disabled, title) => {
    acGets['/v1/me/links'] = { links: [], available };
    await openAccountPage();
    expect(text($('[data-not-linked]'))).toBe('Discord · not connected Connect Discord');
    const connect = $('[data-connect]') as HTMLButtonElement;
    expect([connect.disabled, connect.getAttribute('title')]).toEqual([disabled, title]);
    expect($('[data-notify]')).toBeNull();
  });

  it('Connect opens the links section in the browser and the next focus looks again, once', async () => {
    acGets['/v1/me/links'] = { links: [], available: { discord: true } };
    const p = await openAccountPage();
    window.dispatchEvent(new Event('focus'));
    await settle();
    const before = getPaths().filter((x) => x === '/v1/me/links').length;
    expect(before).toBe(1);
    await click('[data-connect]');
    expect(opened()).toEqual(['https://quarven.net/account#links']);
    expect(toastsOf(p)).toEqual([
      ['info', 'Continue in your browser', "My Quarven opened in your browser. Log in there if it asks, then connect Discord. Come back here when you're done."],
    ]);
    acGets['/v1/me/links'] = LINKED;
    window.dispatchEvent(new Event('focus'));
    await settle();
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(getPaths().filter((x) => x === '/v1/me/links')).toHaveLength(2);
    expect($('[data-linked]')).not.toBeNull();
  });

  it('the notify row shows only with update messages offered; Turn on goes through the browser', async () => {
    acGets['/v1/me/links'] = { ...LINKED, links: [{ ...LINKED.links[0], notify: false }] };
    await openAccountPage();
    await click('[data-notify-start]');
    expect(opened()).toEqual(['https://quarven.net/account#links']);
    expect(posts()).toEqual([]);
  });

  it.each([
    ['[data-notify-stop]', { path: '/v1/me/links/notify', body: { notify: false } }, 'No more update messages.'],
    ['[data-row="linkShow"] [role="switch"]', { path: '/v1/me/links/show', body: { provider: 'discord', show: false } }, 'Your Discord is hidden.'],
  ])('%s posts, says so and looks again', async (selector, call, toastText) => {
    const post = deferred();
    acPosts[call.path] = post.promise;
    const p = await openAccountPage();
    await click(selector);
    expect([($('[data-disconnect]') as HTMLButtonElement).disabled, sw('linkShow').disabled]).toEqual([true, true]);
    post.resolve({});
    await settle();
    await settle();
    expect(posts()).toEqual([call]);
    expect(toastsOf(p)).toEqual([['ok', null, toastText]]);
    expect(getPaths().filter((x) => x === '/v1/me/links')).toHaveLength(2);
    expect(sw('linkShow').disabled).toBe(false);
  });

  it('a failed action says why titled Couldn\'t save, and looks again', async () => {
    acPosts['/v1/me/links/notify'] = fail('Network down');
    const p = await openAccountPage();
    await click('[data-notify-stop]');
    expect(toastsOf(p)).toEqual([['error', "Couldn't save", 'Network down']]);
    expect(getPaths().filter((x) => x === '/v1/me/links')).toHaveLength(2);
  });

  it('a failed load shows the text in place, without Try again; the refresh button loads again', async () => {
    acGets['/v1/me/links'] = fail('Network down');
    await openAccountPage();
    expect(text($('[data-links-error]'))).toBe('Network down');
    expect($('[data-card="links"] [data-links-error] button')).toBeNull();
    acGets['/v1/me/links'] = LINKED;
    await click('[data-refresh]');
    expect($('[data-linked]')).not.toBeNull();
  });

  it.each([
    [2_999, 1],
    [3_001, 0],
  ])('Disconnect: one press arms it; a second after %i ms unlinks %i times', async (wait, unlinks) => {
    const p = await openAccountPage();
    await click('[data-disconnect]');
    expect(posts()).toEqual([]);
    expect(text($('[data-disconnect]'))).toBe('Press again to disconnect');
    await vi.advanceTimersByTimeAsync(wait);
    await click('[data-disconnect]');
    await settle();
    expect(posts('/v1/me/links/unlink')).toEqual(unlinks ? [{ path: '/v1/me/links/unlink', body: { provider: 'discord' } }] : []);
    if (unlinks) expect(toastsOf(p)).toEqual([['ok', null, 'Discord disconnected.']]);
    else expect(text($('[data-disconnect]'))).toBe('Press again to disconnect');
  });
});

describe('cloud backup card', () => {
  const store = (config: Record<string, unknown> | null, saved = 0, source: string | null = null) => ({ config, saved, source });

  it.each([
    ['MeInfo only', { backup: { saved: 5, bytes: 900 }, profiles: [1, 2] }, store(null), { saved: 5, fromWebsite: false, bytes: 900, profiles: 2, friends: null }],
    ['a loaded config', { backup: null, profiles: [1] }, store({ modules: {}, profiles: { a: '{}' }, friends: { u: 'K' } }, 7, 'website'), { saved: 7, fromWebsite: true, bytes: 56, profiles: 1, friends: 1 }],
    ['bytes from MeInfo over the config', { backup: { bytes: 10 } }, store({ modules: {} }, 0, 'game'), { saved: 0, fromWebsite: false, bytes: 10, profiles: 0, friends: 0 }],
    ['no backup', { backup: null, profiles: [1] }, store(null), null],
  ])('facts from %s', (_, info, s, facts) => {
    expect(backupFacts(info, s)).toEqual(facts);
  });

  it('shows the facts of the loaded backup', async () => {
    await openAccountPage();
    const fact = (k: string) => text($(`[data-fact="${k}"]`));
    expect([fact('saved'), fact('size'), fact('profiles'), fact('friends')]).toEqual([
      'last saved from the website 1 hour ago',
      'size 2 KB',
      'profiles 1',
      'friends 3',
    ]);
  });

  it('"–" for a backup never saved, and no friends before the store has a configuration', async () => {
    acGets['/v1/me/config'] = fail('No backup yet', 'not-found');
    acGets['/v1/me'] = { ...ME, backup: { bytes: 0 } };
    await openAccountPage();
    expect(text($('[data-fact="saved"]'))).toBe('last saved from the game –');
    expect($('[data-fact="friends"]')).toBeNull();
  });

  it('downloads the backup and names the file; a failure says so', async () => {
    backend.answer('me_download_backup', 'quarven-backup.json', fail('Network down'));
    const p = await openAccountPage();
    await click('[data-download]');
    await click('[data-download]');
    expect(toastsOf(p)).toEqual([
      ['ok', null, 'Saved as quarven-backup.json in your Downloads folder.'],
      ['error', "Couldn't download the backup", 'Network down'],
    ]);
  });

  it('deletes after asking, then loads the store and the page again', async () => {
    const p = await openAccountPage();
    await click('[data-delete]');
    expect(text($('[aria-modal="true"]'))).toContain("Delete your cloud backup? Cloud Backup in game will make a new one if it's still on.");
    expect(posts()).toEqual([]);
    acGets['/v1/me'] = { ...ME, backup: null };
    acGets['/v1/me/config'] = fail('No backup yet', 'not-found');
    const confirm = $$('[aria-modal="true"] button').find((b) => text(b) === 'Delete backup')!;
    confirm.click();
    await settle();
    await settle();
    await settle();
    expect(posts()).toEqual([{ path: '/v1/me/backup/delete', body: {} }]);
    expect(toastsOf(p)).toEqual([['ok', null, 'Backup deleted.']]);
    expect($('[aria-modal="true"]')).toBeNull();
    expect(getPaths().filter((x) => x === '/v1/me')).toHaveLength(2);
    expect(getPaths().filter((x) => x === '/v1/me/config')).toHaveLength(2);
    expect(p.SetupStore.none).toBe(true);
    expect(text($('[data-none]'))).toContain('No backup yet. Turn on Cloud Backup');
  });

  it('a failed delete says so and keeps the dialog', async () => {
    acPosts['/v1/me/backup/delete'] = fail('Network down');
    const p = await openAccountPage();
    await click('[data-delete]');
    $$('[aria-modal="true"] button').find((b) => text(b) === 'Delete backup')!.click();
    await settle();
    await settle();
    expect(toastsOf(p)).toEqual([['error', "Couldn't delete the backup", 'Network down']]);
    expect($('[aria-modal="true"]')).not.toBeNull();
  });
});

describe('setup gate', () => {
  it.each([
    ['error', { loaded: true, error: 'Network down' }],
    ['loading', { loaded: false }],
    ['loading', { loaded: true, loading: true, config: null }],
    ['none', { loaded: true, none: true }],
    ['content', { loaded: true, loading: true, config: { modules: {} } }],
  ])('shows %s for %j', async (shown, store) => {
    const p = await freshPage();
    Object.assign(p.SetupStore, store);
    const { createRawSnippet } = await import('svelte');
    const { default: SetupGate } = await import('./SetupGate.svelte');
    const children = createRawSnippet(() => ({ render: () => '<p data-gate="content">editor</p>' }));
    acClose = await showScreen(SetupGate, { children });
    expect($('[data-gate]')?.dataset.gate).toBe(shown);
    if (shown === 'error') {
      backend.answer('me_get', { config: '{}' });
      await click('[data-gate] button');
      expect($('[data-gate]')?.dataset.gate).toBe('content');
    }
  });
});
