import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const packHit = (id: string, extra: Record<string, unknown> = {}) => ({
  source: 'modrinth',
  id,
  name: `Pack ${id}`,
  author: 'Ann',
  description: `About ${id}`,
  iconUrl: '',
  downloads: 1_234_567,
  mcVersions: ['1.20.1'],
  loaders: ['fabric'],
  url: `https://example.test/${id}`,
  ...extra,
});
const packVersion = (id: string, releaseType = 'release', extra: Record<string, unknown> = {}) => ({
  id,
  name: `Version ${id}`,
  releaseType,
  mcVersions: ['1.20.1'],
  loaders: ['fabric'],
  date: '',
  size: 0,
  ...extra,
});
const searchAnswer = (results: unknown[], total = results.length, available = true) => ({ available, total, results });

let page: Awaited<ReturnType<typeof freshPage>>;
let close: (() => void) | null = null;
let packJob: typeof import('../../lib/state/packJob.svelte');

const flush = async () => {
  await settle();
  await settle();
};
async function open() {
  page = await freshPage();
  packJob = await import('../../lib/state/packJob.svelte');
  const { default: ModpackBrowser } = await import('./ModpackBrowser.svelte');
  close = await showScreen(ModpackBrowser);
  await flush();
}
async function click(el: Element | null) {
  (el as HTMLElement).click();
  await flush();
}
// A closing dialog leaves once its fade is over.
const fadeOut = () => vi.advanceTimersByTimeAsync(400);
async function setFilter(name: string, value: string) {
  const select = $(`[data-filter="${name}"]`) as HTMLSelectElement;
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  await flush();
}
function type(value: string) {
  const field = $('[data-search]') as HTMLInputElement;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}
