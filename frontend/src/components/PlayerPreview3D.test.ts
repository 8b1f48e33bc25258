import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { flushSync, tick } from 'svelte';
import { Texture } from 'three';
import { inflateSync } from 'node:zlib';
import PlayerPreview3D from './PlayerPreview3D.svelte';
import { defaultSkin, FACE, FACE_COLOURS } from '../lib/defaultSkin';
import { Cosmetics3D } from '../lib/cosmetics3d';
import { useTextureLoader } from '../lib/cosmetics3d/worn';
import { MotionState } from '../lib/motion.svelte';
import { text } from '../lib/testing/freshPage';
import { liveProps } from '../lib/testing/liveProps.svelte';
import { installFakeViewer, type FakeViewer, type FakeViewers } from '../lib/testing/fakeViewer';
import { recordCanvases } from '../lib/testing/recordingCanvas';
import type { PreviewProps } from '../lib/testing/previewProps';

const SKIN = 'data:image/png;base64,c2tpbg==';
const OTHER_SKIN = 'data:image/png;base64,b3RoZXI=';
const CAPE = '/assets/cape-abc.png';
const FRAMES = Array.from({ length: 16 }, (_, n) => `/assets/cape-f${n}.png`);

let fake: FakeViewers;
let size = { w: 300, h: 400 };
let observers: { callback: () => void; disconnect: ReturnType<typeof vi.fn> }[];
let decodes: { src: string; resolve(): void; reject(): void }[];
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeViewer();
  size = { w: 300, h: 400 };
  observers = [];
  decodes = [];
  recordCanvases();
  useTextureLoader(async () => new Texture());
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('preview') ? size.w : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('preview') ? size.h : 0;
  });
  vi.stubGlobal(
    'ResizeObserver',
    class {
      disconnect = vi.fn();
      constructor(readonly callback: () => void) {
        observers.push(this);
      }
      observe() {}
    },
  );
  HTMLImageElement.prototype.decode = function (this: HTMLImageElement) {
    return new Promise<void>((resolve, reject) => decodes.push({ src: this.getAttribute('src')!, resolve, reject }));
  };
});

