import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../testing/fakeBackend';
import { freshPage, settle } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

async function start() {
  const page = await freshPage();
  const feeds = await import('./feeds.svelte');
  return { ...page, ...feeds };
}

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-10-20T12:00:00Z'));
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

const apiPaths = () => backend.callsOf('api_get').map((a) => a.path);

describe('news and the current event', () => {
  it('normalises news items and drops those without a text title', async () => {
    const p = await start();
    backend.answer('api_get', {
      items: [
        { id: 7, kind: 'mod', title: 'New mod', text: 'Hi', url: '/changelog', date: '2025-10-01', image: '' },
        { title: 'Plain', kind: 3, url: '' },
        { id: 'x', title: 5 },
        'junk',
      ],
    });
    await p.loadNews();
    expect(p.FeedState.news).toEqual([
      { id: 7, kind: 'mod', title: 'New mod', text: 'Hi', url: '/changelog', date: '2025-10-01', image: null },
      { id: 'Plain', kind: 'post', title: 'Plain', text: '', url: null, date: '', image: null },
    ]);
  });

  it('asks once within ten minutes; a failure keeps the list and lets the next call ask again', async () => {
    const p = await start();
    backend.answer('api_get', { items: [{ title: 'A' }] }, fail("Couldn't reach the Quarven website."), { items: 'no list' });
    await p.loadNews();
    await p.loadNews();
    expect(apiPaths()).toEqual(['/v1/news']);
    vi.advanceTimersByTime(600_000);
    await p.loadNews();
    expect(p.FeedState.news?.map((n) => n.title)).toEqual(['A']);
    await p.loadNews();
    expect(apiPaths()).toEqual(['/v1/news', '/v1/news', '/v1/news']);
    expect(p.FeedState.news).toEqual([]);
  });

  it('a failed first load gives an empty list', async () => {
    const p = await start();
    backend.answer('api_get', fail('Not found on the Quarven website.'));
    await p.loadNews();
    expect(p.FeedState.news).toEqual([]);
  });

  it('an event that ended, or has no id, is no event; a failure keeps the last one and retries at once', async () => {
    const p = await start();
    backend.answer(
      'api_get',
      { id: 'halloween', until: '2025-11-01T00:00:00Z', accent: '#ABCDEF', text: 'Spooky' },
      fail('The Quarven website answered with an error (500).'),
      { id: 'summer', until: '2025-10-19T00:00:00Z' },
      { id: '' },
    );
    await p.loadCurrentEvent();
    expect(p.FeedState.event).toEqual({ id: 'halloween', name: 'halloween', until: '2025-11-01T00:00:00Z', accent: '#ABCDEF', text: 'Spooky' });
    await p.loadCurrentEvent();
    expect(apiPaths()).toHaveLength(1);
    vi.advanceTimersByTime(600_000);
    await p.loadCurrentEvent();
    expect(p.FeedState.event?.id).toBe('halloween');
    await p.loadCurrentEvent();
    expect(p.FeedState.event).toBeNull();
    vi.advanceTimersByTime(600_000);
    await p.loadCurrentEvent();
    expect([p.FeedState.event, apiPaths().length]).toEqual([null, 4]);
  });
});

