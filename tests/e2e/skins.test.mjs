// The skins page in Chromium. The library is the program's own, read from a seeded data folder
// (two entries with the same pixels and one other); picked and dropped files are read by the
// program too. The profile, the current skin, uploads, capes, reset and the file dialog are
// scripted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { answerSignedIn, canvasInk, dragFiles, shot, startKit, until, uploadsLeft } from './support/kit.mjs';
import { encodePng } from '../../frontend/scripts/pictures.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const MC = '1.21.4';
const VERSIONS = { recommended: [MC], versions: [{ mc: MC, installed: true }], instances: [] };

// A 64x64 skin: every texel opaque in the given colours (face, body); a slim one leaves clear
// the two texels only a classic arm paints.
function skinPng(face, body, slim = false) {
  const rgba = Buffer.alloc(64 * 64 * 4);
  for (let y = 0; y < 64; y++)
    for (let x = 0; x < 64; x++) {
      const inFace = x >= 8 && x < 16 && y >= 8 && y < 16;
      rgba.set([...(inFace ? face : body), 255], (y * 64 + x) * 4);
    }
  if (slim) for (const [x, y] of [[54, 20], [55, 31]]) rgba[(y * 64 + x) * 4 + 3] = 0;
  return encodePng(64, 64, rgba);
}

function capePng(colour) {
  const rgba = Buffer.alloc(256 * 128 * 4);
  for (let i = 0; i < rgba.length; i += 4) rgba.set([...colour, 255], i);
  return encodePng(256, 128, rgba);
}

const address = (bytes) => `data:image/png;base64,${bytes.toString('base64')}`;
const KNIGHT = skinPng([255, 0, 255], [60, 90, 160]);
const GHOST = skinPng([240, 240, 240], [120, 120, 120]);
const SLIM = skinPng([255, 200, 0], [30, 140, 70], true);
const FIRST = 'a1b2c3d4e5f60718.png';
const TWIN = 'f0e1d2c3b4a59687.png';
const OTHER = '0123456789abcdef.png';
const PROFILE = {
  name: 'Alex',
  // An address on the game's texture host: the page must never load it.
  skins: [{ id: 's1', url: 'https://textures.minecraft.net/texture/0a1b2c', variant: 'CLASSIC', state: 'ACTIVE' }],
  capes: [
    { id: 'c1', url: address(capePng([200, 40, 40])), alias: 'Migrator', state: 'ACTIVE' },
    { id: 'c2', url: address(capePng([40, 90, 200])), alias: 'Vanilla', state: 'INACTIVE' },
  ],
};

let kit;
let drops;

before(async () => {
  kit = await startKit();
  const library = join(kit.dataDir, 'skins');
  mkdirSync(library, { recursive: true });
  writeFileSync(join(library, FIRST), KNIGHT);
  writeFileSync(join(library, TWIN), KNIGHT);
  writeFileSync(join(library, OTHER), GHOST);
  const added = '2026-12-01T10:00:00Z';
  writeFileSync(
    join(library, 'skins.json'),
    JSON.stringify([
      { file: OTHER, name: 'Ghost', variant: 'classic', added },
      { file: FIRST, name: 'Knight', variant: 'classic', added },
      { file: TWIN, name: 'Knight again', variant: 'classic', added },
    ]),
  );
  drops = mkdtempSync(join(tmpdir(), 'quarven-skin-drops-'));
  writeFileSync(join(drops, 'Slim Runner.png'), SLIM);
  writeFileSync(join(drops, 'notes.txt'), 'not a skin');
});

after(async () => {
  await kit?.close();
  if (drops) rmSync(drops, { recursive: true, force: true });
});

