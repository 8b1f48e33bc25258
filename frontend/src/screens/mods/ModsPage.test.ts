import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const VERSIONS = {
  recommended: ['1.21.4'],
  versions: [
    { mc: '1.21.4', installed: true },
    { mc: '1.20.1', installed: false },
  ],
  instances: [
    { id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', installed: true },
    { id: '1.20.1@forge', mc: '1.20.1', name: 'Forgery', loader: 'forge', installed: true },
    { id: '1.21.4@plain', mc: '1.21.4', name: 'Plain', loader: 'vanilla', installed: true },
    { id: '1.21.4@q', mc: '1.21.4', name: 'Q', loader: 'fabric', quarven: true, installed: true },
  ],
};

const mod = (file: string, name: string, managed: string, enabled = true, version = '1.0') => ({ file, name, version, managed, enabled, iconUrl: null });
const MODS = [
  mod('user.jar', 'Zeta Tools', 'user', false),
  mod('quarven.jar', 'Quarven', 'quarven'),
  mod('fapi.jar', 'Fabric API', 'required'),
  mod('sodium.jar', 'Sodium', 'optimization'),
  mod('extra.jar', 'Zoomify', 'optional'),
  mod('added.jar', 'Alpha Maps', 'user-launcher'),
  mod('odd.jar', 'Beta Odd', 'something-new'),
];
const HIT = { slug: 'sodium', name: 'Sodium', description: 'Fast', iconUrl: '', downloads: 1234, installed: false };
const LITH = { slug: 'lithium', name: 'Lithium', description: 'Faster', iconUrl: '', downloads: 5, installed: false };
const CF = { id: 42, name: 'JEI', description: 'Items', iconUrl: 'https://cf.example/i.png', downloads: 9, installed: false, authors: ['a', 'b', 'c', 'd'], url: 'https://cf.example/jei' };
const PACKS = { items: [{ file: 'faithful.zip', name: 'Faithful', enabled: true, source: 'added', iconUrl: null }], iris: true };
const SHADERS = { items: [{ file: 'bsl.zip', name: 'BSL', enabled: true, source: 'extra', iconUrl: null }], iris: false };

let close: (() => void) | null = null;

async function openPage(before?: (p: Awaited<ReturnType<typeof freshPage>>) => unknown) {
  const p = await freshPage();
  p.AppState.selected = '1.21.4';
  await before?.(p);
  close?.();
  const { default: ModsPage } = await import('./ModsPage.svelte');
  close = await showScreen(ModsPage);
  await settle();
  return p;
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  backend.answer('list_versions', structuredClone(VERSIONS));
  backend.route('mods_list', () => structuredClone(MODS));
  backend.answer('mods_details', {});
  backend.answer('mods_check', []);
  backend.answer('mods_identify', null);
  backend.answer('mods_search', [structuredClone(HIT), structuredClone(LITH)]);
  backend.route('packs_list', (a) => structuredClone(a.kind === 'shader' ? SHADERS : PACKS));
  backend.answer('packs_details', {});
  backend.answer('packs_search', []);
  backend.answer('shaders_supported', { supported: true, shaderMod: 'iris' });
  backend.answer('modtest_status', null);
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const flush = async () => {
  await settle();
  await settle();
};
const rowFiles = () => $$('[data-mod]').map((r) => r.getAttribute('data-mod'));
const packFiles = () => $$('[data-pack]').map((r) => r.getAttribute('data-pack'));
const row = (file: string) => $(`[data-mod="${file}"], [data-pack="${file}"]`)!;
const act = (file: string, name: string) => $(`[data-act="${name}"]`, row(file)) as HTMLButtonElement | null;
const tabs = () => $$('[data-tab]').map((t) => t.getAttribute('data-tab'));
const hit = (slug: string) => $(`[data-hit="${slug}"]`)!;
const addButton = (slug: string) => $('[data-act="add"]', hit(slug)) as HTMLButtonElement | null;

async function click(el: Element | null) {
  (el as HTMLElement).click();
  await flush();
}

async function choose(key: string) {
  const select = $('[data-chooser]') as HTMLSelectElement;
  select.value = key;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  await flush();
}

async function filter(value: string) {
  const field = $('[data-filter] input') as HTMLInputElement;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await flush();
}

function type(value: string) {
  const field = $('[data-search]') as HTMLInputElement;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

async function drop(paths: string[]) {
  backend.emit('window://drag-drop', { paths });
  await flush();
}

describe('mods page: head and tabs', () => {
  it('the chooser lists versions, their standard instances and the custom profiles', async () => {
    await openPage();
    const select = $('[data-chooser]') as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ['1.21.4', '1.21.4  Recommended'],
      ['1.21.4@pvp', '1.21.4 · PvP'],
      ['1.20.1', '1.20.1'],
      ['1.20.1@forge', '1.20.1 · Forgery · Forge'],
      ['1.21.4@plain', '1.21.4 · Plain · Vanilla'],
      ['1.21.4@q', '1.21.4 · Q · Fabric'],
    ]);
    expect(select.querySelector('optgroup')?.label).toBe('Custom profiles');
    expect(select.value).toBe('1.21.4');
  });

  it('a Vanilla profile offers only resource packs, with its note, and moves the page there', async () => {
    await openPage();
    expect(tabs()).toEqual(['mods', 'resourcepack', 'shader', 'modpack']);
    expect($('[data-vanilla]')).toBeNull();
    await choose('1.21.4@plain');
    expect(tabs()).toEqual(['resourcepack', 'modpack']);
    expect(text($('[data-vanilla]'))).toBe('A Vanilla profile has no mod loader: only resource packs can be added.');
    expect(backend.callsOf('packs_list').at(-1)).toEqual({ mc: '1.21.4@plain', kind: 'resourcepack' });
    expect(packFiles()).toEqual(['faithful.zip']);
  });

  it.each([
    ['standard version', '1.21.4', true],
    ['standard instance', '1.21.4@pvp', true],
    ['profile carrying the client mod', '1.21.4@q', true],
    ['profile without it', '1.20.1@forge', false],
  ])('"Performance mods" for a %s: %s', async (_, key, shown) => {
    await openPage((p) => (p.AppState.selected = key));
    expect(!!$('[data-tool="performance"]')).toBe(shown);
  });

  it('with nothing selected each column asks for a version, and choosing one loads it', async () => {
    // No version to fall back on: only a custom profile, which is never taken by itself.
    const profileOnly = { recommended: [], versions: [], instances: [VERSIONS.instances[3]] };
    backend.answer('list_versions', structuredClone(profileOnly));
    await openPage((p) => (p.AppState.selected = null));
    const notices = () => $$('[data-columns] [data-pick-version]').map(text);
    expect(notices()).toEqual(['Pick a version above to see its mods.', 'Pick a version above to see its mods.']);
    expect($('[data-columns] [data-skeleton]')).toBeNull();
    await click($('[data-tab="resourcepack"]'));
    expect(notices()).toHaveLength(2);
    expect($('[data-columns] [data-skeleton]')).toBeNull();
    expect([backend.callsOf('mods_list'), backend.callsOf('packs_list'), backend.callsOf('mods_search')]).toEqual([[], [], []]);

    await click($('[data-tab="mods"]'));
    await choose('1.21.4@q');
    expect(notices()).toEqual([]);
    expect(backend.callsOf('mods_list')).toEqual([{ mc: '1.21.4@q' }]);
    expect(rowFiles()).toHaveLength(7);
    expect(backend.callsOf('mods_search')).toHaveLength(1);
  });

  it('a failed version list shows its notice, and Try again loads the page', async () => {
    backend.answer('list_versions', fail('offline.'), structuredClone(VERSIONS));
    await openPage();
    expect(text($('[data-error="versions"]'))).toContain("Couldn't load the versions");
    // Nothing left loading: no placeholder shimmers on beside the notice.
    expect($('[data-skeleton]')).toBeNull();
    expect(backend.callsOf('mods_list')).toEqual([]);
    await click($('[data-error="versions"] button'));
    await flush();
    expect(rowFiles()).toHaveLength(7);
  });
});

describe('mods page: installed mods', () => {
  it('orders by role then name, with badges, fixed rows and the count', async () => {
    await openPage();
    expect(rowFiles()).toEqual(['quarven.jar', 'fapi.jar', 'sodium.jar', 'extra.jar', 'added.jar', 'odd.jar', 'user.jar']);
    expect(text($('[data-count]'))).toBe('7 mods, 1 turned off');
    expect(text($('[data-badge]', row('quarven.jar')))).toBe('Quarven');
    expect(text($('[data-badge]', row('odd.jar')))).toBe('Your file');
    const shape = (file: string) => [!!act(file, 'remove'), !!act(file, 'toggle'), !!$('[data-always]', row(file))];
    expect(['quarven.jar', 'fapi.jar', 'sodium.jar', 'extra.jar', 'added.jar', 'user.jar'].map(shape)).toEqual([
      [false, false, true],
      [false, false, true],
      [false, true, false],
      [false, true, false],
      [true, true, false],
      [true, true, false],
    ]);
    expect(text($('.second', row('sodium.jar')))).toBe('1.0 · sodium.jar');
  });

  it('a filter in capitals finds a row by its details description alone; Escape empties it unseen by the window', async () => {
    backend.answer('mods_details', { 'extra.jar': { icon: null, description: 'Makes sodium-like zoom' } });
    await openPage();
    await filter('SODIUM');
    expect(rowFiles()).toEqual(['sodium.jar', 'extra.jar']);
    expect(text($('[data-filter-count]'))).toBe('2 of 7');
    await filter('nothing-like-this');
    expect(text($('[data-nomatch]'))).toBe('Nothing installed matches “nothing-like-this”.');
    const seen = vi.fn();
    window.addEventListener('keydown', seen);
    const field = $('[data-filter] input') as HTMLInputElement;
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await flush();
    window.removeEventListener('keydown', seen);
    expect(seen).not.toHaveBeenCalled();
    expect(field.value).toBe('');
    expect(rowFiles()).toHaveLength(7);
  });

  it('the view chips keep on, off or the user\'s own files', async () => {
    await openPage();
    await click($('[data-view="off"]'));
    expect(rowFiles()).toEqual(['user.jar']);
    await click($('[data-view="added"]'));
    expect(rowFiles()).toEqual(['added.jar', 'odd.jar', 'user.jar']);
  });

  it('two quick instance changes answered in reverse show only the second\'s list', async () => {
    await openPage();
    const first = deferred();
    const second = deferred();
    const answers = [first.promise, second.promise];
    backend.route('mods_list', () => answers.shift());
    await choose('1.21.4@pvp');
    await choose('1.21.4@q');
    second.resolve([mod('second.jar', 'Second', 'user')]);
    await flush();
    first.resolve([mod('first.jar', 'First', 'user')]);
    await flush();
    expect(rowFiles()).toEqual(['second.jar']);
    expect(text($('[data-installed="mods"] h2'))).toBe('Installed for 1.21.4 · Q');
  });

  it('mods_identify replaces the list only when it answers one', async () => {
    backend.answer('mods_identify', [mod('sodium.jar', 'Sodium (known)', 'optimization')]);
    await openPage();
    expect(rowFiles()).toEqual(['sodium.jar']);
    backend.answer('mods_identify', null);
    await click($('[data-tool="refresh"]'));
    expect(rowFiles()).toHaveLength(7);
  });

  it('a failed list shows its notice with Try again', async () => {
    backend.route('mods_list', () => fail('disk gone.'));
    await openPage();
    expect(text($('[data-error="mods"]'))).toBe("Couldn't read the mods Disk gone. Try again");
    backend.route('mods_list', () => structuredClone(MODS));
    await click($('[data-error="mods"] button'));
    expect(rowFiles()).toHaveLength(7);
  });

  it('a failed toggle toasts and reloads the list', async () => {
    const p = await openPage();
    backend.answer('mods_toggle', fail('busy file.'));
    const loads = backend.callsOf('mods_list').length;
    await click(act('sodium.jar', 'toggle'));
    expect(backend.callsOf('mods_toggle')).toEqual([{ mc: '1.21.4', file: 'sodium.jar', enabled: false }]);
    expect(toastsOf(p)).toContainEqual(['error', "Couldn't turn off Sodium", 'Busy file.']);
    expect(backend.callsOf('mods_list').length).toBe(loads + 1);
  });

  it('remove asks by a second press within 3,000 ms, then toasts and unmarks hits of that name', async () => {
    backend.answer('mods_search', [{ ...HIT, name: 'Alpha Maps', slug: 'alpha', installed: true }]);
    const p = await openPage();
    backend.answer('mods_remove', MODS.filter((m) => m.file !== 'added.jar'));
    await click(act('added.jar', 'remove'));
    expect(backend.callsOf('mods_remove')).toEqual([]);
    expect(toastsOf(p).at(-1)).toEqual(['info', null, 'Press again to remove Alpha Maps']);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(toastsOf(p).map((t) => t[2])).not.toContain('Press again to remove Alpha Maps');
    expect(act('added.jar', 'remove')!.classList.contains('armed')).toBe(false);
    await click(act('added.jar', 'remove'));
    expect(backend.callsOf('mods_remove')).toEqual([]);
    await vi.advanceTimersByTimeAsync(2_999);
    await click(act('added.jar', 'remove'));
    expect(backend.callsOf('mods_remove')).toEqual([{ mc: '1.21.4', file: 'added.jar' }]);
    expect(rowFiles()).not.toContain('added.jar');
    expect(toastsOf(p).at(-1)).toEqual(['ok', null, 'Alpha Maps was removed from 1.21.4.']);
    expect($('[data-added]', hit('alpha'))).toBeNull();
  });

  it('a running game locks the instance: notice, switches, remove and Add mod files disabled', async () => {
    await openPage((p) => {
      p.GameState.mc = '1.21.4';
      p.GameState.phase = 'running';
    });
    expect(text($('[data-locked]'))).toBe('1.21.4 is running. Close the game to change its mods.');
    expect(act('sodium.jar', 'toggle')!.disabled).toBe(true);
    expect(act('user.jar', 'remove')!.disabled).toBe(true);
    expect(($('[data-tool="addFiles"]') as HTMLButtonElement).disabled).toBe(true);
    expect(addButton('sodium')!.disabled).toBe(true);
    expect(addButton('sodium')!.title).toBe('Close the game to change mods');
  });

  it('a mod-check issue shows; a successful fix reloads, a failed one toasts', async () => {
    backend.answer('mods_check', [{ kind: 'missing', file: 'a.jar', name: 'A', other: 'cloth-config' }]);
    const p = await openPage();
    backend.answer('mods_add', fail('no network.'), []);
    const loads = backend.callsOf('mods_list').length;
    await click($('[data-issue] button'));
    expect(toastsOf(p)).toContainEqual(['error', "Couldn't fix that", 'No network.']);
    expect(backend.callsOf('mods_list').length).toBe(loads);
    await click($('[data-issue] button'));
    expect(backend.callsOf('mods_add')).toEqual([
      { mc: '1.21.4', slug: 'cloth-config' },
      { mc: '1.21.4', slug: 'cloth-config' },
    ]);
    expect(backend.callsOf('mods_list').length).toBe(loads + 1);
  });
});

describe('mods page: dropped and picked files', () => {
  it.each([
    ['a jar and a zip add the jar', ['/d/a.jar', '/d/B.ZIP'], [['/d/a.jar']], ['ok', 'Mod added', 'Files added to 1.21.4: 1']],
    ['capital letters count as a jar', ['/d/C.JAR'], [['/d/C.JAR']], ['ok', 'Mod added', 'Files added to 1.21.4: 1']],
    ['zips only', ['/d/b.zip'], [], ['error', null, 'Only .jar files can be added here.']],
  ])('%s', async (_, paths, sent, last) => {
    const p = await openPage();
    backend.answer('mods_add_files', structuredClone(MODS));
    await drop(paths);
    expect(backend.callsOf('mods_add_files').map((a) => a.paths)).toEqual(sent);
    expect(toastsOf(p).at(-1)).toEqual(last);
  });

  it('another tab or a locked instance sends nothing; hovering lights only the Mods list', async () => {
    const p = await openPage();
    backend.emit('window://drag-enter', {});
    await flush();
    expect($('[data-installed="mods"]')!.classList.contains('drop')).toBe(true);
    backend.emit('window://drag-leave', {});
    await click($('[data-tab="resourcepack"]'));
    backend.emit('window://drag-enter', {});
    await flush();
    expect($('.drop')).toBeNull();
    await drop(['/d/a.jar']);
    await click($('[data-tab="mods"]'));
    p.GameState.mc = '1.21.4';
    p.GameState.phase = 'running';
    await drop(['/d/a.jar']);
    expect(backend.callsOf('mods_add_files')).toEqual([]);
  });

  it('drops claimed by a dialog are left alone until it gives them back', async () => {
    await openPage();
    backend.answer('mods_add_files', structuredClone(MODS));
    const { claimDrops } = await import('../../lib/state/drops.svelte');
    const giveBack = claimDrops();
    backend.emit('window://drag-enter', {});
    await flush();
    expect($('.drop')).toBeNull();
    await drop(['/d/a.jar']);
    expect(backend.callsOf('mods_add_files')).toEqual([]);
    giveBack();
    giveBack();
    await drop(['/d/b.jar']);
    expect(backend.callsOf('mods_add_files').map((a) => a.paths)).toEqual([['/d/b.jar']]);
  });
});

describe('mods page: packs', () => {
  it('a resource pack answer arriving after a switch to Shaders is dropped', async () => {
    await openPage();
    const late = deferred();
    backend.route('packs_list', (a) => (a.kind === 'resourcepack' ? late.promise : structuredClone(SHADERS)));
    await click($('[data-tab="resourcepack"]'));
    await click($('[data-tab="shader"]'));
    late.resolve(structuredClone(PACKS));
    await flush();
    expect(packFiles()).toEqual(['bsl.zip']);
    expect(text($('[data-count]'))).toBe('1 shader pack');
    expect($('[data-active]', row('bsl.zip'))).not.toBeNull();
    expect(act('bsl.zip', 'remove')).toBeNull();
  });

  it('shader support answering after an instance change is dropped', async () => {
    await openPage();
    const late = deferred();
    backend.answer('shaders_supported', late.promise);
    await click($('[data-tab="shader"]'));
    backend.answer('shaders_supported', deferred().promise);
    await choose('1.21.4@pvp');
    late.resolve({ supported: false, shaderMod: 'iris' });
    await flush();
    expect($('[data-shader-notice="packs.noShaderMod"]')).toBeNull();
  });

  it.each([
    ['unsupported', { supported: false, shaderMod: 'oculus' }, false, 'packs.noShaderMod'],
    ['Oculus missing', { supported: true, shaderMod: 'oculus' }, false, 'packs.needOculus'],
    ['Iris missing', { supported: true, shaderMod: 'iris' }, false, 'packs.needIris'],
    ['Iris in place', { supported: true, shaderMod: 'iris' }, true, null],
    ['support unknown, Iris missing', fail('no.'), false, 'packs.needIris'],
  ])('shader notice: %s', async (_, support, iris, key) => {
    backend.answer('shaders_supported', support);
    backend.route('packs_list', () => ({ ...structuredClone(SHADERS), iris }));
    await openPage((p) => (p.AppState.selected = '1.20.1@forge'));
    await click($('[data-tab="shader"]'));
    await flush();
    expect($('[data-shader-notice]')?.getAttribute('data-shader-notice') ?? null).toBe(key);
    if (key === 'packs.noShaderMod')
      expect(text($('[data-shader-notice]'))).toBe(
        'Shaders need Iris (or Oculus on Forge), and neither has a build for Forge on 1.20.1 · Forgery. Pick another version or loader to use shaders.',
      );
  });

  it('packs are locked by any busy game', async () => {
    await openPage((p) => {
      p.GameState.mc = '1.20.1';
      p.GameState.phase = 'preparing';
    });
    await click($('[data-tab="resourcepack"]'));
    expect(text($('[data-locked]'))).toBe('The game is running. Close it to change packs.');
    expect(act('faithful.zip', 'toggle')!.disabled).toBe(true);
    expect(act('faithful.zip', 'remove')!.title).toBe('The game is running. Close it to change packs.');
  });
});

describe('add panel: search', () => {
  it('searches with the empty query on mount, then once 320 ms after the last key', async () => {
    await openPage();
    expect(backend.callsOf('mods_search')).toEqual([{ mc: '1.21.4', query: '' }]);
    for (const word of ['s', 'so', 'sod ']) {
      type(word);
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(backend.callsOf('mods_search')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(120);
    expect(backend.callsOf('mods_search')).toEqual([
      { mc: '1.21.4', query: '' },
      { mc: '1.21.4', query: 'sod' },
    ]);
    expect($('[data-columns]')!.classList.contains('searching')).toBe(true);
  });

  it('an older search answering last is dropped', async () => {
    await openPage();
    const old = deferred();
    backend.answer('mods_search', old.promise, [structuredClone(LITH)]);
    type('a');
    await vi.advanceTimersByTimeAsync(320);
    type('ab');
    await vi.advanceTimersByTimeAsync(320);
    old.resolve([structuredClone(HIT)]);
    await flush();
    expect($$('[data-hit]').map((h) => h.getAttribute('data-hit'))).toEqual(['lithium']);
    expect($('[data-searching]')).toBeNull();
  });

  it.each([
    ['Mods', '1.21.4', 'mods', 'Fabric mods built for 1.21.4. Needed dependencies come along.'],
    ['a Forge profile', '1.20.1@forge', 'mods', 'Forge mods built for 1.20.1. Needed dependencies come along.'],
    ['Resource packs', '1.21.4@pvp', 'resourcepack', 'Resource packs made for 1.21.4 · PvP. New ones are switched on.'],
    ['Shaders', '1.21.4', 'shader', 'Shader packs for Iris. Iris and Sodium come along when needed.'],
  ])('hint line on %s', async (_, key, tab, hint) => {
    await openPage((p) => (p.AppState.selected = key));
    if (tab !== 'mods') await click($(`[data-tab="${tab}"]`));
    expect(text($('[data-hint]'))).toBe(hint);
  });

  it('CurseForge unavailable shows its notice, not "Nothing found" nor "Powered by"', async () => {
    await openPage();
    backend.answer('cf_search', { available: false, results: [] });
    await click($('[data-source="curseforge"]'));
    expect(backend.callsOf('cf_search')).toEqual([{ mc: '1.21.4', kind: 'mod', query: '' }]);
    expect(text($('[data-cf-unavailable]'))).toContain("CurseForge search isn't available yet");
    expect($('[data-nothing]')).toBeNull();
    expect($('[data-powered]')).toBeNull();
    expect(text($('[data-add] h2'))).toBe('Add from CurseForge');
  });

  it('CurseForge hits: "cf:" slugs, the first three authors, the page link and Powered by', async () => {
    await openPage();
    backend.answer('cf_search', { available: true, results: [structuredClone(CF)] });
    await click($('[data-source="curseforge"]'));
    expect(text($('[data-by]', hit('cf:42')))).toBe('by a, b, c');
    expect(text($('[data-powered]'))).toBe('Powered by CurseForge');
    await click($('[data-link="cf"]', hit('cf:42')));
    expect(backend.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://cf.example/jei' }]);
  });

  it('the Modrinth link opens the project page with the slug encoded', async () => {
    backend.answer('mods_search', [{ ...HIT, slug: 'a b/c' }]);
    await openPage();
    await click($('[data-link="modrinth"]'));
    expect(backend.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://modrinth.com/project/a%20b%2Fc' }]);
  });

  it('a failed search shows its notice, and nothing found names the query', async () => {
    backend.answer('mods_search', fail('rate limited.'), []);
    await openPage();
    expect(text($('[data-error="search"]'))).toBe("Couldn't search Modrinth Rate limited. Try again");
    type('  zzz ');
    await vi.advanceTimersByTimeAsync(320);
    await flush();
    expect(text($('[data-nothing]'))).toBe('Nothing found No Fabric mods for 1.21.4 match "zzz".');
  });
});

describe('add panel: adds', () => {
  it('a Modrinth add replaces the list, toasts and marks the hit and what came with it; Adds are off while it runs', async () => {
    const p = await openPage();
    const answer = deferred();
    backend.answer('mods_add', answer.promise);
    await click(addButton('sodium'));
    expect(addButton('lithium')!.disabled).toBe(true);
    // Lithium came along as a dependency: the search asked again says so.
    const again = deferred();
    backend.answer('mods_search', again.promise);
    answer.resolve([mod('sodium.jar', 'Sodium', 'user-launcher'), mod('lithium.jar', 'Lithium', 'user-launcher')]);
    await flush();
    expect(backend.callsOf('mods_add')).toEqual([{ mc: '1.21.4', slug: 'sodium' }]);
    expect(rowFiles()).toEqual(['lithium.jar', 'sodium.jar']);
    expect(text($('[data-added]', hit('sodium')))).toBe('Added');
    expect(addButton('lithium')!.disabled).toBe(false);
    again.resolve([{ ...HIT, installed: true }, { ...LITH, installed: true }]);
    await flush();
    expect(backend.callsOf('mods_search').at(-1)).toEqual({ mc: '1.21.4', query: '' });
    expect(text($('[data-added]', hit('lithium')))).toBe('Added');
    expect(toastsOf(p).at(-1)).toEqual([
      'ok',
      'Mod added',
      'Sodium is installed for 1.21.4, with Lithium, which it needs. The launcher keeps them up to date.',
    ]);
  });

  it.each([
    ['two came along, told apart by the mod id', 'sodium', [{ ...mod('a.jar', 'Rubidium', 'user-launcher'), modId: 'sodium' }, mod('b.jar', 'Indium', 'user-launcher'), mod('c.jar', 'Fabric API', 'user-launcher')], 'Sodium is installed for 1.21.4, with Indium and Fabric API, which it needs. The launcher keeps them up to date.'],
    ['nothing else came', 'lithium', [mod('lithium-0.14.jar', 'Lithium (Fabric)', 'user-launcher')], 'Lithium is installed for 1.21.4. The launcher keeps it up to date.'],
    ['its own row can\'t be told', 'lithium', [mod('x.jar', 'X', 'user-launcher'), mod('y.jar', 'Y', 'user-launcher')], 'Lithium is installed for 1.21.4. The launcher keeps it up to date.'],
  ])('the add toast names what came along: %s', async (_what, slug, fresh, words) => {
    backend.route('mods_list', () => []);
    const p = await openPage();
    backend.answer('mods_add', fresh);
    await click(addButton(slug));
    expect(toastsOf(p).at(-1)).toEqual(['ok', 'Mod added', words]);
  });

  it('"No version for" on a Forge profile leaves the badge and no toast', async () => {
    const p = await openPage((q) => (q.AppState.selected = '1.20.1@forge'));
    backend.answer('mods_add', fail('No version for 1.20.1 forge.', 'no-version'));
    await click(addButton('sodium'));
    expect(text($('[data-noversion]', hit('sodium')))).toBe('No version for 1.20.1 / Forge');
    expect(toastsOf(p)).toEqual([]);
  });

  it('the badge goes by the failure\'s code, not by its sentence', async () => {
    const p = await openPage((q) => (q.AppState.selected = '1.20.1@forge'));
    backend.answer('mods_add', fail('Nothing of that mod fits 1.20.1.', 'no-version'), fail('No version for 1.20.1 forge.'));
    await click(addButton('sodium'));
    expect(text($('[data-noversion]', hit('sodium')))).toBe('No version for 1.20.1 / Forge');
    expect(toastsOf(p)).toEqual([]);
    await click(addButton('lithium'));
    expect($('[data-noversion]', hit('lithium'))).toBeNull();
    expect(toastsOf(p).at(-1)?.[0]).toBe('error');
  });

  it('CurseForge with only manual downloads: the link button, the info toast, no reload', async () => {
    const p = await openPage();
    backend.answer('cf_search', { available: true, results: [structuredClone(CF)] });
    await click($('[data-source="curseforge"]'));
    backend.answer('cf_install', { added: [], manual: [{ modId: 42, url: 'https://cf.example/jei/files' }, { modId: 1, url: 'x' }] });
    const loads = backend.callsOf('mods_list').length;
    await click(addButton('cf:42'));
    expect(backend.callsOf('cf_install')).toEqual([{ mc: '1.21.4', kind: 'mod', id: 42, name: 'JEI', iconUrl: 'https://cf.example/i.png' }]);
    expect(toastsOf(p).at(-1)).toEqual([
      'info',
      'Download on CurseForge',
      'JEI\'s author turned off downloads in other apps. Use "Get on CurseForge" to download it there.',
    ]);
    expect(backend.callsOf('mods_list').length).toBe(loads);
    await click($('[data-act="cfPage"]', hit('cf:42')));
    expect(backend.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://cf.example/jei/files' }]);
  });

  it('CurseForge add with two manual dependencies: both toasts and a reload', async () => {
    const p = await openPage();
    backend.answer('cf_search', { available: true, results: [structuredClone(CF)] });
    await click($('[data-source="curseforge"]'));
    backend.answer('cf_install', { added: ['jei'], manual: [{ modId: 1, url: 'a' }, { modId: 2, url: 'b' }] });
    const loads = backend.callsOf('mods_list').length;
    await click(addButton('cf:42'));
    expect(toastsOf(p).slice(-2)).toEqual([
      ['ok', 'Mod added', 'JEI is installed for 1.21.4. The launcher keeps it up to date.'],
      ['info', 'Download on CurseForge', "Required mods that can only be downloaded on CurseForge's website: 2. The launcher log lists them."],
    ]);
    expect(backend.callsOf('mods_list').length).toBe(loads + 1);
    expect($('[data-added]', hit('cf:42'))).not.toBeNull();
  });

  it('packs add with allowOther false; Shaders without support disable every Add', async () => {
    backend.answer('packs_search', [structuredClone(HIT), structuredClone(LITH)]);
    const p = await openPage();
    await click($('[data-tab="resourcepack"]'));
    backend.answer('packs_add', structuredClone(PACKS));
    await click(addButton('sodium'));
    expect(backend.callsOf('packs_add')).toEqual([{ mc: '1.21.4', kind: 'resourcepack', slug: 'sodium', allowOther: false }]);
    expect(toastsOf(p).at(-1)).toEqual(['ok', 'Resource pack added', 'Sodium is installed for 1.21.4 and switched on.']);
    backend.answer('shaders_supported', { supported: false, shaderMod: 'iris' });
    await click($('[data-tab="shader"]'));
    const adds = $$('[data-act="add"]') as HTMLButtonElement[];
    expect(adds.map((b) => [b.disabled, b.title])).toEqual(
      Array(2).fill([true, 'Shaders need Iris (or Oculus on Forge), and neither has a build for Fabric on 1.21.4. Pick another version or loader to use shaders.']),
    );
  });
});

describe('mended: actions keep their instance', () => {
  it('a toggle, a file add and a Modrinth add answering after an instance change leave the new list alone', async () => {
    const p = await openPage();
    const toggle = deferred();
    const files = deferred();
    const add = deferred();
    backend.answer('mods_toggle', toggle.promise);
    backend.answer('mods_add_files', files.promise);
    backend.answer('mods_add', add.promise);
    await click(act('sodium.jar', 'toggle'));
    toggle.resolve([mod('old.jar', 'Old', 'user')]);
    await flush();
    await drop(['/d/a.jar']);
    await click(addButton('lithium'));
    backend.route('mods_list', () => [mod('pvp.jar', 'PvP Mod', 'user')]);
    backend.answer('mods_search', [structuredClone(LITH)]);
    await choose('1.21.4@pvp');
    files.resolve([mod('old.jar', 'Old', 'user')]);
    add.resolve([mod('old.jar', 'Old', 'user')]);
    await flush();
    expect(rowFiles()).toEqual(['pvp.jar']);
    expect($('[data-added]', hit('lithium'))).toBeNull();
    expect(toastsOf(p).slice(-2).map((t) => t[2])).toEqual([
      'Files added to 1.21.4: 1',
      'Lithium is installed for 1.21.4. The launcher keeps it up to date.',
    ]);
  });

  it('a load answering after a toggle is dropped', async () => {
    await openPage();
    const load = deferred();
    backend.route('mods_list', () => load.promise);
    await click($('[data-tool="refresh"]'));
    backend.answer('mods_toggle', MODS.map((m) => (m.file === 'sodium.jar' ? { ...m, enabled: false } : m)));
    await click(act('sodium.jar', 'toggle'));
    load.resolve(structuredClone(MODS));
    await flush();
    expect(act('sodium.jar', 'toggle')!.getAttribute('aria-checked')).toBe('false');
  });
});

describe('mods page: the picks and updates buttons', () => {
  const headButton = (which: string) => $(`[data-open="${which}"]`) as HTMLButtonElement | null;

  it.each([
    ['an installed version', '1.21.4', false, "Look for newer versions of what the launcher added", true],
    ['a version not installed', '1.20.1', true, 'Play once to create it', true],
    ['a custom profile without the client mod', '1.20.1@forge', false, "Look for newer versions of what the launcher added", false],
    ['a profile with the client mod', '1.21.4@q', false, "Look for newer versions of what the launcher added", true],
  ])('%s', async (_n, key, updatesOff, hint, picksShown) => {
    await openPage((p) => (p.AppState.selected = key));
    expect([headButton('updates')!.disabled, headButton('updates')!.title, text(headButton('updates'))]).toEqual([
      updatesOff,
      hint,
      'Check for updates',
    ]);
    expect(headButton('picks') !== null).toBe(picksShown);
    if (picksShown) expect([text(headButton('picks')), headButton('picks')!.disabled]).toEqual(["Quarven's picks", false]);
  });

  it('without a selection both are disabled', async () => {
    backend.answer('list_versions', { recommended: [], versions: [], instances: [] });
    await openPage((p) => (p.AppState.selected = null));
    expect([headButton('updates')!.disabled, headButton('picks')!.disabled]).toEqual([true, true]);
  });

  it('a pick of kind "mod" reloads the mods list, another kind the pack list; an update reloads the tab', async () => {
    backend.answer('picks_installed', []);
    backend.answer('picks_cached', {
      ageSecs: 1,
      picks: [
        { slug: 'iris', id: 'i1', kind: 'mod', note: '', name: 'Iris', description: '', iconUrl: '', downloads: 1, available: true },
        { slug: 'bsl', id: 'b1', kind: 'shader', note: '', name: 'BSL', description: '', iconUrl: '', downloads: 1, available: true },
      ],
    });
    backend.answer('mods_add', []);
    backend.answer('packs_add', {});
    await openPage();
    await click($('[data-tab="shader"]'));
    await click(headButton('picks'));
    expect(text($('.modal h2, .modal [id]'))).toBe("Quarven's picks");
    const [mods, packs] = [backend.callsOf('mods_list').length, backend.callsOf('packs_list').length];
    await click($('[data-pick="mod:iris"] [data-act="add"]'));
    expect([backend.callsOf('mods_list').length, backend.callsOf('packs_list').length]).toEqual([mods + 1, packs]);
    await click($('[data-pick="shader:bsl"] [data-act="add"]'));
    expect([backend.callsOf('mods_list').length, backend.callsOf('packs_list').length]).toEqual([mods + 1, packs + 1]);
    expect(backend.callsOf('packs_list').at(-1)).toEqual({ mc: '1.21.4', kind: 'shader' });

    backend.answer('updates_check', []);
    backend.answer('updates_undo_info', 1);
    backend.answer('updates_undo', null);
    await openPage();
    await click($('[data-tab="resourcepack"]'));
    await click(headButton('updates'));
    const before = backend.callsOf('packs_list').length;
    await click($('[data-undo]'));
    await click($('[data-undo]'));
    expect(backend.callsOf('packs_list')).toHaveLength(before + 1);
  });
});
