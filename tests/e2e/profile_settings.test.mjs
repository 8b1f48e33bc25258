// A custom profile made from the versions page, and an instance's own settings, against the
// program's instance commands on the kit's data folder. The loader lists and the install are
// scripted; creating the profile, reading the record and saving its options are the back
// end's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { startKit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const asset = (mc) => ({ mc, name: `quarven-2.3.0+${mc}.jar`, url: `http://127.0.0.1:9/quarven-${mc}.jar`, sha256: 'ab'.repeat(32) });

const GAME_VERSIONS = {
  fabric: [{ id: '24w14a', stable: false }, { id: '1.21.4', stable: true }, { id: '1.20.1', stable: true }],
  neoforge: [{ id: '1.21.1', stable: true }],
  forge: [{ id: '1.21.5-pre1', stable: false }, { id: '1.20.1', stable: true }, { id: '1.19.2', stable: true }],
};
const LOADER_VERSIONS = {
  fabric: [{ version: '0.16.9', stable: true, recommended: true }, { version: '0.16.8', stable: true, recommended: false }],
  neoforge: [],
  forge: [
    { version: '47.3.12', stable: true, recommended: false },
    { version: '47.3.0', stable: true, recommended: true },
    { version: '47.2.0', stable: false, recommended: false },
  ],
};

let kit;
let scratch;

// A w x h PNG, RGBA, in bands of colour so a cut shows.
function png(w, h) {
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
  const rows = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const at = y * (w * 4 + 1) + 1 + x * 4;
      rows.set(x < w / 3 ? [230, 60, 40, 255] : x < (2 * w) / 3 ? [40, 200, 90, 255] : [50, 90, 230, 255], at);
    }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The width and height a PNG's header gives.
function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('ascii'), 'PNG');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

const record = (key) => JSON.parse(readFileSync(join(kit.dataDir, 'instances', key, 'instance.json'), 'utf8'));

before(async () => {
  kit = await startKit();
  kit.services.LAUNCHER_SERVICE.json('/v1/latest', { version: '2.3.0', assets: ['1.21.4', '1.20.1'].map(asset) });
  const folder = join(kit.dataDir, 'instances', '1.21.4@pvp');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, '.quarven-installed'), '');
  writeFileSync(join(folder, 'instance.json'), JSON.stringify({ name: 'PvP', playSeconds: 5400, lastPlayed: Date.now() - 3 * 3600_000 }));
  scratch = mkdtempSync(join(tmpdir(), 'quarven-e2e-picture-'));
});

