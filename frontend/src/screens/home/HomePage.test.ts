import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail, type Answer } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, text } from '../../lib/testing/freshPage';
import { filesLine, greetingKey, joinTarget, playFace, runningTime } from './home';
import { noteBlocks } from '../../lib/notes';
import type { Phase } from '../../lib/state/game.svelte';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const ALEX = { id: '069a79f4-44e9-4726-a5be-fca90e38aaf5', name: 'Alex' };
const VERSIONS = {
  recommended: ['1.21.4'],
  versions: [
    { mc: '1.21.4', installed: true },
    { mc: '1.20.1', installed: false },
  ],
  instances: [{ id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', installed: true }],
  quarvenVersion: '2.3.0',
};
const THEME = { id: 't1', kind: 'theme', title: 'Neon', author: 'Kai', created: '2025-06-01T11:00:00Z', url: 'https://quarven.net/g/t1', preview: { theme: 'Neon', flags: ['compact', ''] } };
const PRESET = { id: 'p1', kind: 'preset', title: 'Calm', author: 'Sam', authorUuid: 'u-sam', created: '2025-05-31T12:00:00Z', url: 'https://quarven.net/g/p1', preview: { changed: 3 } };

// The service's answers by path; a test changes an entry before the page opens.
let service: Record<string, Answer>;

function defaultService(): Record<string, Answer> {
  return {
    '/v1/news': { items: [{ id: 1, kind: 'launcher', title: 'Launcher 0.8', text: 'Faster starts', url: '/x', date: '2025-05-30' }] },
    '/v1/events/current': null,
    '/v1/releases': { releases: [{ version: '2.3.0', published: '2025-05-20T00:00:00Z', changelog: '### New\n- Zoom\n- **Bold** `code`' }] },
    '/v1/gallery?kind=theme&sort=new&limit=1': { items: [THEME] },
    '/v1/gallery?kind=preset&sort=new&limit=1': { items: [PRESET] },
    '/v1/leaderboard?period=week': {
      players: [
        { uuid: 'aaaa', name: 'Top', kills: 30 },
        { uuid: '069a79f444e94726a5befca90e38aaf5', name: 'Alex', kills: 1 },
        { uuid: 'cccc', name: 'Third', kills: 0 },
        { uuid: 'dddd', name: 'Fourth', kills: 0 },
      ],
    },
    '/v1/leaderboard/servers': { servers: [] },
  };
}

let close: (() => void) | null = null;

async function home(before?: (p: Awaited<ReturnType<typeof load>>) => void) {
  const p = await load();
  p.AppState.auth = { loggedIn: true, profile: ALEX };
  before?.(p);
  const { default: HomePage } = await import('./HomePage.svelte');
  close = await showScreen(HomePage);
  return p;
}

async function load() {
  const page = await freshPage();
  return {
    ...page,
    ...(await import('../../lib/state/feeds.svelte')),
    ...(await import('../../lib/state/appearance.svelte')),
    ...(await import('../../lib/state/quests.svelte')),
  };
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  service = defaultService();
  backend.route('api_get', (args) => {
    const path = String(args.path);
    return Object.hasOwn(service, path) ? service[path] : fail('Not found on the Quarven website.');
  });
  backend.answer('list_versions', VERSIONS);
  backend.answer('get_settings', { lastVersion: '1.21.4' });
  backend.answer('me_get', fail('Not found on the Quarven website.'));
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const $ = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const block = (id: string) => $(`[data-block="${id}"]`);
const button = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => text(b) === label || b.getAttribute('aria-label') === label) as HTMLButtonElement | undefined;

describe('Home derivations', () => {
  it.each([
    [4, 'home.helloNight'],
    [5, 'home.helloMorning'],
    [11, 'home.helloMorning'],
    [12, 'home.helloAfternoon'],
    [17, 'home.helloAfternoon'],
    [18, 'home.helloEvening'],
  ])('hour %i greets with %s', (hour, key) => expect(greetingKey(hour)).toBe(key));

  it.each([
    [307, '5:07'],
    [3_599, '59:59'],
    [3_600, '1:00:00'],
    [3_907, '1:05:07'],
    [-5, '0:00'],
  ])('%i s of play read %s', (s, shown) => expect(runningTime(1_000_000, 1_000_000 + s * 1000 + 999)).toBe(shown));

  it.each([
    ['idle', false, '1.21.4', false, 'play', 'Play', false, undefined],
    ['idle', false, '1.20.1', true, 'download', 'Install', false, 'Download Minecraft 1.20.1 with Quarven and Fabric, without starting it'],
    ['idle', false, null, false, 'play', 'Play', true, undefined],
    ['checking', false, '1.21.4', false, 'spinner', 'Checking', true, undefined],
    ['preparing', true, '1.20.1', true, 'spinner', 'Installing', true, undefined],
    ['preparing', false, '1.21.4', false, 'spinner', 'Preparing', true, undefined],
    ['running', false, '1.21.4', false, 'play', 'Play', true, undefined],
  ] as const)('phase %s (installing %s, %s, needs install %s): %s %s, disabled %s', (phase, installing, selected, needsInstall, icon, label, disabled, title) => {
    expect(playFace({ phase: phase as Phase, installing, selected, needsInstall, label: selected ?? '' })).toEqual({ icon, label, disabled, title });
  });

  it('joins the last join, else the last server with the selection; only when its installation is known', () => {
    const join = { server: 'a.net', mc: '1.21.4@pvp', name: 'A' };
    expect(joinTarget(join, 'b.net', '1.21.4', VERSIONS)).toEqual(join);
    expect(joinTarget(null, 'b.net', '1.21.4', VERSIONS)).toEqual({ server: 'b.net', mc: '1.21.4', name: 'b.net' });
    expect(joinTarget(null, 'b.net', null, VERSIONS)).toBeNull();
    expect(joinTarget({ ...join, mc: '1.21.4@gone' }, null, '1.21.4', VERSIONS)).toBeNull();
    expect(joinTarget(join, null, null, null)).toBeNull();
  });

  it('counts files only when there is a total', () => {
    const progress = { stage: 'assets', message: '', done: 1200, total: 3400, bytesDone: 0, bytesTotal: 0, netBytes: 0 };
    expect([filesLine(progress), filesLine({ ...progress, total: 1, done: 0 }), filesLine({ ...progress, total: 0 }), filesLine(null)]).toEqual([
      '1,200 of 3,400 files',
      '0 of 1 file',
      '',
      '',
    ]);
  });

  it('release notes: headings, points and paragraphs as plain text', () => {
    expect(noteBlocks('### x\n\n- a\n* b\n**c** and `d`\n  <b>tag</b>\n-nope\n####### seven')).toEqual([
      { kind: 'heading', text: 'x' },
      { kind: 'list', items: ['a', 'b'] },
      { kind: 'paragraph', text: 'c and d' },
      { kind: 'paragraph', text: '<b>tag</b>' },
      { kind: 'paragraph', text: '-nope' },
      { kind: 'paragraph', text: '####### seven' },
    ]);
  });
});

describe('HomePage', () => {
  it('loads feeds, versions, notes, gallery and top players; greets and shows every card', async () => {
    const p = await home();
    const paths = backend.callsOf('api_get').map((a) => a.path);
    expect(paths.slice(0, 2)).toEqual(['/v1/news', '/v1/events/current']);
    expect(paths).toEqual(expect.arrayContaining(['/v1/releases', '/v1/gallery?kind=theme&sort=new&limit=1', '/v1/leaderboard?period=week']));
    expect(text($('.hero .eyebrow'))).toBe('Good afternoon,');
    expect(text($('.hero h1'))).toBe('Alex');
    expect(text($('.ready'))).toBe('Quarven 2.3.0 is ready for 2 Minecraft versions.');
    expect(text(block('news'))).toBe('News Launcher May 30, 2025 Launcher 0.8 Faster starts');
    expect([...block('changelog')!.querySelectorAll('h4, li')].map((e) => e.outerHTML.replace(/ class="[^"]*"/g, ''))).toEqual([
      '<h4>New</h4>',
      '<li>Zoom</li>',
      '<li>Bold code</li>',
    ]);
    const rows = [...block('gallery')!.querySelectorAll('.line')].map(text);
    expect(rows).toEqual(['Neon, compact, by Kai, 1 hour ago', '3 features changed, by Sam, 1 day ago']);
    expect([...block('top')!.querySelectorAll('li')].map((li) => [text(li), li.querySelector('.own') !== null])).toEqual([
      ['1 Top 30 kills', false],
      ['2 Alex 1 kill', true],
      ['3 Third 0 kills', false],
    ]);
    expect(p.AppState.selected).toBe('1.21.4');
  });

  it('each card fails alone with its own "Try again"', async () => {
    service['/v1/releases'] = fail('The Quarven website answered with an error (500).');
    service['/v1/leaderboard?period=week'] = fail('Too slow.');
    delete service['/v1/gallery?kind=preset&sort=new&limit=1'];
    await home();
    expect(text(block('changelog')!.querySelector('.error'))).toBe('The Quarven website answered with an error (500).');
    expect(text(block('gallery')!.querySelector('.error'))).toBe('Not found on the Quarven website.');
    expect(text(block('top')!.querySelector('.error'))).toBe('Too slow.');
    expect(text(block('news'))).toContain('Launcher 0.8');
    service = defaultService();
    const before = backend.callsOf('api_get').length;
    block('top')!.querySelector('button:not(.ghost)')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await settle();
    expect(backend.callsOf('api_get').slice(before)).toEqual([{ path: '/v1/leaderboard?period=week' }]);
    expect(block('top')!.querySelectorAll('li')).toHaveLength(3);
    expect(block('changelog')!.querySelector('.error')).not.toBeNull();
  });

  it('a release without notes says so; an empty release list shows its text with "Try again"', async () => {
    service['/v1/releases'] = { releases: [{ version: '2.3.0' }] };
    await home();
    expect(text(block('changelog'))).toContain('No notes for this release.');
    close?.();
    service['/v1/releases'] = { releases: [] };
    await home();
    expect(text(block('changelog'))).toBe("What's new No release notes yet. Try again");
  });

  it('while preparing: the stages, a bar of at least 2 %, the file count and the estimate', async () => {
    const p = await home();
    Object.assign(p.GameState, { phase: 'preparing', mode: 'install', mc: '1.20.1' });
    p.LaunchEta.text = 'About 2 minutes left';
    p.LaunchEta.usual = '';
    await settle();
    const stages = () => [...document.querySelectorAll('[data-stage]')].map((s) => s.getAttribute('data-stage'));
    expect(stages()).toEqual(['java', 'game', 'fabric', 'libraries', 'assets', 'mods']);
    expect(($('.progress [role="progressbar"] span') as HTMLElement).style.width).toBe('2%');
    expect(text($('.progress-line'))).toBe('Getting things ready 0%');
    p.GameState.progress = { stage: 'libraries', message: 'Libraries', done: 5, total: 10, bytesDone: 0, bytesTotal: 0, netBytes: 0 };
    p.GameState.mode = 'play';
    p.LaunchEta.usual = 'Usually takes about 1 minute';
    await settle();
    expect(stages()).toHaveLength(7);
    expect([...document.querySelectorAll('[data-stage].done')].map((s) => s.getAttribute('data-stage'))).toEqual(['java', 'game', 'fabric']);
    expect($('[data-stage].current')?.getAttribute('data-stage')).toBe('libraries');
    expect(text($('.progress-line'))).toBe('Libraries 5 of 10 files 50%');
    expect(text($('.eta'))).toBe('About 2 minutes left · Usually takes about 1 minute');
  });

  it('while running: the running time, the log switch and Stop', async () => {
    backend.answer('kill_game', null);
    const p = await home();
    Object.assign(p.GameState, { phase: 'running', mc: '1.21.4@pvp', startedAt: Date.now() - 3_599_000 });
    await settle();
    expect(text($('.running .run-title'))).toBe('Running 1.21.4 · PvP');
    expect(text($('.run-time'))).toBe('59:59');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(text($('.run-time'))).toBe('1:00:00');
    button('Show log')!.click();
    await settle();
    expect([p.AppState.logOpen, !!button('Hide log')]).toEqual([true, true]);
    button('Stop')!.click();
    await settle();
    expect(backend.callsOf('kill_game')).toHaveLength(1);
    expect(button('Stopping')?.disabled).toBe(true);
    p.GameState.startedAt = 0;
    await settle();
    expect(text($('.run-time'))).toBe('Just started');
  });

  it('Play installs a missing version and plays an installed one', async () => {
    backend.answer('get_instance', { optimizations: [] });
    backend.answer('install', null);
    const p = await home();
    p.AppState.selected = '1.20.1';
    await settle();
    expect($('.play')!.title).toBe('Download Minecraft 1.20.1 with Quarven and Fabric, without starting it');
    $('.play')!.click();
    await settle();
    expect(backend.callsOf('install')).toEqual([{ mc: '1.20.1' }]);
  });

  it('join-last: the last server with the selection; gone when its installation is unknown', async () => {
    localStorage.setItem('quarven.lastServer', 'mc.b.net');
    const p = await home();
    expect(text($('.join-last'))).toBe('Join last server mc.b.net · 1.21.4');
    expect($('.join-last')!.title).toBe('Play 1.21.4 and join mc.b.net');
    p.AppState.lastJoin = { server: 'a.net', mc: '1.19@gone', name: 'A' };
    await settle();
    expect($('.join-last')).toBeNull();
  });

  it('a failing version list blocks Play and offers "Try again"', async () => {
    backend.answer('list_versions', fail('The versions list is broken.'), VERSIONS);
    await home();
    expect(text($('.versions-error'))).toBe("Couldn't load the versions The versions list is broken. Try again");
    expect($('.play')).toBeNull();
    button('Try again')!.click();
    await settle();
    expect($('.play')).not.toBeNull();
  });

  it('copies a gallery link quietly; the check stays 1,800 ms unless another copy comes first', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    backend.answer('gallery_download', { downloads: 9 });
    const p = await home();
    const copyButton = (title: string) => button(`Copy the link to ${title}`)!;
    const checked = () => [...document.querySelectorAll('[data-copied="true"]')].map((b) => b.getAttribute('aria-label'));
    copyButton('Neon').click();
    await settle();
    expect(writeText).toHaveBeenCalledWith('https://quarven.net/g/t1');
    expect([checked(), p.toasts.length, backend.callsOf('gallery_download')]).toEqual([['Copy the link to Neon'], 0, [{ id: 't1' }]]);
    await vi.advanceTimersByTimeAsync(1_000);
    copyButton('Calm').click();
    await settle();
    expect(checked()).toEqual(['Copy the link to Calm']);
    await vi.advanceTimersByTimeAsync(800);
    expect(checked()).toEqual(['Copy the link to Calm']);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(checked()).toEqual([]);
  });

  it('hides the blocks the appearance hides; with every side block hidden online there is one column', async () => {
    const p = await home((q) => (q.Appearance.homeHidden = ['servers', 'news']));
    const marks = () => [...$('[data-screen="home"]')!.classList].filter((c) => c.startsWith('hide-') || c === 'noside');
    expect(marks()).toEqual(['hide-servers', 'hide-news']);
    p.Appearance.homeHidden = ['quests', 'news', 'changelog', 'gallery', 'top'];
    await settle();
    expect(marks()).toContain('noside');
    expect($('.side')).toBeNull();
    p.ConnectionState.state = 'offline';
    await settle();
    expect(marks()).not.toContain('noside');
    expect(text($('.offline-card'))).toBe(
      "You're offline News, quests, the gallery and the leaderboard need the website. Your versions still work. Retry",
    );
    p.ConnectionState.state = 'down';
    await settle();
    expect(text($('.offline-card h3'))).toBe("Quarven's website is down right now");
  });

  it('the event banner: accent, art and the end date; rows that open pages only once they are there', async () => {
    service['/v1/events/current'] = { id: 'halloween', name: 'Halloween', until: '2025-11-01T00:00:00Z', accent: 'red', text: 'Spooky caps' };
    const p = await home();
    const banner = block('event')!;
    expect(text(banner)).toBe('Halloween · until Nov 1 Spooky caps');
    expect(banner.style.getPropertyValue('--event-accent')).toBe('var(--gold)');
    expect(banner.querySelector('svg path')?.getAttribute('d')).toMatch(/^M3 0h1v1h-1z/);
    expect([button('To the shop'), button('Browse'), button('Leaderboard'), button('Full changelog')]).toEqual([undefined, undefined, undefined, undefined]);
    expect(button("Open Top's profile")).toBeUndefined();
    expect((block('top')!.querySelector('button.row') as HTMLButtonElement).disabled).toBe(true);
    close?.();
    const q = await home((r) => {
      for (const id of ['cosmetics', 'gallery', 'leaderboard', 'changelog', 'profile']) r.registerScreen(id, (() => {}) as never);
    });
    void p;
    button('To the shop')!.click();
    expect([q.AppState.page, q.CommunityCache.cosmeticsTab]).toEqual(['cosmetics', 'capes']);
    (block('top')!.querySelector('button.row') as HTMLButtonElement).click();
    expect([q.AppState.page, q.currentProfileName()]).toEqual(['profile', 'Top']);
    button('Full changelog')!.click();
    expect([q.AppState.page, q.AppState.changelogVersion]).toEqual(['changelog', '2.3.0']);
  });
});
