// The account page's last six tabs in Chromium: an opponent opens the profile page, the
// showcase of three, a share link deleted after asking, the gallery chart, and deleting
// everything once the name is typed; screenshots of each tab with data and empty, and the
// English texts of the tabs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const MIN = 60_000;
const DAY = 86_400_000;
const NOW = Date.now();

const ME = {
  name: 'Alex',
  uuid: ALEX.id,
  sessionExpires: NOW + 30 * DAY,
  backup: { saved: NOW - 3 * 3600_000, bytes: 18_432 },
  profiles: [],
  user: { firstSeen: NOW - 400 * DAY, lastSeen: NOW - 2 * DAY, showIcon: true },
};
const FIGHTS = {
  fights: [
    { at: NOW - 4 * MIN, won: true, opponent: 'Kai', duel: true, hits: 14, dealt: 18.5, taken: 9, combo: 4, pops: 1, seconds: 38 },
    { at: NOW - 40 * MIN, won: false, opponent: 'Sam', ending: 'you_left', hits: 3, dealt: 4, taken: 20 },
    { at: NOW - 3 * 3600_000, won: true, ending: 'opponent_left', dealt: 12, seconds: 12 },
  ],
};
const CREDITS = {
  balance: 1240,
  history: [
    { at: NOW - 20 * MIN, amount: 40, reason: 'Played 40 minutes' },
    { at: NOW - 2 * DAY, amount: -250, reason: 'Ember cape' },
    { at: NOW - 3 * DAY, amount: 0, reason: 'Achievement: First blood' },
  ],
  supporter: true,
};
const ach = (id, name, more) => ({ id, name, description: `${name}: the goal`, progress: 0, goal: 10, points: 10, rarity: 12.6, ...more });
const ACHIEVEMENTS = {
  achievements: [
    ach('first_blood', 'First blood', { done: true, slot: 'cape', progress: 1, goal: 1, rarity: 64 }),
    ach('combo_5', 'Combo five', { done: true, slot: 'hat', progress: 5, goal: 5 }),
    ach('night_owl', 'Night owl', { done: true, hidden: true, rarity: 0.25 }),
    ach('marathon', 'Marathon', { done: true, progress: 10 }),
    ach('winter', 'Winter games', { seasonal: true, progress: 2.5 }),
    ach('ghost', '???', { hidden: true }),
  ],
  showcase: ['first_blood'],
  points: 40,
  maxPoints: 60,
};
const SHARES = {
  shares: [
    { id: 'x1', url: 'https://quarven.net/s/x1', views: 12, created: NOW - 5 * DAY },
    { id: 'x2', url: 'https://quarven.net/s/x2', views: 140, created: NOW - 12 * DAY },
  ],
};
const days = Array.from({ length: 30 }, (_, i) => ({
  day: new Date(NOW - (29 - i) * DAY).toISOString().slice(0, 10),
  game: (i * 7) % 11,
  web: (i * 3) % 5,
  page: i,
}));
const GALLERY = {
  totals: { imports: 1240, lastWeek: 31, live: 1, inReview: 1 },
  days: 30,
  entries: [
    { id: 'g1', title: 'Neon nights', kind: 'theme', created: NOW - 40 * DAY, approved: true, rank: 2, ofKind: 14, url: 'https://quarven.net/g/g1', imports: 1200, game: 900, web: 300, pageViews: 4100, lastWeek: 30, days },
    { id: 'g2', title: 'Tiny cross', kind: 'crosshair', created: NOW - 2 * DAY, approved: false, url: 'https://quarven.net/g/g2', imports: 40, game: 30, web: 10, pageViews: 90, lastWeek: 1, days: days.map((d) => ({ ...d, game: 0, web: 0 })) },
  ],
};
const EMPTY = {
  '/v1/me': { ...ME, backup: null, user: null },
  '/v1/me/fights': {},
  '/v1/me/credits': {},
  '/v1/me/achievements': { achievements: [], points: 0, maxPoints: 0 },
  '/v1/me/shares': {},
  '/v1/me/gallery/stats': { totals: { imports: 0, lastWeek: 0, live: 0, inReview: 0 }, days: 30, entries: [] },
};

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