const cards = () => $$('[data-pack]').map((c) => c.getAttribute('data-pack'));
const versionRows = () => $$('[data-version]').map((r) => r.getAttribute('data-version'));
const checkedVersion = () => ($('[data-version] input:checked') as HTMLInputElement | null)?.value ?? null;
const searches = () => backend.callsOf('modpack_search');

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  backend.answer('modpack_search', searchAnswer([packHit('a'), packHit('b')], 2));
  backend.answer('profile_game_versions', [
    { id: '1.21.4', stable: true },
    { id: '25w02a', stable: false },
    { id: '1.20.1', stable: true },
  ]);
  backend.answer('modpack_versions', [packVersion('v1')]);
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('modpack browser: searching', () => {
  it('opens with one search of every default, offers only stable versions, and shows the cards', async () => {
    await open();
    expect(searches()).toEqual([
      { source: 'modrinth', query: '', mc: null, loader: null, sort: 'relevance', offset: 0 },
    ]);
    expect(backend.callsOf('profile_game_versions')).toEqual([{ loader: 'vanilla' }]);
    expect($$('[data-filter="mc"] option').map((o) => o.textContent)).toEqual(['Any version', '1.21.4', '1.20.1']);
    expect(cards()).toEqual(['a', 'b']);
    const card = $('[data-pack="a"]')!;
    expect(text(card)).toContain('by Ann');
    expect(text(card)).toContain('1.2M');
    expect(text($('[data-chip="mc"]', card))).toBe('1.20.1');
    expect(text($('[data-chip="loader"]', card))).toBe('Fabric');
  });

  it('typing searches once 320 ms after the last key with the trimmed query; a filter change searches at once', async () => {
    await open();
    type('  sky');
    await vi.advanceTimersByTimeAsync(200);
    type('  sky block ');
    await vi.advanceTimersByTimeAsync(319);
    expect(searches()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(searches()).toHaveLength(2);
    expect(searches()[1].query).toBe('sky block');
    await setFilter('loader', 'quilt');
    await setFilter('mc', '1.20.1');
    await setFilter('sort', 'downloads');
    expect(searches().slice(2)).toEqual([
      { source: 'modrinth', query: 'sky block', mc: null, loader: 'quilt', sort: 'relevance', offset: 0 },
      { source: 'modrinth', query: 'sky block', mc: '1.20.1', loader: 'quilt', sort: 'relevance', offset: 0 },
      { source: 'modrinth', query: 'sky block', mc: '1.20.1', loader: 'quilt', sort: 'downloads', offset: 0 },
    ]);
  });

  it('a further page asks from the shown count and shows a repeated pack once', async () => {
    backend.answer('modpack_search', searchAnswer([packHit('a'), packHit('b')], 4), searchAnswer([packHit('b'), packHit('c')], 4));
    await open();
    await click($('[data-more]'));
    expect(searches()[1].offset).toBe(2);
    expect(cards()).toEqual(['a', 'b', 'c']);
    expect($('[data-more]')).not.toBeNull();
  });

  it('a further page answering after a filter change is dropped', async () => {
    backend.answer('modpack_search', searchAnswer([packHit('a')], 5));
    await open();
    const late = deferred();
    backend.answer('modpack_search', late.promise, searchAnswer([packHit('z')], 1));
    await click($('[data-more]'));
    await setFilter('loader', 'forge');
    late.resolve(searchAnswer([packHit('x')], 5));
    await flush();
    expect(cards()).toEqual(['z']);
    expect($('[data-more]')).toBeNull();
  });

  it('a failed further page shows the notice; its Try again starts from page one', async () => {
    backend.answer('modpack_search', searchAnswer([packHit('a')], 3), fail('Modrinth is down.'), searchAnswer([packHit('a')], 3));
    await open();
    await click($('[data-more]'));
    expect(text($('[data-error="search"]'))).toContain("Couldn't search for modpacks");
    expect(text($('[data-error="search"]'))).toContain('Modrinth is down.');
    expect(cards()).toEqual([]);
    await click($('[data-error="search"] button'));
    expect(searches()[2].offset).toBe(0);
    expect(cards()).toEqual(['a']);
  });

  it.each([
    ['CurseForge unavailable', searchAnswer([], 0, false), '[data-cf-unavailable]', "CurseForge search isn't available yet"],
    ['nothing found', searchAnswer([], 0), '[data-nothing]', 'No modpacks found'],
  ])('%s shows its notice', async (_, answer, selector, title) => {
    await open();
    backend.answer('modpack_search', answer);
    await click($('[data-source="curseforge"]'));
    expect(searches().at(-1)?.source).toBe('curseforge');
    expect(text($(selector))).toContain(title);
  });
});

describe('modpack browser: details', () => {
  it('no filters lists all versions and hides "Show all versions"; a loader filter lists matching ones until it is chosen', async () => {
    await open();
    await click($('[data-pack="a"]'));
    expect(backend.callsOf('modpack_versions')).toEqual([{ source: 'modrinth', id: 'a', mc: null, loader: null }]);
    expect($('[data-all-versions]')).toBeNull();
    await click($('.modal .btn:not([data-install])'));
    await fadeOut();
    expect($('[data-details]')).toBeNull();

    await setFilter('loader', 'fabric');
    await click($('[data-pack="a"]'));
    expect(backend.callsOf('modpack_versions')[1]).toEqual({ source: 'modrinth', id: 'a', mc: null, loader: 'fabric' });
    await click($('[data-all-versions]'));
    expect(backend.callsOf('modpack_versions')[2]).toEqual({ source: 'modrinth', id: 'a', mc: null, loader: null });
    expect($('[data-all-versions]')).toBeNull();
  });

  it.each([
    ['a release after betas', [packVersion('b1', 'beta'), packVersion('r1'), packVersion('r2')], 'r1'],
    ['all betas', [packVersion('b1', 'beta'), packVersion('b2', 'beta')], 'b1'],
    ['none', [], null],
  ])('%s: the first choice is %s', async (_, list, chosen) => {
    backend.answer('modpack_versions', list);
    await open();
    await click($('[data-pack="a"]'));
    expect(checkedVersion()).toBe(chosen);
    expect(($('[data-install]') as HTMLButtonElement).disabled).toBe(chosen === null);
    if (chosen === null) expect(text($('[data-no-versions]'))).toBe('No version fits the filters.');
  });

  it('a slower first pack\'s versions never replace the second\'s', async () => {
    await open();
    const slow = deferred();
    backend.answer('modpack_versions', slow.promise, [packVersion('second')]);
    await click($('[data-pack="a"]'));
    await click($('.modal .btn:not([data-install])'));
    await click($('[data-pack="b"]'));
    slow.resolve([packVersion('first')]);
    await flush();
    expect(versionRows()).toEqual(['second']);
  });

  it('a version row reads the range, loaders, date and size, with badges for other release types', async () => {
    backend.answer('modpack_versions', [
      packVersion('a1', 'release', { mcVersions: ['1.20', '1.20.1', '1.20.2'], loaders: ['fabric', 'quilt'], date: '2026-03-04T10:00:00Z', size: 3 * 1024 * 1024 }),
      packVersion('b1', 'beta', { loaders: [] }),
      packVersion('c1', 'alpha', { mcVersions: [], loaders: [] }),
      packVersion('d1', 'snapshot'),
    ]);
    await open();
    await click($('[data-pack="a"]'));
    const row = (id: string) => $(`[data-version="${id}"]`)!;
    expect(text($('[data-line]', row('a1')))).toBe('1.20 – 1.20.2 · Fabric, Quilt · Mar 4, 2026 · 3.0 MB');
    expect(text($('[data-line]', row('b1')))).toBe('1.20.1');
    expect(text($('[data-line]', row('c1')))).toBe('');
    expect([$('[data-badge]', row('a1')), text($('[data-badge]', row('b1'))), text($('[data-badge]', row('c1'))), text($('[data-badge]', row('d1')))]).toEqual([
      null,
      'Beta',
      'Alpha',
      'Alpha',
    ]);
  });

  it('Install starts the pack job with the pack and version and closes; a refusal keeps the dialog with its toast', async () => {
    await open();
    await click($('[data-pack="a"]'));
    expect(text($('[data-note="install"]'))).toContain('Makes a new profile named after Pack a');
    await click($('[data-install]'));
    expect(packJob.PackJob.request).toEqual({ modpack: { source: 'modrinth', id: 'a', versionId: 'v1', name: 'Pack a' } });
    await fadeOut();
    expect($('[data-details]')).toBeNull();

    await click($('[data-pack="b"]'));
    await click($('[data-install]'));
    expect(packJob.PackJob.request?.modpack?.id).toBe('a');
    expect($('[data-details="b"]')).not.toBeNull();
    expect(toastsOf(page).at(-1)).toEqual(['info', null, "A modpack is already installing. Wait until it's done."]);
  });

  it('a version with a manualUrl opens its page and starts no job', async () => {
    backend.answer('modpack_versions', [packVersion('m1', 'release', { manualUrl: 'https://example.test/files/m1' })]);
    await open();
    await click($('[data-pack="a"]'));
    expect(text($('[data-install]'))).toBe('Get on CurseForge');
    expect(text($('[data-note="manual"]'))).toContain("only allows downloading this pack on CurseForge's website");
    await click($('[data-install]'));
    expect(backend.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://example.test/files/m1' }]);
    expect(packJob.PackJob.request).toBeNull();
    expect($('[data-details="a"]')).not.toBeNull();
  });

  it('a failed version list shows its notice; Try again loads again', async () => {
    backend.answer('modpack_versions', fail('No network.'), [packVersion('v9')]);
    await open();
    await click($('[data-pack="a"]'));
    expect(text($('[data-error="versions"]'))).toContain("Couldn't load the versions");
    await click($('[data-error="versions"] button'));
    expect(versionRows()).toEqual(['v9']);
  });
});
