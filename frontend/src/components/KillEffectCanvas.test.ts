import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import KillEffectCanvas from './KillEffectCanvas.svelte';
import { MotionState } from '../lib/motion.svelte';
import { drawKillEffect } from '../lib/pictures/killEffects';
import { recordCanvases, recordingContext } from '../lib/testing/recordingCanvas';

let contexts: ReturnType<typeof recordCanvases>;
let frames: ReturnType<typeof vi.fn>;

beforeEach(() => {
  contexts = recordCanvases();
  frames = vi.fn(() => 1);
  vi.stubGlobal('requestAnimationFrame', frames);
  vi.stubGlobal('cancelAnimationFrame', vi.fn());
});

afterEach(() => {
  MotionState.reduce = false;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const canvasOf = (container: HTMLElement) => container.querySelector('canvas')!;

describe('KillEffectCanvas', () => {
  it('with reduced motion draws crimson_moon once at its still time and asks no animation frame', () => {
    MotionState.reduce = true;
    const { container } = render(KillEffectCanvas, { id: 'crimson_moon', width: 60, height: 96 });
    const calls = contexts.get(canvasOf(container))!.calls;
    const expected = recordingContext();
    drawKillEffect(expected, 'crimson_moon', 1.4, 60, 96, 0.86);
    expect(calls).toEqual([['setTransform', 1, 0, 0, 1, 0, 0], ...expected.calls]);
    expect(frames).not.toHaveBeenCalled();
  });

  it('plays from t = 0 on animation frames when motion is on', () => {
    const { container } = render(KillEffectCanvas, { id: 'lightning', width: 60, height: 96 });
    const expected = recordingContext();
    drawKillEffect(expected, 'lightning', 0, 60, 96, 0.86);
    expect(contexts.get(canvasOf(container))!.calls.slice(1)).toEqual(expected.calls);
    expect(frames).toHaveBeenCalledTimes(1);
  });

  it('draws nothing into a 1-pixel-wide container, without error', () => {
    const box = document.createElement('div');
    Object.defineProperty(box, 'clientWidth', { value: 1 });
    Object.defineProperty(box, 'clientHeight', { value: 100 });
    document.body.append(box);
    render(KillEffectCanvas, { target: box, props: { id: 'firework' } });
    expect(contexts.size).toBe(0);
    box.remove();
  });

  it.each([
    [3, 2],
    [undefined, 1],
    [1.5, 1.5],
  ])('device pixel ratio %s gives a backing store of %sx', (dpr, scale) => {
    vi.stubGlobal('devicePixelRatio', dpr);
    const { container } = render(KillEffectCanvas, { id: 'splash', width: 40, height: 64, playing: false });
    const canvas = canvasOf(container);
    expect([canvas.width, canvas.height, canvas.style.width]).toEqual([Math.round(40 * scale), Math.round(64 * scale), '40px']);
    expect(contexts.get(canvas)!.calls[0]).toEqual(['setTransform', scale, 0, 0, scale, 0, 0]);
  });

  it('is an image named by its label, else hidden from assistive technology', () => {
    const named = canvasOf(render(KillEffectCanvas, { id: 'meteor', label: 'Meteor', width: 40, height: 64 }).container);
    expect([named.getAttribute('role'), named.getAttribute('aria-label'), named.getAttribute('aria-hidden')]).toEqual(['img', 'Meteor', null]);
    const bare = canvasOf(render(KillEffectCanvas, { id: 'meteor', width: 40, height: 64 }).container);
    expect([bare.getAttribute('role'), bare.getAttribute('aria-hidden')]).toEqual([null, 'true']);
  });
});
