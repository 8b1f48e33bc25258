import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshModules } from '../testing/freshPage';
import { backend, fail } from '../testing/fakeBackend';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

async function fresh() {
  freshModules();
  return {
    ...(await import('./toasts.svelte')),
    ...(await import('./connection.svelte')),
    ...(await import('../backend')),
    ...(await import('../commands')),
  };
}

const reports = () => backend.callsOf('report_error');

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('toasts', () => {
  it('five in a row leave the last four, oldest first', async () => {
    const { toast, toasts } = await fresh();
    for (const n of [1, 2, 3, 4, 5]) toast.info(`t${n}`);
    expect(toasts.map((t) => [t.id, t.text])).toEqual([
      [2, 't2'],
      [3, 't3'],
      [4, 't4'],
      [5, 't5'],
    ]);
  });

  it('an error stays 7 s, the others 4.2 s, and dismissing takes one away at once', async () => {
    const { toast, toasts, dismissToast } = await fresh();
    const error = toast.error('Disk full.', 'Couldn\'t save');
    toast.ok('Saved.');
    const info = toast.info('Hello', 'Title');
    expect(toasts.map((t) => t.kind)).toEqual(['error', 'ok', 'info']);
    dismissToast(info);
    dismissToast(info);
    await vi.advanceTimersByTimeAsync(4_199);
    expect(toasts.map((t) => t.kind)).toEqual(['error', 'ok']);
    await vi.advanceTimersByTimeAsync(1);
    expect(toasts.map((t) => t.id)).toEqual([error]);
    await vi.advanceTimersByTimeAsync(2_799);
    expect(toasts.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(toasts.length).toBe(0);
  });

  it('an error toast takes the ApiError sentence and is reported with its title', async () => {
    backend.answer('launch', fail('java was not found.'));
    const { toast, toasts, api } = await fresh();
    const failure = await api.launch('1.21').catch((e) => e);
    toast.error(failure, "Couldn't start Minecraft");
    toast.error('Plain text.');
    expect(toasts.map((t) => [t.kind, t.title, t.text])).toEqual([
      ['error', "Couldn't start Minecraft", 'Java was not found.'],
      ['error', undefined, 'Plain text.'],
    ]);
    expect(reports()).toEqual([
      { message: 'Java was not found.', context: "Couldn't start Minecraft" },
      { message: 'Plain text.', context: '' },
    ]);
  });

  it('a failing report is ignored', async () => {
    backend.answer('report_error', fail('Connection refused'));
    const { toast, toasts } = await fresh();
    expect(toast.error('Disk full.')).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(toasts.length).toBe(1);
  });

  it('while offline, repeats are held back and not reported; back online they show at once', async () => {
    // The back end gives every failure that got no answer its code, whatever the sentence.
    backend.answer('friends_sync', fail('Connection refused', 'unreachable'));
    backend.answer('cosmetics_get', fail("Couldn't resolve host name (DNS)", 'unreachable'));
    backend.answer('connection_check', 'offline');
    const { toast, toasts, ConnectionState, checkConnection, socialApi } = await fresh();
    await checkConnection();
    const failures = await Promise.all(
      [socialApi.friendsSync(), socialApi.cosmeticsGet(), socialApi.friendsSync()].map((p) => p.catch((e) => e)),
    );
    const ids = failures.map((f) => toast.error(f, 'Friends'));
    expect(ids.filter((id) => id > 0).length).toBe(1);
    expect(toast.error('That player isn\'t known.')).toBeGreaterThan(0);
    expect(toast.error('That player isn\'t known.')).toBe(0);
    expect(toasts.map((t) => t.text)).toEqual(['Connection refused', "That player isn't known."]);
    expect(reports().map((r) => r.message)).toEqual(['Connection refused', "That player isn't known."]);

    await vi.advanceTimersByTimeAsync(60_000);
    expect(toast.error('Timed out.')).toBeGreaterThan(0);

    backend.answer('connection_check', 'online');
    await checkConnection();
    expect(ConnectionState.state).toBe('online');
    expect(toast.error('That player isn\'t known.')).toBeGreaterThan(0);
    expect(toast.error('That player isn\'t known.')).toBeGreaterThan(0);
    expect(toast.error('Connection refused')).toBeGreaterThan(0);
  });
});
