// The curator's picks and the content updates dialogs of the mods page in Chromium. Picks,
// adds and updates are scripted; the installed mods list is the program's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { answerSignedIn, startKit, emit, shot } from './support/kit.mjs';
import { modJar } from './support/zip.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const MC = '1.21.4';
const VERSIONS = {
  recommended: [MC],
  versions: [{ mc: MC, installed: true }],
  instances: [],
};
const pick = (slug, name, kind, note, downloads, extra = {}) => ({
  slug,
  id: `id-${slug}`,
  kind,
  note,
  name,
  description: `${name}: a curated ${kind}.`,
  iconUrl: '',
  downloads,
  available: true,
  ...extra,
});
const PICKS = [
  pick('sodium', 'Sodium', 'mod', 'The frame-rate mod everyone should have.', 61234567),
  pick('iris', 'Iris', 'mod', 'Shaders that keep Sodium fast.', 33000000),
  pick('lithium', 'Lithium', 'mod', '', 41200000),
  pick('bsl', 'BSL Shaders', 'shader', 'Soft light, fair on older cards.', 9100000),
  pick('faithful', 'Faithful 32x', 'resourcepack', '', 18000000),
  pick('ancient', 'Ancient Mod', 'mod', '', 1200, { available: false }),
];
const LISTING = PICKS.map(({ slug, kind, note }) => ({ slug, kind, note }));

let kit;

before(async () => {
  kit = await startKit();
  const mods = join(kit.dataDir, 'instances', MC, 'mods');
  mkdirSync(mods, { recursive: true });
  writeFileSync(join(mods, 'zoomify.jar'), modJar({ id: 'zoomify', name: 'Zoomify', version: '2.14.0' }));
});

after(async () => {
  await kit?.close();
});

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: VERSIONS });
  c.answer('get_settings', { ok: { lastVersion: MC } });
  c.answer('me_get', { ok: { public: true, name: 'Alex' } });
  c.answer('servers_custom', { ok: [] });
  c.answer('modtest_status', { ok: null });
  c.answer('mods_check', { ok: [] });
  c.answer('mods_identify', { ok: null });
  c.answer('shaders_supported', { ok: { supported: true, shaderMod: 'iris' } });
  c.answer('mods_search', { ok: [] });
  c.answer('packs_search', { ok: [] });
  c.answer('cf_search', { ok: { available: false, results: [] } });
}

const toasts = (page) => page.evaluate(() => window.__quarvenTest.toasts.map((t) => t.text));

function held() {
  let release;
  const until = new Promise((resolve) => (release = resolve));
  return { until, release };
}

async function openMods(page) {
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+3');
  await page.locator('[data-screen="mods"] [data-mod]').first().waitFor();
  await page.waitForTimeout(400);
}

async function closeDialog(page) {
  await page.locator('.scrim').dispatchEvent('click');
  await page.locator('.modal').waitFor({ state: 'detached' });
}

test("Quarven's picks: a stale cache refreshed behind, three picks added in one go, placeholders and a failed refresh", async () => {
  const refresh = held();
  const iris = held();
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('picks_installed', { ok: [] });
    c.answer('picks_cached', { ok: { picks: PICKS, ageSecs: 130 } });
    c.answer('picks_refresh', { ok: { picks: PICKS, ageSecs: 0 }, until: refresh.until });
    c.answer('picks_listing', { ok: LISTING });
    c.answer('mods_add', { by: (a) => (a.slug === 'iris' ? { ok: [], until: iris.until } : { ok: [] }) });
  });
  await openMods(page);
  const button = page.locator('[data-open="picks"]');
  assert.equal(await button.textContent(), "Quarven's picks");
  await button.click();
  await page.locator('[data-pick="mod:sodium"]').waitFor();
  assert.deepEqual(await commands.waitForCalls('picks_refresh'), [{ mc: MC }]);
  await page.getByText('Checking for new picks…').waitFor();
  refresh.release();
  await page.locator('[data-refreshing]').waitFor({ state: 'detached' });

  for (const name of ['Sodium', 'Iris', 'Lithium']) await page.getByRole('checkbox', { name: `Select ${name}` }).check();
  await page.getByText('3 selected', { exact: true }).waitFor();
  const modLists = commands.callsOf('mods_list').length;
  await page.getByRole('button', { name: 'Add 3 selected' }).click();
  await page.getByText('Adding 2 of 3: Iris').waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'picks-adding');
  iris.release();
  await page.locator('[data-summary]').getByText('Added 3 picks').waitFor();
  await page.getByText(`3 picks are added to ${MC}, with what they need.`).first().waitFor();
  assert.deepEqual(
    commands.callsOf('mods_add').map((a) => a.slug),
    ['sodium', 'iris', 'lithium'],
  );
  await commands.waitForCalls('mods_list', modLists + 1);
  await page.waitForTimeout(300);
  await shot(page, 'picks-summary');
  await closeDialog(page);

  // No cache: the listing stands in while the first refresh runs.
  const first = held();
  commands.answer('picks_cached', { ok: null });
  commands.answer('picks_refresh', { ok: { picks: PICKS, ageSecs: 0 }, until: first.until });
  await button.click();
  await page.locator('[data-listing]').first().waitFor();
  assert.equal(await page.locator('[data-listing]').count(), LISTING.length);
  await page.waitForTimeout(300);
  await shot(page, 'picks-listing');
  first.release();
  await page.locator('[data-pick="shader:bsl"]').waitFor();
  assert.equal(await page.locator('[data-listing]').count(), 0);
  await closeDialog(page);

  // A refresh that fails over a shown list keeps it.
  commands.answer('picks_cached', { ok: { picks: PICKS, ageSecs: 600 } });
  commands.answer('picks_refresh', { error: 'The launcher service is not reachable.' });
  await button.click();
  await page.getByText("Couldn't check for new picks, so this is the last list you saw.").waitFor();
  assert.equal(await page.locator('[data-pick]').count(), PICKS.length);
  await page.waitForTimeout(300);
  await shot(page, 'picks-refresh-failed');
  await closeDialog(page);
  assert.deepEqual(problems, []);
  await page.close();
});

