// A scripted stand-in for transport.ts. A test file replaces the transport with it:
//
//   vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);
//
// then scripts answers per command, reads the call log and emits events. Its state lives on
// globalThis, so module resets in a test don't split it; call backend.reset() between tests.
// Answers, arguments and payloads are typed by the back end's declarations (generated).
import type { CommandAnswers, CommandArgs, EventPayloads } from '../generated/signatures';

type Handler = (payload: unknown) => void;
type Command = keyof CommandAnswers;

// What a test gives for a value of type T: a record with any of its fields (a case gives those it
// needs) and none it doesn't have.
export type Fixture<T> = T extends (infer I)[]
  ? Fixture<I>[]
  : T extends object
    ? { [K in keyof T]?: Fixture<T[K]> }
    : T;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// An answer that makes the command fail with this text (and this code, when given), as the
// shell would. Marked by a registered symbol, so a failure made before a module reset is still
// one after it.
const FAILURE = Symbol.for('quarven.fakeBackend.failure');

export interface Failure {
  [FAILURE]: true;
  text: string;
  code?: string;
}

export function fail(text: string, code?: string): Failure {
  return { [FAILURE]: true, text, code };
}

function isFailure(v: unknown): v is Failure {
  return typeof v === 'object' && v !== null && FAILURE in v;
}

// A value, a Failure, or a promise the test settles (resolving to either, or rejecting).
export type Answer<T = unknown> = Fixture<T> | Failure | Promise<Fixture<T> | Failure>;

interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

interface State {
  scripts: Map<string, Answer[]>;
  routes: Map<string, (args: Record<string, unknown>) => Answer>;
  calls: Call[];
  handlers: Map<string, Set<Handler>>;
}

const KEY = '__quarvenFakeBackend';
const holder = globalThis as unknown as Record<string, State | undefined>;
const state: State = (holder[KEY] ??= { scripts: new Map(), routes: new Map(), calls: [], handlers: new Map() });

export const backend = {
  // The next calls of cmd get these answers in order; the last one then repeats. A command
  // with no script answers null.
  answer<C extends Command>(cmd: C, ...answers: Answer<CommandAnswers[C]>[]): void {
    state.scripts.set(cmd, answers);
  },
  // Every call of cmd is answered by fn of its arguments, before any script of cmd.
  route<C extends Command>(cmd: C, fn: (args: CommandArgs[C]) => Answer<CommandAnswers[C]>): void {
    state.routes.set(cmd, fn as (args: Record<string, unknown>) => Answer);
  },
  get calls(): readonly Call[] {
    return state.calls;
  },
  // The arguments of every call of cmd so far.
  callsOf<C extends Command>(cmd: C): Partial<CommandArgs[C]>[] {
    return state.calls.filter((c) => c.cmd === cmd).map((c) => c.args as Partial<CommandArgs[C]>);
  },
  emit<E extends keyof EventPayloads>(event: E, payload: Fixture<EventPayloads[E]> | null): void {
    for (const fn of [...(state.handlers.get(event) ?? [])]) fn(payload);
  },
  reset(): void {
    state.scripts.clear();
    state.routes.clear();
    state.calls.length = 0;
    state.handlers.clear();
  },
};

function nextAnswer(cmd: string): Answer {
  const list = state.scripts.get(cmd);
  if (!list?.length) return null;
  return list.length > 1 ? list.shift() : list[0];
}

// The module shape of transport.ts: a page inside the window shell.
export const transport = {
  shellKind: 'window' as const,
  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    // As it would cross to the back end: JSON.
    state.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
    const route = state.routes.get(cmd);
    const value = await (route ? route(args ?? {}) : nextAnswer(cmd));
    if (isFailure(value)) throw Object.assign(new Error(value.text), value.code ? { code: value.code } : {});
    return value;
  },
  addHandler(name: string, fn: Handler): () => void {
    let set = state.handlers.get(name);
    if (!set) state.handlers.set(name, (set = new Set()));
    set.add(fn);
    return () => {
      set!.delete(fn);
    };
  },
  assetUrl(path: string): string {
    return `asset://localhost/${encodeURIComponent(path)}`;
  },
  // The window shell has no stream to wait for.
  async eventsOpen(): Promise<void> {},
};
