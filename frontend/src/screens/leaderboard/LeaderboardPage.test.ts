import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail, type Answer } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, $, $$, text } from '../../lib/testing/freshPage';
import { boardPath, pointsBoard, rowColumns, type BoardRow } from './leaderboard';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const row = (name: string, extra: Partial<BoardRow> = {}): BoardRow => ({
  uuid: `u-${name}`,
  name,
  kills: 412,
  deaths: 275,
  kd: 1.5,
  playtime: 3_900_000,
  wins: 12,
  losses: 10,
  winrate: 54.5,
  ...extra,
});
const fightAnswer = (players: BoardRow[] | undefined, extra: Record<string, unknown> = {}) => ({
  sort: 'kills',
  period: 'week',
  server: '',
  resetsAt: new Date(NOW + 2 * 3_600_000 + 5 * 60_000).toISOString(),
  players,
  ...extra,
});

// The service's answers by path.
let lbService: Record<string, Answer>;
let lbClose: (() => void) | null = null;

async function openBoard() {
  const p = await freshPage();
  p.AppState.auth = { loggedIn: true, profile: { id: 'u-alex', name: 'Alex' } };
  p.AppState.page = 'leaderboard';
  const { default: LeaderboardPage } = await import('./LeaderboardPage.svelte');
  lbClose = await showScreen(LeaderboardPage);
  return p;
}

