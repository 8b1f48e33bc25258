import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../testing/fakeBackend';
import { freshPage, settle, type Page } from '../testing/freshPage';
import ProbeScreen from '../testing/ProbeScreen.svelte';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

const ALEX = { id: 'a1', name: 'Alex' };
const STEVE = { id: 's2', name: 'Steve' };
// 2025-06-02 is a Monday.
const MONDAY = new Date(2025, 5, 2, 12, 0, 0);

const request = (uuid: string, name = '') => ({ uuid, name });
const friendsWith = (...incoming: ReturnType<typeof request>[]) => ({ friends: [], incoming, outgoing: [], invites: [] });
const cape = (id: string, extra: object = {}) => ({ id, name: id.toUpperCase(), ...extra });
const cosmeticsWith = (unlocked: string[], capes: object[] = [], hats: object[] = []) => ({ unlocked, capes, hats });
const ids = (p: Page) => p.NotificationState.items.map((n) => n.id);
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null');

let page: Page;

beforeEach(async () => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2025, 5, 3, 12, 0, 0)); // a Tuesday
  page = await freshPage();
  signIn(ALEX);
});
afterEach(() => {
  page.stopNotificationChecks();
  vi.clearAllTimers();
  vi.useRealTimers();
});

function signIn(profile: typeof ALEX) {
  page.AppState.auth = { configured: true, loggedIn: true, profile };
}

function script({ friends = friendsWith(), cosmetics = cosmeticsWith([]), latest = { version: '1.0.0' } as unknown } = {}) {
  backend.answer('friends_sync', friends);
  backend.answer('cosmetics_get', cosmetics);
  backend.answer('api_get', latest);
}

