import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { modelItemIds } from '../pictures/ids';
import { movesWithTime, type Cube, type ModelEntry, type ModelPart } from './geometry';
import table from './models.json';

const models = table as unknown as Record<'hat' | 'accessory' | 'pet', Record<string, ModelEntry>> & { note: string };
const entries = (['hat', 'accessory', 'pet'] as const).flatMap((slot) => Object.entries(models[slot]).map(([id, entry]) => ({ slot, id, entry })));
const byId = (id: string) => entries.find((e) => e.id === id)!.entry;

function partsOf(parts: ModelPart[], prefix = ''): [string, ModelPart][] {
  return parts.flatMap((p) => [[prefix + p.name, p] as [string, ModelPart], ...partsOf(p.children ?? [], `${prefix}${p.name}/`)]);
}
const cubesOf = (entry: ModelEntry): Cube[] => Object.values(entry.models).flatMap((m) => partsOf(m.parts).flatMap(([, p]) => p.cubes ?? []));

// Anchor and texture size of every entry, as the table of items gives them.
const TRANSCRIBED = `
antlers head 64x32, bandage head 64x32, bandana head 64x32, beanie head 64x64, birthday_hat head 64x32,
bunny_ears head 64x32, cat_ears head 64x32, chef_hat head 64x64, combo_king head 64x32, creator_beret head 64x64,
crown head 64x32, devil_horns head 64x32, elf_hat head 64x64, first_blood head 64x32, floating_crown head 64x32,
focus_headband head 64x32, golden_reaper head 64x64, halo_crown head 64x32, headphones head 64x32, heart_crown head 64x32,
jester_hat head 64x64, laurel_wreath head 64x32, og_top_hat head 64x32, party_hat_deluxe head 64x64, pirate_hat head 64x64,
pumpkin_head head 64x64, samurai_helmet head 64x64, santa_hat head 64x64, scarecrow_hat head 64x64, sun_hat head 64x64,
supporter_hat head 64x32, viking_helmet head 64x32, vip_hat head 64x32, war_helm head 64x64, winter_scarf body 64x32,
witch_hat head 64x64, wizard_hat head 64x64,
ambassador_badge body 64x32, beach_ball root 64x32, bronze_sword body 64x32, cloud_trail root 64x32,
completionist_halo head 64x32, daily_player body 64x32, ember_wings body 64x32, ender_wings body 64x32,
first_week_badge body 64x32, friendship root 32x32, ghost_aura root 64x32, halo head 32x32, linked_badge body 32x32,
lucky_clover root 64x32, orbiting_crystals root 32x32, popularity_stars root 64x32, rune_circle root 64x32,
snowfall root 32x32, supporter_accessory body 64x32, totem_orbit root 64x32, untouchable head 32x32,
vip_accessory body 64x32, wings body 64x32,
allay root 64x32, axolotl root 64x32, baby_dragon body 64x64, baby_wither root 64x64, bat root 64x32, bee root 64x32,
crab root 64x32, creeper_buddy root 64x64, fox_spirit body 64x64, ghast root 64x32, golden_bee root 64x32,
love_bird root 64x32, mini_golem root 64x32, night_owl body 64x32, owl body 64x32, phantom root 64x64,
pumpkin_lantern root 64x64, reindeer root 64x64, slime root 64x32, vip_pet body 64x64`
  .split(',')
  .map((row) => row.trim().split(' '));

const STATIC = 'antlers birthday_hat cat_ears chef_hat combo_king creator_beret crown devil_horns golden_reaper headphones heart_crown laurel_wreath og_top_hat party_hat_deluxe pirate_hat pumpkin_head supporter_hat viking_helmet ambassador_badge bronze_sword daily_player first_week_badge supporter_accessory'.split(' ');
const GLOWING = 'combo_king floating_crown halo_crown heart_crown party_hat_deluxe pumpkin_head supporter_hat vip_hat completionist_halo ember_wings ender_wings friendship ghost_aura halo linked_badge orbiting_crystals popularity_stars rune_circle snowfall untouchable vip_accessory allay baby_wither bat fox_spirit night_owl phantom pumpkin_lantern reindeer'.split(' ');
const SEE_THROUGH = 'ghost_aura snowfall allay bee fox_spirit golden_bee slime'.split(' ');

