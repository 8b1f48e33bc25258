// The first-run setup in Chromium: Play on Home for a version never set up opens the wizard,
// whose choices reach the program's own instance commands on the kit's data folder; then the
// versions page's mod picker, preset, extras and copy-settings dialogs. The optimization and
// extras lists, other launchers' settings, the copy itself, the Cloud Backup and the launch
// are scripted; the instance record, presets and mod choices are the program's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const asset = (mc) => ({ mc, name: `quarven-2.3.0+${mc}.jar`, url: `http://127.0.0.1:9/quarven-${mc}.jar`, sha256: 'ab'.repeat(32) });
const ALL_MODS = ['sodium', 'lithium', 'ferrite-core', 'entityculling', 'immediatelyfast', 'modernfix', 'dynamic-fps', 'krypton'];
const RECOMMENDED = ALL_MODS.slice(0, 5);
const OPT_MODS = ALL_MODS.map((slug, i) => ({
  slug,
  name: slug.replace(/(^|-)(\w)/g, (_m, dash, c) => (dash ? ' ' : '') + c.toUpperCase()),
  description: `Makes the game faster: ${slug}.`,
  available: true,
  recommended: i < 5,
}));
const item = (slug, name, fields = {}) => ({ slug, name, description: `${name}, picked for you.`, available: true, otherVersion: false, ...fields });
const EXTRAS = {
  mods: [
    item('simple-voice-chat', 'Simple Voice Chat', { group: 'useful', author: 'henkelmax' }),
    item('mouse-tweaks', 'Mouse Tweaks', { group: 'useful', author: 'YaLTeR' }),
    item('visuality', 'Visuality', { group: 'looks' }),
  ],
  shaders: [
    item('makeup-ultra-fast-shaders', 'Makeup Ultra Fast', { impact: 'low' }),
    item('complementary-reimagined', 'Complementary Reimagined', { impact: 'medium', author: 'EminGT' }),
    item('bliss-shader', 'Bliss', { impact: 'heavy' }),
  ],
  resourcePacks: [item('3d-crops', '3D Crops'), item('fast-better-grass', 'Fast Better Grass', { otherVersion: true })],
};
const SOURCES = [
  { id: 'vanilla:default', kind: 'vanilla', name: 'Minecraft Launcher', mcVersion: '1.21.4', modified: Date.now() - 2 * 86400_000, fov: 90, guiScale: 0, keys: 42 },
  { id: 'prism:fabulously', kind: 'prism', name: 'Fabulously Optimized', mcVersion: '1.21.1', fov: 85, guiScale: 3, keys: 40 },
];

let kit;
const folder = (key) => join(kit.dataDir, 'instances', key);
const record = (key) => JSON.parse(readFileSync(join(folder(key), 'instance.json'), 'utf8'));
const options = (key) => readFileSync(join(folder(key), 'options.txt'), 'utf8');

function prepare(key, instance = null) {
  mkdirSync(folder(key), { recursive: true });
  writeFileSync(join(folder(key), '.quarven-installed'), '');
  if (instance) writeFileSync(join(folder(key), 'instance.json'), JSON.stringify(instance));
}

before(async () => {
  kit = await startKit();
  kit.services.LAUNCHER_SERVICE.json('/v1/latest', { version: '2.3.0', assets: ['1.21.4', '1.21.1'].map(asset) });
  prepare('1.21.4');
  prepare('1.21.1', { optimizations: ['sodium', 'krypton'], shaders: [], resourcePacks: [], mods: [] });
});

after(async () => {
  await kit?.close();
});

function signedIn(targetHasSettings) {
  return (c) => {
    answerSignedIn(c, ALEX);
    c.answer('me_get', { ok: { public: true, name: 'Alex' } });
    c.answer('optimization_mods', { ok: OPT_MODS });
    c.answer('extras', { ok: EXTRAS });
    c.answer('settings_sources', { ok: { sources: SOURCES, targetHasSettings } });
    c.answer('settings_copy', { ok: 14 });
    c.answer('cloud_backup_info', { ok: { exists: true, saved: Date.parse('2026-11-20T10:00:00Z'), source: 'website' } });
    c.answer('cloud_backup_pull', { ok: null });
    c.answer('mods_check', { ok: [] });
    c.answer('launch', { ok: null });
    c.answer('servers_custom', { ok: [] });
  };
}

const dialog = (page) => page.getByRole('dialog');
const current = (page, step) => dialog(page).locator(`[data-current="${step}"]`).waitFor();
const settled = (page) => page.waitForTimeout(400);
const next = (page) => dialog(page).locator('[data-next]').click();
const toast = (page, text) => page.locator('.toast', { hasText: text }).waitFor();

