import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshModules } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

type Eta = typeof import('./eta.svelte');
let eta: Eta;

const KEY = 'quarven.launchTimes';
const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null');
const texts = () => [eta.LaunchEta.text, eta.LaunchEta.usual];
const FIRST = 'The first start takes longer while everything downloads';

beforeEach(async () => {
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  freshModules();
  eta = await import('./eta.svelte');
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

// A download of 100 MB at 1 MB/s in one stage, one event every 500 ms from `at` bytes on.
function downloading(seconds: number, stage = 'assets', from = 0) {
  for (let t = 0; t < seconds * 2; t++) {
    const bytes = from + t * 500_000;
    eta.etaProgress({ stage, done: t, total: 1_000, bytesDone: bytes, bytesTotal: 100_000_000, netBytes: bytes });
    vi.advanceTimersByTime(500);
  }
}

describe('texts', () => {
  it.each([
    [37, 'About 35 seconds left'],
    [12, 'About 10 seconds left'],
    [9, 'A few seconds left'],
    [52.4, 'About 50 seconds left'],
    [55, 'About 1 minute left'],
    [150, 'About 3 minutes left'],
    [4_000, 'More than an hour left'],
  ])('%s s left: %s', (seconds, text) => {
    expect(eta.remainingText(seconds)).toBe(text);
  });

  it.each([
    [400, 'Usually takes about 1 second'],
    [12_400, 'Usually takes about 12 seconds'],
    [32_000, 'Usually takes about 30 seconds'],
    [89_000, 'Usually takes about 90 seconds'],
    [90_000, 'Usually takes about 2 minutes'],
    [200_000, 'Usually takes about 3 minutes'],
  ])('usually %s ms: %s', (ms, text) => {
    expect(eta.usualText(ms)).toBe(text);
  });
});

describe('estimate', () => {
  it('an installed key with starts of 20, 30 and 40 s counts down from 30 s, then almost there until 53 s', () => {
    localStorage.setItem(KEY, JSON.stringify({ '1.21.1': [20_000, 40_000, 30_000] }));
    eta.etaStart('1.21.1', 'play', true);
    expect(texts()).toEqual(['About 30 seconds left', 'Usually takes about 30 seconds']);
    vi.advanceTimersByTime(13_000);
    expect(eta.LaunchEta.text).toBe('About 15 seconds left');
    vi.advanceTimersByTime(16_500);
    expect(eta.LaunchEta.text).toBe('Almost there…');
    vi.advanceTimersByTime(23_000);
    expect(eta.LaunchEta.text).toBe('Almost there…');
    vi.advanceTimersByTime(1_000);
    expect(texts()).toEqual(['Taking a bit longer than usual', 'Usually takes about 30 seconds']);
  });

  it('a first start says so until a rate estimate has settled 2.5 s after it formed', () => {
    eta.etaStart('1.21.4', 'play', false);
    expect(texts()).toEqual([FIRST, '']);
    // Samples span 1.5 s after 4 events; the estimate forms then and shows 2.5 s later.
    downloading(1.5);
    eta.etaProgress({ stage: 'assets', done: 3, total: 1_000, bytesDone: 1_500_000, bytesTotal: 100_000_000, netBytes: 1_500_000 });
    expect(eta.LaunchEta.text).toBe(FIRST);
    vi.advanceTimersByTime(2_000);
    expect(eta.LaunchEta.text).toBe(FIRST);
    vi.advanceTimersByTime(500);
    expect(texts()).toEqual(['About 2 minutes left', '']);
  });

  it('the estimate disappears 8 s after the last update, and a new stage starts afresh', () => {
    eta.etaStart('1.21.4', 'install', false);
    expect(texts()).toEqual(['', '']);
    downloading(5);
    expect(eta.LaunchEta.text).toMatch(/^About \d+ (minutes|seconds) left$/);
    vi.advanceTimersByTime(7_500);
    expect(eta.LaunchEta.text).not.toBe('');
    vi.advanceTimersByTime(1_000);
    expect(eta.LaunchEta.text).toBe('');
    downloading(5);
    expect(eta.LaunchEta.text).not.toBe('');
    eta.etaProgress({ stage: 'mods', done: 0, total: 10, netBytes: 9_000_000 });
    expect(eta.LaunchEta.text).toBe('');
  });

  it('no progress for 1.5 s forgets the estimate', () => {
    eta.etaStart('1.21.4', 'install', false);
    downloading(5);
    for (let i = 0; i < 16; i++) {
      eta.etaProgress({ stage: 'assets', done: 10, total: 1_000, bytesDone: 5e6, bytesTotal: 1e8, netBytes: 5e6 });
      vi.advanceTimersByTime(500);
    }
    expect(eta.LaunchEta.text).toBe('');
  });

  it('counts files when the sizes are unknown', () => {
    eta.etaStart('1.21.4', 'install', false);
    for (let t = 0; t <= 10; t++) {
      eta.etaProgress({ stage: 'libraries', done: t * 2, total: 100, bytesDone: 0, bytesTotal: 0, netBytes: t * 1_000 });
      vi.advanceTimersByTime(500);
    }
    // 4 files a second with 80 left: about 20 s
    expect(eta.LaunchEta.text).toBe('About 20 seconds left');
  });

  it('etaStop clears both texts and the refresh', () => {
    localStorage.setItem(KEY, JSON.stringify({ '1.21.1': [30_000] }));
    eta.etaStart('1.21.1', 'play', true);
    eta.etaStop();
    vi.advanceTimersByTime(10_000);
    expect(texts()).toEqual(['', '']);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('recorded start times', () => {
  function start(key: string, ms: number) {
    eta.etaStart(key, 'play', true);
    vi.advanceTimersByTime(ms);
    eta.etaRunning();
  }

  it('only starts of installed keys that reached running, from 0.3 s to 10 minutes', () => {
    start('a', 200);
    start('b', 11 * 60_000);
    eta.etaStart('c', 'play', false);
    vi.advanceTimersByTime(5_000);
    eta.etaRunning();
    eta.etaStart('d', 'install', false);
    vi.advanceTimersByTime(5_000);
    eta.etaRunning();
    expect(stored()).toBeNull();
    start('e', 300);
    start('e', 600_000);
    expect(stored()).toEqual({ e: [300, 600_000] });
  });

  it('the sixth duration drops the oldest; the 41st key drops the one recorded longest ago', () => {
    for (const s of [1, 2, 3, 4, 5, 6]) start('1.21.1', s * 1_000);
    expect(stored()['1.21.1']).toEqual([2_000, 3_000, 4_000, 5_000, 6_000]);
    for (let k = 0; k < 39; k++) eta.recordLaunchTime(`k${k}`, 1_000);
    eta.recordLaunchTime('1.21.1', 7_000);
    eta.recordLaunchTime('k40', 1_000);
    const keys = Object.keys(stored());
    expect([keys.length, keys[0], keys.at(-2), keys.at(-1)]).toEqual([40, 'k1', '1.21.1', 'k40']);
    expect(eta.usualLaunchTime('1.21.1')).toBe(5_000);
  });

  it.each([['[1000, 2000]'], ['"text"'], ['{broken'], ['null']])('a stored %s reads as empty', (value) => {
    localStorage.setItem(KEY, value);
    expect(eta.usualLaunchTime('a')).toBeNull();
    eta.recordLaunchTime('a', 1_500.5);
    expect(stored()).toEqual({ a: [1_501] });
  });

  it('the usual time is the median of the finite positive values', () => {
    localStorage.setItem(KEY, JSON.stringify({ a: [4_000, 'x', -1, 0, 1_000, null], b: [10, 20, 30, 40], c: 'x' }));
    expect([eta.usualLaunchTime('a'), eta.usualLaunchTime('b'), eta.usualLaunchTime('c'), eta.usualLaunchTime('z')]).toEqual([
      2_500, 25, null, null,
    ]);
  });
});
