import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';
import { contentKind, itemLine } from './content';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const CONTENT_SERVER = { id: 'lobby', name: 'Lobby', loader: 'paper', mc: '1.21.4', ramMb: 4096, port: 25565, status: 'stopped', players: [], eulaAccepted: true, public: false };
const LUCKPERMS = { file: 'LuckPerms.jar', name: 'LuckPerms', version: '5.7.3', description: 'A permissions plugin', iconUrl: '', enabled: true };
const ESSENTIALS = { file: 'EssentialsX.jar.disabled', name: 'EssentialsX', version: '', description: '', iconUrl: '', enabled: false };
const HIT_LP = { slug: 'luckperms', name: 'LuckPerms', description: 'A permissions plugin', iconUrl: '', downloads: 2_500_000, installed: false };
const HIT_WE = { slug: 'worldedit', name: 'WorldEdit', description: 'In-game map editor', iconUrl: '', downloads: 12_000_000, installed: false };
const OPENER = 'plugin:opener|open_url';

let contentClose: (() => void) | null = null;

async function contentShow(server: object = {}, running = false) {
  const page = await freshPage();
  const { default: ServerContentTab } = await import('./ServerContentTab.svelte');
  contentClose = await showScreen(ServerContentTab, { server: { ...CONTENT_SERVER, ...server }, running });
  return page;
}

const queries = () => backend.callsOf('hosting_content_search').map((a) => a.query);
const itemRows = () =>
  $$('[data-item]').map((r) => [r.dataset.item, text($('.name', r)), text($('[data-line]', r)), r.classList.contains('off')]);
