import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { backend, deferred, fail, type Answer } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, $, $$, text } from '../../lib/testing/freshPage';
import { BANNER_PRESETS, bannerColours } from '../../lib/community/banner';
import { backLabel, chartHeights, fastestText, kdText, practiceModes, practiceRate, rankChange, slotLabel } from './profile';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const DAY = 86_400_000;
const NOT_FOUND = 'Not found on the Quarven website.';

const KAI = {
  name: 'Kai',
  uuid: 'u-kai',
  owner: true,
  vip: true,
  supporter: false,
  bio: `  ${'b'.repeat(200)}  `,
  since: Date.parse('2025-01-10T12:00:00Z'),
  banner: { kind: 'preset', value: 'ocean' },
  totals: { kills: 7, deaths: 0, playtime: 3_900_000, sessions: 1, pops: 0, own_pops: 2, best_combo: 9 },
  fights: {
    wins: 1,
    losses: 0,
    bestCombo: 4,
    recent: [
      { at: NOW - 2 * 3_600_000, won: true, opponent: 'Sam', hits: 12.5, dealt: 40, taken: 12.25, combo: 3, pops: 1 },
      { at: NOW - DAY, won: false, hits: null, combo: 0, pops: 0 },
    ],
  },
  history: [
    { start: NOW - 14 * DAY, kills: 2, deaths: 1, playtime: 60_000 },
    { start: NOW - 7 * DAY, kills: 8, deaths: 3, playtime: 120_000 },
    { start: NOW, kills: 0, deaths: 0, playtime: 0 },
  ],
  cosmetics: { cape: 'Ember Cape', wings: 'Bat Wings', hat: '' },
  setup: { theme: 'Neon', enabled: 14, favorites: ['Zoom', 'Keystrokes'] },
  friends: [
    { name: 'Sam', public: true, vip: false, supporter: true },
    { name: 'Ola', public: false },
  ],
};
const WEEK = {
  rank: 2,
  lastRank: 5,
  start: Date.parse('2026-03-02T00:00:00'),
  end: Date.parse('2026-03-09T00:00:00'),
  kills: 40,
  deaths: 10,
  playtime: 7_200_000,
  wins: 6,
  losses: 2,
  bestStreak: 4,
  credits: 120,
};

let pfService: Record<string, Answer>;
let pfClose: (() => void) | null = null;

async function openProfilePage(name: string, before?: (p: Awaited<ReturnType<typeof freshPage>>) => void) {
  const p = await freshPage();
  p.AppState.auth = { loggedIn: true, profile: { id: 'u-alex', name: 'Alex' } };
  p.AppState.page = 'leaderboard';
  p.openProfile(name);
  before?.(p);
  const { default: ProfilePage } = await import('./ProfilePage.svelte');
  pfClose = await showScreen(ProfilePage);
  return p;
}

