// The leaderboard, public profiles and the changelog in Chromium: sorts, periods and servers
// asked of the loopback launcher service, a profile with its recap and friends, the walk back
// through the trail, the changelog from home, and the English texts of these pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const KAI_ID = '8667ba71b85a4004af54457a9734eed7';
const DAY = 86400_000;
const NOW = Date.now();

const fighter = (name, uuid, kills, deaths, extra = {}) => ({
  uuid,
  name,
  kills,
  deaths,
  kd: deaths ? kills / deaths : kills,
  playtime: kills * 600_000,
  wins: Math.round(kills / 10),
  losses: Math.round(deaths / 10),
  winrate: 60,
  ...extra,
});
const PLAYERS = [
  fighter('Kai', KAI_ID, 412, 275),
  fighter('Alex', ALEX.id, 198, 120),
  fighter('Sam', 'f7c77d999f154a66a87dc4a51ef30d19', 150, 30),
  fighter('Ola', 'a1b2c3d4e5f60718293a4b5c6d7e8f90', 42, 50),
];

const KAI = {
  name: 'Kai',
  uuid: KAI_ID,
  owner: true,
  vip: true,
  bio: 'Crystal main. Building the best HUD themes on the gallery, one neon glow at a time.',
  since: NOW - 400 * DAY,
  banner: { kind: 'preset', value: 'nether' },
  totals: { kills: 412, deaths: 275, playtime: 3 * 3600_000 + 20 * 60_000, sessions: 31, pops: 17, own_pops: 5, best_combo: 11 },
  fights: {
    wins: 24,
    losses: 9,
    bestCombo: 8,
    recent: [
      { at: NOW - 2 * 3600_000, won: true, opponent: 'Sam', hits: 31, dealt: 42.5, taken: 18, combo: 6, pops: 1 },
      { at: NOW - DAY, won: false, opponent: 'Ola', hits: 12, dealt: 20, taken: 40, combo: 0, pops: 2 },
      { at: NOW - 3 * DAY, won: true },
    ],
  },
  history: Array.from({ length: 12 }, (_, i) => ({ start: NOW - (11 - i) * 7 * DAY, kills: [3, 8, 0, 12, 20, 15, 9, 30, 22, 18, 25, 14][i], deaths: 5, playtime: 3600_000 })),
  practice: {
    modes: {
      crystal: { easy: { wins: 5, losses: 0, bestStreak: 5, fastestWinMs: 21_400 }, insane: { wins: 2, losses: 6, bestStreak: 1, fastestWinMs: 119_600 } },
      sword: { normal: { wins: 3, losses: 3, bestStreak: 2 } },
    },
    total: { wins: 10, losses: 9 },
  },
  cosmetics: { cape: 'Ember Cape', hat: 'Crown', pet: '' },
  setup: { theme: 'Neon', enabled: 14, favorites: ['Zoom', 'Keystrokes', 'Armor HUD'] },
  friends: [
    { name: 'Sam', public: true, supporter: true },
    { name: 'Ola', public: false },
  ],
};
const SAM = { name: 'Sam', uuid: 'f7c77d999f154a66a87dc4a51ef30d19', supporter: true, bio: '', totals: null, fights: null, history: null, cosmetics: null, friends: [{ name: 'Kai', public: true, vip: true }] };
const WEEKS = {
  this: { rank: 2, lastRank: 5, start: NOW - 3 * DAY, end: NOW + 4 * DAY, kills: 40, deaths: 12, playtime: 5 * 3600_000, wins: 6, losses: 2, bestStreak: 4, credits: 120 },
  last: { rank: 5, lastRank: 3, start: NOW - 10 * DAY, end: NOW - 3 * DAY, kills: 22, deaths: 15, playtime: 3 * 3600_000, wins: 3, losses: 4, bestStreak: 2, credits: 60 },
};
const PRESETS = ['nether', 'overworld', 'end', 'deep_dark', 'cherry', 'ocean'];
const NOTES = '### New\n- Zoom keeps its level between worlds\n- A compact HUD theme\n### Fixed\n- Chunks load faster on big servers\n- The armor HUD no longer flickers';
const RELEASES = ['2.3.0', '2.2.1', '2.2.0', '2.1.0', '2.0.2', '2.0.0', '1.9.0'].map((version, i) => ({
  version,
  published: new Date(NOW - (i + 1) * 20 * DAY).toISOString(),
  changelog: i === 4 ? '' : `${NOTES}\n\nRelease ${version}.`,
  assets: i === 4 ? [] : [{ mc: '1.21.4' }, { mc: '1.21.4' }, { mc: '1.20.1' }],
}));

