import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';
import { signedInApp } from '../../lib/testing/signedInApp';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const FRIENDS_VERSIONS = {
  recommended: ['1.21.4'],
  versions: [
    { mc: '1.21.4', installed: true },
    { mc: '1.20.1', installed: true },
  ],
  instances: [{ id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', loader: 'fabric', installed: true }],
};
const person = (uuid: string, name: string, over: Record<string, unknown> = {}) => ({
  uuid,
  name,
  online: false,
  server: null,
  mc: null,
  supporter: false,
  vip: false,
  ...over,
});
const LEO = person('u-leo', 'Leo');
const MIA = person('u-mia', 'Mia', { online: true, mc: '1.20.1' });
const SAM = person('u-sam', 'Sam', { online: true, server: 'play.example.net', mc: '1.21.4', vip: true });
const NOA = person('u-noa', 'Noa', { online: true, server: 'mc.noa.test:25566' });
const ODD = person('u-odd', 'Odd', { online: true, server: 'old.example.net', mc: '1.8.9' });
const KAI = person('u-kai', 'Kai', { supporter: true });
const NAMELESS = person('u-none', '');
const JO_INVITE = { uuid: 'u-jo', name: 'Jo', address: 'jo.example.net', server: "Jo's world", mc: '1.20.1' };
const LISTS = { friends: [LEO, MIA, SAM, NOA, ODD], incoming: [KAI], outgoing: [NAMELESS], invites: [JO_INVITE] };

let closePage: (() => void) | null = null;

async function openFriends(before: (p: Awaited<ReturnType<typeof freshPage>>) => unknown = () => {}) {
  const p = await freshPage();
  p.setCommunityOwner('me');
  p.AppState.selected = '1.21.4';
  await before(p);
  closePage?.();
  const { default: FriendsPage } = await import('./FriendsPage.svelte');
  closePage = await showScreen(FriendsPage);
  await settle();
  return { ...p, ...(await import('../../lib/state/chat.svelte')) };
}

// The version list already loaded, so the page keeps this selection.
function listedWith(p: Awaited<ReturnType<typeof freshPage>>, selected: string | null) {
  p.AppState.versions = structuredClone(FRIENDS_VERSIONS) as never;
  p.AppState.selected = selected;
}

const sections = () => $$('[data-section]').map((s) => [s.getAttribute('data-section'), text($('h2', s))]);
const cardOf = (uuid: string) => $(`[data-friend="${uuid}"], [data-request="${uuid}"], [data-invite="${uuid}"]`)!;
const actOf = (uuid: string, act: string) => $(`[data-act="${act}"]`, cardOf(uuid)) as HTMLButtonElement | null;
const dialogOf = () => $('[role="dialog"]');

async function click(el: HTMLElement | null) {
  el!.click();
  await settle();
}

// Long enough for a closing dialog to finish its way out.
const dialogGone = () => vi.advanceTimersByTimeAsync(500);

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  backend.answer('list_versions', structuredClone(FRIENDS_VERSIONS));
  backend.answer('friends_sync', structuredClone(LISTS));
  backend.answer('get_instance', { optimizations: [] });
  backend.answer('mods_check', []);
});
afterEach(() => {
  closePage?.();
  closePage = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('friends page lists', () => {
  it('shows the sections in order with counts, friends ranked by where they are, ties as sent', async () => {
    await openFriends();
    expect(sections()).toEqual([
      ['invites', 'Server invites 1'],
      ['incoming', 'Requests for you 1'],
      ['friends', 'Friends 5'],
      ['outgoing', 'Sent requests 1'],
    ]);
    expect($$('[data-friend]').map((c) => c.getAttribute('data-friend'))).toEqual(['u-sam', 'u-noa', 'u-odd', 'u-mia', 'u-leo']);
    expect([text($('[data-text]', cardOf('u-jo'))), text(cardOf('u-kai')), text(cardOf('u-none'))]).toEqual([
      "invites you to Jo's world on 1.20.1",
      'Kai wants to be friends Accept Decline',
      'Unknown player Waiting for an answer Cancel',
    ]);
    expect($('[aria-label="Supporter"]', cardOf('u-kai'))).not.toBeNull();
  });

  it('without friends or requests: only the friends heading and its empty notice', async () => {
    backend.answer('friends_sync', { friends: [], incoming: [], outgoing: [], invites: [] });
    await openFriends();
    expect([sections(), text($('[data-empty]'))]).toEqual([
      [['friends', 'Friends 0']],
      'No friends yet Add someone by their Minecraft name above. When they accept, they show up here.',
    ]);
  });

  it('loading: four skeletons and the refresh disabled; a failure without lists: the notice and Try again; with lists: they stay', async () => {
    const first = deferred();
    backend.answer('friends_sync', first.promise, structuredClone(LISTS), fail('Service down.'));
    await openFriends();
    expect([$$('[data-skeleton]').length, ($('[data-act="refresh"]') as HTMLButtonElement).disabled]).toEqual([4, true]);
    first.resolve(fail("Couldn't reach the Quarven website."));
    await settle();
    expect([text($('[data-load-error]')), $$('[data-skeleton]').length]).toEqual([
      "Couldn't load your friends Couldn't reach the Quarven website. Try again",
      0,
    ]);
    // The player's own retry: the account key, held back after its failure, is asked for at once.
    await click($('[data-load-error] button'));
    expect(sections()).toHaveLength(4);
    expect(backend.calls.map((c) => c.cmd).filter((c) => c === 'friends_sync' || c === 'account_key_retry').slice(-3)).toEqual([
      'friends_sync',
      'account_key_retry',
      'friends_sync',
    ]);
    await click($('[data-act="refresh"]'));
    expect([sections().length, $('[data-load-error]'), backend.callsOf('friends_sync').length]).toEqual([4, null, 3]);
  });
});

describe('friend cards and joining', () => {
  it.each([
    ['u-sam', 'idle', 'Playing on play.example.net · 1.21.4', false, 'Start Minecraft 1.21.4 and join play.example.net'],
    ['u-noa', 'idle', 'Playing on mc.noa.test:25566', false, 'Start Minecraft 1.21.4 and join mc.noa.test:25566'],
    ['u-odd', 'idle', 'Playing on old.example.net · 1.8.9', true, "Quarven isn't available for Minecraft 1.8.9."],
    ['u-sam', 'running', 'Playing on play.example.net · 1.21.4', true, 'The game is already starting or running.'],
    ['u-mia', 'idle', 'Online · 1.20.1', null, null],
    ['u-leo', 'idle', 'Open profile', null, null],
  ])('%s while %s: "%s", Join disabled=%s', async (uuid, phase, status, disabled, title) => {
    await openFriends((p) => (p.GameState.phase = phase as never));
    const join = actOf(uuid, 'join');
    expect([text($('[data-status]', cardOf(uuid))), join?.disabled ?? null, join?.title ?? null]).toEqual([status, disabled, title]);
  });

  it.each([
    ['a plain version', '1.20.1', false, 'Start Minecraft 1.20.1 and join mc.noa.test:25566'],
    ['a listed profile', '1.21.4@pvp', false, 'Start Minecraft 1.21.4 and join mc.noa.test:25566'],
    ['an unknown profile', '1.21.4@gone', true, "Quarven isn't available for Minecraft 1.21.4."],
    ['nothing', null, true, "Quarven isn't available for Minecraft ?."],
  ])('a friend without a version uses the selection: %s', async (_, selected, disabled, title) => {
    await openFriends((p) => listedWith(p, selected));
    const join = actOf('u-noa', 'join')!;
    expect([join.disabled, join.title]).toEqual([disabled, title]);
  });

  it('Join goes home and starts the installation on the friend\'s server; the selected profile stands in when the friend has no version', async () => {
    const p = await openFriends((page) => (page.AppState.selected = '1.21.4@pvp'));
    p.AppState.page = 'friends';
    await click(actOf('u-sam', 'join'));
    await settle();
    expect([p.AppState.page, p.GameState.mc, p.GameState.server, backend.callsOf('launch')]).toEqual([
      'home',
      '1.21.4',
      'play.example.net',
      [{ mc: '1.21.4', server: 'play.example.net' }],
    ]);
    p.GameState.phase = 'idle';
    await settle();
    await click(actOf('u-noa', 'join'));
    await settle();
    expect(backend.callsOf('launch')[1]).toEqual({ mc: '1.21.4@pvp', server: 'mc.noa.test:25566' });
  });

  it.each([
    ['a listed version', '1.20.1', '1.21.4', '1.20.1'],
    ['an unlisted version', '1.12.2', '1.21.4@pvp', '1.21.4@pvp'],
    ['no selection', '1.12.2', null, null],
  ])('an invite with %s starts %s', async (_, mc, selected, started) => {
    backend.answer('friends_sync', { ...structuredClone(LISTS), invites: [{ ...JO_INVITE, mc }] });
    const p = await openFriends((page) => listedWith(page, selected));
    await click(actOf('u-jo', 'join'));
    await settle();
    expect(backend.callsOf('launch')).toEqual(started ? [{ mc: started, server: 'jo.example.net' }] : []);
    if (started) expect(p.AppState.lastJoin).toMatchObject({ server: 'jo.example.net', name: "Jo's world" });
  });

  it('the message button shows the friend\'s unread count, "9+" above 9, and opens the chat; no name disables it', async () => {
    backend.answer('friends_sync', { ...structuredClone(LISTS), friends: [SAM, MIA, { ...NAMELESS, uuid: 'u-x' }] });
    backend.answer('chat_history', []);
    const p = await openFriends();
    p.ChatStore.unread = { 'u-sam': 12, 'u-mia': 3 };
    await settle();
    expect(['u-sam', 'u-mia'].map((u) => text($('[data-unread]', cardOf(u))))).toEqual(['9+', '3']);
    expect([actOf('u-x', 'chat')!.disabled, actOf('u-x', 'profile')!.disabled, actOf('u-sam', 'chat')!.title]).toEqual([
      true,
      true,
      'Message Sam',
    ]);
    await click(actOf('u-sam', 'chat'));
    expect([text($('[role="dialog"] h2')), p.ChatStore.open, p.ChatStore.unread['u-sam']]).toEqual(['Sam', 'u-sam', 0]);
  });
});

describe('friend actions', () => {
  it('one action at a time: all buttons wait, the spinner on its own; Accept toasts with the name', async () => {
    const answer = deferred();
    backend.answer('friends_respond', answer.promise);
    const p = await openFriends();
    await click(actOf('u-kai', 'accept'));
    const buttons = [actOf('u-kai', 'accept'), actOf('u-kai', 'decline'), actOf('u-none', 'decline'), actOf('u-sam', 'remove')];
    expect(buttons.map((b) => b!.disabled)).toEqual([true, true, true, true]);
    expect([!!$('[data-spinner]', actOf('u-kai', 'accept')!), !!$('[data-spinner]', actOf('u-kai', 'decline')!)]).toEqual([true, false]);
    answer.resolve({ ...structuredClone(LISTS), incoming: [], friends: [...LISTS.friends, KAI] });
    await settle();
    expect([backend.callsOf('friends_respond'), toastsOf(p), actOf('u-sam', 'remove')!.disabled]).toEqual([
      [{ action: 'accept', other: 'u-kai' }],
      [['ok', 'Request accepted', 'You and Kai are friends now.']],
      false,
    ]);
    expect(sections()[1]).toEqual(['friends', 'Friends 6']);
  });

  it.each([
    ['accept', 'u-kai', 'Kai', fail('Gone.'), ['error', "Couldn't accept the request", 'Gone.']],
    ['decline', 'u-kai', 'Kai', fail('Gone.'), ['error', "Couldn't answer the request", 'Gone.']],
    ['decline', 'u-none', '', fail('Gone.'), ['error', "Couldn't answer the request", 'Gone.']],
    ['decline', 'u-none', '', LISTS, null],
  ])('%s on %s (name "%s")', async (action, uuid, _, answer, shown) => {
    backend.answer('friends_respond', answer);
    const p = await openFriends();
    await click(actOf(uuid, action));
    expect([backend.callsOf('friends_respond'), toastsOf(p)]).toEqual([[{ action, other: uuid }], shown ? [shown] : []]);
  });

  it.each([
    ['Sam', 'u-sam', 'Remove Sam?', 'Sam is no longer on your friends list.'],
    ['no name', 'u-x', 'Remove this friend?', "They're no longer on your friends list."],
  ])('removing a friend with %s asks first', async (_, uuid, title, toastText) => {
    backend.answer('friends_sync', { ...structuredClone(LISTS), friends: [SAM, { ...NAMELESS, uuid: 'u-x' }] });
    backend.answer('friends_respond', { ...structuredClone(LISTS), friends: [] }, fail('Try later.'));
    const p = await openFriends();
    await click(actOf(uuid, 'remove'));
    expect([text($('h2', dialogOf()!)), text($('.subtitle', dialogOf()!))]).toEqual([title, 'You can send a new request later.']);
    await click($('[data-act="keep"]'));
    await dialogGone();
    expect([dialogOf(), backend.callsOf('friends_respond')]).toEqual([null, []]);
    await click(actOf(uuid, 'remove'));
    await click($('[data-confirm]'));
    await dialogGone();
    expect([dialogOf(), backend.callsOf('friends_respond'), toastsOf(p)]).toEqual([
      null,
      [{ action: 'remove', other: uuid }],
      [['info', null, toastText]],
    ]);
  });

  it('a failed removal toasts under its title; a failed invite Decline toasts the sentence, a good one takes the new lists', async () => {
    backend.answer('friends_respond', fail('Try later.'));
    backend.answer('friends_invite_dismiss', fail('No such invite.'), { ...structuredClone(LISTS), invites: [] });
    const p = await openFriends();
    await click(actOf('u-sam', 'remove'));
    await click($('[data-confirm]'));
    await click(actOf('u-jo', 'decline'));
    expect(toastsOf(p)).toEqual([
      ['error', "Couldn't remove the friend", 'Try later.'],
      ['error', null, 'No such invite.'],
    ]);
    await click(actOf('u-jo', 'decline'));
    expect([backend.callsOf('friends_invite_dismiss'), sections()[0]]).toEqual([
      [{ from: 'u-jo' }, { from: 'u-jo' }],
      ['incoming', 'Requests for you 1'],
    ]);
  });
});

describe('adding a friend', () => {
  const field = () => $('[data-add] input') as HTMLInputElement;
  const send = () => $('[data-add] [data-act="send"]') as HTMLButtonElement;
  async function typeName(value: string) {
    field().value = value;
    field().dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
  }

  it.each([
    ['ab', true],
    ['a-b', true],
    ['Alex-1', true],
    ['abc', false],
    ['  Alex_1  ', false],
  ])('"%s" leaves the button disabled=%s', async (name, disabled) => {
    await openFriends();
    await typeName(name);
    expect(send().disabled).toBe(disabled);
  });

  it('keeps 16 characters; sends the trimmed name with a spinner, then toasts, clears and reloads', async () => {
    const answer = deferred();
    backend.answer('friends_request', answer.promise, { status: 'pending' });
    const p = await openFriends();
    await typeName('abcdefghijklmnopq');
    expect(field().value).toBe('abcdefghijklmnop');
    await typeName('  Alex_1  ');
    await click(send());
    expect([text(send()), send().disabled, !!$('[data-spinner]', send())]).toEqual(['Sending', true, true]);
    answer.resolve({ status: 'friends' });
    await settle();
    expect([backend.callsOf('friends_request'), field().value, text(send()), backend.callsOf('friends_sync').length]).toEqual([
      [{ name: 'Alex_1' }],
      '',
      'Send request',
      2,
    ]);
    await typeName('Steve');
    await click(send());
    expect(toastsOf(p)).toEqual([
      ['ok', 'Friend added', 'You and Alex_1 are friends now.'],
      ['ok', 'Request sent to Steve', "They'll see it in the launcher, in game and on the Quarven website."],
    ]);
  });

  it('a refusal shows its sentence under the form and keeps the name; typing clears it', async () => {
    backend.answer('friends_request', fail("That's you. Pick someone else."));
    const p = await openFriends();
    await typeName('Alex');
    await click(send());
    expect([text($('[data-add-error]')), field().value, toastsOf(p), send().disabled]).toEqual([
      "That's you. Pick someone else.",
      'Alex',
      [],
      false,
    ]);
    await typeName('Alex2');
    expect($('[data-add-error]')).toBeNull();
  });
});

describe('a change of player', () => {
  it("builds the page anew: the new player's lists load and the open chat is gone", async () => {
    backend.answer('chat_history', []);
    const app = await signedInApp(structuredClone(FRIENDS_VERSIONS));
    try {
      const { default: FriendsPage } = await import('./FriendsPage.svelte');
      const { ChatStore } = await import('../../lib/state/chat.svelte');
      app.registerScreen('friends', FriendsPage);
      app.goTo('friends');
      await vi.advanceTimersByTimeAsync(1_000);
      await click(actOf('u-sam', 'chat'));
      expect([text($('[role="dialog"] h2')), ChatStore.open]).toEqual(['Sam', 'u-sam']);
      backend.answer('friends_sync', { friends: [person('u-tom', 'Tom')], incoming: [], outgoing: [], invites: [] });
      app.AppState.auth = { configured: true, loggedIn: true, profile: { id: 's2', name: 'Steve' } };
      await vi.advanceTimersByTimeAsync(1_000);
      expect([dialogOf(), ChatStore.open, $$('[data-friend]').map((c) => c.getAttribute('data-friend'))]).toEqual([null, null, ['u-tom']]);
    } finally {
      app.close();
    }
  });
});

describe('texts', () => {
  it('the English texts the page shows in its own words', async () => {
    const { en } = await import('../../lib/texts/en');
    const table = en as Record<string, unknown>;
    expect({
      'friends.subtitle': table['friends.subtitle'],
      'friends.addHint': table['friends.addHint'],
      'friends.openProfileOf': table['friends.openProfileOf'],
      'friends.removeName': table['friends.removeName'],
      'friends.removeConfirmText': table['friends.removeConfirmText'],
      'hosting.joinButton': table['hosting.joinButton'],
      'chat.older': table['chat.older'],
      'chat.placeholder': table['chat.placeholder'],
      'chat.send': table['chat.send'],
      'chat.report': table['chat.report'],
      'chat.block': table['chat.block'],
      'chat.unblock': table['chat.unblock'],
    }).toEqual({
      'friends.subtitle': 'Your Quarven friends. Requests you send here also show up in game and on the Quarven website.',
      'friends.addHint': 'Type their Minecraft name. They need to have played with Quarven once.',
      'friends.openProfileOf': "Open {name}'s profile",
      'friends.removeName': 'Remove {name}',
      'friends.removeConfirmText': "They won't be on your Quarven friends list anymore, in the launcher, in game or on the website.",
      'hosting.joinButton': 'Join',
      'chat.older': 'Show older messages',
      'chat.placeholder': 'Message {name}',
      'chat.send': 'Send',
      'chat.report': 'Report',
      'chat.block': 'Block',
      'chat.unblock': 'Unblock',
    });
  });
});
