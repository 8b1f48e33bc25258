// Who is signed in, the stored accounts, and the signed-in player's community data.
import { errorText } from '../backend';
import { api, socialApi } from '../commands';
import { tr } from '../i18n.svelte';
import type { CosmeticsRecord } from '../community/cosmetics';
import { AppState, type SignInState } from './app.svelte';
import { GameState } from './game.svelte';
import { goTo } from './nav.svelte';
import { toast } from './toasts.svelte';
import type { AccountList, AuthStatus, Profile } from '../generated/records/auth';
import type { FriendLists } from '../generated/records/social';

export type CosmeticsTab = 'capes' | 'hats' | 'accessories' | 'pets' | 'killEffects' | 'sets' | 'achievements';

export const CommunityCache = $state({
  owner: null as string | null,
  friends: null as FriendLists | null,
  friendsError: null as string | null,
  friendsLoading: false,
  cosmetics: null as CosmeticsRecord | null,
  cosmeticsError: null as string | null,
  cosmeticsLoading: false,
  cosmeticsTab: 'capes' as CosmeticsTab,
  weekFocus: null as 'last' | null,
});

function signedOut(): SignInState {
  return { configured: true, loggedIn: false, profile: null };
}

export function signedInProfile(): Profile | null {
  return AppState.auth?.profile ?? null;
}

export async function refreshAuth(): Promise<void> {
  AppState.authError = null;
  try {
    const status: AuthStatus = await api.authStatus();
    AppState.auth = status;
    if (status?.loggedIn) await refreshAccounts();
  } catch (failure) {
    AppState.authError = errorText(failure);
    // Without any answer the page would stay on the splash; the sign-in screen shows why.
    if (AppState.auth === null) AppState.auth = signedOut();
  }
}

export function completeSignIn(profile: Profile): void {
  AppState.auth = { configured: true, loggedIn: true, profile };
  AppState.authNotice = null;
  AppState.addAccountOpen = false;
  goTo('home');
  void refreshAccounts();
}

function accountList(answer: Partial<AccountList> | null | undefined): AccountList {
  return { active: answer?.active ?? null, accounts: answer?.accounts ?? [] };
}

export async function refreshAccounts(): Promise<void> {
  try {
    AppState.accounts = accountList(await api.accountsList());
  } catch {
    AppState.accounts = null;
  }
}

export async function switchAccount(id: string): Promise<void> {
  if (GameState.phase !== 'idle') {
    toast.info(tr('state.closeBeforeSwitch'));
    return;
  }
  const name = AppState.accounts?.accounts.find((a) => a.id === id)?.name ?? tr('state.thatAccount');
  try {
    const answer: AuthStatus = await api.accountSwitch(id);
    if (answer?.loggedIn && answer.profile) {
      AppState.auth = answer;
      toast.ok(tr('state.nowPlayingAs', { name: answer.profile.name }), tr('state.switchedTitle'));
    } else {
      AppState.auth = signedOut();
      AppState.authNotice = answer?.error || tr('state.sessionExpired', { name });
      goTo('home');
    }
  } catch (failure) {
    toast.error(failure, tr('state.switchFailed'));
  }
  await refreshAccounts();
}

export async function removeAccount(id: string): Promise<void> {
  const wasActive = AppState.accounts?.active === id || signedInProfile()?.id === id;
  try {
    AppState.accounts = accountList(await api.accountRemove(id));
  } catch (failure) {
    toast.error(failure, tr('state.removeFailed'));
    return;
  }
  if (wasActive) await refreshAuth();
}

export async function signOut(): Promise<void> {
  if (GameState.phase !== 'idle') {
    toast.info(tr('state.closeBeforeSignOut'));
    return;
  }
  const before = signedInProfile()?.name ?? '';
  try {
    await api.authLogout();
  } catch (failure) {
    toast.error(failure, tr('state.signOutFailed'));
    return;
  }
  let status: SignInState;
  try {
    status = (await api.authStatus()) ?? signedOut();
  } catch {
    status = signedOut();
  }
  AppState.auth = status;
  const now = status.loggedIn ? status.profile : null;
  if (now) {
    toast.info(tr('state.signedOutSwitched', { before, name: now.name }));
    await refreshAccounts();
  } else {
    AppState.accounts = null;
    goTo('home');
    toast.info(tr('state.signedOut'));
  }
}

// The cache belongs to one player: a different one starts from nothing, and an answer asked
// for the one before is dropped when it comes.
export function setCommunityOwner(id: string | null): void {
  if (id === CommunityCache.owner) return;
  CommunityCache.owner = id;
  CommunityCache.friends = null;
  CommunityCache.friendsError = null;
  CommunityCache.friendsLoading = false;
  CommunityCache.cosmetics = null;
  CommunityCache.cosmeticsError = null;
  CommunityCache.cosmeticsLoading = false;
}

export async function loadFriends(): Promise<FriendLists | null> {
  const owner = CommunityCache.owner;
  const current = () => CommunityCache.owner === owner;
  CommunityCache.friendsLoading = true;
  try {
    const friends = await socialApi.friendsSync();
    if (!current()) return null;
    CommunityCache.friends = friends;
    CommunityCache.friendsError = null;
    return friends;
  } catch (failure) {
    if (current()) CommunityCache.friendsError = errorText(failure);
    return null;
  } finally {
    if (current()) CommunityCache.friendsLoading = false;
  }
}

export async function respondFriend(action: string, other: string): Promise<void> {
  const owner = CommunityCache.owner;
  const friends = await socialApi.friendsRespond(action, other);
  if (CommunityCache.owner === owner) CommunityCache.friends = friends;
}

export async function loadCosmetics(): Promise<CosmeticsRecord | null> {
  const owner = CommunityCache.owner;
  const current = () => CommunityCache.owner === owner;
  CommunityCache.cosmeticsLoading = true;
  try {
    const cosmetics = await socialApi.cosmeticsGet();
    if (!current()) return null;
    CommunityCache.cosmetics = cosmetics;
    CommunityCache.cosmeticsError = null;
    return cosmetics;
  } catch (failure) {
    if (current()) CommunityCache.cosmeticsError = errorText(failure);
    return null;
  } finally {
    if (current()) CommunityCache.cosmeticsLoading = false;
  }
}

export function pendingFriendCount(): number {
  const friends = CommunityCache.friends;
  return friends ? friends.incoming.length + friends.invites.length : 0;
}