afterEach(() => {
  MotionState.reduce = false;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function flush() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await tick();
}

async function mountPreview(initial: PreviewProps = {}) {
  const props = liveProps<PreviewProps>({ skin: null, ...initial });
  const shown = render(PlayerPreview3D, props);
  await vi.dynamicImportSettled();
  await flush();
  const viewer = fake.created[0] as FakeViewer | undefined;
  const set = async (change: PreviewProps) => {
    Object.assign(props, change);
    flushSync();
    await flush();
  };
  return { ...shown, props, viewer: viewer!, set };
}

const yawOf = (v: FakeViewer) => v.playerWrapper.rotation.y;

describe('starting and stopping', () => {
  it('asks for both modules before either settles, and makes no viewer when removed meanwhile', async () => {
    const held = fake.hold();
    const { unmount } = render(PlayerPreview3D, { skin: SKIN });
    await flush();
    expect([fake.viewerLoads, fake.cosmeticsLoads]).toEqual([1, 1]);
    unmount();
    held.release();
    await vi.dynamicImportSettled();
    await flush();
    expect(fake.created).toHaveLength(0);
  });

  it.each([false, true])('creates the viewer at the box size with camera limits (zoomable %s)', async (zoomable) => {
    const { viewer, container } = await mountPreview({ zoomable });
    expect(viewer.canvas).toBe(container.querySelector('canvas'));
    expect([viewer.width, viewer.height, viewer.fov]).toEqual([300, 400, 45]);
    expect(viewer.zoom).toBeCloseTo(0.7);
    expect(viewer.controls).toMatchObject({ enableZoom: zoomable, minDistance: 22, maxDistance: 90, enablePan: false, enableRotate: true });
    expect(yawOf(viewer)).toBeCloseTo(-0.45);
  });

  it.each([
    [false, true],
    [true, false],
  ])('with reduced motion %s the cosmetics runtime animates: %s', async (reduce, animating) => {
    MotionState.reduce = reduce;
    const made = vi.spyOn(Cosmetics3D.prototype, 'extent');
    const { viewer } = await mountPreview();
    const runtime = made.mock.contexts[0] as Cosmetics3D;
    expect(runtime.player).toBe(viewer.playerObject);
    expect(runtime.animate).toBe(animating);
  });

  it('follows the box size, and on removal stops watching and disposes runtime and viewer', async () => {
    const dispose = vi.spyOn(Cosmetics3D.prototype, 'dispose');
    const { viewer, unmount } = await mountPreview();
    size = { w: 200, h: 260 };
    observers[0].callback();
    expect(viewer.last('setSize')).toEqual(['setSize', 200, 260]);
    unmount();
    expect(observers[0].disconnect).toHaveBeenCalled();
    expect(dispose).toHaveBeenCalledTimes(1);
    expect(viewer.disposed).toBe(true);
  });
});

describe('the flat fallback', () => {
  const failures: [string, () => void][] = [
    ['the viewer module fails to load', () => fake.hold().failViewer()],
    ['the viewer cannot start', () => (fake.failCreate = true)],
  ];
  it.each(failures)('when %s: a warning, the skin drawn flat with the message, no retry', async (_name, breakIt) => {
    breakIt();
    const { container, set } = await mountPreview({ skin: SKIN, slim: true });
    expect(warn).toHaveBeenCalledWith('3D skin viewer unavailable', expect.anything());
    expect(container.querySelector('.spinner')).toBeNull();
    expect(container.querySelector('canvas[aria-label]')).toBeNull();
    const front = () => container.querySelector<HTMLCanvasElement>('canvas.skin-front');
    // 300 x 400 with a line for the message: scale 11 fits (16 x 11 = 176 wide, 32 x 11 = 352 high).
    expect(front()!.style.width).toBe('176px');
    expect(text(container.querySelector('.flat')!)).toBe("Couldn't show this skin in 3D.");
    expect(fake.viewerLoads).toBe(1);
    size = { w: 100, h: 200 };
    observers.at(-1)!.callback();
    flushSync();
    expect(front()!.style.width).toBe('80px');

    await set({ skin: OTHER_SKIN });
    expect(front()).not.toBeNull();
    // No skin of its own: the built-in one, drawn flat too.
    await set({ skin: null });
    expect(front()).not.toBeNull();
    expect(text(container.querySelector('.flat')!)).toBe("Couldn't show this skin in 3D.");
    expect(fake.viewerLoads).toBe(1);
  });
});

describe('pose', () => {
  it.each([
    ['run', { kind: 'run', speed: 0.8 }],
    ['idle', { kind: 'idle' }],
    ['wave', { kind: 'wave' }],
    ['walk', { kind: 'walk', speed: 0.6, headBobbing: true }],
    ['dance', { kind: 'walk', speed: 0.6, headBobbing: true }],
  ])('"%s" assigns its animation, and a change reassigns', async (pose, expected) => {
    const { viewer, set } = await mountPreview({ pose: pose === 'run' ? 'idle' : 'run' });
    await set({ pose });
    expect(viewer.pose).toEqual(expected);
  });

  it('assigns no animation under reduced motion', async () => {
    MotionState.reduce = true;
    const { viewer, set } = await mountPreview({ pose: 'run' });
    await set({ pose: 'wave' });
    expect(viewer.last('pose')).toBeUndefined();
  });

  it('stops the animation when reduced motion comes on', async () => {
    const { viewer } = await mountPreview({ pose: 'run' });
    MotionState.reduce = true;
    flushSync();
    expect(viewer.pose).toBeNull();
  });
});

describe('facing', () => {
  const REST = -0.45;
  const BACK = REST + Math.PI;

  it('turns to the back over 320 ms on an eased cubic', async () => {
    const { viewer, set } = await mountPreview();
    await set({ back: true });
    const samples: [number, number][] = [];
    const start = performance.now();
    samples.push([0, yawOf(viewer)]);
    await vi.advanceTimersByTimeAsync(160 - (performance.now() - start));
    samples.push([160, yawOf(viewer)]);
    await vi.advanceTimersByTimeAsync(400);
    samples.push([320, yawOf(viewer)]);
    expect(samples[0][1]).toBeCloseTo(REST, 2);
    // frames come every 16 ms, so the middle sample is the one drawn at or just before 160 ms
    const p = (t: number) => REST + Math.PI * (1 - (1 - t / 320) ** 3);
    expect(samples[1][1]).toBeGreaterThanOrEqual(p(144) - 1e-9);
    expect(samples[1][1]).toBeLessThanOrEqual(p(160) + 1e-9);
    expect(samples[2][1]).toBeCloseTo(BACK, 9);
  });

  it('a change mid-turn starts from where the turn got to', async () => {
    const { viewer, set } = await mountPreview();
    await set({ back: true });
    await vi.advanceTimersByTimeAsync(100);
    const midway = yawOf(viewer);
    expect(midway).toBeGreaterThan(REST);
    expect(midway).toBeLessThan(BACK);
    await set({ back: false });
    expect(yawOf(viewer)).toBeCloseTo(midway, 1);
    await vi.advanceTimersByTimeAsync(400);
    expect(yawOf(viewer)).toBeCloseTo(REST, 9);
  });

  it('jumps under reduced motion, and removal cancels a running turn', async () => {
    MotionState.reduce = true;
    const still = await mountPreview();
    await still.set({ back: true });
    expect(yawOf(still.viewer)).toBeCloseTo(BACK, 9);
    still.unmount();

    MotionState.reduce = false;
    fake.created.length = 0;
    const turning = await mountPreview();
    await turning.set({ back: true });
    await vi.advanceTimersByTimeAsync(50);
    turning.unmount();
    const left = yawOf(turning.viewer);
    await vi.advanceTimersByTimeAsync(400);
    expect(yawOf(turning.viewer)).toBe(left);
  });
});

describe('skin', () => {
  it('loads with the arm model, wears the built-in skin on null, and shows a failure until the next skin', async () => {
    const { viewer, set, container } = await mountPreview({ skin: SKIN, slim: true });
    expect(viewer.last('loadSkin')).toEqual(['loadSkin', SKIN, 'slim']);
    expect(container.querySelector('.spinner')).not.toBeNull();
    viewer.skinLoads[0].reject();
    await flush();
    expect(container.querySelector('.spinner')).toBeNull();
    expect(text(container.querySelector('.failed')!)).toBe("Couldn't show this skin in 3D.");

    await set({ skin: OTHER_SKIN, slim: false });
    expect(viewer.last('loadSkin')).toEqual(['loadSkin', OTHER_SKIN, 'default']);
    expect(container.querySelector('.failed')).toBeNull();
    expect(container.querySelector('.spinner')).not.toBeNull();
    viewer.skinLoads[1].resolve();
    await flush();
    expect(container.querySelector('.spinner')).toBeNull();

    await set({ skin: null });
    expect(viewer.last('loadSkin')).toEqual(['loadSkin', defaultSkin(), 'default']);
    expect(viewer.log.some((e) => e[0] === 'clearSkin')).toBe(false);
    viewer.skinLoads[2].resolve();
    await flush();
    expect(container.querySelector('.spinner')).toBeNull();
  });

  // The skin services down: the player stands there in the built-in skin, not an empty stage,
  // until the real skin comes.
  it('wears the built-in skin until the player\'s own arrives', async () => {
    const { viewer, set } = await mountPreview({ skin: null, cape: CAPE });
    expect(viewer.log.filter((e) => e[0] === 'loadSkin')).toEqual([['loadSkin', defaultSkin(), 'default']]);
    await set({ skin: SKIN });
    expect(viewer.last('loadSkin')).toEqual(['loadSkin', SKIN, 'default']);
  });

  it('the built-in skin is a 64 x 64 picture with the default head\'s face', () => {
    const png = Buffer.from(defaultSkin().replace('data:image/png;base64,', ''), 'base64');
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[25]]).toEqual([64, 64, 6]);
    const idat = png.indexOf('IDAT');
    const raw = inflateSync(png.subarray(idat + 4, idat + 4 + png.readUInt32BE(idat - 4)));
    const pixel = (x: number, y: number) => [...raw.subarray(y * 257 + 1 + x * 4, y * 257 + 1 + x * 4 + 4)];
    const hex = (c: string) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)).concat(255);
    FACE.forEach((row, y) => [...row].forEach((c, x) => expect(pixel(8 + x, 8 + y)).toEqual(hex(FACE_COLOURS[c]))));
    expect(pixel(20, 25)[3]).toBe(255);
    expect(pixel(40, 8)[3]).toBe(0);
  });

  it.each([
    ['an older success', 'resolve'],
    ['an older failure', 'reject'],
  ] as const)('%s finishing while the newest loads changes nothing', async (_name, settleOld) => {
    const { viewer, set, container } = await mountPreview({ skin: SKIN });
    await set({ skin: OTHER_SKIN });
    viewer.skinLoads[0][settleOld]();
    await flush();
    expect(container.querySelector('.failed')).toBeNull();
    expect(container.querySelector('.spinner')).not.toBeNull();
    viewer.skinLoads[1].resolve();
    await flush();
    expect(container.querySelector('.spinner')).toBeNull();

    // and the other way: the newest fails after an older one succeeded
    await set({ skin: SKIN });
    await set({ skin: OTHER_SKIN });
    viewer.skinLoads[3].reject();
    await flush();
    viewer.skinLoads[2].resolve();
    await flush();
    expect(container.querySelector('.failed')).not.toBeNull();
  });
});

