import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import SkinFront from './SkinFront.svelte';
import { recordCanvases } from '../lib/testing/recordingCanvas';

// Images that load or fail when the test says, with the size it gives.
class SkinFrontImage {
  static made: SkinFrontImage[] = [];
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  src = '';
  naturalWidth = 0;
  naturalHeight = 0;
  constructor() {
    SkinFrontImage.made.push(this);
  }
  load(width: number, height: number) {
    [this.naturalWidth, this.naturalHeight] = [width, height];
    this.onload?.();
  }
}

let contexts: ReturnType<typeof recordCanvases>;

beforeEach(() => {
  SkinFrontImage.made = [];
  contexts = recordCanvases();
  vi.stubGlobal('Image', SkinFrontImage);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// The draws as [source x, y, w, h, destination x, y, w, h], mirrored ones marked.
function drawsOf(canvas: HTMLCanvasElement) {
  const calls = contexts.get(canvas)!.calls;
  const out: (number | string)[][] = [];
  for (let i = 0; i < calls.length; i++) {
    const [name, ...args] = calls[i] as [string, ...unknown[]];
    if (name !== 'drawImage') continue;
    const rest = args.slice(1) as number[];
    const mirrored = calls[i - 1]?.[0] === 'scale';
    if (mirrored) {
      const [, tx, ty] = calls[i - 2] as [string, number, number];
      expect(calls[i - 1]).toEqual(['scale', -1, 1]);
      out.push([...rest.slice(0, 4), tx - rest[6], ty, 'mirrored']);
    } else out.push([...rest.slice(0, 6)]);
  }
  return out;
}

describe('SkinFront', () => {
  // texel 1 (64 wide) at scale 2: destinations are units x 2.
  const classic64 = [
    [8, 8, 8, 8, 8, 0],
    [20, 20, 8, 12, 8, 16],
    [44, 20, 4, 12, 0, 16],
    [4, 20, 4, 12, 8, 40],
    [36, 52, 4, 12, 24, 16],
    [20, 52, 4, 12, 16, 40],
    [40, 8, 8, 8, 8, 0],
    [20, 36, 8, 12, 8, 16],
    [44, 36, 4, 12, 0, 16],
    [52, 52, 4, 12, 24, 16],
    [4, 36, 4, 12, 8, 40],
    [4, 52, 4, 12, 16, 40],
  ];
  const slim64 = classic64.map((r) => {
    const [sx, sy, w, h, dx, dy] = r;
    const arm = (sx === 44 && (sy === 20 || sy === 36)) || (sx === 36 && sy === 52) || (sx === 52 && sy === 52);
    if (!arm) return r;
    return [sx, sy, 3, h, dx === 0 ? 2 : dx, dy];
  });
  const legacy32 = [
    ...classic64.slice(0, 4),
    [44, 20, 4, 12, 24, 16, 'mirrored'],
    [4, 20, 4, 12, 16, 40, 'mirrored'],
    [40, 8, 8, 8, 8, 0],
  ];

  it.each([
    ['a classic 64x64', false, 64, 64, classic64],
    ['a slim 64x64', true, 64, 64, slim64],
    ['a 64x32 (left limbs mirrored from the right)', false, 64, 32, legacy32],
  ])('draws %s in the front order, without smoothing', async (_name, slim, w, h, expected) => {
    const { container } = render(SkinFront, { src: 'data:image/png;base64,AAAA', slim, scale: 2 });
    const canvas = container.querySelector('canvas')!;
    expect([canvas.width, canvas.height]).toEqual([32, 64]);
    SkinFrontImage.made[0].load(w, h);
    await tick();
    expect(contexts.get(canvas)!.calls).toContainEqual(['set', 'imageSmoothingEnabled', false]);
    expect(drawsOf(canvas)).toEqual(expected);
    expect(canvas.classList.contains('striped')).toBe(false);
  });

  it('reads a 128-wide skin at two image pixels per texel', async () => {
    const { container } = render(SkinFront, { src: 'data:image/png;base64,AAAA', scale: 1 });
    SkinFrontImage.made[0].load(128, 128);
    await tick();
    const first = contexts.get(container.querySelector('canvas')!)!.calls.find((c) => c[0] === 'drawImage')!;
    expect(first.slice(2)).toEqual([16, 16, 16, 16, 4, 0, 8, 8]);
  });

  it('shows the striped placeholder without a source and when the image fails', async () => {
    const none = render(SkinFront, { src: null });
    expect(none.container.querySelector('canvas')!.classList.contains('striped')).toBe(true);
    expect(SkinFrontImage.made).toHaveLength(0);

    const broken = render(SkinFront, { src: 'data:image/png;base64,AAAA' });
    SkinFrontImage.made[0].onerror!();
    await tick();
    const canvas = broken.container.querySelector('canvas')!;
    expect(canvas.classList.contains('striped')).toBe(true);
    expect([canvas.width, canvas.height]).toEqual([48, 96]);
    expect(drawsOf(canvas)).toEqual([]);
  });
});