const pfPaths = () => backend.callsOf('api_get').map((a) => a.path);
const tile = (key: string) => $(`[data-tile="${key}"]`);

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  pfService = {
    '/v1/profile/Kai': KAI,
    '/v1/profile/Kai/week': WEEK,
    '/v1/profile/Kai/week?which=last': { ...WEEK, rank: 5, lastRank: 2 },
  };
  backend.route('api_get', (args) => {
    const path = String(args.path);
    return Object.hasOwn(pfService, path) ? pfService[path] : fail(NOT_FOUND, 'not-found');
  });
  backend.answer('me_get', fail('Network down'));
});
afterEach(() => {
  pfClose?.();
  pfClose = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('profile rules', () => {
  it('takes a banner only as a known palette or a plain six-digit colour', () => {
    expect(BANNER_PRESETS.map((p) => p.id)).toEqual(['nether', 'overworld', 'end', 'deep_dark', 'cherry', 'ocean']);
    expect(bannerColours({ kind: 'preset', value: 'ocean' })).toEqual(['#1d7aa0', '#0b2f4a', '#5fe0d0']);
    expect(bannerColours({ kind: 'color', value: '#A0b1C2' })).toEqual(['#a0b1c2', '#a0b1c2', '#a0b1c2']);
    for (const bad of [
      { kind: 'color', value: '#12345' },
      { kind: 'color', value: '123456' },
      { kind: 'color', value: '#123456; background: url(x)' },
      { kind: 'color', value: 5 },
      { kind: 'preset', value: 'lava' },
      { kind: 'preset', value: 'toString' },
      { kind: 'other', value: '#123456' },
      'ocean',
      null,
    ])
      expect(bannerColours(bad)).toBeNull();
  });

  it('reads K/D, the rank change and the fastest win as the page shows them', () => {
    expect(kdText(7, 0)).toBe('7.00');
    expect(kdText(5, 4)).toBe('1.25');
    expect(rankChange({ rank: 2, lastRank: 5 })).toEqual({ kind: 'up', text: '3 up from #5' });
    expect(rankChange({ rank: 5, lastRank: 2 })).toEqual({ kind: 'down', text: '3 down from #2' });
    expect(rankChange({ rank: 4 })).toEqual({ kind: 'new', text: 'New on the board' });
    expect(rankChange({ rank: 4, lastRank: 4 })).toEqual({ kind: 'same', text: 'Same as the week before' });
    expect(rankChange({ rank: 0, lastRank: 4 })).toBeNull();
    expect(
      [59_960, 61_400, 119_600, 12_300, 5_000, 3_599_600].map(fastestText),
    ).toEqual(['60s', '1m 1s', '2m 0s', '12.3s', '5s', '60m 0s']);
    expect(practiceRate(0, 0)).toBe('–');
    expect(practiceRate(1, 2)).toBe('33%');
  });

  it('scales chart columns to the largest week, at least 2 % and without dividing by zero', () => {
    expect(chartHeights([{ kills: 0 }, { kills: 0 }])).toEqual([2, 2]);
    expect(chartHeights([{ kills: 10 }, { kills: 5 }, { kills: 0 }, { kills: -3 }])).toEqual([100, 50, 2, 2]);
    expect(chartHeights([{ kills: 0.5 }])).toEqual([50]);
  });

  it('sums practice per mode in the fixed order, counting only finite counts of at least 0', () => {
    const modes = practiceModes({
      modes: {
        bow: { easy: { wins: 1, losses: 0 } },
        sword: {
          legend: { wins: 1, losses: 1, bestStreak: 2, fastestWinMs: 30_000 },
          insane: { wins: 2, losses: 0, bestStreak: 5, fastestWinMs: 0 },
          easy: { wins: 3, losses: NaN, bestStreak: -1, fastestWinMs: 20_000 },
          normal: { wins: 0, losses: 0 },
          note: 'not a level',
        },
        crystal: { hard: { wins: -2, losses: 'x' } },
        mace: { easy: { wins: Infinity, losses: 2 } },
      },
    });
    expect(modes.map((m) => m.mode)).toEqual(['sword', 'mace', 'bow']);
    expect(modes[0]).toEqual({
      mode: 'sword',
      wins: 6,
      losses: 1,
      bestStreak: 5,
      fastest: 20_000,
      levels: [
        { level: 'easy', wins: 3, losses: 0 },
        { level: 'insane', wins: 2, losses: 0 },
        { level: 'legend', wins: 1, losses: 1 },
      ],
    });
    expect(modes[1]).toMatchObject({ wins: 0, losses: 2, bestStreak: null, fastest: null });
    expect(practiceModes(undefined)).toEqual([]);
  });

  it.each([
    [['Kai', 'Sam'], 'leaderboard', 'Kai'],
    [['Kai'], 'leaderboard', 'Leaderboard'],
    [['Kai'], 'home', 'Home'],
    [['Kai'], 'worlds', 'Back'],
    [[], 'nowhere', 'Back'],
  ])('trail %j from %s is labelled %s', (trail, back, label) => expect(backLabel(trail, back)).toBe(label));

  it('labels known slots and capitalises others', () => {
    expect(['cape', 'pet', 'wings', 'x'].map(slotLabel)).toEqual(['Cape', 'Pet', 'Wings', 'X']);
  });
});

describe('profile page', () => {
  it('shows the hero with the ocean banner, tags, a cut bio and the tiles', async () => {
    await openProfilePage('Kai');
    expect(pfPaths()).toEqual(['/v1/profile/Kai', '/v1/profile/Kai/week']);
    const hero = $('[data-hero]')!;
    expect(hero.style.getPropertyValue('--b1')).toBe('#1d7aa0');
    expect(hero.style.getPropertyValue('--b3')).toBe('#5fe0d0');
    expect($('[data-owner]')).not.toBeNull();
    expect(text($('[data-hero] .badge.vip'))).toBe('Quarven VIP');
    expect($('[data-you]')).toBeNull();
    expect(text($('[data-bio]'))).toBe('b'.repeat(120));
    expect(text($('[data-since]'))).toBe('Playing with Quarven since Jan 10, 2025');
    expect(text(tile('kd'))).toBe('K/D 7.00');
    expect(text(tile('playtime'))).toBe('Playtime 1h 5m 1 session');
    expect(tile('pops')).toBeNull();
    expect(text(tile('won'))).toBe('Fights won 1 100% of the last fight');
    expect(text(tile('combo'))).toBe('Best combo 9');
  });

  it.each([
    ['no banner for five hex digits', { banner: { kind: 'color', value: '#12345' } }, (hero: HTMLElement) => expect(hero.getAttribute('style')).toBeNull()],
    ['a colour three times', { banner: { kind: 'color', value: '#ABCDEF' } }, (hero: HTMLElement) => expect(hero.style.getPropertyValue('--b2')).toBe('#abcdef')],
  ])('banner: %s', async (_case, change, check) => {
    pfService['/v1/profile/Kai'] = { ...KAI, ...change };
    await openProfilePage('Kai');
    check($('[data-hero]')!);
  });

  it('shows the other tiles: pops with their hint, rates of several fights, no fights, and no combo at 0', async () => {
    pfService['/v1/profile/Kai'] = {
      ...KAI,
      totals: { kills: 10, deaths: 4, playtime: 0, pops: 3, own_pops: 1, best_combo: 0 },
      fights: { wins: 2, losses: 1, bestCombo: 0, recent: [] },
    };
    await openProfilePage('Kai');
    expect(text(tile('kd'))).toBe('K/D 2.50');
    expect(text(tile('pops'))).toBe('Totems popped 3 1 of their own');
    expect(text(tile('playtime'))).toBe('Playtime 0m');
    expect(text(tile('won'))).toBe('Fights won 2 67% of the last 3');
    expect(tile('combo')).toBeNull();
    pfClose?.();
    pfService['/v1/profile/Kai'] = { ...KAI, totals: null, fights: { wins: 0, losses: 0, bestCombo: 6 } };
    await openProfilePage('Kai');
    expect(text(tile('won'))).toBe('Fights won 0 No fights saved yet');
    expect(text(tile('combo'))).toBe('Best combo 6');
    expect(tile('kills')).toBeNull();
  });

  it('shows the private notice, no recap and asks for no week when both stat sections are hidden', async () => {
    pfService['/v1/profile/Kai'] = { ...KAI, totals: null, fights: null, history: null };
    await openProfilePage('Kai');
    expect(text($('[data-private-stats]'))).toBe('Stats are private Kai keeps their fights and stats to themselves.');
    expect($('[data-recap]')).toBeNull();
    expect($$('[data-tile]')).toHaveLength(0);
    expect(pfPaths()).toEqual(['/v1/profile/Kai']);
  });

  it.each([
    ['the own name, letter case ignored', 'alex', "Your profile isn't public yet."],
    ['another name', 'Nobody', "This player hasn't made their profile public"],
  ])('shows the not-public card for %s', async (_case, name, line) => {
    await openProfilePage(name);
    expect(text($('[data-missing] h1'))).toBe(name);
    expect(text($('[data-missing-text]'))).toContain(line);
    expect($('[data-error]')).toBeNull();
  });

  it('shows another failure with "Try again", which loads the profile again', async () => {
    pfService['/v1/profile/Kai'] = fail('The Quarven website is down.');
    await openProfilePage('Kai');
    expect(text($('[data-error]'))).toBe("Couldn't load Kai's profile The Quarven website is down. Try again");
    pfService['/v1/profile/Kai'] = KAI;
    $('[data-error] button')!.click();
    await settle();
    expect(text($('[data-name]'))).toBe('Kai');
  });

  it.each([
    ['Nobody by that name.', 'not-found', true],
    [NOT_FOUND, undefined, false],
  ])('"%s" with code %s shows the not-public card: %s', async (sentence, code, missing) => {
    pfService['/v1/profile/Kai'] = fail(sentence, code);
    await openProfilePage('Kai');
    expect([$('[data-missing]') !== null, $('[data-error]') !== null]).toEqual([missing, !missing]);
  });

  it('encodes the name in the paths', async () => {
    pfService['/v1/profile/A%20B%2F..'] = { ...KAI, name: 'A B/..', totals: null, fights: null };
    await openProfilePage('A B/..');
    expect(pfPaths()).toEqual(['/v1/profile/A%20B%2F..']);
  });

  it('shows the week: rank up, range ending the day before, figures; each tab loads once', async () => {
    await openProfilePage('Kai');
    expect(text($('[data-rank]'))).toBe('#2 on the weekly kills leaderboard 3 up from #5');
    expect($('[data-change="up"]')).not.toBeNull();
    expect(text($('[data-range]'))).toBe('Mar 2 to Mar 8');
    expect($$('[data-figure]').map((f) => text(f))).toEqual([
      'Kills 40',
      'Deaths 10',
      'Playtime 2h 0m',
      'Fights 6 won, 2 lost',
      'Best streak 4',
      'Credits earned 120',
    ]);
    $('[data-week="last"]')!.click();
    await settle();
    expect(text($('[data-recap-title]'))).toBe('Last week');
    expect(text($('[data-rank]'))).toBe('#5 on the weekly kills leaderboard 3 down from #2');
    $('[data-week="this"]')!.click();
    await settle();
    $('[data-week="last"]')!.click();
    await settle();
    expect(pfPaths()).toEqual(['/v1/profile/Kai', '/v1/profile/Kai/week', '/v1/profile/Kai/week?which=last']);
  });

  it.each([
    ['no rank this week', 'this', { ...WEEK, rank: 0 }, 'Not on the weekly leaderboard yet.'],
    ['no rank that week', 'last', { ...WEEK, rank: undefined }, 'Not on the weekly leaderboard that week.'],
    ['new on the board', 'this', { ...WEEK, lastRank: undefined }, '#2 on the weekly kills leaderboard New on the board'],
    ['same rank', 'this', { ...WEEK, lastRank: 2 }, '#2 on the weekly kills leaderboard Same as the week before'],
  ])('reads the rank line: %s', async (_case, week, answer, line) => {
    pfService[week === 'last' ? '/v1/profile/Kai/week?which=last' : '/v1/profile/Kai/week'] = answer;
    await openProfilePage('Kai');
    if (week === 'last') {
      $('[data-week="last"]')!.click();
      await settle();
    }
    expect(text($('[data-rank]'))).toBe(line);
  });

  it('shows six skeletons while the week loads, "No recap" for not found, and a retry for other failures', async () => {
    const slow = deferred();
    pfService['/v1/profile/Kai/week'] = slow.promise;
    pfService['/v1/profile/Kai/week?which=last'] = fail('Network down');
    await openProfilePage('Kai');
    expect($$('[data-recap] [data-skeleton]')).toHaveLength(6);
    slow.resolve(fail(NOT_FOUND, 'not-found'));
    await settle();
    expect(text($('[data-no-recap]'))).toBe('No recap for this week.');
    $('[data-week="last"]')!.click();
    await settle();
    expect(text($('[data-week-error]'))).toBe('Network down Try again');
    pfService['/v1/profile/Kai/week?which=last'] = WEEK;
    $('[data-week-error] button')!.click();
    await settle();
    expect(text($('[data-rank]'))).toContain('#2');
    $('[data-week="this"]')!.click();
    await settle();
    expect(text($('[data-no-recap]'))).toBe('No recap for this week.');
    expect(pfPaths().filter((p) => p === '/v1/profile/Kai/week')).toHaveLength(1);
  });

  it('draws the chart with the last column current and empty labels for 0', async () => {
    await openProfilePage('Kai');
    const columns = $$('[data-column]');
    expect(columns.map((c) => text(c.querySelector('[data-kills]')))).toEqual(['2', '8', '']);
    expect(columns.map((c) => (c.querySelector('[data-bar]') as HTMLElement).style.height)).toEqual(['25%', '100%', '2%']);
    expect(columns.map((c) => c.classList.contains('current'))).toEqual([false, false, true]);
    expect(columns[1].title).toBe('Feb 27: 8 kills, 3 deaths, 2m');
  });

  it('lists recent fights with figures, hidden zeros and an unknown opponent', async () => {
    await openProfilePage('Kai');
    const [first, second] = $$('[data-fight]');
    expect(text(first)).toBe('Won vs Sam 12.5 hits 40 dealt 12.3 taken 3 combo 1 pop 2 hours ago');
    expect(text(second)).toBe('Lost Unknown opponent - hits 1 day ago');
    expect(second.querySelector('[data-dealt]')).toBeNull();
  });

  it('shows worn items, the setup and friends; a public friend opens their profile, a private one is plain', async () => {
    const p = await openProfilePage('Kai');
    expect($$('[data-slot]').map((s) => text(s))).toEqual(['Cape Ember Cape', 'Wings Bat Wings']);
    expect($$('[data-favourite]').map((f) => text(f))).toEqual(['Zoom', 'Keystrokes']);
    expect(text($('[data-friends] h3'))).toBe('Friends 2');
    expect($('div[data-friend="Ola"] [data-private]')).not.toBeNull();
    expect($('button[data-friend="Ola"]')).toBeNull();
    $('button[data-friend="Sam"]')!.click();
    await settle();
    expect(p.AppState.profileTrail).toEqual(['Kai', 'Sam']);
  });

  it("shows the player's own practice from the account record, and nothing when that fails", async () => {
    const own = { ...KAI, name: 'Alex', practice: undefined };
    pfService['/v1/profile/alex'] = own;
    backend.answer('me_get', { practice: { modes: { sword: { easy: { wins: 3, losses: 1, fastestWinMs: 119_600 } } }, total: { wins: 3, losses: 1 } } });
    await openProfilePage('alex');
    expect(backend.callsOf('me_get')).toEqual([{ path: '/v1/me' }]);
    expect($('[data-you]')).not.toBeNull();
    expect(text($('[data-practice-record]'))).toBe('3 won, 1 lost · 75% win rate');
    expect(text($('[data-mode="sword"]'))).toBe('Sword 75% 3–1 Fastest win 2m 0s Easy 3–1');
    pfClose?.();
    backend.answer('me_get', fail('Network down'));
    await openProfilePage('alex');
    expect($('[data-practice]')).toBeNull();
    expect(text($('[data-name]'))).toBe('Alex');
  });

  it("asks no account record for another player's profile", async () => {
    await openProfilePage('Kai');
    expect(backend.callsOf('me_get')).toEqual([]);
  });

  it('opens last week from the weekly-recap notice and scrolls the recap into view after 350 ms', async () => {
    const scrolled = vi.fn();
    const before = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = scrolled;
    onTestFinished(() => {
      Element.prototype.scrollIntoView = before;
    });
    const p = await openProfilePage('Kai', (page) => (page.CommunityCache.weekFocus = 'last'));
    expect(p.CommunityCache.weekFocus).toBeNull();
    expect(pfPaths()).toContain('/v1/profile/Kai/week?which=last');
    expect(text($('[data-recap-title]'))).toBe('Last week');
    await vi.advanceTimersByTimeAsync(340);
    expect(scrolled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(10);
    expect(scrolled).toHaveBeenCalledTimes(1);
    expect(scrolled.mock.contexts[0]).toBe($('[data-recap]'));
  });

  it('goes back through the trail with the button, Escape and Alt+Left, not while a dialog is open', async () => {
    const p = await openProfilePage('Kai', (page) => page.openProfile('Sam'));
    expect(text($('[data-back]'))).toBe('Kai');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(p.AppState.profileTrail).toEqual(['Kai']);
    const dialog = document.body.appendChild(document.createElement('div'));
    dialog.setAttribute('aria-modal', 'true');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', altKey: true }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(p.AppState.page).toBe('profile');
    dialog.remove();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft' }));
    expect(p.AppState.page).toBe('profile');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', altKey: true }));
    expect(p.AppState.page).toBe('leaderboard');
  });
});