const hitRows = () => $$('[data-hit]').map((r) => [r.dataset.hit, text($('[data-downloads]', r)), $('[data-added]', r) ? 'Added' : text($('[data-act="add"]', r))]);
const trash = (file: string) => $(`[data-item="${file}"] [data-act="remove"]`) as HTMLButtonElement;
const toggleOf = (file: string) => $(`[data-item="${file}"] [data-act="toggle"]`) as HTMLButtonElement;
const addOf = (slug: string) => $(`[data-hit="${slug}"] [data-act="add"]`) as HTMLButtonElement | null;
async function contentClick(el: HTMLElement | null) {
  el!.click();
  await settle();
  await settle();
}
async function contentType(value: string) {
  const input = $('[data-query]') as HTMLInputElement;
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  backend.answer('hosting_content_list', [LUCKPERMS, ESSENTIALS]);
  backend.answer('hosting_content_search', [HIT_LP, HIT_WE]);
});
afterEach(() => {
  contentClose?.();
  contentClose = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('content rules and texts', () => {
  it('plugins or mods by software, and the item line', () => {
    expect(['paper', 'purpur', 'fabric', 'neoforge'].map(contentKind)).toEqual(['plugins', 'plugins', 'mods', 'mods']);
    expect([itemLine(LUCKPERMS), itemLine({ version: '1.0', description: '', file: 'a.jar' }), itemLine(ESSENTIALS)]).toEqual([
      '5.7.3 · A permissions plugin',
      '1.0 · a.jar',
      'EssentialsX.jar.disabled',
    ]);
  });

  it.each([
    ['paper', 'Plugins', 'Search plugins', 'No plugins yet. Add one from the list.', 'Plugins built for this server, on Minecraft 1.21.4.'],
    ['purpur', 'Plugins', 'Search plugins', 'No plugins yet. Add one from the list.', 'Plugins built for this server, on Minecraft 1.21.4.'],
    ['fabric', 'Mods', 'Search mods', 'No mods yet. Add one from the list.', 'Mods that run on a server, for Minecraft 1.21.4. Players may need them too.'],
    ['neoforge', 'Mods', 'Search mods', 'No mods yet. Add one from the list.', 'Mods that run on a server, for Minecraft 1.21.4. Players may need them too.'],
  ])('%s: its texts', async (loader, heading, placeholder, empty, lead) => {
    backend.answer('hosting_content_list', []);
    await contentShow({ loader });
    expect(text($('[data-installed] h3'))).toBe(`${heading} 0`);
    expect(($('[data-query]') as HTMLInputElement).placeholder).toBe(placeholder);
    expect(text($('[data-empty]'))).toBe(empty);
    expect(text($('[data-search] .lead'))).toBe(lead);
  });
});

describe('installed list', () => {
  it('rows with their lines, off items dimmed, the switch names; skeletons, then an error with Try again', async () => {
    const list = deferred();
    backend.answer('hosting_content_list', list.promise, [LUCKPERMS, ESSENTIALS]);
    await contentShow();
    expect($$('[data-installed] [data-skeleton]')).toHaveLength(3);
    expect(text($('[data-installed] h3'))).toBe('Plugins');
    list.resolve(fail("Couldn't read the plugins folder."));
    await settle();
    expect(text($('[data-error="list"]'))).toBe("Couldn't read the plugins folder. Try again");
    await contentClick($('[data-error="list"] button'));
    expect(text($('[data-installed] h3'))).toBe('Plugins 2');
    expect(itemRows()).toEqual([
      ['LuckPerms.jar', 'LuckPerms', '5.7.3 · A permissions plugin', false],
      ['EssentialsX.jar.disabled', 'EssentialsX', 'EssentialsX.jar.disabled', true],
    ]);
    expect($('[data-item="LuckPerms.jar"] .name')!.title).toBe('LuckPerms.jar');
    expect([toggleOf('LuckPerms.jar'), toggleOf('EssentialsX.jar.disabled')].map((s) => [s.getAttribute('aria-label'), s.getAttribute('aria-checked')])).toEqual([
      ['Turn off LuckPerms', 'true'],
      ['Turn on EssentialsX', 'false'],
    ]);
    expect([trash('LuckPerms.jar').getAttribute('aria-label'), trash('LuckPerms.jar').title]).toEqual(['Remove LuckPerms', 'Remove']);
    expect($('[data-note="running"]')).toBeNull();
  });

  it('while running: the note, and trash and switches disabled', async () => {
    await contentShow({}, true);
    expect(text($('[data-note="running"]'))).toBe('Stop the server to remove or turn off plugins and mods.');
    expect($$('[data-item] [data-act]').map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true, true, true]);
  });

  it('a toggle sends the new state and takes the answer; everything waits while it runs; a failure toasts and reloads', async () => {
    const page = await contentShow();
    const answer = deferred();
    backend.answer('hosting_content_toggle', answer.promise);
    await contentClick(toggleOf('LuckPerms.jar'));
    expect(backend.callsOf('hosting_content_toggle')).toEqual([{ id: 'lobby', file: 'LuckPerms.jar', enabled: false }]);
    expect($$('[data-item] [data-act]').map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true, true, true]);
    expect($('[data-item="LuckPerms.jar"] [data-busy]')).not.toBeNull();
    answer.resolve([{ ...LUCKPERMS, file: 'LuckPerms.jar.disabled', enabled: false }, ESSENTIALS]);
    await settle();
    expect(itemRows().map((r) => [r[0], r[3]])).toEqual([
      ['LuckPerms.jar.disabled', true],
      ['EssentialsX.jar.disabled', true],
    ]);
    expect(toggleOf('LuckPerms.jar.disabled').getAttribute('aria-label')).toBe('Turn on LuckPerms');
    expect($$('[data-item] [data-act]').some((b) => (b as HTMLButtonElement).disabled)).toBe(false);

    backend.answer('hosting_content_toggle', fail("Couldn't change EssentialsX.jar."));
    const lists = backend.callsOf('hosting_content_list').length;
    await contentClick(toggleOf('EssentialsX.jar.disabled'));
    expect(toastsOf(page)).toEqual([['error', null, "Couldn't change EssentialsX.jar."]]);
    expect(backend.callsOf('hosting_content_list')).toHaveLength(lists + 1);
    expect(toggleOf('EssentialsX.jar.disabled').getAttribute('aria-checked')).toBe('false');
  });

  it('remove: the first press arms, a second within 3,000 ms removes and searches again; armed no longer after that', async () => {
    backend.answer('hosting_content_search', [{ ...HIT_LP, installed: true }, HIT_WE]);
    const page = await contentShow();
    expect(addOf('luckperms')).toBeNull();
    await contentClick(trash('LuckPerms.jar'));
    expect(backend.callsOf('hosting_content_remove')).toEqual([]);
    const armed = trash('LuckPerms.jar');
    expect([armed.dataset.armed, armed.getAttribute('aria-label'), armed.title, armed.classList.contains('danger')]).toEqual([
      'true',
      'Press again to remove LuckPerms',
      'Press again to remove LuckPerms',
      true,
    ]);

    // Left alone, it disarms; the next press only arms again.
    await vi.advanceTimersByTimeAsync(3_000);
    expect(trash('LuckPerms.jar').dataset.armed).toBe('false');
    expect(trash('LuckPerms.jar').getAttribute('aria-label')).toBe('Remove LuckPerms');
    await contentClick(trash('LuckPerms.jar'));
    expect(backend.callsOf('hosting_content_remove')).toEqual([]);

    // Arming another item disarms the first.
    await contentClick(trash('EssentialsX.jar.disabled'));
    expect($$('[data-armed="true"]').map((b) => b.closest<HTMLElement>('[data-item]')!.dataset.item)).toEqual(['EssentialsX.jar.disabled']);
    await contentClick(trash('LuckPerms.jar'));

    backend.answer('hosting_content_list', [ESSENTIALS]);
    backend.answer('hosting_content_remove', [ESSENTIALS]);
    backend.answer('hosting_content_search', [HIT_LP, HIT_WE]);
    await vi.advanceTimersByTimeAsync(2_999);
    const searches = queries().length;
    await contentClick(trash('LuckPerms.jar'));
    expect(backend.callsOf('hosting_content_remove')).toEqual([{ id: 'lobby', file: 'LuckPerms.jar' }]);
    expect(itemRows().map((r) => r[0])).toEqual(['EssentialsX.jar.disabled']);
    expect(queries()).toHaveLength(searches + 1);
    expect(addOf('luckperms')).not.toBeNull();

    backend.answer('hosting_content_remove', fail("Couldn't remove EssentialsX.jar.disabled."));
    await contentClick(trash('EssentialsX.jar.disabled'));
    await contentClick(trash('EssentialsX.jar.disabled'));
    expect(toastsOf(page)).toEqual([['error', null, "Couldn't remove EssentialsX.jar.disabled."]]);
  });
});