describe('cape', () => {
  const capeCalls = (v: FakeViewer) => v.log.filter((e) => e[0] === 'loadCape' || e[0] === 'clearCape');

  it('shows frame 0, then one every 100 ms, wrapping after the last', async () => {
    const { viewer } = await mountPreview({ cape: CAPE, capeFrames: FRAMES });
    expect(decodes.map((d) => d.src)).toEqual(FRAMES);
    decodes.forEach((d) => d.resolve());
    await flush();
    expect(capeCalls(viewer)).toEqual([['loadCape', expect.stringContaining('cape-f0.png')]]);
    await vi.advanceTimersByTimeAsync(100 * 16);
    const shown = capeCalls(viewer).map((e) => String(e[1]).replace(/.*cape-f(\d+)\.png/, '$1'));
    expect(shown).toEqual([...FRAMES.keys(), 0].map(String));
  });

  it('a frame that cannot be decoded gives the static cape, whose failure clears it', async () => {
    const { viewer } = await mountPreview({ cape: CAPE, capeFrames: FRAMES });
    decodes[5].reject();
    await flush();
    expect(capeCalls(viewer)).toEqual([['loadCape', CAPE]]);
    viewer.capeLoads[0].reject();
    await flush();
    expect(capeCalls(viewer).at(-1)).toEqual(['clearCape']);
  });

  it('from animated to static the timer stops before the static cape loads', async () => {
    const { viewer, set } = await mountPreview({ cape: CAPE, capeFrames: FRAMES });
    decodes.forEach((d) => d.resolve());
    await flush();
    await set({ cape: '/assets/other.png', capeFrames: [] });
    const before = capeCalls(viewer).length;
    await vi.advanceTimersByTimeAsync(500);
    expect(capeCalls(viewer).slice(before - 1)).toEqual([['loadCape', '/assets/other.png']]);
  });

  it('drops a pending decode on a change and on removal', async () => {
    const changed = await mountPreview({ cape: CAPE, capeFrames: FRAMES });
    await changed.set({ cape: null, capeFrames: [] });
    decodes.forEach((d) => d.resolve());
    await flush();
    await vi.advanceTimersByTimeAsync(300);
    expect(capeCalls(changed.viewer)).toEqual([['clearCape']]);
    changed.unmount();

    fake.created.length = 0;
    decodes = [];
    const removed = await mountPreview({ cape: CAPE, capeFrames: FRAMES });
    removed.unmount();
    decodes.forEach((d) => d.resolve());
    await flush();
    await vi.advanceTimersByTimeAsync(300);
    expect(capeCalls(removed.viewer)).toEqual([]);
  });

  it('a late failure of an older cape leaves the newer one', async () => {
    const { viewer, set } = await mountPreview({ cape: CAPE });
    await set({ cape: '/assets/newer.png' });
    viewer.capeLoads[1].resolve();
    viewer.capeLoads[0].reject();
    await flush();
    expect(capeCalls(viewer)).toEqual([
      ['loadCape', CAPE],
      ['loadCape', '/assets/newer.png'],
    ]);
  });
});

