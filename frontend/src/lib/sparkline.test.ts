import { describe, expect, it } from 'vitest';
import { sparklinePoints } from './sparkline';

const ys = (line: string) => line.split(' ').map((p) => p.split(',')[1]);

describe('sparklinePoints', () => {
  it.each([
    // Two values: a short line at the right end, the area closed down to the bottom.
    ['two values', [10, 20], 25, { line: '198.7,23.8 200.0,8.6', area: '198.7,40.0 198.7,23.8 200.0,8.6 200.0,40.0' }],
    // A value above max raises the scale to it.
    ['above max', [10, 50], 25, { line: '198.7,31.4 200.0,1.0' }],
    // Below max the scale stays max.
    ['below max', [0, 25], 25, { line: '198.7,39.0 200.0,1.0' }],
    ['negative', [-5, 25], 25, { line: '198.7,39.0 200.0,1.0' }],
    ['one value', [10], 25, { line: '', area: '' }],
    ['none', [], 25, { line: '', area: '' }],
    // Nothing at all to scale by still draws flat at the bottom, not NaN.
    ['all zero', [0, 0], 0, { line: '198.7,39.0 200.0,39.0' }],
    ['unread sample', [NaN, 25], 25, { line: '198.7,39.0 200.0,1.0' }],
  ])('%s', (_, values, max, expected) => {
    expect(sparklinePoints(values, max, 150)).toMatchObject(expected);
  });

  it('keeps the last slots values, spanning the box, every coordinate with one decimal', () => {
    const values = Array.from({ length: 200 }, (_, i) => i);
    const { line, area } = sparklinePoints(values, 25, 150);
    const points = line.split(' ');
    expect(points).toHaveLength(150);
    expect(points[0]).toBe(`0.0,${(39 - (50 / 199) * 38).toFixed(1)}`);
    expect(points[149]).toBe('200.0,1.0');
    expect(area.startsWith('0.0,40.0 0.0,')).toBe(true);
    expect(area.endsWith(' 200.0,40.0')).toBe(true);
    for (const p of area.split(' ')) expect(p).toMatch(/^\d+\.\d,\d+\.\d$/);
    // The y of each point falls as the values rise.
    expect(ys(line).map(Number)).toEqual([...ys(line).map(Number)].sort((a, b) => b - a));
  });

  it('fewer slots space the points wider', () => {
    expect(sparklinePoints([1, 2, 3], 3, 3).line).toBe('0.0,26.3 100.0,13.7 200.0,1.0');
  });
});