describe('search and add', () => {
  it('the first search at once with ""; typing waits 320 ms after the last key; the field is trimmed', async () => {
    await contentShow();
    expect(backend.callsOf('hosting_content_search')).toEqual([{ id: 'lobby', query: '' }]);
    expect($('[data-query]')!.getAttribute('spellcheck')).toBe('false');
    await contentType('luc');
    await vi.advanceTimersByTimeAsync(100);
    await contentType('luckp');
    await vi.advanceTimersByTimeAsync(319);
    expect(queries()).toEqual(['']);
    await vi.advanceTimersByTimeAsync(1);
    expect(queries()).toEqual(['', 'luckp']);
    await contentType('  world ');
    await vi.advanceTimersByTimeAsync(320);
    expect(queries()).toEqual(['', 'luckp', 'world']);
  });

  it('the timer ends with the section', async () => {
    await contentShow();
    await contentType('luck');
    contentClose!();
    contentClose = null;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(queries()).toEqual(['']);
  });

  it('a slow answer after a newer one is dropped; the spinner waits for the newest', async () => {
    const slow = deferred();
    backend.answer('hosting_content_search', slow.promise, [HIT_WE]);
    await contentShow();
    expect($('[data-searching]')).not.toBeNull();
    await contentType('world');
    await vi.advanceTimersByTimeAsync(320);
    expect(hitRows().map((r) => r[0])).toEqual(['worldedit']);
    expect($('[data-searching]')).toBeNull();
    slow.resolve([HIT_LP]);
    await settle();
    expect(hitRows().map((r) => r[0])).toEqual(['worldedit']);
  });

  it('hits: download counts, Added or Add, the Modrinth page; nothing found; an error with Try again', async () => {
    backend.answer(
      'hosting_content_search',
      [
        { ...HIT_LP, slug: 'luck perms', downloads: 999, installed: true },
        { ...HIT_WE, slug: 'a', downloads: 1_499 },
        { ...HIT_WE, slug: 'b', downloads: 2_500_000 },
        { ...HIT_WE, slug: 'c', downloads: 12_000_000 },
      ],
      [],
      fail('Modrinth is not reachable right now.'),
      [HIT_WE],
    );
    const page = await contentShow();
    expect(hitRows()).toEqual([
      ['luck perms', '999', 'Added'],
      ['a', '1K', 'Add'],
      ['b', '2.5M', 'Add'],
      ['c', '12M', 'Add'],
    ]);
    await contentClick($('[data-hit="luck perms"] [data-link="modrinth"]'));
    expect(backend.callsOf(OPENER)).toEqual([{ url: 'https://modrinth.com/project/luck%20perms' }]);
    backend.answer(OPENER, fail('No browser.'));
    await contentClick($('[data-hit="a"] [data-link="modrinth"]'));
    expect(toastsOf(page)).toHaveLength(1);
    expect(toastsOf(page)[0][0]).toBe('error');

    await contentType('zzz');
    await vi.advanceTimersByTimeAsync(320);
    expect(text($('[data-nothing]'))).toBe('Nothing found');
    await contentType('zzzz');
    await vi.advanceTimersByTimeAsync(320);
    expect(text($('[data-error="search"]'))).toBe('Modrinth is not reachable right now. Try again');
    await contentClick($('[data-error="search"] button'));
    expect(queries().at(-1)).toBe('zzzz');
    expect(hitRows().map((r) => r[0])).toEqual(['worldedit']);
  });

  it.each([
    [false, 'LuckPerms added.'],
    [true, 'LuckPerms added. Restart the server to load it.'],
  ])('add (running %s): every Add waits, then the list is replaced and the hit marked', async (running, toast) => {
    const answer = deferred();
    backend.answer('hosting_content_list', [ESSENTIALS]);
    backend.answer('hosting_content_add', answer.promise);
    const page = await contentShow({}, running);
    expect(addOf('luckperms')!.disabled).toBe(false);
    await contentClick(addOf('luckperms'));
    expect(backend.callsOf('hosting_content_add')).toEqual([{ id: 'lobby', slug: 'luckperms', name: 'LuckPerms', iconUrl: '' }]);
    expect([addOf('luckperms')!.disabled, addOf('worldedit')!.disabled]).toEqual([true, true]);
    expect($('[data-hit="luckperms"] .spinner')).not.toBeNull();
    answer.resolve([LUCKPERMS, ESSENTIALS]);
    await settle();
    expect(itemRows().map((r) => r[0])).toEqual(['LuckPerms.jar', 'EssentialsX.jar.disabled']);
    expect(hitRows()).toEqual([
      ['luckperms', '2.5M', 'Added'],
      ['worldedit', '12M', 'Add'],
    ]);
    expect(addOf('worldedit')!.disabled).toBe(false);
    expect(toastsOf(page)).toEqual([['ok', null, toast]]);
  });

  it('a failed add toasts under its title and leaves the hit', async () => {
    backend.answer('hosting_content_add', fail('No file of it is for this server.'));
    const page = await contentShow();
    await contentClick(addOf('worldedit'));
    expect(toastsOf(page)).toEqual([['error', "Couldn't add WorldEdit", 'No file of it is for this server.']]);
    expect(addOf('worldedit')!.disabled).toBe(false);
  });
});

