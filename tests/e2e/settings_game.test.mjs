// The Game section of the settings page in Chromium: the JVM-argument check on the page and
// again in the program's own set_settings, the window size, the memory slider by keyboard and
// the tray switch. Sign-in, system_info and tray_sync are scripted; the settings are the
// program's own, on the kit's data folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [], quarvenVersion: '2.3.0' };

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: VERSIONS });
  c.answer('system_info', { ok: { totalMemoryMb: 16384, javaReady: [], os: 'linux', arch: 'x64', keyring: 'system' } });
  c.answer('tray_sync', { ok: null });
}

const stored = () => JSON.parse(readFileSync(join(kit.dataDir, 'config.json'), 'utf8'));

async function openGame(page) {
  await page.locator('[data-body="shell"]').waitFor();
  await page.locator('[data-page="settings"]').click();
  await page.locator('[data-section="game"]').click();
  await page.locator('[data-shown="game"] [data-card="advanced"]').waitFor();
  await page.waitForTimeout(500);
}

// A screenshot with this card at the top of the view.
async function shotOf(page, card, name) {
  await page.locator(`[data-card="${card}"]`).evaluate((el) => el.scrollIntoView({ block: 'start' }));
  await page.waitForTimeout(300);
  await shot(page, name);
}

test('own JVM arguments: the page refuses -Xmx, saves a good text, and lets the back end refuse a control character', async () => {
  const { page, commands, problems } = await kit.openPage(signedIn);
  await openGame(page);
  await shotOf(page, 'game', 'settings-game-card');

  const args = page.locator('[data-card="advanced"] textarea');
  await args.fill('-Xmx4G');
  await page.getByText('Leave out -Xmx and -Xms: memory comes from the Memory slider.').waitFor();
  assert.equal(await args.getAttribute('aria-invalid'), 'true');
  await shotOf(page, 'advanced', 'settings-advanced-args-problem');

  await args.fill('-XX:+UseG1GC');
  await page.getByText('Saved. Applies the next time you play.').waitFor();
  assert.equal(commands.callsOf('set_settings').length, 1);
  const answer = await page.evaluate(() => window.__quarvenTest.callCommand('get_settings'));
  assert.equal(answer.jvmArgs, '-XX:+UseG1GC');

  await args.fill('-XX:+UseG1GC -Dname=a\u0001b');
  assert.equal(await page.locator('[data-args="problem"]').count(), 0);
  await commands.waitForAnswers('set_settings', 2);
  const toast = page.locator('.toast.error', { hasText: "Couldn't save the settings" });
  await toast.waitFor();
  assert.match(await toast.textContent(), /The JVM arguments contain characters that can't be used\./);
  assert.equal(await page.locator('[data-args="saved"]').count(), 0);
  assert.equal(stored().jvmArgs, '-XX:+UseG1GC');
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
  await page.close();
});

test('window size, memory by keyboard, the tray switch and fullscreen', async () => {
  const { page, commands } = await kit.openPage(signedIn);
  await openGame(page);

  const width = page.locator('input[data-size="width"]');
  await width.fill('1920');
  await page.getByText('Set both the width and the height, or leave both empty.').waitFor();
  await page.waitForTimeout(1000);
  assert.equal(commands.callsOf('set_settings').length, 0);
  await shotOf(page, 'advanced', 'settings-advanced-size-problem');

  await page.locator('button[data-size="1080p"]').click();
  const [size] = await commands.waitForAnswers('set_settings');
  assert.deepEqual([size.settings.windowWidth, size.settings.windowHeight], [1920, 1080]);
  assert.equal(await page.locator('[data-size="problem"]').count(), 0);
  assert.deepEqual([stored().windowWidth, stored().windowHeight], [1920, 1080]);

  const slider = page.locator('[data-card="game"] input[type="range"]');
  await slider.focus();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.locator('[data-memory="value"]').textContent(), '5 GB');
  await commands.waitForAnswers('set_settings', 2);
  await page.waitForTimeout(1000);
  const saves = commands.callsOf('set_settings');
  assert.equal(saves.length, 2);
  assert.equal(saves[1].settings.memoryMb, 5120);
  assert.equal(stored().memoryMb, 5120);

  // A browser tab has no window to hide into the tray: the switch isn't there.
  assert.equal(await page.locator('[data-row="minimizeToTray"]').count(), 0);

  await page.locator('[data-row="fullscreen"] [role="switch"]').click();
  await commands.waitForAnswers('set_settings', 3);
  assert.equal(await width.isDisabled(), true);
  assert.equal(stored().fullscreen, true);
  await shotOf(page, 'advanced', 'settings-advanced-fullscreen');
  await page.close();
});