describe('drawing a still player', () => {
  // With no pose the viewer draws only when asked: a turn and a model whose texture arrives
  // later must each ask, or the old picture stays.
  it('asks for a frame after a turn and once a worn model has its texture', async () => {
    MotionState.reduce = true;
    let arrive!: () => void;
    useTextureLoader(() => new Promise((resolve) => (arrive = () => resolve(new Texture()))));
    const { viewer, set } = await mountPreview();
    let asked = viewer.redraws;
    await set({ back: true });
    expect(viewer.redraws).toBeGreaterThan(asked);
    await set({ hat: 'crown' });
    asked = viewer.redraws;
    await flush();
    expect(viewer.redraws).toBe(asked);
    arrive();
    await flush();
    expect(viewer.redraws).toBeGreaterThan(asked);
  });
});

describe('framing around what is worn', () => {
  it('frames a bare player at 0.7 around 0, steps back for a floating crown, and back again', async () => {
    const { viewer, set } = await mountPreview();
    expect(viewer.zoom).toBeCloseTo(0.7, 9);
    expect(viewer.controls.target.y).toBe(0);
    const cameraY = viewer.camera.position.y;

    await set({ hat: 'floating_crown' });
    expect(viewer.controls.target.y).toBeGreaterThan(0);
    expect(viewer.zoom).toBeLessThan(0.7);
    expect(viewer.camera.position.y - cameraY).toBeCloseTo(viewer.controls.target.y, 9);
    expect(viewer.controls.update).toHaveBeenCalled();

    await set({ hat: null });
    expect(viewer.zoom).toBeCloseTo(0.7, 9);
    expect(viewer.controls.target.y).toBe(0);
    expect(viewer.camera.position.y).toBeCloseTo(cameraY, 9);
  });

  it('uses the radius term in a box narrower than tall', async () => {
    vi.spyOn(Cosmetics3D.prototype, 'extent').mockReturnValue({ top: 16, bottom: -16, radius: 8 });
    size = { w: 100, h: 300 };
    const { viewer } = await mountPreview();
    // half = max(16, 16, 8 x 300 / 100 = 24)
    expect(viewer.zoom).toBeCloseTo(0.7 * (16 / 24), 9);
  });

  it('ignores a failing set, thrown or rejected', async () => {
    vi.spyOn(Cosmetics3D.prototype, 'set').mockImplementation((slot) => {
      if (slot === 'hat') throw new Error('no hat');
      return Promise.reject(new Error('no model'));
    });
    const { viewer, set } = await mountPreview();
    await set({ hat: 'crown', pet: 'x' });
    expect(viewer.zoom).toBeCloseTo(0.7, 9);
  });
});

