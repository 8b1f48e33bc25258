// The pack export dialog in Chromium, opened over the page through the test hook: once against
// the program's own scan, plan and export of an instance laid out by the test, saved as the
// browser's download and picked back in through its file chooser, once with a scripted plan
// that names files Modrinth couldn't check and an export that is cancelled.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { startKit, emitUntil, shot, answerSignedIn, pageTexts, until, uploadsLeft } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = {
  recommended: ['1.21.4'],
  quarvenVersion: '2.3.0',
  versions: [{ mc: '1.21.4', quarvenFile: 'quarven-2.3.0+1.21.4.jar', installed: true }],
  instances: [],
};

// Every text of the dialog whose English is fixed, as the page shows it.
const ENGLISH = {
  'ipack.item.mods': 'Mods',
  'ipack.desc.mods': 'Mods you added. The ones on Modrinth go in as links, so the file stays small.',
  'ipack.item.resourcePacks': 'Resource packs',
  'ipack.desc.resourcePacks': 'Everything in the resourcepacks folder.',
  'ipack.item.shaderPacks': 'Shader packs',
  'ipack.desc.shaderPacks': 'Your shader packs with their settings, and which one is on.',
  'ipack.item.servers': 'Server list',
  'ipack.desc.servers': 'Your multiplayer servers.',
  'ipack.item.options': 'Game settings',
  'ipack.desc.options': 'Video, sound, chat and more (options.txt).',
  'ipack.item.keybinds': 'Key binds',
  'ipack.desc.keybinds': 'Your controls.',
  'ipack.item.worlds': 'Worlds',
  'ipack.desc.worlds': 'Pick which singleplayer worlds go in. Big worlds make a big file.',
  'ipack.item.screenshots': 'Screenshots',
  'ipack.desc.screenshots': 'Everything in the screenshots folder.',
  'ipack.item.quarven': 'Quarven settings',
  'ipack.desc.quarven': "Quarven's modules, HUD layout and preferences.",
  'ipack.item.configs': "Other mods' settings",
  'ipack.desc.configs': 'Everything else in the config folder. Files that look like logins are always left out.',
  'ipack.export.title': 'Export {name}',
  'ipack.export.titleDone': 'Export finished',
  'ipack.export.subtitle': 'Pick what goes into the file. Accounts, logs and caches never do.',
  'ipack.export.scanError': "Couldn't read the instance",
  'common.tryAgain': 'Try again',
  'iimport.nothingFound': 'Nothing found',
  'iimport.found': 'Found',
  'ipack.export.linksNote': 'The file is a Modrinth pack, so other launchers can import it too.',
  'ipack.export.closeGame': 'Close the game to export worlds.',
  'common.cancel': 'Cancel',
  'ipack.export.checking': 'Checking Modrinth…',
  'ipack.export.saveAs': 'Save as…',
  'common.back': 'Back',
  'ipack.export.lookupFailed': "Modrinth couldn't be reached, so these files are put in the zip:",
  'ipack.export.customTitle': "These mods aren't on Modrinth, so their files are put in the zip:",
  'ipack.export.customText': 'Only share the file with people you trust to have these mods.',
  'ipack.export.leaveOut': 'Leave them out',
  'ipack.export.leaveOutHint': 'The pack works without them only if nothing needs them.',
  'ipack.export.saving': 'Saving…',
  'iimport.preparing': 'Getting ready…',
  'ipack.export.saved': 'Saved',
  'ipack.export.doneLine': '{size} · {linked} · {files}',
  'common.openFolder': 'Open folder',
  'common.done': 'Done',
  'ipack.export.failed': "Couldn't export the instance",
  'ipack.export.toast': '{name} was saved as a file.',
  'ipack.export.toastTitle': 'Exported',
  'ipack.export.cancelled': 'Export cancelled.',
  'common.couldntOpenFolder': "Couldn't open the folder",
  'ipack.export.waitImport': 'Wait until the modpack is installed, then export.',
  'ipack.exportRunning': "An export is being written. Wait until it's done.",
};
const PLURALS = [
  ['ipack.n.mods', 1, '1 mod'],
  ['ipack.n.mods', 2, '2 mods'],
  ['ipack.n.resourcePacks', 1, '1 resource pack'],
  ['ipack.n.resourcePacks', 2, '2 resource packs'],
  ['ipack.n.shaderPacks', 1, '1 shader pack'],
  ['ipack.n.shaderPacks', 2, '2 shader packs'],
  ['ipack.n.servers', 1, '1 server'],
  ['ipack.n.servers', 2, '2 servers'],
  ['ipack.n.options', 1, '1 setting'],
  ['ipack.n.options', 2, '2 settings'],
  ['ipack.n.keybinds', 1, '1 key bind'],
  ['ipack.n.keybinds', 2, '2 key binds'],
  ['ipack.n.worlds', 1, '1 world'],
  ['ipack.n.worlds', 2, '2 worlds'],
  ['ipack.n.screenshots', 1, '1 screenshot'],
  ['ipack.n.screenshots', 2, '2 screenshots'],
  ['ipack.n.configs', 1, '1 config file'],
  ['ipack.n.configs', 2, '2 config files'],
  ['ipack.export.builtinLinked', 1, " The launcher's own mod goes in as a link if Modrinth has it. Quarven Launcher puts it back on import either way."],
  ['ipack.export.builtinLinked', 2, " Those of the launcher's own 2 mods that Modrinth has go in as links. Quarven Launcher puts all of them back on import."],
  ['ipack.export.builtinLeftOut', 1, " The launcher's own mod stays out of the file: Quarven Launcher puts it back on import, other launchers don't."],
  ['ipack.export.builtinLeftOut', 2, " The launcher's own 2 mods stay out of the file: Quarven Launcher puts them back on import, other launchers don't."],
  ['ipack.export.picked', 1, '1 item'],
  ['ipack.export.picked', 2, '2 items'],
  ['ipack.export.linked', 1, '1 mod or pack goes in as a Modrinth link.'],
  ['ipack.export.linked', 2, '2 mods and packs go in as Modrinth links.'],
  ['ipack.export.doneLinks', 1, '1 link'],
  ['ipack.export.doneLinks', 2, '2 links'],
  ['ipack.export.doneFiles', 1, '1 file'],
  ['ipack.export.doneFiles', 2, '2 files'],
];

