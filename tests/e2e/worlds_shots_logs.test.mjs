// The worlds page's screenshots and logs tabs in Chromium against the program's own commands
// on the kit's data folder: screenshots listed, shown through the bridge, stepped through,
// deleted and refused a clipboard; logs listed, read (a gzip one too), filtered, searched and
// copied for support without the player's name. Sign-in and the version list are scripted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32, deflateSync, gzipSync } from 'node:zlib';
import { startKit, shot, answerSignedIn, pngPixels } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = {
  recommended: ['1.21.4'],
  quarvenVersion: '2.3.0',
  versions: [
    { mc: '1.21.4', quarvenFile: 'quarven-2.3.0+1.21.4.jar', installed: true },
    { mc: '1.20.1', quarvenFile: 'quarven-2.3.0+1.20.1.jar', installed: true },
  ],
  instances: [],
};

// A small PNG in three bands of one colour each.
function png(w, h, colour) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(h * (w * 4 + 1));
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const shade = y < h / 3 ? 1 : y < (2 * h) / 3 ? 0.8 : 0.6;
      rows.set([...colour.map((c) => Math.round(c * shade)), 255], y * (w * 4 + 1) + 1 + x * 4);
    }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const LATEST = [
  '[12:00:00] [main/INFO]: Setting user: Alex',
  '[12:00:01] [Render thread/WARN]: Missing sound for event: minecraft:item.goat_horn',
  '[12:00:02] [Render thread/INFO]: Loaded 1204 recipes',
  '[12:00:03] [Server thread/WARN]: Can\'t keep up! Is the server overloaded?',
  '[12:00:04] [Render thread/ERROR]: Reported exception thrown!',
  'java.lang.IllegalStateException: Rendering overlay',
  '\tat net.minecraft.client.gui.Gui.render(Gui.java:128)',
  '\tat net.minecraft.client.Minecraft.runTick(Minecraft.java:1204)',
  '[12:00:05] [Render thread/INFO]: Stopping!',
  '',
].join('\n');

let kit;
const instance = (key) => join(kit.dataDir, 'instances', key);
const shotFile = (key, name) => join(instance(key), 'screenshots', name);

before(async () => {
  kit = await startKit();
  const day = 86_400_000;
  const colours = [
    [80, 160, 230],
    [230, 170, 60],
    [90, 200, 120],
  ];
  mkdirSync(join(instance('1.21.4'), 'screenshots'), { recursive: true });
  mkdirSync(join(instance('1.20.1'), 'screenshots'), { recursive: true });
  colours.forEach((c, i) => writeFileSync(shotFile('1.21.4', `2026-03-0${i + 1}_12.00.00.png`), png(64, 36, c)));
  writeFileSync(shotFile('1.20.1', '2025-12-24_18.30.00.png'), png(64, 36, [200, 80, 90]));
  // Newest first is by file time: the 1.20.1 one is the oldest.
  const { utimesSync } = await import('node:fs');
  const now = Date.now();
  colours.forEach((_, i) => {
    const t = (now - (3 - i) * day) / 1000;
    utimesSync(shotFile('1.21.4', `2026-03-0${i + 1}_12.00.00.png`), t, t);
  });
  const old = (now - 30 * day) / 1000;
  utimesSync(shotFile('1.20.1', '2025-12-24_18.30.00.png'), old, old);

  const logs = join(instance('1.21.4'), 'logs');
  mkdirSync(logs, { recursive: true });
  writeFileSync(join(logs, 'latest.log'), LATEST);
  writeFileSync(join(logs, '2026-03-01-1.log.gz'), gzipSync('[09:00:00] [main/INFO]: An older day\n[09:00:01] [main/WARN]: Old warning\n'));
  const long = Array.from({ length: 6000 }, (_, i) => `[10:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}] [main/INFO]: Chunk ${i + 1} loaded`);
  writeFileSync(join(logs, '2026-02-28-1.log'), long.join('\n') + '\n');
  const t = (now - 8 * day) / 1000;
  utimesSync(join(logs, '2026-02-28-1.log'), t, t);
});

