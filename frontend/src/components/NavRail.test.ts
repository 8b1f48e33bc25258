import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { backend, deferred } from '../lib/testing/fakeBackend';
import ProbeScreen from '../lib/testing/ProbeScreen.svelte';
import { AppState } from '../lib/state/app.svelte';
import { ConnectionState } from '../lib/state/connection.svelte';
import { GameState } from '../lib/state/game.svelte';
import { goTo, openProfile } from '../lib/state/nav.svelte';
import { CommunityCache } from '../lib/state/session.svelte';
import { registerScreen } from '../lib/pages';
import AccountMenu from './AccountMenu.svelte';
import NavRail from './NavRail.svelte';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

const ALEX = { id: 'a1', name: 'Alex' };
const STEVE = { id: 's2', name: 'Steve' };
const SAM = { id: 'c3', name: 'Sam' };
const REGISTERED = ['home', 'versions', 'friends', 'gallery', 'settings', 'profile', 'skins'];

beforeAll(() => {
  for (const id of REGISTERED) registerScreen(id, ProbeScreen);
});

function friends(count: number) {
  const people = Array.from({ length: count }, (_, i) => ({ name: `P${i}`, uuid: `u${i}` }));
  CommunityCache.friends = { friends: [], incoming: people.slice(0, 8), outgoing: [], invites: people.slice(8) } as never;
}

beforeEach(() => {
  backend.reset();
  backend.answer('accounts_list', { active: 'a1', accounts: [ALEX, STEVE] });
  Object.assign(AppState, {
    page: 'home',
    back: 'home',
    profileTrail: [],
    auth: { configured: true, loggedIn: true, profile: ALEX },
    accounts: { active: 'a1', accounts: [ALEX, STEVE] },
    addAccountOpen: false,
  });
  Object.assign(GameState, { phase: 'idle', mode: 'play', mc: null });
  Object.assign(ConnectionState, { state: 'online', checking: false });
  CommunityCache.friends = null;
});

const tick = () => new Promise((r) => setTimeout(r, 0));
const item = (id: string) => document.querySelector<HTMLElement>(`[data-page="${id}"]`)!;