function signedIn(c, current = KNIGHT) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: VERSIONS });
  c.answer('get_settings', { ok: { lastVersion: MC } });
  c.answer('me_get', { ok: { public: true, name: 'Alex' } });
  c.answer('servers_custom', { ok: [] });
  c.answer('modtest_status', { ok: null });
  c.answer('mods_check', { ok: [] });
  c.answer('skin_profile', { ok: PROFILE });
  c.answer('player_skin', { ok: address(current) });
}

const entry = (page, file) => page.locator(`[data-entry="${file}"]`);
const stage = (page) => page.locator('[data-preview]');

// The player stands still, so the stage draws only when something on it changes.
async function stillPlayer(page) {
  await page.evaluate(() => window.__quarvenTest.setReduceMotion(true));
}

async function openSkins(page) {
  await page.locator('[data-screen="home"]').waitFor();
  await stillPlayer(page);
  await page.locator('[data-page="skins"]').click();
  await page.locator('[data-screen="skins"] [data-cape]').first().waitFor();
  await page.locator('[data-screen="skins"] [data-preview] .preview:not(:has(.spinner))').waitFor({ timeout: 60000 });
  await page.waitForTimeout(500);
}

test('the page from the rail: the first of two equal entries is worn, drawn in 3D; a dropped slim skin uploads', async () => {
  const { page, problems, commands, outside } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('skin_upload', { ok: { ...PROFILE, skins: [{ ...PROFILE.skins[0], variant: 'SLIM' }] } });
  });
  await openSkins(page);
  await entry(page, FIRST).locator('[data-wearing]').waitFor();
  assert.equal(await page.locator('[data-wearing]').count(), 1, 'only the first equal entry is worn');
  assert.equal(await entry(page, TWIN).getByRole('button', { name: 'Use' }).count(), 1);
  assert.equal(await page.locator('[data-act="save-current"]').count(), 0);
  assert.ok(commands.callsOf('player_skin').some((args) => args.id === ALEX.id));
  const ink = await canvasInk(page, stage(page), [255, 0, 255]);
  assert.ok(ink.ink > 0.05, `the player covers ${ink.ink} of the stage`);
  assert.ok(ink.near > 20, `the magenta face shows (${ink.near} pixels)`);
  await shot(page, 'skins-loaded');

  // Dropped from the desktop: the browser sends the PNG (only it) to the program, whose own
  // reading of the file it kept gives the preview.
  const dropped = ['notes.txt', 'Slim Runner.png'].map((name) => ({ name, data: readFileSync(join(drops, name)) }));
  await dragFiles(page, dropped, { drop: false });
  await page.getByText('Drop the PNG here').waitFor();
  await shot(page, 'skins-drag-over');
  await dragFiles(page, dropped);
  const [{ path: kept }] = await commands.waitForAnswers('read_png_base64');
  assert.equal(basename(kept), 'Slim Runner.png');
  assert.deepEqual(uploadsLeft(kit.dataDir), ['Slim Runner.png']);
  assert.ok(readFileSync(kept).equals(Buffer.from(SLIM)), 'the same bytes as the dropped file');
  await page.getByText('Preview, not uploaded yet').waitFor();
  await page.locator('[data-pending-name]', { hasText: 'Slim Runner' }).waitFor();
  assert.equal(await page.getByRole('radio', { name: 'Slim (3px arms)' }).getAttribute('aria-checked'), 'true');
  await page.waitForTimeout(600);
  await shot(page, 'skins-pending');

  await page.locator('[data-act="upload"]').click();
  assert.deepEqual(await commands.waitForCalls('skin_upload'), [{ path: kept, variant: 'slim' }]);
  await page.getByText('Skin uploaded').waitFor();
  await until(() => uploadsLeft(kit.dataDir).length === 0, 'the sent skin goes once uploaded');
  await commands.waitForCalls('skin_library', 2);
  await page.locator('[data-pending]').waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
  assert.deepEqual(outside, []);
  await page.close();
});

