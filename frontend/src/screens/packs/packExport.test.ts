import { describe, expect, it } from 'vitest';
import { ApiError } from '../../lib/backend';
import { setLanguage } from '../../lib/i18n.svelte';
import { barWidth, customMark, doneLine, effectiveItems, effectiveSize, fileNameOf, foundText, isCancelled, linksNote, pickedText, progressFigures, progressName, readScan, startChoice, worldsSent } from './packExport';
import type { ExportItem, ExportScan } from '../../lib/generated/records/instance_pack';

setLanguage('en');

const PE_SCAN: ExportScan = {
  name: 'Fun',
  items: [
    { item: 'mods', count: 3, size: 600_000 },
    { item: 'resourcePacks', count: 0, size: 0 },
    { item: 'worlds', count: 2, size: 5_000_000 },
    { item: 'screenshots', count: 4, size: 100 },
    { item: 'quarven', count: 1, size: 500 },
    { item: 'configs', count: 2, size: 400_000 },
  ],
  worlds: [
    { folder: 'Alpha', size: 3_000_000 },
    { folder: 'Beta', size: 2_000_000 },
  ],
  builtin: 0,
};

describe('pack export choice', () => {
  it('starts with the items that have something, less worlds and screenshots', () => {
    expect(startChoice(PE_SCAN)).toEqual(['mods', 'quarven', 'configs']);
    expect(readScan({ name: 'X' } as never)).toEqual({ name: 'X', items: [], worlds: [], builtin: 0 });
  });

  it.each<[string, string[], string[], string[], string[], number, string]>([
    ['start', ['mods', 'quarven', 'configs'], [], ['mods', 'quarven', 'configs'], [], 1_000_500, '3 items · 977 KB'],
    ['worlds ticked, none chosen', ['mods', 'worlds'], [], ['mods'], [], 600_000, '1 item'],
    ['one world', ['worlds', 'mods'], ['Beta'], ['mods', 'worlds'], ['Beta'], 2_600_000, '2 items · 2.5 MB'],
    ['worlds unticked, worlds kept', ['mods'], ['Alpha'], ['mods'], [], 600_000, '1 item'],
    ['an empty item ticked', ['resourcePacks', 'screenshots'], [], ['screenshots'], [], 100, '1 item'],
    ['nothing', ['resourcePacks'], ['Alpha'], [], [], 0, ''],
  ])('%s', (_, items, worlds, effective, sent, size, picked) => {
    const choice = { items, worlds };
    expect([
      effectiveItems(PE_SCAN, choice).map((i) => i.item),
      worldsSent(PE_SCAN, choice),
      effectiveSize(PE_SCAN, choice),
      pickedText(PE_SCAN, choice),
    ]).toEqual([effective, sent, size, picked]);
  });

  it('sends the worlds in the scan order, and nothing without a scan', () => {
    expect(worldsSent(PE_SCAN, { items: ['worlds'], worlds: ['Beta', 'Alpha', 'Gone'] })).toEqual(['Alpha', 'Beta']);
    expect([effectiveItems(null, { items: ['mods'], worlds: [] }), pickedText(null, { items: ['mods'], worlds: [] })]).toEqual([[], '']);
  });
});

describe('pack export texts', () => {
  it.each<[ExportItem, string]>([
    [{ item: 'mods', count: 1, size: 10 }, '1 mod'],
    [{ item: 'screenshots', count: 4, size: 999_999 }, '4 screenshots'],
    [{ item: 'worlds', count: 2, size: 1_000_000 }, '2 worlds · 977 KB'],
    [{ item: 'configs', count: 0, size: 5_000_000 }, 'Nothing found'],
    [{ item: 'quarven', count: 1, size: 10 }, 'Found'],
    [{ item: 'quarven', count: 1, size: 1_000_000 }, 'Found · 977 KB'],
    [{ item: 'keybinds', count: 90, size: 0 }, '90 key binds'],
  ])('found text of %j', (item, expected) => {
    expect(foundText(item)).toBe(expected);
  });

  it.each<[string, number, number, string[], string]>([
    ['no launcher mods: the note alone', 0, 3, ['mods'], ''],
    ['one, with Mods', 1, 3, ['mods'], " The launcher's own mod goes in as a link if Modrinth has it. Quarven Launcher puts it back on import either way."],
    ['three, with Mods', 3, 3, ['mods', 'options'], " Those of the launcher's own 3 mods that Modrinth has go in as links. Quarven Launcher puts all of them back on import."],
    ['three, without Mods', 3, 3, ['options'], " The launcher's own 3 mods stay out of the file: Quarven Launcher puts them back on import, other launchers don't."],
    ['Mods ticked with none of the player\'s own', 2, 0, ['mods'], " The launcher's own 2 mods stay out of the file: Quarven Launcher puts them back on import, other launchers don't."],
  ])('the links note says what becomes of the launcher mods: %s', (_name, builtin, mods, items, tail) => {
    const note = 'The file is a Modrinth pack, so other launchers can import it too.';
    const scan = { ...PE_SCAN, builtin, items: PE_SCAN.items.map((i) => (i.item === 'mods' ? { ...i, count: mods } : i)) };
    expect(linksNote(scan, { items, worlds: [] })).toBe(note + tail);
  });

  it.each<[{ name: string; done: number; total: number } | null, number, string, string]>([
    [null, 2, 'Getting ready…', '0%'],
    [{ name: '', done: 0, total: 0 }, 2, 'Getting ready…', '0%'],
    [{ name: 'mods/a.jar', done: 10, total: 1000 }, 2, 'mods/a.jar', '10 B / 1,000 B'],
    [{ name: 'x', done: 400_000, total: 1_000_000 }, 40, 'x', '391 KB / 977 KB'],
    [{ name: 'x', done: 3_000, total: 2_000 }, 100, 'x', '3 KB / 2 KB'],
    [{ name: 'x', done: 1, total: 1 }, 100, 'x', '100%'],
  ])('progress %j', (progress, width, name, figures) => {
    expect([barWidth(progress), progressName(progress), progressFigures(progress)]).toEqual([width, name, figures]);
  });

  it.each([
    ['en', 1, 1, '2.4 MB · 1 link · 1 file'],
    ['en', 0, 7, '2.4 MB · 0 links · 7 files'],
    ['de', 1, 1, '2,4 MB · 1 Link · 1 Datei'],
    ['de', 3, 2, '2,4 MB · 3 Links · 2 Dateien'],
    ['ru', 1, 22, '2,4 MB · 1 ссылка · 22 файла'],
  ])('the done line in %s for %i and %i: each count by its own plural', async (language, linked, files, line) => {
    await setLanguage(language);
    expect(doneLine({ path: '/a.zip', size: 2_500_000, linked, files })).toBe(line);
    await setLanguage('en');
  });

  it('reads cancels by their code, file names and marks', () => {
    const failures = [
      new ApiError('Export cancelled.', 'instance_pack_export', 'cancelled'),
      new ApiError('Stopped.', 'instance_pack_export', 'cancelled'),
      new ApiError('Export cancelled.', 'instance_pack_export'),
      new ApiError('The disk is full.', 'instance_pack_export', 'not-found'),
    ];
    expect(failures.map(isCancelled)).toEqual([true, true, false, false]);
    expect(['mods/sodium-extra.jar', 'a.zip', 'shaderpacks/dir/'].map(fileNameOf)).toEqual(['sodium-extra.jar', 'a.zip', '']);
    expect(['mods', 'shaderPacks', 'resourcePacks', 'configs'].map(customMark)).toEqual(['mods', 'sun', 'image', 'image']);
  });
});
