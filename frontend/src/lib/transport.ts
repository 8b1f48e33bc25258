// How this page reaches the program. Two shells carry it: the launcher window (a web view
// with a message handler named "invoke") and the browser bridge (the same page served on
// 127.0.0.1 with a per-run token in its address). Nothing outside this module knows which.

type EventHandler = (payload: unknown) => void;

interface WebKitHandlers {
  messageHandlers?: { invoke?: { postMessage(message: unknown): Promise<unknown> } };
}

declare global {
  interface Window {
    webkit?: WebKitHandlers;
    __quarvenEvent?: (name: string, payload: unknown) => void;
  }
}

type ShellKind = 'window' | 'bridge' | null;

const TOKEN_KEY = 'quarven.bridgeToken';

function bridgeToken(): string | null {
  if (typeof window === 'undefined' || window.location?.protocol !== 'http:') return null;
  const fromUrl = new URLSearchParams(window.location.search).get('token');
  try {
    if (fromUrl) sessionStorage.setItem(TOKEN_KEY, fromUrl);
    return fromUrl ?? sessionStorage.getItem(TOKEN_KEY);
  } catch {
    return fromUrl;
  }
}

function detect(): { kind: ShellKind; token: string | null } {
  if (typeof window === 'undefined') return { kind: null, token: null };
  if (window.webkit?.messageHandlers?.invoke) return { kind: 'window', token: null };
  const token = bridgeToken();
  return token ? { kind: 'bridge', token } : { kind: null, token: null };
}

const SHELL = detect();

// A call the shell or the program refused: its sentence, and its short stable code when the
// failure has one (the page tells failures apart by the code, never by the sentence).
export class CallFailure extends Error {
  code: string | null;
  constructor(sentence: string, code: unknown) {
    super(sentence);
    this.name = 'CallFailure';
    this.code = typeof code === 'string' && code ? code : null;
  }
}
export const shellKind: ShellKind = SHELL.kind;

const handlers = new Map<string, Set<EventHandler>>();

function deliver(name: string, payload: unknown): void {
  for (const fn of [...(handlers.get(name) ?? [])]) {
    try {
      fn(payload);
    } catch (e) {
      console.error(e);
    }
  }
}

if (SHELL.kind === 'window') window.__quarvenEvent = deliver;

let source: EventSource | null = null;
let opened: Promise<void> = Promise.resolve();
function openEvents(): void {
  if (source || SHELL.kind !== 'bridge') return;
  source = new EventSource(`/events?token=${encodeURIComponent(SHELL.token ?? '')}`);
  const stream = source;
  // Events sent before the stream is open are lost, so listeners wait for it. A stream that
  // fails to open doesn't hold them up: EventSource keeps retrying on its own.
  opened = new Promise((resolve) => {
    stream.addEventListener('open', () => resolve(), { once: true });
    stream.addEventListener('error', () => resolve(), { once: true });
  });
  source.onmessage = (m) => {
    try {
      const { event, payload } = JSON.parse(m.data);
      deliver(event, payload);
    } catch (e) {
      console.error(e);
    }
  };
}

// Calls a command of the program (or a plugin command of the shell) by name. Rejects with
// the shell's failure text, as a CallFailure with the code when the failure has one. T names the
// answer; the caller states it unchecked.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown>): Promise<T> {
  if (SHELL.kind === 'window') {
    const answer = await window.webkit!.messageHandlers!.invoke!.postMessage({ cmd, args });
    if (typeof answer === 'string') return JSON.parse(answer) as T;
    // An answer is JSON text: an object is a failure that has a code.
    if (answer && typeof answer === 'object' && 'error' in answer) {
      const failed = answer as { error: unknown; code?: unknown };
      throw new CallFailure(String(failed.error), failed.code);
    }
    return answer as T;
  }
  if (SHELL.kind === 'bridge') {
    const res = await fetch('/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quarven-Token': SHELL.token ?? '' },
      body: JSON.stringify({ cmd, args }),
    });
    const body = await res.json();
    if (!res.ok || 'error' in body) throw new CallFailure(String(body.error ?? res.statusText), body.code);
    return body.ok as T;
  }
  throw new Error('invoke: the shell interface is undefined');
}

// Sends a file's bytes to the browser bridge under the id it handed out for them; answers the
// path where the back end keeps them. Rejects with the bridge's sentence.
export async function sendFile(id: string, file: Blob): Promise<string> {
  if (SHELL.kind !== 'bridge') throw new Error('sendFile: only the browser bridge takes files');
  const res = await fetch(`/upload/${encodeURIComponent(id)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream', 'X-Quarven-Token': SHELL.token ?? '' },
    body: file,
  });
  const body = await res.json().catch(() => ({ error: res.statusText }));
  if (!res.ok || 'error' in body) throw new Error(String(body.error ?? res.statusText));
  return String(body.ok);
}

// Settles once the event stream (if this shell has one) is open.
export function eventsOpen(): Promise<void> {
  return opened;
}

// Adds a page-side handler for an event and returns what removes it. The shell is told
// separately (see listenEvent), so events nobody listens to never cross over.
export function addHandler(name: string, fn: EventHandler): () => void {
  openEvents();
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  set.add(fn);
  return () => {
    set!.delete(fn);
  };
}

// The address under which the shell serves a local file of the allowed kinds.
export function assetUrl(path: string): string {
  const encoded = encodeURIComponent(path);
  return SHELL.kind === 'bridge' ? `/asset/${encoded}` : `asset://localhost/${encoded}`;
}
