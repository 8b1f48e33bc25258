import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';
import { crumbs, filesBody, hasChanges, pathOf } from './files';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const FILES_SERVER = { id: 'lobby', name: 'Lobby', loader: 'paper', mc: '1.21.4', ramMb: 4096, port: 25565, status: 'stopped', players: [], eulaAccepted: true, public: false };
const FILES_ROOT = [
  { name: 'world', dir: true, bytes: 4096, text: false },
  { name: 'paper.jar', dir: false, bytes: 52_428_800, text: false },
  { name: 'server.properties', dir: false, bytes: 1234, text: true },
];
const FILES_WORLD = [
  { name: 'data', dir: true, bytes: 0, text: false },
  { name: 'notes.txt', dir: false, bytes: 12, text: true },
];

let filesClose: (() => void) | null = null;

// The folders by path; an unknown one lists empty.
function filesTree(tree: Record<string, unknown>) {
  backend.route('hosting_files', (a) => (Object.hasOwn(tree, a.path as string) ? tree[a.path as string] : []));
}

async function filesShow(running = false) {
  const page = await freshPage();
  const { default: ServerFilesTab } = await import('./ServerFilesTab.svelte');
  filesClose = await showScreen(ServerFilesTab, { server: FILES_SERVER, running });
  return page;
}

