import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../testing/fakeBackend';
import { freshPage, settle, toastsOf } from '../testing/freshPage';
import type { GalleryItem } from './gallery';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

type Gallery = typeof import('./gallery');
let g: Gallery;
let page: Awaited<ReturnType<typeof freshPage>>;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-03-06T12:00:00Z'));
  page = await freshPage();
  g = await import('./gallery');
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

const item = (extra: Partial<GalleryItem> = {}): GalleryItem => ({ id: 7, kind: 'theme', title: 'Neon', author: 'Kai', url: 'https://quarven.net/g/7', ...extra });

describe('gallery item figures', () => {
  it.each([
    [-1, undefined],
    [NaN, undefined],
    ['3', undefined],
    [Infinity, undefined],
    [2.7, 2],
    [0, 0],
  ])('counts %s as %s', (value, shown) => {
    expect(g.normalizeCount(value)).toBe(shown);
  });

  it('takes imports as downloads only when neither downloads nor applies is usable', () => {
    expect(g.galleryStats(item({ imports: 5, likes: 3 }))).toEqual({ downloads: 5, likes: 3 });
    expect(g.galleryStats(item({ downloads: -1, applies: 'x' as never }))).toEqual({ downloads: 0, likes: undefined });
    expect(g.galleryStats(item({ imports: 5, applies: 2.5, likes: -2 }))).toEqual({ downloads: undefined, applies: 2, likes: undefined });
  });

  it.each([
    [{ creator: '  Kai B  ' }, 'Kai B'],
    [{ creator: { name: ' Studio ' } }, 'Studio'],
    [{ creator: '   ' }, 'Kai'],
    [{ creator: { name: '' } }, 'Kai'],
    [{}, 'Kai'],
  ])('names the creator of %o as %s', (extra, name) => {
    expect(g.creatorName(item(extra))).toBe(name);
  });

  it('labels kinds, any other as a preset', () => {
    expect(['theme', 'crosshair', 'preset', 'skin', undefined].map(g.galleryKindLabel)).toEqual(['HUD theme', 'Crosshair', 'Preset', 'Preset', 'Preset']);
  });

  it('builds list paths with q only for a search that is not blank, values encoded', () => {
    expect(g.galleryListPath('theme', 'new', '   ')).toBe('/v1/gallery?kind=theme&sort=new');
    expect(g.galleryListPath('preset', 'applied_week', ' neon & co ')).toBe('/v1/gallery?kind=preset&sort=applied_week&q=neon%20%26%20co');
    expect([g.galleryItemPath('a/b'), g.galleryCreatorPath('Kai B')]).toEqual(['/v1/gallery/a%2Fb', '/v1/gallery/creator/Kai%20B']);
  });

  it('has a crosshair preview only with a non-empty row list', () => {
    expect([{ rows: ['#'] }, { rows: [] }, { rows: '#' }, undefined].map((preview) => g.hasCrosshairPreview(item({ preview })))).toEqual([true, false, false, false]);
  });
});

describe('liking an item', () => {
  it('changes at once, sends one request for a double click, and takes the answer', async () => {
    const answer = deferred();
    backend.answer('gallery_like', answer.promise);
    const it1 = item({ likes: 4, liked: false });
    void g.toggleGalleryLike(it1);
    void g.toggleGalleryLike(it1);
    expect([it1.liked, it1.likes, g.likeInFlight(it1)]).toEqual([true, 5, true]);
    answer.resolve({ likes: 9, liked: true });
    await settle();
    expect([it1.liked, it1.likes, g.likeInFlight(it1)]).toEqual([true, 9, false]);
    expect(backend.callsOf('gallery_like')).toEqual([{ id: 7, like: true }]);
  });

  it('never goes below 0, and a failure puts both values back with a toast', async () => {
    backend.answer('gallery_like', fail('The website is down.'));
    const it1 = item({ likes: 0, liked: true });
    const done = g.toggleGalleryLike(it1);
    expect([it1.liked, it1.likes]).toEqual([false, 0]);
    await done;
    expect([it1.liked, it1.likes]).toEqual([true, 0]);
    expect(toastsOf(page)).toEqual([['error', "Couldn't save the like", 'The website is down.']]);
  });

  it('applies an answer: like state, and counts only when numeric', () => {
    const it1 = item({ likes: 1, downloads: 3, applies: 2 });
    g.applyGalleryAnswer(it1, { liked: true, likes: 8, downloads: 'x', applies: 5 });
    expect([it1.liked, it1.likes, it1.downloads, it1.applies]).toEqual([true, 8, 3, 5]);
  });
});

describe('copying a link', () => {
  it('copies nothing for an item without a link, says so and counts no download', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    expect(await g.copyGalleryLink(item({ url: '' }))).toBe(false);
    expect(await g.copyGalleryLink(item({ url: undefined }))).toBe(false);
    await settle();
    expect(writeText).not.toHaveBeenCalled();
    expect(backend.callsOf('gallery_download')).toEqual([]);
    expect(toastsOf(page).map((t) => t[2])).toEqual([
      "Couldn't copy the link. Your clipboard may be blocked.",
      "Couldn't copy the link. Your clipboard may be blocked.",
    ]);
  });
});
