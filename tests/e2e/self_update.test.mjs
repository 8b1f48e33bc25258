// Updating the launcher from the page in Chromium: the loopback launcher service serves the feed
// and a package signed with a key made here, the program's update target is a stand-in script
// in a temporary folder, and `update_blocked` is scripted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { startKit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const FREE = { blocked: false, reasons: [], servers: 0 };
const SERVERS = { blocked: true, reasons: ['servers'], servers: 1 };

const dir = mkdtempSync(join(tmpdir(), 'quarven-update-'));
const app = join(dir, 'app');
const target = join(app, 'quarven-launcher');
const marker = join(dir, 'ran');
const OLD = '#!/bin/sh\necho old\n';
// The next version: it notes that it ran and with which arguments. Padded so its download
// takes a moment and shows its progress.
const PACKAGE = Buffer.from(`#!/bin/sh\necho "$@" > '${marker}'\nexit 0\n`.padEnd(300_000, '#'));
const TAMPERED = Buffer.from(PACKAGE);
TAMPERED[12] ^= 1;

let kit;
let signature;

function sign(bytes) {
  const file = join(dir, 'package');
  writeFileSync(file, bytes);
  execFileSync('minisign', ['-S', '-s', join(dir, 'k.key'), '-m', file, '-x', `${file}.minisig`, '-t', 'quarven e2e'], { stdio: 'ignore' });
  return readFileSync(`${file}.minisig`).toString('base64');
}

// The feed offers 0.7.33 with `bytes` signed as the good package.
function serve(bytes, { pause = 0 } = {}) {
  const service = kit.services.LAUNCHER_SERVICE;
  service.json('/v1/launcher/latest', {
    version: '0.7.33',
    notes: 'Fixes',
    pub_date: '2026-12-01T10:00:00Z',
    platforms: { 'linux-x86_64-appimage': { url: `${service.url}/updates/package`, signature } },
  });
  service.json('/updates/package', () => ({ status: 200, bytes, pause }));
}

const minVersion = (v) => kit.services.LAUNCHER_SERVICE.json('/v1/launcher/info', { minVersion: v });
const state = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__quarvenTest.update.UpdateState)));
const untouched = () => {
  assert.equal(readFileSync(target, 'utf8'), OLD);
  assert.deepEqual(readdirSync(app), ['quarven-launcher'], 'no package is left beside the program');
};

before(async () => {
  execFileSync('mkdir', ['-p', app]);
  writeFileSync(target, OLD);
  chmodSync(target, 0o755);
  execFileSync('minisign', ['-G', '-W', '-f', '-p', join(dir, 'k.pub'), '-s', join(dir, 'k.key')], { stdio: 'ignore' });
  signature = sign(PACKAGE);
  kit = await startKit({
    // As the AppImage runtime sets them: the program runs from inside the mounted image.
    env: {
      QUARVEN_UPDATER_PUBKEY: readFileSync(join(dir, 'k.pub')).toString('base64'),
      APPIMAGE: target,
      APPDIR: dirname(process.env.QUARVEN_E2E_EXE),
    },
  });
});

after(async () => {
  await kit?.close();
  rmSync(dir, { recursive: true, force: true });
});

test('required: the dialog covers the page while finding the update, stays on Escape, and offers the website after a failure', async () => {
  minVersion('0.8');
  const { page, problems } = await kit.openPage((c) => answerSignedIn(c, ALEX));
  const dialog = page.locator('[data-required-update] [role="dialog"]');
  await dialog.getByText('Finding the update').waitFor();
  await page.waitForFunction(() => !window.__quarvenTest.update.UpdateState.available && window.__quarvenTest.update.UpdateState.required);
  assert.equal(await page.locator('[data-update-banner]').count(), 0, 'no banner while required');
  await page.keyboard.press('Escape');
  await page.mouse.click(20, 400);
  await page.waitForTimeout(400);
  assert.equal(await dialog.count(), 1);
  await dialog.getByRole('button', { name: 'Download from the website' }).waitFor();
  await shot(page, 'update-required-finding');

  serve(TAMPERED);
  await page.evaluate(() => window.__quarvenTest.update.checkForUpdate(true));
  const start = dialog.getByRole('button', { name: 'Update to 0.7.33' });
  await start.waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Download from the website' }).count(), 0);
  await page.waitForTimeout(300);
  await shot(page, 'update-required-offer');

  await start.click();
  await page.waitForFunction(() => window.__quarvenTest.update.UpdateState.failed);
  await dialog.getByRole('button', { name: 'Download from the website' }).waitFor();
  assert.equal(await start.isEnabled(), true, 'it can be tried again');
  await page.waitForTimeout(300);
  await shot(page, 'update-required-failed');
  untouched();
  assert.deepEqual(problems, []);
  await page.close();
});

