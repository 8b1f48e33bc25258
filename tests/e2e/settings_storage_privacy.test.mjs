// The settings page's Storage, Privacy and Help sections in Chromium: the program's own
// storage_usage measures two instances the test wrote into the kit's data folder, the report
// and usage switches are kept by the program in reports.json and usage.json, and the feedback
// card sends a bug report. Sign-in, folder opening, the web account and feedback are scripted,
// so no file manager opens and nothing leaves the machine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, lstatSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startKit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = {
  recommended: ['1.21.1'],
  versions: [
    { mc: '1.21.1', installed: true },
    { mc: '1.20.4', installed: true },
  ],
  instances: [],
  quarvenVersion: '2.3.0',
};
const PROFILE = { public: true, showSetup: true, showFights: true, showFriends: true, showCosmetics: true };
const INFO = { launcherVersion: '0.7.32', os: 'Debian GNU/Linux 12', modVersion: '2.3.0', mc: '1.21.1' };
const KB = 1024;
const MB = 1024 * KB;

// Each instance's files, by folder, in bytes.
const INSTANCES = {
  '1.21.1': { mods: MB, saves: 512 * KB, resourcepacks: 256 * KB },
  '1.20.4': { mods: 300 * KB, saves: 700 * KB, resourcepacks: 200 * KB, 'options.txt': 1000 },
};

let kit;

before(async () => {
  kit = await startKit();
  for (const [id, parts] of Object.entries(INSTANCES)) {
    const dir = join(kit.dataDir, 'instances', id);
    for (const [name, size] of Object.entries(parts)) {
      if (name.includes('.')) {
        mkdirSync(dir, { recursive: true });
        writeFileSync(join(dir, name), Buffer.alloc(size, 1));
      } else {
        mkdirSync(join(dir, name, 'inner'), { recursive: true });
        writeFileSync(join(dir, name, 'a.bin'), Buffer.alloc(size - 100, 2));
        writeFileSync(join(dir, name, 'inner', 'b.bin'), Buffer.alloc(100, 3));
      }
    }
  }
});

after(async () => {
  await kit?.close();
});

// The page's English formatting of a size.
function formatBytes(bytes) {
  const n = (v, d) => v.toLocaleString('en-US', d === undefined ? {} : { minimumFractionDigits: d, maximumFractionDigits: d });
  if (bytes >= 1024 * MB) return `${n(bytes / (1024 * MB), 2)} GB`;
  if (bytes >= MB) return `${n(bytes / MB, 1)} MB`;
  if (bytes >= KB) return `${n(bytes / KB, 0)} KB`;
  return `${n(bytes)} B`;
}

function sizeOf(path) {
  const st = lstatSync(path);
  if (st.isFile()) return st.size;
  if (!st.isDirectory()) return 0;
  return readdirSync(path).reduce((total, name) => total + sizeOf(join(path, name)), 0);
}

const sumOf = (parts) => Object.values(parts).reduce((a, b) => a + b, 0);
const clean = (s) => (s ?? '').replace(/\s+/g, ' ').trim();

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: VERSIONS });
  c.answer('system_info', { ok: { totalMemoryMb: 16384, javaReady: ['java-runtime-delta', 'jre-legacy'], os: 'linux', keyring: 'system' } });
  c.answer('open_folder', { ok: null });
  c.answer('me_get', { by: (a) => ({ ok: a.path === '/v1/me/profile' ? PROFILE : { on: false } }) });
  c.answer('me_post', { by: (a) => (a.path === '/v1/me/leaderboard' ? { error: 'Make your profile public first.' } : { ok: a.body }) });
  c.answer('feedback_info', { ok: INFO });
}

async function openSection(page, id) {
  await page.locator('[data-body="shell"]').waitFor();
  await page.locator('[data-page="settings"]').click();
  await page.locator('[data-screen="settings"] [data-shown]').waitFor();
  await page.locator(`[data-section="${id}"]`).click();
  await page.locator(`[data-shown="${id}"]`).waitFor();
  await page.waitForTimeout(500);
}

const toastTexts = (page) => page.evaluate(() => window.__quarvenTest.toasts.map((t) => [t.kind, t.title ?? null, t.text]));

