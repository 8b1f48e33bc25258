// The one place short messages appear. Every error toast is also reported to the back end;
// while the page is offline, repeats are held back so the user isn't flooded.
import { errorText } from '../backend';
import { api } from '../commands';
import { ConnectionState, isNetworkError } from './connection.svelte';

export type ToastKind = 'info' | 'ok' | 'error';

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  title?: string;
  // How long it stays, when not the kind's usual time.
  ms?: number;
}

export const MAX_TOASTS = 4;
const ERROR_TOAST_MS = 7_000;
const TOAST_MS = 4_200;
const HOLD_BACK_MS = 60_000;

export const toasts: Toast[] = $state([]);

let lastId = 0;
const shown = new Map<string, number>();
const timers = new Map<number, ReturnType<typeof setTimeout>>();
// Toasts waiting while something they would cover is open; null when nothing holds them.
let waiting: Toast[] | null = null;

function keepNewest(list: Toast[]): void {
  if (list.length > MAX_TOASTS) list.splice(0, list.length - MAX_TOASTS);
}

function show(t: Toast): void {
  toasts.push(t);
  for (const gone of toasts.slice(0, Math.max(0, toasts.length - MAX_TOASTS))) clearTimeout(timers.get(gone.id));
  keepNewest(toasts);
  timers.set(t.id, setTimeout(() => dismissToast(t.id), t.ms ?? (t.kind === 'error' ? ERROR_TOAST_MS : TOAST_MS)));
}

function pushToast(kind: ToastKind, text: string, title?: string, ms?: number): number {
  const id = ++lastId;
  const t = { id, kind, text, title, ms };
  if (waiting) {
    waiting.push(t);
    keepNewest(waiting);
  } else show(t);
  return id;
}

export function dismissToast(id: number): void {
  clearTimeout(timers.get(id));
  timers.delete(id);
  for (const list of [toasts, waiting ?? []]) {
    const at = list.findIndex((t) => t.id === id);
    if (at >= 0) list.splice(at, 1);
  }
}

// Takes the toasts off the screen until the returned release, which shows them again, each for
// its full time: the guided tour's card must not sit under one.
export function holdToasts(): () => void {
  if (waiting) return () => {};
  for (const t of toasts) clearTimeout(timers.get(t.id));
  timers.clear();
  const held: Toast[] = toasts.splice(0).map((t) => ({ ...t }));
  waiting = held;
  return () => {
    if (waiting !== held) return;
    waiting = null;
    for (const t of held) show(t);
  };
}

function heldBack(text: string, failure: unknown): boolean {
  if (ConnectionState.state === 'online') {
    shown.clear();
    return false;
  }
  const key = isNetworkError(failure) ? '@network' : text;
  const now = Date.now();
  const last = shown.get(key);
  if (last !== undefined && now - last < HOLD_BACK_MS) return true;
  shown.set(key, now);
  return false;
}

// Fire and forget: the back end files it only when the user allows error reports.
export function reportError(message: string, context?: string): void {
  api.reportError(message, context).catch(() => {});
}

export const toast = {
  info: (text: string, title?: string, ms?: number): number => pushToast('info', text, title, ms),
  ok: (text: string, title?: string): number => pushToast('ok', text, title),
  error(failure: unknown, title?: string): number {
    const text = typeof failure === 'string' ? failure : errorText(failure);
    if (heldBack(text, failure)) return 0;
    reportError(text, title);
    return pushToast('error', text, title);
  },
};
