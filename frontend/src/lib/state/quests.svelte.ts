// The signed-in player's quests and credit boost: loads, the toasts for newly done quests, and
// polling that asks more often while the player plays or is close to finishing one.
import { untrack } from 'svelte';
import { errorCode } from '../backend';
import { webAccountApi } from '../commands';
import { normalizeCreditBoost, type CreditBoost } from '../community/cosmetics';
import { formatNumber } from '../format';
import { ERROR_CODES } from '../generated/errors';
import { tr } from '../i18n.svelte';
import { meErrorText } from '../meErrors';
import { AppState } from './app.svelte';
import { GameState } from './game.svelte';
import { signedInProfile } from './session.svelte';
import { toast } from './toasts.svelte';
import { storeGet, storeSet } from '../pageStore';
import { isObject, type Raw } from '../json';

export interface Quest {
  id: string;
  title: string;
  goal: number;
  progress: number;
  reward: number;
  done: boolean;
  claimed: boolean;
}

export interface QuestBoard {
  daily: Quest[];
  weekly: Quest[];
  dailyResetsAt: string;
  weeklyResetsAt: string;
  creditBoost: unknown;
}

export const QuestState = $state({
  owner: null as string | null,
  data: null as QuestBoard | null,
  boost: null as CreditBoost | null,
  error: null as string | null,
  unavailable: false,
  loading: false,
  failures: 0,
  checkedAt: 0,
});

const DONE_KEY = 'quarven.quests.done';
const FOCUS_GAP = 15_000;
const AFTER_GAME = [5_000, 30_000] as const;
const MAX_TOASTS = 3;

const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function quests(list: unknown, max: number): Quest[] {
  if (!Array.isArray(list)) return [];
  const out: Quest[] = [];
  list.forEach((e, i) => {
    if (!isObject(e) || typeof e.title !== 'string') return;
    const goal = Math.max(1, finite(e.goal) ?? 1);
    out.push({
      id: typeof e.id === 'string' || typeof e.id === 'number' ? String(e.id) : `q${i}`,
      title: e.title,
      goal,
      progress: Math.min(goal, Math.max(0, finite(e.progress) ?? 0)),
      reward: Math.max(0, finite(e.reward) ?? 0),
      done: e.done === true,
      claimed: e.claimed === true,
    });
  });
  return out.slice(0, max);
}

export function normalizeQuestBoard(answer: unknown): QuestBoard {
  const a = isObject(answer) ? answer : {};
  return {
    daily: quests(a.daily, 3),
    weekly: quests(a.weekly, 2),
    dailyResetsAt: typeof a.dailyResetsAt === 'string' ? a.dailyResetsAt : '',
    weeklyResetsAt: typeof a.weeklyResetsAt === 'string' ? a.weeklyResetsAt : '',
    creditBoost: a.creditBoost,
  };
}

function doneKeys(board: QuestBoard): { key: string; quest: Quest }[] {
  return [
    ...board.daily.filter((q) => q.done).map((quest) => ({ key: `d:${board.dailyResetsAt}|${quest.id}`, quest })),
    ...board.weekly.filter((q) => q.done).map((quest) => ({ key: `w:${board.weeklyResetsAt}|${quest.id}`, quest })),
  ];
}

function readDone(): Raw {
  try {
    const value = JSON.parse(storeGet(DONE_KEY) ?? '{}');
    return isObject(value) ? value : {};
  } catch {
    return {};
  }
}

// The first time a player is seen only the keys are written, so an existing account gets no
// burst of toasts.
export function announceDoneQuests(player: string, board: QuestBoard): void {
  const stored = readDone();
  const done = doneKeys(board);
  if (Object.hasOwn(stored, player)) {
    const before = new Set(Array.isArray(stored[player]) ? (stored[player] as unknown[]) : []);
    for (const { quest } of done.filter((d) => !before.has(d.key)).slice(0, MAX_TOASTS)) {
      const text =
        quest.reward > 0
          ? tr('quests.doneText', { title: quest.title, n: formatNumber(quest.reward), count: quest.reward })
          : quest.title;
      toast.ok(text, tr('quests.done'));
    }
  }
  stored[player] = done.map((d) => d.key);
  try {
    storeSet(DONE_KEY, JSON.stringify(stored));
  } catch {
    // announced again next time at worst
  }
}