after(async () => {
  await kit?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('me_get', { ok: { public: true, name: 'Alex' } });
  c.answer('cloud_backup_info', { ok: { exists: false } });
  c.answer('system_info', { ok: { totalMemoryMb: 16384 } });
  c.answer('profile_game_versions', { by: ({ loader }) => ({ ok: GAME_VERSIONS[loader] ?? [] }) });
  c.answer('profile_loader_versions', { by: ({ loader }) => ({ ok: LOADER_VERSIONS[loader] ?? [] }) });
  c.answer('install', { ok: null });
}

const dialog = (page) => page.getByRole('dialog');
const footer = (page, name) => dialog(page).locator(`[data-footer="${name}"]`);
const settled = (page) => page.waitForTimeout(350);

async function toLoader(page, loader) {
  await footer(page, 'back').click();
  await dialog(page).locator(`[data-loader="${loader}"]`).click();
  await footer(page, 'next').click();
}

test('a Forge profile is made from the versions page, listed, and its install starts; Home keeps its choice', async () => {
  const { page, commands, problems } = await kit.openPage(signedIn);
  await page.locator('.hero .picker').waitFor();
  const chosen = await page.evaluate(() => window.__quarvenTest.AppState.selected);
  assert.ok(chosen);
  await page.locator('[data-page="versions"]').click();
  await page.locator('[data-screen="versions"] [data-entry]').first().waitFor();
  await page.locator('[data-head="profileCreate"]').click();
  await dialog(page).waitFor();
  assert.equal(await dialog(page).locator('h2').textContent(), 'Create custom version');
  await page.keyboard.type('Create with friends');
  await settled(page);
  await shot(page, 'profile-step1');
  await page.keyboard.press('Enter');

  await dialog(page).locator('[role="radiogroup"]').waitFor();
  await settled(page);
  await shot(page, 'profile-step2');
  await footer(page, 'next').click();
  await dialog(page).locator('[data-switch="quarven"]').waitFor();
  assert.equal(await dialog(page).locator('[data-select="loaderVersion"]').inputValue(), '0.16.9');
  await settled(page);
  await shot(page, 'profile-step3-fabric');

  await toLoader(page, 'neoforge');
  await dialog(page).locator('[data-no-build]').waitFor();
  assert.equal(await dialog(page).locator('[data-no-build]').textContent(), 'NeoForge has no build for Minecraft 1.21.1.');
  assert.equal(await footer(page, 'install').isDisabled(), true);
  await settled(page);
  await shot(page, 'profile-step3-no-build');

  await toLoader(page, 'forge');
  const builds = dialog(page).locator('[data-select="loaderVersion"]');
  await builds.waitFor();
  assert.equal(await dialog(page).locator('[data-select="mc"]').inputValue(), '1.20.1');
  assert.deepEqual(await builds.locator('option').allTextContents(), ['47.3.12', '47.3.0  · recommended', '47.2.0  · beta']);
  assert.equal(await builds.inputValue(), '47.3.0');
  assert.match(await dialog(page).locator('[data-install-hint]').textContent(), /runs the official installer/);
  // Install is the gold of every other Install, not a blue of its own.
  const gold = await page.evaluate(() => {
    const probe = document.body.appendChild(Object.assign(document.createElement('button'), { className: 'btn accent' }));
    const colour = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return colour;
  });
  assert.equal(await footer(page, 'install').evaluate((b) => getComputedStyle(b).backgroundColor), gold);
  await settled(page);
  await shot(page, 'profile-step3-forge');
  assert.deepEqual(
    commands.callsOf('profile_game_versions').map((c) => c.loader),
    ['fabric', 'neoforge', 'forge'],
  );

  await footer(page, 'install').click();
  await commands.waitForCalls('install');
  const key = commands.callsOf('install')[0].mc;
  assert.match(key, /^1\.20\.1@/);
  assert.equal(await page.evaluate(() => window.__quarvenTest.AppState.selected), chosen);
  assert.deepEqual(commands.callsOf('install'), [{ mc: key }]);
  assert.deepEqual(commands.callsOf('profile_create'), [
    { name: 'Create with friends', loader: 'forge', mc: '1.20.1', loaderVersion: '47.3.0', quarven: false },
  ]);
  const saved = record(key);
  assert.deepEqual([saved.name, saved.loader, saved.loaderVersion, saved.quarven ?? false], ['Create with friends', 'forge', '47.3.0', false]);
  await dialog(page).waitFor({ state: 'detached' });
  const card = page.locator(`[data-screen="versions"] .section ~ .list [data-entry="${key}"]`);
  await card.waitFor();
  assert.match(await card.textContent(), /Create with friends/);
  assert.ok(
    (await page.evaluate(() => window.__quarvenTest.toasts.map((t) => t.text))).includes('Create with friends is being installed.'),
  );
  await page.locator('[data-page="home"]').click();
  const picker = page.locator('.hero .picker [role="combobox"]');
  await picker.waitFor();
  assert.match(await picker.textContent(), new RegExp(chosen.replace(/\./g, '\\.')));
  assert.doesNotMatch(await picker.textContent(), /Create with friends/);
  assert.deepEqual(problems, []);
  await page.close();
});

test("an instance's own settings are saved into its record, with its picture at 64 x 64", async () => {
  const picture = join(scratch, 'wide.png');
  writeFileSync(picture, png(300, 180));
  const { page, problems } = await kit.openPage(signedIn);
  await page.locator('[data-page="versions"]').click();
  await page.locator('[data-screen="versions"] [data-entry="1.21.4@pvp"]').waitFor();
  await page.evaluate(() => window.__quarvenTest.openInstanceSettings('1.21.4@pvp'));
  await dialog(page).locator('[data-save]:not([disabled])').waitFor();
  assert.equal(await dialog(page).locator('[data-playtime]').textContent(), '1h 30m played');

  const chooser = page.waitForEvent('filechooser');
  await dialog(page).locator('[data-picture]').click();
  await (await chooser).setFiles(picture);
  await dialog(page).locator('[data-picture] img').waitFor();

  await dialog(page).locator('[data-switch="ownMemory"]').click();
  await dialog(page)
    .locator('[data-memory]')
    .evaluate((slider) => {
      slider.value = '6144';
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    });
  assert.equal(await dialog(page).locator('[data-memory-value]').textContent(), '6 GB');
  await dialog(page).locator('[data-field="jvmArgs"]').fill('-XX:+UseG1GC');
  await dialog(page).locator('[data-field="notes"]').fill('Ranked nights with the team');
  await settled(page);
  await shot(page, 'instance-settings');

  await dialog(page).locator('[data-save]').click();
  await dialog(page).waitFor({ state: 'detached' });
  assert.ok((await page.evaluate(() => window.__quarvenTest.toasts.map((t) => t.text))).includes('Saved.'));
  const saved = record('1.21.4@pvp');
  assert.deepEqual([saved.name, saved.memoryMb, saved.jvmArgs, saved.notes], ['PvP', 6144, '-XX:+UseG1GC', 'Ranked nights with the team']);
  const prefix = 'data:image/png;base64,';
  assert.ok(saved.icon.startsWith(prefix));
  assert.deepEqual(pngSize(Buffer.from(saved.icon.slice(prefix.length), 'base64')), [64, 64]);
  assert.deepEqual(problems, []);
  await page.close();
});
