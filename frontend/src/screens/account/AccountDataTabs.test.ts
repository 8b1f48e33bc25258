// The account page's share-link, gallery-entry and your-data tabs against the fake back end.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail, type Answer } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text, type Page } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const DAY = 86_400_000;

let dtPage: Page;
let dtGets: Record<string, Answer>;
let dtPosts: Record<string, (body: Record<string, unknown>) => Answer>;
let dtClose: (() => void) | null = null;
let dtWrite: ReturnType<typeof vi.fn>;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  dtGets = {};
  dtPosts = {};
  backend.route('me_get', (a) => (Object.hasOwn(dtGets, String(a.path)) ? dtGets[String(a.path)] : fail('Not found on the Quarven website.')));
  backend.route('me_post', (a) => dtPosts[String(a.path)]?.(a.body as Record<string, unknown>) ?? null);
  dtWrite = vi.fn(async () => {});
  Object.defineProperty(navigator, 'clipboard', { value: { writeText: dtWrite }, configurable: true });
  dtPage = await freshPage();
});
afterEach(() => {
  dtClose?.();
  dtClose = null;
  vi.useRealTimers();
});

async function dtShow(file: 'SharesTab' | 'GalleryEntriesTab' | 'DataTab', props: Record<string, unknown> = {}) {
  const modules = {
    SharesTab: () => import('./SharesTab.svelte'),
    GalleryEntriesTab: () => import('./GalleryEntriesTab.svelte'),
    DataTab: () => import('./DataTab.svelte'),
  };
  const { default: Tab } = await modules[file]();
  dtClose = await showScreen(Tab, { info: { name: 'Alex' }, onchange: () => {}, ...props });
}
const dtClick = async (selector: string, root: ParentNode = document) => {
  ($(selector, root) as HTMLElement).click();
  await settle();
  await settle();
};
const dtDialog = () => $('[aria-modal="true"]');
const dtConfirm = () => $('[aria-modal="true"] [data-confirm]') as HTMLButtonElement;
const dtPostsOf = (path: string) => backend.callsOf('me_post').filter((a) => a.path === path).map((a) => a.body);
const dtGetsOf = (path: string) => backend.callsOf('me_get').filter((a) => a.path === path).length;

describe('share links tab', () => {
  const SHARES = [
    { id: 'x1', url: 'https://quarven.net/s/x1', views: 12, created: NOW - 3 * DAY },
    { id: 'x2', url: 'https://quarven.net/s/x2', views: 1500, created: NOW - DAY },
  ];

  it('lists each link without its scheme; Copy copies it, or shows it when the clipboard refuses', async () => {
    dtGets['/v1/me/shares'] = { shares: SHARES };
    await dtShow('SharesTab');
    expect($$('[data-share] [data-row]').map(text)).toEqual(['quarven.net/s/x1 · 12 views · Mar 3, 2026', 'quarven.net/s/x2 · 1,500 views · Mar 5, 2026']);
    await dtClick('[data-share="x1"] [data-copy]');
    expect(dtWrite).toHaveBeenCalledWith('https://quarven.net/s/x1');
    dtWrite.mockRejectedValueOnce(new Error('denied'));
    await dtClick('[data-share="x2"] [data-copy]');
    expect(toastsOf(dtPage)).toEqual([
      ['ok', null, 'Copied'],
      ['info', null, 'https://quarven.net/s/x2'],
    ]);
  });

  it('deletes a link after asking, without loading the list again; a failure keeps the dialog', async () => {
    dtGets['/v1/me/shares'] = { shares: SHARES };
    let refuse = true;
    dtPosts['/v1/me/shares/delete'] = () => (refuse ? fail('Service unavailable.') : {});
    await dtShow('SharesTab');
    await dtClick('[data-share="x1"] [data-delete]');
    expect(text($('[aria-modal="true"] h2'))).toBe('Delete share link');
    expect(text(dtDialog())).toContain("Delete this link? Anyone who has it can't open it anymore.");
    await dtClick('[aria-modal="true"] [data-confirm]');
    expect(toastsOf(dtPage)).toEqual([['error', "Couldn't delete it", 'Service unavailable.']]);
    expect(dtDialog()).not.toBeNull();
    refuse = false;
    await dtClick('[aria-modal="true"] [data-confirm]');
    await vi.advanceTimersByTimeAsync(500);
    expect(dtPostsOf('/v1/me/shares/delete')).toEqual([{ id: 'x1' }, { id: 'x1' }]);
    expect($$('[data-share]').map((r) => r.dataset.share)).toEqual(['x2']);
    expect(toastsOf(dtPage).at(-1)).toEqual(['ok', null, 'Link deleted.']);
    expect(dtDialog()).toBeNull();
    expect(dtGetsOf('/v1/me/shares')).toBe(1);
  });

  it('says "No share links yet." without links, and shows a failure with "Try again"', async () => {
    dtGets['/v1/me/shares'] = {};
    await dtShow('SharesTab');
    expect(text($('[data-none]'))).toBe('No share links yet.');
    dtClose!();
    dtGets['/v1/me/shares'] = fail('The Quarven website is down.');
    await dtShow('SharesTab');
    expect(text($('[data-error]'))).toBe('The Quarven website is down. Try again');
  });
});