test('Storage: the program measures the two instances the test wrote; a folder button sends the instance id', async () => {
  const { page, commands } = await kit.openPage(signedIn);
  await openSection(page, 'storage');
  const card = page.locator('[data-card="storage"]');
  await card.locator('[data-storage="total"]').waitFor();
  const expectedTotal = formatBytes(sizeOf(kit.dataDir));
  assert.equal(clean(await card.locator('[data-storage="total"]').textContent()), expectedTotal);
  const instancesBytes = Object.values(INSTANCES).reduce((total, parts) => total + sumOf(parts), 0);
  assert.equal(clean(await card.locator('[data-kind="instances"] > .kind').textContent()), `Instances ${formatBytes(instancesBytes)}`);
  assert.equal(await card.locator('[data-kind="instances"] button[aria-expanded]').getAttribute('aria-expanded'), 'true');

  const items = await card.locator('[data-items="instances"] [data-item]').evaluateAll((els) =>
    els.map((e) => [e.querySelector('.name').textContent.trim(), e.querySelector('.detail').textContent.trim(), e.querySelector('.size').textContent.trim()]),
  );
  assert.deepEqual(items, [
    ['1.21.1', 'Mods 1.0 MB · Worlds 512 KB · Packs 256 KB', formatBytes(sumOf(INSTANCES['1.21.1']))],
    ['1.20.4', 'Mods 300 KB · Worlds 700 KB · Packs 200 KB · Other 1,000 B', formatBytes(sumOf(INSTANCES['1.20.4']))],
  ]);
  await shot(page, 'settings-storage-instances');

  await card.locator('[data-open="1.20.4"]').click();
  const [opened] = await commands.waitForCalls('open_folder');
  assert.deepEqual(opened, { kind: 'instance', mc: '1.20.4' });

  const folder = page.locator('[data-card="dataFolder"]');
  assert.equal(
    clean(await folder.locator('[data-data-folder="hint"]').textContent()),
    'Game files, Java runtimes, worlds and logs. Java ready: java-runtime-delta, jre-legacy.',
  );
  await folder.locator('[data-data-folder="open"]').click();
  const calls = await commands.waitForCalls('open_folder', 2);
  assert.deepEqual(calls[1], { kind: 'data', mc: null });
  await folder.scrollIntoViewIfNeeded();
  await shot(page, 'settings-data-folder');
  assert.deepEqual(await toastTexts(page), []);
  await page.close();
});

test('Privacy: error reports turned on are kept by the program; a refused leaderboard change flips back with its toast', async () => {
  const { page, commands } = await kit.openPage(signedIn);
  await openSection(page, 'privacy');
  const card = page.locator('[data-card="privacy"]');
  const reports = card.locator('[data-row="reports"] [role="switch"]');
  await page.waitForFunction(() => !document.querySelector('[data-row="reports"] [role="switch"]').disabled);
  assert.equal(await reports.getAttribute('aria-checked'), 'false');
  assert.equal(await card.locator('[data-row="public"] [role="switch"]').getAttribute('aria-checked'), 'true');
  assert.equal(await card.locator('[data-row="usage"] [role="switch"]').getAttribute('aria-checked'), 'true');
  assert.match(await card.locator('[data-row="reports"] .hint').textContent(), /Your Linux home folder is replaced with ~\./);
  await shot(page, 'settings-privacy');

  await reports.click();
  await page.waitForFunction(() => document.querySelector('[data-row="reports"] [role="switch"]').getAttribute('aria-checked') === 'true');
  // The switch shows the change at once; the call, and the file, follow.
  await commands.waitForAnswers('reports_set_enabled', 1);
  assert.deepEqual(commands.callsOf('reports_set_enabled'), [{ enabled: true }]);
  const file = join(kit.dataDir, 'reports.json');
  assert.ok(existsSync(file));
  assert.equal(JSON.parse(readFileSync(file, 'utf8')).enabled, true);
  assert.deepEqual(await page.evaluate(() => window.__quarvenTest.callCommand('reports_settings')), { enabled: true });

  // Usage stats off and on again, kept by the program.
  const usage = card.locator('[data-row="usage"] [role="switch"]');
  const usageFile = join(kit.dataDir, 'usage.json');
  for (const [n, on] of [[1, false], [2, true]]) {
    await usage.click();
    await commands.waitForAnswers('usage_set_enabled', n);
    assert.equal(await usage.getAttribute('aria-checked'), String(on));
    assert.deepEqual(JSON.parse(readFileSync(usageFile, 'utf8')), { enabled: on });
  }
  assert.deepEqual(commands.callsOf('usage_set_enabled'), [{ enabled: false }, { enabled: true }]);
  assert.deepEqual(await page.evaluate(() => window.__quarvenTest.callCommand('usage_settings')), { enabled: true });

  const board = card.locator('[data-row="leaderboards"] [role="switch"]');
  assert.equal(await board.getAttribute('aria-checked'), 'false');
  await board.click();
  await commands.waitForCalls('me_post');
  assert.deepEqual(commands.callsOf('me_post'), [{ path: '/v1/me/leaderboard', body: { on: true } }]);
  await page.waitForFunction(() => window.__quarvenTest.toasts.length > 0);
  assert.equal(await board.getAttribute('aria-checked'), 'false');
  assert.deepEqual(await toastTexts(page), [['error', "Couldn't save", 'Make your profile public first.']]);

  // Back off, so the kit's data folder is as it was for the other tests.
  await reports.click();
  await page.waitForFunction(() => document.querySelector('[data-row="reports"] [role="switch"]').getAttribute('aria-checked') === 'false');
  await page.close();
});

