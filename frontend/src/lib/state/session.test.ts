import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../testing/fakeBackend';
import { freshPage, toastsOf, type Page } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

const ALEX = { id: 'a1', name: 'Alex' };
const STEVE = { id: 's2', name: 'Steve' };
const SIGNED_OUT = { configured: true, loggedIn: false, profile: null };
const TWO = { active: 'a1', accounts: [ALEX, STEVE] };

const commands = () => backend.calls.map((c) => c.cmd).filter((c) => c !== 'report_error');

let page: Page;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  page = await freshPage();
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

function signedInAs(profile: typeof ALEX) {
  page.AppState.auth = { configured: true, loggedIn: true, profile };
  page.AppState.accounts = structuredClone(TWO);
}

describe('refreshAuth', () => {
  it('a failing first auth_status leaves the splash for the sign-in screen with the failure', async () => {
    backend.answer('auth_status', fail("couldn't reach the sign-in servers."));
    await page.refreshAuth();
    expect(page.AppState.auth).toEqual(SIGNED_OUT);
    expect(page.AppState.authError).toBe("Couldn't reach the sign-in servers.");
    expect(commands()).toEqual(['auth_status']);
  });

  it('a later failure keeps the known state; a success clears the error', async () => {
    signedInAs(ALEX);
    backend.answer('auth_status', fail('keychain locked.'), { loggedIn: true, profile: STEVE });
    backend.answer('accounts_list', { active: 's2', accounts: [STEVE] });
    await page.refreshAuth();
    expect([page.AppState.auth?.profile, page.AppState.authError]).toEqual([ALEX, 'Keychain locked.']);
    await page.refreshAuth();
    expect([page.AppState.auth?.profile, page.AppState.authError]).toEqual([STEVE, null]);
    expect(page.AppState.accounts).toEqual({ active: 's2', accounts: [STEVE] });
  });

  it('signed out asks for no accounts; a failing or empty list', async () => {
    backend.answer('auth_status', SIGNED_OUT);
    await page.refreshAuth();
    expect(commands()).toEqual(['auth_status']);
    backend.answer('accounts_list', {}, fail('unreadable accounts.json'));
    await page.refreshAccounts();
    expect(page.AppState.accounts).toEqual({ active: null, accounts: [] });
    await page.refreshAccounts();
    expect(page.AppState.accounts).toBeNull();
  });

  it('completeSignIn takes the profile, closes the add-account dialog and goes home', async () => {
    backend.answer('accounts_list', TWO);
    Object.assign(page.AppState, { auth: SIGNED_OUT, authNotice: 'expired', addAccountOpen: true, page: 'settings' });
    page.completeSignIn(ALEX);
    expect(page.AppState).toMatchObject({
      auth: { configured: true, loggedIn: true, profile: ALEX },
      authNotice: null,
      addAccountOpen: false,
      page: 'home',
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(page.AppState.accounts).toEqual(TWO);
  });
});

describe('switchAccount', () => {
  beforeEach(() => signedInAs(ALEX));

  it.each(['checking', 'preparing', 'running'] as const)('while the game is %s: a notice and no command', async (phase) => {
    page.GameState.phase = phase;
    await page.switchAccount('s2');
    await page.signOut();
    expect(commands()).toEqual([]);
    expect(toastsOf(page)).toEqual([
      ['info', null, 'Close the game before switching accounts.'],
      ['info', null, 'Close the game before signing out.'],
    ]);
  });

  it('to a signed-in account: the new player and an ok toast, then the list again', async () => {
    backend.answer('account_switch', { loggedIn: true, profile: STEVE });
    backend.answer('accounts_list', { active: 's2', accounts: [ALEX, STEVE] });
    await page.switchAccount('s2');
    expect(page.AppState.auth).toEqual({ loggedIn: true, profile: STEVE });
    expect(toastsOf(page)).toEqual([['ok', 'Switched account', 'Now playing as Steve.']]);
    expect(commands()).toEqual(['account_switch', 'accounts_list']);
    expect(page.AppState.accounts?.active).toBe('s2');
  });

  it.each([
    ["with the back end's sentence", 's2', { loggedIn: false, error: 'This account needs to sign in again.' }, 'This account needs to sign in again.'],
    ['without one', 's2', { loggedIn: false }, 'The saved session for Steve has expired. Sign in again to keep using it.'],
    ['of an account not in the list', 'x9', { loggedIn: true }, 'The saved session for that account has expired. Sign in again to keep using it.'],
  ])('to an expired session %s: the sign-in screen with a notice', async (_, id, answer, notice) => {
    page.AppState.page = 'skins';
    backend.answer('account_switch', answer);
    await page.switchAccount(id);
    expect(page.AppState).toMatchObject({ auth: SIGNED_OUT, authNotice: notice, page: 'home' });
    expect(commands()).toEqual(['account_switch', 'accounts_list']);
    expect(page.toasts).toEqual([]);
  });

  it('a failure keeps the player, shows the sentence and still reloads the list', async () => {
    backend.answer('account_switch', fail('close the game before switching accounts.'));
    await page.switchAccount('s2');
    expect(page.AppState.auth?.profile).toEqual(ALEX);
    expect(toastsOf(page)).toEqual([['error', "Couldn't switch accounts", 'Close the game before switching accounts.']]);
    expect(commands()).toEqual(['account_switch', 'accounts_list']);
  });
});

describe('removeAccount', () => {
  beforeEach(() => signedInAs(ALEX));

  it('a non-active account: only the answered list changes', async () => {
    backend.answer('account_remove', { active: 'a1', accounts: [ALEX] });
    await page.removeAccount('s2');
    expect(page.AppState.accounts).toEqual({ active: 'a1', accounts: [ALEX] });
    expect(commands()).toEqual(['account_remove']);
  });

  it.each([
    ['another account takes over', { loggedIn: true, profile: STEVE }, { active: 's2', accounts: [STEVE] }, ['account_remove', 'auth_status', 'accounts_list']],
    ['nobody is left', SIGNED_OUT, { active: null, accounts: [] }, ['account_remove', 'auth_status']],
  ])('the active account, and %s: the sign-in state is read again', async (_, status, list, calls) => {
    backend.answer('account_remove', list);
    backend.answer('auth_status', status);
    backend.answer('accounts_list', list);
    await page.removeAccount('a1');
    expect(page.AppState.auth).toEqual(status);
    expect(commands()).toEqual(calls);
  });

  it('a failure shows its title and changes nothing', async () => {
    backend.answer('account_remove', fail('that account isn\'t in the list anymore.'));
    await page.removeAccount('a1');
    expect(page.AppState.accounts).toEqual(TWO);
    expect(toastsOf(page)).toEqual([['error', "Couldn't remove the account", "That account isn't in the list anymore."]]);
    expect(commands()).toEqual(['account_remove']);
  });
});

describe('signOut', () => {
  beforeEach(() => signedInAs(ALEX));

  it('with two accounts: who plays now', async () => {
    backend.answer('auth_status', { loggedIn: true, profile: STEVE });
    backend.answer('accounts_list', { active: 's2', accounts: [STEVE] });
    await page.signOut();
    expect(toastsOf(page)).toEqual([['info', null, 'Signed out of Alex. Now playing as Steve.']]);
    expect(commands()).toEqual(['auth_logout', 'auth_status', 'accounts_list']);
    expect(page.AppState.accounts).toEqual({ active: 's2', accounts: [STEVE] });
  });

  it.each([
    ['signed out', SIGNED_OUT],
    ['a failing status', fail('keychain locked.')],
  ])('with one: the sign-in screen and "You\'re signed out." (%s)', async (_, status) => {
    page.AppState.page = 'friends';
    backend.answer('auth_status', status);
    await page.signOut();
    expect(page.AppState).toMatchObject({ auth: SIGNED_OUT, accounts: null, page: 'home' });
    expect(toastsOf(page)).toEqual([['info', null, "You're signed out."]]);
  });

  it('a failing auth_logout stops there', async () => {
    backend.answer('auth_logout', fail('keychain locked.'));
    await page.signOut();
    expect(commands()).toEqual(['auth_logout']);
    expect(page.AppState.auth?.profile).toEqual(ALEX);
    expect(toastsOf(page)).toEqual([['error', "Couldn't sign out", 'Keychain locked.']]);
  });
});

describe('community cache', () => {
  it('a change of player drops friends and cosmetics; the tab and the week focus stay', async () => {
    backend.answer('friends_sync', { friends: [{ uuid: 'u1', name: 'Kai' }], incoming: [{ uuid: 'u2' }], invites: [{ from: 'x' }, { from: 'y' }] });
    backend.answer('cosmetics_get', { credits: 5 });
    page.setCommunityOwner('a1');
    await page.loadFriends();
    await page.loadCosmetics();
    Object.assign(page.CommunityCache, { cosmeticsTab: 'pets', weekFocus: 'last', friendsError: 'x', cosmeticsError: 'y' });
    expect(page.pendingFriendCount()).toBe(3);
    page.setCommunityOwner('a1');
    expect(page.CommunityCache.friends).not.toBeNull();
    page.setCommunityOwner('s2');
    expect(page.CommunityCache).toMatchObject({
      owner: 's2',
      friends: null,
      friendsError: null,
      cosmetics: null,
      cosmeticsError: null,
      cosmeticsTab: 'pets',
      weekFocus: 'last',
    });
    expect(page.pendingFriendCount()).toBe(0);
  });

  it('loads mark themselves busy and keep the failure text', async () => {
    const sync = deferred();
    backend.answer('friends_sync', sync.promise);
    const loading = page.loadFriends();
    expect(page.CommunityCache.friendsLoading).toBe(true);
    sync.reject(new Error('too many requests. Wait a minute and try again.'));
    expect(await loading).toBeNull();
    expect(page.CommunityCache).toMatchObject({ friendsLoading: false, friendsError: 'Too many requests. Wait a minute and try again.' });
    backend.answer('cosmetics_get', fail('not found on the Quarven website.'));
    expect(await page.loadCosmetics()).toBeNull();
    expect(page.CommunityCache.cosmeticsError).toBe('Not found on the Quarven website.');
  });

  it('an answer asked for one player and given after a change of player leaves the new cache empty', async () => {
    const sync = deferred();
    const respond = deferred();
    const cosmetics = deferred();
    backend.answer('friends_sync', sync.promise);
    backend.answer('friends_respond', respond.promise);
    backend.answer('cosmetics_get', cosmetics.promise);
    page.setCommunityOwner('a1');
    const loads = [page.loadFriends(), page.respondFriend('accept', 'u2'), page.loadCosmetics()];
    page.setCommunityOwner('s2');
    expect(page.CommunityCache).toMatchObject({ friendsLoading: false, cosmeticsLoading: false });
    sync.resolve({ friends: [{ uuid: 'u1', name: 'Kai' }] });
    respond.resolve({ friends: [{ uuid: 'u2', name: 'Sam' }] });
    cosmetics.resolve({ credits: 5 });
    expect(await Promise.all(loads)).toEqual([null, undefined, null]);
    expect(page.CommunityCache).toMatchObject({ owner: 's2', friends: null, cosmetics: null, friendsError: null, cosmeticsError: null });
    // A failure that comes late is dropped as well.
    const late = deferred();
    backend.answer('friends_sync', late.promise);
    const failing = page.loadFriends();
    page.setCommunityOwner('a1');
    late.reject(new Error('too many requests.'));
    expect(await failing).toBeNull();
    expect(page.CommunityCache).toMatchObject({ owner: 'a1', friendsError: null, friendsLoading: false });
  });

  it('respondFriend keeps the answered lists; its failure reaches the caller', async () => {
    backend.answer('friends_respond', { friends: [{ uuid: 'u2', name: 'Kai' }] }, fail('no such request.'));
    await page.respondFriend('accept', 'u2');
    expect(page.CommunityCache.friends?.friends.map((f) => f.name)).toEqual(['Kai']);
    await expect(page.respondFriend('decline', 'u3')).rejects.toThrow('No such request.');
    expect(backend.callsOf('friends_respond')).toEqual([
      { action: 'accept', other: 'u2' },
      { action: 'decline', other: 'u3' },
    ]);
  });
});
