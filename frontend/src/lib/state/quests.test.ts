import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../testing/fakeBackend';
import { freshPage, settle } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

const ALEX = { id: 'a1', name: 'Alex' };
const SAM = { id: 's2', name: 'Sam' };

async function start(profile: { id: string; name: string } | null = ALEX) {
  const page = await freshPage();
  const quests = await import('./quests.svelte');
  page.AppState.auth = profile ? { loggedIn: true, profile } : { loggedIn: false, profile: null };
  return { ...page, ...quests };
}

const quest = (id: string, done = false, extra: Record<string, unknown> = {}) => ({ id, title: `Quest ${id}`, goal: 10, progress: done ? 10 : 2, reward: 5, done, ...extra });
const board = (daily: unknown[], weekly: unknown[] = [], extra: Record<string, unknown> = {}) => ({
  daily,
  weekly,
  dailyResetsAt: '2025-06-02T00:00:00Z',
  weeklyResetsAt: '2025-06-09T00:00:00Z',
  ...extra,
});

let hasFocus = true;

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  hasFocus = true;
  vi.spyOn(document, 'hasFocus').mockImplementation(() => hasFocus);
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const questCalls = () => backend.callsOf('me_get').filter((a) => a.path === '/v1/me/quests').length;

describe('the quest board', () => {
  it('normalises quests: at most 3 dailies and 2 weeklies, goals at least 1, progress within the goal', async () => {
    const p = await start();
    const b = p.normalizeQuestBoard({
      daily: ['x', { title: 1 }, { title: 'A', goal: 0, progress: 7 }, { id: 4, title: 'B', goal: 5, progress: 7, reward: -3, done: 'yes' }, { title: 'C' }, { title: 'D' }],
      weekly: [{ title: 'W', progress: -2, claimed: true, done: true }, { title: 'X' }, { title: 'Y' }],
      dailyResetsAt: 5,
    });
    expect(b.daily).toEqual([
      { id: 'q2', title: 'A', goal: 1, progress: 1, reward: 0, done: false, claimed: false },
      { id: '4', title: 'B', goal: 5, progress: 5, reward: 0, done: false, claimed: false },
      { id: 'q4', title: 'C', goal: 1, progress: 0, reward: 0, done: false, claimed: false },
    ]);
    expect(b.weekly.map((q) => [q.title, q.progress, q.done, q.claimed])).toEqual([['W', 0, true, true], ['X', 0, false, false]]);
    expect(b.dailyResetsAt).toBe('');
  });

  it('keeps the board and the boost; empty lists, "not found" and "doesn\'t support this yet" make quests unavailable', async () => {
    const p = await start();
    backend.answer('me_get', board([quest('1')], [], { creditBoost: { multiplier: 2, reason: 'weekend' } }));
    await p.loadQuests();
    expect([p.QuestState.owner, p.QuestState.data?.daily.length, p.QuestState.boost?.multiplier, p.QuestState.unavailable]).toEqual(['a1', 1, 2, false]);
    for (const answer of [board([], []), fail('Not found on the Quarven website.', 'not-found'), fail("The website doesn't support this yet.", 'unsupported')]) {
      p.QuestState.unavailable = false;
      backend.answer('me_get', answer);
      await p.loadQuests();
      expect(p.QuestState.unavailable).toBe(true);
    }
  });

  it('the failure\'s code makes quests unavailable, not its words', async () => {
    const p = await start();
    for (const [answer, unavailable] of [
      [fail('No quests here.', 'not-found'), true],
      [fail('Later.', 'unsupported'), true],
      [fail('Not found on the Quarven website.'), false],
      [fail("The website doesn't support this yet."), false],
    ] as const) {
      p.QuestState.unavailable = false;
      backend.answer('me_get', answer);
      await p.loadQuests();
      expect([answer.text, p.QuestState.unavailable]).toEqual([answer.text, unavailable]);
    }
  });

  it('a failure without data shows its sentence, with data keeps the data; failures count until a success', async () => {
    const p = await start();
    backend.answer('me_get', fail('Too many requests.', 'slow-down'), board([quest('1')]), fail('The Quarven website answered with an error (500).'));
    await p.loadQuests();
    expect([p.QuestState.error, p.QuestState.failures]).toEqual(['Too many requests. Wait a minute and try again.', 1]);
    await p.loadQuests();
    expect([p.QuestState.error, p.QuestState.failures]).toEqual([null, 0]);
    await p.loadQuests();
    expect([p.QuestState.error, p.QuestState.failures, p.QuestState.data?.daily.length]).toEqual([null, 1, 1]);
    expect(p.QuestState.checkedAt).toBe(Date.now());
  });

  it('drops an answer that arrives for another player, and does nothing signed out or while a load runs', async () => {
    const p = await start();
    const answer = deferred();
    backend.answer('me_get', answer.promise);
    const first = p.loadQuests();
    await p.loadQuests();
    expect(questCalls()).toBe(1);
    p.AppState.auth = { loggedIn: true, profile: SAM };
    answer.resolve(board([quest('1')]));
    await first;
    expect([p.QuestState.data, p.QuestState.loading]).toEqual([null, false]);
    p.AppState.auth = { loggedIn: false, profile: null };
    await p.loadQuests();
    expect(questCalls()).toBe(1);
  });
});

