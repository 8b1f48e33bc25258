// The page's look in Chromium: its two faces served by the page itself, the icon set, each
// theme, and the English texts of the title bar, the rail, the account menu and the sign-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const THEMES = ['midnight', 'black', 'graphite', 'ocean', 'forest', 'plum', 'ember'];

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

function signedIn(c) {
  answerSignedIn(c, ALEX);
}

test('both faces load, every font from the page itself', async () => {
  const fonts = [];
  const { page, outside } = await kit.openPage((c) => c.answer('auth_status', { ok: { configured: true, loggedIn: false, profile: null } }));
  page.on('request', (r) => {
    if (r.resourceType() === 'font') fonts.push(r.url());
  });
  await page.locator('[data-panel="start"]').waitFor();
  const loaded = await page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family.replace(/"/g, '')} ${f.weight}`);
  });
  const families = new Set(loaded.map((f) => f.replace(/ \d+$/, '')));
  assert.deepEqual([...families].sort(), ['DM Serif Display', 'Inter'], loaded.join(', '));
  const origin = new URL(kit.address).origin;
  const requested = await page.evaluate(() =>
    performance.getEntriesByType('resource').filter((e) => /\.woff2$/.test(e.name)).map((e) => e.name),
  );
  assert.ok(requested.length >= 2, requested.join(', '));
  for (const url of [...requested, ...fonts]) assert.ok(url.startsWith(`${origin}/assets/`), url);
  assert.deepEqual(outside, []);
  await page.close();
});

test('all 59 icons', async () => {
  const { page } = await kit.openPage(signedIn);
  await page.locator('[data-body="shell"]').waitFor();
  const count = await page.evaluate(() => {
    const paths = window.__quarvenTest.iconPaths;
    const NS = 'http://www.w3.org/2000/svg';
    const sheet = document.createElement('div');
    sheet.style.cssText =
      'position:fixed;inset:0;z-index:9999;background:var(--bg);color:var(--ink);display:grid;' +
      'grid-template-columns:repeat(10,1fr);gap:8px;padding:24px;font:11px var(--text)';
    for (const [name, d] of Object.entries(paths)) {
      const cell = document.createElement('div');
      cell.style.cssText = 'display:flex;flex-direction:column;align-items:center;gap:6px;padding:10px;border:1px solid var(--border-soft)';
      const svg = document.createElementNS(NS, 'svg');
      for (const [k, v] of Object.entries({ width: 28, height: 28, viewBox: '0 0 24 24', 'stroke-linecap': 'square', 'stroke-linejoin': 'miter' }))
        svg.setAttribute(k, String(v));
      const solid = ['play', 'stop', 'discord'].includes(name);
      svg.setAttribute('fill', solid ? 'currentColor' : 'none');
      svg.setAttribute('stroke', solid ? 'none' : 'currentColor');
      svg.setAttribute('stroke-width', '1.75');
      const path = document.createElementNS(NS, 'path');
      path.setAttribute('d', d);
      svg.appendChild(path);
      const label = document.createElement('span');
      label.textContent = name;
      cell.append(svg, label);
      sheet.appendChild(cell);
    }
    document.body.appendChild(sheet);
    return Object.keys(paths).length;
  });
  assert.equal(count, 59);
  await shot(page, 'icons');
  await page.close();
});

test('each theme, with its accent ink', async () => {
  const { page } = await kit.openPage(signedIn);
  await page.locator('[data-body="shell"]').waitFor();
  await page.evaluate(() => window.__quarvenTest.goTo('versions'));
  for (const theme of THEMES) {
    const bg = await page.evaluate((id) => {
      const t = window.__quarvenTest;
      t.setAppearance({ theme: id });
      return getComputedStyle(document.body).backgroundColor;
    }, theme);
    const expected = await page.evaluate((id) => window.__quarvenTest.themes.find((t) => t.id === id).bg, theme);
    const hex = bg.match(/\d+/g).map((n) => Number(n).toString(16).padStart(2, '0')).join('');
    assert.equal(`#${hex}`, expected, theme);
    await page.waitForTimeout(150);
    await shot(page, `theme-${theme}`);
  }
  await page.evaluate(() => window.__quarvenTest.resetAppearance());
  const stored = await page.evaluate(() => JSON.parse(window.__quarvenTest.storeGet('quarven.appearance')));
  assert.equal(stored.theme, 'midnight');
  await page.close();
});

