// The import dialogs in Chromium, opened over the page through the test hook. Importing from
// another launcher runs against the program's own import commands on a game folder laid out in
// the kit's home; importing from another instance is scripted, its progress emitted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKit, emitUntil, shot, answerSignedIn, pageTexts } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = {
  recommended: ['1.21.4'],
  quarvenVersion: '2.3.0',
  versions: [{ mc: '1.21.4', quarvenFile: 'quarven-2.3.0+1.21.4.jar', installed: true }],
  instances: [{ id: '1.21.1@pvp', mc: '1.21.1', name: 'PvP', quarven: true, installed: true }],
};

// Every text of the two dialogs that has its English fixed, as the page shows it.
const ENGLISH = {
  'iimport.item.servers': 'Server list',
  'iimport.desc.servers': "Your multiplayer servers. Servers already in the list aren't added twice.",
  'iimport.item.resourcePacks': 'Resource packs',
  'iimport.desc.resourcePacks': 'Everything in the resourcepacks folder.',
  'iimport.item.shaderPacks': 'Shader packs',
  'iimport.desc.shaderPacks': "Everything in the shaderpacks folder, with each pack's settings.",
  'iimport.item.options': 'Game settings',
  'iimport.desc.options': 'Video, sound, accessibility, chat and more (options.txt). What belongs to this version stays as it is.',
  'iimport.item.keybinds': 'Key binds',
  'iimport.desc.keybinds': 'Just the controls, without the other settings.',
  'iimport.item.worlds': 'Worlds',
  'iimport.desc.worlds': 'Your singleplayer worlds. Big worlds take a while to copy.',
  'iimport.item.screenshots': 'Screenshots',
  'iimport.desc.screenshots': 'Everything in the screenshots folder.',
  'iimport.item.quarven': 'Quarven settings',
  'iimport.n.quarven': 'Quarven settings',
  'iimport.desc.quarven': "Quarven's modules, HUD layout and preferences (config/quarven.json).",
  'iimport.item.iris': 'Shader choice',
  'iimport.n.iris': 'the shader choice',
  'iimport.desc.iris': "Which shader pack is on, and Iris' settings (config/iris.properties).",
  'iimport.item.configs': "Other mods' settings",
  'iimport.desc.configs': 'Everything else in the config folder.',
  'iimport.item.mods': 'Mods',
  'iimport.desc.mods': 'Fabric mods you added yourself, from the same Minecraft version. Mods the launcher installs (Quarven, Fabric API, performance mods, Iris) and ones this instance already has are left out.',
  'iimport.title': 'Import into {name}',
  'iimport.titleDone': 'Import finished',
  'iimport.subtitle': 'Pick where to bring things from.',
  'iimport.from': 'From {name}',
  'iimport.sourcesError': "Couldn't list where to import from",
  'common.tryAgain': 'Try again',
  'iimport.yours': 'Your instances',
  'iimport.noOwn': 'No other instances yet.',
  'iimport.otherLaunchers': 'Other launchers and folders',
  'iimport.chooseFolder': 'Choose a folder…',
  'iimport.chooseFolderHint': 'Any Minecraft game folder: the one with options.txt, saves and resourcepacks in it.',
  'iimport.kind.folder': 'Folder',
  'iimport.running': 'Running',
  'iimport.lockedHint': 'Close the game first',
  'iimport.lastPlayed': 'played {when}',
  'iimport.neverPlayed': 'not played yet',
  'iimport.scanError': "Couldn't look into that",
  'iimport.locked': '{name} is running. Close the game to import.',
  'iimport.note.versionDiffers': 'Only from Minecraft {version}: mods are made for one version',
  'iimport.note.versionUnknown': "Only from a Minecraft {version} instance: this one's version isn't known",
  'iimport.nothingFound': 'Nothing found',
  'iimport.found': 'Found',
  'iimport.conflictsAria': '{name} that are already there',
  'iimport.mode.merge': 'Merge',
  'iimport.mode.replace': 'Replace',
  'iimport.mode.skip': 'Skip them',
  'iimport.mode.rename': 'Keep both',
  'iimport.sum.mergeSettings': "Merged; this version's own lines stay",
  'iimport.sum.replaceList': 'The whole list is replaced by this one',
  'iimport.sum.allNew': 'All new',
  'iimport.sum.size': 'About {size} to copy.',
  'iimport.sum.safe': "{name} isn't changed. Anything replaced is kept in the import-backups folder of this instance.",
  'common.back': 'Back',
  'common.cancel': 'Cancel',
  'common.next': 'Next',
  'common.done': 'Done',
  'iimport.import': 'Import',
  'iimport.importing': 'Importing…',
  'iimport.preparing': 'Getting ready…',
  'iimport.toast.done': 'Import finished',
  'iimport.toast.failed': 'The import stopped',
  'iimport.done.lead': 'Imported {list}.',
  'iimport.done.nothing': 'Nothing new: everything was already there.',
  'iimport.done.backup': 'Replaced files were kept in {path}',
  'iimport.doneInto': 'Imported into {name}',
  'import.subtitle': "Bring worlds, options, servers, packs and screenshots over. The other launcher's files are only copied, never changed.",
  'import.cantLook': "Couldn't look for other launchers",
  'import.none.title': 'No other launcher found',
  'import.none.text': 'Quarven looks for the Minecraft Launcher (%APPDATA%\\.minecraft) and Prism Launcher instances. Neither is on this PC.',
  'import.none.text.linux': 'Quarven looks for the Minecraft Launcher (~/.minecraft) and Prism Launcher instances. Neither is on this computer.',
  'import.sum.options': 'options',
  'import.sum.nothing': 'Nothing to import',
  'import.noWorlds': 'No worlds in {name}.',
  'import.optionsHint': '(controls, video, sound)',
  'import.notInstalledOption': 'Minecraft {mc} (not installed yet)',
  'import.olderWarning': 'These worlds were last played in {mc}. Opening them in an older version than that can break them.',
  'import.closeFirst': 'Close Minecraft {mc} first.',
  'import.toast.cantCheck': "Couldn't check the import",
  'import.conflictsIntro': 'Some of this is already in Minecraft {mc}. Nothing is overwritten unless you say so.',
  'import.keepBoth': 'Keep both',
  'import.skipThem': 'Skip them',
  'import.keepBothHint': 'The imported copy is named "<name> (imported)".',
  'import.skipThemHint': 'Your worlds in this version stay as they are.',
  'import.keepMine': 'Keep mine',
  'import.replace': 'Replace',
  'import.replaceHint': 'The old file is kept next to it as <name>.before-import.',
  'import.keepMineHint': 'The files in this version stay as they are.',
  'import.copying': 'Copying',
  'import.gettingStarted': 'Getting started',
  'import.toast.stopped': 'The import stopped',
  'import.copiedInto': 'Copied into {mc}',
  'import.unchanged': '{name} is unchanged.',
  'import.doneWorlds': 'Worlds: {list}',
  'import.showWorlds': 'Show the worlds',
};
const PLURALS = [
  ['iimport.n.servers', 1, '1 server'],
  ['iimport.n.servers', 2, '2 servers'],
  ['iimport.n.resourcePacks', 1, '1 resource pack'],
  ['iimport.n.resourcePacks', 2, '2 resource packs'],
  ['iimport.n.shaderPacks', 1, '1 shader pack'],
  ['iimport.n.shaderPacks', 2, '2 shader packs'],
  ['iimport.n.options', 1, '1 setting'],
  ['iimport.n.options', 2, '2 settings'],
  ['iimport.n.keybinds', 1, '1 key bind'],
  ['iimport.n.keybinds', 2, '2 key binds'],
  ['iimport.n.worlds', 1, '1 world'],
  ['iimport.n.worlds', 2, '2 worlds'],
  ['iimport.n.screenshots', 1, '1 screenshot'],
  ['iimport.n.screenshots', 2, '2 screenshots'],
  ['iimport.n.configs', 1, '1 config file'],
  ['iimport.n.configs', 2, '2 config files'],
  ['iimport.n.mods', 1, '1 mod'],
  ['iimport.n.mods', 2, '2 mods'],
  ['iimport.conflicts', 1, '1 is already there:'],
  ['iimport.conflicts', 2, '2 are already there:'],
  ['iimport.sum.merge', 1, '1 already in the list is skipped'],
  ['iimport.sum.merge', 2, '2 already in the list are skipped'],
  ['iimport.sum.skip', 1, '1 already there is skipped'],
  ['iimport.sum.skip', 2, '2 already there are skipped'],
  ['iimport.sum.rename', 1, '1 already there: both are kept'],
  ['iimport.sum.rename', 2, '2 already there: both are kept'],
  ['iimport.sum.replace', 1, '1 already there is replaced'],
  ['iimport.sum.replace', 2, '2 already there are replaced'],
  ['iimport.done.skipped', 1, '1 left out because it was already there.'],
  ['iimport.done.skipped', 2, '2 left out because they were already there.'],
  ['iimport.done.renamed', 1, '1 kept next to the one that was there, with "(imported)" in its name.'],
  ['iimport.done.renamed', 2, '2 kept next to the ones that were there, with "(imported)" in their names.'],
  ['import.sum.worlds', 1, '1 world'],
  ['import.sum.worlds', 2, '2 worlds'],
  ['import.sum.packs', 1, '1 resource pack'],
  ['import.sum.packs', 2, '2 resource packs'],
  ['import.sum.shaders', 1, '1 shader'],
  ['import.sum.shaders', 2, '2 shaders'],
  ['import.sum.screenshots', 1, '1 screenshot'],
  ['import.sum.screenshots', 2, '2 screenshots'],
  ['import.sameNameWorlds', 1, '1 world with the same name'],
  ['import.sameNameWorlds', 2, '2 worlds with the same name'],
  ['import.filesThere', 1, '1 file already there'],
  ['import.filesThere', 2, '2 files already there'],
  ['import.andMore', 1, '{list} and 1 more'],
  ['import.andMore', 2, '{list} and 2 more'],
  ['import.doneCopied', 1, '1 item copied.'],
  ['import.doneCopied', 2, '2 items copied.'],
  ['import.doneCopiedSkipped', 1, '1 item copied. Already there and left out: {skipped}.'],
  ['import.doneCopiedSkipped', 2, '2 items copied. Already there and left out: {skipped}.'],
];

