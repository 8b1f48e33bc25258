// The account page's fights, credits and achievements tabs against the fake back end.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail, type Answer } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text, type Page } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const MIN = 60_000;

let ptPage: Page;
let ptGets: Record<string, Answer>;
let ptPosts: Record<string, (body: Record<string, unknown>) => Answer>;
let ptClose: (() => void) | null = null;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  ptGets = {};
  ptPosts = {};
  backend.route('me_get', (a) => (Object.hasOwn(ptGets, String(a.path)) ? ptGets[String(a.path)] : fail('Not found on the Quarven website.')));
  backend.route('me_post', (a) => ptPosts[String(a.path)]?.(a.body as Record<string, unknown>) ?? null);
  ptPage = await freshPage();
});
afterEach(() => {
  ptClose?.();
  ptClose = null;
  vi.useRealTimers();
});

async function ptShow(file: 'FightsTab' | 'CreditsTab' | 'AchievementsTab') {
  const modules = {
    FightsTab: () => import('./FightsTab.svelte'),
    CreditsTab: () => import('./CreditsTab.svelte'),
    AchievementsTab: () => import('./AchievementsTab.svelte'),
  };
  const { default: Tab } = await modules[file]();
  ptClose = await showScreen(Tab, { info: { name: 'Alex' }, onchange: () => {} });
}
const ptGetsOf = (path: string) => backend.callsOf('me_get').filter((a) => a.path === path).length;
const ptClick = async (selector: string) => {
  ($(selector) as HTMLElement).click();
  await settle();
  await settle();
};

describe('fights tab', () => {
  const FIGHTS = [
    { at: NOW - 5 * MIN, won: true, opponent: 'Kai', duel: true, ending: 'opponent_left', hits: 12, dealt: 10, taken: 4, combo: 3, pops: 0, seconds: 41 },
    { at: NOW - 60 * MIN, won: false, ending: 'you_left', seconds: 0 },
    { at: NOW - 120 * MIN, won: true, opponent: '<b>Zed</b>', dealt: 5, pops: 2 },
  ];

  it('sums the fights and lists each with its badges, detail line and opponent', async () => {
    ptGets['/v1/me/fights'] = { fights: FIGHTS };
    await ptShow('FightsTab');
    expect($$('[data-fact] dd').map(text)).toEqual(['2 – 1', '5', '3']);
    expect($$('[data-fight] [data-result]').map(text)).toEqual(['Win', 'Loss', 'Win']);
    expect($$('[data-fight]').map((row) => [text($('[data-duel]', row)), text($('[data-ending]', row)), text($('[data-detail]', row))])).toEqual([
      ['Duel', '(they left)', '12 hits · dealt 10 · took 4 · combo 3 · 41 s'],
      ['', '(you left)', ''],
      ['', '', 'dealt 5 · 2 pops'],
    ]);
    expect(text($$('[data-fight]')[1].querySelector('[data-opponent-unknown]'))).toBe('Unknown');
    expect($$('[data-fight]')[1].querySelector('[data-opponent]')).toBeNull();
    expect(text($('[data-fight] [data-when]'))).toBe('5 minutes ago');
    expect($$('[data-opponent]').map(text)).toEqual(['Kai', '<b>Zed</b>']);
    $$('[data-opponent]')[1].click();
    expect([ptPage.AppState.page, ptPage.currentProfileName()]).toEqual(['profile', '<b>Zed</b>']);
  });

  it('reads a best combo of 0 when no fight has one, and "No fights saved yet." without fights', async () => {
    ptGets['/v1/me/fights'] = { fights: [{ won: true }, { won: true }] };
    await ptShow('FightsTab');
    expect($$('[data-fact] dd').map(text)).toEqual(['2 – 0', '0', '0']);
    ptClose!();
    ptGets['/v1/me/fights'] = {};
    await ptShow('FightsTab');
    expect(text($('[data-none]'))).toBe('No fights saved yet.');
  });

  it('shows the failure with "Try again", which loads again', async () => {
    ptGets['/v1/me/fights'] = fail('Too many requests, slow down.', 'slow-down');
    await ptShow('FightsTab');
    expect(text($('[data-error]'))).toBe('Too many requests. Wait a minute and try again. Try again');
    ptGets['/v1/me/fights'] = { fights: [] };
    await ptClick('[data-error] button');
    expect(ptGetsOf('/v1/me/fights')).toBe(2);
    expect($('[data-none]')).not.toBeNull();
  });
});