describe('announcing done quests', () => {
  it('the first load only remembers; later ones toast each new quest once, three at most', async () => {
    const p = await start();
    backend.answer(
      'me_get',
      board([quest('1', true), quest('2')]),
      board([quest('1', true), quest('2', true)], [quest('w', false, { reward: 0 })]),
      board([quest('1', true), quest('2', true), quest('3', true)], [quest('w', true, { reward: 0 }), quest('v', true, { reward: 1 })]),
    );
    await p.loadQuests();
    expect(p.toasts).toEqual([]);
    expect(JSON.parse(localStorage.getItem('quarven.quests.done')!)).toEqual({ a1: ['d:2025-06-02T00:00:00Z|1'] });
    await p.loadQuests();
    expect(p.toasts.map((t) => [t.title, t.text])).toEqual([['Quest done', 'Quest 2: +5 credits']]);
    p.toasts.length = 0;
    await p.loadQuests();
    expect(p.toasts.map((t) => t.text)).toEqual(['Quest 3: +5 credits', 'Quest w', 'Quest v: +1 credit']);
  });

  it('four newly done quests give three toasts, dailies first', async () => {
    const p = await start();
    localStorage.setItem('quarven.quests.done', JSON.stringify({ a1: [] }));
    backend.answer('me_get', board([quest('1', true), quest('2', true), quest('3', true)], [quest('w', true)]));
    await p.loadQuests();
    expect(p.toasts.map((t) => t.text)).toEqual(['Quest 1: +5 credits', 'Quest 2: +5 credits', 'Quest 3: +5 credits']);
  });
});

