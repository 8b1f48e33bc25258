import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, errorSentence, errorText, stoppable } from './backend';
import { api } from './commands';
import { backend, fail } from './testing/fakeBackend';

// A shell's refusal as the player reads it: no command name in it.
const REFUSED = "The launcher couldn't do that here. If this keeps happening, update Quarven Launcher.";

describe('errorSentence', () => {
  it.each([
    ['the file is gone.', 'The file is gone.'],
    ['  Already Upper case.  ', 'Already Upper case.'],
    ['', 'Something went wrong. Please try again.'],
    ['   ', 'Something went wrong. Please try again.'],
    [null, 'Something went wrong. Please try again.'],
    // The shell's refusals go by their code, not by their words.
    [{ message: 'Command launch not found', code: 'unknown-command' }, REFUSED],
    [{ message: 'Command plugin:process|exit not allowed by ACL', code: 'not-allowed' }, REFUSED],
    [{ message: 'whatever it says', code: 'unknown-command' }, REFUSED],
    ['Command launch not found', 'Command launch not found'],
    [{ message: 'The mod was not allowed here.', code: 'not-found' }, 'The mod was not allowed here.'],
    ["Cannot read properties of undefined (reading 'invoke')", "The launcher backend isn't running. Open Quarven Launcher itself instead of a browser."],
    ['window.__quarvenEvent is not a function', "The launcher backend isn't running. Open Quarven Launcher itself instead of a browser."],
    ['ipc channel undefined', "The launcher backend isn't running. Open Quarven Launcher itself instead of a browser."],
    ['The invoke of this mod failed.', 'The invoke of this mod failed.'],
  ])('%j -> %s', (failure, sentence) => {
    expect(errorSentence(failure, 'launch')).toBe(sentence);
  });

  it('reads messages of errors and message-bearing objects', () => {
    expect(errorSentence(new Error('no space left.'), 'x')).toBe('No space left.');
    expect(errorSentence({ message: 'out of time.' }, 'x')).toBe('Out of time.');
    expect(errorSentence(42, 'x')).toBe('42');
  });

  it("a refusal's command and text go to the console, not to the player", () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(errorSentence({ message: 'Command plugin:dialog|open not found', code: 'unknown-command' }, 'plugin:dialog|open')).toBe(REFUSED);
    expect(warn).toHaveBeenCalledWith('The shell refused plugin:dialog|open: Command plugin:dialog|open not found');
    warn.mockRestore();
  });

  it('errorText keeps an ApiError message and maps anything else', () => {
    expect(errorText(new ApiError('exactly this', 'launch'))).toBe('exactly this');
    expect(errorText({ message: 'Command x not found', code: 'unknown-command' })).toBe(REFUSED);
  });
});

describe('outside the shell', () => {
  it('commands fail at once with the no-backend text and their name', async () => {
    const failure = await api.authStatus().catch((e) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure.name).toBe('ApiError');
    expect(failure.command).toBe('auth_status');
    expect(failure.message).toBe("The launcher backend isn't running. Open Quarven Launcher itself instead of a browser.");
  });
});

describe("a shell's own commands", () => {
  afterEach(() => {
    vi.doUnmock('./transport');
    vi.resetModules();
    vi.restoreAllMocks();
    backend.reset();
  });

  // The backend module as the page of this shell loads it.
  async function inShell(shellKind: 'window' | 'bridge') {
    vi.resetModules();
    vi.doMock('./transport', async () => ({ ...(await import('./testing/fakeBackend')).transport, shellKind }));
    return import('./backend');
  }

  // Commands sent only on a player's action: the files before this one in a worker can leave a
  // title bar or a folder chooser that still asks for theirs now and then.
  it.each([
    ['window', 'plugin:window|minimize', 'plugin:browser|offer'],
    ['bridge', 'plugin:browser|offer', 'plugin:window|minimize'],
  ] as const)('from the %s only its own (%s) reach the program', async (shell, own, other) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { windowCommand, bridgeCommand } = await inShell(shell);
    // Marked, so that a call another file's leftover timer makes of the same name is told apart.
    const mark = { path: 'backend-test-probe' };
    const send = (name: string) => (name.startsWith('plugin:window|') ? windowCommand(name, mark) : bridgeCommand(name, mark));
    backend.answer(own, 'answered');
    backend.answer(other, 'answered');
    expect(await send(own)).toBe('answered');
    const failure = await send(other).catch((e) => e);
    expect([failure.message, failure.command]).toEqual([REFUSED, other]);
    // Other files' timers may call the fake meanwhile: only this test's marked calls count.
    const marked = backend.calls.filter((c) => (c.args as { path?: string } | undefined)?.path === mark.path);
    expect(marked.map((c) => c.cmd)).toEqual([own]);
  });
});

describe('a failed command', () => {
  afterEach(() => {
    vi.doUnmock('./transport');
    vi.resetModules();
    backend.reset();
  });

  it('carries the code of its failure, or none', async () => {
    vi.resetModules();
    vi.doMock('./transport', async () => (await import('./testing/fakeBackend')).transport);
    const { callCommand } = await import('./backend');
    backend.answer('instance_pack_import', fail('Import cancelled.', 'cancelled'), fail('The disk is full.'));
    const failures = [await callCommand('instance_pack_import').catch((e) => e), await callCommand('instance_pack_import').catch((e) => e)];
    expect(failures.map((f) => [f.name, f.message, f.command, f.code])).toEqual([
      ['ApiError', 'Import cancelled.', 'instance_pack_import', 'cancelled'],
      ['ApiError', 'The disk is full.', 'instance_pack_import', null],
    ]);
  });
});

describe('stoppable', () => {
  const subscription = () => {
    let made!: (unsubscribe: () => void) => void;
    let failed!: (failure: unknown) => void;
    const promise = new Promise<() => void>((resolve, reject) => ((made = resolve), (failed = reject)));
    return { promise, made, failed };
  };

  it('ends a subscription once, whether it is made before or after the stop', async () => {
    for (const stopFirst of [false, true]) {
      const s = subscription();
      let ended = 0;
      const stop = stoppable(s.promise);
      if (stopFirst) stop();
      s.made(() => ended++);
      await Promise.resolve();
      expect(ended).toBe(stopFirst ? 1 : 0);
      if (!stopFirst) stop();
      expect(ended).toBe(1);
    }
  });

  it('leaves nothing to end after a failed subscription', async () => {
    const s = subscription();
    const stop = stoppable(s.promise);
    s.failed(new Error('no'));
    await Promise.resolve();
    expect(stop).not.toThrow();
  });
});
