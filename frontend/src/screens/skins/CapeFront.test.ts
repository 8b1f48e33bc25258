import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import CapeFront from './CapeFront.svelte';
import { recordCanvases } from '../../lib/testing/recordingCanvas';

class CapeFrontImage {
  static made: CapeFrontImage[] = [];
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  src = '';
  naturalWidth = 0;
  naturalHeight = 0;
  constructor() {
    CapeFrontImage.made.push(this);
  }
}

let contexts: ReturnType<typeof recordCanvases>;

beforeEach(() => {
  CapeFrontImage.made = [];
  contexts = recordCanvases();
  vi.stubGlobal('Image', CapeFrontImage);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('CapeFront', () => {
  it('crops the region of a 256x128 texture at scale 4, sharp', () => {
    const { container } = render(CapeFront, { src: 'https://textures.example/cape', region: [1, 1, 10, 16], scale: 4, base: 64 });
    const canvas = container.querySelector('canvas')!;
    const image = CapeFrontImage.made[0];
    expect(image.src).toBe('https://textures.example/cape');
    [image.naturalWidth, image.naturalHeight] = [256, 128];
    image.onload!();
    flushSync();
    const calls = contexts.get(canvas)!.calls;
    expect([canvas.width, canvas.height, canvas.classList.contains('striped')]).toEqual([40, 64, false]);
    expect(calls).toContainEqual(['set', 'imageSmoothingEnabled', false]);
    expect(calls.filter((c) => c[0] === 'drawImage').map((c) => c.slice(2))).toEqual([[4, 4, 40, 64, 0, 0, 40, 64]]);
  });

  it('stays a striped placeholder without an address or when the image fails', () => {
    const none = render(CapeFront, { src: null, region: [1, 1, 10, 16] });
    expect(CapeFrontImage.made).toHaveLength(0);
    expect(none.container.querySelector('canvas')!.classList.contains('striped')).toBe(true);
    const failing = render(CapeFront, { src: '/broken.png', region: [1, 1, 10, 16] });
    CapeFrontImage.made[0].onerror!();
    flushSync();
    const canvas = failing.container.querySelector('canvas')!;
    expect(canvas.classList.contains('striped')).toBe(true);
    expect(contexts.get(canvas)?.calls.some((c) => c[0] === 'drawImage') ?? false).toBe(false);
  });
});