describe('polling', () => {
  it.each([
    [false, false, 0, 240_000],
    [true, false, 0, 60_000],
    [false, true, 0, 60_000],
    [false, false, 1, 480_000],
    [false, false, 2, 900_000],
    [true, false, 2, 240_000],
    [true, false, 4, 900_000],
    [true, true, 9, 900_000],
  ])('playing %s, nearly done %s, %i failures: %i ms', async (playing, nearly, failures, ms) => {
    const p = await start();
    expect(p.questPollDelay(playing, nearly, failures)).toBe(ms);
  });

  it.each([
    [[{ goal: 4, progress: 3 }], true],
    [[{ goal: 10, progress: 7 }], false],
    [[{ goal: 10, progress: 9 }], true],
    [[{ goal: 2, progress: 1 }], true],
    [[{ goal: 10, progress: 10, done: true }], false],
    [[{ goal: 10, progress: 0 }], false],
  ])('nearly done: %j is %s', async (quests, expected) => {
    const p = await start();
    const b = p.normalizeQuestBoard({ daily: quests.map((q) => ({ title: 't', ...q })) });
    expect(p.questsNearlyDone(b)).toBe(expected);
  });

  it('polls every 4 minutes while the window has focus, and without focus only while a quests card shows', async () => {
    const p = await start();
    backend.answer('me_get', board([quest('1')]));
    p.startQuestPolling();
    p.startQuestPolling();
    await vi.advanceTimersByTimeAsync(239_000);
    expect(questCalls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(questCalls()).toBe(1);
    hasFocus = false;
    await vi.advanceTimersByTimeAsync(240_000);
    expect(questCalls()).toBe(1);
    // A card shown over older data loads at once, and keeps the polling going.
    const gone = p.questCardShown();
    await settle();
    expect(questCalls()).toBe(2);
    await vi.advanceTimersByTimeAsync(240_000);
    expect(questCalls()).toBe(3);
    gone();
  });

  it('loads on focus once 15 s have passed since the last load', async () => {
    const p = await start();
    backend.answer('me_get', board([quest('1')]));
    p.startQuestPolling();
    await p.loadQuests();
    await vi.advanceTimersByTimeAsync(14_000);
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(questCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1_000);
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(questCalls()).toBe(2);
  });

  it('after a game: loads at 5 s and 30 s, an earlier game\'s timers cancelled, and a poll every minute while playing', async () => {
    const p = await start();
    backend.answer('me_get', board([quest('1')]));
    p.startQuestPolling();
    p.GameState.phase = 'running';
    await settle();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(questCalls()).toBe(1);
    p.GameState.phase = 'idle';
    await settle();
    await vi.advanceTimersByTimeAsync(3_000);
    p.GameState.phase = 'running';
    await settle();
    p.GameState.phase = 'idle';
    await settle();
    // The first game's timer would fire at 5 s after its end, 2 s from now.
    await vi.advanceTimersByTimeAsync(4_000);
    expect(questCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(questCalls()).toBe(2);
    await vi.advanceTimersByTimeAsync(25_000);
    expect(questCalls()).toBe(3);
  });

  it('a shown card loads when there is nothing or the data is older than 15 s', async () => {
    const p = await start();
    backend.answer('me_get', board([quest('1')]));
    const gone = p.questCardShown();
    await settle();
    expect(questCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(15_000);
    p.questCardShown();
    await settle();
    expect(questCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    p.questCardShown();
    await settle();
    expect(questCalls()).toBe(2);
    gone();
  });
});

describe('a change of player', () => {
  it('clears the previous player\'s quests and boost at once, then loads the new one after the running load', async () => {
    const p = await start();
    backend.answer('me_get', board([quest('1')], [], { creditBoost: { multiplier: 2, reason: 'weekend' } }));
    p.setQuestOwner('a1');
    await settle();
    p.QuestState.failures = 3;
    expect(p.QuestState.boost?.multiplier).toBe(2);
    const slow = deferred();
    backend.answer('me_get', slow.promise, board([quest('s')]));
    p.QuestState.checkedAt = 0;
    const running = p.loadQuests();
    p.AppState.auth = { loggedIn: true, profile: SAM };
    p.setQuestOwner('s2');
    expect([p.QuestState.owner, p.QuestState.data, p.QuestState.boost, p.QuestState.error, p.QuestState.unavailable, p.QuestState.failures]).toEqual(['s2', null, null, null, false, 0]);
    slow.resolve(board([quest('old')]));
    await running;
    await settle();
    expect(p.QuestState.data?.daily.map((q) => q.id)).toEqual(['s']);
    p.setQuestOwner(null);
    expect([p.QuestState.owner, p.QuestState.data]).toEqual([null, null]);
  });
});