let kit;

before(async () => {
  kit = await startKit();
  const service = kit.services.LAUNCHER_SERVICE;
  service.json('/v1/leaderboard', (req) => {
    const q = new URL(req.url, 'http://x').searchParams;
    const sort = q.get('sort');
    const server = q.get('server') ?? '';
    if (!sort) return { status: 200, body: { players: PLAYERS.slice(0, 3) } }; // home's top players
    if (sort === 'winrate') return { status: 500, body: { error: 'boom' } };
    if (server === 'duels.example.org') return { status: 200, body: { sort, period: q.get('period'), server, resetsAt: null, players: [] } };
    const players = sort === 'kd' ? [...PLAYERS].sort((a, b) => b.kd - a.kd) : PLAYERS;
    return { status: 200, body: { sort, period: q.get('period'), server, resetsAt: new Date(NOW + 2 * DAY + 5 * 3600_000).toISOString(), players } };
  });
  service.json('/v1/leaderboard/achievements', { players: [{ uuid: KAI_ID, name: 'Kai', points: 1250, count: 41 }, { uuid: ALEX.id, name: 'Alex', points: 40, count: 1 }] });
  service.json('/v1/leaderboard/servers', { servers: ['pvp.example.net:25566', 'duels.example.org'] });
  service.json('/v1/profile/Kai', KAI);
  service.json('/v1/profile/Kai/week', (req) => ({ status: 200, body: new URL(req.url, 'http://x').searchParams.get('which') === 'last' ? WEEKS.last : WEEKS.this }));
  service.json('/v1/profile/Sam', SAM);
  for (const preset of PRESETS) service.json(`/v1/profile/Banner-${preset}`, { ...KAI, name: `Banner-${preset}`, banner: { kind: 'preset', value: preset } });
  service.json('/v1/releases', { releases: RELEASES });
});

after(async () => {
  await kit?.close();
});

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [], quarvenVersion: '2.3.0' } });
  c.answer('me_get', { error: 'Not found on the Quarven website.', code: 'not-found' });
  c.answer('servers_custom', { ok: [] });
  c.answer('server_status', { ok: { reachable: false } });
}

// Console errors other than failed loads (the fakes answer 404 for avatars and the like).
const scriptErrors = (problems) => problems.filter((p) => !p.startsWith('Failed to load resource'));
// The back button's label once the page before has faded out.
async function backText(page) {
  await page.waitForFunction(() => document.querySelectorAll('[data-back]').length === 1);
  return (await page.locator('[data-back]').textContent()).trim();
}
const boardQueries = () => kit.services.LAUNCHER_SERVICE.requests('/v1/leaderboard').map((r) => r.query);
const trail = (page) => page.evaluate(() => ({ page: window.__quarvenTest.AppState.page, trail: [...window.__quarvenTest.AppState.profileTrail] }));