describe('addresses', () => {
  it.each([
    ['javascript:alert(1)', false],
    ['file:///home/me/skin.png', false],
    ['https://textures.example/x.png', false],
    ['//textures.example/x.png', false],
    [SKIN, true],
    ['/assets/skin-abc.png', true],
  ])('%s reaches the viewer: %s', async (address, drawn) => {
    const { viewer, container } = await mountPreview({ skin: address, cape: address });
    expect(viewer.log.filter((e) => e[0] === 'loadSkin' || e[0] === 'loadCape').map((e) => e[1])).toEqual(drawn ? [address, address] : []);
    expect(container.querySelector('.failed') !== null).toBe(!drawn);
    if (!drawn) expect(viewer.last('clearCape')).toBeDefined();
  });
});

describe('overlays', () => {
  it('labels the canvas and shows grab and grabbing cursors', async () => {
    const { container } = await mountPreview({ skin: SKIN });
    const canvas = container.querySelector('canvas')!;
    expect(canvas.getAttribute('aria-label')).toBe('3D preview of the skin, drag to rotate');
    expect(canvas.classList.contains('grabbing')).toBe(false);
    canvas.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    flushSync();
    expect(canvas.classList.contains('grabbing')).toBe(true);
    window.dispatchEvent(new Event('pointerup'));
    flushSync();
    expect(canvas.classList.contains('grabbing')).toBe(false);
  });
});

