import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import AnimatedNumber from './AnimatedNumber.svelte';
import { MotionState } from '../lib/motion.svelte';

let frames: ((t: number) => void)[];

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (fn: (t: number) => void) => frames.push(fn));
  vi.stubGlobal('cancelAnimationFrame', vi.fn());
});

afterEach(() => {
  MotionState.reduce = false;
  vi.unstubAllGlobals();
});

// Runs the waiting frame at time t.
function frameAt(t: number) {
  const next = frames.shift()!;
  next(t);
  flushSync();
}

describe('AnimatedNumber', () => {
  it('eases from the shown value to the new one over 650 ms on 1 − (1 − p)³', async () => {
    const { container, rerender } = render(AnimatedNumber, { value: 1000 });
    const shown = () => container.textContent!.trim();
    expect(shown()).toBe('1,000');
    expect(frames).toHaveLength(0);
    await rerender({ value: 2000 });
    frameAt(100);
    expect(shown()).toBe('1,000');
    frameAt(100 + 325);
    expect(shown()).toBe('1,875'); // 1000 + 1000 × (1 − 0.5³)
    frameAt(100 + 650);
    expect(shown()).toBe('2,000');
    expect(frames).toHaveLength(0);
  });

  it('jumps under reduced motion and when the value is unchanged', async () => {
    MotionState.reduce = true;
    const { container, rerender } = render(AnimatedNumber, { value: 5 });
    await rerender({ value: 1234 });
    expect(container.textContent!.trim()).toBe('1,234');
    MotionState.reduce = false;
    await rerender({ value: 1234 });
    expect(frames).toHaveLength(0);
  });
});
