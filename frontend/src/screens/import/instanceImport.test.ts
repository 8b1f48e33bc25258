import { describe, expect, it } from 'vitest';
import { setLanguage } from '../../lib/i18n.svelte';
import { doneText, foundText, outcomeText, progressFigures, showsModes, sourceBusy, startChoice } from './instanceImport';
import type { ScanItem } from '../../lib/generated/records/instance_import';

setLanguage('en');

const item = (change: Partial<ScanItem>): ScanItem => ({
  item: 'worlds',
  count: 2,
  size: 0,
  conflicts: 0,
  available: true,
  modes: ['rename', 'skip'],
  ...change,
});

describe('instance import texts', () => {
  it.each<[Partial<ScanItem>, string]>([
    [{ item: 'servers', count: 1 }, '1 server'],
    [{ item: 'mods', count: 4, size: 999_999 }, '4 mods'],
    [{ item: 'mods', count: 4, size: 1_000_000 }, '4 mods · 977 KB'],
    [{ item: 'worlds', count: 0, size: 5_000_000 }, 'Nothing found'],
    [{ item: 'quarven', count: 1, size: 10 }, 'Found'],
    [{ item: 'iris', count: 1, size: 1_000_000 }, 'Found · 977 KB'],
    [{ item: 'mods', count: 4, note: 'versionDiffers', available: false }, 'Only from Minecraft 1.21.1: mods are made for one version'],
    [{ item: 'mods', count: 0, note: 'versionUnknown' }, "Only from a Minecraft 1.21.1 instance: this one's version isn't known"],
  ])('found text of %j', (change, expected) => {
    expect(foundText(item(change), '1.21.1@pvp')).toBe(expected);
  });

  it.each<[Partial<ScanItem>, string | undefined, string]>([
    [{ item: 'options', conflicts: 30 }, 'replace', "Merged; this version's own lines stay"],
    [{ item: 'keybinds', conflicts: 0 }, 'merge', "Merged; this version's own lines stay"],
    [{ item: 'servers', conflicts: 2 }, 'replace', 'The whole list is replaced by this one'],
    [{ item: 'servers', conflicts: 2 }, 'merge', '2 already in the list are skipped'],
    [{ item: 'servers', conflicts: 1 }, 'merge', '1 already in the list is skipped'],
    [{ item: 'servers', conflicts: 0 }, 'replace', 'All new'],
    [{ item: 'worlds', conflicts: 1 }, 'rename', '1 already there: both are kept'],
    [{ item: 'resourcePacks', conflicts: 3 }, 'skip', '3 already there are skipped'],
    [{ item: 'resourcePacks', conflicts: 1 }, 'replace', '1 already there is replaced'],
  ])('outcome of %j in %s', (change, mode, expected) => {
    expect(outcomeText(item(change), mode as never)).toBe(expected);
  });

  it('the done text lists what copied anything', () => {
    const r = (copied: Record<string, number>) => ({
      items: Object.entries(copied).map(([i, n]) => ({ item: i, copied: n, skipped: 0, renamed: 0, replaced: 0 })),
    });
    expect([
      doneText(r({ servers: 3, worlds: 0, quarven: 1, mods: 1 })),
      doneText(r({ servers: 0, worlds: 0 })),
      doneText(r({})),
    ]).toEqual(['Imported 3 servers, Quarven settings, 1 mod.', 'Nothing new: everything was already there.', 'Nothing new: everything was already there.']);
  });

  it('the mode group shows for a chosen, available item with clashes and a choice', () => {
    const cases: [Partial<ScanItem>, string[], boolean][] = [
      [{ conflicts: 1 }, ['worlds'], true],
      [{ conflicts: 0 }, ['worlds'], false],
      [{ conflicts: 1 }, [], false],
      [{ conflicts: 1, available: false }, ['worlds'], false],
      [{ conflicts: 1, modes: ['merge'] }, ['worlds'], false],
    ];
    for (const [change, chosen, shows] of cases) expect(showsModes(item(change), chosen), JSON.stringify(change)).toBe(shows);
  });

  it('the source is busy only while the game of that very instance is not idle', () => {
    const scan = (id: string) => ({ source: { id, kind: 'quarven', name: '', lastPlayed: 0, running: false }, items: [] });
    expect([
      sourceBusy(scan('quarven:1.21.1@pvp'), { mc: '1.21.1@pvp', phase: 'preparing' }),
      sourceBusy(scan('quarven:1.21.1@pvp'), { mc: '1.21.1@pvp', phase: 'idle' }),
      sourceBusy(scan('quarven:1.21.1@pvp'), { mc: '1.21.1', phase: 'running' }),
      sourceBusy(scan('prism:1.21.1@pvp'), { mc: '1.21.1@pvp', phase: 'running' }),
      sourceBusy(null, { mc: '1.21.1@pvp', phase: 'running' }),
    ]).toEqual([true, false, false, false, false]);
  });

  it('figures show bytes once the total is known, else the percent', () => {
    expect([
      progressFigures(null),
      progressFigures({ name: '', done: 0, total: 1 }),
      progressFigures({ name: '', done: 2048, total: 4096 }),
    ]).toEqual(['0%', '0%', '2 KB / 4 KB']);
  });

  it('ticks at the start the available items meant for it, and no unavailable one', () => {
    const all = ['servers', 'resourcePacks', 'shaderPacks', 'options', 'keybinds', 'worlds', 'screenshots', 'quarven', 'iris', 'configs', 'mods'];
    const scan = (available: boolean) => ({
      source: { id: 'prism:a', kind: 'prism', name: 'a', lastPlayed: 0, running: false },
      items: all.map((i) => item({ item: i, available })),
    });
    expect(startChoice(scan(true))).toEqual(['servers', 'resourcePacks', 'shaderPacks', 'options', 'keybinds', 'quarven', 'iris']);
    expect(startChoice(scan(false))).toEqual([]);
  });
});