// The English of these screens, word for word.
const ENGLISH = {
  'titlebar.playing': 'Playing {mc}',
  'titlebar.installing': 'Installing {mc}',
  'titlebar.preparing': 'Preparing {mc}',
  'titlebar.showLog': 'Show the game log',
  'titlebar.minimize': 'Minimize',
  'titlebar.maximize': 'Maximize',
  'titlebar.restore': 'Restore',
  'common.close': 'Close',
  'net.pillDown': 'Website down',
  'net.pillOffline': 'Offline',
  'net.downTitle': "Quarven's website is down right now",
  'net.offlineTitle': "You're offline",
  'net.retry': 'Retry',
  'discord.join': 'Join the Discord',
  'nav.main': 'Main',
  'nav.logoHome': 'Quarven home',
  'nav.home': 'Home',
  'nav.versions': 'Versions',
  'nav.mods': 'Mods',
  'nav.worlds': 'Worlds',
  'nav.servers': 'Servers',
  'nav.skins': 'Skins',
  'nav.cosmetics': 'Cosmetics',
  'nav.friends': 'Friends',
  'nav.leaders': 'Leaders',
  'nav.gallery': 'Gallery',
  'nav.settings': 'Settings',
  'nav.account': 'Account: {name}',
  'account.menu': 'Accounts',
  'account.active': 'Active',
  'account.remove': 'Remove {name}',
  'account.closeGameToSwitch': 'Close the game to switch accounts.',
  'me.menu': 'Quarven user settings',
  'account.add': 'Add account',
  'account.skinsCapes': 'Skins and capes',
  'account.signOutOf': 'Sign out of {name}',
  'login.tagline': 'Minecraft with Quarven, Fabric and the best optimization mods, set up for you.',
  'login.lead': 'Use the Microsoft account that owns Minecraft: Java Edition. Your password never goes through the launcher.',
  'login.signInMicrosoft': 'Sign in with Microsoft',
  'login.gettingCode': 'Getting a code',
  'login.pageOpened': 'A page opened in your browser. Type the code there and sign in. If nothing opened, go to {link}.',
  'login.expiresIn': 'Expires in {time}',
  'login.waiting': 'Waiting for you to finish in the browser',
  'login.codeExpired': 'The code expired before sign-in finished. Get a new one to try again.',
  'login.didntFinish': "Sign-in didn't finish. Please try again.",
  'login.copyFailed': "Couldn't copy the code. Select it and copy it by hand.",
  'login.cantReach': "Can't reach the launcher",
  'login.somethingOff': 'Something is off',
  'login.stopped': 'Sign-in stopped',
  'login.didntWork': "That didn't work",
  'login.welcomeToast': 'Welcome, {name}.',
  'login.signedIn': 'Signed in',
  'login.openAgain': 'Open the page again',
  'auth.step.failedAt': 'Stopped at: {step}',
  'auth.step.failedTitle': 'The sign-in stopped',
  'auth.step.done': 'Signed in',
  'auth.step.microsoft': 'Signing in to Microsoft',
  'auth.step.xbox': 'Connecting to Xbox Live',
  'auth.step.minecraft': 'Authenticating with Mojang',
  'auth.step.profile': 'Loading your profile',
  'account.addSubtitle': 'Sign in with another Microsoft account. You can switch between them from the account menu.',
  'account.nowPlayingAs': 'Now playing as {name}.',
  'account.added': 'Account added',
  'common.tryAgain': 'Try again',
  'common.cancel': 'Cancel',
  'common.back': 'Back',
  'common.copy': 'Copy',
  'common.copied': 'Copied',
  'settings.look.midnight': 'Midnight',
  'settings.look.black': 'Black',
  'settings.look.graphite': 'Graphite',
  'settings.look.ocean': 'Ocean',
  'settings.look.forest': 'Forest',
  'settings.look.plum': 'Plum',
  'settings.look.ember': 'Ember',
};

// Keys the screens name without giving their English: only that they have a text.
const NAMED = [
  'login.point1', 'login.point2', 'login.point3', 'settings.about', 'login.signInAgain', 'login.welcome',
  'login.signInToPlay', 'login.signingIn', 'login.almostIn', 'login.welcomeIn', 'login.step2', 'login.enterCode',
  'login.yourCode', 'auth.step.title', 'account.addTitle',
];

test('every text of the title bar, the rail, the account menu and the sign-in, in English', async () => {
  const { page } = await kit.openPage();
  const found = await page.evaluate(
    ([keys, named]) => {
      const { tr } = window.__quarvenTest;
      return {
        texts: Object.fromEntries(keys.map((k) => [k, tr(k)])),
        missing: named.filter((k) => tr(k) === k),
        one: tr('nav.friendsRequests', { label: 'Friends', count: 1 }),
        other: tr('nav.friendsRequests', { label: 'Friends', count: 3 }),
      };
    },
    [Object.keys(ENGLISH), NAMED],
  );
  assert.deepEqual(found.texts, ENGLISH);
  assert.deepEqual(found.missing, []);
  assert.deepEqual([found.one, found.other], ['Friends, 1 new request', 'Friends, 3 new requests']);
  await page.close();
});