// The account's answers by path; a post may change them as the service would.
function account(overrides = {}) {
  const state = {
    '/v1/me': ME,
    '/v1/me/profile': { public: true },
    '/v1/me/leaderboard': { on: true },
    '/v1/me/links': { links: [], available: { discord: true, notices: true } },
    '/v1/me/config': { error: 'No backup saved yet.', code: 'not-found' },
    '/v1/me/fights': FIGHTS,
    '/v1/me/credits': CREDITS,
    '/v1/me/achievements': ACHIEVEMENTS,
    '/v1/me/shares': SHARES,
    '/v1/me/gallery/stats': GALLERY,
    ...overrides,
  };
  const answerOf = (value) => (value && value.error ? { error: value.error, code: value.code } : { ok: value });
  return {
    state,
    fill(c) {
      answerSignedIn(c, ALEX);
      c.answer('connection_check', { ok: 'online' });
      c.answer('list_versions', { ok: { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [], quarvenVersion: '2.3.0' } });
      c.answer('servers_custom', { ok: [] });
      c.answer('server_status', { ok: { reachable: false } });
      c.answer('store_get', { ok: { online: true, currency: 'EUR', packages: [{ id: 'p200', kind: 'credits', credits: 200, price: 1.99 }] } });
      c.answer('cosmetics_get', { ok: { credits: 1240 } });
      c.answer('me_get', { by: ({ path }) => (path in state ? answerOf(state[path]) : { error: 'Not found on the Quarven website.', code: 'not-found' }) });
      c.answer('me_post', {
        by: ({ path, body }) => {
          if (path === '/v1/me/showcase') return { ok: { showcase: body.ids } };
          if (path === '/v1/me/shares/delete') state['/v1/me/shares'] = { shares: SHARES.shares.filter((s) => s.id !== body.id) };
          if (path === '/v1/me/delete-all') Object.assign(state, EMPTY);
          return { ok: {} };
        },
      });
      c.answer('me_download_backup', { ok: 'quarven-backup.json' });
    },
  };
}

const scriptErrors = (problems) => problems.filter((p) => !p.startsWith('Failed to load resource'));
const posts = (commands, path) => commands.callsOf('me_post').filter((a) => a.path === path).map((a) => a.body);
const gets = (commands, path) => commands.callsOf('me_get').filter((a) => a.path === path).length;
const settled = (page) => page.waitForTimeout(400);
const toastTexts = (page) => page.evaluate(() => window.__quarvenTest.toasts.map((t) => t.text));

async function openAccount(page) {
  await page.locator('[data-screen="home"]').waitFor();
  await page.locator('[data-account-button]').click();
  await page.getByRole('menuitem', { name: 'Quarven user settings' }).click();
  await page.locator('[data-screen="account"] [data-who]').waitFor();
}

// Shows a tab and waits for its load to end (its rows, its empty text or its failure).
async function showTab(page, label, loaded) {
  await page.getByRole('tab', { name: label, exact: true }).click();
  await page.locator(`[data-shown] ${loaded}`).first().waitFor();
  await settled(page);
}

test('fights, credits and achievements: three ticks saved, a fourth refused; an opponent opens the profile', async () => {
  const a = account();
  const { page, commands, problems } = await kit.openPage(a.fill);
  await openAccount(page);

  await showTab(page, 'Credits', '[data-entry]');
  await shot(page, 'account-tab-credits');

  await showTab(page, 'Achievements', '[data-achievement]');
  assert.equal(await page.locator('[data-foot]').textContent(), 'Showcase: First blood (1/3)');
  for (const name of ['Combo five', 'Night owl']) await page.getByRole('checkbox', { name: `Show ${name} on my profile` }).check();
  await page.getByRole('checkbox', { name: 'Show Marathon on my profile' }).click();
  await page.locator('.toast', { hasText: 'You can show up to 3.' }).waitFor();
  assert.equal(await page.getByRole('checkbox', { name: 'Show Marathon on my profile' }).isChecked(), false);
  assert.equal(await page.getByRole('checkbox', { name: 'Show Winter games on my profile' }).isDisabled(), true);
  await settled(page);
  await shot(page, 'account-tab-achievements');
  await page.getByRole('button', { name: 'Save showcase', exact: true }).click();
  await page.locator('.toast', { hasText: 'Showcase saved.' }).waitFor();
  assert.deepEqual(posts(commands, '/v1/me/showcase'), [{ ids: ['first_blood', 'combo_5', 'night_owl'] }]);
  assert.equal(await page.getByRole('button', { name: 'Save showcase', exact: true }).isDisabled(), true);

  await showTab(page, 'Fights', '[data-fight]');
  assert.deepEqual(await page.locator('[data-fact] dd').allTextContents(), ['2 – 1', '11.5', '4']);
  await shot(page, 'account-tab-fights');
  await page.getByRole('button', { name: 'Sam', exact: true }).click();
  await page.locator('[data-screen="profile"]').waitFor();
  assert.deepEqual(await page.evaluate(() => window.__quarvenTest.AppState.profileTrail), ['Sam']);
  assert.deepEqual(scriptErrors(problems).filter((p) => !/profile/i.test(p)), []);
  await page.close();
});

