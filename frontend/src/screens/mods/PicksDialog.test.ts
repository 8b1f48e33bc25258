import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const MC = '1.21.1';
const pick = (slug: string, name: string, kind = 'mod', extra: Record<string, unknown> = {}) => ({
  slug,
  id: `id-${slug}`,
  kind,
  note: '',
  name,
  description: `${name} text`,
  iconUrl: '',
  downloads: 1200,
  available: true,
  ...extra,
});
const SODIUM = pick('sodium', 'Sodium');
const IRIS = pick('iris', 'Iris');
const LITHIUM = pick('lithium', 'Lithium');
const BSL = pick('bsl', 'BSL', 'shader');
const COMPL = pick('compl', 'Complementary', 'shader');
const FAITH = pick('faithful', 'Faithful', 'resourcepack');
const OLD = pick('old', 'Old Mod', 'mod', { available: false });

let close: (() => void) | null = null;
let page: Awaited<ReturnType<typeof freshPage>>;
let changed: string[] = [];

async function open(props: Record<string, unknown> = {}) {
  page = await freshPage();
  page.AppState.versions = { recommended: [], versions: [{ mc: MC, installed: true }], instances: [] } as never;
  close?.();
  const { default: PicksDialog } = await import('./PicksDialog.svelte');
  changed = [];
  close = await showScreen(PicksDialog, { mc: MC, onclose: () => {}, onchanged: (k: string) => changed.push(k), ...props });
  await flush();
}

const flush = async () => {
  await settle();
  await settle();
};
const card = (slug: string) => $(`[data-pick$=":${slug}"]`);
const tick = (slug: string) => $('[data-tick]', card(slug)!) as HTMLInputElement | null;
const addOf = (slug: string) => $('[data-act="add"]', card(slug)!) as HTMLButtonElement | null;
const cards = () => $$('[data-pick]').map((c) => c.getAttribute('data-pick'));
async function click(el: Element | null) {
  (el as HTMLElement).click();
  await flush();
}
async function select(...slugs: string[]) {
  for (const s of slugs) await click(tick(s));
}
const cached = (picks: unknown[], ageSecs = 10) => ({ picks, ageSecs });

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-06-01T12:00:00Z'));
  backend.answer('picks_installed', []);
  backend.answer('picks_cached', cached([SODIUM, IRIS, LITHIUM, BSL, COMPL, FAITH]));
  backend.answer('picks_listing', []);
  backend.answer('picks_refresh', cached([SODIUM, IRIS, LITHIUM, BSL, COMPL, FAITH], 0));
  backend.answer('mods_add', []);
  backend.answer('packs_add', {});
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('picks: loading', () => {
  it.each([
    [120, 1],
    [119, 0],
  ])('a cache %i s old is shown, and refreshed behind it %i times', async (age, refreshes) => {
    const later = deferred();
    backend.answer('picks_refresh', later.promise);
    backend.answer('picks_cached', cached([SODIUM, IRIS], age));
    await open();
    expect(cards()).toEqual(['mod:sodium', 'mod:iris']);
    expect(backend.callsOf('picks_refresh')).toHaveLength(refreshes);
    if (refreshes) expect(text($('[data-refreshing]'))).toBe('Checking for new picks…');
  });

  it('without a cache: the filter’s listing rows with notes while the first refresh runs, then the picks', async () => {
    const later = deferred();
    const listing = deferred();
    backend.answer('picks_cached', fail('disk trouble'));
    backend.answer('picks_refresh', later.promise);
    backend.answer('picks_listing', listing.promise);
    await open();
    // Nothing known yet: four plain blocks.
    expect($$('[data-placeholder]')).toHaveLength(4);
    listing.resolve([
      { slug: 'sodium', kind: 'mod', note: 'Faster frames' },
      { slug: 'bsl', kind: 'shader', note: 'Soft light' },
    ]);
    await flush();
    expect($$('[data-listing]').map((r) => text(r))).toEqual(['Mod Faster frames', 'Shader Soft light']);
    await click($('[data-filter="shader"]'));
    expect($$('[data-listing]').map((r) => r.getAttribute('data-listing'))).toEqual(['shader:bsl']);
    expect(text($('[data-filter="shader"]'))).toBe('Shaders1');
    later.resolve(cached([SODIUM, BSL]));
    await flush();
    expect($$('[data-listing]')).toHaveLength(0);
    expect(cards()).toEqual(['shader:bsl']);
  });

  it('a refresh failing over a list keeps it with a retry; with nothing shown it is the load error', async () => {
    backend.answer('picks_cached', cached([SODIUM], 500));
    backend.answer('picks_refresh', fail('offline'));
    await open();
    expect(cards()).toEqual(['mod:sodium']);
    expect(text($('[data-refresh-failed]'))).toBe("Couldn't check for new picks, so this is the last list you saw. Try again");
    expect($('[data-load-error]')).toBeNull();

    backend.answer('picks_cached', null);
    await open();
    expect(text($('[data-load-error]'))).toBe("Couldn't load the picks Offline Try again");
    expect($('[data-refresh-failed]')).toBeNull();
    backend.answer('picks_refresh', cached([IRIS]));
    await click($('[data-load-error] button'));
    expect(cards()).toEqual(['mod:iris']);
  });

  it('runs one refresh at a time', async () => {
    const later = deferred();
    backend.answer('picks_cached', cached([SODIUM], 500));
    backend.answer('picks_refresh', fail('offline'));
    await open();
    backend.answer('picks_refresh', later.promise);
    const retry = $('[data-refresh-failed] button') as HTMLButtonElement;
    await click(retry);
    retry.disabled = false;
    retry.click();
    await flush();
    expect(backend.callsOf('picks_refresh')).toHaveLength(2);
    later.resolve(cached([SODIUM, IRIS]));
    await flush();
    expect(cards()).toEqual(['mod:sodium', 'mod:iris']);
  });

  it('an empty list says the curator has none; an empty filter says so', async () => {
    backend.answer('picks_cached', null);
    backend.answer('picks_refresh', cached([]));
    await open();
    expect(text($('[data-none]'))).toBe("No picks yet Quarven hasn't added any picks yet. Check back soon.");
    expect($('.modal footer')).toBeNull();
    backend.answer('picks_cached', cached([SODIUM]));
    await open();
    await click($('[data-filter="resourcepack"]'));
    expect(text($('[data-none-here]'))).toBe('Nothing in this category yet.');
  });
});

