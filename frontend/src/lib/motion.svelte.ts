// The page's named animations and the one switch that stills them all.
import { fade, fly, scale, slide, type TransitionConfig } from 'svelte/transition';
import { flip } from 'svelte/animate';
import { cubicInOut, cubicOut } from 'svelte/easing';
import { storeGet, storeSet } from './pageStore';

const STORAGE_KEY = 'quarven.reduceMotion';
const ROOT_CLASS = 'reduce-motion';

function readReduce(): boolean {
  try {
    return storeGet(STORAGE_KEY) === '1';
  } catch {
    return false;
  }
}

export const MotionState = $state({ reduce: readReduce() });

// The root class the stylesheet stills its own animations by.
export function applyReduceMotionClass(): void {
  if (typeof document !== 'undefined') document.documentElement.classList.toggle(ROOT_CLASS, MotionState.reduce);
}

export function setReduceMotion(on: boolean): void {
  MotionState.reduce = on;
  try {
    storeSet(STORAGE_KEY, on ? '1' : '0');
  } catch {
    // kept for this page life only
  }
  applyReduceMotionClass();
}

export function motionReduced(): boolean {
  if (MotionState.reduce) return true;
  try {
    return window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  } catch {
    return false;
  }
}

const STILL: TransitionConfig = { duration: 0 };

// Each named transition is nothing at all while motion is reduced.
function named<P>(run: (node: Element, params: P) => TransitionConfig) {
  return (node: Element, params?: P): TransitionConfig => (motionReduced() ? STILL : run(node, (params ?? {}) as P));
}

export const pageIn = named<{ y?: number }>((node, { y = 10 }) =>
  fly(node, { y, duration: 220, delay: 70, easing: cubicOut }),
);

export const pageOut = named<object>((node) => fade(node, { duration: 120, easing: cubicInOut }));

export const listItemIn = named<{ i: number; y?: number; step?: number; max?: number }>(
  (node, { i, y = 8, step = 35, max = 12 }) =>
    i > max * 2 + 8 ? STILL : fly(node, { y, duration: 260, delay: Math.min(i, max) * step, easing: cubicOut }),
);

export const popIn = named<{ start?: number; duration?: number }>((node, { start = 0.96, duration = 200 }) =>
  scale(node, { start, duration, easing: cubicOut }),
);

export const dialogIn = named<object>(() => ({
  duration: 220,
  easing: cubicOut,
  css: (t: number) => `opacity: ${t}; transform: translateY(${(1 - t) * 8}px) scale(${0.96 + 0.04 * t})`,
}));

export const dialogOut = named<object>((node) => scale(node, { start: 0.97, duration: 130, easing: cubicInOut }));

export const fadeInOut = named<{ duration?: number }>((node, { duration = 160 }) => fade(node, { duration }));

export const slideOpen = named<object>((node) => slide(node, { duration: 220, easing: cubicOut }));

export const flyIn = named<{ x?: number; y?: number; duration?: number }>((node, { x = 0, y = 0, duration = 240 }) =>
  fly(node, { x, y, duration, easing: cubicOut }),
);

// Items of a keyed list that change places glide there; by default the time grows with the
// square root of the distance.
export function glide(
  node: Element,
  rects: { from: DOMRect; to: DOMRect },
  params: { duration?: number | ((distance: number) => number) } = {},
) {
  if (motionReduced()) return STILL;
  return flip(node, rects, { duration: params.duration ?? ((d: number) => Math.sqrt(d) * 120), easing: cubicOut });
}