let kit;
const instance = () => join(kit.dataDir, 'instances', '1.21.4');

before(async () => {
  kit = await startKit();
  const game = join(kit.home, '.minecraft');
  mkdirSync(join(game, 'resourcepacks'), { recursive: true });
  mkdirSync(join(game, 'screenshots'), { recursive: true });
  writeFileSync(join(game, 'options.txt'), 'fov:0.5\nguiScale:2\n');
  writeFileSync(join(game, 'resourcepacks', 'A.zip'), 'pack A');
  writeFileSync(join(game, 'screenshots', 'a.png'), 'shot a');
  mkdirSync(instance(), { recursive: true });
});

after(async () => {
  await kit?.close();
});

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: VERSIONS });
  c.answer('get_settings', { ok: { lastVersion: '1.21.4' } });
  c.answer('me_get', { ok: { public: true, name: 'Alex' } });
  c.answer('servers_custom', { ok: [] });
}

async function openPage(fill) {
  const opened = await kit.openPage((c) => {
    signedIn(c);
    fill?.(c);
  });
  await opened.page.locator('[data-screen="home"]').waitFor();
  return opened;
}

const showDialog = (page, slot, props) =>
  page.evaluate(([s, p]) => window.__quarvenTest.showDialog(s, p), [slot, props]);