describe('credits tab', () => {
  const HISTORY = [
    { at: NOW - 2 * MIN, amount: 40, reason: 'Played 40 minutes' },
    { at: NOW - 10 * MIN, amount: -25, reason: 'Bought <i>Ember</i> cape' },
    { at: NOW - 30 * MIN, amount: 0, reason: 'Achievement: First blood' },
  ];

  it('shows the balance with the boost, and the history as +, - and unlock', async () => {
    ptGets['/v1/me/credits'] = {
      balance: 1240,
      history: HISTORY,
      creditBoost: { multiplier: 2, reason: 'weekend', until: '2026-03-08T12:00:00Z' },
    };
    backend.answer('cosmetics_get', {});
    await ptShow('CreditsTab');
    expect(text($('[data-balance] [data-animated-number]'))).toBe('1,240');
    expect($('[data-balance] [data-boost]')).not.toBeNull();
    expect($$('[data-entry] [data-reason]').map(text)).toEqual(['Played 40 minutes', 'Bought <i>Ember</i> cape', 'Achievement: First blood']);
    expect($$('[data-entry] [data-amount]').map(text)).toEqual(['+40', '-25', 'unlock']);
    expect($('[data-thanks]')).toBeNull();
  });

  it.each([
    ['the answer says VIP', { vip: true }, {}, 'vip', 'You have Quarven VIP. Thanks for supporting Quarven!'],
    ['the cosmetics say VIP, the answer nothing', {}, { vip: true }, 'vip', 'You have Quarven VIP. Thanks for supporting Quarven!'],
    ['the answer says supporter', { supporter: true }, {}, 'supporter', "You're a Supporter. Thanks for supporting Quarven!"],
    ['the answer says not, over the cosmetics', { vip: false, supporter: false }, { vip: true }, null, null],
    ['the cosmetics say supporter, "true" as text ignored', { vip: 'true' }, { supporter: true }, 'supporter', "You're a Supporter. Thanks for supporting Quarven!"],
    ['neither', {}, {}, null, null],
  ])('supporter thanks when %s', async (_, answer, cosmetics, kind, thanks) => {
    ptGets['/v1/me/credits'] = { balance: 0, ...answer };
    backend.answer('cosmetics_get', cosmetics);
    await ptShow('CreditsTab');
    expect($('[data-thanks]')?.getAttribute('data-thanks') ?? null).toBe(kind);
    if (thanks) expect(text($('[data-thanks]'))).toContain(thanks);
    expect($$('[data-thanks] .badge').length).toBe(kind === 'vip' ? 2 : kind ? 1 : 0);
    expect(text($('[data-none]'))).toBe('Nothing yet. Play on any server or world with Session Summary on to earn credits.');
  });

  it('loads the cosmetics only when missing; a purchase elsewhere loads the credits and the cosmetics again', async () => {
    ptGets['/v1/me/credits'] = { balance: 100 };
    backend.answer('cosmetics_get', {});
    await ptShow('CreditsTab');
    expect(backend.callsOf('cosmetics_get').length).toBe(1);
    ptClose!();
    await ptShow('CreditsTab');
    expect(backend.callsOf('cosmetics_get').length).toBe(1);
    const { StoreState } = await import('../../lib/state/store.svelte');
    ptGets['/v1/me/credits'] = { balance: 600 };
    StoreState.credited += 1;
    await settle();
    await settle();
    expect(ptGetsOf('/v1/me/credits')).toBe(3);
    expect(backend.callsOf('cosmetics_get').length).toBe(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(text($('[data-balance] [data-animated-number]'))).toBe('600');
  });

  it('the Cosmetics button goes to the cosmetics page once that page is there', async () => {
    ptGets['/v1/me/credits'] = {};
    await ptShow('CreditsTab');
    expect($('[data-shop]')).toBeNull();
    ptClose!();
    const { default: Probe } = await import('../../lib/testing/ProbeScreen.svelte');
    ptPage.registerScreen('cosmetics', Probe);
    await ptShow('CreditsTab');
    await ptClick('[data-shop]');
    expect(ptPage.AppState.page).toBe('cosmetics');
  });
});

describe('achievements tab', () => {
  const ach = (id: string, more: Record<string, unknown> = {}) => ({ id, name: `Name ${id}`, progress: 0, goal: 10, points: 5, rarity: 12.6, ...more });
  const LIST = [
    ach('a', { done: true, slot: 'cape', description: 'Win <b>10</b> fights', progress: 10 }),
    ach('b', { done: true }),
    ach('c', { done: true, hidden: true, rarity: 0.25 }),
    ach('d', { done: true, name: '' }),
    ach('e', { progress: 3 }),
    ach('f', { progress: 2.5, seasonal: true }),
    ach('g', { hidden: true, seasonal: true, open: true, goal: 0 }),
  ];
  const box = (id: string) => $(`[data-achievement="${id}"] [data-tick]`) as HTMLInputElement;
  const tick = async (id: string) => {
    box(id).click();
    await settle();
  };

  it('lists each with its line, bar, figures and state, and only done ones can be ticked', async () => {
    ptGets['/v1/me/achievements'] = { achievements: LIST, showcase: ['b'], points: 20, maxPoints: 35 };
    await ptShow('AchievementsTab');
    expect(text($('[data-count]'))).toBe('4 of 7 done · 20 / 35 points');
    const row = (id: string) => $(`[data-achievement="${id}"]`)!;
    expect(['a', 'c', 'f', 'g', 'e'].map((id) => text($('[data-line]', row(id))))).toEqual([
      'Name a · Cape',
      'Name c · secret',
      'Name f · not in season right now',
      'Name g · secret',
      'Name e',
    ]);
    expect(text($('[data-description]', row('a')))).toBe('Win <b>10</b> fights');
    expect(['a', 'e', 'f', 'g'].map((id) => $('[data-bar]', row(id))!.getAttribute('data-bar'))).toEqual(['100', '30', '25', '0']);
    expect(['a', 'c'].map((id) => text($('[data-figures]', row(id))))).toEqual(['5 pts · 13% of players', '5 pts · 0.3% of players']);
    expect(['a', 'e', 'f', 'g'].map((id) => text($('[data-state]', row(id))))).toEqual(['Done', '3 / 10', '2.5 / 10', '???']);
    expect(row('g').classList.contains('secret')).toBe(true);
    expect(row('e').classList.contains('locked')).toBe(true);
    expect(LIST.map((a) => box(a.id).disabled)).toEqual([false, false, false, false, true, true, true]);
    expect(box('b').checked).toBe(true);
    expect(box('a').getAttribute('aria-label')).toBe('Show Name a on my profile');
    expect(text($('[data-foot]'))).toBe('Showcase: Name b (1/3)');
    expect(($('[data-save]') as HTMLButtonElement).disabled).toBe(true);
  });

  it('refuses a fourth tick, names the ids without a name by id, and counts a new order as a change', async () => {
    ptGets['/v1/me/achievements'] = { achievements: LIST, showcase: ['a', 'b'] };
    await ptShow('AchievementsTab');
    await tick('d');
    await tick('c');
    expect(box('c').checked).toBe(false);
    expect(toastsOf(ptPage)).toEqual([['info', null, 'You can show up to 3.']]);
    expect(text($('[data-foot]'))).toBe('Showcase: Name a, Name b, d (3/3)');
    await tick('d');
    await tick('a');
    expect(text($('[data-foot]'))).toBe('Showcase: Name b (1/3)');
    await tick('a');
    expect(text($('[data-foot]'))).toBe('Showcase: Name b, Name a (2/3)');
    expect(($('[data-save]') as HTMLButtonElement).disabled).toBe(false);
    await tick('a');
    await tick('b');
    expect(text($('[data-foot]'))).toBe('Showcase: none (0/3)');
  });

  it.each([
    ["the answer's showcase (still differing from the ticks)", { showcase: ['c'] }, true],
    ['the selection', {}, false],
  ])('saving posts the ids, toasts, and keeps %s as saved', async (_, answer, changedAfter) => {
    ptGets['/v1/me/achievements'] = { achievements: LIST, showcase: ['a', 'b'] };
    ptPosts['/v1/me/showcase'] = () => answer;
    await ptShow('AchievementsTab');
    await tick('a');
    await tick('a');
    await ptClick('[data-save]');
    expect(backend.callsOf('me_post')).toEqual([{ path: '/v1/me/showcase', body: { ids: ['b', 'a'] } }]);
    expect(toastsOf(ptPage)).toEqual([['ok', null, 'Showcase saved.']]);
    expect(($('[data-save]') as HTMLButtonElement).disabled).toBe(!changedAfter);
  });

  it('a refused save keeps the selection and says why, titled "Couldn\'t save"', async () => {
    ptGets['/v1/me/achievements'] = { achievements: LIST };
    ptPosts['/v1/me/showcase'] = () => fail("You haven't unlocked that achievement.", 'showcase-locked');
    await ptShow('AchievementsTab');
    expect(text($('[data-foot]'))).toBe('Showcase: none (0/3)');
    await tick('a');
    await ptClick('[data-save]');
    expect(toastsOf(ptPage)).toEqual([['error', "Couldn't save", "You can only show achievements you've unlocked."]]);
    expect(box('a').checked).toBe(true);
    expect(($('[data-save]') as HTMLButtonElement).disabled).toBe(false);
  });
});
