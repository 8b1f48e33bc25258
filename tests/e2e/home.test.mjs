// Home in Chromium: picking and playing a version through the launch events, installing one,
// joining a server, the side column while the website is down, and the announcement bars.
// Sign-in, the web account, versions, the launch flow and the server list are scripted; the
// feeds come from the loopback launcher service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, emit, shot, answerSignedIn, pageTexts } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = {
  recommended: ['1.21.4'],
  versions: [
    { mc: '1.21.4', installed: true },
    { mc: '1.20.1', installed: false },
  ],
  instances: [{ id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', installed: true }],
  quarvenVersion: '2.3.0',
};
const QUESTS = {
  daily: [
    { id: 1, title: 'Win 3 fights', goal: 3, progress: 2, reward: 20 },
    { id: 2, title: 'Play for 30 minutes', goal: 30, progress: 30, reward: 10, done: true, claimed: true },
  ],
  weekly: [{ id: 'w1', title: 'Mine 500 blocks', goal: 500, progress: 120, reward: 50 }],
  dailyResetsAt: new Date(Date.now() + 5 * 3600_000).toISOString(),
  weeklyResetsAt: new Date(Date.now() + 3 * 86400_000).toISOString(),
  creditBoost: { multiplier: 2, reason: 'event', event: 'halloween', until: new Date(Date.now() + 2 * 86400_000).toISOString() },
};
const STATUS = {
  'hub.example.net': { reachable: true, online: 12345, max: 20000, ping: 35, motd: 'Welcome to the hub', icon: null, version: '1.21.4' },
  'pvp.example.net': { reachable: true, online: 87, max: 200, ping: 120, motd: 'Season 4', icon: null, version: '1.21.4' },
  'friends.example.org': { reachable: false, online: null, max: null, ping: null, motd: null, icon: null, version: null },
};

let kit;

before(async () => {
  kit = await startKit();
  const service = kit.services.LAUNCHER_SERVICE;
  service.json('/v1/announcements', { items: [{ id: 41, level: 'warning', title: 'Maintenance', text: 'The website restarts at 22:00 UTC.' }] });
  service.json('/v1/news', {
    items: [
      { id: 1, kind: 'mod', title: 'Quarven 2.3 is out', text: 'Zoom, a new HUD and faster chunks.', url: 'https://quarven.net/changelog#v2.3.0', date: '2026-12-10' },
      { id: 2, kind: 'event', title: 'Halloween capes', text: 'Six capes until November.', url: 'https://quarven.net/shop', date: '2026-12-01' },
      { id: 3, kind: 'launcher', title: 'Launcher 0.7.32', date: '2026-11-28' },
    ],
  });
  service.json('/v1/events/current', {
    id: 'halloween',
    name: 'Halloween',
    until: new Date(Date.now() + 10 * 86400_000).toISOString(),
    text: 'Spooky capes and a double-credit weekend.',
  });
  service.json('/v1/releases', {
    releases: [{ version: '2.3.0', published: '2026-12-10T12:00:00Z', changelog: '### New\n- Zoom with **C**\n- A `compact` HUD\n### Fixed\nChunks load faster.' }],
  });
  service.json('/v1/gallery', (req) => {
    const kind = new URL(req.url, 'http://x').searchParams.get('kind');
    const items = {
      theme: [{ id: 't1', kind: 'theme', title: 'Neon Nights', author: 'Kai', created: new Date(Date.now() - 3600_000).toISOString(), url: 'https://quarven.net/g/t1', preview: { theme: 'Neon', flags: ['compact'] } }],
      preset: [{ id: 'p1', kind: 'preset', title: 'Calm PvP', author: 'Sam', created: new Date(Date.now() - 86400_000).toISOString(), url: 'https://quarven.net/g/p1', preview: { changed: 7 } }],
    };
    return { status: 200, body: { items: items[kind] ?? [] } };
  });
  service.json('/v1/leaderboard', {
    players: [
      { uuid: '8667ba71b85a4004af54457a9734eed7', name: 'Kai', kills: 412 },
      { uuid: ALEX.id, name: 'Alex', kills: 198 },
      { uuid: 'f7c77d999f154a66a87dc4a51ef30d19', name: 'Sam', kills: 1 },
    ],
  });
  service.json('/v1/leaderboard/servers', { servers: ['hub.example.net', 'pvp.example.net'] });
});

after(async () => {
  await kit?.close();
});

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: VERSIONS });
  c.answer('get_instance', { ok: { optimizations: [] } });
  c.answer('mods_check', { ok: [] });
  c.answer('install', { ok: null });
  c.answer('launch', { ok: null });
  c.answer('kill_game', { ok: null });
  c.answer('me_get', { by: ({ path }) => (path === '/v1/me/quests' ? { ok: QUESTS } : { ok: { public: true, name: 'Alex' } }) });
  c.answer('me_post', { ok: null });
  c.answer('servers_custom', { ok: [{ name: 'Friends SMP', address: 'friends.example.org', added: 1 }] });
  c.answer('server_icon', { ok: null });
  c.answer('server_status', { by: ({ host }) => ({ ok: STATUS[host] ?? STATUS['friends.example.org'] }) });
  c.answer('servers_custom_add', { error: 'That server is already in your list.' });
}