let kit;
let exports;

before(async () => {
  kit = await startKit();
  const instance = join(kit.dataDir, 'instances', '1.21.4');
  mkdirSync(join(instance, 'config'), { recursive: true });
  mkdirSync(join(instance, 'screenshots'), { recursive: true });
  writeFileSync(join(instance, 'options.txt'), 'fov:0.5\nguiScale:2\n');
  writeFileSync(join(instance, 'config', 'sodium-options.json'), '{"quality":{}}');
  writeFileSync(join(instance, 'screenshots', 'a.png'), 'not really a png');
  kit.services.FABRIC_META.json('/v2/versions/loader/1.21.4', [{ loader: { version: '0.16.9', stable: true } }]);
  exports = join(kit.home, 'Exports');
  mkdirSync(exports);
});

after(async () => {
  await kit?.close();
});

async function openPage(fill) {
  const opened = await kit.openPage((c) => {
    answerSignedIn(c, ALEX);
    c.answer('list_versions', { ok: VERSIONS });
    c.answer('get_settings', { ok: { lastVersion: '1.21.4' } });
    c.answer('me_get', { ok: { public: true, name: 'Alex' } });
    c.answer('servers_custom', { ok: [] });
    fill?.(c);
  });
  await opened.page.locator('[data-screen="home"]').waitFor();
  return opened;
}

const showDialog = (page, slot, props) => page.evaluate(([s, p]) => window.__quarvenTest.showDialog(s, p), [slot, props]);
const phase = (page, name) => page.locator(`[role="dialog"] [data-phase="${name}"]`).waitFor();
const button = (page, name) => page.locator('[role="dialog"] footer').getByRole('button', { name, exact: true });
const rowsOf = (page) =>
  page.$$eval('[role="dialog"] [data-item]', (rows) =>
    rows.map((r) => [r.dataset.item, r.querySelector('input').checked, r.querySelector('[data-found]').textContent.trim()]),
  );