async function waitForQuery(query) {
  const end = Date.now() + 10000;
  while (!boardQueries().includes(query)) {
    if (Date.now() > end) throw new Error(`no request with ${query}; saw ${boardQueries().join(', ')}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('leaderboard: Ctrl+9, sorts, a server, "You", points, empty and error', async () => {
  const { page, problems } = await kit.openPage(signedIn);
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+9');
  await page.locator('[data-screen="leaderboard"] [data-row="Kai"]').waitFor();
  await waitForQuery('?sort=kills&period=week&server=');
  assert.equal(await page.locator('[data-row] [data-you]').count(), 1);
  assert.equal(await page.locator('[data-row="Alex"] [data-you]').textContent(), 'You');
  assert.match(await page.locator('[data-reset]').textContent(), /^Resets in 2d 5h|^Resets in 2d 4h/);
  await page.waitForTimeout(700);
  await shot(page, 'leaderboard-kills');

  await page.getByRole('button', { name: 'K/D', exact: true }).click();
  await waitForQuery('?sort=kd&period=week&server=');
  await page.locator('[data-row]').first().and(page.locator('[data-row="Sam"]')).waitFor();
  assert.equal(await page.locator('[data-row="Kai"] [data-detail]').textContent(), '412 kills, 275 deaths');

  await page.locator('[data-server]').selectOption({ label: 'pvp.example.net:25566' });
  await waitForQuery('?sort=kd&period=week&server=pvp.example.net%3A25566');

  await page.locator('[data-server]').selectOption({ label: 'duels.example.org' });
  await page.getByText('No one qualifies for this ranking on duels.example.org in this period.', { exact: false }).waitFor();
  await shot(page, 'leaderboard-empty');

  await page.getByRole('button', { name: 'Points', exact: true }).click();
  await page.locator('[data-row="Kai"] [data-detail]', { hasText: '41 achievements' }).waitFor();
  assert.ok(await page.locator('[data-period="week"]').isDisabled());
  assert.equal(await page.locator('[data-reset]').count(), 0);
  await page.waitForTimeout(700);
  await shot(page, 'leaderboard-points');

  await page.getByRole('button', { name: 'Win rate', exact: true }).click();
  await page.getByText("Couldn't load the leaderboard").waitFor();
  await shot(page, 'leaderboard-error');
  assert.deepEqual(scriptErrors(problems), []);
  await page.close();
});

test('profiles: Kai from the leaderboard, last week, Sam from the friends, back twice; the other cases', async () => {
  const { page, problems } = await kit.openPage(signedIn);
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+9');
  await page.locator('[data-row="Kai"]').click();
  await page.locator('[data-screen="profile"] [data-hero]').waitFor();
  assert.equal(await page.locator('[data-hero]').evaluate((e) => getComputedStyle(e).getPropertyValue('--b1').trim()), '#8a2412');
  assert.equal((await page.locator('[data-tile="kd"] [data-value]').textContent()).trim(), '1.50');
  await page.locator('[data-rank]', { hasText: '3 up from #5' }).waitFor();
  assert.equal(await backText(page), 'Leaderboard');
  await page.waitForTimeout(800);
  await shot(page, 'profile-full');

  await page.getByRole('tab', { name: 'Last week' }).click();
  await page.locator('[data-rank]', { hasText: '2 down from #3' }).waitFor();
  const weekQueries = kit.services.LAUNCHER_SERVICE.requests('/v1/profile/Kai/week').map((r) => r.query);
  assert.deepEqual(weekQueries, ['', '?which=last']);

  await page.getByTitle("Open Sam's profile").click();
  await page.locator('[data-private-stats]').waitFor();
  assert.deepEqual(await trail(page), { page: 'profile', trail: ['Kai', 'Sam'] });
  assert.equal(await backText(page), 'Kai');
  await page.waitForTimeout(500);
  await shot(page, 'profile-private-stats');

  await page.getByRole('button', { name: 'Kai', exact: true }).click();
  await page.locator('[data-name]', { hasText: 'Kai' }).waitFor();
  assert.equal(await backText(page), 'Leaderboard');
  await page.keyboard.press('Escape');
  await page.locator('[data-screen="leaderboard"]').waitFor();
  assert.deepEqual(await trail(page), { page: 'leaderboard', trail: [] });

  for (const [name, file] of [['alex', 'profile-not-public-own'], ['Nobody', 'profile-not-public-other']]) {
    await page.evaluate((n) => window.__quarvenTest.openProfile(n), name);
    await page.locator('[data-missing]').waitFor();
    await page.waitForTimeout(400);
    await shot(page, file);
  }
  await page.locator('[data-missing-text]', { hasText: "This player hasn't made their profile public" }).waitFor();

  for (const preset of PRESETS) {
    await page.evaluate((n) => window.__quarvenTest.goTo('home') || window.__quarvenTest.openProfile(n), `Banner-${preset}`);
    await page.locator('[data-name]', { hasText: `Banner-${preset}` }).waitFor();
    await page.waitForTimeout(500);
    await shot(page, `profile-banner-${preset}`);
  }
  assert.deepEqual(scriptErrors(problems), []);
  await page.close();
});

test('changelog: from home, focused on a version, and a search without a match', async () => {
  const { page, problems } = await kit.openPage(signedIn);
  await page.getByRole('button', { name: 'Full changelog' }).click();
  await page.locator('[data-screen="changelog"] [data-version="2.3.0"] [data-latest]').waitFor();
  assert.equal(await backText(page), 'Home');
  await page.waitForTimeout(800);
  await shot(page, 'changelog');

  await page.evaluate(() => window.__quarvenTest.goTo('home'));
  await page.locator('[data-screen="home"]').waitFor();
  await page.evaluate(() => window.__quarvenTest.openChangelog('2.1.0'));
  const card = page.locator('[data-version="2.1.0"]');
  await card.waitFor();
  await page.waitForFunction(() => {
    const c = document.querySelector('[data-version="2.1.0"]');
    const view = c?.closest('.page');
    if (!c || !view || view.scrollTop === 0) return false;
    return Math.abs(c.getBoundingClientRect().top - view.getBoundingClientRect().top) < 40;
  });

  await page.getByPlaceholder('Search the changelog').fill('elytra');
  await page.getByText('Nothing matches "elytra"').waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'changelog-no-match');
  assert.deepEqual(scriptErrors(problems), []);
  await page.close();
});

// Every text of the three pages that their description gives in English, word for word.
const ENGLISH = {
  'leaders.title': 'Leaderboard',
  'leaders.subtitle': 'The best Quarven players on approved PvP servers. Click anyone to see their profile.',
  'leaders.pointsSubtitle': 'Achievement points from every player with a public profile. Earn them by unlocking achievements, on any server.',
  'leaders.rankBy': 'Rank by',
  'leaders.period': 'Period',
  'leaders.server': 'Server',
  'leaders.allServers': 'All servers',
  'leaders.sort.kills': 'Kills',
  'leaders.sort.kd': 'K/D',
  'leaders.sort.playtime': 'Playtime',
  'leaders.sort.wins': 'Wins',
  'leaders.sort.winrate': 'Win rate',
  'leaders.sort.points': 'Points',
  'leaders.period.week': 'This week',
  'leaders.period.month': 'This month',
  'leaders.period.all': 'All time',
  'leaders.resetsIn': 'Resets in {time}',
  'leaders.loadFailed': "Couldn't load the leaderboard",
  'leaders.emptyTitle': 'Nobody here yet',
  'leaders.emptyText': 'No one qualifies for this ranking in this period. Try a longer period or another sort.',
  'leaders.emptyTextServer': 'No one qualifies for this ranking on {server} in this period. Try a longer period or another sort.',
  'leaders.emptyTextPoints': 'No one has achievement points yet. Unlock achievements in game to get on the board.',
  'leaders.player': 'Player',
  'leaders.details': 'Details',
  'leaders.you': 'You',
  'leaders.killsDeaths': '{kills} kills, {deaths} deaths',
  'leaders.winRateOf': '{rate}% win rate',
  'leaders.wonLost': '{wins} won, {losses} lost',
  'common.tryAgain': 'Try again',
  'common.back': 'Back',
  'profile.ownPops': '{n} of their own',
  'profile.rankNew': 'New on the board',
  'profile.rankSame': 'Same as the week before',
  'profile.rankUp': '{count} up from #{rank}',
  'profile.rankDown': '{count} down from #{rank}',
  'profile.range': '{from} to {to}',
  'profile.loadFailed': "Couldn't load {name}'s profile",
  'profile.eyebrow': 'Quarven profile',
  'profile.missingMine': "Your profile isn't public yet. Once you make it public in your Quarven account settings, it shows up here.",
  'profile.missingOther': "This player hasn't made their profile public, or the name is spelled differently.",
  'profile.madeQuarven': 'Made Quarven',
  'profile.since': 'Playing with Quarven since {date}',
  'profile.onBoard': 'on the weekly kills leaderboard',
  'profile.wonLost': '{won} won, {lost} lost',
  'profile.last12': 'Last 12 weeks',
  'profile.barTitle': '{date}: {kills} kills, {deaths} deaths, {time}',
  'profile.vs': 'vs {name}',
  'profile.dealt': '{n} dealt',
  'profile.taken': '{n} taken',
  'profile.combo': '{count} combo',
  'profile.privateTitle': 'Stats are private',
  'profile.privateText': '{name} keeps their fights and stats to themselves.',
  'practice.title': 'Practice Bot',
  'practice.record': '{won} won, {lost} lost',
  'practice.winRate': '{rate} win rate',
  'practice.wonLost': '{won}–{lost}',
  'practice.bestStreak': 'Best streak {n}',
  'practice.fastest': 'Fastest win {time}',
  'practice.seconds': '{s}s',
  'practice.mode.crystal': 'Crystal',
  'practice.mode.sword': 'Sword',
  'practice.mode.mace': 'Mace',
  'practice.mode.axe': 'Axe & Shield',
  'practice.mode.pot': 'Pot',
  'practice.level.easy': 'Easy',
  'practice.level.insane': 'Insane',
  'profile.page.home': 'Home',
  'profile.page.leaderboard': 'Leaderboard',
  'profile.slot.cape': 'Cape',
  'profile.noRecap': 'No recap for this week.',
  'time.minutes': '{m}m',
  'time.seconds': '{s}s',
  'changelog.title': 'Changelog',
  'changelog.subtitle': 'Everything that changed in Quarven, newest first.',
  'changelog.search': 'Search the changelog',
  'changelog.loadFailed': "Couldn't load the changelog",
  'changelog.noMatchHint': 'Try another word.',
  'changelog.empty': 'No releases yet',
  'changelog.emptyHint': 'Release notes show up here once Quarven publishes them.',
  'changelog.latest': 'Latest',
  'changelog.noNotes': 'No notes for this release.',
  'changelog.forMc': 'For Minecraft',
  'changelog.back.home': 'Home',
  'changelog.back.versions': 'Versions',
  'changelog.back.mods': 'Mods',
  'changelog.back.skins': 'Skins',
  'changelog.back.leaderboard': 'Leaderboard',
  'changelog.back.gallery': 'Gallery',
  'changelog.back.settings': 'Settings',
};
const PLURALS = [
  ['leaders.kills', 1, '1 kill'],
  ['leaders.kills', 2, '2 kills'],
  ['leaders.achievements', 1, '1 achievement'],
  ['leaders.achievements', 5, '5 achievements'],
  ['profile.sessions', 1, '1 session'],
  ['profile.sessions', 3, '3 sessions'],
  ['profile.hits', 1, '1 hit'],
  ['profile.hits', 4, '4 hits'],
  ['profile.pops', 1, '1 pop'],
  ['profile.pops', 2, '2 pops'],
];

test('the English texts of these pages are word for word', async () => {
  const { page } = await kit.openPage(signedIn);
  const raw = await page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, window.__quarvenTest.tr(k)])), Object.keys(ENGLISH));
  assert.deepEqual(raw, ENGLISH);
  const plural = await page.evaluate(
    (rows) => rows.map(([key, count]) => window.__quarvenTest.tr(key, { count, n: count })),
    PLURALS,
  );
  assert.deepEqual(plural, PLURALS.map((r) => r[2]));
  const rates = await page.evaluate(() => [1, 3].map((count) => window.__quarvenTest.tr('profile.winRate', { count, pct: 50 })));
  assert.deepEqual(rates, ['50% of the last fight', '50% of the last 3']);
  assert.equal(await page.evaluate(() => window.__quarvenTest.tr('changelog.noMatch', { query: 'zoom' })), 'Nothing matches "zoom"');
  await page.close();
});
