import { afterEach, describe, expect, it } from 'vitest';
import { armModelOf, findLibraryMatch, isSlimSkin, previewOf, sameSkinPixels, skinNameOf, useReadPixels, type Pixels } from './skins';
import type { LibraryEntry } from '../../lib/generated/records/skins';

// An opaque square image with the given texels cleared.
function skinAlpha(side: number, clear: [number, number][] = []): Uint8ClampedArray {
  const data = new Uint8ClampedArray(side * side * 4).fill(255);
  for (const [x, y] of clear) data[(y * side + x) * 4 + 3] = 0;
  return data;
}

afterEach(() => useReadPixels(null));

describe('isSlimSkin', () => {
  it.each([
    ['64x64, both texels clear', 64, 64, [[54, 20], [55, 31]], true],
    ['64x64, only the first clear', 64, 64, [[54, 20]], false],
    ['64x64, only the second clear', 64, 64, [[55, 31]], false],
    ['64x32 never, even with both clear', 64, 32, [[54, 20], [55, 31]], false],
    ['128x128 tests (108, 40) and (110, 62)', 128, 128, [[108, 40], [110, 62]], true],
    ['128x128 at the 64-wide spots is classic', 128, 128, [[54, 20], [55, 31]], false],
  ] as const)('%s', (_, w, h, clear, slim) => {
    const data = new Uint8ClampedArray(w * h * 4).fill(255);
    for (const [x, y] of clear) data[(y * w + x) * 4 + 3] = 0;
    expect(isSlimSkin(data, w, h)).toBe(slim);
  });

  it('the arm model falls back when the pixels cannot be tested', () => {
    const slim: Pixels = { width: 64, height: 64, data: skinAlpha(64, [[54, 20], [55, 31]]) };
    expect([
      armModelOf(slim, 'classic'),
      armModelOf({ width: 64, height: 64, data: skinAlpha(64) }, 'slim'),
      armModelOf({ width: 64, height: 64, data: new Uint8ClampedArray(8) }, 'slim'),
      armModelOf(null, 'slim'),
    ]).toEqual(['slim', 'classic', 'slim', 'slim']);
  });
});

describe('sameSkinPixels', () => {
  it.each([
    ['identical', [1, 2, 3, 255], [1, 2, 3, 255], true],
    ['lengths differ', [1, 2, 3, 255], [1, 2, 3, 255, 0, 0, 0, 0], false],
    ['colour under alpha 0 is ignored', [1, 2, 3, 0], [9, 9, 9, 0], true],
    ['colour differs where seen', [1, 2, 3, 128], [1, 2, 4, 128], false],
    ['alpha differs', [1, 2, 3, 255], [1, 2, 3, 254], false],
  ])('%s', (_, a, b, same) => {
    expect(sameSkinPixels(a, b)).toBe(same);
  });
});

describe('findLibraryMatch', () => {
  const entry = (file: string, preview?: string): LibraryEntry => ({ file, name: file, variant: 'classic', added: '', preview });
  const pixelsOf = (red: number): Pixels => ({ width: 1, height: 1, data: new Uint8ClampedArray([red, 0, 0, 255]) });
  // Each address names its red value; "bad" ones fail to load.
  const reading = (reads: string[] = []) =>
    useReadPixels(async (src) => {
      reads.push(src);
      if (src.includes('bad')) throw new Error('not an image');
      return pixelsOf(Number(src.split(',')[1]));
    });

  it('the first of two identical entries, passing over one that fails and one without a preview', async () => {
    const reads: string[] = [];
    reading(reads);
    const library = [entry('a', 'data:x,1'), entry('b'), entry('c', 'data:bad,7'), entry('d', 'data:x,7'), entry('e', 'data:x,7')];
    expect((await findLibraryMatch('data:x,7', library))?.file).toBe('d');
    expect(reads).toEqual(['data:x,7', 'data:x,1', 'data:bad,7', 'data:x,7']);
  });

  it('null when nothing matches; fails when the current skin cannot be read', async () => {
    reading();
    expect(await findLibraryMatch('data:x,2', [entry('a', 'data:x,1')])).toBeNull();
    await expect(findLibraryMatch('data:bad,2', [entry('a', 'data:x,2')])).rejects.toThrow('not an image');
  });
});

describe('skin names', () => {
  it.each([
    ['/a/b/My Skin.Png', 'My Skin'],
    ['/a/.png', 'skin'],
    ['C:\\skins\\steve.PNG', 'steve'],
    ['/a/b/odd.png.png', 'odd.png'],
    ['/a/b/plain', 'plain'],
  ])('%s gives %s', (path, name) => {
    expect(skinNameOf(path)).toBe(name);
  });
});

describe('preview inputs', () => {
  const HOVER: LibraryEntry = { file: 'h.png', name: 'H', variant: 'slim', added: '', preview: 'data:hover' };
  const PENDING = { path: null, dataUrl: 'data:pending', name: 'P' };
  const ACTIVE = { id: 's', url: 'https://textures.example/abc', variant: 'SLIM', state: 'ACTIVE' };
  it.each([
    ['hovered entry first', { hoverEntry: HOVER, pending: PENDING, pendingVariant: 'classic' }, 'data:hover', true],
    ['hovered classic entry', { hoverEntry: { ...HOVER, variant: 'classic' }, pending: PENDING, pendingVariant: 'slim' }, 'data:hover', false],
    ['pending over the current skin', { hoverEntry: null, pending: PENDING, pendingVariant: 'slim' }, 'data:pending', true],
    ['pending classic over a slim profile', { hoverEntry: null, pending: PENDING, pendingVariant: 'classic' }, 'data:pending', false],
    ["the back end's current skin last", { hoverEntry: null, pending: null, pendingVariant: 'classic' }, 'data:current', true],
  ] as const)('%s', (_, choice, skin, slim) => {
    expect(previewOf({ current: 'data:current', activeSkin: ACTIVE, ...choice })).toEqual({ skin, slim });
  });

  it("the profile's own address never shows, even when nothing else is there", () => {
    expect(previewOf({ hoverEntry: null, pending: null, pendingVariant: 'classic', current: null, activeSkin: ACTIVE })).toEqual({
      skin: null,
      slim: true,
    });
  });
});
