import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const SAM = 'uuid-sam';
const dialogMsg = (id: number, mine = false, textOf = `text ${id}`) => ({ id, with: SAM, mine, text: textOf, sent: NOW + id * 60_000 });

let closeDialog: (() => void) | null = null;

async function openChat(before: (p: Awaited<ReturnType<typeof dialogPage>>) => void = () => {}) {
  const p = await dialogPage();
  before(p);
  const onclose = vi.fn();
  const { default: ChatDialog } = await import('./ChatDialog.svelte');
  closeDialog = await showScreen(ChatDialog, { uuid: SAM, name: 'Sam', onclose });
  await settle();
  return { ...p, onclose };
}

async function dialogPage() {
  return { ...(await freshPage()), ...(await import('../../lib/state/chat.svelte')) };
}

const composer = () => $('[data-composer] textarea') as HTMLTextAreaElement;
const act = (name: string) => $(`[data-act="${name}"]`) as HTMLButtonElement;
const bottom = () => ['data-question', 'data-blocked', 'data-muted', 'data-composer'].find((a) => $(`[${a}]`));
const lines = () => $$('[data-message]').map((l) => Number(l.getAttribute('data-message')));

async function type(value: string) {
  const field = composer();
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

async function press(key: string, shiftKey = false) {
  composer().dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }));
  await settle();
}

