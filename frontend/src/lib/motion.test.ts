import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { freshModules } from './testing/freshPage';

const node = () => document.createElement('div');

async function freshMotion() {
  freshModules();
  return import('./motion.svelte');
}

function systemReduces(on: boolean) {
  window.matchMedia = ((query: string) => ({ matches: on && query === '(prefers-reduced-motion: reduce)' })) as typeof window.matchMedia;
}

describe('motion', () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.className = '';
    systemReduces(false);
  });
  afterEach(() => {
    delete (window as { matchMedia?: unknown }).matchMedia;
  });

  const durations = (m: typeof import('./motion.svelte')) => {
    const n = node();
    return [
      m.pageIn(n),
      m.pageOut(n),
      m.listItemIn(n, { i: 3 }),
      m.popIn(n),
      m.dialogIn(n),
      m.dialogOut(n),
      m.fadeInOut(n),
      m.slideOpen(n),
      m.flyIn(n, { x: 40 }),
    ].map((t) => [t.duration ?? 0, t.delay ?? 0]);
  };

  it('animates by default with the named timings', async () => {
    const m = await freshMotion();
    expect(m.motionReduced()).toBe(false);
    expect(durations(m)).toEqual([
      [220, 70],
      [120, 0],
      [260, 105],
      [200, 0],
      [220, 0],
      [130, 0],
      [160, 0],
      [220, 0],
      [240, 0],
    ]);
  });

  it.each([
    ['the stored switch', () => localStorage.setItem('quarven.reduceMotion', '1')],
    ['the system setting', () => systemReduces(true)],
  ])('%s makes every transition zero-length', async (_, arrange) => {
    arrange();
    const m = await freshMotion();
    expect(m.motionReduced()).toBe(true);
    for (const [duration, delay] of durations(m)) expect(duration + delay).toBe(0);
    const rect = new DOMRect(0, 0, 10, 10);
    expect(m.glide(node(), { from: rect, to: new DOMRect(0, 100, 10, 10) }).duration).toBe(0);
  });

  it('a stored value other than "1" does not reduce motion', async () => {
    localStorage.setItem('quarven.reduceMotion', 'true');
    expect((await freshMotion()).motionReduced()).toBe(false);
  });

  it('setReduceMotion stores "1"/"0" and sets the root class', async () => {
    const m = await freshMotion();
    m.setReduceMotion(true);
    expect(localStorage.getItem('quarven.reduceMotion')).toBe('1');
    expect(document.documentElement.classList.contains('reduce-motion')).toBe(true);
    expect(m.motionReduced()).toBe(true);
    m.setReduceMotion(false);
    expect(localStorage.getItem('quarven.reduceMotion')).toBe('0');
    expect(document.documentElement.classList.contains('reduce-motion')).toBe(false);
  });

  it('listItemIn staggers up to max and stops animating beyond max x 2 + 8', async () => {
    const m = await freshMotion();
    expect(m.listItemIn(node(), { i: 20 }).delay).toBe(12 * 35);
    expect(m.listItemIn(node(), { i: 32 }).duration).toBe(260);
    expect(m.listItemIn(node(), { i: 33 }).duration ?? 0).toBe(0);
    expect(m.listItemIn(node(), { i: 12, max: 2 }).duration).toBe(260);
    expect(m.listItemIn(node(), { i: 13, max: 2 }).duration ?? 0).toBe(0);
  });
});
