// The players section's rules, apart from the screen: which names may go into a console
// command, the commands themselves, the saved lists' sections, the order of the friends to
// invite, and the notice above the section.
import type { PlayerLists } from '../../lib/generated/records/hostadmin';
import type { Friend } from '../../lib/generated/records/social';

// A Minecraft name. Every name passes it before it reaches a command, also the names read
// from the server's console and files: a target selector such as "@a" or a name with blanks
// would make "op" or "ban" act on others.
export const NAME_RULE = /^[A-Za-z0-9_]{1,16}$/;

export function validName(name: string): boolean {
  return NAME_RULE.test(name.trim());
}

// Commands that act on one player.
export type NameVerb = 'op' | 'kick' | 'ban' | 'whitelist add' | 'deop' | 'whitelist remove' | 'pardon';

// The console command for an action: "say" with a message, "whitelist" with "on" or "off", or
// a verb with a player name. Null when nothing may be sent: a blank message, or a name that
// isn't one.
export function playerCommand(verb: NameVerb | 'say' | 'whitelist', arg: string): string | null {
  const value = arg.trim();
  if (verb === 'say') return value ? `say ${value}` : null;
  if (verb === 'whitelist') return value === 'on' || value === 'off' ? `whitelist ${value}` : null;
  return NAME_RULE.test(value) ? `${verb} ${value}` : null;
}

export type ListKey = 'ops' | 'whitelist' | 'banned';

export interface ListSection {
  key: ListKey;
  title: string;
  empty: string;
  undo: NameVerb;
  undoLabel: string;
}

export const LIST_SECTIONS: readonly ListSection[] = [
  { key: 'ops', title: 'srv.players.ops', empty: 'srv.players.opsEmpty', undo: 'deop', undoLabel: 'srv.players.deop' },
  { key: 'whitelist', title: 'srv.players.whitelist', empty: 'srv.players.whitelistEmpty', undo: 'whitelist remove', undoLabel: 'common.remove' },
  { key: 'banned', title: 'srv.players.banned', empty: 'srv.players.bannedEmpty', undo: 'pardon', undoLabel: 'srv.players.pardon' },
];

const names = (v: unknown): string[] => (Array.isArray(v) ? v.filter((n): n is string => typeof n === 'string') : []);

// The back end's answer as the section reads it; anything missing is an empty list.
export function readPlayerLists(answer: PlayerLists | null): PlayerLists {
  const a: Partial<PlayerLists> = typeof answer === 'object' && answer !== null ? answer : {};
  return { ops: names(a.ops), whitelist: names(a.whitelist), banned: names(a.banned), whitelistOn: a.whitelistOn === true };
}

// Online friends first; otherwise the community's own order.
export function orderFriends(friends: readonly Friend[]): Friend[] {
  return [...friends.filter((f) => f.online), ...friends.filter((f) => !f.online)];
}

// The notice above the section for a server status, or null while it runs.
export function playersNotice(status: string): string | null {
  if (status === 'running') return null;
  return status === 'starting' || status === 'stopping' ? 'srv.players.starting' : 'srv.players.needRunning';
}
