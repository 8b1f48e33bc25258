// The mods page in Chromium. Sign-in, versions, searches and adds from the catalogues are
// scripted; listing, switching, removing and adding jar files are the program's own, on jars
// in the instance's mods folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { answerSignedIn, startKit, emit, shot, dragFiles, uploadsLeft, until } from './support/kit.mjs';
import { modJar, zip } from './support/zip.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const MC = '1.21.4';
const VERSIONS = {
  recommended: [MC],
  versions: [{ mc: MC, installed: true }],
  instances: [{ id: `${MC}@pvp`, mc: MC, name: 'PvP', quarven: true, installed: true }],
};
const SODIUM = { slug: 'sodium', name: 'Sodium', description: 'Modern rendering engine, much faster.', iconUrl: '', downloads: 61234567, installed: false };
const HITS = [
  SODIUM,
  { slug: 'lithium', name: 'Lithium', description: 'General-purpose optimization mod.', iconUrl: '', downloads: 41200000, installed: false },
  { slug: 'modmenu', name: 'Mod Menu', description: 'Adds a mod menu to view the list of mods you have installed.', iconUrl: '', downloads: 35000000, installed: true },
];

let kit;
let mods;
let drops;

before(async () => {
  kit = await startKit();
  mods = join(kit.dataDir, 'instances', MC, 'mods');
  mkdirSync(mods, { recursive: true });
  writeFileSync(join(mods, 'lithium.jar'), modJar({ id: 'lithium', name: 'Lithium', version: '0.14.3' }));
  writeFileSync(join(mods, 'zoomify.jar'), modJar({ id: 'zoomify', name: 'Zoomify', version: '2.14.0' }));
  writeFileSync(join(mods, 'cloth.jar'), modJar({ id: 'cloth-config', name: 'Cloth Config', version: '15.0.140' }));
  const packs = join(kit.dataDir, 'instances', MC, 'resourcepacks');
  mkdirSync(packs, { recursive: true });
  const meta = JSON.stringify({ pack: { pack_format: 46, description: 'Crisp and faithful' } });
  writeFileSync(join(packs, 'Faithful.zip'), zip([{ name: 'pack.mcmeta', data: meta }]));
  drops = mkdtempSync(join(tmpdir(), 'quarven-drops-'));
  writeFileSync(join(drops, 'a.jar'), modJar({ id: 'appleskin', name: 'AppleSkin', version: '3.0.6' }));
  writeFileSync(join(drops, 'b.zip'), zip([{ name: 'pack.mcmeta', data: meta }]));
});

