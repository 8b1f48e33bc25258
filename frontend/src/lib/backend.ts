// The page's only way to the back end: commands and events over the transport, every failure
// turned into one sentence for the user, and links opened through the shell.
import { addHandler, eventsOpen, invoke, shellKind } from './transport';
import { tr } from './i18n.svelte';
import { ERROR_CODES } from './generated/errors';

export const insideShell: boolean = shellKind !== null;
// The launcher's own window, not the browser bridge: only there are the window controls and
// the web view's zoom.
export const inWindow: boolean = shellKind === 'window';

export class ApiError extends Error {
  command: string;
  // The failure's short stable code (the back end's list is with errors::UserError), when it has one.
  code: string | null;
  constructor(message: string, command: string, code: string | null = null) {
    super(message);
    this.name = 'ApiError';
    this.command = command;
    this.code = code;
  }
}

// The code of a failed call; null for one without.
export function errorCode(failure: unknown): string | null {
  const code = failure && typeof failure === 'object' && 'code' in failure ? (failure as { code: unknown }).code : null;
  return typeof code === 'string' && code ? code : null;
}

// The codes of the shell's own refusals: no such command, or not one this page may call.
const SHELL_REFUSALS: readonly string[] = [ERROR_CODES.UNKNOWN_COMMAND, ERROR_CODES.NOT_ALLOWED];

type FailureHook = (command: string, failure: ApiError) => void;
let failureHook: FailureHook | null = null;

export function setFailureHook(fn: FailureHook | null): void {
  failureHook = fn;
}

function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && 'message' in failure) return String((failure as { message: unknown }).message);
  return failure == null ? '' : String(failure);
}

// A shell's refusal (no such command, or not allowed) names the command: that is for whoever
// reads the console, the player gets a sentence without it.
export function errorSentence(failure: unknown, command?: string): string {
  const text = failureText(failure).trim();
  if (!text) return tr('api.unknownError');
  const lower = text.toLowerCase();
  if (SHELL_REFUSALS.includes(errorCode(failure) ?? '')) {
    console.warn(`The shell refused ${command ?? 'a command'}: ${text}`);
    return tr('api.notReady');
  }
  if (/__quarven|invoke|ipc/.test(lower) && /undefined|not a function|cannot read/.test(lower))
    return tr('api.noBackend');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function errorText(failure: unknown): string {
  if (failure instanceof ApiError) return failure.message;
  return errorSentence(failure);
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export async function callCommand<T = any>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!insideShell) throw new ApiError(tr('api.noBackend'), name);
  try {
    return (await invoke(name, args)) as T;
  } catch (failure) {
    const error = new ApiError(errorSentence(failure, name), name, errorCode(failure));
    try {
      failureHook?.(name, error);
    } catch {
      // the hook's own trouble must not hide the failure
    }
    throw error;
  }
}

// The window's own commands (its controls, its web view, its file dialogs) and the browser
// bridge's own (files sent in and out, the folder listing): each shell has only its own, so
// each is sent only from there. Elsewhere the call fails without reaching the program.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export async function windowCommand<T = any>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (shellKind !== 'window') throw elsewhere(name, 'window');
  return callCommand<T>(name, args);
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export async function bridgeCommand<T = any>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (shellKind !== 'bridge') throw elsewhere(name, 'browser bridge');
  return callCommand<T>(name, args);
}

function elsewhere(name: string, shell: string): ApiError {
  console.warn(`${name} is only sent from the ${shell}`);
  return new ApiError(tr('api.notReady'), name);
}

export async function listenEvent<T = unknown>(name: string, callback: (payload: T) => void): Promise<() => void> {
  const nothing = () => {};
  if (!insideShell) return nothing;
  const remove = addHandler(name, callback as (payload: unknown) => void);
  let id: unknown;
  try {
    id = await invoke<number>('plugin:event|listen', { event: name });
    await eventsOpen();
  } catch {
    remove();
    console.warn('Could not listen to ' + name);
    return nothing;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    remove();
    invoke<null>('plugin:event|unlisten', { eventId: id }).catch(() => {});
  };
}

// The end of a subscription that may still be on its way (an event, dropped files): called
// before the subscription is made, it ends it as soon as it is. A failed one leaves nothing.
export function stoppable(subscription: Promise<() => void>): () => void {
  let stopped = false;
  let stop: (() => void) | null = null;
  subscription.then(
    (unsubscribe) => (stopped ? unsubscribe() : (stop = unsubscribe)),
    () => {},
  );
  return () => {
    stopped = true;
    stop?.();
  };
}

// The product's website: its pages are reached through the launcher's own screens.
export const SITE_DOMAIN = 'quarven.net';
export const SITE = `https://${SITE_DOMAIN}`;
// Modrinth's website, where a search hit's project page is opened.
export const MODRINTH_SITE = 'https://modrinth.com';
// The launcher service's own address (the program's default for it): service links that
// begin with "/" are taken relative to it.
export const SERVICE = 'https://api.quarven.net';

function onOwnSite(url: string): boolean {
  try {
    const u = new URL(url);
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return false;
    const host = u.hostname.toLowerCase();
    return host === SITE_DOMAIN || host.endsWith('.' + SITE_DOMAIN);
  } catch {
    return false;
  }
}

export async function openLink(url: string, allowOwnSite = false): Promise<void> {
  if (!allowOwnSite && onOwnSite(url)) throw new ApiError(tr('api.websiteInside'), 'open_url');
  // A browser tab opens links beside itself, where the player is; the window hands them to the
  // desktop's browser.
  if (!inWindow) {
    window.open(url, '_blank', 'noopener');
    return;
  }
  try {
    await invoke<null>('plugin:opener|open_url', { url });
  } catch (failure) {
    throw new ApiError(tr('api.linkFailed', { error: errorSentence(failure, 'open_url') }), 'open_url');
  }
}

export function openDiscord(): Promise<void> {
  return openLink(`${SITE}/discord`, true);
}