const game = (page) => page.evaluate(() => ({ ...window.__quarvenTest.GameState, logs: undefined }));

test('home online: pick by keyboard, play through the launch events, log and stop, install, and join a server', async () => {
  const { page, problems, commands } = await kit.openPage(signedIn);
  await page.locator('[data-screen="home"] .hero').waitFor();
  await page.locator('[data-public-notice]').waitFor();
  await page.locator('[data-block="quests"] .boost').waitFor();
  await page.locator('[data-server="hub.example.net"] .dot.on').waitFor();
  await page.locator('[data-block="gallery"] .line').first().waitFor();
  await page.locator('[data-block="top"] li').nth(2).waitFor();
  await page.waitForTimeout(600);
  await shot(page, 'home-online');

  // A version picked by keyboard is remembered.
  const picker = page.getByRole('combobox');
  await picker.focus();
  await page.keyboard.press('ArrowDown');
  await page.getByRole('listbox', { name: 'Minecraft version' }).waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'home-picker-open');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__quarvenTest.AppState.selected === '1.21.4@pvp');
  const saved = await commands.waitForCalls('set_settings');
  assert.equal(saved.at(-1).settings.lastVersion, '1.21.4@pvp');

  // Play, with a usual start time remembered for the estimate.
  await page.evaluate(() => window.__quarvenTest.storeSet('quarven.launchTimes', JSON.stringify({ '1.21.4@pvp': [42_000, 40_000, 44_000] })));
  await page.locator('button.play', { hasText: 'Play' }).click();
  assert.deepEqual(await commands.waitForCalls('launch'), [{ mc: '1.21.4@pvp', server: null }]);
  await page.locator('.progress').waitFor();
  assert.equal(await page.locator('[data-stage]').count(), 7);
  await emit(page, 'launch://progress', { stage: 'libraries', message: 'Downloading libraries', done: 12, total: 40, bytesDone: 0, bytesTotal: 0, netBytes: 0 });
  await page.locator('[data-stage="libraries"].current').waitFor();
  assert.deepEqual(await page.locator('[data-stage].done').evaluateAll((els) => els.map((e) => e.dataset.stage)), ['java', 'game', 'fabric']);
  await page.getByText('12 of 40 files').waitFor();
  assert.equal(await page.locator('.progress [role="progressbar"]').getAttribute('aria-valuenow'), '47');
  await page.locator('.eta').waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'home-preparing');

  await emit(page, 'launch://log', { line: '[Render thread/INFO]: Setting user: Alex' });
  await emit(page, 'launch://state', { state: 'running', mc: '1.21.4@pvp', startedAt: Date.now() - 65_000 });
  await page.locator('.running').getByText('Running 1.21.4 · PvP').waitFor();
  await page.locator('.run-time', { hasText: /^1:0\d$/ }).waitFor();
  await page.getByRole('button', { name: 'Show log' }).click();
  await page.getByText('Setting user: Alex').waitFor();
  assert.equal(await page.evaluate(() => window.__quarvenTest.AppState.logOpen), true);
  await page.getByRole('button', { name: 'Hide log' }).click();
  await page.waitForTimeout(400);
  await shot(page, 'home-running');
  await page.locator('.running').getByRole('button', { name: 'Stop' }).click();
  assert.deepEqual(await commands.waitForCalls('kill_game'), [{}]);
  await emit(page, 'launch://state', { state: 'exited', code: 0, crashed: false });
  await page.locator('button.play', { hasText: 'Play' }).waitFor();
  assert.equal((await game(page)).phase, 'idle');

  // A missing version installs with six stages.
  await picker.click();
  await page.locator('[role="option"][data-key="1.20.1"]').click();
  await page.locator('button.play', { hasText: 'Install' }).click();
  assert.deepEqual(await commands.waitForCalls('install'), [{ mc: '1.20.1' }]);
  await page.locator('.progress').waitFor();
  assert.equal(await page.locator('[data-stage]').count(), 6);
  await emit(page, 'launch://state', { state: 'installed', mc: '1.20.1' });
  await page.locator('button.play', { hasText: 'Play' }).waitFor();

  // Join on a card starts the game into that server and moves the card up.
  await page.locator('[data-server="pvp.example.net"] .join').click();
  await commands.waitForCalls('launch', 2);
  assert.deepEqual(commands.callsOf('launch')[1], { mc: '1.20.1', server: 'pvp.example.net' });
  await page.waitForFunction(() => document.querySelector('[data-server]')?.dataset.server === 'pvp.example.net');
  await emit(page, 'launch://state', { state: 'exited', code: 0, crashed: false });

  // The add dialog shows the back end's refusal and stays open.
  await page.getByRole('button', { name: 'Add server' }).click();
  await page.getByLabel('Server name').fill('Friends');
  await page.getByLabel('Server address').fill('friends.example.org');
  await page.getByLabel('Server address').press('Enter');
  await page.getByRole('dialog').getByText('That server is already in your list.').waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'home-add-refused');
  assert.deepEqual(commands.callsOf('servers_custom_add'), [{ name: 'Friends', address: 'friends.example.org' }]);
  assert.deepEqual(problems, []);
  await page.close();
});