describe('picks: cards', () => {
  it('added by slug or by id; a failed installed list leaves Add on every available pick', async () => {
    backend.answer('picks_cached', cached([SODIUM, IRIS, LITHIUM, OLD]));
    backend.answer('picks_installed', ['sodium', 'id-iris']);
    await open();
    const action = (slug: string) => text(card(slug)!.querySelector('.action'));
    expect(['sodium', 'iris', 'lithium', 'old'].map(action)).toEqual(['Added', 'Added', 'Add', 'Not for 1.21.1']);
    expect([tick('sodium'), tick('iris'), tick('lithium'), tick('old')].map(Boolean)).toEqual([false, false, true, false]);

    backend.answer('picks_installed', fail('no disk'));
    await open();
    expect(['sodium', 'iris', 'lithium'].map((s) => addOf(s) !== null)).toEqual([true, true, true]);
  });

  it.each([
    ['this instance running locks a mod', MC, 'running', 'sodium', true],
    ['this instance preparing locks a mod', MC, 'preparing', 'sodium', true],
    ['another instance running leaves a mod free', '1.20.1', 'running', 'sodium', false],
    ['any game locks a pack', '1.20.1', 'running', 'faithful', true],
    ['idle locks nothing', MC, 'idle', 'faithful', false],
  ])('%s', async (_name, gameMc, phase, slug, locked) => {
    await open();
    Object.assign(page.GameState, { mc: gameMc, phase });
    await flush();
    expect(addOf(slug)!.disabled).toBe(locked);
    expect(addOf(slug)!.title).toBe(locked ? 'Close the game to add things.' : '');
  });

  it('a single add: mods_add for a mod, packs_add with allowOther true for a pack, marked added, toast, onchanged', async () => {
    await open();
    await click(addOf('bsl'));
    await click(addOf('sodium'));
    expect(backend.callsOf('packs_add')).toEqual([{ mc: MC, kind: 'shader', slug: 'bsl', allowOther: true }]);
    expect(backend.callsOf('mods_add')).toEqual([{ mc: MC, slug: 'sodium' }]);
    expect([$('[data-added]', card('bsl')!), $('[data-added]', card('sodium')!)].every(Boolean)).toBe(true);
    expect(changed).toEqual(['shader', 'mod']);
    expect(toastsOf(page).slice(-2)).toEqual([
      ['ok', 'Added', 'BSL is added to 1.21.1, with what it needs.'],
      ['ok', 'Added', 'Sodium is added to 1.21.1, with what it needs.'],
    ]);
    backend.answer('mods_add', fail('No room'));
    await click(addOf('iris'));
    expect(toastsOf(page).at(-1)).toEqual(['error', "Couldn't add Iris", 'No room']);
    expect(addOf('iris')).not.toBeNull();
  });

  it('a single add and a batch exclude each other', async () => {
    const slow = deferred();
    backend.answer('mods_add', slow.promise);
    await open();
    await select('iris', 'lithium');
    await click(addOf('sodium'));
    expect(addOf('iris')!.disabled).toBe(true);
    expect(tick('iris')!.disabled).toBe(true);
    expect(($('[data-add-selected]') as HTMLButtonElement).disabled).toBe(true);
    slow.resolve([]);
    await flush();
    backend.answer('mods_add', deferred().promise);
    await click($('[data-add-selected]'));
    expect(addOf('bsl')!.disabled).toBe(true);
    expect(($('[data-select-all]') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('picks: adding the selected', () => {
  it('three selected, one added meanwhile and one mod of the running instance: one add, two skips, one success toast', async () => {
    backend.answer('picks_cached', cached([LITHIUM, IRIS, SODIUM]));
    await open();
    await select('lithium', 'iris', 'sodium');
    await click(addOf('iris'));
    const before = backend.callsOf('mods_add').length;
    // The game of this instance starts while Lithium goes in.
    backend.route('mods_add', () => {
      Object.assign(page.GameState, { mc: MC, phase: 'running' });
      return [];
    });
    await click($('[data-add-selected]'));
    expect(backend.callsOf('mods_add').slice(before)).toEqual([{ mc: MC, slug: 'lithium' }]);
    expect(text($('[data-summary] strong'))).toBe('Added 1 pick');
    expect(text($('[data-added-names]'))).toBe('Lithium');
    expect($$('[data-skipped-line]').map(text)).toEqual([
      'Skipped Iris (already added)',
      'Skipped Sodium (Close the game to add things.)',
    ]);
    expect(toastsOf(page).at(-1)).toEqual(['ok', 'Picks added', '1 pick is added to 1.21.1, with what it needs.']);
    expect(text($('[data-selected-text]'))).toBe('Tick several picks to add them in one go.');
  });

  it('one failing add among two good ones: the error toast, the reason listed, the batch goes on', async () => {
    backend.answer('picks_cached', cached([SODIUM, LITHIUM, IRIS]));
    backend.route('mods_add', (a) => (a.slug === 'lithium' ? fail('No build for this version') : []));
    await open();
    await select('sodium', 'lithium', 'iris');
    await click($('[data-add-selected]'));
    expect(backend.callsOf('mods_add').map((a) => a.slug)).toEqual(['sodium', 'lithium', 'iris']);
    expect(toastsOf(page).filter((t) => t[1] === 'Picks added')).toEqual([
      ['error', 'Picks added', "1 pick couldn't be added. The list says why."],
    ]);
    expect(text($('[data-summary] strong'))).toBe('Added 2 picks');
    expect(text($('[data-added-names]'))).toBe('Sodium, Iris');
    expect($$('[data-failed-line]').map(text)).toEqual(["Couldn't add Lithium: No build for this version"]);
    expect($('[data-summary]')!.classList.contains('error')).toBe(true);
    await click($('[data-summary] [data-dismiss]'));
    expect($('[data-summary]')).toBeNull();
  });

  it('on Shaders, "Select all" takes the selectable shaders and keeps the mods; shown only with two selectable', async () => {
    backend.answer('picks_installed', ['compl']);
    backend.answer('picks_cached', cached([SODIUM, BSL, COMPL, pick('seus', 'SEUS', 'shader'), pick('dead', 'Dead', 'shader', { available: false }), FAITH]));
    await open();
    await select('sodium');
    await click($('[data-filter="shader"]'));
    expect(text($('[data-select-all]'))).toBe('Select all');
    await click($('[data-select-all]'));
    expect(text($('[data-selected-text]'))).toBe('3 selected');
    expect(text($('[data-select-all]'))).toBe('Select none');
    await click($('[data-select-all]'));
    expect(text($('[data-selected-text]'))).toBe('1 selected');
    await click($('[data-filter="resourcepack"]'));
    expect($('[data-select-all]')).toBeNull();
  });

  it('packs go with allowOther true; onchanged once per changed kind; everything skipped toasts nothing', async () => {
    await open();
    await select('sodium', 'iris', 'bsl', 'compl', 'faithful');
    await click($('[data-add-selected]'));
    expect(backend.callsOf('packs_add')).toEqual([
      { mc: MC, kind: 'shader', slug: 'bsl', allowOther: true },
      { mc: MC, kind: 'shader', slug: 'compl', allowOther: true },
      { mc: MC, kind: 'resourcepack', slug: 'faithful', allowOther: true },
    ]);
    expect(changed).toEqual(['mod', 'shader', 'resourcepack']);

    await select('lithium');
    await click(addOf('lithium'));
    const toasts = toastsOf(page).length;
    await click($('[data-add-selected]'));
    expect(text($('[data-summary] strong'))).toBe('Nothing was added');
    expect(toastsOf(page)).toHaveLength(toasts);
  });

  it('shows its progress, and goes on after the dialog closed with onchanged still reaching the page', async () => {
    const adds = [deferred(), deferred(), deferred()];
    let n = 0;
    backend.route('mods_add', () => adds[n++].promise);
    backend.answer('picks_cached', cached([SODIUM, IRIS, LITHIUM]));
    await open();
    await select('sodium', 'iris', 'lithium');
    expect(text($('[data-add-selected]'))).toBe('Add 3 selected');
    await click($('[data-add-selected]'));
    expect(text($('[data-progress-text]'))).toBe('Adding 1 of 3: Sodium');
    expect($('[data-bar]')!.getAttribute('data-bar')).toBe('0');
    expect($('[role="progressbar"]')!.getAttribute('aria-label')).toBe('Adding the selected picks');
    adds[0].resolve([]);
    await flush();
    expect(text($('[data-progress-text]'))).toBe('Adding 2 of 3: Iris');
    expect($('[data-bar]')!.getAttribute('data-bar')).toBe('33');
    close!();
    close = null;
    adds[1].resolve([]);
    adds[2].resolve([]);
    await flush();
    expect(backend.callsOf('mods_add').map((a) => a.slug)).toEqual(['sodium', 'iris', 'lithium']);
    expect(changed).toEqual(['mod']);
    expect(toastsOf(page).at(-1)).toEqual(['ok', 'Picks added', '3 picks are added to 1.21.1, with what they need.']);
  });
});

describe('picks and updates: texts', () => {
  const KEYS = `picks.title picks.lead picks.filterLabel picks.all mods.tab.mods mods.tab.resourcepacks mods.tab.shaders
    picks.kind.mod picks.kind.resourcepack picks.kind.shader picks.multi.selectAll picks.multi.selectNone picks.refreshFailed
    common.tryAgain picks.refreshing picks.multi.addedCount picks.multi.noneAdded picks.multi.failedLine picks.multi.skippedLine
    common.dismiss picks.loadFailed picks.noneTitle picks.noneText picks.noneHere picks.multi.selectOne mods.added picks.notFor
    picks.notForHint common.add picks.closeGame picks.multi.adding picks.multi.progressLabel picks.multi.clear picks.multi.selected
    picks.multi.hint picks.multi.addSelected picks.multi.alreadyAdded picks.multi.failedToast picks.multi.doneTitle
    picks.multi.addedToast picks.added picks.addedTitle mods.toast.cantAdd updates.title updates.lead updates.locked
    updates.checkFailed updates.looking updates.allCurrent updates.allCurrentText updates.off updates.newVersion updates.update
    updates.undo updates.undoHint updates.safe common.close updates.updateAll updates.doneOne updates.doneMany updates.doneTitle
    updates.failedSome updates.failedTitle updates.nothingNow updates.undone updates.undoFailed updates.check updates.checkHint
    picks.open updates.undoAgain`.split(/\s+/);

  it('every key is in the English table; the curator is named where the texts name him', async () => {
    const { en } = await import('../../lib/texts/en');
    const { tr } = await import('../../lib/i18n.svelte');
    const { ABOUT } = await import('../../lib/about');
    expect(KEYS.filter((k) => !Object.hasOwn(en, k))).toEqual([]);
    expect([
      tr('picks.title', { curator: ABOUT.curator }),
      tr('picks.open', { curator: ABOUT.curator }),
      tr('picks.noneText', { curator: ABOUT.curator }),
      tr('updates.updateAll', { count: 1 }),
      tr('updates.updateAll', { count: 4 }),
      tr('picks.multi.addedToast', { count: 2, mc: 'X' }),
    ]).toEqual([
      "Quarven's picks",
      "Quarven's picks",
      "Quarven hasn't added any picks yet. Check back soon.",
      'Update 1',
      'Update all 4',
      '2 picks are added to X, with what they need.',
    ]);
  });
});
