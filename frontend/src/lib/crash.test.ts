import { describe, expect, it } from 'vitest';
import { detailsText, suspectedMods, suspectMod } from './crash';
import type { ModEntry } from './generated/records/mods';

describe('suspectedMods', () => {
  it.each([
    ['Suspected mods: Sodium (sodium), Iris (iris)', [{ name: 'Sodium', id: 'sodium' }, { name: 'Iris', id: 'iris' }]],
    ['Suspected mod: None', []],
    ['Suspected Mods: Foo Bar, Baz', [{ name: 'Foo Bar', id: 'foo bar' }, { name: 'Baz', id: 'baz' }]],
    ['Description: Rendering overlay', []],
    ['Suspected Mod : Foo (foo.bar-1)', [{ name: 'Foo', id: 'foo.bar-1' }]],
    // A line that holds a pair gives only its pairs.
    ['Suspected mods: Foo (foo), Bar', [{ name: 'Foo', id: 'foo' }]],
    ['Suspected mods: NONE', []],
    ['\tSUSPECTED MODS:   Fabric API (fabric-api), , none', [{ name: 'Fabric API', id: 'fabric-api' }]],
    // An id with a blank isn't one: the line falls back to its comma parts.
    ['Suspected mods: Foo (not an id)', [{ name: 'Foo (not an id)', id: 'foo (not an id)' }]],
    ['suspected mod (no colon), suspected mods: Lithium (lithium)', [{ name: 'Lithium', id: 'lithium' }]],
  ])('%j', (line, suspects) => {
    expect(suspectedMods([line])).toEqual(suspects);
  });

  it('reads every suspects line of the details', () => {
    expect(suspectedMods(['---- Minecraft Crash Report ----', 'Suspected mod: Sodium (sodium)', 'x', 'Suspected mods: Iris'])).toEqual([
      { name: 'Sodium', id: 'sodium' },
      { name: 'Iris', id: 'iris' },
    ]);
  });

  it('answers a 200,000-character line at once', () => {
    const lines = [
      'Suspected mods: ' + 'a'.repeat(200_000),
      'Suspected mods: ' + '('.repeat(100_000) + 'a'.repeat(100_000),
      'Suspected mods: ' + 'x ('.repeat(66_000) + 'a',
      'suspected mod'.repeat(15_000) + ' '.repeat(5_000),
    ];
    const start = performance.now();
    const found = suspectedMods(lines);
    expect(performance.now() - start).toBeLessThan(1_000);
    expect(found[0].name).toHaveLength(200_000);
  });
});

const row = (over: Partial<ModEntry>): ModEntry => ({ file: 'x.jar', name: 'X', managed: 'user', enabled: true, modId: null, ...over });

describe('suspectMod', () => {
  const SODIUM = { name: 'Sodium', id: 'sodium' };
  it.each([
    ['modId in another letter case', [row({ file: 'a.jar', name: 'Renderer', modId: 'SoDiUm' })], [SODIUM], 'a.jar'],
    ['names equal once reduced to letters and digits', [row({ file: 'b.jar', name: 'Sodium Extra' })], [{ name: 'sodium-extra', id: 'zzz' }], 'b.jar'],
    ['the id inside the file name', [row({ file: 'Sodium-fabric-0.5.jar', name: 'Other' })], [SODIUM], 'Sodium-fabric-0.5.jar'],
    ['user-launcher counts as added', [row({ file: 's.jar', managed: 'user-launcher', modId: 'sodium' })], [SODIUM], 's.jar'],
    ['a launcher-managed mod only', [row({ file: 'sodium.jar', managed: 'optimization', modId: 'sodium' })], [SODIUM], null],
    ['a disabled added mod', [row({ file: 'sodium.jar.disabled', enabled: false, modId: 'sodium' })], [SODIUM], null],
    ['no suspects', [row({ file: 'sodium.jar' })], [], null],
    // "---" reduces to nothing, which every file name would contain.
    ['a suspect of no letters or digits', [row({ file: 'mine.jar', name: 'Mine' })], suspectedMods(['Suspected mods: ---']), null],
    ['a pair with an empty name still matches by id', [row({ file: 'iris.jar', name: 'Iris' })], suspectedMods(['Suspected mods: Foo (foo), (iris)']), 'iris.jar'],
    [
      'the first matching row in list order',
      [row({ file: 'a.jar', name: 'Iris', managed: 'required' }), row({ file: 'b.jar', name: 'Iris' }), row({ file: 'c.jar', modId: 'sodium' })],
      [SODIUM, { name: 'Iris', id: 'iris' }],
      'b.jar',
    ],
  ])('%s', (_what, rows, suspects, file) => {
    expect(suspectMod(rows, suspects)?.file ?? null).toBe(file);
  });
});

describe('detailsText', () => {
  it.each([
    ['/data/crash-reports/crash.txt', 'Boom\n\nline 1\nline 2\n\n/data/crash-reports/crash.txt'],
    [null, 'Boom\n\nline 1\nline 2'],
  ])('with report path %s', (reportPath, text) => {
    expect(detailsText({ summary: 'Boom', details: ['line 1', 'line 2'], reportPath })).toBe(text);
  });
});