const BEANIE = {
  models: {
    main: {
      tex: [64, 64],
      parts: [
        { name: 'cuff', cubes: [{ o: [-5, -7, -5], s: [10, 3, 10], uv: [0, 0] }] },
        { name: 'dome', cubes: [{ o: [-4.5, -9.5, -4.5], s: [9, 3, 9], uv: [0, 13] }] },
        { name: 'pompom', pivot: [0, -9.5, 0], cubes: [{ o: [-1.5, -2, -1.5], s: [3, 2, 3], uv: [0, 25] }] },
      ],
    },
  },
  place: [{ model: 'main', anchor: 'head', steps: [], parts: [['pompom', 'z', { s: [[0.18, 2.6, 0]] }], ['pompom', 'x', { s: [[0.12, 2.1, 0.7]] }]] }],
};
const HALO = {
  models: {
    HALO: {
      tex: [32, 32],
      parts: [0, 1, 2, 3, 4, 5, 6, 7].map((k) => ({ name: `s${k}`, ...(k ? { rot: [0, k * 0.7854, 0] } : {}), cubes: [{ o: [-2, -0.5, -5.5], s: [4, 1, 1], uv: [0, 0] }] })),
    },
  },
  place: [{ model: 'HALO', anchor: 'head', glow: true, steps: [['t', 0, { c: -12.5, s: [[0.6, 2, 0]] }, 0], ['ry', { l: 1.2 }]] }],
};
const SLIME = {
  models: {
    SLIME: {
      tex: [64, 32],
      parts: [
        { name: 'core', cubes: [{ o: [-3, -3, -3], s: [6, 6, 6], uv: [0, 16] }] },
        { name: 'jelly', cubes: [{ o: [-4, -4, -4], s: [8, 8, 8], uv: [0, 0] }] },
      ],
    },
  },
  place: [
    {
      model: 'SLIME',
      anchor: 'root',
      see: true,
      steps: [
        ['t', -9.6, { c: -1.5, s: [[1.7, 2.2, 0]] }, 2.4],
        ['ry', { s: [[0.5, 0.7, 0]] }],
        ['s', { c: 0.625, s: [[0.04, 2.2, 0]] }, { c: 0.625, s: [[-0.04, 2.2, 0]] }, { c: 0.625, s: [[0.04, 2.2, 0]] }],
      ],
    },
  ],
};

