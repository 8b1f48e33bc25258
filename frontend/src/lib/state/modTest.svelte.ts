// The mod tester as the page shows it: which installation the bar is for, where its test
// stands, and whether one of its commands is on its way. The test itself lives in the back end.
import { api } from '../commands';
import { storeGet, storeSet } from '../pageStore';
import { toast } from './toasts.svelte';
import type { ModTestView } from '../generated/records/modtest';

export type ModTestKind = 'safe' | 'find';

export const ModTestState = $state({
  mc: null as string | null,
  view: null as ModTestView | null,
  busy: false,
  // The round of each installation's test whose game was started: only a played round can be
  // answered. Kept with the page's settings, so a restart between playing and answering
  // doesn't forget it.
  played: {} as Record<string, number>,
});

const PLAYED_KEY = 'quarven.modtest.played';

function readPlayed(): Record<string, number> {
  try {
    const stored: unknown = JSON.parse(storeGet(PLAYED_KEY) ?? '{}');
    if (!stored || typeof stored !== 'object') return {};
    return Object.fromEntries(Object.entries(stored).filter((e): e is [string, number] => typeof e[1] === 'number'));
  } catch {
    return {};
  }
}

function setPlayed(mc: string, round: number | null): void {
  const played = readPlayed();
  if (round === null) delete played[mc];
  else played[mc] = round;
  ModTestState.played = played;
  try {
    storeSet(PLAYED_KEY, JSON.stringify(played));
  } catch {
    // remembered for this page life only
  }
}

// Whether the round the view shows was played: its answers wait until then.
export function roundPlayed(mc: string | null, view: ModTestView | null): boolean {
  return mc !== null && typeof view?.round === 'number' && ModTestState.played[mc] === view.round;
}

// Every request takes the next number. An answer is kept only while the tester still shows
// the key it asked about, and only when no later request has answered already: the bar
// follows the selection and the mods page its own choice, so answers can come back in any
// order and for a key that is no longer shown.
let asked = 0;
let stored = 0;
let running = 0;

function keep(ticket: number, mc: string | null, view: ModTestView | null): void {
  if (ModTestState.mc !== mc || ticket < stored) return;
  stored = ticket;
  ModTestState.view = view;
}

function viewOf(answer: ModTestView | null): ModTestView | null {
  return answer && typeof answer === 'object' ? answer : null;
}

export async function refreshModTest(mc: string | null): Promise<void> {
  const ticket = ++asked;
  ModTestState.mc = mc;
  ModTestState.played = readPlayed();
  if (mc === null) {
    keep(ticket, mc, null);
    return;
  }
  let view: ModTestView | null;
  try {
    view = viewOf(await api.modTestStatus(mc));
  } catch {
    view = null;
  }
  keep(ticket, mc, view);
}

async function run(mc: string, command: () => Promise<ModTestView | null>, after?: (view: ModTestView | null) => ModTestView | null): Promise<void> {
  const ticket = ++asked;
  running += 1;
  ModTestState.busy = true;
  try {
    const view = viewOf(await command());
    // Every tester command ends the round that was played.
    setPlayed(mc, null);
    keep(ticket, mc, after ? after(view) : view);
  } catch (failure) {
    toast.error(failure);
  } finally {
    running -= 1;
    ModTestState.busy = running > 0;
  }
}

export function startModTest(mc: string, kind: ModTestKind): Promise<void> {
  ModTestState.mc = mc;
  return run(mc, () => api.modTestStart(mc, kind));
}

// A round still waiting for its answer, or safe mode: while one runs, a crash is its result.
export function roundRunning(view: ModTestView | null): boolean {
  return !!view && (view.kind === 'safe' || (view.kind === 'find' && !view.result));
}

// The game of mc started: a round of its test that waits for an answer counts as played.
export async function notePlayed(mc: string): Promise<void> {
  const view = await modTestOf(mc);
  if (view?.kind === 'find' && roundRunning(view) && typeof view.round === 'number') setPlayed(mc, view.round);
}

// The test of mc as the back end has it; the bar's own view when it shows mc.
export async function modTestOf(mc: string): Promise<ModTestView | null> {
  if (ModTestState.mc === mc && ModTestState.view) return ModTestState.view;
  try {
    return viewOf(await api.modTestStatus(mc));
  } catch {
    return null;
  }
}

export function answerModTest(crashed: boolean, mc: string | null = ModTestState.mc): Promise<void> {
  if (mc === null) return Promise.resolve();
  return run(mc, () => api.modTestAnswer(mc, crashed));
}

export function stopModTest(keepOff: boolean): Promise<void> {
  const mc = ModTestState.mc;
  if (mc === null) return Promise.resolve();
  return run(mc, () => api.modTestStop(mc, keepOff), () => null);
}