after(async () => {
  await kit?.close();
  if (drops) rmSync(drops, { recursive: true, force: true });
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
  c.answer('mods_search', { ok: HITS });
  c.answer('packs_search', { ok: [] });
  c.answer('cf_search', { ok: { available: false, results: [] } });
}

const toasts = (page) => page.evaluate(() => window.__quarvenTest.toasts.map((t) => t.text));
const row = (page, file) => page.locator(`[data-mod="${file}"]`);

async function openMods(page) {
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+3');
  await page.locator('[data-screen="mods"] [data-mod]').first().waitFor();
  await page.locator('[data-hit]').first().waitFor();
  await page.waitForTimeout(500);
}

test('the installed mods of 1.21.4: switch one off, drop jars, remove by two presses', async () => {
  const { page, problems, commands } = await kit.openPage(signedIn);
  await openMods(page);
  await page.getByText(`Installed for ${MC}`).waitFor();
  for (const file of ['lithium.jar', 'zoomify.jar', 'cloth.jar']) await row(page, file).waitFor();

  await row(page, 'zoomify.jar').getByRole('switch').click();
  await commands.waitForAnswers('mods_toggle');
  await page.locator('[data-mod="zoomify.jar.disabled"], [data-mod="zoomify.jar"] [aria-checked="false"]').first().waitFor();
  assert.ok(existsSync(join(mods, 'zoomify.jar.disabled')));
  assert.ok(!existsSync(join(mods, 'zoomify.jar')));
  await page.getByText('3 mods, 1 turned off').waitFor();
  await page.waitForTimeout(500);
  await shot(page, 'mods-installed');

  // The browser sends the dropped jar to the program, which adds it from where it keeps it.
  const dropped = ['a.jar', 'b.zip'].map((name) => ({ name, data: readFileSync(join(drops, name)) }));
  await dragFiles(page, dropped, { drop: false });
  await page.locator('[data-installed="mods"].drop').waitFor();
  await shot(page, 'mods-drop-hover');
  await dragFiles(page, dropped);
  const [sent] = await commands.waitForAnswers('mods_add_files');
  assert.equal(sent.mc, MC);
  assert.deepEqual(sent.paths.map((p) => [basename(p), dirname(dirname(p))]), [['a.jar', join(kit.dataDir, 'uploads')]]);
  await page.getByText(`Files added to ${MC}: 1`).waitFor();
  await until(() => uploadsLeft(kit.dataDir).length === 0, 'the sent copy goes once it is added');
  const added = readdirSync(mods).filter((f) => f.endsWith('.jar') && !['lithium.jar', 'cloth.jar'].includes(f));
  assert.equal(added.length, 1);
  assert.equal(await page.locator('[data-installed="mods"].drop').count(), 0);

  // The second press must come within the page's three seconds, loaded machine or not: few
  // steps between the two.
  const remove = row(page, 'cloth.jar').getByRole('button', { name: 'Remove Cloth Config' });
  await remove.click();
  await row(page, 'cloth.jar').locator('.remove.armed').waitFor();
  assert.ok((await toasts(page)).includes('Press again to remove Cloth Config'));
  await remove.click();
  await commands.waitForAnswers('mods_remove');
  assert.equal(commands.callsOf('mods_remove').length, 1);
  assert.ok(!existsSync(join(mods, 'cloth.jar')));
  await page.getByText(`Cloth Config was removed from ${MC}.`).waitFor();
  await row(page, 'cloth.jar').waitFor({ state: 'detached' });

  const filter = page.locator('[data-filter] input');
  await filter.fill('nothing like this');
  await page.getByText('Nothing installed matches “nothing like this”.').waitFor();
  await shot(page, 'mods-no-match');
  await filter.press('Escape');
  assert.equal(await filter.inputValue(), '');
  assert.deepEqual(problems, []);
  await page.close();
});

test('search and add from Modrinth; packs, shaders, CurseForge and the lock', async () => {
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('mods_add', {
      ok: [{ file: 'sodium-fabric-0.6.0.jar', name: 'Sodium', version: '0.6.0', managed: 'user-launcher', enabled: true, iconUrl: null }],
    });
  });
  await openMods(page);
  assert.deepEqual(commands.callsOf('mods_search'), [{ mc: MC, query: '' }]);
  await page.locator('[data-search]').fill('sod');
  assert.deepEqual(await commands.waitForCalls('mods_search', 2), [
    { mc: MC, query: '' },
    { mc: MC, query: 'sod' },
  ]);
  await page.waitForTimeout(600);
  assert.equal(commands.callsOf('mods_search').length, 2);

  await page.locator('[data-hit="sodium"]').getByRole('button', { name: 'Add' }).click();
  assert.deepEqual(await commands.waitForCalls('mods_add'), [{ mc: MC, slug: 'sodium' }]);
  await page.getByText(`Sodium is installed for ${MC}. The launcher keeps it up to date.`).waitFor();
  await page.locator('[data-hit="sodium"] [data-added]').getByText('Added').waitFor();

  await page.locator('[data-tab="resourcepack"]').click();
  await page.locator('[data-pack]').first().waitFor();
  await page.waitForTimeout(500);
  await shot(page, 'mods-resource-packs');

  await page.locator('[data-tab="shader"]').click();
  await page.getByText('Shader packs need Iris. Adding a shader from Modrinth adds Iris and Sodium for you.').waitFor();
  await page.waitForTimeout(500);
  await shot(page, 'mods-shaders-iris');

  await page.locator('[data-tab="mods"]').click();
  await page.locator('[data-source="curseforge"]').click();
  await page.getByText("CurseForge search isn't available yet").waitFor();
  assert.equal(await page.getByText('Nothing found').count(), 0);
  await page.waitForTimeout(300);
  await shot(page, 'mods-curseforge-unavailable');

  await emit(page, 'launch://state', { state: 'running', mc: MC, startedAt: Date.now(), adopted: true });
  await page.getByText(`${MC} is running. Close the game to change its mods.`).waitFor();
  assert.ok(await page.locator('[data-tool="addFiles"]').isDisabled());
  await page.waitForTimeout(300);
  await shot(page, 'mods-locked');
  assert.deepEqual(problems, []);
  assert.deepEqual((await toasts(page)).filter((t) => /Couldn't/.test(t)), []);
  await page.close();
});

// The program's own search, add and mod check against the Modrinth fake, on PvP's mods folder.
test('the Fabric API the player brought counts by its mod id; two copies of a mod: the older goes', async () => {
  const PVP = `${MC}@pvp`;
  const { MODRINTH } = kit.services;
  const folder = join(kit.dataDir, 'instances', PVP, 'mods');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'fabric-api-0.110.0.jar'), modJar({ id: 'fabric-api', name: 'Fabric API', version: '0.110.0' }));
  const served = (name, bytes) => {
    MODRINTH.json(`/files/${name}`, () => ({ status: 200, bytes }));
    return { url: `${MODRINTH.url}/files/${name}`, filename: name, primary: true, size: bytes.length, hashes: { sha1: createHash('sha1').update(bytes).digest('hex') } };
  };
  const release = (project, file, needs = []) =>
    MODRINTH.json(`/v2/project/${project}/version`, [
      { id: `${project}-v`, project_id: project, version_number: '1', version_type: 'release', files: [file], dependencies: needs.map((id) => ({ project_id: id, dependency_type: 'required' })) },
    ]);
  release('zoomify', served('zoomify-2.14.0.jar', modJar({ id: 'zoomify', name: 'Zoomify', version: '2.14.0' })), ['P7dR8mSH', 'CLOTHCFG']);
  release('P7dR8mSH', served('fabric-api-1.0.0.jar', modJar({ id: 'fabric-api', name: 'Fabric API', version: '1.0.0' })));
  release('CLOTHCFG', served('cloth-config-15.jar', modJar({ id: 'cloth-config', name: 'Cloth Config', version: '15.0.140' })));
  MODRINTH.json('/v2/projects', [
    { id: 'P7dR8mSH', slug: 'fabric-api', title: 'Fabric API' },
    { id: 'CLOTHCFG', slug: 'cloth-config', title: 'Cloth Config' },
  ]);
  MODRINTH.json('/v2/search', {
    hits: [
      { project_id: 'P7dR8mSH', slug: 'fabric-api', title: 'Fabric API', description: 'Core API for Fabric mods.', downloads: 120000000 },
      { project_id: 'zoomify', slug: 'zoomify', title: 'Zoomify', description: 'A zoom key.', downloads: 9000000 },
    ],
    offset: 0,
    limit: 20,
    total_hits: 2,
  });

  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('get_settings', { ok: { lastVersion: PVP } });
    for (const cmd of ['mods_search', 'mods_check']) c.answers.delete(cmd);
  });
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+3');
  await row(page, 'fabric-api-0.110.0.jar').waitFor();
  await page.locator('[data-hit="fabric-api"] [data-added]').getByText('Added').waitFor();
  await page.locator('[data-hit="zoomify"]').getByRole('button', { name: 'Add' }).click();
  await page.getByText(`Zoomify is installed for ${MC} · PvP, with Cloth Config, which it needs. The launcher keeps them up to date.`).waitFor();
  await row(page, 'zoomify-2.14.0.jar').waitFor();
  assert.deepEqual(readdirSync(folder).sort(), ['cloth-config-15.jar', 'fabric-api-0.110.0.jar', 'zoomify-2.14.0.jar']);
  assert.equal(MODRINTH.requests('/files/fabric-api-1.0.0.jar').length, 0);
  assert.equal(await row(page, 'fabric-api-1.0.0.jar').count(), 0);
  await page.waitForTimeout(500);
  await shot(page, 'mods-dependency-present');

  // The player drops an older Zoomify in beside it: the check names both, and Turn off keeps the newer.
  writeFileSync(join(folder, 'zoomify-2.13.0.jar'), modJar({ id: 'zoomify', name: 'Zoomify', version: '2.13.0' }));
  await page.locator('[data-tool="refresh"]').click();
  const issue = page.locator('[data-issue="duplicate"]');
  await issue.getByText('Zoomify is here twice: zoomify-2.14.0.jar (2.14.0) and zoomify-2.13.0.jar (2.13.0)').waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'mods-duplicate-copies');
  await page.evaluate(() => window.__quarvenTest.setLanguage('de'));
  await issue.getByText('Zoomify ist doppelt vorhanden: zoomify-2.14.0.jar (2.14.0) und zoomify-2.13.0.jar (2.13.0)').waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'mods-duplicate-copies-de');
  await issue.getByRole('button', { name: '2.13.0 ausschalten' }).click();
  await issue.waitFor({ state: 'detached' });
  assert.ok(existsSync(join(folder, 'zoomify-2.13.0.jar.disabled')));
  assert.ok(existsSync(join(folder, 'zoomify-2.14.0.jar')));
  assert.deepEqual(commands.callsOf('mods_toggle').at(-1), { mc: PVP, file: 'zoomify-2.13.0.jar', enabled: false });
  assert.deepEqual(problems, []);
  await page.close();
});

