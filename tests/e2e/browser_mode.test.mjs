// What a browser tab does where the window has its own ways, against the program's own
// commands: a folder chosen in the page's chooser over the program's listings; the page's own
// settings kept in the data folder across a restart on a new port; and files refused with the
// sentences of their commands, with nothing half kept in the data folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { answerHome, PAGE_SETTINGS, shot, startKit, until, uploadsLeft } from './support/kit.mjs';
import { encodePng } from '../../frontend/scripts/pictures.mjs';
import { zip } from './support/zip.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const PROFILE = { id: ALEX.id, name: 'Alex', skins: [], capes: [] };

let kit;

before(async () => {
  kit = await startKit();
  mkdirSync(join(kit.dataDir, 'instances', '1.21.4'), { recursive: true });
  // A game folder the player keeps in their home folder, beside a hidden one.
  const old = join(kit.home, 'Games', 'Old game');
  mkdirSync(join(old, 'resourcepacks'), { recursive: true });
  writeFileSync(join(old, 'options.txt'), 'fov:0.5\n');
  writeFileSync(join(old, 'resourcepacks', 'Faithful.zip'), 'pack');
  mkdirSync(join(kit.home, '.hidden-game'));
});

after(async () => {
  await kit?.close();
});

function signedIn(c) {
  answerHome(c, ALEX);
  c.answer('skin_profile', { ok: PROFILE });
  c.answer('skin_library', { ok: [] });
}

const record = () => JSON.parse(readFileSync(join(kit.dataDir, PAGE_SETTINGS), 'utf8'));
const toastTexts = (page) => page.evaluate(() => window.__quarvenTest.toasts.map((t) => [t.title ?? null, t.text]));

test('a folder for an import is chosen in the page\'s own chooser; one outside what it may read is refused', async () => {
  const { page, problems, commands } = await kit.openPage(signedIn);
  await page.locator('[data-screen="home"]').waitFor();
  await page.evaluate(() => window.__quarvenTest.showDialog('instanceImport', { target: '1.21.4' }));
  const dialog = page.locator('[role="dialog"]');
  await dialog.locator('[data-act="chooseFolder"]').click();

  const chooser = page.locator('[role="dialog"]:has([data-entries])');
  await chooser.locator('[data-entry="Games"]').waitFor();
  assert.equal(await chooser.locator('[data-field="path"]').inputValue(), kit.home, 'the home folder first');
  assert.equal(await chooser.locator('[data-entry=".hidden-game"]').count(), 0);
  await chooser.locator('[data-field="hidden"]').check();
  await chooser.locator('[data-entry=".hidden-game"]').waitFor();

  // A path typed outside the places the program may read: refused in words, the listing kept.
  await chooser.locator('[data-field="path"]').fill('/etc');
  await chooser.locator('[data-act="go"]').click();
  await chooser.locator('[data-problem]').waitFor();
  assert.match(await chooser.locator('[data-problem]').innerText(), /^That folder is outside the places the launcher may look in: .*\.$/);
  assert.equal(await chooser.locator('[data-entry="Games"]').count(), 1);
  await shot(page, 'browser-folder-refused');

  await chooser.locator('[data-entry="Games"]').click();
  await chooser.locator('[data-entry="Old game"]').click();
  await page.waitForFunction((want) => document.querySelector('[data-field="path"]')?.value === want, join(kit.home, 'Games', 'Old game'));
  await chooser.locator('[data-entry="resourcepacks"]').waitFor();
  await shot(page, 'browser-folder-chooser');
  await chooser.locator('[data-act="choose"]').click();

  // The program scans the folder as one the window's chooser gave.
  const [scan] = await commands.waitForAnswers('instance_import_scan');
  assert.deepEqual(scan, { source: `folder:${join(kit.home, 'Games', 'Old game')}`, target: '1.21.4' });
  await dialog.locator('[data-phase="items"]').waitFor();
  await dialog.locator('[data-item="resourcePacks"]').waitFor();
  assert.deepEqual(problems, []);
  // Home writes its own settings as it loads: a save still on its way when the page closes
  // would bring back the record the next test removes.
  await page.evaluate(() => window.__quarvenTest.pageStoreSent());
  await page.close();
});

