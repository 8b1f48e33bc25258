import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const KB = 1024;
const MB = 1024 * KB;
const GB = 1024 * MB;

const USAGE = {
  total: 1000,
  game: 300,
  java: 100,
  downloads: 0,
  other: 0,
  instances: [
    { id: '1.21.1', name: '1.21.1', bytes: 450, mods: 200, worlds: 150, packs: 100 },
    { id: '1.20.4@pvp', name: '1.20.4 · <b>PvP</b>', bytes: 150, mods: 0, worlds: 0, packs: 0 },
  ],
  servers: [],
};

let close: (() => void) | null = null;

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});


async function click(el: Element | null) {
  (el as HTMLElement).click();
  await settle();
}

async function show(card: 'StorageCard' | 'DataFolderCard', props: Record<string, unknown> = {}) {
  const page = await freshPage();
  const storage = await import('./storage');
  const { default: Card } = card === 'StorageCard' ? await import('./StorageCard.svelte') : await import('./DataFolderCard.svelte');
  close?.();
  close = await showScreen(Card, { settings: {}, save: async () => true, systemInfo: null, ...props });
  return { ...page, ...storage };
}

const rows = () => $$('[data-kind] > .kind').map((r) => [r.parentElement!.getAttribute('data-kind'), text(r)]);
const segments = () => $$('[data-segment]').map((s) => [s.getAttribute('data-segment'), s.style.width]);
const expanded = () => $$('[data-items]').map((l) => l.getAttribute('data-items'));

describe('shares and the detail line', () => {
  it.each([
    [250, 1000, 25],
    [0, 1000, 0],
    [1000, 1000, 100],
    [5, 0, 0],
    [0, 0, 0],
  ])('%d of %d is %d %', async (size, total, share) => {
    const { kindShare } = await import('./storage');
    expect(kindShare(size, total)).toBe(share);
  });

  it.each([
    [{ bytes: Math.round(1.2 * MB) + 3 * GB + 14 * MB, mods: Math.round(1.2 * MB), worlds: 3 * GB, packs: 10 * MB }, 'Mods 1.2 MB · Worlds 3.00 GB · Packs 10.0 MB · Other 4.0 MB'],
    [{ bytes: 5 * MB, mods: 2 * MB, worlds: 0, packs: 3 * MB }, 'Mods 2.0 MB · Packs 3.0 MB'],
    [{ bytes: 700, mods: 0, worlds: 0, packs: 0 }, 'Other 700 B'],
    [{ bytes: 0, mods: 0, worlds: 0, packs: 0 }, ''],
  ])('%j reads %j', async (sizes, line) => {
    await freshPage();
    const { instanceDetail } = await import('./storage');
    expect(instanceDetail({ id: 'x', name: 'x', ...sizes })).toBe(line);
  });
});