// The service lists no recommended versions (offline, or down): the picker shows no empty
// heading. A game running beside the picker leaves it its whole name, in English and German, at
// the window's size and at 1280 x 800.
test('the picker: no empty heading without recommended versions, and its whole name while a game runs', async () => {
  const { page, problems } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('list_versions', { ok: { ...VERSIONS, recommended: [] } });
    c.answer('get_settings', { ok: { lastVersion: '1.21.4@pvp' } });
  });
  await page.locator('[data-screen="home"] .hero').waitFor();
  await page.getByRole('combobox').click();
  const list = page.getByRole('listbox', { name: 'Minecraft version' });
  await list.waitFor();
  assert.deepEqual(await list.locator('.heading').allTextContents(), ['Other versions']);
  await shot(page, 'home-picker-none-recommended');
  await page.keyboard.press('Escape');

  // A recommended version, with its badge in the picker, chosen and running.
  await page.evaluate((list) => {
    const { AppState, GameState } = window.__quarvenTest;
    AppState.versions = list;
    AppState.selected = GameState.mc = '1.21.4';
  }, VERSIONS);
  await emit(page, 'launch://state', { state: 'running', mc: '1.21.4', startedAt: Date.now() - 65_000 });
  await page.locator('.running').waitFor();
  const name = page.locator('.hero .picker .value');
  for (const language of ['en', 'de']) {
    await page.evaluate((code) => window.__quarvenTest.setLanguage(code), language);
    for (const size of [{ width: 1180, height: 740 }, { width: 1280, height: 800 }]) {
      await page.setViewportSize(size);
      await page.waitForTimeout(300);
      assert.equal(await name.textContent(), '1.21.4');
      assert.equal(await page.locator('.hero .picker [role="combobox"] .badge').count(), 1);
      assert.ok(await name.evaluate((el) => el.scrollWidth <= el.clientWidth), `the whole name in ${language} at ${size.width} x ${size.height}`);
      await shot(page, `home-running-${language}-${size.width}`);
    }
  }
  await page.setViewportSize({ width: 1180, height: 740 });
  await page.evaluate(() => window.__quarvenTest.setLanguage('auto'));
  await emit(page, 'launch://state', { state: 'exited', code: 0, crashed: false });
  assert.deepEqual(problems, []);
  await page.close();
});