const filesPaths = () => backend.callsOf('hosting_files').map((a) => a.path);
const filesRows = () => $$('[data-entry]').map((r) => [r.dataset.entry, text($('[data-size]', r)) || null, (r as HTMLButtonElement).disabled]);
const filesBar = () => $$('[data-pathbar] > *').map(text).join(' ');
const filesEditor = () => $('[data-editor]') as HTMLTextAreaElement | null;
const filesSave = () => $('[data-act="save"]') as HTMLButtonElement;
async function filesClick(el: HTMLElement | null) {
  el!.click();
  await settle();
  await settle();
}
async function filesType(value: string) {
  const e = filesEditor()!;
  e.value = value;
  e.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
});
afterEach(() => {
  filesClose?.();
  filesClose = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('file rules', () => {
  it('paths, crumbs, changes and the body', () => {
    expect([pathOf([]), pathOf(['world', 'data']), pathOf(['world', 'data'], 'level.dat'), pathOf([], 'server.properties')]).toEqual([
      '',
      'world/data',
      'world/data/level.dat',
      'server.properties',
    ]);
    expect(crumbs('Lobby', ['world', 'data'], 'world/data/notes.txt')).toEqual([
      { kind: 'root', label: 'Lobby', to: [] },
      { kind: 'folder', label: 'world', to: ['world'] },
      { kind: 'folder', label: 'data', to: ['world', 'data'] },
      { kind: 'file', label: 'notes.txt' },
    ]);
    expect([
      hasChanges({ open: null, text: 'a', saved: '' }),
      hasChanges({ open: 'a.txt', text: 'a', saved: 'a' }),
      hasChanges({ open: 'a.txt', text: 'b', saved: 'a' }),
    ]).toEqual([false, false, true]);
    const entry = { name: 'a', dir: true, bytes: 0, text: false };
    const cases: [Parameters<typeof filesBody>[0], string][] = [
      [{ open: 'a.txt', error: 'Broken.', entries: null }, 'editor'],
      [{ open: null, error: 'Broken.', entries: [entry] }, 'error'],
      [{ open: null, error: null, entries: null }, 'skeleton'],
      [{ open: null, error: null, entries: [] }, 'empty'],
      [{ open: null, error: null, entries: [entry] }, 'rows'],
    ];
    for (const [state, body] of cases) expect(filesBody(state)).toBe(body);
  });
});

describe('browsing', () => {
  it('lists the root on mount, moves into folders and back through the path bar', async () => {
    filesTree({ '': FILES_ROOT, world: FILES_WORLD, 'world/data': [] });
    await filesShow();
    expect(filesPaths()).toEqual(['']);
    expect(filesBar()).toBe('Lobby');
    expect($('[data-pathbar]')!.getAttribute('aria-label')).toBe('Server files');
    // A file that isn't text can't be pressed; a folder always can.
    expect(filesRows()).toEqual([
      ['world', null, false],
      ['paper.jar', '50.0 MB', true],
      ['server.properties', '1 KB', false],
    ]);

    await filesClick($('[data-entry="world"]'));
    await filesClick($('[data-entry="data"]'));
    expect(filesPaths()).toEqual(['', 'world', 'world/data']);
    expect(filesBar()).toBe('Lobby / world / data');
    expect(text($('[data-empty]'))).toBe('This folder is empty.');

    await filesClick($('[data-crumb="world"]'));
    expect(filesRows().map((r) => r[0])).toEqual(['data', 'notes.txt']);
    await filesClick($('[data-crumb="root"]'));
    expect(filesPaths()).toEqual(['', 'world', 'world/data', 'world', '']);
    expect(filesBar()).toBe('Lobby');
  });

  it('a skeleton while listing; a failure shows the sentence with Try again, which lists again', async () => {
    const slow = deferred();
    backend.answer('hosting_files', slow.promise, fail("Couldn't open that folder."), FILES_ROOT);
    await filesShow();
    expect($$('[data-skeleton]').length).toBeGreaterThan(0);
    slow.resolve(fail("Couldn't open that folder."));
    await settle();
    expect(text($('[data-error="files"]'))).toBe("Couldn't open that folder. Try again");
    await filesClick($('[data-error="files"] button'));
    await filesClick($('[data-error="files"] button'));
    expect(filesRows().map((r) => r[0])).toEqual(['world', 'paper.jar', 'server.properties']);
    expect(filesPaths()).toEqual(['', '', '']);
  });

  it('names as they arrive: two that were not UTF-8 may read alike, and case makes two names', async () => {
    const row = (name: string) => ({ name, dir: false, bytes: 10, text: false });
    filesTree({ '': [row('\uFFFD.log'), row('\uFFFD.log'), row('Tool.jar'), row('tool.jar')] });
    await filesShow();
    expect(filesRows().map((r) => r[0])).toEqual(['\uFFFD.log', '\uFFFD.log', 'Tool.jar', 'tool.jar']);
  });

  it('an answer to an earlier listing never replaces a later one', async () => {
    const slow = deferred();
    backend.answer('hosting_files', slow.promise, FILES_ROOT);
    await filesShow();
    await filesClick($('[data-crumb="root"]'));
    slow.resolve([{ name: 'stale.txt', dir: false, bytes: 1, text: true }]);
    await settle();
    expect(filesRows().map((r) => r[0])).toEqual(['world', 'paper.jar', 'server.properties']);
  });
});

describe('editing', () => {
  async function openProperties(running = false) {
    filesTree({ '': FILES_ROOT, world: FILES_WORLD });
    backend.answer('hosting_file_read', 'motd=Hi\n');
    const page = await filesShow(running);
    await filesClick($('[data-entry="server.properties"]'));
    return page;
  }

  it('opens a text file; Save only with changes and not while saving; the toast by running', async () => {
    for (const [running, toast] of [
      [false, 'Saved.'],
      [true, 'Saved. Restart the server to use it.'],
    ] as const) {
      backend.reset();
      filesClose?.();
      const page = await openProperties(running);
      expect(backend.callsOf('hosting_file_read')).toEqual([{ id: 'lobby', path: 'server.properties' }]);
      expect(filesEditor()!.value).toBe('motd=Hi\n');
      expect(filesEditor()!.getAttribute('aria-label')).toBe('server.properties');
      expect(filesEditor()!.getAttribute('spellcheck')).toBe('false');
      expect(filesBar()).toBe('Lobby / server.properties');
      expect(text($('.foot'))).toContain('Saving keeps the old version as .bak.');
      expect(filesSave().disabled).toBe(true);

      await filesType('motd=Hello\n');
      expect(filesSave().disabled).toBe(false);
      const write = deferred();
      backend.answer('hosting_file_write', write.promise);
      await filesClick(filesSave());
      expect(filesSave().disabled).toBe(true);
      expect(backend.callsOf('hosting_file_write')).toEqual([{ id: 'lobby', path: 'server.properties', text: 'motd=Hello\n' }]);
      write.resolve(null);
      await settle();
      expect(toastsOf(page)).toEqual([['ok', null, toast]]);
      expect(filesSave().disabled).toBe(true);
      await filesType('motd=Hello again\n');
      expect(filesSave().disabled).toBe(false);
    }
  });

  it('a failed save keeps the changes; Close drops them; a failed read toasts the sentence', async () => {
    const page = await openProperties();
    await filesType('motd=Changed\n');
    backend.answer('hosting_file_write', fail("Couldn't save that file."));
    await filesClick(filesSave());
    expect(toastsOf(page)).toEqual([['error', null, "Couldn't save that file."]]);
    expect(filesEditor()!.value).toBe('motd=Changed\n');
    expect(filesSave().disabled).toBe(false);

    await filesClick($('[data-act="close"]'));
    expect(filesEditor()).toBeNull();
    expect(backend.callsOf('hosting_file_write')).toHaveLength(1);
    await filesClick($('[data-entry="server.properties"]'));
    expect(filesEditor()!.value).toBe('motd=Hi\n');

    await filesClick($('[data-act="close"]'));
    backend.answer('hosting_file_read', fail('That file is too large to open here.'));
    await filesClick($('[data-entry="server.properties"]'));
    expect(filesEditor()).toBeNull();
    expect(toastsOf(page).at(-1)).toEqual(['error', null, 'That file is too large to open here.']);
  });

  it('moving up with the path bar drops unsaved changes without a question', async () => {
    filesTree({ '': FILES_ROOT, world: FILES_WORLD });
    backend.answer('hosting_file_read', 'first\n');
    await filesShow();
    await filesClick($('[data-entry="world"]'));
    await filesClick($('[data-entry="notes.txt"]'));
    expect(backend.callsOf('hosting_file_read')).toEqual([{ id: 'lobby', path: 'world/notes.txt' }]);
    expect(filesBar()).toBe('Lobby / world / notes.txt');
    await filesType('changed\n');

    await filesClick($('[data-crumb="root"]'));
    expect(filesEditor()).toBeNull();
    expect(filesPaths().at(-1)).toBe('');
    expect(backend.callsOf('hosting_file_write')).toEqual([]);
    await filesClick($('[data-entry="world"]'));
    await filesClick($('[data-entry="notes.txt"]'));
    expect(filesEditor()!.value).toBe('first\n');
  });
});

describe('names with hidden characters', () => {
  it('shows the hidden characters of a server file name, sends the name back as it came, and leaves its text alone', async () => {
    const spoof = 'report\u202Egnp.txt';
    backend.route('hosting_files', () => [{ name: spoof, dir: false, bytes: 12, text: true }]);
    backend.answer('hosting_file_read', 'a\u202Eb\n');
    await freshPage();
    const { guardShownText } = await import('../../lib/shownText');
    const stop = guardShownText(document.body);
    onTestFinished(stop);
    const { default: ServerFilesTab } = await import('./ServerFilesTab.svelte');
    filesClose = await showScreen(ServerFilesTab, { server: { ...FILES_SERVER, name: 'Lobby\u2067' }, running: false });
    const row = $('[data-entry]')!;
    expect(text(row)).toContain('report⟨U+202E⟩gnp.txt');
    expect(row.dataset.entry).toBe(spoof);

    row.click();
    await settle();
    await settle();
    expect(backend.callsOf('hosting_file_read')).toEqual([{ id: 'lobby', path: spoof }]);
    expect(text($('[data-pathbar]'))).toMatch(/^Lobby⟨U\+2067⟩.*report⟨U\+202E⟩gnp\.txt$/);
    expect(($('[data-editor]') as HTMLTextAreaElement).value).toBe('a\u202Eb\n');
  });
});
