// The friends page's rules: the order of the friend cards and which installation a "Join"
// starts.
import { isKnownKey, versionOf } from '../../lib/state/game.svelte';
import type { Phase } from '../../lib/state/game.svelte';
import type { VersionList } from '../../lib/generated/records/instances';
import type { Friend, ServerInvite } from '../../lib/generated/records/social';

export const FRIEND_NAME = /^[A-Za-z0-9_]{3,16}$/;
export const FRIEND_NAME_MAX = 16;

// 0: online on a server, 1: online, 2: offline.
export function friendRank(friend: Friend): number {
  if (!friend.online) return 2;
  return friend.server ? 0 : 1;
}

// Sorted by rank; the service's order within one rank.
export function rankedFriends(list: readonly Friend[]): Friend[] {
  return list
    .map((friend, at) => ({ friend, at }))
    .sort((a, b) => friendRank(a.friend) - friendRank(b.friend) || a.at - b.at)
    .map((e) => e.friend);
}

const listsMc = (list: VersionList | null | undefined, mc: string) => !!list?.versions.some((v) => v.mc === mc);

export interface FriendJoin {
  // The installation to start, or null when none is usable.
  key: string | null;
  disabled: boolean;
  // A text key and its values.
  tooltip: { key: string; params: Record<string, string> };
}

// A friend's own version must be in the list; without one the selection stands in, which may
// be a profile key and is checked as one.
export function friendJoin(
  friend: Friend,
  list: VersionList | null | undefined,
  selected: string | null | undefined,
  phase: Phase,
): FriendJoin {
  const server = friend.server ?? '';
  const wanted = friend.mc ?? selected ?? null;
  const usable = friend.mc ? listsMc(list, friend.mc) : isKnownKey(list, selected);
  const key = usable ? wanted : null;
  const mc = friend.mc ?? (selected ? versionOf(selected) : '?');
  if (phase !== 'idle') return { key, disabled: true, tooltip: { key: 'friends.joinBusy', params: {} } };
  if (key) return { key, disabled: false, tooltip: { key: 'friends.joinTitle', params: { mc, server } } };
  return { key: null, disabled: true, tooltip: { key: 'friends.joinNoVersion', params: { mc } } };
}

// An invite's own version when the list has it, else whatever is selected (null: nothing).
export function inviteJoin(
  invite: ServerInvite,
  list: VersionList | null | undefined,
  selected: string | null | undefined,
): { key: string; server: string; serverName: string } | null {
  const key = invite.mc && listsMc(list, invite.mc) ? invite.mc : (selected ?? null);
  if (!key) return null;
  return { key, server: invite.address, serverName: invite.server || invite.name };
}