test('the website down: the offline card while Play works; back online Home is built anew and asks again', async () => {
  const service = kit.services.LAUNCHER_SERVICE;
  const { page, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('get_settings', { ok: { lastVersion: '1.21.4' } });
  });
  await page.locator('[data-block="changelog"] h3').waitFor();
  const releases = service.requests('/v1/releases').length;
  try {
    await service.mode('503');
    await page.evaluate(() => window.__quarvenTest.checkConnection());
    await page.locator('.offline-card').waitFor();
    assert.equal(await page.locator('[data-block="news"]').count(), 0);
    await page.waitForTimeout(400);
    await shot(page, 'home-offline');
    await page.locator('button.play', { hasText: 'Play' }).click();
    await commands.waitForCalls('launch');
    await emit(page, 'launch://state', { state: 'exited', code: 0, crashed: false });
    await page.locator('button.play', { hasText: 'Play' }).waitFor();
  } finally {
    await service.mode('ok');
  }
  assert.equal(await page.evaluate(() => window.__quarvenTest.checkConnection()), 'online');
  await page.locator('[data-block="changelog"] h3').waitFor();
  await page.waitForFunction(() => !document.querySelector('.offline-card'));
  assert.ok(service.requests('/v1/releases').length > releases, 'the notes are asked again');
  await page.close();
});

test('an announcement bar on the sign-in screen and on Home; once closed it stays closed', async () => {
  const signedOut = (c) => c.answer('auth_status', { ok: { configured: true, loggedIn: false, profile: null } });
  const first = await kit.openPage(signedOut);
  await first.page.locator('[data-body="signin"]').waitFor();
  await first.page.getByRole('alert').filter({ hasText: 'Maintenance' }).waitFor();
  await first.page.close();

  const { page } = await kit.openPage(signedIn);
  await page.locator('[data-screen="home"]').waitFor();
  const bar = page.locator('[data-announcement="41"]');
  await bar.waitFor();
  await bar.getByRole('button', { name: 'Close' }).click();
  await bar.waitFor({ state: 'detached' });
  await page.evaluate(() => window.__quarvenTest.pageStoreSent());
  await page.reload();
  await page.locator('[data-screen="home"] .hero').waitFor();
  await kit.services.LAUNCHER_SERVICE.waitForRequest('/v1/announcements');
  await page.waitForTimeout(500);
  assert.equal(await page.locator('[data-announcement]').count(), 0);
  await page.close();
});

