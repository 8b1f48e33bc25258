// The answer of every friends command, turned into one fixed record: screens never read the
// service's answer raw.
import { listOr, isObject, type Raw } from '../json';
import type { Friend, FriendLists } from '../generated/records/social';

function trimmedOrNull(v: unknown): string | null {
  if (typeof v !== 'string') return null;
  const t = v.trim();
  return t ? t : null;
}

function friend(e: Raw & { uuid: string }): Friend {
  return {
    uuid: e.uuid,
    name: typeof e.name === 'string' ? e.name : '',
    online: e.online === true,
    server: trimmedOrNull(e.server),
    mc: trimmedOrNull(e.mc),
    supporter: e.supporter === true,
    vip: e.vip === true,
  };
}

function friendList(v: unknown): Friend[] {
  if (!Array.isArray(v)) return [];
  return v.filter((e): e is Raw & { uuid: string } => isObject(e) && typeof e.uuid === 'string').map(friend);
}

export function normalizeFriendLists(answer: FriendLists | null): FriendLists {
  const a: Partial<FriendLists> = isObject(answer) ? answer : {};
  return {
    friends: friendList(a.friends),
    incoming: friendList(a.incoming),
    outgoing: friendList(a.outgoing),
    invites: listOr(a.invites),
  };
}