describe('NavRail', () => {
  it('lists the pages that have a screen, in rail order, each carrying its page id', () => {
    render(NavRail);
    expect(screen.getByRole('navigation', { name: 'Main' })).toBeTruthy();
    const pages = [...document.querySelectorAll('[data-page]')].map((e) => e.getAttribute('data-page'));
    expect(pages).toEqual(['home', 'versions', 'skins', 'friends', 'gallery', 'settings']);
    expect(item('skins').textContent?.trim()).toBe('Skins');
    expect(screen.getByRole('button', { name: 'Quarven home' })).toBeTruthy();
  });

  it('marks the page that opened a profile; a click goes to the page', async () => {
    render(NavRail);
    await fireEvent.click(item('friends'));
    expect([AppState.page, item('friends').getAttribute('aria-current')]).toEqual(['friends', 'page']);
    openProfile('Alex');
    await tick();
    expect([item('friends').classList.contains('active'), item('friends').getAttribute('aria-current')]).toEqual([true, null]);
    expect(document.querySelectorAll('.item.active').length).toBe(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Quarven home' }));
    expect(AppState.page).toBe('home');
  });

  it('home carries a pip while a game job runs and another page shows, live while the game runs', async () => {
    render(NavRail);
    const pip = () => item('home').querySelector('[data-pip]');
    GameState.phase = 'preparing';
    await tick();
    expect(pip()).toBeNull();
    goTo('versions');
    await tick();
    expect(pip()?.classList.contains('live')).toBe(false);
    GameState.phase = 'running';
    await tick();
    expect(pip()?.classList.contains('live')).toBe(true);
    GameState.phase = 'idle';
    await tick();
    expect(pip()).toBeNull();
  });

  it.each([
    [1, '1', 'Friends, 1 new request'],
    [12, '9+', 'Friends, 12 new requests'],
    [0, null, 'Friends'],
  ])('%i pending friend requests and invites: badge %s, label "%s"', (count, badge, label) => {
    friends(count);
    render(NavRail);
    expect(item('friends').querySelector('[data-badge]')?.textContent ?? null).toBe(badge);
    expect(item('friends').getAttribute('aria-label')).toBe(label);
  });

  it('the badge adds the unread chat messages to the requests: 3 and 8 read "9+"', async () => {
    const { ChatStore } = await import('../lib/state/chat.svelte');
    friends(3);
    ChatStore.unread = { u1: 5, u2: 3 };
    render(NavRail);
    expect(item('friends').querySelector('[data-badge]')?.textContent).toBe('9+');
    expect(item('friends').getAttribute('aria-label')).toBe('Friends, 11 new requests');
    ChatStore.unread = {};
  });

  it('offline: the service pages show a crossed-out cloud in place of the badge', async () => {
    friends(3);
    ConnectionState.state = 'offline';
    render(NavRail);
    const clouds = [...document.querySelectorAll('[data-cloud]')].map((e) => e.closest('[data-page]')?.getAttribute('data-page'));
    expect(clouds).toEqual(['friends', 'gallery']);
    expect(document.querySelector('[data-badge]')).toBeNull();
    expect([item('gallery').title, item('home').title]).toEqual(['Gallery · Offline', 'Home']);
    ConnectionState.state = 'down';
    await tick();
    expect(item('gallery').title).toBe('Gallery · Website down');
  });

  it("the player's head opens and closes the account menu", async () => {
    render(NavRail);
    const head = screen.getByRole('button', { name: 'Account: Alex' });
    expect([head.title, head.getAttribute('aria-expanded')]).toEqual(['Alex', 'false']);
    await fireEvent.click(head);
    expect([head.getAttribute('aria-expanded'), screen.getByRole('menu', { name: 'Accounts' })]).toBeTruthy();
    await fireEvent.pointerDown(head);
    await fireEvent.click(head);
    expect([head.getAttribute('aria-expanded'), screen.queryByRole('menu')]).toEqual(['false', null]);
  });
});

describe('AccountMenu', () => {
  function open() {
    const onclose = vi.fn();
    render(AccountMenu, { onclose });
    return onclose;
  }
  const text = (e: Element) => e.textContent?.replace(/\s+/g, ' ').trim();
  const rows = () => [...document.querySelectorAll('[data-account]')].map((r) => [text(r), (r as HTMLButtonElement).disabled]);

  it('reloads the accounts and focuses the first enabled entry; arrows wrap', async () => {
    open();
    expect(backend.callsOf('accounts_list')).toEqual([{}]);
    const entries = [...document.querySelectorAll<HTMLButtonElement>('[role="menu"] button:not(:disabled)')];
    expect(entries.map((e) => text(e) || e.getAttribute('aria-label'))).toEqual([
      'Alex Active',
      'Steve',
      'Remove Steve',
      'Add account',
      'Skins and capes',
      'Sign out of Alex',
    ]);
    expect(document.activeElement).toBe(entries[0]);
    await fireEvent.keyDown(entries[0], { key: 'ArrowUp' });
    expect(document.activeElement).toBe(entries[5]);
    await fireEvent.keyDown(entries[5], { key: 'ArrowDown' });
    expect(document.activeElement).toBe(entries[0]);
    await fireEvent.keyDown(entries[0], { key: 'ArrowDown' });
    expect(document.activeElement).toBe(entries[1]);
  });

  it('closes on Escape and on a press outside, not on one inside or on the account button', async () => {
    const onclose = open();
    await fireEvent.pointerDown(screen.getByText('Steve'));
    const head = document.body.appendChild(document.createElement('button'));
    head.setAttribute('data-account-button', '');
    await fireEvent.pointerDown(head);
    expect(onclose).not.toHaveBeenCalled();
    await fireEvent.pointerDown(document.body);
    await fireEvent.keyDown(screen.getByRole('menu'), { key: 'Escape' });
    expect(onclose).toHaveBeenCalledTimes(2);
    head.remove();
  });

  it('a signed-in player missing from the list comes first, as the active one', () => {
    AppState.accounts = { active: 's2', accounts: [STEVE] };
    open();
    expect(rows()).toEqual([
      ['Alex Active', false],
      ['Steve', false],
    ]);
    expect(screen.queryByRole('menuitem', { name: 'Remove Alex' })).toBeNull();
  });

  it('while a game runs: other accounts, adding and signing out are disabled, with a note when there are two', () => {
    GameState.phase = 'running';
    AppState.accounts = { active: 'a1', accounts: [STEVE, ALEX, SAM] };
    const onclose = open();
    expect(rows()).toEqual([
      ['Steve', true],
      ['Alex Active', false],
      ['Sam', true],
    ]);
    expect((screen.getByRole('menuitem', { name: 'Add account' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('menuitem', { name: 'Sign out of Alex' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('menuitem', { name: 'Skins and capes' }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByText('Close the game to switch accounts.')).toBeTruthy();
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Remove Steve');
    expect(onclose).not.toHaveBeenCalled();
  });

  it('no note with a single account', () => {
    GameState.phase = 'preparing';
    AppState.accounts = { active: 'a1', accounts: [ALEX] };
    open();
    expect(screen.queryByText('Close the game to switch accounts.')).toBeNull();
  });

  it('another account switches with a spinner, then the menu closes; the active one does nothing', async () => {
    const answer = deferred();
    backend.answer('account_switch', answer.promise);
    const onclose = open();
    await fireEvent.click(screen.getByText('Alex'));
    expect(backend.callsOf('account_switch')).toEqual([]);
    await fireEvent.click(screen.getByText('Steve'));
    expect(document.querySelector('[data-account="s2"] .spinner')).not.toBeNull();
    expect((screen.getByRole('menuitem', { name: 'Remove Steve' }) as HTMLButtonElement).disabled).toBe(true);
    answer.resolve({ loggedIn: true, profile: STEVE });
    await vi.waitFor(() => expect(onclose).toHaveBeenCalledTimes(1));
    expect([backend.callsOf('account_switch'), AppState.auth?.profile]).toEqual([[{ id: 's2' }], STEVE]);
  });

  it('removing keeps the menu open; adding closes it and opens the dialog', async () => {
    backend.answer('account_remove', { active: 'a1', accounts: [ALEX] });
    const onclose = open();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Remove Steve' }));
    await vi.waitFor(() => expect(rows()).toEqual([['Alex Active', false]]));
    expect(onclose).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Add account' }));
    expect([onclose.mock.calls.length, AppState.addAccountOpen]).toEqual([1, true]);
  });

  it('skins and capes goes to the skins page; the web account entry waits for its page', async () => {
    const onclose = open();
    expect(screen.queryByRole('menuitem', { name: 'Quarven user settings' })).toBeNull();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Skins and capes' }));
    expect([AppState.page, onclose.mock.calls.length]).toEqual(['skins', 1]);
  });

  it('sign out closes the menu and signs out', async () => {
    backend.answer('auth_status', { configured: true, loggedIn: false, profile: null });
    const onclose = open();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Sign out of Alex' }));
    expect(onclose).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(AppState.auth?.loggedIn).toBe(false));
    expect(backend.callsOf('auth_logout')).toEqual([{}]);
  });
});
