import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';
import { NAME_RULE, orderFriends, playerCommand, playersNotice, validName } from './players';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const SERVER = {
  id: 'lobby',
  name: 'Lobby',
  loader: 'paper',
  mc: '1.21.4',
  ramMb: 4096,
  port: 25565,
  status: 'running',
  players: ['Steve', '@a'],
  eulaAccepted: true,
  public: false,
};
const LISTS = { ops: ['Alex', 'Alex Steve'], whitelist: [], banned: ['Kai'], whitelistOn: true };
const friend = (uuid: string, name: string, online: boolean) => ({ uuid, name, online });
const FRIENDS = { friends: [friend('u1', 'Kai', false), friend('u2', 'Noor', true), friend('u3', 'Ivy', false)], incoming: [], outgoing: [], invites: [] };

let close: (() => void) | null = null;

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  backend.answer('hosting_players', structuredClone(LISTS));
  backend.answer('hosting_command', null);
  backend.answer('friends_sync', structuredClone(FRIENDS));
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

async function show(server: object = {}) {
  const page = await freshPage();
  const { liveProps } = await import('../../lib/testing/liveProps.svelte');
  const props = liveProps({ server: { ...structuredClone(SERVER), ...server }, running: true });
  const { default: ServerPlayersTab } = await import('./ServerPlayersTab.svelte');
  close = await showScreen(ServerPlayersTab, props);
  return { page, props };
}

const button = (selector: string) => $(selector) as HTMLButtonElement;
const field = (name: string) => $(`[data-field="${name}"]`) as HTMLInputElement;
async function type(name: string, value: string) {
  field(name).value = value;
  field(name).dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}
async function click(selector: string) {
  button(selector).click();
  await settle();
}
const sent = () => backend.callsOf('hosting_command').map((a) => a.command);
const online = (name: string, act: string) => `[data-online-player="${name}"] [data-act="${act}"]`;
const listed = (name: string) => `[data-listed="${name}"] [data-act="undo"]`;

describe('rules', () => {
  it.each([
    ['Alex_99', true],
    ['abcdefghijklmnop', true],
    [' Steve ', true],
    ['Alex-1', false],
    ['', false],
    ['abcdefghijklmnopq', false],
    ['@a', false],
    ['Alex Steve', false],
    ['Steve\nop Kai', false],
  ])('%j is a name: %s', (name, ok) => {
    expect(validName(name)).toBe(ok);
  });

  it('builds only the commands it may send', () => {
    expect(NAME_RULE.source).toBe('^[A-Za-z0-9_]{1,16}$');
    expect([
      playerCommand('say', '  Hello all '),
      playerCommand('say', '   '),
      playerCommand('ban', ' Steve '),
      playerCommand('op', '@a'),
      playerCommand('whitelist', 'on'),
      playerCommand('whitelist', 'maybe'),
    ]).toEqual(['say Hello all', null, 'ban Steve', null, 'whitelist on', null]);
  });

  it('orders friends online first, else as listed, and picks the notice by status', () => {
    expect(orderFriends(FRIENDS.friends as never).map((f) => f.name)).toEqual(['Noor', 'Kai', 'Ivy']);
    expect(['running', 'starting', 'stopping', 'stopped', 'installing'].map(playersNotice)).toEqual([
      null,
      'srv.players.starting',
      'srv.players.starting',
      'srv.players.needRunning',
      'srv.players.needRunning',
    ]);
  });
});