test('every text of the page and the add panel is in the English table', async () => {
  const { page } = await kit.openPage(signedIn);
  const texts = {
    'mods.cantLoadVersions': "Couldn't load the versions",
    'mods.playOnceToCreate': 'Play once to create it',
    'profile.vanillaNoMods': 'A Vanilla profile has no mod loader: only resource packs can be added.',
    'mods.installedFor': 'Installed for {mc}',
    'mods.locked': '{mc} is running. Close the game to change its mods.',
    'mods.lockedHint': 'Close the game to change mods',
    'mods.cantRead': "Couldn't read the mods",
    'mods.empty.title': 'No mods yet',
    'mods.empty.text': 'Quarven and its mods are put in place the next time you play this version.',
    'mods.notInstalled.title': 'Not installed yet',
    'mods.notInstalled.text': 'Play {mc} once and Quarven, Fabric API and your performance mods show up here. You can already add mods on the right.',
    'mods.filter.count': '{shown} of {total}',
    'mods.filter.noMatches': 'Nothing installed matches “{query}”.',
    'mods.view.none': 'Nothing to show here.',
    'mods.removeNamed': 'Remove {name}',
    'mods.turnOff': 'Turn off {name}',
    'mods.turnOn': 'Turn on {name}',
    'mods.alwaysOn': 'Always on',
    'mods.alwaysInstalled': 'Always installed',
    'mods.badge.quarvenTitle': 'Quarven itself. Always installed.',
    'mods.badge.requiredTitle': 'Needed by Quarven or the launcher. Always installed.',
    'mods.badge.addedTitle': 'Added from here. The launcher keeps it up to date.',
    'mods.badge.yourFileTitle': 'A jar you put in the mods folder yourself.',
    'packs.badge.addedTitle': 'Added from here.',
    'mods.toast.cantTurnOn': "Couldn't turn on {name}",
    'mods.toast.cantTurnOff': "Couldn't turn off {name}",
    'mods.toast.removed': '{name} was removed from {mc}.',
    'mods.toast.cantRemove': "Couldn't remove {name}",
    'mods.onlyJars': 'Only .jar files can be added here.',
    'mods.toast.filesAdded': 'Files added to {mc}: {count}',
    'mods.toast.addedTitle': 'Mod added',
    'mods.toast.cantAddFiles': "Couldn't add those files",
    'common.couldntOpenFolder': "Couldn't open the folder",
    'packs.locked': 'The game is running. Close it to change packs.',
    'packs.noShaderMod': 'Shaders need Iris (or Oculus on Forge), and neither has a build for {loader} on {mc}. Pick another version or loader to use shaders.',
    'packs.needOculus': 'Shader packs need Oculus. Adding a shader adds Oculus for you.',
    'packs.needIris': 'Shader packs need Iris. Adding a shader from Modrinth adds Iris and Sodium for you.',
    'packs.cantRead': "Couldn't read the packs",
    'packs.emptyText': "Search Modrinth on the right, or pick some in the version's Extra mods and packs.",
    'packs.shaderSwitch': 'Only one shader can be on at a time',
    'mods.tab.mods': 'Mods',
    'mods.tab.resourcepacks': 'Resource packs',
    'mods.tab.shaders': 'Shaders',
    'mods.view.all': 'All',
    'mods.view.label': 'Show',
    'mods.addFiles': 'Add mod files',
    'mods.openFolder': 'Open the mods folder',
    'mods.removeAgain': 'Press again to remove {name}',
    'cf.addFrom': 'Add from CurseForge',
    'mods.addFromModrinth': 'Add from Modrinth',
    'cf.sourceLabel': 'Search on',
    'packs.searchHintShaders': 'Shader packs for Iris. Iris and Sodium come along when needed.',
    'packs.searchHintPacks': 'Resource packs made for {mc}. New ones are switched on.',
    'mods.searchHintLoader': '{loader} mods built for {mc}. Needed dependencies come along.',
    'mods.searchHint': 'Fabric mods built for {mc}. Needed dependencies come along.',
    'mods.searchHintAny': 'Fabric mods built for this version. Needed dependencies come along.',
    'packs.searchShaders': 'Search shaders',
    'packs.searchPacks': 'Search resource packs',
    'mods.searchPlaceholder': 'Search mods',
    'mods.cantSearch': "Couldn't search Modrinth",
    'common.tryAgain': 'Try again',
    'cf.unavailable': "CurseForge search isn't available yet",
    'cf.unavailableText': "Use Modrinth for now; CurseForge will show up here once it's ready.",
    'mods.nothingFound': 'Nothing found',
    'packs.noMatch': 'Nothing on Modrinth matches "{query}".',
    'mods.noMatch': 'No Fabric mods for {mc} match "{query}".',
    'cf.by': 'by {authors}',
    'cf.page': 'CurseForge page',
    'mods.modrinthPage': 'Modrinth page',
    'mods.added': 'Added',
    'mods.noVersionFor': 'No version for {target}',
    'cf.manualHint': "The author only allows downloads on CurseForge's website. Download it there and put it in the mods folder.",
    'cf.openPage': 'Get on CurseForge',
    'common.add': 'Add',
    'cf.powered': 'Powered by CurseForge',
    'cf.manualToast': '{name}\'s author turned off downloads in other apps. Use "Get on CurseForge" to download it there.',
    'cf.manualTitle': 'Download on CurseForge',
    'mods.toast.added': '{name} is installed for {mc}. The launcher keeps it up to date.',
    'mods.toast.addedWith': '{name} is installed for {mc}, with {deps}, which it needs. The launcher keeps them up to date.',
    'cf.manualDeps': "Required mods that can only be downloaded on CurseForge's website: {count}. The launcher log lists them.",
    'packs.toast.shaderAdded': "{name} is installed for {mc}. Switch it on here or in the game's shader settings.",
    'packs.toast.shaderAddedTitle': 'Shader added',
    'packs.toast.packAdded': '{name} is installed for {mc} and switched on.',
    'packs.toast.packAddedTitle': 'Resource pack added',
    'mods.toast.cantAdd': "Couldn't add {name}",
  };
  const shown = await page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, window.__quarvenTest.tr(k)])), Object.keys(texts));
  assert.deepEqual(shown, texts);
  const plural = await page.evaluate(() =>
    [['mods.count', { count: 1 }], ['mods.count', { count: 2 }], ['mods.countOff', { count: 3, off: 1 }], ['packs.shaderCount', { count: 1 }], ['packs.packCount', { count: 2 }]].map(([k, p]) => window.__quarvenTest.tr(k, p)),
  );
  assert.deepEqual(plural, ['1 mod', '2 mods', '3 mods, 1 turned off', '1 shader pack', '2 resource packs']);
  await page.close();
});