test('the language, reduced motion and the finished tour, moved over once from the browser\'s storage, outlive a restart on a new port', async () => {
  // An older page kept its settings in the browser's storage; this one moves them over.
  const first = await kit.openPage(signedIn, { oldStorage: { 'quarven.language': 'fr', 'quarven.whatsnew.launcher': '9999' } });
  let page = first.page;
  await page.waitForFunction(() => document.documentElement.lang === 'fr');
  await page.evaluate(() => window.__quarvenTest.pageStoreSent());
  // The page may have written its own keys meanwhile (Home's quests, the launcher version seen
  // by what's new): the moved language is checked, and the what's-new key is there.
  const moved = record();
  assert.equal(moved['quarven.language'], 'fr');
  assert.ok('quarven.whatsnew.launcher' in moved);
  assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('quarven.'))), []);

  // A first run: the tour, finished.
  const card = page.locator('[data-tour-card]');
  await card.waitFor();
  await card.locator('[data-act="skip"]').click();
  await card.waitFor({ state: 'detached' });

  // Settings: German, and less motion.
  await page.locator('[data-page="settings"]').click();
  const language = page.locator('[data-card="general"] select');
  await language.waitFor();
  await language.selectOption('de');
  await page.waitForFunction(() => document.documentElement.lang === 'de');
  await page.locator('[data-row="reduceMotion"] [role="switch"]').click();
  await page.waitForFunction(() => document.documentElement.classList.contains('reduce-motion'));
  await page.evaluate(() => window.__quarvenTest.pageStoreSent());
  assert.deepEqual(
    [record()['quarven.language'], record()['quarven.reduceMotion'], record()['quarven.tour.done']],
    ['de', '1', '1'],
  );
  assert.deepEqual(first.problems, []);
  await page.close();

  const before = kit.address;
  await kit.restart();
  assert.notEqual(new URL(kit.address).port, new URL(before).port, 'a new run listens on a new port');
  const again = await kit.openPage(signedIn, { storage: null });
  page = again.page;
  await page.locator('[data-screen="home"]').waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('reduce-motion')), true);
  await page.waitForTimeout(2000);
  assert.equal(await page.locator('[data-tour]').count(), 0, 'the finished tour stays finished');
  await shot(page, 'browser-after-restart');
  assert.deepEqual(again.problems, []);
  await page.close();
});

test('files refused as their commands refuse them, one at a time, and nothing half kept', async () => {
  const { page, commands } = await kit.openPage(signedIn);
  await page.locator('[data-screen="home"]').waitFor();
  await page.locator('[data-page="skins"]').click();
  const choose = page.locator('[data-act="choose"]');
  await choose.waitFor();
  const pickSkin = async (file) => {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), choose.click()]);
    await chooser.setFiles(file);
  };
  const refusedWith = async (text) => {
    await page.waitForFunction((t) => window.__quarvenTest.toasts.some((x) => x.text === t), text);
    await page.evaluate(() => window.__quarvenTest.toasts.splice(0));
  };

  // Larger than a skin may be: refused before it is sent.
  const big = Buffer.concat([encodePng(64, 64, Buffer.alloc(64 * 64 * 4)), Buffer.alloc(2_100_000)]);
  await pickSkin({ name: 'huge.png', mimeType: 'image/png', buffer: big });
  await refusedWith('That file is too large to be a skin.');
  assert.equal(commands.callsOf('read_png_base64').length, 0);

  // Not a picture, whatever its name says: refused once it came.
  await pickSkin({ name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('just some notes') });
  await refusedWith("That file isn't a PNG image.");
  assert.deepEqual(uploadsLeft(kit.dataDir), []);

  // A second file while one is on its way: refused until the first is there.
  const held = await page.evaluate(() =>
    window.__quarvenTest.callCommand('plugin:browser|upload', { kind: 'pack', name: 'slow.mrpack', size: 5 }),
  );
  await pickSkin({ name: 'Steve.png', mimeType: 'image/png', buffer: encodePng(64, 64, Buffer.alloc(64 * 64 * 4, 200)) });
  await refusedWith("Another file is still being sent to the launcher. Wait until it's there, then try again.");
  const key = new URL(kit.address).searchParams.get('token');
  const sent = await fetch(new URL(`/upload/${held.id}`, kit.address), { method: 'POST', headers: { 'X-Quarven-Token': key }, body: 'hello' });
  const path = (await sent.json()).ok;
  assert.deepEqual(uploadsLeft(kit.dataDir), ['slow.mrpack']);
  await page.evaluate((p) => window.__quarvenTest.callCommand('plugin:browser|release', { path: p }), path);
  await until(() => uploadsLeft(kit.dataDir).length === 0, 'the first file let go');
  assert.equal(existsSync(join(kit.dataDir, 'uploads')), true);

  // Sent without this run's key: refused, nothing taken.
  const keyless = await fetch(new URL('/upload/0', kit.address), { method: 'POST', body: 'x' });
  assert.equal(keyless.status, 403);

  // Now the skin goes.
  await pickSkin({ name: 'Steve.png', mimeType: 'image/png', buffer: encodePng(64, 64, Buffer.alloc(64 * 64 * 4, 200)) });
  await page.locator('[data-pending]').waitFor();
  assert.deepEqual(uploadsLeft(kit.dataDir), ['Steve.png']);
  assert.deepEqual(await toastTexts(page), []);
  await page.close();
});