test('a share link deleted after asking goes; the gallery chart; everything deleted once the name is typed', async () => {
  const a = account();
  const { page, commands, problems } = await kit.openPage(a.fill);
  await openAccount(page);

  await showTab(page, 'Share links', '[data-share]');
  await shot(page, 'account-tab-shares');
  await page.locator('[data-share="x1"]').getByRole('button', { name: 'Delete', exact: true }).click();
  const dialog = page.locator('[aria-modal="true"]');
  await dialog.getByText("Delete this link? Anyone who has it can't open it anymore.").waitFor();
  await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
  await page.locator('[data-share="x1"]').waitFor({ state: 'detached' });
  assert.deepEqual(posts(commands, '/v1/me/shares/delete'), [{ id: 'x1' }]);
  assert.deepEqual(await page.locator('[data-share] [data-address]').allTextContents(), ['quarven.net/s/x2']);
  assert.ok((await toastTexts(page)).includes('Link deleted.'));

  await showTab(page, 'Gallery', '[data-entry]');
  await shot(page, 'account-tab-gallery');
  const chart = page.locator('[data-entry="g1"] [data-chart]');
  await chart.scrollIntoViewIfNeeded();
  assert.equal(await chart.locator('[data-day]').count(), 30);
  assert.match(await chart.locator('[data-day="29"] title').textContent(), /: 5 in game, 2 on the website, 29 page views$/);
  await shot(page, 'account-gallery-chart');

  await showTab(page, 'Your data', '[data-usage]');
  await shot(page, 'account-tab-data');
  const before = gets(commands, '/v1/me');
  await page.getByRole('button', { name: 'Delete everything about me', exact: true }).click();
  const confirm = dialog.getByRole('button', { name: 'Delete everything', exact: true });
  assert.equal(await confirm.isDisabled(), true);
  await dialog.locator('input').fill('aLEX');
  assert.equal(await confirm.isDisabled(), false);
  await settled(page);
  await shot(page, 'account-delete-everything');
  await confirm.click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(posts(commands, '/v1/me/delete-all'), [{}]);
  const deadline = Date.now() + 10000;
  while (gets(commands, '/v1/me') <= before && Date.now() < deadline) await page.waitForTimeout(50);
  assert.ok(gets(commands, '/v1/me') > before, '/v1/me is asked again');
  assert.ok((await toastTexts(page)).includes('Quarven no longer stores anything about you.'));
  assert.deepEqual(scriptErrors(problems), []);
  await page.close();
});

