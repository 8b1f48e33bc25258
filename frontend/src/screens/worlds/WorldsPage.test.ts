import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const DAY = 86_400_000;
const MB = 1024 * 1024;
const KEYS = ['1.21.4', '1.21.4@pvp', '1.20.1'];
const VERSIONS = {
  recommended: ['1.21.4'],
  versions: [
    { mc: '1.21.4', installed: true },
    { mc: '1.20.1', installed: true },
  ],
  instances: [{ id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', quarven: true, installed: true }],
};
const ALPHA = { folder: 'Alpha', name: 'Alpha', lastPlayed: NOW - 3 * DAY, size: 3.4 * MB, mode: 'survival', version: '1.21.4', icon: null };
const BETA = { folder: 'alpha_2', name: 'Beta', lastPlayed: NOW - 5 * DAY, size: 1.7 * MB, mode: '', version: '1.20.1', icon: null };
const BACKUP = {
  file: 'Alpha-2026-03-03.zip',
  world: 'Alpha',
  created: Date.parse('2026-03-03T12:00:00Z'),
  size: 3.4 * MB,
  path: '/data/backups/1.21.4/Alpha-2026-03-03.zip',
};
const NEW_BACKUP = { ...BACKUP, file: 'Alpha-2026-03-06.zip', created: NOW, path: '/data/backups/1.21.4/Alpha-2026-03-06.zip' };

let close: (() => void) | null = null;

async function load() {
  const page = await freshPage();
  return {
    ...page,
    ...(await import('../../lib/state/worlds.svelte')),
    ...(await import('./tabs')),
  };
}

type Loaded = Awaited<ReturnType<typeof load>>;

async function openPage(options: { before?: (p: Loaded) => unknown; importSlot?: boolean } = {}) {
  const p = await load();
  const { default: WorldsTab } = await import('./WorldsTab.svelte');
  p.registerWorldsTab('worlds', WorldsTab);
  if (options.importSlot) {
    const { default: Probe } = await import('../../lib/testing/WorldsImportProbe.svelte');
    p.registerDialog('launcherImport', Probe);
  }
  p.AppState.selected = '1.21.4';
  await options.before?.(p);
  close?.();
  const { default: WorldsPage } = await import('./WorldsPage.svelte');
  close = await showScreen(WorldsPage);
  await settle();
  return p;
}

// Answers the world commands from a small table of installations, as the back end would.
function worldsOf(table: Record<string, unknown[]>) {
  backend.route('worlds_list', (a) => structuredClone(table[a.mc as string] ?? []));
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  backend.answer('list_versions', structuredClone(VERSIONS));
  backend.answer('get_settings', { lastVersion: '1.21.4' });
  backend.answer('instances_list', [...KEYS]);
  worldsOf({ '1.21.4': [ALPHA, BETA] });
  backend.route('world_backups', (a) => (a.mc === '1.21.4' ? [structuredClone(BACKUP)] : []));
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const card = (folder: string) => $(`[data-world="${folder}"]`)!;
const cardAct = (folder: string, act: string) => $(`[data-act="${act}"]`, card(folder)) as HTMLButtonElement;
const row = (file: string) => $(`[data-backup="${file}"]`)!;
const rowAct = (file: string, act: string) => $(`[data-act="${act}"]`, row(file)) as HTMLButtonElement;
const folders = () => $$('[data-world]').map((c) => c.getAttribute('data-world'));
const rows = () => $$('[data-backup]').map((r) => r.getAttribute('data-backup'));
const picker = () => $('[data-picker]') as HTMLSelectElement | null;
const dialog = () => $('[role="dialog"]');
const closed = () => vi.advanceTimersByTimeAsync(400);

async function pick(key: string) {
  const select = picker()!;
  select.value = key;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  await settle();
  await settle();
}

async function type(value: string) {
  const field = $('[role="dialog"] input') as HTMLInputElement;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

async function click(el: HTMLElement | null) {
  el!.click();
  await settle();
  await settle();
}

describe('rules', () => {
  it.each([
    ['no mc takes the selected key', null, KEYS, '1.21.4@pvp', '1.21.4@pvp'],
    ['a listed mc stays', '1.20.1', KEYS, '1.21.4', '1.20.1'],
    ['a deleted key gives the selected one', '1.19.2', KEYS, '1.21.4@pvp', '1.21.4@pvp'],
    ['an unlisted selection gives the first key', '1.19.2', KEYS, '1.18.2', '1.21.4'],
    ['no selection gives the first key', null, KEYS, null, '1.21.4'],
    ['no keys give null', '1.21.4', [], '1.21.4', null],
  ])('chooseMc: %s', async (_name, mc, keys, selected, expected) => {
    const { chooseMc } = await import('./worlds');
    expect(chooseMc(mc, keys, selected)).toBe(expected);
  });

  it('percent, delete confirmation and the list area', async () => {
    const { jobPercent, canDelete, listArea } = await import('./worlds');
    expect([jobPercent(1, 3), jobPercent(3, 3), jobPercent(5, 0), jobPercent(0, 4), jobPercent(9, 3)]).toEqual([33, 100, null, 0, 100]);
    expect(['alpha ', 'ALPHA', '  Alpha', 'Alph', '', 'Alpha2'].map((t) => canDelete(t, 'Alpha'))).toEqual([
      true,
      true,
      true,
      false,
      false,
      false,
    ]);
    expect(
      [
        { error: 'x', mc: null, worlds: null },
        { error: null, mc: null, worlds: [] },
        { error: null, mc: 'a', worlds: null },
        { error: null, mc: 'a', worlds: [] },
        { error: null, mc: 'a', worlds: [ALPHA] },
      ].map(listArea),
    ).toEqual(['error', 'noKey', 'loading', 'empty', 'cards']);
  });
});

describe('start and header', () => {
  it('shows four skeletons until the keys arrive, then corrects mc and loads the chosen key', async () => {
    const keys = deferred();
    backend.answer('instances_list', keys.promise);
    backend.answer('list_versions', deferred().promise);
    const p = await openPage({ before: (q) => (q.WorldsSelection.mc = '1.19.2') });
    expect($$('[data-skeleton]')).toHaveLength(4);
    expect(backend.callsOf('list_versions')).toHaveLength(1);
    expect(backend.callsOf('worlds_list')).toEqual([]);
    keys.resolve([...KEYS]);
    await settle();
    await settle();
    expect(p.WorldsSelection.mc).toBe('1.21.4');
    expect(backend.callsOf('worlds_list')).toEqual([{ mc: '1.21.4' }]);
    expect(backend.callsOf('world_backups')).toEqual([{ mc: '1.21.4' }]);
    expect(folders()).toEqual(['Alpha', 'alpha_2']);
    expect(backend.callsOf('list_versions')).toHaveLength(1);
  });

  it('the installations sort again when the order of versions arrives', async () => {
    const sorted = ['1.21.11', '20w14infinite', '20w13b'];
    backend.answer('instances_list', ['20w14infinite', '1.21.11', '20w13b'], sorted);
    await openPage();
    expect($$('[data-picker] option').map((o) => (o as HTMLOptionElement).value)).toEqual(['20w14infinite', '1.21.11', '20w13b']);
    backend.emit('versions://order', null);
    await settle();
    await settle();
    expect($$('[data-picker] option').map((o) => (o as HTMLOptionElement).value)).toEqual(sorted);
    close?.();
    close = null;
    backend.emit('versions://order', null);
    await settle();
    expect(backend.callsOf('instances_list')).toHaveLength(2);
  });

  it('a failed key list gives the no-versions notice and no message', async () => {
    backend.answer('instances_list', fail('Disk on fire.'));
    const p = await openPage();
    expect(p.WorldsSelection.mc).toBeNull();
    expect(text($('[data-notice="noVersions"]'))).toBe(
      'No versions on this PC yet Install a version on the Versions page, or bring your worlds over from another launcher.',
    );
    expect(picker()).toBeNull();
    expect($('[data-backups]')).toBeNull();
    expect(($('[data-act="saves"]') as HTMLButtonElement).disabled).toBe(true);
    expect(toastsOf(p)).toEqual([]);
    expect(backend.callsOf('worlds_list')).toEqual([]);
  });

  it('the picker lists keys by label, follows the tab, and the folder button ignores failures', async () => {
    const p = await openPage({ before: (q) => q.registerWorldsTab('logs', (() => {}) as never) });
    expect([...picker()!.options].map((o) => [o.value, o.textContent])).toEqual([
      ['1.21.4', '1.21.4'],
      ['1.21.4@pvp', '1.21.4 · PvP'],
      ['1.20.1', '1.20.1'],
    ]);
    expect(picker()!.getAttribute('aria-label')).toBe('Version to show');
    expect(text($('[data-desc]'))).toBe('Your singleplayer worlds, with backups you can restore at any time.');
    backend.answer('open_folder', fail('No file manager.'));
    await click($('[data-head="versionFolder"]'));
    expect(backend.callsOf('open_folder')).toEqual([{ kind: 'instance', mc: '1.21.4' }]);
    expect(toastsOf(p)).toEqual([]);

    expect($$('[role="tab"]').map(text)).toEqual(['Worlds', 'Logs']);
    await click($('[data-tab="logs"]'));
    expect(p.WorldsSelection.tab).toBe('logs');
    expect(text($('[data-desc]'))).toBe("The launcher's logs and the game logs of a version, for finding out what went wrong.");
    expect(picker()).not.toBeNull();
    expect($('[data-head="versionFolder"]')).toBeNull();
  });

  it('a tab that is not there shows the worlds tab without a picker on screenshots', async () => {
    const p = await openPage({ before: (q) => (q.WorldsSelection.tab = 'screenshots') });
    expect(p.WorldsSelection.tab).toBe('screenshots');
    expect($('[data-shown]')?.getAttribute('data-shown')).toBe('worlds');
    expect(picker()).not.toBeNull();
    p.registerWorldsTab('screenshots', (() => {}) as never);
    await settle();
    expect($('[data-shown]')?.getAttribute('data-shown')).toBe('screenshots');
    expect(picker()).toBeNull();
    expect(text($('[data-desc]'))).toBe('Every screenshot you took, from every version.');
  });

  it('no keys: no picker and the no-versions notice', async () => {
    backend.answer('instances_list', []);
    await openPage();
    expect(picker()).toBeNull();
    expect($('[data-notice="noVersions"]')).not.toBeNull();
  });
});

describe('loading', () => {
  it('shows three skeleton cards, then cards with their bar; an error offers to try again', async () => {
    const worlds = deferred();
    backend.route('worlds_list', () => worlds.promise);
    await openPage();
    expect($$('[data-skeleton]')).toHaveLength(3);
    worlds.resolve([ALPHA, BETA]);
    await settle();
    expect(text($('[data-count]'))).toBe('2 worlds · 5.1 MB');

    backend.route('worlds_list', () => fail('The saves folder is locked.'));
    await pick('1.20.1');
    expect(text($('[data-notice="error"]'))).toBe("Couldn't read the worlds The saves folder is locked. Try again");
    worldsOf({ '1.20.1': [] });
    await click($('[data-notice="error"] button'));
    expect(text($('[data-notice="empty"]'))).toContain('No worlds in 1.20.1 yet');
  });

  it('an empty installation names it by its label', async () => {
    await openPage({ before: (q) => (q.WorldsSelection.mc = '1.21.4@pvp') });
    expect(text($('[data-notice="empty"] strong'))).toBe('No worlds in 1.21.4 · PvP yet');
    expect(text($('[data-count]'))).toBe('0 worlds');
  });

  it('drops an answer for a key no longer chosen', async () => {
    const held = deferred();
    backend.route('worlds_list', (a) => (a.mc === '1.21.4' ? held.promise : [BETA]));
    await openPage();
    await pick('1.20.1');
    expect(folders()).toEqual(['alpha_2']);
    held.resolve([ALPHA]);
    await settle();
    expect(folders()).toEqual(['alpha_2']);
    expect(rows()).toEqual([]);
  });

  it('a failed reload keeps the lists it had', async () => {
    await openPage({ importSlot: true });
    backend.route('worlds_list', () => fail('Busy.'));
    await click($('[data-act="import"]'));
    ($('[data-import-target]') as HTMLInputElement).value = '1.21.4';
    $('[data-import-target]')!.dispatchEvent(new Event('input', { bubbles: true }));
    await click($('[data-import-done]'));
    expect(text($('[data-notice="error"]'))).toContain('Busy.');
    expect(rows()).toEqual([BACKUP.file]);
  });
});

describe('cards', () => {
  it.each([
    ['survival', 'Survival', ''],
    ['hardcore', 'Hardcore', 'danger'],
    ['creative', 'Creative', 'accent'],
    ['custom', 'custom', ''],
    ['', null, null],
  ])('mode %s shows %s', async (mode, shown, style) => {
    worldsOf({ '1.21.4': [{ ...ALPHA, mode }] });
    await openPage();
    const badge = $('[data-mode]', card('Alpha'));
    if (shown === null) return expect(badge).toBeNull();
    expect(text(badge)).toBe(shown);
    expect([...badge!.classList].filter((c) => c === 'danger' || c === 'accent')).toEqual(style ? [style] : []);
  });

  it('shows the version badge only for another version, the folder only when it differs', async () => {
    await openPage();
    expect($('[data-version]', card('Alpha'))).toBeNull();
    expect(text($('[data-version]', card('alpha_2')))).toBe('1.20.1');
    expect($('[data-version]', card('alpha_2'))!.title).toBe('Last saved by this version of Minecraft');
    expect(text($('[data-line]', card('Alpha')))).toBe('Played 3 days ago · 3.4 MB');
    expect(text($('[data-line]', card('alpha_2')))).toBe('Played 5 days ago · 1.7 MB · alpha_2');
    expect(cardAct('Alpha', 'open').getAttribute('aria-label')).toBe('Open the folder of Alpha');
    expect(cardAct('Alpha', 'delete').getAttribute('aria-label')).toBe('Delete Alpha');
  });

  it('an icon shows through the image path; without one or after a failed load the letter tile', async () => {
    worldsOf({ '1.21.4': [{ ...ALPHA, icon: '/data/instances/1.21.4/saves/Alpha/icon.png' }, { ...BETA, name: 'beta' }] });
    await openPage();
    const img = $('img', card('Alpha')) as HTMLImageElement;
    expect(img.getAttribute('src')).toBe(`asset://localhost/${encodeURIComponent('/data/instances/1.21.4/saves/Alpha/icon.png')}`);
    expect(text($('[data-letter]', card('alpha_2')))).toBe('B');
    img.dispatchEvent(new Event('error'));
    await settle();
    expect($('img', card('Alpha'))).toBeNull();
    expect(text($('[data-letter]', card('Alpha')))).toBe('A');
  });

  it('names and folders show as typed', async () => {
    worldsOf({ '1.21.4': [{ ...ALPHA, name: '<b>x</b>', folder: '<i>y</i>' }] });
    await openPage();
    expect(text($('[data-name]', card('<i>y</i>')))).toBe('<b>x</b>');
    expect($('b', card('<i>y</i>'))).toBeNull();
  });
});

describe('jobs', () => {
  it('backs up with progress, replaces a row of the same file and toasts', async () => {
    const made = deferred();
    backend.answer('world_backup', made.promise);
    backend.route('world_backups', () => [{ ...NEW_BACKUP, size: 1 }, BACKUP]);
    const p = await openPage();
    await click(cardAct('Alpha', 'backup'));
    expect(backend.callsOf('world_backup')).toEqual([{ mc: '1.21.4', folder: 'Alpha' }]);
    const all = () => $$('[data-act="backup"], [data-act="delete"], [data-act="restore"], [data-act="deleteBackup"]');
    expect(all().every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect($$('.spinner')).toHaveLength(1);
    expect($('[data-bar]', card('Alpha'))!.style.width).toBe('3%');

    backend.emit('worlds://progress', { mc: '1.21.4', world: 'Alpha', op: 'backup', done: 0, total: 0 });
    await settle();
    expect(text($('[data-percent]', card('Alpha')))).toBe('0%');
    backend.emit('worlds://progress', { mc: '1.21.4', world: 'Alpha', op: 'backup', done: 1, total: 3 });
    await settle();
    expect(text($('[data-percent]', card('Alpha')))).toBe('33%');
    expect($('[data-bar]', card('Alpha'))!.style.width).toBe('33%');
    expect($('[data-percent]', card('alpha_2'))).toBeNull();

    await click(cardAct('Alpha', 'backup'));
    expect(backend.callsOf('world_backup')).toHaveLength(1);

    made.resolve(NEW_BACKUP);
    await settle();
    expect(rows()).toEqual([NEW_BACKUP.file, BACKUP.file]);
    expect(text($('[data-line]', row(NEW_BACKUP.file)))).toBe('Mar 6, 2026 · just now · 3.4 MB');
    expect(toastsOf(p)).toEqual([['ok', 'World backed up', `"Alpha" is saved as ${NEW_BACKUP.file} (3.4 MB).`]]);
    expect(cardAct('Alpha', 'backup').disabled).toBe(false);
    expect($('[data-bar]')).toBeNull();
  });

  it('a failed back-up toasts under the world name', async () => {
    backend.answer('world_backup', fail('The game is running.'));
    const p = await openPage();
    await click(cardAct('Alpha', 'backup'));
    expect(toastsOf(p)).toEqual([['error', "Couldn't back up Alpha", 'The game is running.']]);
    expect(rows()).toEqual([BACKUP.file]);
  });

  it.each([
    ['the same folder', 'Alpha', '"Alpha" is back in your worlds.'],
    ['another folder', 'Alpha (2)', 'Restored as "Alpha (2)", next to the world that\'s already there.'],
  ])('restoring into %s toasts and reloads the worlds', async (_name, folder, message) => {
    const done = deferred();
    backend.answer('world_restore', done.promise);
    const p = await openPage();
    await click(rowAct(BACKUP.file, 'restore'));
    expect(backend.callsOf('world_restore')).toEqual([{ mc: '1.21.4', file: BACKUP.file }]);
    expect($('.spinner', row(BACKUP.file))).not.toBeNull();
    expect(cardAct('Alpha', 'backup').disabled).toBe(true);
    const back = { ...ALPHA, folder, lastPlayed: NOW };
    worldsOf({ '1.21.4': folder === 'Alpha' ? [back, BETA] : [back, ALPHA, BETA] });
    done.resolve(folder);
    await settle();
    await settle();
    expect(toastsOf(p)).toEqual([['ok', 'Backup restored', message]]);
    expect(backend.callsOf('worlds_list')).toHaveLength(2);
    expect(folders()).toEqual(folder === 'Alpha' ? ['Alpha', 'alpha_2'] : [folder, 'Alpha', 'alpha_2']);
    expect($('[data-line]', card(folder))!.textContent).toContain('Played');
    expect(rowAct(BACKUP.file, 'restore').disabled).toBe(false);
  });

  it('a failed restore toasts', async () => {
    backend.answer('world_restore', fail('The zip is broken.'));
    const p = await openPage();
    await click(rowAct(BACKUP.file, 'restore'));
    expect(toastsOf(p)).toEqual([['error', "Couldn't restore the backup", 'The zip is broken.']]);
  });

  it("a job's answer and spinner stay with its own installation", async () => {
    const made = deferred();
    backend.answer('world_backup', made.promise);
    worldsOf({ '1.21.4': [ALPHA, BETA], '1.21.4@pvp': [{ ...ALPHA, version: '1.21.4' }] });
    let stored: unknown[] = [BACKUP];
    backend.route('world_backups', (a) => (a.mc === '1.21.4' ? structuredClone(stored) : []));
    const p = await openPage();
    await click(cardAct('Alpha', 'backup'));
    await pick('1.21.4@pvp');
    expect(folders()).toEqual(['Alpha']);
    expect($('.spinner', card('Alpha'))).toBeNull();
    expect($('[data-bar]')).toBeNull();
    expect(cardAct('Alpha', 'backup').disabled).toBe(true);
    stored = [NEW_BACKUP, BACKUP];
    made.resolve(NEW_BACKUP);
    await settle();
    expect(rows()).toEqual([]);
    expect(text($('[data-none]'))).toContain('No backups yet.');
    expect(toastsOf(p)[0][2]).toBe(`"Alpha" is saved as ${NEW_BACKUP.file} (3.4 MB).`);
    expect(text($('[data-backups] h2'))).toBe('Saved copies for 1.21.4 · PvP');
    await pick('1.21.4');
    expect(rows()).toEqual([NEW_BACKUP.file, BACKUP.file]);
  });
});

describe('running game', () => {
  it.each([
    ['the chosen key running', '1.21.4', 'running', true],
    ['another key running', '1.20.1', 'running', false],
    ['the chosen key preparing', '1.21.4', 'preparing', false],
  ])('%s', async (_name, mc, phase, blocked) => {
    const p = await openPage();
    expect($('[data-notice="playing"]')).toBeNull();
    p.GameState.mc = mc;
    p.GameState.phase = phase as never;
    await settle();
    const notice = $('[data-notice="playing"]');
    expect(notice ? text(notice) : null).toBe(
      blocked
        ? 'Minecraft 1.21.4 is running. Close it before backing up, restoring or deleting worlds, so nothing is half saved.'
        : null,
    );
    for (const b of [cardAct('Alpha', 'backup'), cardAct('Alpha', 'delete'), rowAct(BACKUP.file, 'restore')])
      expect(b.disabled).toBe(blocked);
    expect(cardAct('Alpha', 'backup').title).toBe(blocked ? 'Close the game first' : 'Zip this world into the backups folder');
    expect(rowAct(BACKUP.file, 'restore').title).toBe(
      blocked ? 'Close the game first' : 'Unpack this backup into your worlds; an existing world is never overwritten',
    );
    expect(backend.callsOf('worlds_list')).toHaveLength(1);
  });

  it('names an instance by its label', async () => {
    worldsOf({ '1.21.4@pvp': [ALPHA] });
    const p = await openPage({ before: (q) => (q.WorldsSelection.mc = '1.21.4@pvp') });
    p.GameState.mc = '1.21.4@pvp';
    p.GameState.phase = 'running';
    await settle();
    expect(text($('[data-notice="playing"]'))).toContain('Minecraft 1.21.4 · PvP is running.');
  });
});

describe('delete dialogs', () => {
  it.each([
    ['alpha ', true],
    ['ALPHA', true],
    ['Alph', false],
    ['', false],
  ])('typing %j enables deletion: %s', async (typed, enabled) => {
    await openPage();
    await click(cardAct('Alpha', 'delete'));
    await type(typed);
    expect(($('[data-confirm]') as HTMLButtonElement).disabled).toBe(!enabled);
  });

  it('deletes the world after its name is typed; Escape and Cancel wait for it', async () => {
    const gone = deferred();
    backend.answer('world_delete', gone.promise);
    const p = await openPage();
    await click(cardAct('Alpha', 'delete'));
    expect(text($('[role="dialog"] h2'))).toBe('Delete Alpha?');
    expect(text($('[data-note]'))).toBe('You have a backup of this world below.');
    expect(text($('[data-prompt]'))).toBe('Type Alpha to confirm');
    expect(text($('[data-prompt] b'))).toBe('Alpha');
    await type('alpha');
    await click($('[data-confirm]'));
    await click($('[data-confirm]'));
    expect(backend.callsOf('world_delete')).toEqual([{ mc: '1.21.4', folder: 'Alpha' }]);
    dialog()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await click($('[data-act="cancel"]', dialog()!));
    await closed();
    expect(dialog()).not.toBeNull();
    gone.resolve(null);
    await settle();
    await closed();
    expect(dialog()).toBeNull();
    expect(folders()).toEqual(['alpha_2']);
    expect(toastsOf(p)).toEqual([['ok', null, '"Alpha" was deleted.']]);
  });

  it('a failed deletion toasts and the dialog stays', async () => {
    backend.answer('world_delete', fail('Not everything in the world folder could be deleted.'));
    const p = await openPage();
    await click(cardAct('Alpha', 'delete'));
    await type('Alpha');
    await click($('[data-confirm]'));
    await closed();
    expect(dialog()).not.toBeNull();
    expect(folders()).toEqual(['Alpha', 'alpha_2']);
    expect(toastsOf(p)).toEqual([['error', "Couldn't delete the world", 'Not everything in the world folder could be deleted.']]);
    dialog()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await closed();
    expect(dialog()).toBeNull();
  });

  it('a back-up from the dialog turns its note once it ends', async () => {
    const made = deferred();
    backend.answer('world_backup', made.promise);
    const BETA_BACKUP = { ...NEW_BACKUP, file: 'alpha_2-1.zip', world: 'alpha_2' };
    await openPage();
    await click(cardAct('alpha_2', 'delete'));
    expect(text($('[data-note]'))).toBe("There's no backup of this world yet. Back it up first if you might want it again.");
    await click($('[data-act="backupFirst"]'));
    expect(backend.callsOf('world_backup')).toEqual([{ mc: '1.21.4', folder: 'alpha_2' }]);
    expect(($('[data-act="backupFirst"]') as HTMLButtonElement).disabled).toBe(true);
    await type('beta');
    expect(($('[data-confirm]') as HTMLButtonElement).disabled).toBe(true);
    made.resolve(BETA_BACKUP);
    await settle();
    expect(text($('[data-note]'))).toBe('You have a backup of this world below.');
    expect(dialog()).not.toBeNull();
    expect(($('[data-confirm]') as HTMLButtonElement).disabled).toBe(false);
  });

  it('deletes a backup through its dialog; a failure toasts', async () => {
    const p = await openPage();
    backend.answer('world_backup_delete', fail('The zip is in use.'));
    await click(rowAct(BACKUP.file, 'deleteBackup'));
    expect(text($('[role="dialog"] h2'))).toBe('Delete this backup?');
    expect(text(dialog())).toContain(BACKUP.file);
    await click($('[data-confirm]'));
    expect(toastsOf(p)).toEqual([['error', "Couldn't delete the backup", 'The zip is in use.']]);
    expect(dialog()).not.toBeNull();
    backend.answer('world_backup_delete', null);
    await click($('[data-confirm]'));
    await closed();
    expect(dialog()).toBeNull();
    expect(rows()).toEqual([]);
    expect(toastsOf(p)).toHaveLength(1);
    expect(backend.callsOf('world_backup_delete')).toEqual([
      { mc: '1.21.4', file: BACKUP.file },
      { mc: '1.21.4', file: BACKUP.file },
    ]);
  });
});

describe('backups and folders', () => {
  it('a row shows the date, age and size, and its folder buttons reach the back end', async () => {
    const p = await openPage();
    expect(text($('[data-line]', row(BACKUP.file)))).toBe('Mar 3, 2026 · 3 days ago · 3.4 MB');
    expect($('[data-name]', row(BACKUP.file))!.title).toBe(BACKUP.file);
    backend.answer('reveal_path', fail('No file manager.'));
    await click(rowAct(BACKUP.file, 'show'));
    expect(backend.callsOf('reveal_path')).toEqual([{ path: BACKUP.path }]);
    backend.answer('world_open', fail("Couldn't open the folder."));
    await click($('[data-act="saves"]'));
    await click($('[data-act="backupsFolder"]'));
    await click(cardAct('alpha_2', 'open'));
    expect(backend.callsOf('world_open')).toEqual([
      { mc: '1.21.4', folder: null },
      { mc: '1.21.4', folder: '@backups' },
      { mc: '1.21.4', folder: 'alpha_2' },
    ]);
    expect(toastsOf(p).map((t) => t[1])).toEqual([
      "Couldn't show the backup",
      "Couldn't open the folder",
      "Couldn't open the folder",
      "Couldn't open the folder",
    ]);
  });
});

describe('import', () => {
  it('opens the slot with the keys and target, and reloads after an import', async () => {
    await openPage({ importSlot: true });
    await click($('[data-act="import"]'));
    expect(JSON.parse(text($('[data-import-probe]')))).toEqual({ instances: KEYS, target: '1.21.4' });
    const target = $('[data-import-target]') as HTMLInputElement;
    target.value = '1.20.1';
    target.dispatchEvent(new Event('input', { bubbles: true }));
    await click($('[data-import-done]'));
    expect(backend.callsOf('instances_list')).toHaveLength(2);
    expect(backend.callsOf('worlds_list')).toHaveLength(1);
    target.value = '1.21.4';
    target.dispatchEvent(new Event('input', { bubbles: true }));
    await click($('[data-import-done]'));
    expect(backend.callsOf('instances_list')).toHaveLength(3);
    expect(backend.callsOf('worlds_list')).toHaveLength(2);
    await click($('[data-import-close]'));
    expect($('[data-import-probe]')).toBeNull();
  });

  it.each([
    ['the empty notice', { '1.21.4': [] }, KEYS, 'Import worlds'],
    ['the no-versions notice', {}, [], 'Import from another launcher'],
  ])('%s offers the import', async (_name, table, keys, label) => {
    worldsOf(table);
    backend.answer('instances_list', keys);
    await openPage({ importSlot: true });
    expect(text($('[data-act="importNotice"]'))).toBe(label);
  });

  it('shows no import button while the slot is empty', async () => {
    worldsOf({});
    await openPage();
    expect($$('[data-act="import"], [data-act="importNotice"]')).toEqual([]);
  });
});

describe('texts', () => {
  it('every telling text is in the English table as written', async () => {
    const { en } = await import('../../lib/texts/en');
    expect(en).toMatchObject({
      'worlds.count': { one: '{count} world', other: '{count} worlds' },
      'worlds.playing': 'Minecraft {mc} is running. Close it before backing up, restoring or deleting worlds, so nothing is half saved.',
      'worlds.empty.title': 'No worlds in {mc} yet',
      'worlds.empty.text':
        'Create one in game (Singleplayer), restore a backup below, or import worlds from the Minecraft Launcher or Prism Launcher.',
      'worlds.noVersions.title': 'No versions on this PC yet',
      'worlds.noVersions.text': 'Install a version on the Versions page, or bring your worlds over from another launcher.',
      'worlds.cantRead': "Couldn't read the worlds",
      'worlds.played': 'Played {when}',
      'worlds.closeGameFirst': 'Close the game first',
      'worlds.savedCopies': 'Saved copies for {mc}',
      'worlds.noBackups':
        'No backups yet. "Back up" on a world zips it here; restoring never overwrites a world (a copy gets its own name).',
      'worlds.deleteTitle': 'Delete {name}?',
      'worlds.deleteSubtitle': 'The world is deleted from this PC for good. A backup is the only way back.',
      'worlds.cantUndo': "This can't be undone",
      'worlds.hasBackup': 'You have a backup of this world below.',
      'worlds.noBackupYet': "There's no backup of this world yet. Back it up first if you might want it again.",
      'worlds.typeToConfirm': 'Type {name} to confirm',
      'worlds.deleteBackupText': 'The zip file is deleted from the backups folder. Your worlds stay as they are.',
      'worlds.toast.backedUp': '"{name}" is saved as {file} ({size}).',
      'worlds.toast.restored': '"{folder}" is back in your worlds.',
      'worlds.toast.restoredAs': 'Restored as "{folder}", next to the world that\'s already there.',
      'worlds.toast.deleted': '"{name}" was deleted.',
      'worlds.toast.cantBackUp': "Couldn't back up {name}",
      'worlds.toast.cantRestore': "Couldn't restore the backup",
      'worlds.toast.cantDelete': "Couldn't delete the world",
      'worlds.toast.cantDeleteBackup': "Couldn't delete the backup",
      'worlds.toast.cantShowBackup': "Couldn't show the backup",
    });
    const keys = `title section desc.worlds desc.screenshots desc.logs tab.worlds tab.screenshots tab.logs version versionLabel
      openVersionFolder savesFolder importOther importWorlds mode.survival mode.creative mode.adventure mode.spectator
      mode.hardcore lastSavedBy backUp backUpHint openFolderOf deleteNamed backups backupsFolder restore restoreHint
      showInFolder deleteBackup backUpFirst typeToConfirmLabel deleteWorld deleteBackupTitle toast.backedUpTitle
      toast.restoredTitle`.split(/\s+/);
    expect(keys.filter((k) => typeof (en as Record<string, unknown>)[`worlds.${k}`] !== 'string')).toEqual([]);
  });
});