function clearFor(owner: string | null): void {
  Object.assign(QuestState, { owner, data: null, boost: null, error: null, unavailable: false });
}

let loadAgain = false;

export async function loadQuests(): Promise<void> {
  const profile = signedInProfile();
  if (!profile || QuestState.loading) return;
  if (QuestState.owner !== profile.id) clearFor(profile.id);
  QuestState.loading = true;
  try {
    const answer = await webAccountApi.get('/v1/me/quests');
    if (signedInProfile()?.id !== profile.id) return;
    const board = normalizeQuestBoard(answer);
    Object.assign(QuestState, {
      data: board,
      boost: normalizeCreditBoost(board.creditBoost),
      error: null,
      failures: 0,
      unavailable: !board.daily.length && !board.weekly.length,
    });
    announceDoneQuests(profile.id, board);
  } catch (failure) {
    if (signedInProfile()?.id !== profile.id) return;
    QuestState.failures += 1;
    const code = errorCode(failure);
    if (code === ERROR_CODES.NOT_FOUND || code === ERROR_CODES.UNSUPPORTED) QuestState.unavailable = true;
    else if (!QuestState.data) QuestState.error = meErrorText(failure);
  } finally {
    QuestState.loading = false;
    QuestState.checkedAt = Date.now();
    if (loadAgain) {
      loadAgain = false;
      void loadQuests();
    }
  }
}

// Home is not rebuilt when the player changes, so the previous player's quests and boost go
// at once, and the new player's load follows (after one still on its way for the old one).
export function setQuestOwner(id: string | null): void {
  if (id === QuestState.owner) return;
  clearFor(id);
  QuestState.failures = 0;
  if (!id) return;
  if (QuestState.loading) loadAgain = true;
  else void loadQuests();
}

// Polling

export function questsNearlyDone(board: QuestBoard | null): boolean {
  if (!board) return false;
  return [...board.daily, ...board.weekly].some(
    (q) => !q.done && q.goal > 0 && (q.progress / q.goal >= 0.75 || q.goal - q.progress <= 1),
  );
}

export function questPollDelay(playing: boolean, nearlyDone: boolean, failures: number): number {
  const base = playing || nearlyDone ? 60_000 : 240_000;
  return failures > 0 ? Math.min(900_000, base * 2 ** Math.min(failures, 6)) : base;
}

let cardsShown = 0;

// A quests card on screen keeps the polling going while the window has no focus.
export function questCardShown(): () => void {
  cardsShown += 1;
  if (!QuestState.data || Date.now() - QuestState.checkedAt > FOCUS_GAP) void loadQuests();
  return () => {
    cardsShown -= 1;
  };
}

const signedIn = () => AppState.auth?.loggedIn === true;
const playing = () => GameState.phase === 'running' || GameState.phase === 'stopping';

function mayPoll(): boolean {
  return (
    signedIn() &&
    !QuestState.unavailable &&
    document.visibilityState !== 'hidden' &&
    (cardsShown > 0 || document.hasFocus())
  );
}

let polling = false;
let timer: ReturnType<typeof setTimeout> | null = null;
let afterGame: ReturnType<typeof setTimeout>[] = [];

function schedule(): void {
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(
    async () => {
      timer = null;
      if (mayPoll()) await loadQuests();
      schedule();
    },
    questPollDelay(playing(), questsNearlyDone(QuestState.data), QuestState.failures),
  );
}

function onPlayingChange(wasPlaying: boolean, now: boolean): void {
  schedule();
  if (!wasPlaying || now) return;
  for (const t of afterGame) clearTimeout(t);
  afterGame = AFTER_GAME.map((ms) =>
    setTimeout(async () => {
      if (signedIn() && !QuestState.unavailable) await loadQuests();
      schedule();
    }, ms),
  );
}

export function startQuestPolling(): void {
  if (polling) return;
  polling = true;
  schedule();
  window.addEventListener('focus', () => {
    if (Date.now() - QuestState.checkedAt < FOCUS_GAP || !mayPoll()) return;
    void loadQuests().then(schedule);
  });
  let was = playing();
  $effect.root(() => {
    $effect(() => {
      const now = playing();
      untrack(() => {
        if (now === was) return;
        const before = was;
        was = now;
        onPlayingChange(before, now);
      });
    });
  });
}