async function click(el: HTMLElement | null) {
  el!.click();
  await settle();
}

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  backend.answer('chat_history', [dialogMsg(1), dialogMsg(2, true)]);
});
afterEach(() => {
  closeDialog?.();
  closeDialog = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('chat dialog', () => {
  it.each([
    ['nothing in the way', { muted: null }, 'data-composer', ''],
    ['muted without end', { muted: 0 }, 'data-muted', "You're muted, so you can't send messages."],
    ['muted until a time', { muted: Date.parse('2026-03-07T12:00:00Z') }, 'data-muted', "You're muted until Mar 7, 2026."],
    ['blocked and muted', { muted: 0, blocked: [SAM] }, 'data-blocked', 'You blocked Sam. Unblock them to write again. Unblock'],
  ])('the bottom with %s', async (_, state, shown, words) => {
    await openChat((p) => Object.assign(p.ChatStore, state));
    expect(bottom()).toBe(shown);
    if (words) expect(text($(`[${shown}]`))).toBe(words);
    // A question goes before everything else.
    await click($('[data-report]'));
    expect(bottom()).toBe('data-question');
  });

  it('shows the conversation as text, with times, the privacy note, and Report only on the other player\'s lines', async () => {
    backend.answer('chat_history', [dialogMsg(1, false, '<b>hi</b> https://x.test'), dialogMsg(2, true)]);
    const p = await openChat();
    expect([text($('[role="dialog"] h2')), text($('.subtitle'))]).toEqual([
      'Sam',
      "Encrypted when stored and deleted after 30 days. If a message is reported, Quarven's moderator sees the last 20 messages of the chat.",
    ]);
    const first = $('[data-message="1"]')!;
    expect([$('b', first), $('a', first), text($('[data-text]', first))]).toEqual([null, null, '<b>hi</b> https://x.test']);
    expect($('[data-time]', first)!.title).toBe('Mar 6, 2026');
    expect($$('[data-message]').map((l) => !!$('[data-report]', l))).toEqual([true, false]);
    expect([p.ChatStore.open, backend.callsOf('chat_read')]).toEqual([SAM, [{ other: SAM }]]);
  });

  it('Enter sends the trimmed text and clears the field, Shift+Enter does not; the counter shows past 1,900 characters', async () => {
    backend.answer('chat_send', dialogMsg(3, true, 'hello'));
    await openChat();
    await type('   ');
    expect(act('send').disabled).toBe(true);
    await press('Enter');
    await type('  hello ');
    await press('Enter', true);
    expect(backend.callsOf('chat_send')).toEqual([]);
    await press('Enter');
    expect([backend.callsOf('chat_send'), composer().value, lines()]).toEqual([[{ to: SAM, text: 'hello' }], '', [1, 2, 3]]);
    await type('a'.repeat(1_900));
    expect($('[data-counter]')).toBeNull();
    await type('a'.repeat(1_901));
    expect(text($('[data-counter]'))).toBe('1901 / 2000');
    await type('a'.repeat(2_100));
    expect(composer().value).toHaveLength(2_000);
  });

  it('a failed send keeps the text and says why under its own title', async () => {
    backend.answer('chat_send', fail('You are sending too fast.'));
    const p = await openChat();
    await type('hello');
    await click(act('send'));
    expect([composer().value, toastsOf(p)]).toEqual(['hello', [['error', "Couldn't send the message", 'You are sending too fast.']]]);
  });

  it('block asks first, then blocks with a toast and the bar; Unblock brings the composer back', async () => {
    const p = await openChat();
    await click(act('block'));
    expect(text($('[data-question]'))).toBe("Block Sam? They won't be told, and their messages won't reach you. Cancel Block");
    await click(act('cancel'));
    expect([bottom(), backend.callsOf('chat_block')]).toEqual(['data-composer', []]);
    await click(act('block'));
    await click(act('confirm'));
    expect([bottom(), backend.callsOf('chat_block'), toastsOf(p)]).toEqual([
      'data-blocked',
      [{ other: SAM, blocked: true }],
      [['info', null, 'Sam is blocked']],
    ]);
    await click(act('unblock'));
    expect([bottom(), backend.callsOf('chat_block')[1], toastsOf(p)[1]]).toEqual([
      'data-composer',
      { other: SAM, blocked: false },
      ['info', null, 'Sam is unblocked'],
    ]);
  });

  it('reports the asked message after confirming; a failure toasts the sentence', async () => {
    const p = await openChat();
    await click($('[data-message="1"] [data-report]'));
    expect(text($('[data-question] span'))).toBe("Report this message? Quarven's moderator will see the last 20 messages of this chat.");
    await click(act('confirm'));
    expect([backend.callsOf('chat_report'), toastsOf(p)]).toEqual([[{ message: 1 }], [['ok', null, 'Report sent. Thanks.']]]);
    backend.answer('chat_report', fail('Already reported.'));
    await click($('[data-message="1"] [data-report]'));
    await click(act('confirm'));
    expect(toastsOf(p)[1]).toEqual(['error', null, 'Already reported.']);
  });

  it('older messages keep the place read; new ones scroll to the bottom', async () => {
    const page = Array.from({ length: 50 }, (_, i) => dialogMsg(100 + i));
    backend.answer('chat_history', page, [dialogMsg(98), dialogMsg(99)]);
    const p = await openChat();
    const log = $('[data-log]')!;
    // Each line 10 px high.
    Object.defineProperty(log, 'scrollHeight', { get: () => lines().length * 10 });
    Object.defineProperty(log, 'scrollTop', { value: 30, writable: true });
    await click($('[data-older]'));
    expect([lines().slice(0, 3), log.scrollTop, $('[data-older]')]).toEqual([[98, 99, 100], 50, null]);
    p.mergeMessages(SAM, [dialogMsg(150)]);
    await settle();
    expect(log.scrollTop).toBe(530);
  });

  it('a failed load shows its sentence instead of the empty text; the poll failure shows too; closing ends the open conversation', async () => {
    backend.answer('chat_history', fail("That player isn't known."));
    const p = await openChat();
    expect([text($('[data-chat-error]')), $('[data-empty]')]).toEqual(["That player isn't known.", null]);
    closeDialog?.();
    backend.answer('chat_history', []);
    const q = await openChat((page) => (page.ChatStore.unavailable = 'Offline.'));
    expect([text($('[data-chat-error]')), text($('[data-empty]'))]).toEqual(['Offline.', 'No messages yet. Say hi.']);
    await click($('.scrim'));
    expect([q.ChatStore.open, q.onclose.mock.calls.length, p.onclose.mock.calls.length]).toEqual([null, 1, 0]);
  });
});