// The English of Home, its feeds, the server list, the picker, the announcements and the
// public-profile notice, word for word.
const ENGLISH = {
  'publicNotice.title': 'Your profile is public',
  'publicNotice.text': 'Others can see your Minecraft name and stats on your profile and the leaderboards.',
  'publicNotice.private': 'Make private',
  'publicNotice.keep': 'Keep public',
  'me.profile.nowPrivate': 'Your profile is private.',
  'me.saveFailed': "Couldn't save",
  'common.close': 'Close',
  'picker.version': 'Version',
  'picker.choose': 'Choose',
  'picker.recommended': 'Recommended',
  'picker.recommendedBadge': 'Recommended',
  'picker.aria': 'Minecraft version',
  'picker.installed': 'Installed',
  'picker.others': 'Other versions',
  'profile.section': 'Custom profiles',
  'crosshair.preview': 'Crosshair preview',
  'home.helloNight': 'Late night session,',
  'home.helloMorning': 'Good morning,',
  'home.helloAfternoon': 'Good afternoon,',
  'home.helloEvening': 'Good evening,',
  'home.versionsError': "Couldn't load the versions",
  'home.running': 'Running {version}',
  'home.justStarted': 'Just started',
  'home.hideLog': 'Hide log',
  'home.showLog': 'Show log',
  'home.stopping': 'Stopping',
  'home.stop': 'Stop',
  'home.installTitle': 'Download Minecraft {version} with Quarven and Fabric, without starting it',
  'home.checking': 'Checking',
  'home.installing': 'Installing',
  'home.preparing': 'Preparing',
  'home.launchProgress': 'Launch progress',
  'home.gettingReady': 'Getting things ready',
  'home.joinLast': 'Join last server',
  'home.joinLastTitle': 'Play {version} and join {server}',
  'home.whatsNew': "What's new",
  'home.noNotes': 'No notes for this release.',
  'home.noReleaseNotes': 'No release notes yet.',
  'home.fullChangelog': 'Full changelog',
  'home.freshGallery': 'Fresh in the gallery',
  'home.browse': 'Browse',
  'home.nothingShared': 'Nothing shared yet.',
  'home.openItem': 'Open {name}',
  'home.galleryLine': '{info}, by {author}, {when}',
  'home.copyLinkTo': 'Copy the link to {name}',
  'home.copyLink': 'Copy link',
  'home.hudTheme': 'HUD theme',
  'home.crosshair': 'Crosshair',
  'home.preset': 'Preset',
  'home.theme': 'Theme',
  'home.topWeek': 'Top this week',
  'home.leaderboard': 'Leaderboard',
  'home.nobodyWeek': 'Nobody has played this week yet.',
  'home.openProfile': "Open {name}'s profile",
  'news.title': 'News',
  'news.open': 'Open',
  'news.openFailed': "Couldn't open it",
  'news.kind.mod': 'Quarven',
  'news.kind.launcher': 'Launcher',
  'news.kind.cosmetics': 'Cosmetics',
  'news.kind.event': 'Event',
  'news.kind.post': 'News',
  'event.until': '{name} · until {date}',
  'event.toShop': 'To the shop',
  'event.badge': '{name} · until {date}',
  'event.name.halloween': 'Halloween',
  'event.name.christmas': 'Christmas',
  'event.name.summer': 'Summer',
  'event.name.valentines': "Valentine's",
  'credits.boost.weekend': 'x{mult} weekend bonus',
  'credits.boost.event': 'x{mult} {event} bonus',
  'credits.boost.eventPlain': 'x{mult} event bonus',
  'credits.boost.eventWeekend': 'x{mult} {event} weekend bonus',
  'credits.boost.eventWeekendPlain': 'x{mult} event weekend bonus',
  'credits.boost.until': 'until {time}',
  'credits.boost.hint': 'Credits you earn right now are multiplied by {mult}.',
  'quests.title': 'Quests',
  'quests.daily': 'Today',
  'quests.weekly': 'This week',
  'quests.resetsIn': 'New in {time}',
  'quests.progress': '{done} / {goal}',
  'quests.completed': 'Done',
  'quests.claimed': 'Done · credits added',
  'quests.hint': 'Credits are added on their own when a quest is done.',
  'quests.done': 'Quest done',
  'net.offlineTitle': "You're offline",
  'net.downTitle': "Quarven's website is down right now",
  'net.homeText': 'News, quests, the gallery and the leaderboard need the website. Your versions still work.',
  'net.retry': 'Retry',
  'common.play': 'Play',
  'common.install': 'Install',
  'common.tryAgain': 'Try again',
  'common.cancel': 'Cancel',
  'servers.eyebrow': 'Servers',
  'servers.title': 'Jump straight in',
  'servers.joinsWith': 'Joins with Minecraft {version}',
  'servers.refresh': 'Refresh players and ping',
  'servers.add': 'Add server',
  'servers.empty': 'No servers listed right now. Add your own with "Add server".',
  'servers.emptyError': '{error} Add your own with "Add server".',
  'servers.listFailed': "Couldn't load the leaderboard servers. {error}",
  'servers.lastJoined': 'Last joined',
  'servers.yours': 'Yours',
  'servers.checking': 'Checking...',
  'servers.offline': 'Offline',
  'servers.ping': 'Ping',
  'servers.ms': '{ms} ms',
  'servers.removeName': 'Remove {name}',
  'servers.removeTitle': 'Remove from your servers',
  'servers.joinTitle': 'Start {version} and join {address}',
  'servers.join': 'Join',
  'servers.addTitle': 'Add a server',
  'servers.addSubtitle': 'It shows up on Home with players and ping, and Join starts the game straight into it.',
  'servers.name': 'Name',
  'servers.namePlaceholder': 'Friends SMP',
  'servers.nameAria': 'Server name',
  'servers.address': 'Address',
  'servers.addressPlaceholder': '{host} or {hostPort}',
  'servers.addressAria': 'Server address',
  'servers.added': 'Server added',
  'servers.addedText': '{name} is in your list.',
  'servers.addedTextSome': 'The server is in your list.',
  'servers.removed': '{name} was removed from your servers.',
  'servers.removeFailed': "Couldn't remove the server",
  'shortcut.toServer': 'Shortcut to this server',
  'shortcut.toServerFor': 'Desktop shortcut to {name}',
  'gallery.linkCopied': 'Link copied',
  'gallery.linkCopiedText': 'Paste it in Quarven (settings > Paste code)',
  'gallery.copyFailed': "Couldn't copy the link. Your clipboard may be blocked.",
};