describe('the checks', () => {
  it('a first check announces open requests but neither unlocks nor the current version', async () => {
    const thirty = Array.from({ length: 30 }, (_, i) => `c${i}`);
    script({ friends: friendsWith(request('u1', 'Kai'), request('u2')), cosmetics: cosmeticsWith(thirty, thirty.map((id) => cape(id))) });
    await page.checkNotifications();
    expect(ids(page)).toEqual(['friend:u2', 'friend:u1']);
    expect(page.NotificationState.items.map((n) => [n.title, n.titleKey, n.action])).toEqual([
      ['Someone sent you a friend request', 'notif.friend.titleSomeone', { type: 'friends' }],
      ['Kai sent you a friend request', 'notif.friend.title', { type: 'friends' }],
    ]);
    expect([stored('quarven.notify.requests.a1'), stored('quarven.notify.unlocked.a1'), stored('quarven.notify.lastQuarven')]).toEqual([
      ['u1', 'u2'],
      thirty,
      '1.0.0',
    ]);
    expect(backend.callsOf('api_get')).toEqual([{ path: '/v1/latest' }]);
    // The same requests again are no news.
    await page.checkNotifications();
    expect(ids(page)).toEqual(['friend:u2', 'friend:u1']);
  });

  it('announces a later free unlock with its kind and own text, never a bought one; a click opens the capes tab', async () => {
    localStorage.setItem('quarven.notify.unlocked.a1', JSON.stringify(['old']));
    script({
      cosmetics: cosmeticsWith(
        ['old', 'galaxy', 'bought', 'event_hat', 'ghost'],
        [cape('old'), cape('galaxy', { price: 0 }), cape('bought', { price: 500 })],
        [cape('event_hat', { price: 300, unlock: 'Won at the summer event.' })],
      ),
    });
    await page.checkNotifications();
    expect(page.NotificationState.items.map((n) => [n.id, n.title, n.textKey ?? null, n.text, n.action, n.item])).toEqual([
      ['unlock:event_hat', 'You unlocked the EVENT_HAT hat', null, 'Won at the summer event.', { type: 'cosmetics', tab: 'hats' }, 'event_hat'],
      ['unlock:galaxy', 'You unlocked the GALAXY cape', 'notif.unlock.text', 'Wear it from the Cosmetics page.', { type: 'cosmetics', tab: 'capes' }, 'galaxy'],
    ]);
    expect(stored('quarven.notify.unlocked.a1')).toEqual(['old', 'galaxy', 'bought', 'event_hat', 'ghost']);

    page.CommunityCache.cosmeticsTab = 'pets';
    const galaxy = page.NotificationState.items[1];
    page.NotificationState.open = true;
    page.openNotification(galaxy);
    expect([galaxy.read, page.NotificationState.open, page.AppState.page, page.CommunityCache.cosmeticsTab]).toEqual([true, false, 'home', 'pets']);
    page.registerScreen('cosmetics', ProbeScreen);
    page.openNotification(galaxy);
    expect([page.AppState.page, page.CommunityCache.cosmeticsTab]).toEqual(['cosmetics', 'capes']);
  });

  it('announces a new client-mod version once', async () => {
    localStorage.setItem('quarven.notify.lastQuarven', JSON.stringify('1.0.0'));
    backend.answer('api_get', { version: '1.1.0' });
    await page.checkNotifications();
    await page.checkNotifications();
    expect(page.NotificationState.items.map((n) => [n.id, n.title, n.action])).toEqual([
      ['update:1.1.0', 'Quarven 1.1.0 is out', { type: 'changelog', version: '1.1.0' }],
    ]);
  });

  it('adds the recap on a Monday once, not on Tuesday, and again the next Monday', async () => {
    const recaps = () => ids(page).filter((id) => id.startsWith('week:'));
    vi.setSystemTime(MONDAY);
    await page.checkNotifications();
    await page.checkNotifications();
    expect(recaps()).toEqual(['week:2025-06-02']);
    expect(page.NotificationState.items[0].action).toEqual({ type: 'week', name: 'Alex' });
    vi.setSystemTime(new Date(2025, 5, 3, 9));
    await page.checkNotifications();
    vi.setSystemTime(new Date(2025, 5, 9, 9));
    await page.checkNotifications();
    expect(recaps()).toEqual(['week:2025-06-09', 'week:2025-06-02']);
  });

  it('during a game only looks for friend requests', async () => {
    vi.setSystemTime(MONDAY);
    page.GameState.phase = 'running';
    script({ friends: friendsWith(request('u1', 'Kai')) });
    await page.checkNotifications();
    expect(backend.calls.map((c) => c.cmd)).toEqual(['friends_sync']);
    expect(ids(page)).toEqual(['friend:u1']);
    expect(page.NotificationState.checking).toBe(false);
  });

  it('skips failed steps silently and still runs the rest', async () => {
    backend.answer('friends_sync', fail('unknown command.'));
    backend.answer('cosmetics_get', fail('unknown command.'));
    backend.answer('api_get', { version: '2.0.0' });
    await page.checkNotifications();
    expect([ids(page), stored('quarven.notify.lastQuarven'), page.NotificationState.checking]).toEqual([[], '2.0.0', false]);
  });

  it('a check whose player changed while it waited adds and stores nothing', async () => {
    const sync = deferred();
    backend.answer('friends_sync', sync.promise);
    const check = page.checkNotifications();
    signIn(STEVE);
    sync.resolve(friendsWith(request('u1', 'Kai')));
    await check;
    expect([ids(page), stored('quarven.notify.requests.a1'), stored('quarven.notify.requests.s2')]).toEqual([[], null, null]);
  });

  it('"Check now" during a check does nothing; a manual check ends with the launcher update check\'s answer', async () => {
    const sync = deferred();
    backend.answer('friends_sync', sync.promise);
    backend.answer('plugin:updater|check', { id: 1, version: '0.7.33' });
    const first = page.checkNotifications(true);
    expect([page.NotificationState.checking, page.NotificationState.launcher]).toEqual([true, null]);
    await page.checkNotifications(true);
    expect(backend.callsOf('friends_sync')).toHaveLength(1);
    sync.resolve(friendsWith());
    await first;
    expect([page.NotificationState.checking, page.NotificationState.launcher]).toEqual([false, 'update']);
    expect(backend.callsOf('plugin:updater|check')).toHaveLength(1);
  });

  it('checks at 2.5 s, then every 5 minutes, and not after stopping', async () => {
    script();
    const syncs = () => backend.callsOf('friends_sync').length;
    page.startNotificationChecks();
    await vi.advanceTimersByTimeAsync(2_499);
    expect(syncs()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(syncs()).toBe(1);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(syncs()).toBe(2);
    page.stopNotificationChecks();
    await vi.advanceTimersByTimeAsync(900_000);
    expect(syncs()).toBe(2);
  });

  it('checks nothing while signed out', async () => {
    page.AppState.auth = { configured: true, loggedIn: false, profile: null };
    await page.checkNotifications(true);
    await settle();
    expect(backend.calls).toEqual([]);
  });
});

describe('the list', () => {
  const notice = (id: string) => ({ id, kind: 'update' as const, title: id });

  it('keeps the newest 40 and moves a known id to the top, unread', () => {
    for (let i = 0; i < 41; i++) page.addNotification(notice(`n${i}`));
    expect([ids(page).length, ids(page)[0], ids(page).at(-1)]).toEqual([40, 'n40', 'n1']);
    page.markAllRead();
    page.addNotification(notice('n5'));
    expect([ids(page)[0], page.NotificationState.items[0].read, page.unreadCount(), ids(page).length]).toEqual(['n5', false, 1, 40]);
    expect(stored('quarven.notify.items')).toHaveLength(40);
  });

  it('reads stored notices keeping only those with a text id and title; a broken list reads as empty', () => {
    localStorage.setItem('quarven.notify.items', JSON.stringify([{ id: 'a', title: 'A', kind: 'week' }, { id: 1, title: 'B' }, { id: 'c' }, 'x']));
    page.loadNotifications();
    expect(ids(page)).toEqual(['a']);
    localStorage.setItem('quarven.notify.items', '{broken');
    page.loadNotifications();
    expect(ids(page)).toEqual([]);
  });

  it('markUnlockSeen adds to an existing seen list only', () => {
    page.markUnlockSeen('galaxy');
    expect(stored('quarven.notify.unlocked.a1')).toBeNull();
    localStorage.setItem('quarven.notify.unlocked.a1', JSON.stringify(['old']));
    page.markUnlockSeen('galaxy');
    page.markUnlockSeen('galaxy');
    expect(stored('quarven.notify.unlocked.a1')).toEqual(['old', 'galaxy']);
  });
});