test('Check for updates: two rows, all updated, undone by a second press; locked while the game runs', async () => {
  const ROWS = [
    { key: 'mod:sodium', kind: 'mod', name: 'Sodium', iconUrl: '', enabled: true, from: '0.6.0', to: '0.6.3' },
    { key: 'shader:bsl', kind: 'shader', name: 'BSL Shaders', iconUrl: '', enabled: false, from: '', to: 'v8.2.09' },
  ];
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('updates_check', { ok: ROWS }, { ok: [] });
    c.answer('updates_undo_info', { ok: null }, { ok: Date.now() - 60_000 });
    c.answer('updates_apply', { ok: { updated: ['Sodium', 'BSL Shaders'], failed: [] } });
    c.answer('updates_undo', { ok: null });
  });
  await openMods(page);
  await page.locator('[data-open="updates"]').click();
  await page.locator('[data-item="shader:bsl"]').waitFor();
  assert.equal(await page.locator('[data-item]').count(), 2);
  assert.equal(await page.locator('[data-item="mod:sodium"] [data-version]').textContent(), '0.6.0 → 0.6.3');
  await page.waitForTimeout(400);
  await shot(page, 'updates-rows');

  await page.getByRole('button', { name: 'Update all 2' }).click();
  await page.getByText('2 updates installed.').waitFor();
  assert.deepEqual(commands.callsOf('updates_apply'), [{ mc: MC, keys: null }]);
  await page.getByText('Everything is up to date').waitFor();
  const undo = page.getByRole('button', { name: 'Undo last update' });
  await undo.waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'updates-all-current');

  // The second press within the page's three seconds, loaded machine or not.
  await undo.click();
  await page.locator('.btn.armed').waitFor();
  assert.ok((await toasts(page)).includes('Press again to undo'));
  await undo.click();
  await page.getByText('Back to the files from before the update.').waitFor();
  assert.deepEqual(await commands.waitForCalls('updates_undo'), [{ mc: MC }]);
  await undo.waitFor({ state: 'detached' });

  await emit(page, 'launch://state', { state: 'running', mc: MC, startedAt: Date.now(), adopted: true });
  await page.getByText('Close the game first, then update.').waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'updates-locked');
  assert.deepEqual(problems, []);
  assert.deepEqual((await toasts(page)).filter((t) => /Couldn't/.test(t)), []);
  await page.close();
});