test('an instance leaves as a download with the bytes the window path writes, and comes back in through the file chooser', async () => {
  const { page, problems, commands } = await openPage();
  const dialog = page.locator('[role="dialog"]');
  // The window's way: the export written where its save dialog said.
  const windowFile = join(exports, 'Window.zip');
  const items = ['options', 'configs'];
  await page.evaluate(
    (args) => window.__quarvenTest.callCommand('instance_pack_export', args),
    { id: '1.21.4', items, worlds: [], includeCustom: true, path: windowFile },
  );

  await showDialog(page, 'packExport', { id: '1.21.4' });
  await dialog.locator('[data-item]').first().waitFor();
  await page.waitForTimeout(400);
  assert.equal(await dialog.locator('h2').innerText(), 'Export 1.21.4');
  const rows = Object.fromEntries((await rowsOf(page)).map(([item, on, found]) => [item, [on, found]]));
  assert.deepEqual(
    { options: rows.options, screenshots: rows.screenshots, configs: rows.configs, mods: rows.mods },
    { options: [true, rows.options[1]], screenshots: [false, '1 screenshot'], configs: [true, '1 config file'], mods: [false, 'Nothing found'] },
  );
  assert.match(rows.options[1], /^\d+ settings?$/);
  await shot(page, 'pack-export-items-real');

  // The browser's way: written into the data folder, then the browser's own download.
  const [download] = await Promise.all([page.waitForEvent('download'), button(page, 'Save as…').click()]);
  await phase(page, 'done');
  const [{ path }] = commands.callsOf('instance_pack_export').slice(-1);
  assert.deepEqual(commands.callsOf('instance_pack_export').at(-1), { id: '1.21.4', items, worlds: [], includeCustom: true, path });
  assert.equal(dirname(dirname(path)), join(kit.dataDir, 'downloads'));
  assert.equal(download.suggestedFilename(), '1.21.4.zip');
  const downloaded = readFileSync(await download.path());
  assert.ok(downloaded.equals(readFileSync(windowFile)), 'the same bytes as the window writes');
  assert.equal(await dialog.locator('[data-path]').innerText(), '1.21.4.zip');
  assert.equal(await dialog.locator('[data-act="openFolder"]').count(), 0, 'a browser has no folder to show');
  assert.match(await dialog.locator('[data-done-line]').innerText(), /^[\d.,]+ (B|KB) · 0 links · \d+ files?$/);
  await page.locator('.toast', { hasText: '1.21.4 was saved as a file.' }).waitFor();
  assert.deepEqual(readdirSync(join(kit.dataDir, 'downloads')), [], 'the file left the data folder');
  await shot(page, 'pack-export-done');

  // The address served once, and never without this run's key.
  const key = new URL(kit.address).searchParams.get('token');
  const again = await fetch(download.url(), { headers: { Cookie: `quarven_token=${key}` } });
  assert.deepEqual([again.status, await again.text()], [410, "This download was already taken, or never offered. Save the file again from the launcher's page."]);
  const keyless = await fetch(download.url());
  assert.deepEqual([keyless.status, await keyless.text()], [403, "This download needs the launcher's key. Save the file again from the launcher's page."]);

  await button(page, 'Done').click();
  await dialog.waitFor({ state: 'detached' });

  // Back in: picked in the browser's file chooser, sent to the program, read there as a pack.
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.evaluate(() => window.__quarvenTest.startPackJob())]);
  const saved = join(kit.home, 'Downloads', download.suggestedFilename());
  await download.saveAs(saved);
  await chooser.setFiles(saved);
  await page.locator('[data-summary] [data-fact="loader"]').waitFor();
  assert.deepEqual(await page.locator('[data-summary] [data-fact]').allInnerTexts(), ['1.21.4', 'Fabric 0.16.9', '0', `${readFileSync(windowFile).length} B`]);
  const [inspected] = await commands.waitForAnswers('instance_pack_inspect');
  assert.equal(basename(inspected.path), '1.21.4.zip');
  assert.ok(readFileSync(inspected.path).equals(readFileSync(windowFile)), 'the program reads the bytes the window wrote');
  await shot(page, 'pack-import-from-download');
  await page.locator('[role="dialog"] footer').getByRole('button', { name: 'Cancel', exact: true }).click();
  await until(() => uploadsLeft(kit.dataDir).length === 0, 'the sent pack goes with its dialog');
  assert.deepEqual(problems, []);
  await page.close();
});