describe('event functions', () => {
  it('names events: the current one by its own name, built-ins by their text, others from the id', async () => {
    const p = await start();
    p.FeedState.event = { id: 'spooky_week', name: 'Spooky Week', until: '', accent: null, text: '' };
    expect([p.eventName('halloween'), p.eventName('spooky_week'), p.eventName('spring_fest'), p.eventName(null)]).toEqual([
      'Halloween',
      'Spooky Week',
      'Spring fest',
      '',
    ]);
  });

  it.each([
    ['halloween', '#ABCDEF', '#ABCDEF'],
    ['halloween', 'red', '#ff7a1a'],
    ['halloween', '#abc', '#ff7a1a'],
    ['spring_fest', '#abc', 'var(--gold)'],
    ['spring_fest', 'url(x)', 'var(--gold)'],
    ['spring_fest', '#0a0B0c', '#0a0B0c'],
  ])('the accent of %s with %s is %s', async (id, accent, expected) => {
    const p = await start();
    p.FeedState.event = { id, name: id, until: '', accent, text: '' };
    expect(p.eventAccent(id)).toBe(expected);
  });

  it('badges with a date in UTC: the one given, else the current event end', async () => {
    const p = await start();
    p.FeedState.event = { id: 'christmas', name: 'Christmas', until: '2025-12-26T23:30:00-05:00', accent: null, text: '' };
    expect(p.eventBadgeText('christmas')).toBe('Christmas · until Dec 27');
    expect(p.eventBadgeText('summer', '2026-07-01T00:00:00Z')).toBe('Summer · until Jul 1');
    expect(p.eventBadgeText('summer')).toBe('Summer');
    expect(p.eventArt('summer')?.tile).toBe(52);
    expect(p.eventArt('spring_fest')).toBeNull();
  });

  it('draws pixel rows as one square per "1"', async () => {
    const p = await start();
    expect(p.pixelPath(['101', '010'])).toBe('M0 0h1v1h-1zM2 0h1v1h-1zM1 1h1v1h-1z');
    expect(p.pixelPath(['1'], 4, 5, 2)).toBe('M4 5h2v2h-2z');
    const pattern = p.pixelPattern(['11'], 48, 2);
    expect(pattern.startsWith('url("data:image/svg+xml,')).toBe(true);
    const svg = decodeURIComponent(pattern.slice('url("data:image/svg+xml,'.length, -2));
    // The second copy sits at (48/2 + 4 - 4/4, 48/2 + 6).
    expect(svg).toContain('d="M4 5h2v2h-2zM6 5h2v2h-2zM27 30h2v2h-2zM29 30h2v2h-2z"');
  });
});

describe('openServiceLink', () => {
  const ALL = ['changelog', 'profile', 'cosmetics', 'gallery', 'leaderboard'];

  it.each([
    ['/x', ALL, null, 'https://api.quarven.net/x'],
    ['https://quarven.net/changelog#v1.2', ALL, ['changelog', '1.2'], null],
    ['https://QUARVEN.net/changelog/', ALL, ['changelog', null], null],
    ['https://quarven.net/u/Alex%20B', ALL, ['profile', 'Alex B'], null],
    ['https://quarven.net/profile/Steve?tab=1', ALL, ['profile', 'Steve'], null],
    ['https://quarven.net/shop', ALL, ['cosmetics', null], null],
    ['https://quarven.net/cosmetics/capes', ALL, ['cosmetics', null], null],
    ['https://quarven.net/gallery/x', ALL, ['gallery', null], null],
    ['https://quarven.net/leaderboard', ALL, ['leaderboard', null], null],
    ['https://quarven.net/roadmap', ALL, null, 'https://quarven.net/roadmap'],
    ['https://quarven.net/u/a/b', ALL, null, 'https://quarven.net/u/a/b'],
    ['https://example.org/shop', ALL, null, 'https://example.org/shop'],
    ['https://www.quarven.net/shop', ALL, null, 'https://www.quarven.net/shop'],
    ['https://quarven.net/changelog#v1.2', [], null, 'https://quarven.net/changelog#v1.2'],
    ['https://quarven.net/shop', [], null, 'https://quarven.net/shop'],
    ['https://quarven.net/u/Alex', [], null, 'https://quarven.net/u/Alex'],
  ] as const)('%s with pages %j', async (url, registered, inside, browser) => {
    const p = await start();
    for (const id of registered) p.registerScreen(id, (() => {}) as never);
    p.AppState.page = 'home';
    await p.openServiceLink(url);
    const opened = backend.callsOf('plugin:opener|open_url').map((a) => a.url);
    expect(opened).toEqual(browser ? [browser] : []);
    if (!inside) return expect(p.AppState.page).toBe('home');
    const [page, detail] = inside;
    expect(p.AppState.page).toBe(page);
    if (page === 'changelog') expect(p.AppState.changelogVersion).toBe(detail);
    if (page === 'profile') expect(p.currentProfileName()).toBe(detail);
  });

  it('an empty link does nothing; a browser failure reaches the caller', async () => {
    const p = await start();
    await p.openServiceLink('  ');
    expect(backend.calls).toEqual([]);
    backend.answer('plugin:opener|open_url', fail('no browser'));
    await expect(p.openServiceLink('https://example.org')).rejects.toThrow("Couldn't open the link: No browser");
    await settle();
  });
});
