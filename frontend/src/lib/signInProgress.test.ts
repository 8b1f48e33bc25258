import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MotionState } from './motion.svelte';
import { SignInProgress } from './signInProgress.svelte';

let p: SignInProgress;

beforeEach(() => {
  vi.useFakeTimers();
  MotionState.reduce = false;
  p = new SignInProgress();
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

// Whether a promise has settled by now.
function watch(promise: Promise<void>) {
  const seen = { done: false };
  void promise.then(() => (seen.done = true));
  return seen;
}

describe('SignInProgress', () => {
  it('three steps reported within 50 ms are shown one per 340 ms', async () => {
    p.reach('microsoft');
    await vi.advanceTimersByTimeAsync(20);
    p.reach('xbox');
    await vi.advanceTimersByTimeAsync(30);
    p.reach('minecraft');
    const seen = [p.shown];
    for (const t of [289, 1, 339, 1, 339, 1, 2_000]) {
      await vi.advanceTimersByTimeAsync(t);
      seen.push(p.shown);
    }
    expect(seen).toEqual([0, 0, 1, 1, 2, 2, 3, 3]);
    expect([p.started, p.done, p.current]).toEqual([true, false, 3]);
  });

  it('with reduced motion the display jumps to the last step reported', () => {
    MotionState.reduce = true;
    p.reach('microsoft');
    p.reach('xbox');
    p.reach('minecraft');
    expect(p.shown).toBe(3);
  });

  it('unknown steps are ignored, and so is everything once failed', () => {
    p.reach('bogus');
    expect([p.shown, p.started]).toEqual([-1, false]);
    p.fail();
    p.reach('microsoft');
    expect([p.shown, p.failed]).toEqual([-1, true]);
  });

  it('finish before any step resolves at once', async () => {
    const seen = watch(p.finish());
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.done).toBe(true);
  });

  it.each([
    [false, 4 * 340 + 650],
    [true, 150],
  ])('finish after a step (reduced motion %s) resolves %i ms later, with every step shown done', async (reduce, at) => {
    MotionState.reduce = reduce;
    p.reach('microsoft');
    const seen = watch(p.finish());
    await vi.advanceTimersByTimeAsync(at - 1);
    expect(seen.done).toBe(false);
    expect([p.shown, p.done]).toEqual([4, true]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.done).toBe(true);
  });

  it('a failure after all four steps were reached marks the last one', () => {
    p.reach('microsoft');
    p.reach('profile');
    p.fail();
    expect([p.shown, p.failed, p.done]).toEqual([3, true, false]);
  });

  it('a failure releases whoever waits for the display', async () => {
    p.reach('xbox');
    const seen = watch(p.finish());
    p.fail();
    expect(p.shown).toBe(3);
    await vi.advanceTimersByTimeAsync(650);
    expect(seen.done).toBe(true);
  });

  it('reset drops the waiters and the pacing', async () => {
    p.reach('microsoft');
    const seen = watch(p.finish());
    p.reset();
    await vi.advanceTimersByTimeAsync(10_000);
    expect([seen.done, p.shown, p.reached, p.failed]).toEqual([false, -1, -1, false]);
  });
});