const SCAN = {
  name: '1.21.4',
  items: [
    { item: 'mods', count: 4, size: 12_000_000 },
    { item: 'options', count: 1, size: 4_000 },
    { item: 'worlds', count: 2, size: 30_000_000 },
    { item: 'screenshots', count: 3, size: 2_000_000 },
    { item: 'quarven', count: 1, size: 3_000 },
  ],
  worlds: [
    { folder: 'Survival', size: 25_000_000 },
    { folder: 'Creative <test>', size: 5_000_000 },
  ],
  builtin: 2,
};
const PLAN = {
  linked: 2,
  lookupFailed: true,
  custom: [
    { path: 'mods/private-tweaks.jar', item: 'mods', size: 40_000 },
    { path: 'shaderpacks/Glow.zip', item: 'shaderPacks', size: 900_000 },
  ],
};

test('a warned export is cancelled back to the warning, and every text is in English', async () => {
  let release;
  const cancelled = new Promise((r) => (release = r));
  const { page, problems, commands } = await openPage((c) => {
    c.answer('instance_pack_scan', { ok: SCAN });
    c.answer('instance_pack_plan', { ok: PLAN });
    c.answer('instance_pack_export', { until: cancelled, error: 'Export cancelled.' });
  });
  const dialog = page.locator('[role="dialog"]');
  await showDialog(page, 'packExport', { id: '1.21.4' });
  await dialog.locator('[data-item="worlds"]').waitFor();
  await dialog.locator('[data-item="worlds"] input').first().check();
  await dialog.locator('[data-world="Creative <test>"]').waitFor();
  await page.waitForTimeout(400);
  assert.equal(await dialog.locator('[data-picked]').innerText(), '4 items · 40.1 MB');
  await shot(page, 'pack-export-items-worlds');

  await page.evaluate(() => Object.assign(window.__quarvenTest.GameState, { mc: '1.21.4', phase: 'running' }));
  await dialog.locator('[data-notice="closeGame"]').waitFor();
  assert.equal(await button(page, 'Save as…').isDisabled(), true);
  await shot(page, 'pack-export-close-game');
  await page.evaluate(() => Object.assign(window.__quarvenTest.GameState, { mc: null, phase: 'idle' }));
  await dialog.locator('[data-item="worlds"] input').first().uncheck();

  await button(page, 'Save as…').click();
  await phase(page, 'warn');
  assert.equal(await dialog.locator('[data-warn-head]').innerText(), "Modrinth couldn't be reached, so these files are put in the zip:");
  assert.deepEqual(await dialog.locator('[data-custom-name]').allInnerTexts(), ['private-tweaks.jar', 'Glow.zip']);
  await dialog.getByText('Leave them out', { exact: true }).click();
  await page.waitForTimeout(300);
  await shot(page, 'pack-export-warning');

  await button(page, 'Save as…').click();
  await phase(page, 'running');
  const [held] = commands.callsOf('instance_pack_export');
  assert.deepEqual(held, { id: '1.21.4', items: ['mods', 'options', 'quarven'], worlds: [], includeCustom: false, path: held.path });
  assert.equal(basename(held.path), '1.21.4.zip');
  await emitUntil(
    page,
    'instance-pack://export',
    { name: 'overrides/options.txt', done: 3_000_000, total: 12_000_000 },
    () => document.querySelector('[data-fill]')?.style.width === '25%',
  );
  assert.equal(await dialog.locator('[data-progress-name]').innerText(), 'overrides/options.txt');
  await shot(page, 'pack-export-running');
  await button(page, 'Cancel').click();
  await commands.waitForCalls('instance_pack_cancel');
  release();
  await phase(page, 'warn');
  await page.locator('.toast', { hasText: 'Export cancelled.' }).waitFor();
  assert.equal(await dialog.locator('[data-leave-out]').isChecked(), true);

  const found = await pageTexts(page, Object.keys(ENGLISH), PLURALS);
  assert.deepEqual(found.texts, ENGLISH);
  assert.deepEqual(found.plurals, PLURALS);
  assert.deepEqual(problems, []);
  await page.close();
});