// Keys with a form for one and one for more: [key, count, English].
const PLURALS = [
  ['home.readyFor', 1, 'Quarven {version} is ready for 1 Minecraft version.'],
  ['home.readyFor', 2, 'Quarven {version} is ready for 2 Minecraft versions.'],
  ['home.filesProgress', 1, '{done} of {total} file'],
  ['home.filesProgress', 2, '{done} of {total} files'],
  ['home.kills', 1, '{n} kill'],
  ['home.kills', 2, '{n} kills'],
  ['quests.doneText', 1, '{title}: +{n} credit'],
  ['quests.doneText', 2, '{title}: +{n} credits'],
  ['quests.rewardHint', 1, 'Reward: {n} credit'],
  ['quests.rewardHint', 2, 'Reward: {n} credits'],
  ['gallery.info.changed', 1, '1 feature changed'],
  ['gallery.info.changed', 2, '2 features changed'],
  ['gallery.info.changedHud', 1, '1 feature changed, {theme} HUD'],
  ['gallery.info.changedHud', 2, '2 features changed, {theme} HUD'],
];

test('every text of Home, its feeds, the server list, the picker and the notices, in English', async () => {
  const { page } = await kit.openPage();
  const found = await pageTexts(page, Object.keys(ENGLISH), PLURALS);
  assert.deepEqual(found.texts, ENGLISH);
  assert.deepEqual(found.plurals, PLURALS);
  await page.close();
});