describe('resting', () => {
  const capeFrame = (v: FakeViewer) => String(v.last('loadCape')?.[1]).replace(/.*cape-f(\d+)\.png/, '$1');
  const runtimeOf = async (initial: PreviewProps) => {
    const made = vi.spyOn(Cosmetics3D.prototype, 'extent');
    const shown = await mountPreview(initial);
    return { ...shown, runtime: made.mock.contexts[0] as Cosmetics3D };
  };

  it('stops the pose, the worn models and an animated cape six seconds after the last change', async () => {
    const { viewer, runtime, set } = await runtimeOf({ pose: 'run', cape: CAPE, capeFrames: FRAMES });
    decodes.forEach((d) => d.resolve());
    await flush();
    await vi.advanceTimersByTimeAsync(5900);
    expect([viewer.pose?.kind, runtime.animate]).toEqual(['run', true]);
    await vi.advanceTimersByTimeAsync(200);
    expect([viewer.pose, runtime.animate]).toEqual([null, false]);
    const held = capeFrame(viewer);
    const calls = viewer.log.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(viewer.log.length).toBe(calls);

    // A change moves it again, from the frame the cape held, for another six seconds.
    await set({ pose: 'wave' });
    expect([viewer.pose?.kind, runtime.animate]).toEqual(['wave', true]);
    await vi.advanceTimersByTimeAsync(100);
    expect(capeFrame(viewer)).toBe(String((Number(held) + 1) % FRAMES.length));
    await vi.advanceTimersByTimeAsync(6000);
    expect(viewer.pose).toBeNull();
  });

  it('moves again when the player is grabbed', async () => {
    const { viewer, container } = await mountPreview({ pose: 'walk' });
    await vi.advanceTimersByTimeAsync(7000);
    expect(viewer.pose).toBeNull();
    container.querySelector('canvas')!.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    flushSync();
    expect(viewer.pose?.kind).toBe('walk');
  });

  it('stands still at once while the page is hidden', async () => {
    let state: DocumentVisibilityState = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => state);
    const { viewer, runtime } = await runtimeOf({ pose: 'run' });
    state = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    flushSync();
    expect([viewer.pose, runtime.animate]).toEqual([null, false]);
  });

  it('keeps an animated cape on its first frame under reduced motion', async () => {
    MotionState.reduce = true;
    const { viewer } = await mountPreview({ cape: CAPE, capeFrames: FRAMES });
    decodes.forEach((d) => d.resolve());
    await flush();
    await vi.advanceTimersByTimeAsync(1000);
    expect(viewer.log.filter((e) => e[0] === 'loadCape').map((e) => String(e[1]))).toEqual([
      expect.stringContaining('cape-f0.png'),
    ]);
  });
});