after(async () => {
  await kit?.close();
});

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: VERSIONS });
  c.answer('get_settings', { ok: { lastVersion: '1.21.4' } });
  c.answer('me_get', { ok: { public: true, name: 'Alex' } });
  c.answer('servers_custom', { ok: [] });
}

const toasts = (page) => page.evaluate(() => window.__quarvenTest.toasts.map((t) => [t.title ?? null, t.text]));

async function openTab(page, tab) {
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+4');
  await page.locator(`[data-tab="${tab}"]`).click();
  await page.locator(`[data-shown="${tab}"]`).waitFor();
}

test('screenshots: tiles through the bridge, the filter, stepping, a copy read back, a refused copy and deletion', async () => {
  const { page, problems, commands } = await kit.openPage(signedIn, { permissions: ['clipboard-read', 'clipboard-write'] });
  await openTab(page, 'screenshots');
  const tiles = page.locator('[data-shot]');
  await tiles.nth(3).waitFor();
  assert.equal(await tiles.count(), 4);
  // Every tile's picture came from the program's /asset/ route and decoded.
  await page.waitForFunction(() => [...document.querySelectorAll('[data-shot] img')].every((i) => i.complete && i.naturalWidth === 64));
  const sources = await page.locator('[data-shot] img').evaluateAll((els) => els.map((e) => new URL(e.src).pathname));
  assert.ok(sources.every((s) => s.startsWith('/asset/')), sources.join(', '));
  assert.equal(await page.locator('[data-shot].broken').count(), 0);
  assert.equal(await page.locator('[data-count]').textContent(), '4 screenshots');
  await page.waitForTimeout(300);
  await shot(page, 'worlds-shots-grid');

  await page.locator('[data-filter]').selectOption('1.20.1');
  await page.locator('[data-count]', { hasText: '1 screenshot' }).waitFor();
  assert.equal(await tiles.count(), 1);
  await page.locator('[data-filter]').selectOption('all');
  await page.locator('[data-count]', { hasText: '4 screenshots' }).waitFor();

  // The viewer steps with the arrow keys and wraps from the last to the first.
  await tiles.first().click();
  const counter = page.locator('[data-viewer] [data-counter]');
  await counter.waitFor();
  assert.equal(await counter.textContent(), '1 / 4');
  assert.match(await page.locator('[data-viewer] [data-line]').textContent(), /^Minecraft 1\.21\.4 · 64 x 36 · [\d.,]+ K?B · /);
  for (const expected of ['2 / 4', '3 / 4', '4 / 4', '1 / 4']) {
    await page.keyboard.press('ArrowRight');
    await page.locator('[data-viewer] [data-counter]', { hasText: expected }).waitFor();
  }
  await page.waitForFunction(() => document.querySelector('[data-viewer] [data-image]')?.naturalWidth === 64);
  await page.waitForTimeout(300);
  await shot(page, 'worlds-shots-viewer');

  // A browser copies through its Clipboard API: the picture read back is the screenshot's.
  await page.locator('[data-viewer] [data-act="copy"]').click();
  await page.locator('.toast', { hasText: 'The screenshot is on your clipboard.' }).waitFor();
  const copied = await page.evaluate(async () => {
    const [item] = await navigator.clipboard.read();
    const bytes = new Uint8Array(await (await item.getType('image/png')).arrayBuffer());
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    return btoa(text);
  });
  const [got, want] = [await pngPixels(page, copied), await pngPixels(page, readFileSync(shotFile('1.21.4', '2026-03-03_12.00.00.png')))];
  assert.deepEqual([got.width, got.height], [64, 36]);
  assert.ok(got.px.every((v, i) => v === want.px[i]), 'the same pixels');
  assert.equal(commands.callsOf('screenshot_copy').length, 0, 'the program has no clipboard to put it on');

  // A browser that refuses (headless Chromium lets any click write, so its refusal is played
  // here as the Clipboard API gives it): said in words under the copy's title.
  await page.evaluate(() => {
    navigator.clipboard.write = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
  });
  await page.locator('[data-viewer] [data-act="copy"]').click();
  await page.waitForFunction(() => window.__quarvenTest.toasts.some((t) => t.title === "Couldn't copy the image"));
  assert.deepEqual(
    (await toasts(page)).filter(([title]) => title === "Couldn't copy the image"),
    [["Couldn't copy the image", "The browser didn't let the launcher use the clipboard. Allow it for this page, then try again."]],
  );

  // Deleting the shown one goes through its dialog and removes the file.
  const [first] = await commands.waitForCalls('screenshots_list');
  assert.deepEqual(first, { mc: null });
  await page.locator('[data-viewer] [data-act="delete"]').click();
  const dialog = page.locator('[role="dialog"]:not([data-viewer])');
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /2026-03-03_12\.00\.00\.png/);
  await page.waitForTimeout(300);
  await shot(page, 'worlds-shots-delete');
  await dialog.locator('[data-confirm]').click();
  await commands.waitForAnswers('screenshot_delete');
  assert.deepEqual(commands.callsOf('screenshot_delete'), [{ mc: '1.21.4', file: '2026-03-03_12.00.00.png' }]);
  assert.equal(existsSync(shotFile('1.21.4', '2026-03-03_12.00.00.png')), false);
  await counter.filter({ hasText: '1 / 3' }).waitFor();
  await page.keyboard.press('Escape');
  await page.locator('[data-viewer]').waitFor({ state: 'detached' });
  assert.equal(await tiles.count(), 3);
  assert.deepEqual(problems, []);
  await page.close();
});

