// The page in every language it has a table for, chosen in Settings' language menu and switched
// in place on one page load: the sign-in screen, Home, Versions and Settings show that
// language's texts and no English the table translates, and Chinese draws with a CJK face. At
// 1280 x 800, no screen cuts a text in any language (a button, tab, badge, a field's
// placeholder or a line cut short with an ellipsis): every page, every tab of the pages that have
// them, and every dialog the page opens from scripted answers, whose actions also stay inside
// it. Sign-in, the lists and the services' answers are scripted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKit, shot, answerSignedIn, emit } from './support/kit.mjs';
import { modJar } from './support/zip.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = {
  recommended: ['1.21.4'],
  versions: [
    { mc: '1.21.4', installed: true },
    { mc: '1.21.1', installed: true },
    { mc: '1.20.1', installed: false },
  ],
  instances: [{ id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', installed: true }],
  quarvenVersion: '2.3.0',
};
const STATUS = { reachable: true, online: 87, max: 200, ping: 35, motd: 'Season 4', icon: null, version: '1.21.4' };

// The languages with a table, as the page registers them.
const LOADERS = readFileSync(join(process.env.QUARVEN_FRONTEND_DIR, 'src', 'lib', 'texts', 'languages.ts'), 'utf8');
const TRANSLATED = [...LOADERS.matchAll(/^\s*(\w+)\s*:\s*\(\)\s*=>\s*import\(/gm)].map((m) => m[1]);
const MENU_ORDER = ['en', 'de', 'es', 'fr', 'it', 'nl', 'pl', 'pt', 'ru', 'tr', 'zh'];

let kit;

before(async () => {
  kit = await startKit();
  // A mod the player added: the crash dialog offers the mod tester's two actions for it.
  const mods = join(kit.dataDir, 'instances', '1.21.4', 'mods');
  mkdirSync(mods, { recursive: true });
  writeFileSync(join(mods, 'sodium.jar'), modJar({ id: 'sodium', name: 'Sodium', version: '0.6.0' }));
});

after(async () => {
  await kit?.close();
});

// A friend in game, with the longest status line a friend card has.
const SAM = { uuid: 'f7c77d999f154a66a87dc4a51ef30d19', name: 'Sam', online: true, server: 'play.blocktopia.example', mc: '1.21.4' };

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('friends_sync', { ok: { friends: [SAM], incoming: [], outgoing: [], invites: [] } });
  c.answer('cosmetics_get', { ok: {} });
  c.answer('list_versions', { ok: VERSIONS });
  c.answer('get_instance', { ok: { optimizations: [] } });
  c.answer('mods_check', { ok: [] });
  c.answer('me_get', { ok: { public: true, name: 'Alex' } });
  c.answer('cloud_backup_info', { ok: { exists: true, saved: Date.parse('2026-11-20T10:00:00Z'), source: 'game' } });
  c.answer('servers_custom', { ok: [{ name: 'Blocktopia', address: 'play.blocktopia.example', added: 1 }] });
  c.answer('server_icon', { ok: null });
  c.answer('server_status', { ok: STATUS });
}

// Installs the page's reader of cut texts under `root`: buttons, tabs and badges wider inside
// than their box, lines cut with an ellipsis, and placeholders longer than their field.
function installCutReader(page) {
  return page.addInitScript(() => {
    window.__e2eCut = (root) => {
      const text = (el) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
      const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
      const name = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`;
      const measure = document.createElement('canvas').getContext('2d');
      const cut = [];
      for (const el of root ? root.querySelectorAll('*') : []) {
        if (!visible(el)) continue;
        const style = getComputedStyle(el);
        const wider = el.scrollWidth > el.clientWidth + 1;
        if (wider && (el.matches('button, [role="tab"], .badge, [class*="badge"], .tab') || (style.textOverflow === 'ellipsis' && text(el))))
          cut.push(`${name(el)} "${text(el)}" ${el.scrollWidth}>${el.clientWidth}`);
        const placeholder = el.matches('input, textarea') && !el.value ? el.getAttribute('placeholder') : null;
        if (placeholder) {
          measure.font = style.font;
          const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          const needs = measure.measureText(placeholder).width;
          if (needs > room + 1) cut.push(`${name(el)} placeholder "${placeholder}" ${Math.ceil(needs)}>${Math.floor(room)}`);
        }
      }
      return cut;
    };
    // The actions of a dialog's footer that stand outside the dialog, and the footer itself
    // when it is wider inside than its box.
    window.__e2eRow = (dialog) => {
      const box = dialog.getBoundingClientRect();
      const footer = dialog.querySelector('footer');
      if (!footer) return [];
      const outside = [...footer.children]
        .filter((b) => {
          const r = b.getBoundingClientRect();
          return r.width > 0 && (r.left < box.left - 0.5 || r.right > box.right + 0.5);
        })
        .map((b) => b.textContent.trim());
      if (footer.scrollWidth > footer.clientWidth + 1) outside.push(`footer ${footer.scrollWidth}>${footer.clientWidth}`);
      return outside;
    };
  });
}

// What a screen shows, read in the page: each [selector, key] pair's element with the active
// table's text; the shown texts that are English where the table has its own; and the texts
// cut short.
function readScreen(page, root, expected) {
  return page.evaluate(
    ([rootSelector, pairs]) => {
      const { tables, activeLanguage } = window.__quarvenTest;
      const code = activeLanguage();
      const own = tables[code];
      const text = (el) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
      const scope = document.querySelector(rootSelector);
      const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
      const wrong = [];
      for (const [selector, key] of pairs) {
        const want = typeof own[key] === 'string' ? own[key] : tables.en[key];
        const got = text(scope?.querySelector(selector));
        if (got !== want) wrong.push(`${selector}: "${got}" instead of ${key} "${want}"`);
      }
      const translatedTexts = new Set(Object.values(own).flatMap((v) => (typeof v === 'string' ? [v] : Object.values(v))));
      const englishTexts = new Set(
        Object.keys(own)
          .filter((k) => typeof tables.en[k] === 'string' && own[k] !== tables.en[k] && !translatedTexts.has(tables.en[k]))
          .map((k) => tables.en[k]),
      );
      const english = [];
      const cut = [];
      for (const el of scope ? scope.querySelectorAll('*') : []) {
        if (!visible(el)) continue;
        const shown = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(' ').replace(/\s+/g, ' ').trim();
        if (shown && englishTexts.has(shown)) english.push(shown);
        for (const attr of ['aria-label', 'title', 'placeholder']) if (englishTexts.has(el.getAttribute(attr))) english.push(el.getAttribute(attr));
      }
      cut.push(...window.__e2eCut(scope));
      return { code, lang: document.documentElement.lang, wrong, english, cut };
    },
    [root, expected],
  );
}

async function checkScreen(page, code, locale, name, root, expected) {
  const seen = await readScreen(page, root, expected);
  assert.deepEqual(
    { code: seen.code, lang: seen.lang, wrong: seen.wrong, english: seen.english, cut: seen.cut },
    { code, lang: locale, wrong: [], english: [], cut: [] },
    `${name} in ${code}`,
  );
  await shot(page, `languages-${code}-${name}`);
}

// The system faces that draw the element's text.
async function drawnWith(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return [...new Set(fonts.map((f) => f.familyName))];
  } finally {
    await cdp.detach();
  }
}

async function open(page, id, ready) {
  await page.locator(`[data-page="${id}"]`).click();
  await page.locator(ready).first().waitFor();
  // Let the page's entrance motion end, so the sizes read are the resting ones.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
}

// The size the texts must fit in.
const VIEW = { width: 1280, height: 800 };

// The texts are read at rest: as for a player who asks the system for less motion, so the
// skeletons' shimmer of the many answers left waiting doesn't keep drawing frames (more than a
// third of this file's processor time) while each screen is read in every language.
const READ = { beforeLoad: installCutReader, reducedMotion: 'reduce' };

test('every language with a table, chosen in Settings: sign-in, Home, Versions and Settings in it, nothing cut', async () => {
  const { page, problems } = await kit.openPage(signedIn, READ);
  await page.setViewportSize(VIEW);
  await page.locator('[data-body="shell"]').waitFor();
  await open(page, 'settings', '[data-card="general"] select');

  const select = page.locator('[data-card="general"] select');
  const menu = await select.evaluate((s) => [...s.options].map((o) => [o.value, o.lang]));
  const codes = MENU_ORDER.filter((c) => c === 'en' || TRANSLATED.includes(c));
  assert.deepEqual(menu.map(([value]) => value), ['auto', ...codes]);
  assert.deepEqual(TRANSLATED.filter((c) => !MENU_ORDER.includes(c)), []);
  const locales = Object.fromEntries(menu);

  for (const code of codes) {
    await select.selectOption(code);
    await page.waitForFunction((c) => window.__quarvenTest.activeLanguage() === c, code);
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await checkScreen(page, code, locales[code], 'settings', '[data-screen="settings"]', [
      ['[data-card="general"] .card-title', 'settings.nav.general'],
      ['[data-card="general"] .language .label', 'lang.title'],
    ]);

    await open(page, 'home', '[data-screen="home"] [data-server]');
    await checkScreen(page, code, locales[code], 'home', '.app', [['[data-screen="home"] h2.display', 'servers.title']]);

    await open(page, 'versions', '[data-screen="versions"] [data-entry]');
    await checkScreen(page, code, locales[code], 'versions', '.app', [['[data-screen="versions"] .page-head h1', 'versions.title']]);

    // Signed out in place: the sign-in screen, then back in.
    await page.evaluate(() => {
      const { AppState } = window.__quarvenTest;
      window.__e2eAuth = AppState.auth;
      AppState.auth = { configured: true, loggedIn: false };
    });
    await page.locator('[data-body="signin"] [data-panel="start"]').waitFor();
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await checkScreen(page, code, locales[code], 'signin', '.app', [
      ['[data-body="signin"] h2.display', 'login.signInToPlay'],
      ['[data-body="signin"] .tagline', 'login.tagline'],
    ]);
    if (code === 'zh') {
      // fonts.check answers true for any face the page didn't declare, so the faces the
      // heading is really drawn with are read too.
      assert.equal(await page.evaluate(() => document.fonts.check('16px "Noto Sans CJK SC"', '设置')), true);
      assert.deepEqual(await drawnWith(page, '[data-body="signin"] h2.display'), ['Noto Sans CJK SC']);
    }
    await page.evaluate(() => {
      window.__quarvenTest.AppState.auth = window.__e2eAuth;
    });
    await page.locator('[data-body="shell"]').waitFor();
    await open(page, 'settings', '[data-card="general"] select');
  }
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
  await page.close();
});

// Every page, each in every language, and the crash dialog with all its actions. The screens
// show what their scripted or unanswered commands give them; the texts of each must fit, and
// every page's heading starts at the same place.
test('at 1280 x 800 in every language: no screen cuts a text, and the crash dialog keeps its actions inside it', async () => {
  const { page } = await kit.openPage(signedIn, READ);
  await page.setViewportSize(VIEW);
  await page.locator('[data-body="shell"]').waitFor();
  await open(page, 'settings', '[data-card="general"] select');
  const select = page.locator('[data-card="general"] select');
  const rail = await page.locator('[data-page]').evaluateAll((buttons) => buttons.map((b) => b.dataset.page));
  const codes = MENU_ORDER.filter((c) => c === 'en' || TRANSLATED.includes(c));
  const settled = () => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));

  const cut = {};
  const rows = {};
  // Where each page's heading starts: the same on every page but Home.
  const heads = {};
  for (const code of codes) {
    await open(page, 'settings', '[data-card="general"] select');
    await select.selectOption(code);
    await page.waitForFunction((c) => window.__quarvenTest.activeLanguage() === c, code);
    for (const id of rail) {
      await page.locator(`[data-page="${id}"]`).click();
      await page.waitForFunction((want) => window.__quarvenTest.railPage() === want, id);
      // The screen's first answers, then its entrance.
      await page.waitForTimeout(400);
      await settled();
      const found = await page.evaluate(() => window.__e2eCut(document.querySelector('.app')));
      if (found.length) cut[`${code} ${id}`] = found;
      if (id === 'friends' && (code === 'en' || code === 'tr')) await shot(page, `languages-${code}-friends`);
      // Home's heading sits in its hero; every other page starts with its own.
      if (code === 'en' && id !== 'home')
        heads[id] = await page.evaluate(() => {
          const h = document.querySelector('[data-layer] h1')?.getBoundingClientRect();
          return h ? [Math.round(h.left), Math.round(h.top)] : null;
        });
    }

    // A crash while playing: report, copy, safe mode, find the mod, close.
    await page.locator('[data-page="home"]').click();
    // The game started from Home's picker, as Play does.
    await page.evaluate(() => (window.__quarvenTest.GameState.mc = '1.21.4'));
    await emit(page, 'launch://state', { state: 'running', mc: '1.21.4', startedAt: Date.now() });
    await page.waitForFunction(() => window.__quarvenTest.GameState.phase === 'running');
    await emit(page, 'launch://state', { state: 'exited', code: 1, crashed: true });
    await emit(page, 'launch://crash', { summary: 'Minecraft ran out of memory.', details: ['java.lang.OutOfMemoryError'], reportPath: '/tmp/crash-2026-12-15.txt' });
    const dialog = page.getByRole('dialog');
    await dialog.locator('footer .btn').nth(4).waitFor();
    await settled();
    const row = await dialog.evaluate((d) => ({
      actions: d.querySelectorAll('footer .btn').length,
      outside: window.__e2eRow(d),
      cut: window.__e2eCut(d),
    }));
    rows[code] = row;
    if (code === 'en' || code === 'de') await shot(page, `languages-${code}-crash-dialog`);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__quarvenTest.AppState.crash === null);
    await dialog.waitFor({ state: 'detached' });
  }
  const start = heads.settings;
  const misplaced = Object.entries(heads).filter(([, at]) => !at || at[0] !== start[0] || at[1] !== start[1]);
  assert.deepEqual(
    { cut, misplaced, rows },
    { cut: {}, misplaced: [], rows: Object.fromEntries(codes.map((c) => [c, { actions: 5, outside: [], cut: [] }])) },
  );
  await page.close();
});

// The hosted server the dashboard shows, and one whose EULA isn't accepted yet.
const LOBBY = { id: 'lobby', name: 'Lobby', loader: 'paper', mc: '1.21.4', ramMb: 4096, port: 25565, status: 'stopped', players: [], eulaAccepted: true, public: false };
const FRESH = { ...LOBBY, id: 'fresh', name: 'Fresh', port: 25566, eulaAccepted: false };
// A cosmetics record with an item to buy and a set on sale.
const SPRING = ['galaxy', 'crown'];
const COSMETICS = {
  capes: [
    { id: 'dragon', name: 'Dragon', price: 400 },
    { id: 'galaxy', name: 'Galaxy', price: 250, description: 'A sky full of stars.' },
  ],
  hats: [{ id: 'crown', name: 'Crown', price: 200 }],
  accessories: [],
  pets: [],
  killEffects: [{ id: 'confetti', name: 'Confetti', price: 150 }],
  sets: [{ id: 'spring', name: 'Spring set', description: 'Fresh for the new season.', items: SPRING, fullPrice: 450, price: 400, owned: false, availableUntil: new Date(Date.now() + 2 * 86_400_000).toISOString() }],
  unlocked: [],
  credits: 1300,
};
const STORE = {
  online: true,
  currency: 'EUR',
  packages: [
    { id: 'vip', kind: 'vip', name: 'Quarven VIP', price: 19.99 },
    { id: 'p500', kind: 'credits', credits: 500, price: 4.99, bonusPercent: 20, name: 'Value pack' },
    { id: 'p1200', kind: 'credits', credits: 1200, price: 9.99, bonusPercent: 35 },
  ],
};
const UPDATES = [
  { key: 'mod:sodium', kind: 'mod', name: 'Sodium', iconUrl: '', enabled: true, from: '0.6.0', to: '0.6.3' },
  { key: 'shader:bsl', kind: 'shader', name: 'BSL Shaders', iconUrl: '', enabled: false, from: '', to: 'v8.2.09' },
];
const PICKS = [
  { slug: 'sodium', id: 'id-sodium', kind: 'mod', note: 'The frame-rate mod everyone should have.', name: 'Sodium', description: 'Sodium: a curated mod.', iconUrl: '', downloads: 61234567, available: true },
  { slug: 'bsl', id: 'id-bsl', kind: 'shader', note: 'Soft light, fair on older cards.', name: 'BSL Shaders', description: 'BSL: a curated shader.', iconUrl: '', downloads: 9100000, available: true },
];
const ISSUES = [
  { kind: 'missing', file: 'tweaks.jar', name: 'Tweaks', other: 'cloth-config' },
  { kind: 'breaks', file: 'optifine.jar', name: 'OptiFine', other: 'Sodium' },
  { kind: 'duplicate', file: 'lithium-old.jar', name: 'Lithium', other: 'lithium.jar' },
];

function everywhere(c) {
  signedIn(c);
  c.answer('hosting_list', { ok: [LOBBY, FRESH] });
  c.answer('hosting_console', { ok: [] });
  c.answer('playit_status', { ok: { supported: true, linked: false, linking: false, agent: 'off' } });
  c.answer('cosmetics_get', { ok: COSMETICS });
  c.answer('store_get', { ok: STORE });
  c.answer('connection_check', { ok: 'online' });
  c.answer('updates_check', { ok: UPDATES });
  c.answer('updates_undo_info', { ok: null });
  c.answer('picks_installed', { ok: [] });
  c.answer('picks_cached', { ok: { picks: PICKS, ageSecs: 130 } });
  c.answer('picks_refresh', { ok: { picks: PICKS, ageSecs: 0 } });
  c.answer('picks_listing', { ok: PICKS.map(({ slug, kind, note }) => ({ slug, kind, note })) });
}

// Every tab of every screen and every dialog the page opens from scripted answers, each opened
// once and read in every language switched in place: no text is cut, and a dialog's actions
// stay inside it.
test('at 1280 x 800 in every language: every tab of every screen and every dialog fits its texts, and each dialog keeps its actions inside it', async () => {
  const world = join(kit.dataDir, 'instances', '1.21.4', 'saves', 'Alpha', 'region');
  mkdirSync(world, { recursive: true });
  writeFileSync(join(world, 'r.0.0.mca'), Buffer.alloc(4096, 1));
  const { page, commands } = await kit.openPage(everywhere, READ);
  await page.setViewportSize(VIEW);
  await page.locator('[data-body="shell"]').waitFor();
  const codes = MENU_ORDER.filter((c) => c === 'en' || TRANSLATED.includes(c));
  const hook = (fn, arg) => page.evaluate(fn, arg);
  // Endless motion (a spinner, a skeleton's shimmer) never rests and doesn't move the layout.
  const settled = () =>
    page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity));
  const found = {};
  const seen = [];

  // The screen's commands answered, for at most 300 ms (a watch may stay open); the page's
  // saves of the language switched here are no screen's.
  const waiting = () => commands.log.some((c) => !c.answered && !c.cmd.startsWith('plugin:page-store'));
  const answered = async () => {
    const end = Date.now() + 300;
    while (waiting() && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
  };
  // English last, so the page is in English again after.
  const order = [...codes.filter((c) => c !== 'en'), 'en'];
  // Reads `root` (the last match; the topmost dialog) in every language, switched in place in
  // the page (one call for all of them: a machine under load takes long for each call).
  async function inEveryLanguage(name, root = '.app') {
    seen.push(name);
    const faults = await hook(
      async ([selector, languages]) => {
        const { setLanguage, activeLanguage } = window.__quarvenTest;
        const frame = () => new Promise((r) => requestAnimationFrame(r));
        const faults = {};
        for (const code of languages) {
          await setLanguage(code);
          if (activeLanguage() !== code) return { [code]: ['not switched'] };
          // The switch's render, then its motion inside what is read to its end; endless motion
          // (a spinner, a skeleton's shimmer) never rests and doesn't move the layout.
          await frame();
          await document.fonts.ready;
          const el = [...document.querySelectorAll(selector)].pop();
          const moving = (el ?? document).getAnimations({ subtree: true }).filter((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity);
          await Promise.all(moving.map((a) => a.finished.catch(() => {})));
          const found = !el
            ? [`no ${selector}`]
            : [...window.__e2eCut(el), ...(el.matches('[role="dialog"]') ? window.__e2eRow(el).map((a) => `outside: ${a}`) : [])];
          if (found.length) faults[code] = found;
        }
        return faults;
      },
      [root, order],
    );
    for (const [code, list] of Object.entries(faults)) {
      found[`${code} ${name}`] = list;
      await hook((c) => window.__quarvenTest.setLanguage(c), code);
      await shot(page, `languages-${code}-${name.replace(/\W+/g, '-')}`);
    }
    if (Object.keys(faults).length) await hook(() => window.__quarvenTest.setLanguage('en'));
  }

  async function showPage(id) {
    await hook((p) => window.__quarvenTest.goTo(p), id);
    await page.locator(`[data-screen="${id}"]`).waitFor();
    // The screen's first answers, then its entrance.
    await answered();
    await settled();
  }

  // Each of the screen's tabs, chosen in turn.
  async function everyTab(name, tabs) {
    const count = await page.locator(tabs).count();
    assert.ok(count > 1, `${name} has tabs`);
    for (let i = 0; i < count; i++) {
      const tab = page.locator(tabs).nth(i);
      await tab.click();
      await answered();
      const id = await tab.evaluate((t) => t.dataset.tab ?? t.dataset.section ?? t.dataset.source);
      await inEveryLanguage(`${name} ${id}`);
    }
  }

  // Opens a dialog, reads it and closes it with Escape.
  async function dialog(name, opening) {
    await opening();
    const box = page.getByRole('dialog').last();
    await box.waitFor();
    await answered();
    await inEveryLanguage(name, '[role="dialog"]');
    await box.press('Escape');
    await page.getByRole('dialog').first().waitFor({ state: 'detached' });
  }
  const click = (selector) => () => page.locator(selector).first().click();
  const fromMenu = (key, action) => async () => {
    await page.locator(`[data-entry="${key}"] [data-act="more"]`).click();
    await page.locator(`[role="menu"] [data-action="${action}"]`).click();
  };

  await showPage('settings');
  await everyTab('settings', '[data-screen="settings"] [data-section]');

  await showPage('versions');
  await dialog('new instance', fromMenu('1.21.4', 'newInstance'));
  await dialog('uninstall', fromMenu('1.21.1', 'uninstall'));
  await dialog('cloud backup', fromMenu('1.21.4', 'loadCloud'));
  await dialog('copy settings', fromMenu('1.21.4', 'copySettings'));
  await dialog('import from', fromMenu('1.21.4', 'importFrom'));
  await dialog('pack export', fromMenu('1.21.4', 'export'));
  await dialog('repair', fromMenu('1.21.4', 'repair'));
  await dialog('rename', fromMenu('1.21.4@pvp', 'rename'));
  await dialog('delete instance', fromMenu('1.21.4@pvp', 'deleteInstance'));
  await dialog('preset', click('[data-entry="1.21.4"] [data-act="preset"]'));
  await dialog('create profile', click('[data-head="profileCreate"]'));

  await showPage('mods');
  await everyTab('mods', '[data-screen="mods"] [role="tab"]');
  await dialog('updates', click('[data-open="updates"]'));
  await dialog('picks', click('[data-open="picks"]'));

  await showPage('worlds');
  await everyTab('worlds', '[data-screen="worlds"] [role="tab"]');
  await page.locator('[data-screen="worlds"] [role="tab"]').first().click();
  await dialog('delete world', click('[data-world="Alpha"] [data-act="delete"]'));
  await dialog('import worlds', click('[data-screen="worlds"] [data-act="import"]'));

  await showPage('servers');
  await dialog('create server', click('[data-act="create"]'));
  await page.locator('[data-server="fresh"] button.open').click();
  await dialog('eula', click('[data-screen="servers"] [data-act="start"]'));
  await page.locator('[data-screen="servers"] [data-tab]').first().waitFor();
  await everyTab('server', '[data-screen="servers"] [role="tab"]');
  await page.locator('[data-screen="servers"] [data-tab="settings"]').click();
  await dialog('delete server', click('[data-screen="servers"] [data-act="delete"]'));

  await showPage('cosmetics');
  await everyTab('cosmetics', '[data-screen="cosmetics"] [role="tab"]');
  await page.locator('[data-screen="cosmetics"] [data-tab="capes"]').click();
  await page.locator('[data-card="galaxy"]').click();
  await dialog('buy', click('[data-act="buy"]'));
  await page.locator('[data-screen="cosmetics"] [data-tab="sets"]').click();
  await dialog('buy set', click('[data-act="buy-set"]'));
  await dialog('store', () => hook(() => window.__quarvenTest.openStore(500)));

  await showPage('gallery');
  await everyTab('gallery', '[data-screen="gallery"] [role="tab"]');
  await dialog('publish help', click('[data-publish]'));

  await hook(() => window.__quarvenTest.openAccount());
  await page.locator('[data-screen="account"]').waitFor();
  await everyTab('account', '[data-screen="account"] [role="tab"]');
  await dialog('delete account data', click('[data-delete-all]'));
  await hook(() => window.__quarvenTest.openProfile('Alex'));
  await page.locator('[data-screen="profile"]').waitFor();
  await answered();
  await inEveryLanguage('profile');
  await hook(() => window.__quarvenTest.openChangelog());
  await page.locator('[data-screen="changelog"]').waitFor();
  await answered();
  await inEveryLanguage('changelog');

  await showPage('friends');
  await dialog('remove friend', click('[data-act="remove"]'));
  await dialog('chat', click('[data-act="chat"]'));

  await showPage('home');
  await dialog('add server', () => page.locator('[data-screen="home"] button', { hasText: 'Add server' }).click());
  await dialog('add account', () => hook(() => (window.__quarvenTest.AppState.addAccountOpen = true)));
  await dialog('mod check', () => hook((issues) => (window.__quarvenTest.AppState.modCheck = { mc: '1.21.4', server: null, serverName: null, issues }), ISSUES));
  await dialog('setup', () => hook(() => (window.__quarvenTest.AppState.setup = { mc: '1.21.4', action: 'play', resolve: () => {} })));
  await dialog('optimizations', () => hook(() => (window.__quarvenTest.AppState.picker = { mc: '1.21.4', initial: null, resolve: () => {} })));
  await dialog('instance settings', () => hook(() => window.__quarvenTest.openInstanceSettings('1.21.4@pvp')));
  // The required update stays until the launcher restarts: it is taken away by hand.
  await hook(() => Object.assign(window.__quarvenTest.update.UpdateState, { required: true, block: { blocked: true, reasons: ['game', 'servers'], servers: 2 } }));
  await page.locator('[data-required-update] [role="dialog"]').waitFor();
  await inEveryLanguage('required update', '[role="dialog"]');
  await hook(() => (window.__quarvenTest.update.UpdateState.required = false));

  assert.deepEqual(found, {}, `read: ${seen.join(', ')}`);
  await page.close();
});
