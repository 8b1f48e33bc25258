import { describe, expect, it } from 'vitest';
import { dayBars, fightDetail, fightSummary, progressPercent, progressText, rarityText, showcaseChanged } from './accountFigures';

describe('fight figures', () => {
  it('sums wins and losses, averages dealt with absent as 0, and takes the best combo', () => {
    expect(fightSummary([{ won: true, dealt: 10 }, { won: false }, { won: 'yes', dealt: 5, combo: 4 }])).toEqual({
      wins: 1,
      losses: 2,
      averageDealt: 5,
      bestCombo: 4,
    });
    expect(fightSummary([{ won: true, dealt: 1 }, { won: true, dealt: 1 }, { won: false, dealt: 2 }])).toMatchObject({ averageDealt: 1.3 });
    expect(fightSummary([{ won: true }, { won: true, combo: 'x' }])).toMatchObject({ wins: 2, losses: 0, bestCombo: 0 });
    expect(fightSummary([])).toEqual({ wins: 0, losses: 0, averageDealt: 0, bestCombo: 0 });
  });

  it.each([
    [{ hits: 12, dealt: 30.5, taken: 18, combo: 3, pops: 2, seconds: 41 }, '12 hits · dealt 30.5 · took 18 · combo 3 · 2 pops · 41 s'],
    [{ hits: 0, dealt: 0, taken: 0, combo: 0, pops: 0, seconds: 0 }, '0 hits · dealt 0 · took 0'],
    [{ combo: 5, seconds: 1200 }, 'combo 5 · 1,200 s'],
    [{ hits: '7', pops: null }, ''],
  ])('detail line of %j reads "%s"', (fight, line) => {
    expect(fightDetail(fight)).toBe(line);
  });
});

describe('achievement figures', () => {
  it.each([
    [0.25, '0.3'],
    [12.6, '13'],
    [0, '0'],
    [1, '1'],
    [0.04, '0.0'],
  ])('rarity %s reads %s', (rarity, shown) => {
    expect(rarityText(rarity)).toBe(shown);
  });

  it('bars take a goal of 0 as 1 and stop at 100; progress reads plain or with one decimal', () => {
    expect([progressPercent({ progress: 0, goal: 0 }), progressPercent({ progress: 3, goal: 0 }), progressPercent({ progress: 1, goal: 3 })]).toEqual([
      0, 100, 33,
    ]);
    expect([progressText({ progress: 3, goal: 10 }), progressText({ progress: 2.5, goal: 10 })]).toEqual(['3 / 10', '2.5 / 10']);
  });

  it('a showcase in another order is changed; the same ids in the same order are not', () => {
    expect(showcaseChanged(['b', 'a'], ['a', 'b'])).toBe(true);
    expect(showcaseChanged(['a'], ['a', 'b'])).toBe(true);
    expect(showcaseChanged(['a', 'b'], ['a', 'b'])).toBe(false);
  });
});

describe('daily bars', () => {
  it('lays two days in slots of 50 on the baseline, the web bar on the game bar', () => {
    const [first, second] = dayBars([
      { day: '2026-03-04T12:00:00Z', game: 6, web: 2, page: 9 },
      { day: '2026-03-05T12:00:00Z', game: 1, web: 3, page: 0 },
    ]);
    expect(first).toMatchObject({ x: '7.50', width: '35.00', gameHeight: '42.00', gameY: '18.00', webHeight: '14.00', webY: '4.00' });
    expect(second).toMatchObject({ x: '57.50', width: '35.00', gameHeight: '7.00', gameY: '53.00', webHeight: '21.00', webY: '32.00' });
    expect(first.tip).toBe('Mar 4, 2026: 6 in game, 2 on the website, 9 page views');
  });

  it('a day of nothing draws height 0, all days 0 scale by 1, and a count that is no number of at least 0 counts 0', () => {
    expect(dayBars([{ game: 0, web: 0 }])[0]).toMatchObject({ x: '15.00', width: '70.00', gameHeight: '0.00', gameY: '60.00', webY: '60.00' });
    const odd = dayBars([{ game: '9" onload="x', web: -4 }, { game: Infinity, web: 2 }]);
    expect(odd.map((b) => [b.gameHeight, b.webHeight])).toEqual([
      ['0.00', '0.00'],
      ['0.00', '56.00'],
    ]);
    expect(dayBars([])).toEqual([]);
  });
});
