import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { animatedCapeIds, capeIds, modelItemIds, otherSpriteIds, spriteKillEffectIds, liveKillEffectIds } from './ids';
import { capeFrameTable, capeFramesOf, capeTextureOf, framesFrom, specialKindOf, spriteOf } from './pictures';

const ROOT = join(import.meta.dirname, '../../..');

function pngSize(url: string): [number, number] {
  const bytes = readFileSync(join(ROOT, url.split('?')[0]));
  expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  expect([bytes.toString('latin1', 12, 16), bytes[24], bytes[25]]).toEqual(['IHDR', 8, 6]);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe('cosmetic pictures', () => {
  it('resolves every listed id to a PNG of its size', () => {
    const animated = new Set<string>(animatedCapeIds);
    const models = [...modelItemIds.hat, ...modelItemIds.accessory, ...modelItemIds.pet];
    expect([capeIds.length, animated.size, models.length]).toEqual([53, 13, 80]);
    for (const id of capeIds) {
      expect(pngSize(capeTextureOf(id)!), id).toEqual([256, 128]);
      const sprite = spriteOf(id)!;
      expect([sprite.frames, ...pngSize(sprite.src)], id).toEqual(animated.has(id) ? [16, 40, 1024] : [1, 40, 64]);
    }
    for (const id of animated) for (const src of capeFramesOf(id)) expect(pngSize(src)).toEqual([256, 128]);
    for (const id of [...models, ...spriteKillEffectIds, ...otherSpriteIds]) expect(pngSize(spriteOf(id)!.src), id).toEqual([40, 64]);
    for (const id of liveKillEffectIds) expect(spriteOf(id), id).toBeNull();
    expect([capeTextureOf('nothing_here'), spriteOf('nothing_here')]).toEqual([null, null]);
  });

  it('gives all sixteen frames of an animated cape or none, frame 0 being its texture', () => {
    const galaxy = capeFramesOf('galaxy');
    expect(galaxy).toHaveLength(16);
    expect(galaxy[0]).toBe(capeTextureOf('galaxy'));
    expect(new Set(galaxy).size).toBe(16);
    expect(capeFramesOf('vip_cape')).toEqual([]);
    const missing = new Map(capeFrameTable);
    missing.delete('galaxy_7');
    expect(framesFrom(missing, 'galaxy')).toEqual([]);
  });

  it.each([
    ['vip_cape', 'vip'],
    ['vip_anything', 'vip'],
    ['supporter_hat', 'supporter'],
    ['supporter_x', 'supporter'],
    ['crown', null],
    ['my_vip_hat', null],
  ])('specialKindOf(%s) is %s', (id, kind) => expect(specialKindOf(id)).toBe(kind));

  it('the generator writes the same bytes on every run', () => {
    const dirs = [0, 1].map(() => mkdtempSync(join(tmpdir(), 'pictures-')));
    try {
      for (const dir of dirs)
        execFileSync(process.execPath, ['--input-type=module', '-e', `import('./scripts/pictures.mjs').then((m) => m.writePictures(process.argv[1]))`, dir], { cwd: ROOT });
      const names = readdirSync(dirs[0]).sort();
      expect(names).toHaveLength(491);
      expect(readdirSync(dirs[1]).sort()).toEqual(names);
      for (const name of names) expect(readFileSync(join(dirs[1], name)).equals(readFileSync(join(dirs[0], name))), name).toBe(true);
    } finally {
      for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
    }
  });
});
