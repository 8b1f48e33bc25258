import { describe, expect, it } from 'vitest';
import { setLanguage } from '../../lib/i18n.svelte';
import { clashList, doneLine, requestOf, sourceSummary } from './launcherImport';
import type { ImportSource } from '../../lib/generated/records/import';

setLanguage('en');

const BARE: ImportSource = {
  id: 'minecraft',
  kind: 'vanilla',
  name: 'Minecraft Launcher',
  path: '/home/ada/.minecraft',
  mcVersion: '',
  worlds: [],
  options: false,
  servers: false,
  resourcepacks: 0,
  shaderpacks: 0,
  screenshots: 0,
};
const W = { folder: 'w', name: 'W', lastPlayed: 0, size: 0 };

describe('launcher import lines', () => {
  it.each<[Partial<ImportSource>, string]>([
    [{}, 'Nothing to import'],
    [{ servers: true }, 'Nothing to import'],
    [{ worlds: [W] }, '1 world'],
    [{ worlds: [W, W], resourcepacks: 1, shaderpacks: 3, screenshots: 12, options: true, servers: true }, '2 worlds · 1 resource pack · 3 shaders · 12 screenshots · options'],
    [{ resourcepacks: 2, screenshots: 1 }, '2 resource packs · 1 screenshot'],
    [{ shaderpacks: 1, options: true }, '1 shader · options'],
  ])('summary of %j is "%s"', (change, line) => {
    expect(sourceSummary({ ...BARE, ...change })).toBe(line);
  });

  it.each([
    [{ copied: 3, skipped: 0, worlds: [] }, '3 items copied.'],
    [{ copied: 1, skipped: 0, worlds: [] }, '1 item copied.'],
    [{ copied: 3, skipped: 2, worlds: [] }, '3 items copied. Already there and left out: 2.'],
  ])('done line of %j', (result, line) => {
    expect(doneLine(result)).toBe(line);
  });

  it('names six clashes at most', () => {
    const names = (n: number) => Array.from({ length: n }, (_, i) => `f${i}`);
    expect([clashList(names(6)), clashList(names(7))]).toEqual(['f0, f1, f2, f3, f4, f5', 'f0, f1, f2, f3, f4, f5 and 1 more']);
  });

  it('asks only for what the source has', () => {
    const ticked = { options: true, servers: true, resourcepacks: true, shaderpacks: true, screenshots: true };
    expect(requestOf({ ...BARE, servers: true, screenshots: 2 }, ['w'], ticked)).toEqual({
      worlds: ['w'],
      options: false,
      servers: true,
      resourcepacks: false,
      shaderpacks: false,
      screenshots: true,
    });
  });
});