describe('commands', () => {
  it.each([
    ['say', async () => (await type('say', '  Hello all  '), await click('[data-act="say"]')), 'say Hello all'],
    ['make operator (online)', () => click(online('Steve', 'op')), 'op Steve'],
    ['kick', () => click(online('Steve', 'kick')), 'kick Steve'],
    ['ban (online)', () => click(online('Steve', 'ban')), 'ban Steve'],
    ['make operator (field)', async () => (await type('name', ' Steve '), await click('[data-act="makeOp"]')), 'op Steve'],
    ['whitelist add', async () => (await type('name', 'Steve'), await click('[data-act="addWhitelist"]')), 'whitelist add Steve'],
    ['ban (field)', async () => (await type('name', 'Steve'), await click('[data-act="banName"]')), 'ban Steve'],
    ['deop', () => click(listed('Alex')), 'deop Alex'],
    ['pardon', () => click(listed('Kai')), 'pardon Kai'],
    ['whitelist off', () => click('[data-switch="whitelist"]'), 'whitelist off'],
  ])('%s sends its command, the fields clear, the lists load again 900 ms later', async (_, run, command) => {
    await show();
    expect(backend.callsOf('hosting_players')).toEqual([{ id: 'lobby' }]);
    await run();
    expect(backend.callsOf('hosting_command')).toEqual([{ id: 'lobby', command }]);
    expect([field('say').value, field('name').value]).toEqual(['', '']);
    await vi.advanceTimersByTimeAsync(899);
    expect(backend.callsOf('hosting_players')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.callsOf('hosting_players')).toHaveLength(2);
  });

  it('sends whitelist removals and turning the whitelist on from the lists', async () => {
    backend.answer('hosting_players', { ...LISTS, whitelist: ['Noor'], whitelistOn: false });
    await show();
    await click(listed('Noor'));
    await click('[data-switch="whitelist"]');
    expect(sent()).toEqual(['whitelist remove Noor', 'whitelist on']);
  });

  it('sends nothing for a blank message or a name that is not one', async () => {
    await show();
    await type('say', '   ');
    expect(button('[data-act="say"]').disabled).toBe(true);
    $('[data-form="say"]')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    for (const bad of ['Alex-1', 'abcdefghijklmnopq', '']) {
      await type('name', bad);
      expect(['makeOp', 'addWhitelist', 'banName'].map((a) => button(`[data-act="${a}"]`).disabled)).toEqual([true, true, true]);
    }
    expect(sent()).toEqual([]);
  });

  it('keeps names that are not names away from op, kick, ban and the list undos', async () => {
    await show();
    expect(['op', 'kick', 'ban'].map((a) => [button(online('Steve', a)).disabled, button(online('@a', a)).disabled])).toEqual([
      [false, true],
      [false, true],
      [false, true],
    ]);
    expect([button(listed('Alex')).disabled, button(listed('Alex Steve')).disabled]).toEqual([false, true]);
    button(online('@a', 'ban')).click();
    button(listed('Alex Steve')).click();
    await settle();
    expect(sent()).toEqual([]);
  });

  it('toasts a failure alone, reloads nothing, and puts the switch back', async () => {
    backend.answer('hosting_command', fail("The server isn't running."));
    const { page } = await show();
    await click('[data-switch="whitelist"]');
    expect($('[data-switch="whitelist"]')!.getAttribute('aria-checked')).toBe('true');
    expect(toastsOf(page)).toEqual([['error', null, "The server isn't running."]]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(backend.callsOf('hosting_players')).toHaveLength(1);
  });
});

describe('the section', () => {
  const controls = () => $$('[data-players-tab] button, [data-players-tab] input') as (HTMLButtonElement | HTMLInputElement)[];

  it.each([
    ['starting', 'starting', "The server is starting. Player actions work once it's running."],
    ['stopping', 'starting', "The server is starting. Player actions work once it's running."],
    ['stopped', 'needRunning', "Start the server to change players. The lists below show what's saved."],
  ])('%s: the notice, every control disabled, the saved lists shown', async (status, notice, words) => {
    await show({ status });
    expect([$('[data-notice]')!.dataset.notice, text($('[data-notice]'))]).toEqual([notice, words]);
    await type('name', 'Steve');
    await type('say', 'hi');
    expect(controls().length).toBeGreaterThan(8);
    expect(controls().filter((c) => !c.disabled)).toEqual([]);
    expect(text($('[data-listed="Kai"]'))).toContain('Kai');
  });

  it('comes alive when the server runs', async () => {
    const { props } = await show({ status: 'starting' });
    props.server = { ...props.server, status: 'running' };
    await settle();
    expect($('[data-notice]')).toBeNull();
    expect(button(online('Steve', 'op')).disabled).toBe(false);
  });

  it('shows the three lists with counts, empty texts and undo labels, and the switch', async () => {
    await show();
    expect(
      $$('[data-list]').map((s) => [text($('h3', s)), text($('[data-empty]', s)), $$('[data-act="undo"]', s).map((b) => text(b))]),
    ).toEqual([
      ['Operators 2', '', ['Remove', 'Remove']],
      ['Whitelist 0', 'Nobody is on the whitelist.', []],
      ['Banned 1', '', ['Unban']],
    ]);
    expect($('[data-switch="whitelist"]')!.getAttribute('aria-checked')).toBe('true');
    backend.answer('hosting_players', { ops: [], whitelist: ['Noor'], banned: [], whitelistOn: false });
    await click(listed('Kai'));
    await vi.advanceTimersByTimeAsync(900);
    expect($$('[data-list] [data-empty]').map((e) => text(e))).toEqual(['Nobody has operator rights.', 'Nobody is banned.']);
    expect($('[data-switch="whitelist"]')!.getAttribute('aria-checked')).toBe('false');
  });

  it('shows nobody online, a skeleton while loading, then an error with Try again', async () => {
    const pending = deferred();
    backend.answer('hosting_players', pending.promise, structuredClone(LISTS));
    await show({ players: [] });
    expect(text($('[data-nobody]'))).toBe('Nobody is online.');
    expect([$$('[data-skeleton]').length, $('[data-switch]')]).toEqual([3, null]);
    pending.resolve(fail("Couldn't read ops.json."));
    await settle();
    expect(text($('[data-load-error]'))).toBe("Couldn't read ops.json. Try again");
    $('[data-load-error] button')!.click();
    await settle();
    expect($$('[data-list]')).toHaveLength(3);
    expect($('[data-load-error]')).toBeNull();
  });
});

describe('invite card', () => {
  const PUBLIC = { public: true, publicAddress: 'lobby.example.gg:25565' };
  const rows = () => $$('[data-friend]').map((r) => [text($('[data-name]', r)), r.querySelector('[data-online]')!.getAttribute('data-online')]);

  it.each([
    ['public with an address', PUBLIC, true],
    ['public without one', { public: true, publicAddress: null }, false],
    ['private', { public: false, publicAddress: 'lobby.example.gg:25565' }, false],
  ])('%s: card shown %s', async (_, server, shown) => {
    await show(server);
    expect($('[data-card="invite"]') !== null).toBe(shown);
    expect(backend.callsOf('friends_sync')).toHaveLength(shown ? 1 : 0);
  });

  it('lists friends online first; Invite sends the server, shows Invited until the tab is left', async () => {
    const { page } = await show(PUBLIC);
    expect(rows()).toEqual([
      ['Noor', 'true'],
      ['Kai', 'false'],
      ['Ivy', 'false'],
    ]);
    expect(page.CommunityCache.friends?.friends).toHaveLength(3);
    const pending = deferred();
    backend.answer('friends_invite', pending.promise, null);
    button('[data-friend="u1"] [data-act="invite"]').click();
    await settle();
    // One invitation at a time.
    expect($$('[data-act="invite"]').map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true, true]);
    expect($('[data-friend="u1"] [data-spinner]')).not.toBeNull();
    pending.resolve(null);
    await settle();
    expect(backend.callsOf('friends_invite')).toEqual([{ name: 'Kai', address: 'lobby.example.gg:25565', mc: '1.21.4', server: 'Lobby' }]);
    expect(text($('[data-friend="u1"] [data-invited]'))).toBe('Invited');
    expect($$('[data-act="invite"]').map((b) => (b as HTMLButtonElement).disabled)).toEqual([false, false]);
    close?.();
    close = null;
    await show(PUBLIC);
    expect($('[data-invited]')).toBeNull();
  });

  it('toasts a failed invite under the name and offers it again', async () => {
    backend.answer('friends_invite', fail('That player has invites turned off.'));
    const { page } = await show(PUBLIC);
    await click('[data-friend="u2"] [data-act="invite"]');
    expect(toastsOf(page)).toEqual([['error', "Couldn't invite Noor", 'That player has invites turned off.']]);
    expect($('[data-friend="u2"] [data-act="invite"]')).not.toBeNull();
  });

  it('says to add friends when the lists cannot be read', async () => {
    backend.answer('friends_sync', fail('Sign in first.'));
    await show(PUBLIC);
    expect([text($('[data-no-friends]')), $$('[data-friend]').length]).toEqual(['Add friends in the Friends tab first.', 0]);
  });

  it('sends an empty address for a server that has none', async () => {
    await freshPage();
    const { default: InviteFriendsCard } = await import('./InviteFriendsCard.svelte');
    close = await showScreen(InviteFriendsCard, { server: { ...SERVER, public: true } });
    await click('[data-friend="u3"] [data-act="invite"]');
    expect(backend.callsOf('friends_invite')).toEqual([{ name: 'Ivy', address: '', mc: '1.21.4', server: 'Lobby' }]);
  });
});

