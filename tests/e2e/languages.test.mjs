// The page in every language it has a table for, chosen in Settings' language menu and switched
// in place on one page load: the sign-in screen, Home, Versions and Settings show that
// language's texts and no English the table translates, and Chinese draws with a CJK face. At
// 1280 x 800, no screen cuts a text in any language (a button, tab, badge, a field's
// placeholder or a line cut short with an ellipsis), and the crash dialog's actions stay inside
// it. Sign-in and the lists are scripted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKit, shot, answerSignedIn, emit } from './support/kit.mjs';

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

test('every language with a table, chosen in Settings: sign-in, Home, Versions and Settings in it, nothing cut', async () => {
  const { page, problems } = await kit.openPage(signedIn, { beforeLoad: installCutReader });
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
  const { page } = await kit.openPage(signedIn, { beforeLoad: installCutReader });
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
    const row = await dialog.evaluate((d) => {
      const box = d.getBoundingClientRect();
      const footer = d.querySelector('footer');
      const outside = [...footer.children]
        .filter((b) => {
          const r = b.getBoundingClientRect();
          return r.width > 0 && (r.left < box.left - 0.5 || r.right > box.right + 0.5);
        })
        .map((b) => b.textContent.trim());
      return { actions: footer.querySelectorAll('.btn').length, outside, cut: window.__e2eCut(d) };
    });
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