// A file whose body the browser couldn't send gives the program's one place for a file in
// transit up at once: the next pick goes through, without the wait for a body that never comes.
test('an upload that never came frees the place for the next file at once', async () => {
  const { page } = await kit.openPage(signedIn);
  await page.locator('[data-screen="home"]').waitFor();
  await page.locator('[data-page="skins"]').click();
  const choose = page.locator('[data-act="choose"]');
  await choose.waitFor();
  const runner = { name: 'Runner.png', mimeType: 'image/png', buffer: encodePng(64, 64, Buffer.alloc(64 * 64 * 4, 90)) };
  const pickSkin = async () => {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), choose.click()]);
    await chooser.setFiles(runner);
  };
  const runners = () => uploadsLeft(kit.dataDir).filter((name) => name === 'Runner.png');

  await page.route('**/upload/**', (route) => route.abort('connectionreset'), { times: 1 });
  await pickSkin();
  await page.waitForFunction(() => window.__quarvenTest.toasts.some((t) => t.kind === 'error'));
  await page.evaluate(() => window.__quarvenTest.toasts.splice(0));
  assert.deepEqual(runners(), []);

  await pickSkin();
  await page.locator('[data-pending]').waitFor({ timeout: 10000 });
  assert.deepEqual(runners(), ['Runner.png']);
  assert.deepEqual(await toastTexts(page), []);
  await page.close();
});

// A pack sent for import is the program's to keep only while its dialog is open: closed without
// importing, by Cancel or by Escape, its copy leaves the data folder at once.
test('a pack sent for import leaves the data folder when its dialog closes without importing', async () => {
  const { page } = await kit.openPage(signedIn);
  await page.locator('[data-screen="home"]').waitFor();
  await page.locator('[data-page="versions"]').click();
  const index = { formatVersion: 1, game: 'minecraft', versionId: '1', name: 'Sky Trip', dependencies: { minecraft: '1.21.4' }, files: [] };
  const pack = { name: 'sky.mrpack', mimeType: 'application/zip', buffer: zip([{ name: 'modrinth.index.json', data: JSON.stringify(index) }]) };
  const broken = { name: 'broken.mrpack', mimeType: 'application/zip', buffer: Buffer.from('not a zip at all') };
  const packs = () => uploadsLeft(kit.dataDir).filter((name) => name.endsWith('.mrpack'));
  const summary = page.locator('[data-summary]');
  const pick = async (file, from) => {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), from.click()]);
    await chooser.setFiles(file);
  };
  for (const closing of ['cancel', 'escape']) {
    await pick(pack, page.locator('[data-head="packImport"]'));
    await summary.locator('[data-fact="mc"]').waitFor();
    assert.deepEqual(packs(), ['sky.mrpack']);
    if (closing === 'cancel') await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    else await page.keyboard.press('Escape');
    await summary.waitFor({ state: 'detached' });
    await until(() => packs().length === 0, `the pack let go after ${closing}`);
  }

  // One it can't read, then another picked in its place: neither stays.
  await pick(broken, page.locator('[data-head="packImport"]'));
  await summary.locator('[data-read-error]').waitFor();
  assert.deepEqual(packs(), ['broken.mrpack']);
  await pick(pack, summary.locator('[data-read-error] button'));
  await summary.locator('[data-fact="mc"]').waitFor();
  await until(() => packs().join() === 'sky.mrpack', 'the unreadable pack let go');
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  await until(() => packs().length === 0, 'the second pack let go');
  await page.close();
});
