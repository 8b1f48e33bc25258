import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./transport', async () => (await import('./testing/fakeBackend')).transport);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

async function fresh() {
  vi.resetModules();
  return { ...(await import('./twoClick')), ...(await import('./state/toasts.svelte')) };
}

describe('TwoClick', () => {
  it('arms one key at a time and disarms it after 3 s', async () => {
    const { TwoClick } = await fresh();
    const seen: (string | null)[] = [];
    const two = new TwoClick((k) => seen.push(k));
    expect(two.press('restore:a')).toBe(false);
    vi.advanceTimersByTime(2999);
    expect(two.press('delete:b')).toBe(false);
    // The first key's timer doesn't disarm the second.
    vi.advanceTimersByTime(1000);
    expect(two.armed).toBe('delete:b');
    expect(two.press('delete:b')).toBe(true);
    expect(two.press('delete:b')).toBe(false);
    vi.advanceTimersByTime(3000);
    expect([two.armed, seen]).toEqual([null, ['restore:a', 'delete:b', null, 'delete:b', null]]);
  });

  it('its hint toast shows exactly while the second press counts', async () => {
    const { TwoClick, toasts } = await fresh();
    const two = new TwoClick();
    const hints = () => toasts.map((t) => t.text);
    two.press('a', 'Press again to remove A');
    vi.advanceTimersByTime(2999);
    expect([two.armed, hints()]).toEqual(['a', ['Press again to remove A']]);
    vi.advanceTimersByTime(1);
    expect([two.armed, hints()]).toEqual([null, []]);
    // Another key's press takes the first hint away; the confirming press takes its own.
    two.press('a', 'Press again to remove A');
    two.press('b', 'Press again to remove B');
    expect(hints()).toEqual(['Press again to remove B']);
    expect(two.press('b')).toBe(true);
    expect(hints()).toEqual([]);
    two.press('a', 'Press again to remove A');
    two.disarm();
    expect(hints()).toEqual([]);
  });
});