const phase = (page, name) => page.locator(`[role="dialog"] [data-phase="${name}"]`).waitFor();
const button = (page, name) => page.locator('[role="dialog"] footer').getByRole('button', { name, exact: true });

// Holds the page's next call of cmd until released; the call then goes on to the back end.
async function hold(page, cmd) {
  let release;
  const gate = new Promise((r) => (release = r));
  await page.route(
    (url) => url.pathname === '/invoke',
    async (route) => {
      if (route.request().postDataJSON()?.cmd === cmd) await gate;
      return route.fallback();
    },
  );
  return () => release();
}

test('another launcher\'s game folder is copied in, then replaced through the conflicts step', async () => {
  const { page, problems, commands } = await openPage();
  const dialog = page.locator('[role="dialog"]');
  const open = async () => {
    await showDialog(page, 'launcherImport', { instances: ['1.21.4'], target: '1.21.4' });
    await dialog.locator('[data-source="minecraft"]').waitFor();
    await page.waitForTimeout(400);
  };
  const chooseWithScreenshots = async () => {
    await dialog.locator('[data-source="minecraft"]').click();
    await phase(page, 'items');
    await dialog.locator('[data-extra="screenshots"] input').check();
  };

  await open();
  const row = dialog.locator('[data-source="minecraft"]');
  assert.deepEqual(
    await Promise.all(['[data-name]', '[data-kind]', '[data-summary]', '[data-path]'].map((s) => row.locator(s).innerText())),
    ['Minecraft Launcher', 'MINECRAFT LAUNCHER', '1 resource pack · 1 screenshot · options', join(kit.home, '.minecraft')],
  );
  await shot(page, 'import-launcher-source');
  await chooseWithScreenshots();
  assert.equal(await dialog.locator('[data-target]').inputValue(), '1.21.4');
  await shot(page, 'import-launcher-items');
  await button(page, 'Import').click();
  await phase(page, 'done');
  assert.equal(await dialog.locator('[data-copied-into]').innerText(), 'Copied into 1.21.4');
  assert.equal(await dialog.locator('[data-done-line]').innerText(), '3 items copied.');
  await shot(page, 'import-launcher-done');
  assert.deepEqual(commands.callsOf('import_run')[0], {
    source: 'minecraft',
    mc: '1.21.4',
    items: { worlds: [], options: true, servers: false, resourcepacks: true, shaderpacks: false, screenshots: true },
    worldConflict: 'copy',
    fileConflict: 'skip',
  });
  assert.equal(readFileSync(join(instance(), 'resourcepacks', 'A.zip'), 'utf8'), 'pack A');
  assert.equal(readFileSync(join(instance(), 'screenshots', 'a.png'), 'utf8'), 'shot a');
  assert.equal(readFileSync(join(instance(), 'options.txt'), 'utf8'), 'fov:0.5\nguiScale:2\n');
  // The player changes the instance's options; a second import clashes with all three files.
  writeFileSync(join(instance(), 'options.txt'), 'fov:0.9\n');
  await button(page, 'Close').click();
  await dialog.waitFor({ state: 'detached' });

  await open();
  await chooseWithScreenshots();
  await button(page, 'Import').click();
  await phase(page, 'conflicts');
  assert.equal(await dialog.locator('[data-clash="files"] strong').innerText(), '3 files already there');
  await dialog.getByRole('button', { name: 'Replace', exact: true }).click();
  await shot(page, 'import-launcher-conflicts');
  const release = await hold(page, 'import_run');
  await button(page, 'Import').click();
  await phase(page, 'running');
  await shot(page, 'import-launcher-running');
  release();
  await phase(page, 'done');
  await commands.waitForAnswers('import_run', 2);
  assert.equal(readFileSync(join(instance(), 'options.txt'), 'utf8'), 'fov:0.5\nguiScale:2\n');
  assert.equal(readFileSync(join(instance(), 'options.txt.before-import'), 'utf8'), 'fov:0.9\n');
  await button(page, 'Close').click();

  commands.answer('import_sources', { ok: [] });
  await showDialog(page, 'launcherImport', { instances: ['1.21.4'], target: '1.21.4' });
  await dialog.locator('[data-notice="none"]').waitFor();
  assert.match(await dialog.locator('[data-notice="none"]').innerText(), /\(~\/\.minecraft\).*Neither is on this computer\./s);
  await shot(page, 'import-launcher-none');
  assert.deepEqual(problems, []);
  await page.close();
});