describe('the storage card', () => {
  it('draws a segment for each kind above 0 by its share, and a row for every kind', async () => {
    backend.answer('storage_usage', USAGE);
    await show('StorageCard');
    expect(text($('[data-storage="total"]'))).toBe('1,000 B');
    expect(segments()).toEqual([
      ['instances', '60%'],
      ['game', '30%'],
      ['java', '10%'],
    ]);
    expect(rows()).toEqual([
      ['instances', 'Instances 600 B'],
      ['servers', 'Servers 0 B'],
      ['game', 'Minecraft files 300 B'],
      ['java', 'Java 100 B'],
      ['downloads', 'Downloads 0 B'],
      ['other', 'Other 0 B'],
    ]);
    const colours = $$('[data-kind] .key').map((k) => k.getAttribute('style'));
    expect(colours).toEqual(['var(--gold)', 'var(--blue)', 'var(--ok)', 'var(--danger)', 'var(--muted)', 'var(--faint)'].map((c) => `background: ${c};`));
  });

  it('a total of 0 draws no width anywhere', async () => {
    backend.answer('storage_usage', { ...USAGE, total: 0 });
    await show('StorageCard');
    expect(segments().map(([, width]) => width)).toEqual(['0%', '0%', '0%']);
  });

  it('instances are open at first with their names and detail lines; servers close them, and close again', async () => {
    backend.answer('storage_usage', USAGE);
    await show('StorageCard');
    expect(expanded()).toEqual(['instances']);
    const items = $$('[data-items="instances"] [data-item]');
    expect(items.map((i) => [text($('.name', i)), $('.name', i)!.title, text($('.detail', i)), text($('.size', i))])).toEqual([
      ['1.21.1', '1.21.1', 'Mods 200 B · Worlds 150 B · Packs 100 B', '450 B'],
      ['1.20.4 · <b>PvP</b>', '1.20.4 · <b>PvP</b>', 'Other 150 B', '150 B'],
    ]);
    expect($('[data-items] b')).toBeNull();
    expect($('[data-open="1.20.4@pvp"]')!.getAttribute('aria-label')).toBe('Open the folder of 1.20.4 · <b>PvP</b>');

    const toggle = (kind: string) => $(`[data-kind="${kind}"] button[aria-expanded]`);
    await click(toggle('servers'));
    expect(expanded()).toEqual(['servers']);
    expect(toggle('instances')!.getAttribute('aria-expanded')).toBe('false');
    expect(text($('[data-items="servers"]'))).toBe('Nothing here yet.');
    await click(toggle('servers'));
    expect(expanded()).toEqual([]);
    expect($('[data-kind="game"] button')).toBeNull();
  });

  it('folder buttons send only the id; a failure toasts under "Couldn\'t open the folder"', async () => {
    backend.answer('storage_usage', { ...USAGE, servers: [{ id: 'srv-1', name: 'Survival', bytes: 40 }] });
    const p = await show('StorageCard');
    await click($('[data-open="1.21.1"]'));
    await click($('[data-kind="servers"] button'));
    expect(text($('[data-items="servers"] [data-item]'))).toBe('Survival 40 B');
    await click($('[data-open="srv-1"]'));
    expect(backend.callsOf('open_folder')).toEqual([{ kind: 'instance', mc: '1.21.1' }]);
    expect(backend.callsOf('hosting_open_folder')).toEqual([{ id: 'srv-1' }]);
    expect(toastsOf(p)).toEqual([]);

    backend.answer('hosting_open_folder', fail("couldn't open the folder."));
    await click($('[data-open="srv-1"]'));
    backend.answer('open_folder', fail('no file manager.'));
    await click($('[data-kind="instances"] button'));
    await click($('[data-open="1.21.1"]'));
    expect(toastsOf(p)).toEqual([
      ['error', "Couldn't open the folder", "Couldn't open the folder."],
      ['error', "Couldn't open the folder", 'No file manager.'],
    ]);
  });

  it('a skeleton before the first answer, Refresh spinning and disabled while loading, a failed scan with "Try again"', async () => {
    const first = deferred();
    const second = deferred();
    backend.answer('storage_usage', first.promise, second.promise, USAGE);
    await show('StorageCard');
    const refresh = () => $('[data-storage="refresh"]') as HTMLButtonElement;
    expect($('[data-storage="skeleton"]')!.style.height).toBe('150px');
    expect([refresh().disabled, $('.spinner', refresh()) !== null]).toEqual([true, true]);

    first.resolve(fail("couldn't read the data folder."));
    await settle();
    expect(text($('[data-storage="error"]'))).toBe("Couldn't read the data folder. Try again");
    expect($('[data-storage="skeleton"]')).toBeNull();
    expect([refresh().disabled, $('.spinner', refresh()) !== null]).toEqual([false, false]);

    await click($('[data-storage="error"] button'));
    expect($('[data-storage="error"]')).toBeNull();
    expect(refresh().disabled).toBe(true);
    second.resolve(USAGE);
    await settle();
    expect(text($('[data-storage="total"]'))).toBe('1,000 B');

    await click(refresh());
    expect(backend.callsOf('storage_usage')).toHaveLength(3);
    expect(refresh().disabled).toBe(false);
  });
});

describe('the data folder card', () => {
  it.each([
    [{ javaReady: ['java-runtime-delta', 'jre-legacy'] }, 'Game files, Java runtimes, worlds and logs. Java ready: java-runtime-delta, jre-legacy.'],
    [{ javaReady: [] }, 'Game files, Java runtimes, worlds and logs.'],
    [null, 'Game files, Java runtimes, worlds and logs.'],
  ])('with %j it reads %j', async (systemInfo, hint) => {
    await show('DataFolderCard', { systemInfo });
    expect(text($('[data-data-folder="hint"]'))).toBe(hint);
  });

  it('its button opens the data folder; a failure toasts', async () => {
    const p = await show('DataFolderCard');
    expect(text($('[data-data-folder="open"]'))).toBe('Open data folder');
    await click($('[data-data-folder="open"]'));
    expect(backend.callsOf('open_folder')).toEqual([{ kind: 'data', mc: null }]);
    backend.answer('open_folder', fail("couldn't open the folder."));
    await click($('[data-data-folder="open"]'));
    expect(toastsOf(p)).toEqual([['error', "Couldn't open the folder", "Couldn't open the folder."]]);
  });
});
