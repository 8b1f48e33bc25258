import { describe, expect, it } from 'vitest';
import { drawKillEffect, killEffectDrawers, particleSet, seededRandom, stillTimeOf } from './killEffects';
import { recordingContext } from '../testing/recordingCanvas';

function record(id: string, t: number, w = 120, h = 192) {
  const ctx = recordingContext();
  drawKillEffect(ctx, id, t, w, h, 0.86);
  return ctx.calls;
}

const fadeFill = (calls: unknown[][]) => {
  const i = calls.findIndex((c) => c[0] === 'set' && c[1] === 'globalCompositeOperation' && c[2] === 'destination-in');
  return i < 0 ? null : calls.slice(i, i + 4);
};

describe('kill-effect drawings', () => {
  it('has the 22 named drawings; any other id draws the generic one', () => {
    expect(Object.keys(killEffectDrawers)).toHaveLength(22);
    expect([stillTimeOf('crimson_moon'), stillTimeOf('rainbow_trail'), stillTimeOf('lightning')]).toEqual([1.4, 0.6, 0.12]);
  });

  it('draws the same calls for one id and t in two contexts, and something at mid-cycle for each id', () => {
    for (const id of [...Object.keys(killEffectDrawers), 'rainbow_trail']) {
      for (const t of [0.05, 0.5, 1.5]) expect(record(id, t), `${id} ${t}`).toEqual(record(id, t));
      const drawn = [0.1, 0.5, 1.0, 1.5].some((t) => record(id, t).some((c) => c[0] === 'fillRect' || c[0] === 'fill' || c[0] === 'stroke'));
      expect(drawn, id).toBe(true);
    }
  });

  it('keeps half the picture at 2.475 by a destination-in fill, and none of that at 2.3', () => {
    expect(fadeFill(record('firework', 2.475))).toEqual([
      ['set', 'globalCompositeOperation', 'destination-in'],
      ['set', 'globalAlpha', 0.5],
      ['set', 'fillStyle', '#000000'],
      ['fillRect', 0, 0, 120, 192],
    ]);
    expect(fadeFill(record('firework', 2.3))).toBeNull();
    expect(record('firework', 2.3).at(-1)).toEqual(['set', 'globalAlpha', 1]);
  });

  it('draws an unknown id as the amber generic burst', () => {
    const calls = record('rainbow_trail', 0.6);
    expect(calls).toEqual(record('some_other_effect', 0.6));
    expect(calls).toContainEqual(['addColorStop', 0, 'rgba(255, 170, 0, 0.5)']);
    const colours = new Set(calls.filter((c) => c[0] === 'set' && c[1] === 'fillStyle' && c[2] !== 'gradient').map((c) => c[2]));
    expect(colours.size).toBeGreaterThan(0);
    for (const c of colours) expect(['#ffaa00', '#ffbe3d', '#ffffff']).toContain(c);
  });

  it('seeds particles from the name: same list every time, another name another list', () => {
    const a = particleSet('gen_test', 5, ['#1', '#2']);
    expect(particleSet('gen_test', 5, ['#1', '#2'])).toBe(a);
    expect(particleSet('gen_tesu', 5, ['#1', '#2'])).not.toEqual(a);
    for (const p of a) for (const v of [p.a, p.b, p.c, p.d, p.e, p.f]) expect(v >= 0 && v < 1).toBe(true);
    // Mulberry32's published first draw for seed 1.
    expect(seededRandom(1)()).toBeCloseTo(0.6270739405881613, 12);
  });
});