test('logs: levels, errors filter, search, a gzip log and the support copy', async () => {
  const { page, problems, commands } = await kit.openPage(signedIn);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await openTab(page, 'logs');
  await page.locator('[data-file="1.21.4/latest.log"][aria-current="true"]').waitFor();
  await page.locator('[data-n="9"]').waitFor();
  assert.equal(await page.locator('[data-totals]').textContent(), '9 lines · 4 errors · 2 warnings');
  assert.equal(await page.locator('[data-file="/launcher.log"]').count(), 1);

  await page.locator('[data-level="err"]').click();
  assert.deepEqual(await page.locator('[data-n]').evaluateAll((els) => els.map((e) => Number(e.dataset.n))), [5, 6, 7, 8]);
  await page.locator('[data-search]').fill('minecraft.');
  await page.locator('[data-n] mark').nth(3).waitFor();
  assert.deepEqual(await page.locator('[data-n] mark').allTextContents(), ['minecraft.', 'minecraft.', 'Minecraft.', 'Minecraft.']);
  assert.deepEqual(await page.locator('[data-n]').evaluateAll((els) => els.map((e) => Number(e.dataset.n))), [7, 8]);
  await page.waitForTimeout(300);
  await shot(page, 'worlds-logs-errors-search');

  // Copy for support: the program's cleaned text under the page's header.
  await page.locator('[data-act="support"]').click();
  await commands.waitForAnswers('log_support');
  assert.deepEqual(commands.callsOf('log_support'), [{ mc: '1.21.4', file: 'latest.log', names: ['Alex', 'Alex'] }]);
  await page.waitForFunction(() => window.__quarvenTest.toasts.some((t) => t.title === 'Copied for support'));
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.ok(copied.startsWith('Quarven Launcher log: Minecraft 1.21.4, latest.log\n\n'), copied.slice(0, 80));
  assert.match(copied, /Setting user: <player>/);
  assert.doesNotMatch(copied, /Alex/);

  // The older gzip log opens as text.
  await page.locator('[data-search]').fill('');
  await page.locator('[data-level="all"]').click();
  await page.locator('[data-file="1.21.4/2026-03-01-1.log.gz"]').click();
  await page.locator('[data-n="2"]', { hasText: 'Old warning' }).waitFor();
  assert.equal(await page.locator('[data-file="1.21.4/2026-03-01-1.log.gz"] [data-gz]').count(), 1);

  // A long log shows its end with the note.
  await page.locator('[data-file="1.21.4/2026-02-28-1.log"]').click();
  await page.locator('[data-note]').waitFor();
  assert.equal(await page.locator('[data-note]').textContent(), 'Showing the end of a long log (5,000 of 6,000 lines).');
  assert.equal(await page.locator('[data-n]').first().getAttribute('data-n'), '1001');
  await page.waitForTimeout(300);
  await shot(page, 'worlds-logs-long');
  assert.deepEqual(problems, []);
  await page.close();
});