test('Feedback: a bug report shows its details, sends the trimmed texts with the selected installation and thanks', async () => {
  const { page, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('feedback_send', { ok: { id: 'f1' } }, { error: "You've sent a lot this week. Try again in a few days." });
  });
  await openSection(page, 'help');
  const card = page.locator('[data-card="feedback"]');
  assert.equal(clean(await card.locator('[data-feedback="account"]').textContent()), 'Your Minecraft name (Alex) is shown with it.');
  await card.locator('[data-feedback="title"]').fill('Dark mode for the news');
  await card.locator('[data-feedback="text"]').fill('A darker news card would be easier on the eyes.');
  await shot(page, 'settings-feedback-idea');

  await card.locator('[data-kind="bug"]').click();
  await card.locator('[data-chip]').first().waitFor();
  assert.deepEqual(await card.locator('[data-chip]').allTextContents(), ['Launcher 0.7.32', 'Debian GNU/Linux 12', 'Quarven 2.3.0', 'Minecraft 1.21.1']);
  assert.deepEqual(commands.callsOf('feedback_info'), [{ instance: '1.21.1' }]);
  await card.locator('[data-feedback="title"]').fill('  Crash when loading a world  ');
  await card.locator('[data-feedback="text"]').fill('\n  The game closes as soon as my survival world loads.  \n');
  await card.locator('[data-feedback="contact"]').fill(' alex#1234 ');
  await shot(page, 'settings-feedback-bug');

  await card.locator('[data-feedback="send"]').click();
  await card.locator('[data-feedback="sent"]').waitFor();
  assert.deepEqual(commands.callsOf('feedback_send'), [
    {
      feedback: {
        kind: 'bug',
        title: 'Crash when loading a world',
        text: 'The game closes as soon as my survival world loads.',
        contact: 'alex#1234',
        instance: '1.21.1',
      },
    },
  ]);
  assert.equal(clean(await card.locator('[data-feedback="sent"]').textContent()), "Thanks! It's on its way to the Quarven Launcher developers.");
  assert.equal(await card.locator('[data-feedback="title"]').inputValue(), '');
  await shot(page, 'settings-feedback-sent');

  await card.locator('[data-feedback="title"]').fill('Sound stops');
  await card.locator('[data-feedback="text"]').fill('After a while the sound stops completely.');
  await card.locator('[data-feedback="send"]').click();
  await card.locator('[data-feedback="failed"]').waitFor();
  assert.equal(clean(await card.locator('[data-feedback="failed"]').textContent()), "Couldn't send it You've sent a lot this week. Try again in a few days.");
  assert.equal(await card.locator('[data-feedback="title"]').inputValue(), 'Sound stops');
  await shot(page, 'settings-feedback-failed');
  await page.close();
});