test('a skin not in the library: reset and remove armed, renaming, a picked file', async () => {
  const { page, problems, commands, outside } = await kit.openPage((c) => signedIn(c, SLIM));
  await openSkins(page);
  await page.locator('[data-act="save-current"]').waitFor();
  await page.locator('[data-act="reset"]').click();
  await page.getByText('Not saved. Reset?').waitFor();
  assert.deepEqual(commands.callsOf('skin_reset'), []);
  await shot(page, 'skins-reset-armed');

  await entry(page, OTHER).getByRole('button', { name: 'Remove Ghost' }).click();
  await entry(page, OTHER).getByText('Remove?').waitFor();
  await shot(page, 'skins-remove-armed');
  await page.waitForTimeout(3_200);
  assert.equal(await entry(page, OTHER).getByText('Remove?').count(), 0, 'the arming ran out');

  await entry(page, OTHER).getByRole('button', { name: 'Rename Ghost' }).click();
  const field = entry(page, OTHER).locator('[data-rename]');
  await field.waitFor();
  await field.fill('Pale Ghost');
  await shot(page, 'skins-renaming');
  await field.press('Enter');
  await commands.waitForAnswers('skin_library_rename');
  assert.deepEqual(commands.callsOf('skin_library_rename'), [{ file: OTHER, name: 'Pale Ghost' }]);
  await entry(page, OTHER).locator('[data-name]', { hasText: 'Pale Ghost' }).waitFor();

  // Picked in the browser's own file chooser, sent to the program, and let go when discarded.
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('[data-act="choose"]').click()]);
  assert.equal(chooser.isMultiple(), false);
  await chooser.setFiles(join(drops, 'Slim Runner.png'));
  await page.getByText('Preview, not uploaded yet').waitFor();
  assert.deepEqual(uploadsLeft(kit.dataDir), ['Slim Runner.png']);
  await page.locator('[data-act="discard"]').click();
  await until(() => uploadsLeft(kit.dataDir).length === 0, 'a discarded skin goes');
  assert.deepEqual(problems, []);
  assert.deepEqual(outside, []);
  await page.close();
});

// The skin services down: the player's own skin never comes, and the stage draws the player
// in the built-in skin (as Home and the rail show the built-in face), not an empty stage.
test('without the skin services the stage shows the player in the built-in skin', async () => {
  const down = "Couldn't reach Minecraft services. Check your internet connection.";
  const { page, problems } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('skin_profile', { error: down });
    c.answer('player_skin', { error: down });
  });
  await page.locator('[data-screen="home"]').waitFor();
  await stillPlayer(page);
  await page.locator('[data-page="skins"]').click();
  await page.locator('[data-error="profile"]').waitFor();
  await page.locator('[data-screen="skins"] [data-preview] .preview:not(:has(.spinner))').waitFor({ timeout: 60000 });
  await page.waitForTimeout(600);
  const ink = await canvasInk(page, stage(page));
  assert.ok(ink.ink > 0.05, `the player covers ${ink.ink} of the stage`);
  await shot(page, 'skins-built-in-skin');
  // The heads' public avatar services are down too here.
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
  await page.close();
});

test('a profile that fails to load, and an empty library', async () => {
  const { page, problems } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('skin_profile', { error: "Couldn't reach Minecraft services. Check your internet connection." });
    c.answer('skin_library', { ok: [] });
  });
  await page.locator('[data-screen="home"]').waitFor();
  await stillPlayer(page);
  await page.locator('[data-page="skins"]').click();
  await page.locator('[data-error="profile"]').waitFor();
  await page.locator('[data-empty="library"]').waitFor();
  assert.equal(await page.locator('[data-skeleton="capes"]').count(), 0);
  await page.waitForTimeout(600);
  await shot(page, 'skins-profile-failed');
  await page.locator('[data-empty="library"]').scrollIntoViewIfNeeded();
  await page.waitForTimeout(300);
  await shot(page, 'skins-library-empty');
  assert.deepEqual(problems, []);
  await page.close();
});
