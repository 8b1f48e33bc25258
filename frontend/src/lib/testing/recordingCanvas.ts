// A stand-in 2D context for jsdom (which has no canvas): it records every call and property
// write in order, so two drawings can be compared call for call.
import { vi } from 'vitest';

export type Recorded = unknown[];

export function recordingContext(): CanvasRenderingContext2D & { calls: Recorded[] } {
  const calls: Recorded[] = [];
  const state: Record<string | symbol, unknown> = { globalAlpha: 1, globalCompositeOperation: 'source-over' };
  const gradient = (args: unknown[]) => {
    const entry: Recorded = ['gradient', ...args];
    calls.push(entry);
    return { addColorStop: (...stop: unknown[]) => calls.push(['addColorStop', ...stop]) };
  };
  return new Proxy(state, {
    get(_target, prop) {
      if (prop === 'calls') return calls;
      if (prop === 'createRadialGradient' || prop === 'createLinearGradient') return (...args: unknown[]) => gradient(args);
      if (prop in state) return state[prop];
      return (...args: unknown[]) => {
        calls.push([prop, ...args]);
      };
    },
    set(_target, prop, value) {
      calls.push(['set', prop, typeof value === 'object' ? 'gradient' : value]);
      state[prop] = value;
      return true;
    },
  }) as unknown as CanvasRenderingContext2D & { calls: Recorded[] };
}

// Every canvas of the page gets its own recording context; the map finds it again.
export function recordCanvases(): Map<HTMLCanvasElement, ReturnType<typeof recordingContext>> {
  const contexts = new Map<HTMLCanvasElement, ReturnType<typeof recordingContext>>();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    if (!contexts.has(this)) contexts.set(this, recordingContext());
    return contexts.get(this)! as never;
  });
  return contexts;
}
