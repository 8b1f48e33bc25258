// Whether the launcher service can be reached. Pages that need it give way to the offline page
// while it can't, and are rebuilt when the epoch grows.
import { errorCode, setFailureHook } from '../backend';
import { api } from '../commands';
import { ERROR_CODES } from '../generated/errors';
import { pageInfo } from '../pages';
import type { CommandAnswers } from '../generated/signatures';

// Whether the launcher service can be reached: "online" (the service answered), "down" (it
// didn't, but a public probe did) or "offline" (nothing answered).
export type Connection = CommandAnswers['connection_check'];

export const ConnectionState = $state({ state: 'online' as Connection, checking: false, epoch: 0 });

const NEXT_CHECK_ONLINE = 120_000;
const NEXT_CHECK_OTHERWISE = 30_000;
const HOOK_CHECK_GAP = 10_000;

export function needsService(page: string): boolean {
  return pageInfo(page)?.needsService === true;
}

// The back end's code for a request that never got an answer; sentences are for the player.
export function isNetworkError(failure: unknown): boolean {
  return errorCode(failure) === ERROR_CODES.UNREACHABLE;
}

// A check that itself breaks counts as online: the page never locks itself out.
export async function probeConnection(): Promise<Connection> {
  try {
    const answer = await api.connectionCheck();
    return answer === 'offline' || answer === 'down' ? answer : 'online';
  } catch {
    return 'online';
  }
}

let running: Promise<Connection> | null = null;
let next: ReturnType<typeof setTimeout> | null = null;

async function runCheck(): Promise<Connection> {
  ConnectionState.checking = true;
  const before = ConnectionState.state;
  try {
    const found = await probeConnection();
    ConnectionState.state = found;
    if (found === 'online' && before !== 'online') ConnectionState.epoch += 1;
    return found;
  } finally {
    ConnectionState.checking = false;
    running = null;
    if (next !== null) clearTimeout(next);
    next = setTimeout(checkConnection, ConnectionState.state === 'online' ? NEXT_CHECK_ONLINE : NEXT_CHECK_OTHERWISE);
  }
}

export function checkConnection(): Promise<Connection> {
  return (running ??= runCheck());
}

let watching = false;
let lastHookCheck: number | null = null;

export function watchConnection(): void {
  if (watching) return;
  watching = true;
  checkConnection();
  window.addEventListener('focus', () => {
    if (ConnectionState.state !== 'online') checkConnection();
  });
  window.addEventListener('online', () => checkConnection());
  window.addEventListener('offline', () => checkConnection());
  setFailureHook((command, failure) => {
    if (command === 'connection_check' || !isNetworkError(failure)) return;
    const now = Date.now();
    if (lastHookCheck !== null && now - lastHookCheck < HOOK_CHECK_GAP) return;
    lastHookCheck = now;
    checkConnection();
  });
}
