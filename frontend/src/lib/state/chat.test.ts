import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../testing/fakeBackend';
import { freshPage, settle, toastsOf } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const SAM = 'uuid-sam';
const KAI = 'uuid-kai';
const ZED = 'uuid-zed';

const chatMsg = (id: number, other: string, mine = false) => ({ id, with: other, mine, text: `text ${id}`, sent: NOW + id });
const chatSyncOf = (over: Record<string, unknown> = {}) => ({ latest: 0, unread: {}, blocked: [], muted: null, messages: [], ...over });
const chatPageOf = (from: number, count: number) => Array.from({ length: count }, (_, i) => chatMsg(from + i, SAM, i % 2 === 0));

async function chatPage() {
  const p = await freshPage();
  const chat = await import('./chat.svelte');
  p.CommunityCache.friends = {
    friends: [
      { uuid: SAM, name: 'Sam', online: true, server: null, mc: null, supporter: false, vip: false },
      { uuid: KAI, name: 'Kai', online: false, server: null, mc: null, supporter: false, vip: false },
    ],
    incoming: [],
    outgoing: [],
    invites: [],
  };
  return { ...p, ...chat };
}

const afters = () => backend.callsOf('chat_sync').map((a) => a.after);
const ids = (list: { id: number }[] | undefined) => list?.map((m) => m.id);

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('chat polling', () => {
  it('polls first after 1,500 ms from -1, then every 20 s, every 4 s while a conversation is open', async () => {
    const p = await chatPage();
    backend.answer('chat_sync', chatSyncOf({ latest: 7 }));
    p.startChatPolling();
    p.startChatPolling();
    await vi.advanceTimersByTimeAsync(1_499);
    expect(afters()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(afters()).toEqual([-1]);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(afters()).toEqual([-1]);
    await vi.advanceTimersByTimeAsync(1);
    expect(afters()).toEqual([-1, 7]);
    await p.openConversation(SAM);
    // The wait already running keeps its length; the next one is short.
    await vi.advanceTimersByTimeAsync(20_000);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(afters()).toHaveLength(4);
    p.closeConversation();
    await vi.advanceTimersByTimeAsync(4_000);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(afters()).toHaveLength(5);
    await vi.advanceTimersByTimeAsync(16_000);
    expect(afters()).toHaveLength(6);
  });

  it('keeps one poll at a time: a slow answer holds the next one back until it comes', async () => {
    const p = await chatPage();
    const slow = deferred();
    backend.answer('chat_sync', slow.promise, chatSyncOf());
    p.startChatPolling();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(afters()).toHaveLength(1);
    slow.resolve(chatSyncOf());
    await vi.advanceTimersByTimeAsync(19_999);
    expect(afters()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(afters()).toHaveLength(2);
  });

  it('announces one toast per friend who wrote, never on the first poll nor for strangers', async () => {
    const p = await chatPage();
    backend.answer(
      'chat_sync',
      chatSyncOf({ latest: 2, unread: { [SAM]: 2 }, messages: [chatMsg(1, SAM), chatMsg(2, SAM)] }),
      chatSyncOf({
        latest: 7,
        unread: { [SAM]: 4, [KAI]: 1, [ZED]: 1 },
        messages: [chatMsg(3, SAM), chatMsg(4, SAM), chatMsg(5, KAI), chatMsg(6, ZED), chatMsg(7, KAI, true)],
      }),
    );
    p.startChatPolling();
    await vi.advanceTimersByTimeAsync(1_500);
    expect([toastsOf(p), p.chatUnreadTotal()]).toEqual([[], 2]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(toastsOf(p)).toEqual([
      ['info', null, 'New message from Sam'],
      ['info', null, 'New message from Kai'],
    ]);
    expect([p.ChatStore.unread, p.chatUnreadTotal()]).toEqual([{ [SAM]: 4, [KAI]: 1, [ZED]: 1 }, 6]);
  });

  it('a message for the open conversation joins it and is read at once, without a toast; a known id is replaced', async () => {
    const p = await chatPage();
    backend.answer('chat_history', [chatMsg(3, SAM), chatMsg(5, SAM, true)]);
    backend.answer(
      'chat_sync',
      chatSyncOf({ latest: 5 }),
      chatSyncOf({ latest: 6, unread: { [SAM]: 1 }, messages: [{ ...chatMsg(5, SAM, true), text: 'edited' }, chatMsg(6, SAM)] }),
    );
    p.startChatPolling();
    await vi.advanceTimersByTimeAsync(1_500);
    await p.openConversation(SAM);
    await vi.advanceTimersByTimeAsync(20_000);
    const conversation = p.ChatStore.messages[SAM];
    expect([ids(conversation), conversation[1].text]).toEqual([[3, 5, 6], 'edited']);
    expect([p.ChatStore.unread[SAM], backend.callsOf('chat_read'), toastsOf(p)]).toEqual([0, [{ other: SAM }, { other: SAM }], []]);
  });

  it('a failed poll keeps data and pace and says why; the next answer clears it; a latest that is no number keeps the highest id', async () => {
    const p = await chatPage();
    backend.answer(
      'chat_sync',
      chatSyncOf({ latest: 9, unread: { [SAM]: 3 }, blocked: [KAI], muted: 0 }),
      fail("Couldn't reach the Quarven website."),
      chatSyncOf({ latest: 'soon', unread: { [SAM]: 3 } }),
      chatSyncOf({ latest: 10 }),
    );
    p.startChatPolling();
    await vi.advanceTimersByTimeAsync(1_500);
    await vi.advanceTimersByTimeAsync(20_000);
    expect([p.ChatStore.unavailable, p.ChatStore.unread, p.ChatStore.blocked, p.ChatStore.muted]).toEqual([
      "Couldn't reach the Quarven website.",
      { [SAM]: 3 },
      [KAI],
      0,
    ]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(p.ChatStore.unavailable).toBeNull();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(afters()).toEqual([-1, 9, 9, 9]);
  });

  it('a stop during a poll lets it end and schedules nothing more', async () => {
    const p = await chatPage();
    const slow = deferred();
    backend.answer('chat_sync', slow.promise);
    p.startChatPolling();
    await vi.advanceTimersByTimeAsync(1_500);
    p.stopChatPolling();
    slow.resolve(chatSyncOf({ latest: 3 }));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(afters()).toEqual([-1]);
  });

  it("a restart while a poll or a history load is under way drops their answers: the new player's store starts empty", async () => {
    const p = await chatPage();
    const poll = deferred();
    const history = deferred();
    backend.answer('chat_sync', chatSyncOf({ latest: 4 }), poll.promise, chatSyncOf());
    backend.answer('chat_history', history.promise);
    p.startChatPolling();
    await vi.advanceTimersByTimeAsync(1_500);
    const opening = p.openConversation(SAM).catch(() => {});
    await vi.advanceTimersByTimeAsync(20_000);
    p.startChatPolling();
    poll.resolve(chatSyncOf({ latest: 8, unread: { [SAM]: 2 }, blocked: [SAM], muted: NOW + 1, messages: [chatMsg(8, SAM)] }));
    history.resolve([chatMsg(3, SAM)]);
    await opening;
    await settle();
    expect({ ...p.ChatStore }).toEqual({ messages: {}, more: {}, unread: {}, blocked: [], muted: null, open: null, unavailable: null });
    await vi.advanceTimersByTimeAsync(1_500);
    expect(afters()).toEqual([-1, 4, -1]);
  });
});

describe('chat conversations', () => {
  it.each([
    [50, true],
    [49, false],
  ])('a history page of %i messages leaves more=%s; older pages ask before the oldest id', async (count, more) => {
    const p = await chatPage();
    backend.answer('chat_history', chatPageOf(100, count), chatPageOf(100 - count, count));
    await p.openConversation(SAM);
    expect([p.ChatStore.open, p.ChatStore.more[SAM], p.ChatStore.messages[SAM].length]).toEqual([SAM, more, count]);
    await p.loadOlder(SAM);
    expect(backend.callsOf('chat_history')).toEqual([
      { other: SAM, before: 0 },
      { other: SAM, before: 100 },
    ]);
    expect([p.ChatStore.messages[SAM][0].id, p.ChatStore.messages[SAM].length]).toEqual([100 - count, 2 * count]);
  });

  it('sends only text that is not blank and keeps the stored message; block adds and removes the player', async () => {
    const p = await chatPage();
    backend.answer('chat_send', chatMsg(12, SAM, true));
    expect(await p.sendMessage(SAM, '   \n ')).toBeNull();
    await p.sendMessage(SAM, 'hi');
    await p.sendMessage(SAM, 'hi');
    expect([backend.callsOf('chat_send'), ids(p.ChatStore.messages[SAM])]).toEqual([
      [
        { to: SAM, text: 'hi' },
        { to: SAM, text: 'hi' },
      ],
      [12],
    ]);
    await p.blockPlayer(SAM, true);
    await p.blockPlayer(SAM, true);
    expect(p.ChatStore.blocked).toEqual([SAM]);
    await p.blockPlayer(SAM, false);
    expect([p.ChatStore.blocked, backend.callsOf('chat_block').at(-1)]).toEqual([[], { other: SAM, blocked: false }]);
  });
});