describe('gallery entries tab', () => {
  const entry = (id: string, more: Record<string, unknown> = {}) => ({
    id,
    title: `Entry ${id}`,
    kind: 'theme',
    created: NOW - 2 * DAY,
    approved: true,
    url: `https://quarven.net/g/${id}`,
    imports: 30,
    game: 20,
    web: 10,
    pageViews: 55,
    lastWeek: 4,
    days: [],
    ...more,
  });
  const STATS = {
    totals: { imports: 1200, lastWeek: 31, live: 2, inReview: 1 },
    days: 30,
    entries: [
      entry('t1', { rank: 2, ofKind: 14, days: [{ day: NOW - DAY, game: 6, web: 2, page: 9 }, { day: NOW, game: 1, web: 3, page: 0 }] }),
      entry('p1', { kind: 'preset', rank: 3 }),
      entry('c1', { kind: 'crosshair', approved: false }),
      entry('w1', { kind: 'waypoints<b>', title: '<img src=x>', days: [{ game: 'lots', web: 0 }] }),
    ],
  };
  const dtEntry = (id: string) => $(`[data-entry="${id}"]`)!;

  it('shows the totals, and per entry its kind, status, figures and chart', async () => {
    dtGets['/v1/me/gallery/stats'] = STATS;
    await dtShow('GalleryEntriesTab');
    expect($$('[data-total] dd').map(text)).toEqual(['1,200', '31', '2', '1']);
    expect(['t1', 'p1', 'c1', 'w1'].map((id) => [text($('[data-title]', dtEntry(id))), text($('[data-kind]', dtEntry(id))), text($('[data-status]', dtEntry(id)))])).toEqual([
      ['Entry t1', '· HUD theme · Mar 4, 2026', 'Live · #2 of 14'],
      ['Entry p1', '· Preset · Mar 4, 2026', 'Live'],
      ['Entry c1', '· Crosshair · Mar 4, 2026', 'Waiting for review'],
      ['<img src=x>', '· waypoints<b> · Mar 4, 2026', 'Live'],
    ]);
    expect($('[data-delete]', dtEntry('t1'))!.getAttribute('aria-label')).toBe('Delete Entry t1');
    expect($$('[data-figure] dd', dtEntry('t1')).map(text)).toEqual(['30', '20', '10', '55', '4']);
    const chart = $('[data-chart]', dtEntry('t1'))!;
    expect(text(chart.querySelector('figcaption'))).toBe('Imports per day, last 30 days');
    const bars = $$('[data-day]', chart).map((g) =>
      ['game', 'web'].map((k) => ['x', 'y', 'width', 'height'].map((a) => g.querySelector(`[data-bar="${k}"]`)!.getAttribute(a))),
    );
    expect(bars).toEqual([
      [
        ['7.50', '18.00', '35.00', '42.00'],
        ['7.50', '4.00', '35.00', '14.00'],
      ],
      [
        ['57.50', '53.00', '35.00', '7.00'],
        ['57.50', '32.00', '35.00', '21.00'],
      ],
    ]);
    expect(text($('[data-day="0"] title', chart))).toBe('Mar 5, 2026: 6 in game, 2 on the website, 9 page views');
    expect(text(chart.querySelector('.legend'))).toBe('loaded in game opened on the website last 30 days');
    expect($('[data-chart] [data-bar="game"]', dtEntry('w1'))!.getAttribute('height')).toBe('0.00');
    await dtClick('[data-copy]', dtEntry('p1'));
    expect(dtWrite).toHaveBeenCalledWith('https://quarven.net/g/p1');
  });

  it('deletes an entry after asking and loads again; a failure says so and keeps the dialog', async () => {
    dtGets['/v1/me/gallery/stats'] = STATS;
    let refuse = true;
    dtPosts['/v1/me/gallery/delete'] = () => (refuse ? fail('Not yours.') : {});
    await dtShow('GalleryEntriesTab');
    await dtClick('[data-delete]', dtEntry('p1'));
    expect(text($('[aria-modal="true"] h2'))).toBe('Delete Entry p1');
    expect(text(dtDialog())).toContain('Delete this entry from the gallery? Its share link keeps working.');
    await dtClick('[aria-modal="true"] [data-confirm]');
    expect(toastsOf(dtPage)).toEqual([['error', "Couldn't delete it", 'Not yours.']]);
    expect(dtDialog()).not.toBeNull();
    refuse = false;
    dtGets['/v1/me/gallery/stats'] = { ...STATS, entries: [] };
    await dtClick('[aria-modal="true"] [data-confirm]');
    await vi.advanceTimersByTimeAsync(500);
    expect(dtPostsOf('/v1/me/gallery/delete')).toEqual([{ id: 'p1' }, { id: 'p1' }]);
    expect(toastsOf(dtPage).at(-1)).toEqual(['ok', null, 'Entry deleted.']);
    expect(dtDialog()).toBeNull();
    expect(dtGetsOf('/v1/me/gallery/stats')).toBe(2);
    expect(text($('[data-none]'))).toBe("You haven't published anything yet. In game, open Browse and click Publish.");
  });

  it('"Open the gallery" shows once the gallery page is there and goes to it', async () => {
    dtGets['/v1/me/gallery/stats'] = fail('Down.');
    await dtShow('GalleryEntriesTab');
    expect($('[data-open-gallery]')).toBeNull();
    expect(text($('[data-error]'))).toBe('Down. Try again');
    dtClose!();
    const { default: Probe } = await import('../../lib/testing/ProbeScreen.svelte');
    dtPage.registerScreen('gallery', Probe);
    await dtShow('GalleryEntriesTab');
    await dtClick('[data-open-gallery]');
    expect(dtPage.AppState.page).toBe('gallery');
  });
});