test('a tampered package: the banner says the update failed, offers "Try again" and the program file is unchanged', async () => {
  minVersion('0.7.0');
  serve(TAMPERED);
  const { page, commands, problems } = await kit.openPage((c) => {
    answerSignedIn(c, ALEX);
    c.answer('update_blocked', { ok: FREE });
  });
  const banner = page.locator('[data-update-banner]');
  await banner.getByText('Quarven Launcher 0.7.33 is ready').waitFor();
  await banner.getByRole('button', { name: 'Update and restart' }).click();
  await page.waitForFunction(() => window.__quarvenTest.update.UpdateState.failed);
  const s = await state(page);
  assert.deepEqual([s.phase, s.waiting], ['idle', false]);
  await banner.getByText("Quarven Launcher 0.7.33 couldn't be installed. Nothing was changed.").waitFor();
  assert.equal(await banner.getByRole('button', { name: 'Try again' }).isEnabled(), true);
  await page.waitForTimeout(300);
  await shot(page, 'update-banner-failed');
  const log = readFileSync(join(kit.dataDir, 'logs', 'launcher.log'), 'utf8');
  assert.match(log, /\] Couldn't download launcher update 0\.7\.33: The update package's signature doesn't match/);
  assert.equal(commands.callsOf('plugin:updater|install').length, 0);
  untouched();
  assert.deepEqual(problems, []);
  await page.close();
});

test('update and restart: the download shows, waits while servers run, then installs, and the new file starts', async () => {
  serve(PACKAGE, { pause: 3000 });
  const { page, commands } = await kit.openPage((c) => {
    answerSignedIn(c, ALEX);
    c.answer('update_blocked', { ok: FREE });
  });
  const banner = page.locator('[data-update-banner]');
  const install = banner.getByRole('button', { name: 'Update and restart' });
  await banner.getByText('Quarven Launcher 0.7.33 is ready').waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'update-banner-ready');

  // The 3-second polling asks again and finds servers running.
  commands.answer('update_blocked', { ok: SERVERS });
  await banner.getByText('Stop your servers to update.').waitFor({ timeout: 10000 });
  assert.equal(await install.isDisabled(), true);
  await shot(page, 'update-banner-blocked');
  commands.answer('update_blocked', { ok: FREE });
  await page.waitForFunction(() => !window.__quarvenTest.update.UpdateState.block.blocked, null, { timeout: 10000 });

  await install.click();
  const bar = banner.getByRole('progressbar', { name: 'Update download' });
  await bar.waitFor();
  commands.answer('update_blocked', { ok: SERVERS });
  // Read before the screenshot, which can take longer than the server's pause on a loaded
  // machine.
  await page.waitForFunction(() => window.__quarvenTest.update.UpdateState.downloaded > 0);
  const during = await state(page);
  assert.equal(during.total, PACKAGE.length);
  assert.ok(during.downloaded < PACKAGE.length, 'the first half only');
  await shot(page, 'update-banner-downloading');

  await banner.getByText('Downloaded. Installs once everything has stopped.').waitFor({ timeout: 10000 });
  const waiting = await state(page);
  assert.deepEqual([waiting.downloaded, waiting.waiting, waiting.phase], [PACKAGE.length, true, 'idle']);
  await shot(page, 'update-banner-waiting');
  assert.equal(readFileSync(target, 'utf8'), OLD, 'nothing is installed while servers run');

  const freed = Date.now();
  commands.answer('update_blocked', { ok: FREE });
  const code = await Promise.race([kit.ended, new Promise((r) => setTimeout(() => r('still running'), 20000))]);
  assert.equal(code, 0);
  assert.ok(commands.callsOf('plugin:process|restart').length === 1);
  assert.ok(Date.now() - freed < 10000);
  assert.deepEqual(readFileSync(target), PACKAGE);
  for (const end = Date.now() + 5000; !existsSync(marker) && Date.now() < end; ) await new Promise((r) => setTimeout(r, 50));
  assert.equal(readFileSync(marker, 'utf8'), '--browser\n', 'the new file ran with the same arguments');
});
