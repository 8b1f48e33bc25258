// The one place short messages appear. Every error toast is also reported to the back end;
// while the page is offline, repeats are held back so the user isn't flooded.
import { callCommand, errorText } from '../backend';
import { ConnectionState, isNetworkError } from './connection.svelte';

export type ToastKind = 'info' | 'ok' | 'error';

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  title?: string;
}

export const MAX_TOASTS = 4;
const ERROR_TOAST_MS = 7_000;
const TOAST_MS = 4_200;
const HOLD_BACK_MS = 60_000;

export const toasts: Toast[] = $state([]);

let lastId = 0;
const shown = new Map<string, number>();

function pushToast(kind: ToastKind, text: string, title?: string): number {
  const id = ++lastId;
  toasts.push({ id, kind, text, title });
  if (toasts.length > MAX_TOASTS) toasts.splice(0, toasts.length - MAX_TOASTS);
  setTimeout(() => dismissToast(id), kind === 'error' ? ERROR_TOAST_MS : TOAST_MS);
  return id;
}

export function dismissToast(id: number): void {
  const at = toasts.findIndex((t) => t.id === id);
  if (at >= 0) toasts.splice(at, 1);
}

function heldBack(text: string): boolean {
  if (ConnectionState.state === 'online') {
    shown.clear();
    return false;
  }
  const key = isNetworkError(text) ? '@network' : text;
  const now = Date.now();
  const last = shown.get(key);
  if (last !== undefined && now - last < HOLD_BACK_MS) return true;
  shown.set(key, now);
  return false;
}

// Fire and forget: the back end files it only when the user allows error reports.
export function reportError(message: string, context?: string): void {
  callCommand('report_error', { message, context: context ?? '' }).catch(() => {});
}

export const toast = {
  info: (text: string, title?: string): number => pushToast('info', text, title),
  ok: (text: string, title?: string): number => pushToast('ok', text, title),
  error(failure: unknown, title?: string): number {
    const text = typeof failure === 'string' ? failure : errorText(failure);
    if (heldBack(text)) return 0;
    reportError(text, title);
    return pushToast('error', text, title);
  },
};
