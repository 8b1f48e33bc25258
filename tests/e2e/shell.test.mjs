// The page's start and the code its first screen loads, a play request through sign-in to a
// running game, and the offline page of a page that needs the launcher service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, emit, shot } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const SIGNED_OUT = { configured: true, loggedIn: false, profile: null };
const SIGNED_IN = { configured: true, loggedIn: true, profile: ALEX };
const VERSIONS = {
  recommended: ['1.21.1'],
  versions: [{ mc: '1.21.1', installed: true }],
  instances: [],
};

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

// The page's script policy allows no evaluated text: every check is a function run in the
// page, reaching its records through the test hook.

test('start: the splash until the sign-in state arrives, then the signed-out body; the work starts in order', async () => {
  let answer;
  const until = new Promise((r) => (answer = r));
  const { page, commands, problems } = await kit.openPage((c) => {
    c.answer('auth_status', { ok: SIGNED_OUT, until });
  });
  await page.locator('[data-body="splash"] img').waitFor();
  await commands.waitForCalls('auth_status');
  answer();
  await page.locator('[data-body="signin"]').waitFor();
  assert.equal(await page.locator('[data-body="splash"]').count(), 0);
  await commands.waitForCalls('connection_check');
  await commands.waitForCalls('game_info');
  const steps = commands.log.map((c) => (c.cmd === 'plugin:event|listen' ? c.args.event : c.cmd));
  const first = (step) => steps.indexOf(step);
  const order = ['system_info', 'auth_status', 'launch://progress', 'launcher://play', 'connection_check'];
  assert.deepEqual(order.map(first), [...order.map(first)].sort((a, b) => a - b), steps.join(', '));
  assert.ok(order.every((s) => first(s) >= 0), steps.join(', '));
  for (const event of ['launch://progress', 'launch://state', 'launch://crash', 'launcher://play'])
    assert.equal(steps.filter((s) => s === event).length, 1, event);
  // The game's log and the presence each read the log once.
  assert.equal(steps.filter((s) => s === 'launch://log').length, 2, 'launch://log');
  assert.ok(first('launch://crash') < first('game_info'), 'the running game is asked for after the listeners');
  assert.equal(await page.evaluate(() => window.__quarvenTest.AppState.authError), null);
  assert.deepEqual(problems, []);
  await page.close();
});

