import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';
import type { ImportSource } from '../../lib/generated/records/import';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const LI_NOW = Date.parse('2026-03-06T12:00:00Z');
const LI_DAY = 86_400_000;
const LI_INSTANCES = ['1.21.4', '1.21.4@pvp', '1.20.1'];
const LI_VERSIONS = {
  recommended: ['1.21.4'],
  versions: [
    { mc: '1.21.4', installed: true },
    { mc: '1.20.4', installed: false },
    { mc: '1.20.1', installed: true },
  ],
  instances: [{ id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', installed: true }],
};
const PRISM: ImportSource = {
  id: 'prism:Skyblock',
  kind: 'prism',
  name: 'Skyblock <b>',
  path: '/home/ada/.local/share/PrismLauncher/instances/Skyblock/minecraft',
  mcVersion: '1.20.1',
  worlds: [
    { folder: 'sky', name: 'Sky Island', lastPlayed: LI_NOW - 2 * LI_DAY, size: 5 * 1024 * 1024 },
    { folder: 'nether', name: 'Nether Run', lastPlayed: LI_NOW - 9 * LI_DAY, size: 900 * 1024 },
  ],
  options: true,
  servers: true,
  resourcepacks: 0,
  shaderpacks: 2,
  screenshots: 1,
};
const VANILLA: ImportSource = {
  id: 'minecraft',
  kind: 'vanilla',
  name: 'Minecraft Launcher',
  path: '/home/ada/.minecraft',
  mcVersion: '',
  worlds: [],
  options: true,
  servers: false,
  resourcepacks: 3,
  shaderpacks: 0,
  screenshots: 0,
};
const EIGHT = ['a.zip', 'b.zip', 'c.zip', 'd.zip', 'e.zip', 'f.zip', 'g.zip', 'h.zip'].map((f) => `resourcepacks/${f}`);

let liHide: (() => void) | null = null;

async function liPage() {
  const page = await freshPage();
  page.AppState.versions = structuredClone(LI_VERSIONS);
  return { ...page, ...(await import('../../lib/state/worlds.svelte')), ...(await import('../../lib/i18n.svelte')) };
}
let p: Awaited<ReturnType<typeof liPage>>;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(LI_NOW);
  p = await liPage();
});
afterEach(() => {
  liHide?.();
  liHide = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const closed: string[] = [];
const done: string[] = [];

async function open(target: string | null = '1.21.4', sources: unknown = [PRISM, VANILLA]) {
  closed.length = 0;
  done.length = 0;
  backend.answer('import_sources', sources);
  const { default: Dialog } = await import('./LauncherImportDialog.svelte');
  liHide = await showScreen(Dialog, {
    instances: LI_INSTANCES,
    target,
    onclose: () => closed.push('closed'),
    ondone: (key: string) => done.push(key),
  });
}

const dialog = () => $('[role="dialog"]')!;
const phase = () => $('[data-phase]')!.dataset.phase;
const footer = () => $$('footer button', dialog()).map((b) => `${text(b)}${(b as HTMLButtonElement).disabled ? ' (off)' : ''}`);
const press = async (label: string) => {
  const button = $$('button', dialog()).find((b) => text(b) === label);
  if (!button) throw new Error(`no button ${label}: ${$$('button', dialog()).map(text).join(' | ')}`);
  button.click();
  await settle();
};
const choose = async (id: string) => {
  $(`[data-source="${id}"]`)!.click();
  await settle();
};
const extra = (name: string) => $(`[data-extra="${name}"] input`) as HTMLInputElement;
const targetSelect = () => $('[data-target]') as HTMLSelectElement;

describe('LauncherImportDialog, the source list', () => {
  it('shows each source with its mark, badges, summary and path as text', async () => {
    await open();
    expect([text($('h2', dialog())), dialog().style.width]).toEqual(['Import from another launcher', '680px']);
    const row = $('[data-source="prism:Skyblock"]')!;
    expect(text($('.letter', row))).toBe('P');
    expect(text($('[data-name]', row))).toBe('Skyblock <b>');
    expect($('[data-name] b', row)).toBeNull();
    expect([text($('[data-kind]', row)), text($('[data-version]', row))]).toEqual(['Prism Launcher', '1.20.1']);
    expect(text($('[data-summary]', row))).toBe('2 worlds · 2 shaders · 1 screenshot · options');
    expect([text($('[data-path]', row)), $('[data-path]', row)!.title]).toEqual([PRISM.path, PRISM.path]);
    const vanilla = $('[data-source="minecraft"]')!;
    expect([text($('.letter', vanilla)), text($('[data-kind]', vanilla)), $('[data-version]', vanilla)]).toEqual([
      'M',
      'Minecraft Launcher',
      null,
    ]);
    expect(footer()).toEqual(['Cancel']);
  });

  it('says no launcher was found in the words of the platform, and looks again', async () => {
    p.setPlatform('linux');
    await open('1.21.4', []);
    expect(text($('[data-notice="none"] strong'))).toBe('No other launcher found');
    expect(text($('[data-notice="none"] p'))).toBe(
      'Quarven looks for the Minecraft Launcher (~/.minecraft) and Prism Launcher instances. Neither is on this computer.',
    );
    p.setPlatform('windows');
    await settle();
    expect(text($('[data-notice="none"] p'))).toBe(
      'Quarven looks for the Minecraft Launcher (%APPDATA%\\.minecraft) and Prism Launcher instances. Neither is on this PC.',
    );
    backend.answer('import_sources', [VANILLA]);
    await press('Look again');
    expect(backend.callsOf('import_sources')).toHaveLength(2);
    expect($$('[data-source]').map((r) => r.dataset.source)).toEqual(['minecraft']);
  });

  it('shows a failed look with its sentence and tries again', async () => {
    await open('1.21.4', fail('The Prism folder is unreadable.'));
    expect(text($('[data-notice="error"]'))).toContain('The Prism folder is unreadable.');
    expect(text($('[data-notice="error"]'))).toContain("Couldn't look for other launchers");
    backend.answer('import_sources', [PRISM]);
    await press('Try again');
    expect($$('[data-source]')).toHaveLength(1);
  });
});

describe('LauncherImportDialog, choosing what to bring', () => {
  it('opens on the version the source was played in, lists choices, and warns on another one', async () => {
    await open('1.21.4');
    await choose('prism:Skyblock');
    expect([phase(), text($('.subtitle', dialog()))]).toEqual(['items', 'From Skyblock <b>']);
    expect(targetSelect().value).toBe('1.20.1');
    expect([...targetSelect().options].map((o) => text(o))).toEqual([
      'Minecraft 1.21.4',
      'Minecraft 1.21.4 · PvP',
      'Minecraft 1.20.1',
      'Minecraft 1.20.4 (not installed yet)',
    ]);
    expect($('[data-older]')).toBeNull();
    targetSelect().value = '1.21.4@pvp';
    targetSelect().dispatchEvent(new Event('change'));
    await settle();
    expect(text($('[data-older]'))).toBe(
      'These worlds were last played in 1.20.1. Opening them in an older version than that can break them.',
    );
    await press('Import');
    expect(backend.callsOf('import_check')[0]).toMatchObject({ source: 'prism:Skyblock', mc: '1.21.4@pvp' });
  });

  it('without a version of its own the source opens on the page target, else the selected one, else the first', async () => {
    p.AppState.selected = '1.20.1';
    const cases: [string | null, string][] = [
      ['1.21.4@pvp', '1.21.4@pvp'],
      ['9.9.9', '1.20.1'],
      [null, '1.20.1'],
    ];
    for (const [target, chosen] of cases) {
      await open(target);
      await choose('minecraft');
      expect(targetSelect().value, String(target)).toBe(chosen);
      liHide?.();
    }
    liHide = null;
    p.AppState.selected = null;
    await open('9.9.9');
    await choose('minecraft');
    expect(targetSelect().value).toBe('1.21.4');
  });

  it('ticks what the source has, and never asks for what it lacks though ticked for another source', async () => {
    await open();
    await choose('minecraft');
    expect(
      ['options', 'servers', 'resourcepacks', 'shaderpacks', 'screenshots'].map((e) => [e, extra(e).checked, extra(e).disabled]),
    ).toEqual([
      ['options', true, false],
      ['servers', false, true],
      ['resourcepacks', true, false],
      ['shaderpacks', false, true],
      ['screenshots', false, true],
    ]);
    expect(text($('[data-extra="resourcepacks"]'))).toBe('Resource packs (3)');
    expect(text($('[data-no-worlds]'))).toBe('No worlds in Minecraft Launcher.');
    await press('Back');
    await choose('prism:Skyblock');
    expect([extra('resourcepacks').checked, extra('resourcepacks').disabled, extra('screenshots').checked]).toEqual([false, true, false]);
    extra('screenshots').click();
    await settle();
    backend.answer('import_check', { worlds: [], files: [] });
    backend.answer('import_run', deferred().promise);
    await press('Import');
    expect(backend.callsOf('import_check')[0].items).toEqual({
      worlds: ['sky', 'nether'],
      options: true,
      servers: true,
      resourcepacks: false,
      shaderpacks: true,
      screenshots: true,
    });
  });

  it('"All worlds" is ticked, half-ticked or clear, and chooses all or none', async () => {
    await open();
    await choose('prism:Skyblock');
    const all = () => $('[data-all-worlds]') as HTMLInputElement;
    const world = (f: string) => $(`[data-world="${f}"] input`) as HTMLInputElement;
    expect(text($('[data-world="sky"]'))).toBe('Sky Island 5.0 MB · 2 days ago');
    const state = () => [all().checked, all().indeterminate, world('sky').checked, world('nether').checked];
    expect(state()).toEqual([true, false, true, true]);
    world('sky').click();
    await settle();
    expect(state()).toEqual([false, true, false, true]);
    all().click();
    await settle();
    expect(state()).toEqual([true, false, true, true]);
    all().click();
    await settle();
    expect(state()).toEqual([false, false, false, false]);
    for (const e of ['options', 'servers', 'shaderpacks']) extra(e).click();
    await settle();
    expect(footer()).toEqual(['Back', 'Import (off)']);
  });

  it('while the game runs in the target, asks to close it first and keeps Import off', async () => {
    await open('1.21.4@pvp');
    await choose('minecraft');
    Object.assign(p.GameState, { mc: '1.21.4@pvp', phase: 'running' });
    await settle();
    expect(text($('[data-close-first]'))).toBe('Close Minecraft 1.21.4 · PvP first.');
    expect(footer()).toEqual(['Back', 'Import (off)']);
    Object.assign(p.GameState, { phase: 'idle' });
    await settle();
    expect([$('[data-close-first]'), footer()]).toEqual([null, ['Back', 'Import']]);
  });
});

describe('LauncherImportDialog, checking and running', () => {
  it('without clashes goes straight to running; events drive the bar; done names the outcome', async () => {
    await open();
    await choose('prism:Skyblock');
    backend.answer('import_check', { worlds: [], files: [] });
    const run = deferred();
    backend.answer('import_run', run.promise);
    await press('Import');
    expect(phase()).toBe('running');
    expect(backend.callsOf('import_run')[0]).toMatchObject({ source: 'prism:Skyblock', mc: '1.20.1', worldConflict: 'copy', fileConflict: 'skip' });
    const fill = () => $('[data-fill]')!.style.width;
    expect([fill(), text($('[data-message]')), text($('[data-percent]')), footer()]).toEqual(['2%', 'Getting started', '0%', ['Copying (off)']]);
    backend.emit('import://progress', { message: 'Copying Sky Island', done: 1, total: 3 });
    await settle();
    expect([fill(), text($('[data-message]')), text($('[data-percent]'))]).toEqual(['33%', 'Copying Sky Island', '33%']);
    backend.emit('import://progress', { message: 'Starting', done: 1, total: 100 });
    await settle();
    expect(fill()).toBe('2%');
    $('.scrim')!.click();
    await settle();
    expect(closed).toEqual([]);
    run.resolve({ copied: 3, skipped: 0, worlds: ['Sky Island', 'Nether Run'] });
    await settle();
    expect([phase(), text($('h2', dialog()))]).toEqual(['done', 'Import finished']);
    expect([text($('[data-copied-into]')), text($('[data-done-line]')), text($('[data-unchanged]')), text($('[data-done-worlds]'))]).toEqual([
      'Copied into 1.20.1',
      '3 items copied.',
      'Skyblock <b> is unchanged.',
      'Worlds: Sky Island, Nether Run',
    ]);
    expect(done).toEqual(['1.20.1']);
    expect(footer()).toEqual(['Close', 'Show the worlds']);
    Object.assign(p.WorldsSelection, { mc: null, tab: 'logs' });
    await press('Show the worlds');
    expect([{ ...p.WorldsSelection }, closed]).toEqual([{ mc: '1.20.1', tab: 'worlds' }, ['closed']]);
  });

  it('clashes open the conflicts step; a failed run returns there with the chosen modes', async () => {
    await open('1.21.4');
    await choose('prism:Skyblock');
    backend.answer('import_check', { worlds: ['Sky Island'], files: EIGHT });
    await press('Import');
    expect(phase()).toBe('conflicts');
    expect(text($('[data-intro]'))).toBe('Some of this is already in Minecraft 1.20.1. Nothing is overwritten unless you say so.');
    const worlds = $('[data-clash="worlds"]')!;
    const files = $('[data-clash="files"]')!;
    expect([text($('strong', worlds)), text($('[data-names]', worlds)), text($('[data-hint]', worlds))]).toEqual([
      '1 world with the same name',
      'Sky Island',
      'The imported copy is named "<name> (imported)".',
    ]);
    expect([text($('strong', files)), text($('[data-names]', files))]).toEqual([
      '8 files already there',
      'resourcepacks/a.zip, resourcepacks/b.zip, resourcepacks/c.zip, resourcepacks/d.zip, resourcepacks/e.zip, resourcepacks/f.zip and 2 more',
    ]);
    expect([$('[role="group"]', worlds)!.getAttribute('aria-label'), $('[role="group"]', files)!.getAttribute('aria-label')]).toEqual([
      'Worlds that are already there',
      'Files that are already there',
    ]);
    await press('Skip them');
    await press('Replace');
    expect([text($('[data-hint]', worlds)), text($('[data-hint]', files))]).toEqual([
      'Your worlds in this version stay as they are.',
      'The old file is kept next to it as <name>.before-import.',
    ]);
    backend.answer('import_run', fail('The disk is full.'), { copied: 1, skipped: 0, worlds: [] });
    await press('Import');
    expect(phase()).toBe('conflicts');
    expect(toastsOf(p)).toEqual([['error', 'The import stopped', 'The disk is full.']]);
    const pressed = () => $$('[aria-pressed="true"]', dialog()).map(text);
    expect(pressed()).toEqual(['Skip them', 'Replace']);
    await press('Import');
    expect(backend.callsOf('import_run').map((c) => [c.worldConflict, c.fileConflict])).toEqual([
      ['skip', 'replace'],
      ['skip', 'replace'],
    ]);
  });

  it('a failed check toasts and stays; a failed run without clashes returns to the items; modes outlive the source', async () => {
    await open('1.21.4');
    await choose('prism:Skyblock');
    backend.answer('import_check', fail('No such version.'), { worlds: [], files: ['options.txt'] });
    await press('Import');
    expect([phase(), toastsOf(p)]).toEqual(['items', [['error', "Couldn't check the import", 'No such version.']]]);
    await press('Import');
    await press('Replace');
    await press('Back');
    await press('Back');
    await choose('minecraft');
    backend.answer('import_check', { worlds: [], files: ['options.txt'] });
    await press('Import');
    expect($$('[aria-pressed="true"]', dialog()).map(text)).toEqual(['Replace']);
    await press('Back');
    backend.answer('import_check', { worlds: [], files: [] });
    backend.answer('import_run', fail('Stopped.'));
    await press('Import');
    expect(phase()).toBe('items');
  });
});
