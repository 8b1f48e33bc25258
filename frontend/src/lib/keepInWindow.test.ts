import { afterEach, describe, expect, it } from 'vitest';
import { fitInWindow, keepInWindow, type Fit, type Rect } from './keepInWindow';

const VIEW = { w: 1180, h: 740 };
const button = (left: number, top: number): Rect => ({ left, top, width: 32, height: 32 });

describe('fitInWindow', () => {
  it.each<[string, Rect, Rect | null, Fit]>([
    ['inside: where it opened', { left: 800, top: 200, width: 250, height: 300 }, button(1018, 162), { dx: 0, dy: 0, up: false, maxHeight: null }],
    // Below a button near the bottom: above it, with the same gap of 6.
    ['past the bottom: above its button', { left: 800, top: 680, width: 250, height: 400 }, button(1018, 642), { dx: 0, dy: -444, up: true, maxHeight: null }],
    // No room above either: up just as far as it must.
    ['no room above: up as far as it must', { left: 800, top: 300, width: 250, height: 600 }, button(1018, 262), { dx: 0, dy: -168, up: false, maxHeight: null }],
    ['beside its button (not below): moved up', { left: 80, top: 500, width: 280, height: 400 }, button(20, 860), { dx: 0, dy: -168, up: false, maxHeight: null }],
    ['above the top: moved down', { left: 80, top: -40, width: 280, height: 300 }, button(20, 200), { dx: 0, dy: 48, up: false, maxHeight: null }],
    ['past the right edge: moved in', { left: 1000, top: 100, width: 250, height: 200 }, button(1000, 62), { dx: -78, dy: 0, up: false, maxHeight: null }],
    ['past the left edge: moved in', { left: -30, top: 100, width: 250, height: 200 }, null, { dx: 38, dy: 0, up: false, maxHeight: null }],
    ['taller than the window: scrolls at its height', { left: 800, top: 100, width: 250, height: 900 }, button(1018, 62), { dx: 0, dy: -92, up: false, maxHeight: 724 }],
  ])('%s', (_name, box, anchor, fit) => {
    expect(fitInWindow(box, anchor, VIEW)).toEqual(fit);
  });
});

describe('keepInWindow', () => {
  afterEach(() => (document.body.innerHTML = ''));

  // A menu 360 high opening 6 below a button that ends 20 above the window's bottom (jsdom's
  // window is 1024 x 768).
  function menuBelow(buttonTop: number): HTMLElement {
    const holder = document.body.appendChild(document.createElement('div'));
    const menu = holder.appendChild(document.createElement('div'));
    holder.getBoundingClientRect = () => new DOMRect(700, buttonTop, 32, 32);
    const sizes: Record<string, number> = { offsetTop: 38, offsetLeft: -218, offsetWidth: 250, offsetHeight: 360 };
    for (const [name, value] of Object.entries(sizes)) Object.defineProperty(menu, name, { value });
    Object.defineProperty(menu, 'offsetParent', { value: holder });
    Object.defineProperty(holder, 'offsetWidth', { value: 32 });
    return menu;
  }

  it('opens a menu above its button near the bottom, and leaves one with room where it is', () => {
    const low = menuBelow(716);
    const stop = keepInWindow(low);
    expect([low.style.translate, low.dataset.placed]).toEqual([`0px ${716 - 6 - 360 - 754}px`, 'above']);
    stop();
    const high = menuBelow(100);
    keepInWindow(high)();
    expect([high.style.translate, high.dataset.placed]).toEqual(['', undefined]);
  });
});