test("before any script runs the page's HTML shows the start screen the app first draws, in the same places; the app's own takes its place", async () => {
  // Each box by its centre and size; the turning spinner by its centre alone.
  const places = (page, bar, brand, icon, spinner) =>
    Promise.all([bar, `${bar} img`, brand, icon, spinner].map(async (s) => {
      const box = await page.locator(s).first().boundingBox();
      if (!box || !box.width || !box.height) return null;
      const centre = [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
      return s === spinner ? { centre } : { centre, size: [Math.round(box.width), Math.round(box.height)] };
    }));

  const context = await kit.browser.newContext({ javaScriptEnabled: false, viewport: { width: 1180, height: 740 } });
  const bare = await context.newPage();
  await bare.goto(kit.address);
  assert.equal(await bare.locator('#start header').innerText(), 'Quarven Launcher');
  const before = await places(bare, '#start header', '#start header span', '#start main img', '#start main .spinner');
  await context.close();

  let answer;
  const until = new Promise((r) => (answer = r));
  const { page, problems } = await kit.openPage((c) => c.answer('auth_status', { ok: SIGNED_OUT, until }));
  await page.locator('[data-body="splash"] img').waitFor();
  assert.equal(await page.locator('#start').count(), 0);
  const after = await places(page, '[data-titlebar]', '[data-titlebar] .brand span', '[data-body="splash"] img', '[data-body="splash"] .spinner');
  answer();
  // The bar's height and the brand, the splash's picture and spinner: where the app draws them.
  assert.deepEqual(before, after);
  assert.ok(before.every((box) => box !== null), JSON.stringify(before));
  assert.deepEqual(problems, []);
  await page.close();
});

test('a play request before the sign-in waits for it, then launch and the game events drive the game state', async () => {
  let handOver;
  const held = new Promise((r) => (handOver = r));
  const { page, commands } = await kit.openPage((c) => {
    c.answer('auth_status', { ok: SIGNED_OUT });
    c.answer('play_request_take', { ok: { mc: '1.21.1', server: 'mc.example.net' }, until: held }, { ok: null });
    c.answer('accounts_list', { ok: { active: ALEX.id, accounts: [ALEX] } });
    c.answer('list_versions', { ok: VERSIONS });
    c.answer('get_instance', { ok: { optimizations: [] } });
    c.answer('mods_check', { ok: [] });
    c.answer('launch', { ok: null });
    c.answer('kill_game', { ok: null });
    c.answer('player_skin', { ok: null });
  });
  const NOTICE = 'Sign in first. 1.21.1 starts right after.';
  // Toasts leave by themselves: every one shown is counted as it comes.
  await page.evaluate((text) => {
    window.__notices = 0;
    new MutationObserver((changes) => {
      for (const c of changes)
        for (const n of c.addedNodes) if (n.nodeType === 1 && n.textContent.includes(text)) window.__notices += 1;
    }).observe(document.body, { childList: true, subtree: true });
  }, NOTICE);
  await page.waitForFunction(() => window.__quarvenTest.AppState.auth !== null);
  handOver();
  await page.getByRole('status').filter({ hasText: NOTICE }).waitFor();
  assert.deepEqual(commands.callsOf('launch'), []);
  await page.evaluate((profile) => window.__quarvenTest.completeSignIn(profile), ALEX);
  assert.deepEqual(await commands.waitForCalls('launch'), [{ mc: '1.21.1', server: 'mc.example.net' }]);
  await page.waitForFunction(() => window.__quarvenTest.GameState.phase === 'preparing');
  assert.equal(await page.evaluate(() => window.__notices), 1);
  assert.deepEqual(await page.evaluate(() => window.__quarvenTest.AppState.lastJoin), { server: 'mc.example.net', mc: '1.21.1', name: 'mc.example.net' });

  await emit(page, 'launch://progress', { stage: 'assets', message: 'Assets', done: 3, total: 6, bytesDone: 0, bytesTotal: 0, netBytes: 0 });
  await page.waitForFunction(() => window.__quarvenTest.GameState.progress?.stage === 'assets');
  assert.equal(await page.evaluate(() => window.__quarvenTest.progressFraction(window.__quarvenTest.GameState.progress)), 4.5 / 7);
  await emit(page, 'launch://log', { line: '[Render thread/INFO]: Setting user: Alex' });
  await emit(page, 'launch://state', { state: 'running', mc: '1.21.1', startedAt: 1_750_000_000_000 });
  await page.waitForFunction(() => window.__quarvenTest.GameState.phase === 'running');
  assert.deepEqual(await page.evaluate(() => [window.__quarvenTest.GameState.startedAt, [...window.__quarvenTest.GameState.logs]]), [
    1_750_000_000_000,
    ['[Render thread/INFO]: Setting user: Alex'],
  ]);

  await page.evaluate(() => window.__quarvenTest.stopGame());
  assert.equal(await page.evaluate(() => window.__quarvenTest.GameState.phase), 'stopping');
  assert.deepEqual(await commands.waitForCalls('kill_game'), [{}]);
  await emit(page, 'launch://state', { state: 'exited', code: 0, crashed: false });
  await page.waitForFunction(() => window.__quarvenTest.GameState.phase === 'idle');
  const settings = await page.evaluate(() => window.__quarvenTest.callCommand('get_settings'));
  assert.equal(settings.lastVersion, '1.21.1');
  await page.close();
});

test('offline: a service page shows the offline page and is built anew when the service answers; skins is not', async () => {
  const { page, commands } = await kit.openPage((c) => {
    c.answer('auth_status', { ok: SIGNED_IN });
    c.answer('accounts_list', { ok: { active: ALEX.id, accounts: [ALEX] } });
    c.answer('player_skin', { ok: null });
  });
  const { LAUNCHER_SERVICE, MOJANG_META, MODRINTH } = kit.services;
  // The gallery has its own screen: each build of it asks for its list once.
  const galleryBuilt = (n) => commands.waitForCalls('gallery_get', n).then((calls) => assert.equal(calls.length, n));
  // Skins is a real screen: a layer of it is told apart by a mark put on it once it shows alone.
  const freshSkins = async () => {
    await page.waitForFunction(() => {
      const shown = document.querySelectorAll('[data-screen="skins"]');
      return shown.length === 1 && !shown[0].seen;
    });
    await page.evaluate(() => (document.querySelector('[data-screen="skins"]').seen = true));
  };
  const sameSkins = () =>
    page.evaluate(() => {
      const shown = document.querySelectorAll('[data-screen="skins"]');
      return shown.length === 1 && shown[0].seen === true;
    });
  const check = () => page.evaluate(() => window.__quarvenTest.checkConnection());
  await page.locator('[data-screen="home"]').waitFor();
  await page.waitForFunction(() => !window.__quarvenTest.ConnectionState.checking);

  const go = (id) => page.evaluate((p) => window.__quarvenTest.goTo(p), id);
  await go('gallery');
  await galleryBuilt(1);
  await go('skins');
  await freshSkins();
  await go('gallery');
  await galleryBuilt(2);
  try {
    await LAUNCHER_SERVICE.mode('503');
    await MOJANG_META.mode('close');
    await MODRINTH.mode('close');
    assert.equal(await check(), 'offline');
    const title = page.getByRole('heading', { name: "You're offline" });
    await title.waitFor();
    await page.waitForFunction(() => !document.querySelector('[data-probe]'));
    await page.waitForTimeout(400);
    await shot(page, 'offline-page-offline');
    await MODRINTH.mode('ok');
    assert.equal(await check(), 'down');
    await page.getByRole('heading', { name: "Quarven's website is down right now" }).waitFor();
    await shot(page, 'offline-page-down');

    await LAUNCHER_SERVICE.mode('ok');
    await MOJANG_META.mode('ok');
    assert.equal(await check(), 'online');
    await galleryBuilt(3);

    await go('skins');
    await freshSkins();
    await LAUNCHER_SERVICE.mode('503');
    await MODRINTH.mode('close');
    await MOJANG_META.mode('close');
    assert.equal(await check(), 'offline');
    await LAUNCHER_SERVICE.mode('ok');
    assert.equal(await check(), 'online');
    await page.waitForTimeout(400);
    assert.equal(await sameSkins(), true);
  } finally {
    await Promise.all([LAUNCHER_SERVICE, MOJANG_META, MODRINTH].map((s) => s.mode('ok')));
  }
  await page.close();
});

test("the first screen loads its own code: Home's, no other page's, no 3D code and no other language's texts; a page's code comes when it is first shown", async () => {
  const scripts = [];
  const { page } = await kit.openPage(
    (c) => {
      c.answer('auth_status', { ok: SIGNED_IN });
      c.answer('accounts_list', { ok: { active: ALEX.id, accounts: [ALEX] } });
      c.answer('list_versions', { ok: VERSIONS });
    },
    {
      beforeLoad: (p) =>
        p.on('request', (r) => {
          const file = new URL(r.url()).pathname.split('/').pop();
          if (file.endsWith('.js')) scripts.push(file);
        }),
    },
  );
  const loaded = (pattern) => scripts.filter((s) => pattern.test(s));
  const OTHER_PAGES = /^(VersionsPage|ModsPage|worldsPage|serversPage|SkinsPage|CosmeticsPage|FriendsPage|LeaderboardPage|GalleryPage|settingsPage|ProfilePage|ChangelogPage|accountPage)-/;
  await page.locator('[data-screen="home"]').waitFor();
  assert.equal(loaded(/^HomePage-/).length, 1, scripts.join(', '));
  assert.deepEqual(loaded(OTHER_PAGES), []);
  assert.deepEqual(loaded(/^(three\.module|viewer|cosmetics3d)-/), []);
  assert.deepEqual(loaded(/^(de|es|fr|it|nl|pl|pt|ru|tr|zh)-/), []);
  // What the start imports comes as one file, not as a file for every module some page shares.
  const [boot] = loaded(/^boot-/);
  const source = await page.evaluate(async (file) => (await fetch(`/assets/${file}`)).text(), boot);
  const imports = [...source.matchAll(/\bimport\s*(?:[^;"'`()]*?from\s*)?["']\.\/([^"']+)["']/g)].map((m) => m[1].replace(/-[\w-]{8}\.js$/, ''));
  assert.deepEqual(imports.sort(), ['first-screen', 'preload-helper']);

  await page.evaluate(() => window.__quarvenTest.goTo('versions'));
  await page.locator('[data-screen="versions"]').waitFor();
  assert.deepEqual(loaded(OTHER_PAGES).map((s) => s.split('-')[0]), ['VersionsPage']);
  await page.close();
});