describe('your data tab', () => {
  const USER = { firstSeen: Date.parse('2025-01-10T12:00:00Z'), lastSeen: NOW - 2 * DAY };

  it.each([
    ['the icon on', { user: { ...USER, showIcon: true } }, 'You use Quarven since Jan 10, 2025, last seen 2 days ago. The Quarven logo next to your name is on.'],
    ['the icon off', { user: USER }, 'You use Quarven since Jan 10, 2025, last seen 2 days ago. The Quarven logo next to your name is off.'],
    ['no entry', { user: null }, "Quarven has no usage entry for you (Quarven Users and Usage Stats are off, or it's been over a year)."],
  ])('the usage line with %s', async (_, info, line) => {
    await dtShow('DataTab', { info: { name: 'Alex', ...info } });
    expect(text($('[data-usage]'))).toBe(line);
  });

  it('downloads the backup only when there is one; a failure says why', async () => {
    await dtShow('DataTab', { info: { name: 'Alex', backup: null } });
    expect(($('[data-download]') as HTMLButtonElement).disabled).toBe(true);
    dtClose!();
    backend.answer('me_download_backup', 'quarven-backup-2026-03-06.json', fail('No backup saved yet.'));
    await dtShow('DataTab', { info: { name: 'Alex', backup: { saved: NOW } } });
    await dtClick('[data-download]');
    await dtClick('[data-download]');
    expect(toastsOf(dtPage)).toEqual([
      ['ok', null, 'Saved as quarven-backup-2026-03-06.json in your Downloads folder.'],
      ['error', "Couldn't download the backup", 'No backup saved yet.'],
    ]);
  });

  it('deletes everything once the name is typed in any letter case, then resets the setup and reloads', async () => {
    const reload = vi.fn();
    let refuse = true;
    dtPosts['/v1/me/delete-all'] = () => (refuse ? fail('Try later.') : {});
    dtPage.resetSetup('u-alex');
    await dtShow('DataTab', { onchange: reload });
    await dtClick('[data-delete-all]');
    expect(text($('[aria-modal="true"] h2'))).toBe('Delete everything about me');
    expect(text(dtDialog())).toContain("Delete everything Quarven stores about you and log out? This can't be undone.");
    const field = $('[aria-modal="true"] input') as HTMLInputElement;
    for (const [typed, enabled] of [['Alx', false], ['alex', true], ['  ALEX ', true], ['Alex2', false], ['Alex', true]] as const) {
      field.value = typed;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
      expect([typed, dtConfirm().disabled]).toEqual([typed, !enabled]);
    }
    await dtClick('[aria-modal="true"] [data-confirm]');
    expect(toastsOf(dtPage)).toEqual([['error', "Couldn't delete it", 'Try later.']]);
    expect(dtDialog()).not.toBeNull();
    expect(reload).not.toHaveBeenCalled();
    expect(dtPage.SetupStore.owner).toBe('u-alex');
    refuse = false;
    await dtClick('[aria-modal="true"] [data-confirm]');
    await vi.advanceTimersByTimeAsync(500);
    expect(dtPostsOf('/v1/me/delete-all')).toEqual([{}, {}]);
    expect(dtDialog()).toBeNull();
    expect(dtPage.SetupStore.owner).toBeNull();
    expect(toastsOf(dtPage).at(-1)).toEqual(['ok', 'Everything deleted', 'Quarven no longer stores anything about you.']);
    expect(reload).toHaveBeenCalledOnce();
  });

  it('with no account name to type, "Delete everything about me" stays disabled', async () => {
    await dtShow('DataTab', { info: { name: '' } });
    expect(($('[data-delete-all]') as HTMLButtonElement).disabled).toBe(true);
    dtClose!();
    dtPage.AppState.auth = { configured: true, loggedIn: true, profile: { id: 'u-alex', name: 'Alex' } } as never;
    await dtShow('DataTab', { info: {} });
    await dtClick('[data-delete-all]');
    expect(dtConfirm().disabled).toBe(true);
    expect(text($('[aria-modal="true"] label'))).toBe('Type Alex to confirm');
  });

  it('"Open My Quarven on the website" opens the account page of the website', async () => {
    backend.answer('plugin:opener|open_url', null, fail('no browser'));
    await dtShow('DataTab');
    expect($$('[data-card="website"] li').map(text)).toEqual([
      'Connecting Discord and turning on update messages (Discord asks you there).',
      'Making a share link of a profile.',
    ]);
    await dtClick('[data-open-website]');
    await dtClick('[data-open-website]');
    expect(backend.callsOf('plugin:opener|open_url').map((a) => a.url)).toEqual(['https://quarven.net/account', 'https://quarven.net/account']);
    expect(toastsOf(dtPage).map((t) => t[0])).toEqual(['error']);
  });
});