describe('texts', () => {
  it('has every key of the section in English', async () => {
    const { en } = await import('../../lib/texts/en');
    const table = en as Record<string, unknown>;
    const expected = {
      'srv.players.needRunning': "Start the server to change players. The lists below show what's saved.",
      'srv.players.starting': "The server is starting. Player actions work once it's running.",
      'srv.players.online': 'Online now',
      'srv.players.nobody': 'Nobody is online.',
      'srv.players.op': 'Make operator',
      'srv.players.kick': 'Kick',
      'srv.players.ban': 'Ban',
      'srv.players.say': 'Message everyone on the server',
      'srv.players.send': 'Send',
      'srv.players.add': 'Add a player',
      'skins.playerName': 'Minecraft name',
      'srv.players.makeOp': 'Make operator',
      'srv.players.addWhitelist': 'Add to whitelist',
      'srv.players.whitelistOn': 'Only allow whitelisted players',
      'srv.players.whitelistHint': 'Anyone else is refused when they join.',
      'srv.players.ops': 'Operators',
      'srv.players.opsEmpty': 'Nobody has operator rights.',
      'srv.players.deop': 'Remove',
      'srv.players.whitelist': 'Whitelist',
      'srv.players.whitelistEmpty': 'Nobody is on the whitelist.',
      'srv.players.banned': 'Banned',
      'srv.players.bannedEmpty': 'Nobody is banned.',
      'srv.players.pardon': 'Unban',
      'common.remove': 'Remove',
      'common.tryAgain': 'Try again',
      'srv.invite.title': 'Invite friends',
      'srv.invite.text': 'They get your public address in Friends and can join with one click.',
      'srv.invite.send': 'Invite',
      'srv.invite.sent': 'Invited',
      'srv.invite.noFriends': 'Add friends in the Friends tab first.',
      'srv.invite.failed': "Couldn't invite {name}",
    };
    expect(Object.fromEntries(Object.keys(expected).map((k) => [k, table[k]]))).toEqual(expected);
  });
});