const SOURCES = [
  { id: 'quarven:1.21.1@pvp', kind: 'quarven', name: '1.21.1 · PvP', lastPlayed: Date.now() - 3 * 86_400_000, running: false },
  { id: 'prism:Sky', kind: 'prism', name: 'Skyblock', mcVersion: '1.20.1', lastPlayed: 0, running: false },
];
const SCAN = {
  source: SOURCES[0],
  items: [
    { item: 'servers', count: 5, size: 2000, conflicts: 2, available: true, modes: ['merge', 'replace'] },
    { item: 'resourcePacks', count: 3, size: 1_500_000, conflicts: 1, available: true, modes: ['skip', 'replace', 'rename'] },
    { item: 'options', count: 120, size: 5000, conflicts: 100, available: true, modes: ['merge'] },
    { item: 'worlds', count: 2, size: 5_000_000, conflicts: 0, available: true, modes: ['rename', 'skip'] },
    { item: 'mods', count: 4, size: 4000, conflicts: 0, available: false, note: 'versionDiffers', modes: ['skip'] },
  ],
};

test('another instance is imported with a mode, its progress shown, and every text is in English', async () => {
  let finish;
  const finished = new Promise((r) => (finish = r));
  const { page, problems, commands } = await openPage((c) => {
    c.answer('instance_import_sources', { ok: SOURCES });
    c.answer('instance_import_scan', { ok: SCAN });
    c.answer('instance_import_run', {
      until: finished,
      ok: {
        items: [
          { item: 'servers', copied: 3, skipped: 2, renamed: 0, replaced: 0 },
          { item: 'resourcePacks', copied: 2, skipped: 0, renamed: 0, replaced: 1 },
        ],
        backup: '/data/instances/1.21.4/import-backups/2026-12-16',
      },
    });
  });
  const dialog = page.locator('[role="dialog"]');
  await showDialog(page, 'instanceImport', { target: '1.21.4' });
  await dialog.locator('[data-source="quarven:1.21.1@pvp"]').waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'import-instance-source');
  await dialog.locator('[data-source="quarven:1.21.1@pvp"]').click();
  await phase(page, 'items');
  await dialog.locator('[data-item="servers"]').getByRole('button', { name: 'Replace', exact: true }).click();
  await shot(page, 'import-instance-items');
  await button(page, 'Next').click();
  await phase(page, 'summary');
  assert.equal(await dialog.locator('[data-sum="servers"] [data-outcome]').innerText(), 'The whole list is replaced by this one');

  await page.evaluate(() => Object.assign(window.__quarvenTest.GameState, { mc: '1.21.1@pvp', phase: 'running' }));
  await dialog.locator('[data-lock]').waitFor();
  assert.equal(await dialog.locator('[data-lock]').innerText(), '1.21.1 · PvP is running. Close the game to import.');
  assert.equal(await button(page, 'Import').isDisabled(), true);
  await shot(page, 'import-instance-locked');
  await page.evaluate(() => Object.assign(window.__quarvenTest.GameState, { mc: null, phase: 'idle' }));
  await dialog.locator('[data-lock]').waitFor({ state: 'detached' });
  await shot(page, 'import-instance-summary');

  await button(page, 'Import').click();
  await phase(page, 'running');
  assert.deepEqual(commands.callsOf('instance_import_run')[0], {
    source: 'quarven:1.21.1@pvp',
    target: '1.21.4',
    items: ['servers', 'resourcePacks', 'options'],
    conflict: { servers: 'replace', resourcePacks: 'skip', options: 'merge' },
  });
  await emitUntil(
    page,
    'instance-import://progress',
    { item: 'resourcePacks', name: 'Faithful.zip', done: 400_000, total: 1_000_000 },
    () => document.querySelector('[data-fill]')?.style.width === '40%',
  );
  assert.equal(await dialog.locator('[data-progress-line]').innerText(), 'Resource packs · Faithful.zip');
  await shot(page, 'import-instance-running');
  finish();
  await phase(page, 'done');
  assert.equal(await dialog.locator('[data-backup]').innerText(), 'Replaced files were kept in /data/instances/1.21.4/import-backups/2026-12-16');
  await shot(page, 'import-instance-done');

  const found = await pageTexts(page, Object.keys(ENGLISH), PLURALS);
  assert.deepEqual(found.texts, ENGLISH);
  assert.deepEqual(found.plurals, PLURALS);
  assert.deepEqual(problems, []);
  await page.close();
});
