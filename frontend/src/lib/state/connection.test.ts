import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshModules } from '../testing/freshPage';
import { backend, deferred, fail } from '../testing/fakeBackend';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

// Each test gets its own page life: fresh modules, and the window listeners of earlier ones
// taken away again.
const added: [string, EventListenerOrEventListenerObject][] = [];
async function fresh() {
  freshModules();
  const state = await import('./connection.svelte');
  const api = await import('../backend');
  return { ...state, ...api };
}

const checks = () => backend.callsOf('connection_check').length;

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  const original = window.addEventListener.bind(window);
  vi.spyOn(window, 'addEventListener').mockImplementation((type: string, fn: EventListenerOrEventListenerObject, o?: unknown) => {
    added.push([type, fn]);
    original(type, fn, o as AddEventListenerOptions);
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  for (const [type, fn] of added.splice(0)) window.removeEventListener(type, fn);
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('isNetworkError', () => {
  // The back end's code decides, never the sentence: it may be reworded, or be the generic one.
  it.each([
    ["Couldn't reach the Quarven website. Check your internet connection.", 'unreachable', true],
    ['Something went wrong. The launcher log has the details.', 'unreachable', true],
    ['The launcher service is having a nap.', 'unreachable', true],
    ["Couldn't reach the Quarven website. Check your internet connection.", undefined, false],
    ['Connection refused', undefined, false],
    ['The Quarven website answered with an error (503).', undefined, false],
    ['No version for 1.21 / Fabric.', 'no-version', false],
  ])('%j (%s) -> %s', async (text, code, network) => {
    backend.answer('get_settings', fail(text, code));
    const { isNetworkError, callCommand } = await fresh();
    const failure = await callCommand('get_settings').catch((e) => e);
    expect([isNetworkError(failure), isNetworkError(failure.message)]).toEqual([network, false]);
  });

  it('needsService names the pages of the launcher service', async () => {
    const { needsService } = await fresh();
    expect(['cosmetics', 'friends', 'leaderboard', 'gallery', 'profile', 'account', 'home', 'versions'].map(needsService)).toEqual([
      true, true, true, true, true, true, false, false,
    ]);
  });
});

describe('connection checks', () => {
  it('checks once at start, then after 120 s online and 30 s otherwise', async () => {
    backend.answer('connection_check', 'online', 'offline', 'down');
    const { watchConnection, ConnectionState } = await fresh();
    watchConnection();
    watchConnection();
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(119_999);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect([checks(), ConnectionState.state]).toEqual([2, 'offline']);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect([checks(), ConnectionState.state]).toEqual([3, 'down']);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(checks()).toBe(4);
  });

  it('calls during a check share it', async () => {
    const answer = deferred();
    backend.answer('connection_check', answer.promise);
    const { checkConnection, ConnectionState } = await fresh();
    const first = checkConnection();
    const second = checkConnection();
    expect(second).toBe(first);
    expect(ConnectionState.checking).toBe(true);
    answer.resolve('down');
    expect(await Promise.all([first, second])).toEqual(['down', 'down']);
    expect([checks(), ConnectionState.checking, ConnectionState.state]).toEqual([1, false, 'down']);
    backend.answer('connection_check', 'online');
    expect(await checkConnection()).toBe('online');
    expect(checks()).toBe(2);
  });

  it('the epoch grows only on a return to online', async () => {
    backend.answer('connection_check', 'online', 'offline', 'down', 'online', 'online', 'down', 'online');
    const { checkConnection, ConnectionState } = await fresh();
    const epochs = [];
    for (let i = 0; i < 7; i++) {
      await checkConnection();
      epochs.push(ConnectionState.epoch);
    }
    expect(epochs).toEqual([0, 0, 0, 1, 1, 1, 2]);
  });

  it('a failing check counts as online and causes no hook check', async () => {
    backend.answer('connection_check', 'offline', fail('Connection refused'));
    const { watchConnection, checkConnection, ConnectionState, callCommand } = await fresh();
    watchConnection();
    await vi.advanceTimersByTimeAsync(0);
    expect(ConnectionState.state).toBe('offline');
    expect(await checkConnection()).toBe('online');
    await vi.advanceTimersByTimeAsync(0);
    expect([checks(), ConnectionState.state, ConnectionState.epoch]).toEqual([2, 'online', 1]);
    // Had the failed check counted, this network failure would fall inside its 10 s.
    backend.answer('get_settings', fail('Connection refused', 'unreachable'));
    await callCommand('get_settings').catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(3);
  });

  it('network failures of commands cause a check at most every 10 s', async () => {
    backend.answer('get_settings', fail("Couldn't reach the Quarven website.", 'unreachable'));
    backend.answer('game_info', fail('The game is already running.'));
    const { watchConnection, callCommand } = await fresh();
    watchConnection();
    await vi.advanceTimersByTimeAsync(1_000);
    const failing = async (cmd: string) => callCommand(cmd).catch(() => {});
    await failing('game_info');
    expect(checks()).toBe(1);
    await failing('get_settings');
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(5_000);
    await failing('get_settings');
    expect(checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(6_000);
    await failing('get_settings');
    expect(checks()).toBe(3);
  });

  it('focus checks while not online, and so do the system online and offline signals', async () => {
    backend.answer('connection_check', 'online');
    const { watchConnection, ConnectionState } = await fresh();
    watchConnection();
    await vi.advanceTimersByTimeAsync(0);
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(1);
    ConnectionState.state = 'offline';
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect([checks(), ConnectionState.state]).toEqual([2, 'online']);
    window.dispatchEvent(new Event('offline'));
    await vi.advanceTimersByTimeAsync(0);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(4);
  });
});
