import { vi } from 'vitest';

// jsdom has no Web Animations; Svelte's transitions run on them. This stand-in finishes each
// animation after its duration on the (possibly fake) timers, so tests see outros end.
if (typeof Element !== 'undefined' && !Element.prototype.animate) {
  Element.prototype.animate = function (_frames: unknown, options?: number | KeyframeAnimationOptions) {
    const duration = typeof options === 'number' ? options : Number(options?.duration ?? 0);
    const animation = {
      currentTime: 0,
      playState: 'running',
      onfinish: null as null | (() => void),
      cancel() {
        clearTimeout(timer);
        animation.playState = 'idle';
      },
      finished: Promise.resolve(),
    };
    const timer = setTimeout(() => {
      animation.currentTime = duration;
      animation.playState = 'finished';
      animation.onfinish?.();
    }, duration);
    return animation as unknown as Animation;
  };
}
// Keyed lists that move their rows ask an element for its running animations.
if (typeof Element !== 'undefined' && !Element.prototype.getAnimations) {
  Element.prototype.getAnimations = () => [];
}

// A worker's files share one environment (the test settings turn the per-file isolation off),
// so each file starts as on a fresh page: fresh modules, empty storage and body, and none of
// the window and document listeners that earlier files' modules left behind.

type Left = [EventTarget, string, EventListenerOrEventListenerObject, boolean | EventListenerOptions | undefined];
const kept = globalThis as { __quarvenLeftListeners?: Left[] };
if (typeof window !== 'undefined') {
  if (!kept.__quarvenLeftListeners) {
    const left: Left[] = (kept.__quarvenLeftListeners = []);
    for (const target of [window, document] as EventTarget[]) {
      const add = target.addEventListener.bind(target);
      target.addEventListener = (type: string, fn: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions) => {
        if (fn) left.push([target, type, fn, options]);
        add(type, fn, options);
      };
    }
  }
  for (const [target, type, fn, options] of kept.__quarvenLeftListeners.splice(0)) target.removeEventListener(type, fn, options);
  localStorage.clear();
  sessionStorage.clear();
  document.body.innerHTML = '';
}
vi.resetModules();
