import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';
import type { Scan, ScanItem, SourceEntry } from '../../lib/generated/records/instance_import';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const II_NOW = Date.parse('2026-03-06T12:00:00Z');
const II_DAY = 86_400_000;
const II_TARGET = '1.21.1@fun';
const II_VERSIONS = {
  recommended: ['1.21.1'],
  versions: [{ mc: '1.21.1', installed: true }],
  instances: [
    { id: '1.21.1@fun', mc: '1.21.1', name: 'Fun', installed: true },
    { id: '1.21.1@pvp', mc: '1.21.1', name: 'PvP', installed: true },
  ],
};
const PVP: SourceEntry = { id: 'quarven:1.21.1@pvp', kind: 'quarven', name: '1.21.1 · PvP', lastPlayed: II_NOW - 3 * II_DAY, running: false };
const PLAIN: SourceEntry = { id: 'quarven:1.21.1', kind: 'quarven', name: '1.21.1', mcVersion: '1.21.1', lastPlayed: 0, running: true };
const PRISM: SourceEntry = { id: 'prism:Sky', kind: 'prism', name: 'Sky <i>', mcVersion: '1.20.1', lastPlayed: II_NOW - 2 * II_DAY, running: false };
const it_ = (item: string, change: Partial<ScanItem>): ScanItem => ({
  item,
  count: 1,
  size: 10,
  conflicts: 0,
  available: true,
  modes: ['skip', 'replace'],
  ...change,
});
const SCAN: Scan = {
  source: PVP,
  items: [
    it_('servers', { count: 5, size: 2_000, conflicts: 2, modes: ['merge', 'replace'] }),
    it_('resourcePacks', { count: 3, size: 1_500_000, conflicts: 1, modes: ['skip', 'replace', 'rename'] }),
    it_('shaderPacks', { count: 0, size: 0, available: false, modes: [] }),
    it_('options', { count: 120, size: 5_000, conflicts: 100, modes: ['merge'] }),
    it_('keybinds', { count: 40, size: 900, conflicts: 40, modes: ['merge', 'replace'] }),
    it_('worlds', { count: 2, size: 5_000_000, conflicts: 1, modes: ['rename', 'skip'] }),
    it_('quarven', { count: 1, size: 1_000_000, conflicts: 1, modes: ['replace', 'skip'] }),
    it_('mods', { count: 4, size: 4_000, available: false, note: 'versionDiffers', modes: ['skip'] }),
  ],
};

let iiHide: (() => void) | null = null;
let closes = 0;

