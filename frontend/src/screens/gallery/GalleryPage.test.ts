import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail, type Answer } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const gpItem = (id: number, kind: string, extra: Record<string, unknown> = {}) => ({
  id,
  kind,
  title: `${kind} ${id}`,
  author: 'Kai',
  created: new Date(NOW - 3_600_000).toISOString(),
  url: `https://quarven.net/g/${id}`,
  likes: 2,
  ...extra,
});

// The service's list answers by kind (any query), and item answers by path.
let gpLists: Record<string, Answer>;
let gpPaths: Record<string, Answer>;
let gpClose: (() => void) | null = null;

async function openGallery() {
  const p = await freshPage();
  const { default: GalleryPage } = await import('./GalleryPage.svelte');
  gpClose = await showScreen(GalleryPage);
  return p;
}

const listPaths = () => backend.callsOf('gallery_get').map((a) => String(a.path)).filter((path) => path.startsWith('/v1/gallery?'));
const tiles = () => $$('[data-item]');
const typeSearch = (value: string) => {
  const input = $('[data-search]') as HTMLInputElement;
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
};

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  gpLists = {
    preset: { items: [gpItem(1, 'preset', { preview: { changed: 3 } }), gpItem(2, 'theme'), gpItem(3, 'preset')], total: 40 },
    theme: { items: [gpItem(10, 'theme', { preview: { theme: 'Neon', background: '#80000000' } })], total: 12 },
    crosshair: { items: [] },
  };
  gpPaths = {};
  backend.route('gallery_get', (args) => {
    const path = String(args.path);
    if (Object.hasOwn(gpPaths, path)) return gpPaths[path];
    const kind = new URL(path, 'http://x').searchParams.get('kind') ?? '';
    return Object.hasOwn(gpLists, kind) ? gpLists[kind] : fail('Not found on the Quarven website.');
  });
});
afterEach(() => {
  gpClose?.();
  gpClose = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('gallery list', () => {
  it('opens on presets, newest first, dropping items of another kind and counting what is shown', async () => {
    await openGallery();
    expect(listPaths()).toEqual(['/v1/gallery?kind=preset&sort=new']);
    expect(tiles().map((t) => t.dataset.item)).toEqual(['1', '3']);
    expect(text($('[data-count]'))).toBe('2 presets');
    expect(text(tiles()[0])).toContain('3 features changed');
  });

  it('counts the service total when nothing was dropped; a kind tab shows six skeletons first', async () => {
    await openGallery();
    const answer = deferred();
    gpLists.theme = answer.promise;
    ($('[data-tab="theme"]') as HTMLElement).click();
    await settle();
    expect([tiles().length, $$('[data-skeleton]').length]).toEqual([0, 6]);
    answer.resolve({ items: [gpItem(10, 'theme')], total: 12 });
    await settle();
    expect(text($('[data-count]'))).toBe('12 HUD themes');
    expect(listPaths().at(-1)).toBe('/v1/gallery?kind=theme&sort=new');
  });

  it('keeps the items with a spinner while another sort loads, and drops an outdated answer', async () => {
    await openGallery();
    const slow = deferred();
    const fast = deferred();
    let turn = 0;
    backend.route('gallery_get', () => [slow.promise, fast.promise][turn++]);
    const select = $('[data-sort]') as HTMLSelectElement;
    for (const sort of ['liked', 'downloads']) {
      select.value = sort;
      select.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
    }
    expect([tiles().length, !!$('[data-spinner]')]).toEqual([2, true]);
    fast.resolve({ items: [gpItem(5, 'preset')] });
    await settle();
    slow.resolve({ items: [gpItem(6, 'preset')] });
    await settle();
    expect([tiles().map((t) => t.dataset.item), !!$('[data-spinner]')]).toEqual([['5'], false]);
    expect(listPaths().slice(1)).toEqual(['/v1/gallery?kind=preset&sort=liked', '/v1/gallery?kind=preset&sort=downloads']);
  });

  it('searches once, 280 ms after the last key, with q only when not blank', async () => {
    await openGallery();
    typeSearch('ne');
    await vi.advanceTimersByTimeAsync(200);
    typeSearch(' neon ');
    await vi.advanceTimersByTimeAsync(279);
    expect(listPaths()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    typeSearch('   ');
    await vi.advanceTimersByTimeAsync(280);
    expect(listPaths().slice(1)).toEqual(['/v1/gallery?kind=preset&sort=new&q=neon', '/v1/gallery?kind=preset&sort=new']);
  });

  it.each([
    ['preset', 'zzz', 'Nothing matches “zzz” Try another word, or switch to HUD themes or Crosshairs.'],
    ['theme', 'zzz', 'Nothing matches “zzz” Try another word, or switch to Presets or Crosshairs.'],
    ['crosshair', '', 'No crosshairs yet Shared crosshairs show up here once they are approved.'],
    ['preset', '', 'Nothing here yet Shared items show up here once they are approved. Yours could be the first.'],
  ])('tells an empty %s list with search "%s" as: %s', async (kind, search, notice) => {
    gpLists[kind] = { items: [], total: 0 };
    await openGallery();
    if (kind !== 'preset') ($(`[data-tab="${kind}"]`) as HTMLElement).click();
    if (search) typeSearch(search);
    await vi.advanceTimersByTimeAsync(300);
    expect(text($('[data-empty]'))).toBe(notice);
  });

  it('shows a failed load with the sentence and tries again', async () => {
    gpLists.preset = fail('The Quarven website is down.');
    await openGallery();
    expect(text($('[data-error]'))).toBe("Couldn't load the gallery The Quarven website is down. Try again");
    gpLists.preset = { items: [gpItem(1, 'preset')] };
    ($('[data-error] button') as HTMLElement).click();
    await settle();
    expect(tiles()).toHaveLength(1);
  });

  it('loads again on focus only when the last load began more than 60 s ago', async () => {
    await openGallery();
    await vi.advanceTimersByTimeAsync(59_000);
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(listPaths()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2_000);
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(listPaths()).toHaveLength(2);
  });
});

describe('gallery tiles and dialogs', () => {
  it('opens a tile by click, Enter or Space on the card, not by keys on its buttons', async () => {
    await openGallery();
    const tile = tiles()[0];
    for (const key of ['Enter', ' ']) {
      tile.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
      await settle();
      expect(text($('[role="dialog"] h2'))).toBe('preset 1');
      ($('[role="dialog"] footer .btn.ghost:not([data-report-toggle])') as HTMLElement).click();
      await vi.advanceTimersByTimeAsync(500);
      expect($('[role="dialog"]')).toBeNull();
    }
    tile.querySelector('[data-copy]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect($('[role="dialog"]')).toBeNull();
  });

  it('shows "Copied" for 1,800 ms after a copy, and counts the download', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    backend.answer('gallery_download', { downloads: 9 });
    const p = await openGallery();
    const copy = () => tiles()[0].querySelector('[data-copy]') as HTMLElement;
    copy().click();
    await settle();
    expect([text(copy()), writeText.mock.calls, backend.callsOf('gallery_download')]).toEqual([
      'Copied',
      [['https://quarven.net/g/1']],
      [{ id: '1' }],
    ]);
    expect(toastsOf(p)).toEqual([['ok', 'Link copied', 'Paste it in Quarven (settings > Paste code)']]);
    expect($('[role="dialog"]')).toBeNull();
    await vi.advanceTimersByTimeAsync(1_799);
    expect(text(copy())).toBe('Copied');
    await vi.advanceTimersByTimeAsync(1);
    expect(text(copy())).toBe('Copy link');
  });

  it('takes a change made in the detail dialog into the list', async () => {
    gpPaths['/v1/gallery/1'] = { item: gpItem(1, 'preset', { likes: 10, liked: true, downloads: 4 }), more: [] };
    await openGallery();
    tiles()[0].click();
    await settle();
    expect(text(tiles()[0].querySelector('[data-stat="likes"]'))).toBe('10');
    expect(tiles()[0].querySelector('[data-stat="likes"]')!.getAttribute('aria-pressed')).toBe('true');
  });

  it('moves from the detail to the creator and from the creator to an item', async () => {
    gpPaths['/v1/gallery/creator/Kai'] = { name: 'Kai', items: [gpItem(3, 'preset')] };
    await openGallery();
    tiles()[0].click();
    await settle();
    ($('[data-author]') as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(500);
    expect($$('[role="dialog"] h2').map(text)).toEqual(['Kai']);
    ($('[data-upload="3"]') as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(500);
    expect($$('[role="dialog"] h2').map(text)).toEqual(['preset 3']);
  });

  it('explains publishing in three steps and closes with "Got it"', async () => {
    await openGallery();
    ($('[data-publish]') as HTMLElement).click();
    await settle();
    expect($$('[data-publish-help] li').map(text)).toEqual([
      '1 Make a share code in game Open Quarven settings and press Copy code (for a preset or HUD theme), or copy the code in the Crosshair editor.',
      '2 Publish it from your Quarven account Sign in to your Quarven account, paste the code in the gallery section and give it a name.',
      '3 Wait for approval New items are checked first, then they show up here for everyone.',
    ]);
    expect(text($('[role="dialog"] h2'))).toBe('Publish yours');
    ($('[role="dialog"] footer .btn') as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(500);
    expect($('[role="dialog"]')).toBeNull();
  });
});