it('every text of the files and content sections in English, verbatim', async () => {
  const { en } = await import('../../lib/texts/en');
  const expected: Record<string, string> = {
    'srv.files.title': 'Server files',
    'srv.files.empty': 'This folder is empty.',
    'srv.files.keepsCopy': 'Saving keeps the old version as .bak.',
    'srv.files.savedRunning': 'Saved. Restart the server to use it.',
    'common.saved': 'Saved.',
    'common.save': 'Save',
    'common.close': 'Close',
    'srv.content.plugins': 'Plugins',
    'srv.content.mods': 'Mods',
    'srv.content.stopToChange': 'Stop the server to remove or turn off plugins and mods.',
    'srv.content.noPlugins': 'No plugins yet. Add one from the list.',
    'srv.content.noMods': 'No mods yet. Add one from the list.',
    'mods.addFromModrinth': 'Add from Modrinth',
    'srv.content.pluginsFor': 'Plugins built for this server, on Minecraft {mc}.',
    'srv.content.modsFor': 'Mods that run on a server, for Minecraft {mc}. Players may need them too.',
    'srv.content.searchPlugins': 'Search plugins',
    'mods.searchPlaceholder': 'Search mods',
    'mods.nothingFound': 'Nothing found',
    'mods.modrinthPage': 'Modrinth page',
    'mods.added': 'Added',
    'common.add': 'Add',
    'srv.content.added': '{name} added.',
    'srv.content.addedRestart': '{name} added. Restart the server to load it.',
    'srv.content.addFailed': "Couldn't add {name}",
    'mods.removeNamed': 'Remove {name}',
    'mods.turnOff': 'Turn off {name}',
    'mods.turnOn': 'Turn on {name}',
    'common.remove': 'Remove',
    'common.refresh': 'Refresh',
    'common.tryAgain': 'Try again',
    'srv.content.removeAgain': 'Press again to remove {name}',
  };
  expect(Object.fromEntries(Object.keys(expected).map((k) => [k, (en as Record<string, unknown>)[k]]))).toEqual(expected);
});