test('Play on a version never set up runs the wizard, and its choices are in the instance before the launch', async () => {
  const { page, commands } = await kit.openPage(signedIn(false));
  await page.locator('[data-screen="home"] .hero').waitFor();
  await page.waitForFunction(() => window.__quarvenTest.AppState.selected === '1.21.4');
  await page.locator('button.play', { hasText: 'Play' }).click();

  await current(page, 'perf');
  await dialog(page).locator('[data-mod]').first().waitFor();
  assert.equal(await dialog(page).locator('h2').textContent(), 'Set up 1.21.4');
  assert.deepEqual(await dialog(page).locator('[data-step]').allTextContents().then((t) => t.map((s) => s.replace(/\s+/g, ''))), [
    '1Performance',
    '2Extras',
    '3Yoursettings',
    '4CloudBackup',
  ]);
  await dialog(page).locator('[data-preset="low"]').click();
  assert.equal(await dialog(page).locator('[data-opt-count]').textContent(), '8 of 8 selected');
  await settled(page);
  await shot(page, 'first-run-performance');

  await next(page);
  await current(page, 'extras');
  await dialog(page).locator('[data-extra="mouse-tweaks"]').click();
  await dialog(page).locator('[data-extra="complementary-reimagined"]').click();
  await dialog(page).locator('[data-shader-warning]').waitFor();
  assert.equal(
    (await dialog(page).locator('[data-shader-warning]').textContent()).trim(),
    'The Low preset is meant to run without shaders. They cost a lot of frame rate.',
  );
  await dialog(page).locator('[data-shader-warning]').scrollIntoViewIfNeeded();
  await settled(page);
  await shot(page, 'first-run-extras');

  await next(page);
  await current(page, 'settings');
  await dialog(page).locator('[data-source="prism:fabulously"]').click();
  await settled(page);
  await shot(page, 'first-run-settings');

  await next(page);
  await current(page, 'cloud');
  assert.equal(await dialog(page).locator('.cloud-card [role="switch"]').getAttribute('aria-checked'), 'true');
  await settled(page);
  await shot(page, 'first-run-cloud');
  assert.equal((await dialog(page).locator('[data-next]').textContent()).trim(), 'Save and play');
  await next(page);

  assert.deepEqual(await commands.waitForCalls('launch'), [{ mc: '1.21.4', server: null }]);
  assert.deepEqual(commands.callsOf('settings_copy'), [{ source: 'prism:fabulously', mc: '1.21.4' }]);
  assert.deepEqual(commands.callsOf('cloud_backup_pull'), [{ mc: '1.21.4' }]);
  const saved = record('1.21.4');
  assert.deepEqual([saved.optimizations, saved.mods, saved.shaders, saved.resourcePacks], [
    ALL_MODS,
    ['mouse-tweaks'],
    ['complementary-reimagined'],
    [],
  ]);
  const lines = options('1.21.4');
  for (const line of ['renderDistance:6', 'graphicsMode:0', 'particles:2']) assert.match(lines, new RegExp(`^${line}$`, 'm'));
  await page.close();
});

async function openVersions(page) {
  await page.locator('[data-page="versions"]').click();
  await page.locator('[data-screen="versions"] [data-entry]').first().waitFor();
  await page.waitForTimeout(700);
}

async function menu(page, key, label) {
  await page.locator(`[data-entry="${key}"] [data-act="more"]`).click();
  await page.getByRole('menuitem', { name: label }).click();
  await dialog(page).waitFor();
}

const closed = (page) => dialog(page).waitFor({ state: 'detached' });

test('the versions page changes the mods, the preset, the extras and copies settings', async () => {
  const { page, commands } = await kit.openPage(signedIn(true));
  await openVersions(page);

  await page.locator('[data-entry="1.21.1"] [data-act="changeMods"]').click();
  await dialog(page).locator('[data-mod]').first().waitFor();
  const ticked = () =>
    dialog(page)
      .locator('[data-mod]')
      .evaluateAll((cards) => cards.filter((c) => c.querySelector('input').checked).map((c) => c.dataset.mod));
  assert.deepEqual(await ticked(), ['sodium', 'krypton']);
  await settled(page);
  await shot(page, 'first-run-picker');
  await dialog(page).getByRole('button', { name: 'Recommended' }).click();
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await toast(page, 'Saved. 5 optimization mods for 1.21.1');
  assert.deepEqual(record('1.21.1').optimizations, RECOMMENDED);
  await closed(page);

  await page.locator('[data-entry="1.21.1"] [data-act="preset"]').click();
  await dialog(page).locator('[data-preset="medium"]').click();
  await dialog(page).getByRole('button', { name: 'Apply' }).click();
  await toast(page, 'Medium preset saved for 1.21.1. It applies the next time you play.');
  assert.match(options('1.21.1'), /^renderDistance:10$/m);
  await closed(page);

  await menu(page, '1.21.1', 'Extra mods and packs');
  await dialog(page).locator('[data-extra]').first().waitFor();
  await dialog(page).locator('[data-extra="3d-crops"]').click();
  await dialog(page).locator('[data-extra="simple-voice-chat"]').click();
  await settled(page);
  await shot(page, 'first-run-extras-dialog');
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await toast(page, 'Saved. 2 extras for 1.21.1, installed on the next launch.');
  const saved = record('1.21.1');
  assert.deepEqual([saved.mods, saved.resourcePacks, saved.shaders], [['simple-voice-chat'], ['3d-crops'], []]);
  await closed(page);

  await menu(page, '1.21.1', 'Copy settings');
  await dialog(page).locator('[data-replaces]').waitFor();
  await dialog(page).locator('[data-source="prism:fabulously"]').click();
  await settled(page);
  await shot(page, 'first-run-copy-settings');
  await dialog(page).getByRole('button', { name: 'Copy settings' }).click();
  await toast(page, '14 settings copied into 1.21.1.');
  assert.deepEqual(commands.callsOf('settings_copy'), [{ source: 'prism:fabulously', mc: '1.21.1' }]);
  await closed(page);
  await page.close();
});
