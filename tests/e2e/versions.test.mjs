// The versions page in Chromium against the program's own instance commands on the kit's data
// folder: creating, renaming and deleting an instance, uninstalling a version and installing
// it again. The version list comes from the loopback launcher service; sign-in, the install
// itself and the Cloud Backup answer are scripted, the install's progress emitted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKit, emit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const asset = (mc) => ({ mc, name: `quarven-2.3.0+${mc}.jar`, url: `http://127.0.0.1:9/quarven-${mc}.jar`, sha256: 'ab'.repeat(32) });

let kit;
const folder = (key) => join(kit.dataDir, 'instances', key);

function prepare(key, record = null) {
  mkdirSync(join(folder(key), 'saves', 'World'), { recursive: true });
  writeFileSync(join(folder(key), 'saves', 'World', 'level.dat'), 'level');
  writeFileSync(join(folder(key), '.quarven-installed'), '');
  if (record) writeFileSync(join(folder(key), 'instance.json'), JSON.stringify(record));
}

before(async () => {
  kit = await startKit();
  kit.services.LAUNCHER_SERVICE.json('/v1/latest', { version: '2.3.0', assets: ['1.21.4', '1.21.1', '1.20.1'].map(asset) });
  prepare('1.21.4');
  prepare('1.21.1');
  prepare('1.21.1@forge-pack', { name: 'Forge pack', loader: 'forge', loaderVersion: '47.3.0' });
  prepare('1.21.4@fabric', { name: 'Fabric fun', loader: 'fabric', loaderVersion: '0.16.9', quarven: true });
});

after(async () => {
  await kit?.close();
});

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('me_get', { ok: { public: true, name: 'Alex' } });
  c.answer('cloud_backup_info', { ok: { exists: true, saved: Date.parse('2026-11-20T10:00:00Z'), source: 'game' } });
  c.answer('get_instance', { ok: { optimizations: [] } });
  c.answer('install', { ok: null });
}

const entry = (page, key) => page.locator(`[data-entry="${key}"]`);
const dialog = (page) => page.getByRole('dialog');

async function openVersions(page) {
  await page.locator('[data-page="versions"]').click();
  await page.locator('[data-screen="versions"] [data-entry]').first().waitFor();
  await page.waitForTimeout(700);
}

async function choose(page, key, label) {
  await entry(page, key).locator('[data-act="more"]').click();
  await page.getByRole('menuitem', { name: label }).click();
  await dialog(page).waitFor();
  await page.waitForTimeout(350);
}

test('an instance is created, renamed and deleted on disk, and Home follows its name', async () => {
  const { page, commands } = await kit.openPage(signedIn);
  await openVersions(page);
  assert.equal(await page.locator('.page-head .count').textContent(), '4 installed');
  await page.locator('[data-screen="versions"] .section').waitFor();
  await shot(page, 'versions-list');

  await entry(page, '1.21.4').locator('[data-act="more"]').click();
  await page.getByRole('menu').waitFor();
  await page.waitForTimeout(250);
  await shot(page, 'versions-menu');
  await page.getByRole('menuitem', { name: 'New instance' }).click();
  await dialog(page).waitFor();
  await page.keyboard.type('PvP');
  await page.waitForTimeout(300);
  await shot(page, 'versions-new-instance');
  await page.keyboard.press('Enter');
  await entry(page, '1.21.4@pvp').waitFor();
  assert.ok(existsSync(folder('1.21.4@pvp')));
  assert.deepEqual(commands.callsOf('instance_create'), [{ mc: '1.21.4', name: 'PvP', copy: true }]);
  await page.waitForTimeout(400);

  await choose(page, '1.21.4@pvp', 'Rename');
  const field = dialog(page).locator('input');
  await field.fill('Ranked');
  await shot(page, 'versions-rename');
  await field.press('Enter');
  await page.waitForFunction(() => document.querySelector('[data-entry="1.21.4@pvp"] .name')?.textContent === 'Ranked');
  await page.evaluate(() => window.__quarvenTest.selectVersion('1.21.4@pvp'));
  await page.locator('[data-page="home"]').click();
  await page.waitForFunction(() => document.querySelector('[role="combobox"]')?.textContent.includes('1.21.4 · Ranked'));

  await openVersions(page);
  await choose(page, '1.21.4@pvp', 'Delete instance');
  await shot(page, 'versions-delete');
  await dialog(page).locator('[data-confirm]').click();
  await entry(page, '1.21.4@pvp').waitFor({ state: 'detached' });
  assert.equal(existsSync(folder('1.21.4@pvp')), false);
  assert.equal(await page.evaluate(() => window.__quarvenTest.AppState.selected), '1.21.4');
  await page.close();
});