async function iiPage() {
  const page = await freshPage();
  page.AppState.versions = structuredClone(II_VERSIONS);
  return page;
}
let p: Awaited<ReturnType<typeof iiPage>>;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(II_NOW);
  p = await iiPage();
  closes = 0;
});
afterEach(() => {
  iiHide?.();
  iiHide = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

async function open(sources: unknown = [PVP, PLAIN, PRISM]) {
  backend.answer('instance_import_sources', sources);
  const { default: Dialog } = await import('./InstanceImportDialog.svelte');
  iiHide = await showScreen(Dialog, { target: II_TARGET, onclose: () => closes++ });
}

const dialog = () => $('[role="dialog"]')!;
const phase = () => $('[data-phase]')!.dataset.phase;
const footer = () =>
  $$('footer button', dialog()).map(
    (b) => `${text(b)}${(b as HTMLButtonElement).disabled ? ' (off)' : ''}${b.title ? ` [${b.title}]` : ''}`,
  );
const press = async (label: string) => {
  const button = $$('button', dialog()).find((b) => text(b) === label);
  if (!button) throw new Error(`no button ${label}: ${$$('button', dialog()).map(text).join(' | ')}`);
  button.click();
  await settle();
};
const scanned = async (scan: Scan = SCAN, id = PVP.id) => {
  backend.answer('instance_import_scan', scan);
  $(`[data-source="${id}"]`)!.click();
  await settle();
};
const row = (item: string) => $(`[data-item="${item}"]`)!;
const tick = (item: string) => $('input', row(item)) as HTMLInputElement;

describe('InstanceImportDialog, the sources', () => {
  it('lists own instances, then other launchers and the folder row', async () => {
    await open();
    expect([text($('h2', dialog())), text($('.subtitle', dialog())), dialog().style.width]).toEqual([
      'Import into 1.21.1 · Fun',
      'Pick where to bring things from.',
      '720px',
    ]);
    const read = (r: HTMLElement) => [text($('.letter', r)), text($('[data-name]', r)), $$('.badge', r).map(text), text($('[data-line]', r)), r.title];
    expect($$('[data-list="own"] [data-source]').map(read)).toEqual([
      ['Q', 'Minecraft 1.21.1 · PvP', [], 'played 3 days ago', ''],
      ['Q', 'Minecraft 1.21.1', ['Running'], 'not played yet', 'Close the game first'],
    ]);
    expect($$('[data-list="other"] [data-source]').map(read)).toEqual([
      ['P', 'Sky <i>', ['Prism Launcher'], 'Minecraft 1.20.1 · played 2 days ago', ''],
    ]);
    expect(text($('[data-act="chooseFolder"]'))).toBe(
      'Choose a folder… Any Minecraft game folder: the one with options.txt, saves and resourcepacks in it.',
    );
    expect(footer()).toEqual(['Cancel']);
    iiHide?.();
    await open([PRISM]);
    expect(text($('[data-no-own]'))).toBe('No other instances yet.');
  });

  it('a failed list shows its sentence and tries again', async () => {
    await open(fail('The instances folder is unreadable.'));
    expect(text($('[data-notice="error"]'))).toContain("Couldn't list where to import from");
    backend.answer('instance_import_sources', [PRISM]);
    await press('Try again');
    expect(backend.callsOf('instance_import_sources')).toEqual([{ target: II_TARGET }, { target: II_TARGET }]);
    expect($$('[data-source]')).toHaveLength(1);
  });

  it('disables every row while one scans; a failed scan toasts and stays', async () => {
    await open();
    const answer = deferred();
    backend.answer('instance_import_scan', answer.promise);
    $(`[data-source="${PRISM.id}"]`)!.click();
    await settle();
    const rows = $$('[data-source], [data-act="chooseFolder"]') as HTMLButtonElement[];
    expect(rows.map((r) => r.disabled)).toEqual([true, true, true, true]);
    expect(!!$(`[data-source="${PRISM.id}"] .spinner`)).toBe(true);
    answer.resolve(fail('That folder has no game in it.'));
    await settle();
    expect([phase(), toastsOf(p), rows.map((r) => r.disabled)]).toEqual([
      'source',
      [['error', "Couldn't look into that", 'That folder has no game in it.']],
      [false, false, false, false],
    ]);
    expect(backend.callsOf('instance_import_scan')).toEqual([{ source: PRISM.id, target: II_TARGET }]);
  });

  it('"Choose a folder…" scans the chosen path; a failing folder dialog toasts', async () => {
    await open();
    backend.answer('plugin:dialog|open', fail('No portal.'), null, '/home/ada/games/mc');
    $('[data-act="chooseFolder"]')!.click();
    await settle();
    expect(toastsOf(p)).toEqual([['error', "Couldn't look into that", 'No portal.']]);
    $('[data-act="chooseFolder"]')!.click();
    await settle();
    expect(backend.callsOf('instance_import_scan')).toEqual([]);
    backend.answer('instance_import_scan', { ...SCAN, source: { id: 'folder:/home/ada/games/mc', kind: 'folder', name: 'mc', lastPlayed: 0, running: false } });
    $('[data-act="chooseFolder"]')!.click();
    await settle();
    expect(backend.callsOf('instance_import_scan')).toEqual([{ source: 'folder:/home/ada/games/mc', target: II_TARGET }]);
    expect([phase(), text($('.subtitle', dialog()))]).toEqual(['items', 'From mc']);
  });
});

describe('InstanceImportDialog, items and summary', () => {
  it('starts with the available items the table ticks, notes and modes where they apply', async () => {
    await open();
    await scanned();
    expect(phase()).toBe('items');
    expect(
      SCAN.items.map((i) => [i.item, tick(i.item).checked, tick(i.item).disabled, text($('[data-found]', row(i.item))), !!$('[role="group"]', row(i.item))]),
    ).toEqual([
      ['servers', true, false, '5 servers', true],
      ['resourcePacks', true, false, '3 resource packs · 1.4 MB', true],
      ['shaderPacks', false, true, 'Nothing found', false],
      ['options', true, false, '120 settings', false],
      ['keybinds', true, false, '40 key binds', true],
      ['worlds', false, false, '2 worlds · 4.8 MB', false],
      ['quarven', true, false, 'Found · 977 KB', true],
      ['mods', false, true, 'Only from Minecraft 1.21.1: mods are made for one version', false],
    ]);
    expect([row('resourcePacks').classList.contains('on'), row('shaderPacks').classList.contains('dim')]).toEqual([true, true]);
    const group = $('[role="group"]', row('servers'))!;
    expect([text(group.previousElementSibling), group.getAttribute('aria-label'), $$('button', group).map((b) => `${text(b)}${b.getAttribute('aria-pressed') === 'true' ? '*' : ''}`)]).toEqual([
      '2 are already there:',
      'Server list that are already there',
      ['Merge*', 'Replace'],
    ]);
    tick('worlds').click();
    await settle();
    expect(text($('[role="group"]', row('worlds'))?.previousElementSibling ?? null)).toBe('1 is already there:');
    for (const i of ['servers', 'resourcePacks', 'options', 'keybinds', 'worlds', 'quarven']) tick(i).click();
    await settle();
    expect(footer()).toEqual(['Back', 'Next (off)']);
  });

  it('sums up each effective item with its outcome, the size and the safety line', async () => {
    await open();
    await scanned();
    $$('button', $('[role="group"]', row('servers'))!)[1].click();
    tick('quarven').click();
    await settle();
    await press('Next');
    expect(phase()).toBe('summary');
    expect($$('[data-sum]').map((li) => [li.dataset.sum, text($('strong', li)), text($('[data-outcome]', li))])).toEqual([
      ['servers', '5 servers', 'The whole list is replaced by this one'],
      ['resourcePacks', '3 resource packs', '1 already there is skipped'],
      ['options', '120 settings', "Merged; this version's own lines stay"],
      ['keybinds', '40 key binds', "Merged; this version's own lines stay"],
    ]);
    expect(text($('[data-safe]'))).toBe(
      "About 1.4 MB to copy. 1.21.1 · PvP isn't changed. Anything replaced is kept in the import-backups folder of this instance.",
    );
    await press('Back');
    $$('button', $('[role="group"]', row('servers'))!)[0].click();
    tick('resourcePacks').click();
    await settle();
    await press('Next');
    expect(text($('[data-sum="servers"] [data-outcome]'))).toBe('2 already in the list are skipped');
    expect(text($('[data-safe]'))).toBe("1.21.1 · PvP isn't changed. Anything replaced is kept in the import-backups folder of this instance.");
    await press('Back');
    await press('Back');
    expect(phase()).toBe('source');
  });
});

describe('InstanceImportDialog, running', () => {
  it('runs the effective items with their modes; events drive the bar; done tells the outcome', async () => {
    await open();
    await scanned();
    await press('Next');
    const run = deferred();
    backend.answer('instance_import_run', run.promise);
    await press('Import');
    expect(backend.callsOf('instance_import_run')).toEqual([
      {
        source: PVP.id,
        target: II_TARGET,
        items: ['servers', 'resourcePacks', 'options', 'keybinds', 'quarven'],
        conflict: { servers: 'merge', resourcePacks: 'skip', options: 'merge', keybinds: 'merge', quarven: 'replace' },
      },
    ]);
    const view = () => [$('[data-fill]')!.style.width, text($('[data-progress-line]')), text($('[data-figures]'))];
    expect([phase(), view(), footer()]).toEqual(['running', ['2%', 'Getting ready…', '0%'], ['Importing… (off)']]);
    backend.emit('instance-import://progress', { item: 'resourcePacks', name: 'Faithful.zip', done: 400_000, total: 1_000_000 });
    await settle();
    expect(view()).toEqual(['40%', 'Resource packs · Faithful.zip', '391 KB / 977 KB']);
    backend.emit('instance-import://progress', { name: '', done: 0, total: 0 });
    await settle();
    expect(view()).toEqual(['2%', 'Getting ready…', '0%']);
    $('.scrim')!.click();
    await settle();
    expect(closes).toBe(0);
    run.resolve({
      items: [
        { item: 'servers', copied: 3, skipped: 2, renamed: 0, replaced: 0 },
        { item: 'resourcePacks', copied: 2, skipped: 0, renamed: 1, replaced: 0 },
        { item: 'options', copied: 0, skipped: 0, renamed: 0, replaced: 0 },
      ],
      backup: '/data/instances/1.21.1@fun/import-backups/2026-03-06 <1>',
    });
    await settle();
    expect([phase(), text($('h2', dialog()))]).toEqual(['done', 'Import finished']);
    expect(['[data-done-into]', '[data-done-text]', '[data-done-skipped]', '[data-done-renamed]', '[data-backup]'].map((s) => text($(s)))).toEqual([
      'Imported into 1.21.1 · Fun',
      'Imported 3 servers, 2 resource packs.',
      '2 left out because they were already there.',
      '1 kept next to the one that was there, with "(imported)" in its name.',
      'Replaced files were kept in /data/instances/1.21.1@fun/import-backups/2026-03-06 <1>',
    ]);
    expect($('[data-backup]')!.classList.contains('selectable')).toBe(true);
    expect(toastsOf(p)).toEqual([['ok', 'Import finished', 'Imported 3 servers, 2 resource packs.']]);
    await press('Done');
    expect(closes).toBe(1);
  });

  it('a run that copies nothing says so; a failed run returns to the summary', async () => {
    await open();
    await scanned();
    await press('Next');
    backend.answer('instance_import_run', fail('The disk is full.'), { items: [{ item: 'servers', copied: 0, skipped: 5, renamed: 0, replaced: 0 }] });
    await press('Import');
    expect([phase(), toastsOf(p)]).toEqual(['summary', [['error', 'The import stopped', 'The disk is full.']]]);
    await press('Import');
    expect([text($('[data-done-text]')), text($('[data-done-skipped]')), $('[data-backup]'), $('[data-done-renamed]')]).toEqual([
      'Nothing new: everything was already there.',
      '5 left out because they were already there.',
      null,
      null,
    ]);
  });

  it('locks while the source instance or the target plays, naming it, and frees Import when it stops', async () => {
    await open();
    await scanned();
    await press('Next');
    Object.assign(p.GameState, { mc: '1.21.1@pvp', phase: 'running' });
    await settle();
    expect([text($('[data-lock]')), footer()]).toEqual([
      '1.21.1 · PvP is running. Close the game to import.',
      ['Back', 'Import (off) [Close the game first]'],
    ]);
    Object.assign(p.GameState, { mc: II_TARGET, phase: 'preparing' });
    await settle();
    expect(text($('[data-lock]'))).toBe('1.21.1 · Fun is running. Close the game to import.');
    Object.assign(p.GameState, { phase: 'idle' });
    await settle();
    expect([$('[data-lock]'), footer()]).toEqual([null, ['Back', 'Import']]);
  });
});