describe('the model table', () => {
  it('holds the three worked examples exactly and every id in the pictures\' order', () => {
    expect([byId('beanie'), byId('halo'), byId('slime')]).toEqual([BEANIE, HALO, SLIME]);
    expect(entries.map((e) => e.id)).toEqual([...modelItemIds.hat, ...modelItemIds.accessory, ...modelItemIds.pet]);
    expect(models.note).toMatch(/by hand/);
  });

  it('anchors and sizes every entry as transcribed, with consistent models, paths and layouts', () => {
    expect(TRANSCRIBED.map(([id]) => id)).toEqual(entries.map((e) => e.id));
    for (const [id, anchor, size] of TRANSCRIBED) {
      const entry = byId(id);
      expect(entry.place.length, id).toBeGreaterThan(0);
      expect(new Set(entry.place.map((p) => p.anchor)), id).toEqual(new Set([anchor]));
      for (const model of Object.values(entry.models)) expect(model.tex.join('x'), id).toBe(size);
      for (const place of entry.place) {
        expect(Object.keys(entry.models), id).toContain(place.model);
        const paths = new Set(partsOf(entry.models[place.model].parts).map(([path]) => path));
        for (const [path, axis] of place.parts ?? []) {
          expect(paths, `${id}: ${path}`).toContain(path);
          expect(['x', 'y', 'z', 'hide'], id).toContain(axis);
        }
        for (const [op, ...values] of place.steps) expect(values.length, `${id} ${op}`).toBe(op === 't' || op === 's' ? 3 : op.match(/^r[xyz]$/) ? 1 : -1);
      }
      const [w, h] = entry.models[entry.place[0].model].tex;
      for (const { o, s, uv: [u, v] } of cubesOf(entry)) {
        expect([o.length, s.length], id).toEqual([3, 3]);
        expect(u >= 0 && v >= 0 && u + 2 * s[2] + 2 * s[0] <= w && v + s[2] + s[1] <= h, `${id}: cube at ${u},${v}`).toBe(true);
      }
    }
  });

  it('moves what the table says moves, and glows and shows through where it says so', () => {
    for (const { id, entry } of entries) {
      const moves = entry.place.some((p) => p.steps.some(([, ...values]) => values.some(movesWithTime)) || (p.parts?.length ?? 0) > 0);
      expect(moves, id).toBe(!STATIC.includes(id));
      expect(entry.place.some((p) => p.glow), `${id} glows`).toBe(GLOWING.includes(id));
      expect(entry.place.some((p) => p.see), `${id} shows through`).toBe(SEE_THROUGH.includes(id));
    }
  });

  it('has the counts the items name', () => {
    const placed = (id: string) => byId(id).place.map((p) => p.model);
    expect(Object.keys(byId('ghost_aura').models)).toHaveLength(3);
    expect(new Set(placed('ghost_aura')).size).toBe(3);
    expect([placed('snowfall').length, new Set(placed('snowfall')).size]).toEqual([16, 3]);
    expect(['orbiting_crystals', 'popularity_stars', 'friendship', 'totem_orbit'].map((id) => placed(id).length)).toEqual([3, 5, 2, 2]);
    const halo = byId('completionist_halo');
    expect(halo.place.map((p) => partsOf(halo.models[p.model].parts).length)).toEqual([16, 1, 1, 1, 1]);
    expect(Object.keys(byId('creeper_buddy').models)).toHaveLength(3);
    const ghast = byId('ghast');
    expect(partsOf(ghast.models.GHAST.parts).filter(([path]) => path.startsWith('tentacle'))).toHaveLength(9);
    expect(ghast.place[0].parts).toContainEqual(['tear', 'hide', 0]);
    expect(partsOf(byId('wings').models.WING.parts).filter(([path]) => path.includes('feather'))).toHaveLength(5);
    expect(partsOf(byId('ender_wings').models.WING.parts).filter(([path]) => path.includes('feather'))).toHaveLength(4);
  });

  it('uses the numbers the items give', () => {
    expect(cubesOf(byId('og_top_hat')).map(({ o, s }) => [o[1], s])).toEqual([[-9.5, [11, 1, 11]], [-16.5, [7, 7, 7]]]);
    for (const place of byId('floating_crown').place) expect(place.steps).toEqual([['t', 0, { c: -12, s: [[0.75, 1.8, 0]] }, 0], ['ry', { l: 0.9 }]]);
    const halo = byId('halo_crown').place.find((p) => p.glow)!;
    expect(halo.steps[0][2]).toEqual({ c: -12.5, s: [[0.4, 2.2, 0]] });
    const rune = byId('rune_circle').place[0];
    expect(rune.steps.slice(0, 2)).toEqual([['t', 0, 23.9, 0], ['ry', { l: 0.6 }]]);
    const [, width, , depth] = rune.steps[2] as unknown as [string, { c: number; s: number[][] }, number, { c: number; s: number[][] }];
    expect([width.s[0][0] / width.c, width.s[0][1], depth]).toEqual([0.04, 1.3, width]);
    const crab = byId('crab').place[0];
    expect(crab.steps).toEqual([['t', { c: 10.88, s: [[2.56, 0.9, 0]] }, 24, 0], ['s', 0.5, 0.5, 0.5]]);
    expect(crab.parts!.filter(([path]) => path.includes('leg')).map(([, , v]) => (v as { s: number[][] }).s[0][1])).toEqual(Array(6).fill(16));
  });
});

// Reads an 8-bit RGBA PNG as the generator writes it (every row unfiltered).
function readPng(file: string): { width: number; height: number; alphaAt(x: number, y: number): number } {
  const bytes = readFileSync(file);
  const width = bytes.readUInt32BE(16);
  const height = bytes.readUInt32BE(20);
  const idat: Buffer[] = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    if (bytes.toString('latin1', at + 4, at + 8) === 'IDAT') idat.push(bytes.subarray(at + 8, at + 8 + length));
    at += length + 12;
  }
  const raw = inflateSync(Buffer.concat(idat));
  return { width, height, alphaAt: (x, y) => raw[y * (width * 4 + 1) + 1 + x * 4 + 3] };
}

describe('model textures', () => {
  const DIR = join(import.meta.dirname, '../../../generated/pictures');
  it('draws every entry at its size, painting faces and nothing else', () => {
    const large = ['wings', 'ember_wings', 'ender_wings', 'vip_accessory'];
    for (const { slot, id, entry } of entries) {
      const png = readPng(join(DIR, `model-${slot}-${id}.png`));
      const tex = Object.values(entry.models)[0].tex;
      expect([png.width, png.height], id).toEqual(large.includes(id) ? [256, 128] : tex);
    }
    const beanie = readPng(join(DIR, 'model-hat-beanie.png'));
    // Inside the cuff's front face; a corner of its layout that no face uses; below every layout.
    expect([beanie.alphaAt(15, 11), beanie.alphaAt(2, 2), beanie.alphaAt(63, 63)]).toEqual([255, 0, 0]);
    const slime = readPng(join(DIR, 'model-pet-slime.png'));
    expect([slime.alphaAt(12, 12), slime.alphaAt(60, 30)]).toEqual([153, 0]);
  });
});