const lbPaths = () => backend.callsOf('api_get').map((a) => a.path);
const sortButton = (s: string) => $(`[data-sort="${s}"]`)!;
const names = () => $$('[data-row]').map((r) => r.dataset.row);

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  lbService = {
    [boardPath('kills', 'week', '')]: fightAnswer([row('Kai'), row('alex'), row('Alex'), row('Sam')]),
    '/v1/leaderboard/servers': { servers: ['pvp.example.net:25566', 'duels.example.org'] },
    '/v1/leaderboard/achievements': { players: [{ uuid: 'u-kai', name: 'Kai', points: 120, count: 1 }] },
  };
  backend.route('api_get', (args) => {
    const path = String(args.path);
    return Object.hasOwn(lbService, path) ? lbService[path] : fail('Not found on the Quarven website.');
  });
});
afterEach(() => {
  lbClose?.();
  lbClose = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('leaderboard rules', () => {
  it('asks for the board with its query values in order and encoded', () => {
    expect(boardPath('kills', 'week', '')).toBe('/v1/leaderboard?sort=kills&period=week&server=');
    expect(boardPath('kd', 'all', 'pvp.example.net:25566')).toBe('/v1/leaderboard?sort=kd&period=all&server=pvp.example.net%3A25566');
    expect(boardPath('kills', 'week', 'a&b=c /d')).toBe('/v1/leaderboard?sort=kills&period=week&server=a%26b%3Dc%20%2Fd');
  });

  it('builds the points board with every fight figure 0, and an empty one from a missing list', () => {
    const board = pointsBoard({ players: [{ uuid: 'u', name: 'Kai', points: 40, count: 2, kills: 9 }] });
    expect(board).toMatchObject({ sort: 'points', period: 'all', server: null });
    expect(board.players[0]).toEqual({
      uuid: 'u',
      name: 'Kai',
      points: 40,
      count: 2,
      kills: 0,
      deaths: 0,
      playtime: 0,
      wins: 0,
      losses: 0,
      kd: 0,
      winrate: 0,
      score: 0,
    });
    expect(pointsBoard({}).players).toEqual([]);
    expect(pointsBoard(null).players).toEqual([]);
  });

  it.each([
    ['kills', row('a'), '412', 'K/D 1.50'],
    ['kd', row('a'), '1.50', '412 kills, 275 deaths'],
    ['playtime', row('a', { kills: 1 }), '1h 5m', '1 kill'],
    ['wins', row('a', { winrate: 55 }), '12', '55% win rate'],
    ['winrate', row('a'), '54.5%', '12 won, 10 lost'],
    ['points', { ...row('a'), count: 1 }, '0', '1 achievement'],
    ['points', { ...row('a'), points: 1200, count: 3 }, '1,200', '3 achievements'],
  ])('sort %s shows its two columns', (sort, r, value, detail) => {
    expect(rowColumns(sort, r)).toEqual([value, detail]);
  });
});

describe('leaderboard page', () => {
  it('shows the table in the answer order with the top three, "You" only for the exact name, and opens a profile', async () => {
    const p = await openBoard();
    expect(lbPaths()).toEqual(['/v1/leaderboard?sort=kills&period=week&server=', '/v1/leaderboard/servers']);
    expect(names()).toEqual(['Kai', 'alex', 'Alex', 'Sam']);
    expect($$('[data-row].top').map((r) => r.dataset.row)).toEqual(['Kai', 'alex', 'Alex']);
    expect($$('[data-you]').map((b) => b.closest<HTMLElement>('[data-row]')!.dataset.row)).toEqual(['Alex']);
    expect(text($('[data-row="Kai"] [data-value]'))).toBe('412');
    expect(text($('[data-reset]'))).toBe('Resets in 2h 5m');
    $('[data-row="Sam"]')!.click();
    await settle();
    expect(p.AppState.page).toBe('profile');
    expect(p.currentProfileName()).toBe('Sam');
    expect(p.AppState.back).toBe('leaderboard');
  });

  it('keeps the countdown on the 30 s clock and never shows less than a minute', async () => {
    lbService[boardPath('kills', 'week', '')] = fightAnswer([row('Kai')], { resetsAt: new Date(NOW + 150_000).toISOString() });
    await openBoard();
    expect(text($('[data-reset]'))).toBe('Resets in 2m');
    await vi.advanceTimersByTimeAsync(29_000);
    expect(text($('[data-reset]'))).toBe('Resets in 2m');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(text($('[data-reset]'))).toBe('Resets in 2m');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(text($('[data-reset]'))).toBe('Resets in 1m');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(text($('[data-reset]'))).toBe('Resets in 1m');
  });

  it('reads a reset already past as one minute, and shows none for another period or an unreadable time', async () => {
    lbService[boardPath('kills', 'week', '')] = fightAnswer([row('Kai')], { resetsAt: new Date(NOW - 3_600_000).toISOString() });
    lbService[boardPath('kills', 'month', '')] = fightAnswer([row('Kai')], { period: 'month' });
    lbService[boardPath('kills', 'all', '')] = fightAnswer([row('Kai')], { period: 'week', resetsAt: 'soon' });
    await openBoard();
    expect(text($('[data-reset]'))).toBe('Resets in 1m');
    $('[data-period="month"]')!.click();
    await settle();
    expect($('[data-reset]')).toBeNull();
    $('[data-period="all"]')!.click();
    await settle();
    expect($('[data-reset]')).toBeNull();
  });

  it('shows only the answer of the last sort when answers come back out of order', async () => {
    const kd = deferred();
    const wins = deferred();
    lbService[boardPath('kd', 'week', '')] = kd.promise;
    lbService[boardPath('wins', 'week', '')] = wins.promise;
    await openBoard();
    sortButton('kd').click();
    sortButton('wins').click();
    await settle();
    expect($('[data-table]')!.classList.contains('loading')).toBe(true);
    expect(names()).toEqual(['Kai', 'alex', 'Alex', 'Sam']);
    wins.resolve(fightAnswer([row('Winner')], { sort: 'wins' }));
    await settle();
    kd.resolve(fightAnswer([row('Late')], { sort: 'kd' }));
    await settle();
    expect(names()).toEqual(['Winner']);
    expect($('[data-table]')!.classList.contains('loading')).toBe(false);
    expect(text($('.row.head .value'))).toBe('Wins');
  });

  it('shows the points board with period and server inert but kept, and no reset line', async () => {
    await openBoard();
    $('[data-period="month"]')!.click();
    await settle();
    sortButton('points').click();
    await settle();
    expect(lbPaths().at(-1)).toBe('/v1/leaderboard/achievements');
    expect(text($('[data-subtitle]'))).toContain('Achievement points');
    expect(text($('[data-row="Kai"] [data-detail]'))).toBe('1 achievement');
    expect($$('[data-period]').map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true, true]);
    expect(($('[data-server]') as HTMLSelectElement).disabled).toBe(true);
    expect($('[data-reset]')).toBeNull();
    sortButton('kills').click();
    await settle();
    expect(lbPaths().at(-1)).toBe('/v1/leaderboard?sort=kills&period=month&server=');
  });

  it('shows no reset line on the points board while "This week" is chosen', async () => {
    await openBoard();
    expect($('[data-reset]')).not.toBeNull();
    sortButton('points').click();
    await settle();
    expect($('[data-period="week"]')!.getAttribute('aria-pressed')).toBe('true');
    expect($('[data-reset]')).toBeNull();
  });

  it.each([
    ['a fight sort', 'kills', '', { players: [] }, 'No one qualifies for this ranking in this period.'],
    ['a server', 'kills', 'duels.example.org', { players: [] }, 'No one qualifies for this ranking on duels.example.org in this period.'],
    ['points without players', 'points', '', {}, 'No one has achievement points yet.'],
  ])('says nobody is there for %s', async (_case, sort, server, answer, line) => {
    lbService[boardPath('kills', 'week', server)] = answer;
    lbService['/v1/leaderboard/achievements'] = answer;
    await openBoard();
    if (server) {
      const select = $('[data-server]') as HTMLSelectElement;
      select.value = server;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }
    if (sort === 'points') sortButton('points').click();
    await settle();
    expect(text($('[data-empty] strong'))).toBe('Nobody here yet');
    expect(text($('[data-empty] p'))).toContain(line);
  });

  it('sends the chosen server and lists the servers after "All servers"', async () => {
    await openBoard();
    const select = $('[data-server]') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(['All servers', 'pvp.example.net:25566', 'duels.example.org']);
    select.value = 'pvp.example.net:25566';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(lbPaths().at(-1)).toBe('/v1/leaderboard?sort=kills&period=week&server=pvp.example.net%3A25566');
  });

  it('shows seven skeletons until the first answer, and only "All servers" when the list fails', async () => {
    const first = deferred();
    lbService[boardPath('kills', 'week', '')] = first.promise;
    lbService['/v1/leaderboard/servers'] = fail('Network down');
    await openBoard();
    expect($$('[data-skeleton]')).toHaveLength(7);
    expect([...($('[data-server]') as HTMLSelectElement).options].map((o) => o.textContent)).toEqual(['All servers']);
    first.resolve(fightAnswer([row('Kai')]));
    await settle();
    expect($$('[data-skeleton]')).toHaveLength(0);
  });

  it('shows a failure with its sentence and loads again with the same choices on "Try again"', async () => {
    lbService[boardPath('kd', 'week', '')] = fail('The Quarven website is down.');
    await openBoard();
    sortButton('kd').click();
    await settle();
    expect(text($('[data-error]'))).toBe("Couldn't load the leaderboard The Quarven website is down. Try again");
    expect($('[data-table]')).toBeNull();
    lbService[boardPath('kd', 'week', '')] = fightAnswer([row('Kai')], { sort: 'kd' });
    $('[data-error] button')!.click();
    await settle();
    expect(lbPaths().at(-1)).toBe('/v1/leaderboard?sort=kd&period=week&server=');
    expect(names()).toEqual(['Kai']);
  });
});