test("a custom profile's menu at the window's bottom opens above its button, every item inside the window", async () => {
  const { page } = await kit.openPage(signedIn);
  await openVersions(page);
  const card = entry(page, '1.21.1@forge-pack');
  await card.evaluate((el) => el.scrollIntoView({ block: 'end' }));
  await page.waitForTimeout(300);
  const more = card.locator('[data-act="more"]');
  const button = await more.boundingBox();
  await more.click();
  const menu = page.getByRole('menu');
  await menu.waitFor();
  await page.waitForTimeout(300);
  const seen = await menu.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const items = [...el.querySelectorAll('[role="menuitem"]')];
    const last = items.at(-1).getBoundingClientRect();
    const hit = document.elementFromPoint(last.left + last.width / 2, last.top + last.height / 2);
    return { top: r.top, bottom: r.bottom, height: r.height, window: innerHeight, lastReached: items.at(-1).contains(hit), placed: el.dataset.placed };
  });
  await shot(page, 'versions-menu-at-bottom');
  // Opened below its button, it would have run past the bottom.
  assert.ok(button.y + button.height + seen.height > seen.window, JSON.stringify({ button, seen }));
  assert.ok(seen.top >= 0 && seen.bottom <= seen.window, `the menu inside the window: ${JSON.stringify(seen)}`);
  assert.ok(seen.bottom <= button.y + 1 && seen.placed === 'above', `above its button: ${JSON.stringify({ button, seen })}`);
  assert.ok(seen.lastReached, 'its last item can be pressed');
  await page.close();
});

test('a control that opens a dialog drops its tooltip, none outside the dialog shows one, and each keeps its name', async () => {
  // Never set up: Install opens the setup first.
  const { page, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('get_instance', { ok: { optimizations: null } });
  });
  await openVersions(page);
  // What may show a tooltip now: every titled element, and whether it is inside the open dialog.
  const titled = () =>
    page.evaluate(() => {
      const open = [...document.querySelectorAll('[role="dialog"][aria-modal="true"]')].at(-1);
      return [...document.querySelectorAll('[title]')].map((el) => ({ inside: !!open?.contains(el), title: el.getAttribute('title') }));
    });
  // Install gives way to its "Checking" state while the setup is open; New profile stays.
  const cases = [
    ['install', entry(page, '1.20.1').locator('[data-act="install"]'), null, 'Downloads this version and gets it ready to play'],
    ['new profile', page.locator('[data-head="profileCreate"]'), 'New profile', 'A profile with the mod loader of your choice: Vanilla, Fabric, Quilt, Forge or NeoForge'],
  ];
  for (const [name, control, label, tip] of cases) {
    assert.equal(await control.getAttribute('title'), tip, name);
    assert.ok((await titled()).length > 3, 'the page has tooltips before');
    await control.hover();
    await page.waitForTimeout(600);
    await control.click();
    await dialog(page).waitFor();
    await page.waitForTimeout(300);
    await shot(page, `versions-dialog-tooltips-${name.replace(' ', '-')}`);
    assert.deepEqual((await titled()).filter((t) => !t.inside), [], `${name}: nothing outside the dialog has a tooltip`);
    assert.equal(await control.count(), label === null ? 0 : 1, name);
    if (label !== null) {
      assert.equal(await control.getAttribute('title'), null, `${name}: its tooltip is dropped`);
      assert.equal((await control.evaluate((el) => el.getAttribute('aria-label') ?? el.textContent)).trim(), label, `${name}: its name stays`);
    }
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });
    await page.mouse.move(5, 700);
    await control.waitFor();
    assert.equal(await control.getAttribute('title'), tip, `${name}: its tooltip is back once the dialog closed`);
  }
  assert.deepEqual(commands.callsOf('install'), []);
  await page.close();
});

test('a version is uninstalled once typed, its folder goes, and installing it again shows the percent', async () => {
  const { page, commands } = await kit.openPage(signedIn);
  await openVersions(page);

  await choose(page, '1.21.4', 'Load Cloud Backup');
  await shot(page, 'versions-cloud-backup');
  await dialog(page).getByRole('button', { name: 'Cancel' }).click();
  await dialog(page).waitFor({ state: 'detached' });

  await choose(page, '1.21.1', 'Uninstall');
  const confirm = dialog(page).locator('[data-confirm]');
  const field = dialog(page).getByLabel('Type the version to confirm');
  await field.fill('1.21');
  assert.equal(await confirm.isDisabled(), true);
  await field.fill('1.21.1 ');
  assert.equal(await confirm.isDisabled(), false);
  await shot(page, 'versions-uninstall');
  await confirm.click();
  await dialog(page).waitFor({ state: 'detached' });
  assert.equal(existsSync(folder('1.21.1')), false);
  assert.ok(existsSync(folder('1.21.1@forge-pack')));
  assert.match(await entry(page, '1.21.1').textContent(), /Not installed/);
  assert.equal(await entry(page, '1.21.1@forge-pack').locator('[data-act="play"]').count(), 1);

  await entry(page, '1.21.1').locator('[data-act="install"]').click();
  await commands.waitForCalls('install');
  assert.deepEqual(commands.callsOf('install'), [{ mc: '1.21.1' }]);
  const progress = (stage, done, total) => ({ stage, message: 'Downloading libraries', done, total, bytesDone: 0, bytesTotal: 0, netBytes: 0 });
  await emit(page, 'launch://progress', progress('game', 0, 1));
  await page.waitForFunction(() => document.querySelector('[data-entry="1.21.1"] [data-act="installing"]')?.textContent.trim() === '17%');
  await emit(page, 'launch://progress', progress('libraries', 1, 2));
  await page.waitForFunction(() => document.querySelector('[data-entry="1.21.1"] [data-act="installing"]')?.textContent.trim() === '58%');
  await page.waitForTimeout(400);
  await shot(page, 'versions-installing');
  await emit(page, 'launch://state', { state: 'installed', mc: '1.21.1' });
  await entry(page, '1.21.1').locator('[data-act="play"]').waitFor();
  await page.close();
});