test('every text of the picks and updates dialogs is in the English table', async () => {
  const { page } = await kit.openPage(signedIn);
  const texts = {
    'picks.lead': 'Mods, resource packs and shaders worth trying, for {version}. Adding one also adds what it needs to work.',
    'picks.filterLabel': 'Show',
    'picks.all': 'All',
    'mods.tab.mods': 'Mods',
    'mods.tab.resourcepacks': 'Resource packs',
    'mods.tab.shaders': 'Shaders',
    'picks.kind.mod': 'Mod',
    'picks.kind.resourcepack': 'Resource pack',
    'picks.kind.shader': 'Shader',
    'picks.multi.selectAll': 'Select all',
    'picks.multi.selectNone': 'Select none',
    'picks.refreshFailed': "Couldn't check for new picks, so this is the last list you saw.",
    'common.tryAgain': 'Try again',
    'picks.refreshing': 'Checking for new picks…',
    'picks.multi.noneAdded': 'Nothing was added',
    'picks.multi.failedLine': "Couldn't add {name}:",
    'picks.multi.skippedLine': 'Skipped {name} ({reason})',
    'common.dismiss': 'Dismiss',
    'picks.loadFailed': "Couldn't load the picks",
    'picks.noneTitle': 'No picks yet',
    'picks.noneHere': 'Nothing in this category yet.',
    'picks.multi.selectOne': 'Select {name}',
    'mods.added': 'Added',
    'picks.notFor': 'Not for {version}',
    'picks.notForHint': "There's no Fabric build of this mod for that Minecraft version yet.",
    'common.add': 'Add',
    'picks.closeGame': 'Close the game to add things.',
    'picks.multi.adding': 'Adding {index} of {total}: {name}',
    'picks.multi.progressLabel': 'Adding the selected picks',
    'picks.multi.clear': 'Clear selection',
    'picks.multi.hint': 'Tick several picks to add them in one go.',
    'picks.multi.alreadyAdded': 'already added',
    'picks.multi.doneTitle': 'Picks added',
    'picks.added': '{name} is added to {mc}, with what it needs.',
    'picks.addedTitle': 'Added',
    'mods.toast.cantAdd': "Couldn't add {name}",
    'updates.title': 'Updates',
    'updates.lead': 'Newer versions of what the launcher added to {version}. Quarven updates on its own; your own files are never touched.',
    'updates.locked': 'Close the game first, then update.',
    'updates.checkFailed': "Couldn't check for updates",
    'updates.looking': 'Looking on Modrinth…',
    'updates.allCurrent': 'Everything is up to date',
    'updates.allCurrentText': "There's no newer version of anything the launcher added.",
    'updates.off': 'Off',
    'updates.newVersion': 'New version',
    'updates.update': 'Update',
    'updates.undo': 'Undo last update',
    'updates.undoHint': 'Updated {when}',
    'updates.undoAgain': 'Press again to undo',
    'updates.safe': 'The new file downloads first; switched-off mods stay off.',
    'common.close': 'Close',
    'updates.doneOne': '{name} is up to date.',
    'updates.doneTitle': 'Updated',
    'updates.failedSome': 'Kept as it was: {names}. Try again in a moment.',
    'updates.failedTitle': 'Some updates failed',
    'updates.nothingNow': 'Nothing to update anymore.',
    'updates.undone': 'Back to the files from before the update.',
    'updates.undoFailed': "Couldn't undo the update",
    'mods.playOnceToCreate': 'Play once to create it',
  };
  const shown = await page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, window.__quarvenTest.tr(k)])), Object.keys(texts));
  assert.deepEqual(shown, texts);
  const forms = await page.evaluate(() =>
    [
      ['picks.title', { curator: 'Quarven' }],
      ['picks.open', { curator: 'Quarven' }],
      ['picks.noneText', { curator: 'Quarven' }],
      ['picks.multi.addedCount', { count: 1 }],
      ['picks.multi.addedCount', { count: 2 }],
      ['picks.multi.selected', { count: 1 }],
      ['picks.multi.addSelected', { count: 3 }],
      ['picks.multi.failedToast', { count: 1 }],
      ['picks.multi.failedToast', { count: 2 }],
      ['picks.multi.addedToast', { count: 1, mc: 'X' }],
      ['picks.multi.addedToast', { count: 2, mc: 'X' }],
      ['updates.updateAll', { count: 1 }],
      ['updates.updateAll', { count: 2 }],
      ['updates.doneMany', { count: 1 }],
      ['updates.doneMany', { count: 2 }],
    ].map(([k, p]) => window.__quarvenTest.tr(k, p)),
  );
  assert.deepEqual(forms, [
    "Quarven's picks",
    "Quarven's picks",
    "Quarven hasn't added any picks yet. Check back soon.",
    'Added 1 pick',
    'Added 2 picks',
    '1 selected',
    'Add 3 selected',
    "1 pick couldn't be added. The list says why.",
    "2 picks couldn't be added. The list says why.",
    '1 pick is added to X, with what it needs.',
    '2 picks are added to X, with what they need.',
    'Update 1',
    'Update all 2',
    '1 update installed.',
    '2 updates installed.',
  ]);
  await page.close();
});