const ENGLISH = {
  'me.fights.title': 'Recent fights',
  'me.fights.none': 'No fights saved yet.',
  'me.fights.wonLost': 'won – lost',
  'me.fights.avgDealt': 'average damage dealt',
  'me.fights.bestCombo': 'best combo',
  'me.fights.win': 'Win',
  'me.fights.loss': 'Loss',
  'me.fights.duel': 'Duel',
  'me.fights.unknown': 'Unknown',
  'me.fights.theyLeft': '(they left)',
  'me.fights.youLeft': '(you left)',
  'me.fights.hits': '{n} hits',
  'me.fights.dealt': 'dealt {n}',
  'me.fights.taken': 'took {n}',
  'me.fights.combo': 'combo {n}',
  'me.fights.pops': '{n} pops',
  'me.fights.seconds': '{n} s',
  'me.credits.title': 'Credits',
  'me.credits.hint': '1 credit per minute you play on any server or world, 5 per kill on leaderboard servers. Spend them on cosmetics.',
  'me.credits.shop': 'Cosmetics',
  'me.credits.now': 'credits now',
  'me.credits.none': 'Nothing yet. Play on any server or world with Session Summary on to earn credits.',
  'me.credits.unlock': 'unlock',
  'me.credits.vipThanks': 'You have Quarven VIP. Thanks for supporting Quarven!',
  'me.credits.supporterThanks': "You're a Supporter. Thanks for supporting Quarven!",
  'me.ach.title': 'Achievements',
  'me.ach.hint':
    'Cosmetics you earn by playing, never sold. Each is worth points; rarity is the share of players who have it. Secret ones show what they are once you earn them. Tick up to 3 you have to show them on your public profile.',
  'me.ach.count': '{done} of {total} done · {points} / {max} points',
  'me.ach.secret': 'secret',
  'me.ach.outOfSeason': 'not in season right now',
  'me.ach.points': '{n} pts',
  'me.ach.rarity': '{pct}% of players',
  'me.ach.done': 'Done',
  'me.ach.showcaseOf': 'Show {name} on my profile',
  'me.ach.showcase': 'Showcase: {list} ({n}/3)',
  'me.ach.showcaseNone': 'Showcase: none (0/3)',
  'me.ach.save': 'Save showcase',
  'me.ach.saved': 'Showcase saved.',
  'me.ach.max': 'You can show up to 3.',
  'me.shares.title': 'Your share links',
  'me.shares.hint': 'Links made with Copy code in game while logged in, or from your profiles on the website.',
  'me.shares.none': 'No share links yet.',
  'me.shares.views': '{n} views',
  'me.shares.delete': 'Delete share link',
  'me.shares.deleteConfirm': "Delete this link? Anyone who has it can't open it anymore.",
  'me.shares.deleted': 'Link deleted.',
  'me.gallery.title': 'Your gallery entries',
  'me.gallery.hint': 'How your gallery entries are doing: imports in game and on the website, page views and the last 30 days.',
  'me.gallery.open': 'Open the gallery',
  'me.gallery.imports': 'imports in total',
  'me.gallery.thisWeek': 'this week',
  'me.gallery.live': 'live in the gallery',
  'me.gallery.inReview': 'waiting for review',
  'me.gallery.none': "You haven't published anything yet. In game, open Browse and click Publish.",
  'me.gallery.theme': 'HUD theme',
  'me.gallery.preset': 'Preset',
  'me.gallery.crosshair': 'Crosshair',
  'me.gallery.liveTag': 'Live',
  'me.gallery.liveRank': 'Live · #{rank} of {of}',
  'me.gallery.inGame': 'loaded in game',
  'me.gallery.onWebsite': 'opened on the website',
  'me.gallery.pageViews': 'gallery page views',
  'me.gallery.chart': 'Imports per day, last {days} days',
  'me.gallery.dayTip': '{day}: {game} in game, {web} on the website, {page} page views',
  'me.gallery.lastDays': 'last {days} days',
  'me.gallery.delete': 'Delete {title}',
  'me.gallery.deleteConfirm': 'Delete this entry from the gallery? Its share link keeps working.',
  'me.gallery.deleted': 'Entry deleted.',
  'me.look.waiting': 'Waiting for review',
  'me.data.title': 'Your data',
  'me.data.usage': 'You use Quarven since {since}, last seen {seen}.',
  'me.data.iconOn': 'The Quarven logo next to your name is on.',
  'me.data.iconOff': 'The Quarven logo next to your name is off.',
  'me.data.noUsage': "Quarven has no usage entry for you (Quarven Users and Usage Stats are off, or it's been over a year).",
  'me.data.downloadHint': 'Your Cloud Backup as a file, saved in your Downloads folder.',
  'me.data.deleteAll': 'Delete everything about me',
  'me.data.deleteAllHint': 'Removes your backup, Quarven Users entry, daily stats, share links, fights, friends and every login.',
  'me.data.deleteConfirm': "Delete everything Quarven stores about you and log out? This can't be undone.",
  'me.data.deleteAllConfirm': 'Delete everything',
  'me.data.deleted': 'Everything deleted',
  'me.data.deletedHint': 'Quarven no longer stores anything about you.',
  'me.web.title': 'On the website only',
  'me.web.hint': 'A few things need your browser:',
  'me.web.discord': 'Connecting Discord and turning on update messages (Discord asks you there).',
  'me.web.shareProfile': 'Making a share link of a profile.',
  'me.deleteFailed': "Couldn't delete it",
  'common.copy': 'Copy',
  'common.copied': 'Copied',
  'common.delete': 'Delete',
  'common.tryAgain': 'Try again',
};

test('each tab empty, and the English texts of the tabs word for word', async () => {
  const a = account(EMPTY);
  const { page } = await kit.openPage(a.fill);
  await openAccount(page);
  const empty = [
    ['Fights', 'fights', '[data-none]'],
    ['Credits', 'credits', '[data-none]'],
    ['Achievements', 'achievements', '[data-foot]'],
    ['Share links', 'shares', '[data-none]'],
    ['Gallery', 'gallery', '[data-none]'],
    ['Your data', 'data', '[data-usage]'],
  ];
  for (const [label, name, loaded] of empty) {
    await showTab(page, label, loaded);
    await shot(page, `account-tab-${name}-empty`);
  }
  assert.equal(await page.getByRole('button', { name: 'Download backup', exact: true }).isDisabled(), true);
  const raw = await page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, window.__quarvenTest.tr(k)])), Object.keys(ENGLISH));
  assert.deepEqual(raw, ENGLISH);
  assert.match(await page.evaluate(() => window.__quarvenTest.tr('me.fights.hint')), /last 50 fights/);
  await page.close();
});
