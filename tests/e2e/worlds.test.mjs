// The worlds page in Chromium against the program's own world commands on the kit's data
// folder: backing a world up, restoring it beside itself and deleting it, and the running
// game's notice. Sign-in and the version list are scripted, the game's start emitted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKit, emit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = {
  recommended: ['1.21.4'],
  quarvenVersion: '2.3.0',
  versions: [{ mc: '1.21.4', quarvenFile: 'quarven-2.3.0+1.21.4.jar', installed: true }],
  instances: [{ id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', quarven: true, installed: true }],
};

let kit;
const saves = (key) => join(kit.dataDir, 'instances', key, 'saves');

before(async () => {
  kit = await startKit();
  for (const world of ['Alpha', 'Beta']) {
    mkdirSync(join(saves('1.21.4'), world, 'region'), { recursive: true });
    writeFileSync(join(saves('1.21.4'), world, 'region', 'r.0.0.mca'), Buffer.alloc(64 * 1024, world));
  }
  mkdirSync(join(kit.dataDir, 'instances', '1.21.4@pvp'), { recursive: true });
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

const card = (page, folder) => page.locator(`[data-world="${folder}"]`);
const toasts = (page) => page.evaluate(() => window.__quarvenTest.toasts.map((t) => t.text));

async function openWorlds(page) {
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+4');
  await page.locator('[data-screen="worlds"] [data-world]').first().waitFor();
  await page.waitForTimeout(500);
}

// Holds the page's next call of cmd until the answer is released; the call then goes on to
// the back end.
async function hold(page, cmd) {
  let release;
  const gate = new Promise((r) => (release = r));
  let reached;
  const arrived = new Promise((r) => (reached = r));
  await page.route(
    (url) => url.pathname === '/invoke',
    async (route) => {
      if (route.request().postDataJSON()?.cmd === cmd) {
        reached();
        await gate;
      }
      return route.fallback();
    },
  );
  return { arrived, release: () => release() };
}

test('a world is backed up, restored beside itself and deleted on disk', async () => {
  const { page, problems, commands } = await kit.openPage(signedIn);
  await openWorlds(page);
  assert.deepEqual(await page.locator('[data-world]').evaluateAll((els) => els.map((e) => e.dataset.world)).then((l) => l.sort()), [
    'Alpha',
    'Beta',
  ]);
  assert.equal(await page.locator('[data-picker]').inputValue(), '1.21.4');
  await page.getByText('No backups yet.', { exact: false }).waitFor();

  // Back up Alpha: the button follows the progress events, then the zip is listed.
  const held = await hold(page, 'world_backup');
  await card(page, 'Alpha').locator('[data-act="backup"]').click();
  await held.arrived;
  await card(page, 'Alpha').locator('[data-percent]', { hasText: '0%' }).waitFor();
  await emit(page, 'worlds://progress', { mc: '1.21.4', world: 'Alpha', op: 'backup', done: 2, total: 5 });
  await card(page, 'Alpha').locator('[data-percent]', { hasText: '40%' }).waitFor();
  assert.equal(await card(page, 'Beta').locator('[data-act="backup"]').isDisabled(), true);
  await page.waitForTimeout(250);
  await shot(page, 'worlds-backing-up');
  held.release();
  await page.locator('[data-backup]').first().waitFor();
  const [made] = await page.locator('[data-backup]').evaluateAll((els) => els.map((e) => e.dataset.backup));
  assert.match(made, /\.zip$/);
  assert.ok((await toasts(page)).some((t) => t.startsWith('"Alpha" is saved as ' + made)));
  const zips = readdirSync(join(kit.dataDir, 'backups'), { recursive: true }).map(String);
  assert.ok(zips.some((f) => f.endsWith(made)), zips.join(', '));
  assert.deepEqual(commands.callsOf('world_backup'), [{ mc: '1.21.4', folder: 'Alpha' }]);
  await page.waitForTimeout(300);
  await shot(page, 'worlds-cards');

  // Restore it while Alpha is still there: it comes back under a new name.
  await page.locator(`[data-backup="${made}"] [data-act="restore"]`).click();
  await page.waitForFunction(() => window.__quarvenTest.toasts.some((t) => t.text.startsWith('Restored as')));
  const restored = (await toasts(page)).find((t) => t.startsWith('Restored as')).match(/^Restored as "(.+?)"/)[1];
  assert.notEqual(restored, 'Alpha');
  assert.ok(existsSync(join(saves('1.21.4'), restored, 'region', 'r.0.0.mca')));
  await card(page, restored).waitFor();

  // Delete Alpha by typing its name in another case.
  await card(page, 'Alpha').locator('[data-act="delete"]').click();
  await page.getByRole('dialog').waitFor();
  await page.getByRole('textbox', { name: "The world's name, to confirm" }).fill('alpha');
  await page.waitForTimeout(300);
  await shot(page, 'worlds-delete-world');
  await page.locator('[data-confirm]').click();
  await card(page, 'Alpha').waitFor({ state: 'detached' });
  assert.equal(existsSync(join(saves('1.21.4'), 'Alpha')), false);
  assert.ok(existsSync(join(saves('1.21.4'), 'Beta')));

  // The backup's own dialog, left with Cancel.
  await page.waitForTimeout(400);
  await page.locator(`[data-backup="${made}"] [data-act="deleteBackup"]`).click();
  await page.getByRole('dialog').waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'worlds-delete-backup');
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a running game blocks its own worlds, not those of another installation', async () => {
  const { page, problems } = await kit.openPage(signedIn);
  await openWorlds(page);
  // A game of 1.21.4 that the back end reports running.
  await emit(page, 'launch://state', { state: 'running', mc: '1.21.4', adopted: true, startedAt: Date.now() });
  const notice = page.locator('[data-notice="playing"]');
  await notice.waitFor();
  assert.match(await notice.textContent(), /Minecraft 1\.21\.4 is running\./);
  assert.equal(await page.locator('[data-act="backup"]:not([disabled])').count(), 0);
  assert.equal(await page.locator('[data-world] [data-act="delete"]:not([disabled])').count(), 0);
  assert.equal(await page.locator('[data-act="restore"]:not([disabled])').count(), 0);
  assert.equal(await page.locator('[data-act="backup"]').first().getAttribute('title'), 'Close the game first');
  await page.waitForTimeout(300);
  await shot(page, 'worlds-running');

  await page.locator('[data-picker]').selectOption({ label: '1.21.4 · PvP' });
  await page.locator('[data-notice="empty"]', { hasText: 'No worlds in 1.21.4 · PvP yet' }).waitFor();
  assert.equal(await notice.count(), 0);
  assert.equal(await page.locator('[data-act="saves"]').isDisabled(), false);
  await page.waitForTimeout(300);
  await shot(page, 'worlds-empty');
  assert.deepEqual(problems, []);
  await page.close();
});

test('without installations the page says so', async () => {
  const { page, problems } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('instances_list', { ok: [] });
  });
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+4');
  await page.locator('[data-notice="noVersions"]').waitFor();
  assert.equal(await page.locator('[data-picker]').count(), 0);
  await page.waitForTimeout(400);
  await shot(page, 'worlds-no-versions');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a world named with a right-to-left override shows the override as a mark, isolated from the text around it', async () => {
  const folder = 'Gamma\u202Egnp.exe';
  mkdirSync(join(saves('1.21.4'), folder, 'region'), { recursive: true });
  writeFileSync(join(saves('1.21.4'), folder, 'region', 'r.0.0.mca'), Buffer.alloc(1024, 1));
  const { page, problems } = await kit.openPage(signedIn);
  await openWorlds(page);
  const name = card(page, folder).locator('[data-name]');
  assert.equal(await name.textContent(), 'Gamma⟨U+202E⟩gnp.exe');
  assert.equal(await name.evaluate((e) => getComputedStyle(e).unicodeBidi), 'isolate');
  assert.deepEqual(problems, []);
  await page.close();
  rmSync(join(saves('1.21.4'), folder), { recursive: true });
});
