// The crash dialog, the mod check before a start and the mod tester's bar in Chromium. Sign-in,
// versions, the mod check, adding mods, the launch and the tester are scripted; the mod list
// and switching a mod off are the program's own, on jars in the instance's mods folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { answerSignedIn, startKit, emit, shot } from './support/kit.mjs';
import { modJar } from './support/zip.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const MC = '1.21.4';
const VERSIONS = { recommended: [MC], versions: [{ mc: MC, installed: true }], instances: [] };
const CRASH = {
  summary: 'Mixin apply for mod sodium failed',
  details: [
    '---- Minecraft Crash Report ----',
    'Description: Rendering overlay',
    'java.lang.RuntimeException: Mixin transformation of net.minecraft.class_1234 failed',
    '\tat net.fabricmc.loader.impl.launch.knot.KnotClassDelegate.loadClass(KnotClassDelegate.java:226)',
    'Suspected mods: Sodium (sodium)',
  ],
  reportPath: null,
};
const FIND = { kind: 'find', suspects: 12, testsLeft: 4, result: null, culprits: [], round: 0 };

let kit;
let mods;

before(async () => {
  kit = await startKit();
  mods = join(kit.dataDir, 'instances', MC, 'mods');
  mkdirSync(mods, { recursive: true });
  writeFileSync(join(mods, 'sodium.jar'), modJar({ id: 'sodium', name: 'Sodium', version: '0.6.0' }));
  writeFileSync(join(mods, 'lithium.jar'), modJar({ id: 'lithium', name: 'Lithium', version: '0.14.3' }));
});

after(async () => {
  await kit?.close();
});

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: VERSIONS });
  c.answer('get_instance', { ok: { optimizations: [] } });
  c.answer('mods_check', { ok: [] });
  c.answer('mods_add', { ok: [] });
  c.answer('launch', { ok: null });
  c.answer('me_get', { ok: { public: true, name: 'Alex' } });
  c.answer('servers_custom', { ok: [] });
  c.answer('modtest_status', { ok: null });
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg);
const dialog = (page) => page.getByRole('dialog');

async function play(page) {
  await page.locator('button.play', { hasText: 'Play' }).click();
}

// The game runs, ends crashed, and the crash event follows.
async function crash(page, payload) {
  await emit(page, 'launch://state', { state: 'running', mc: MC, startedAt: Date.now() });
  await until(page, () => window.__quarvenTest.GameState.phase === 'running');
  await emit(page, 'launch://state', { state: 'exited', code: 1, crashed: true });
  await emit(page, 'launch://crash', payload);
  await dialog(page).getByText('Minecraft crashed').waitFor();
}

test('a crash names the added mod, which is switched off before the next start', async () => {
  const { page, problems, commands } = await kit.openPage(signedIn);
  await page.locator('[data-screen="home"] .hero').waitFor();
  await play(page);
  await commands.waitForCalls('launch', 1);
  await crash(page, CRASH);
  await dialog(page).getByText('The crash report points at Sodium, a mod you added.').waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'crash-dialog-suspect');

  await dialog(page).getByRole('button', { name: 'Disable Sodium and try again' }).click();
  assert.deepEqual((await commands.waitForCalls('launch', 2))[1], { mc: MC, server: null });
  assert.ok(existsSync(join(mods, 'sodium.jar.disabled')));
  assert.ok(!existsSync(join(mods, 'sodium.jar')));
  await page.getByText('Sodium is turned off. Turn it back on any time in Mods.').waitFor();
  assert.equal(await dialog(page).count(), 0);

  // A crash whose report suspects nothing the user added: no hint, and Close.
  await crash(page, { summary: 'Minecraft ran out of memory.', details: ['java.lang.OutOfMemoryError: Java heap space'], reportPath: join(kit.dataDir, 'instances', MC, 'crash-reports', 'crash-2026-12-15.txt') });
  await dialog(page).getByRole('button', { name: 'Open crash report' }).waitFor();
  assert.equal(await dialog(page).getByText('a mod you added').count(), 0);
  await page.waitForTimeout(400);
  await shot(page, 'crash-dialog-plain');
  await dialog(page).getByRole('button', { name: 'Close', exact: true }).click();
  await until(page, () => window.__quarvenTest.AppState.crash === null);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the mod check before a start: Add fixes the last issue and the game starts once', async () => {
  const issues = [
    { kind: 'missing', file: 'tweaks.jar', name: 'Tweaks', other: 'cloth-config' },
    { kind: 'breaks', file: 'optifine.jar', name: 'OptiFine', other: 'Sodium' },
    { kind: 'duplicate', file: 'lithium-old.jar', name: 'Lithium', other: 'lithium.jar' },
  ];
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('mods_check', { ok: issues }, { ok: [] });
  });
  await page.locator('[data-screen="home"] .hero').waitFor();
  await play(page);
  await dialog(page).getByText('These mods may not start').waitFor();
  await dialog(page).getByText('Tweaks needs cloth-config').waitFor();
  await dialog(page).getByText("OptiFine doesn't work with Sodium").waitFor();
  await dialog(page).getByText('Lithium is here twice, also as lithium.jar').waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'modcheck-dialog');
  assert.deepEqual(commands.callsOf('launch'), []);

  await dialog(page).locator('[data-issue="missing"]').getByRole('button', { name: 'Add' }).click();
  assert.deepEqual(await commands.waitForCalls('launch'), [{ mc: MC, server: null }]);
  assert.deepEqual(commands.callsOf('mods_add'), [{ mc: MC, slug: 'cloth-config' }]);
  assert.equal(await dialog(page).count(), 0);
  await page.waitForTimeout(500);
  assert.equal(commands.callsOf('launch').length, 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test('finding the broken mod: the bar through its views', async () => {
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('modtest_start', { ok: FIND });
    c.answer('modtest_answer', { ok: { kind: 'find', suspects: 1, testsLeft: 0, result: 'found', culprits: ['Sodium'] } });
    c.answer('modtest_stop', { ok: null });
  });
  await page.locator('[data-screen="home"] .hero').waitFor();
  await play(page);
  await commands.waitForCalls('launch');
  await crash(page, CRASH);
  await dialog(page).getByRole('button', { name: 'Find the broken mod' }).click();
  assert.deepEqual(await commands.waitForCalls('modtest_start'), [{ mc: MC, kind: 'find' }]);
  const bar = page.locator('[data-modtest]');
  await bar.getByText('Finding the broken mod').waitFor();
  await bar.getByText('The first test runs with every mod you added turned off. 12 suspects, up to 4 tests left. Play, then say how it went.').waitFor();
  assert.equal(await dialog(page).count(), 0);
  await page.waitForTimeout(400);
  await shot(page, 'modtest-bar-find');
  await page.evaluate(() => window.__quarvenTest.setLanguage('de'));
  await bar.getByText('Im ersten Test sind alle Mods aus, die du hinzugefügt hast.', { exact: false }).waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'modtest-bar-find-de');
  await page.evaluate(() => window.__quarvenTest.setLanguage('en'));

  // The round is answered once its game ran; a mod check finding something doesn't hold it up.
  const crashed = bar.getByRole('button', { name: 'It crashed' });
  assert.deepEqual([await crashed.isDisabled(), await crashed.getAttribute('title')], [true, 'Play this test first, then say how it went.']);
  commands.answer('mods_check', { ok: [{ kind: 'missing', file: 'tweaks.jar', name: 'Tweaks', other: 'cloth-config' }] });
  await bar.getByRole('button', { name: 'Play this test' }).click();
  assert.deepEqual((await commands.waitForCalls('launch', 2))[1], { mc: MC, server: null });
  assert.equal(await dialog(page).count(), 0);
  await emit(page, 'launch://state', { state: 'running', mc: MC, startedAt: Date.now() });
  await until(page, () => window.__quarvenTest.GameState.phase === 'running');
  await emit(page, 'launch://state', { state: 'exited', code: 0 });
  await crashed.click();
  assert.deepEqual(await commands.waitForCalls('modtest_answer'), [{ mc: MC, crashed: true }]);
  await bar.getByText('This caused the crash:').waitFor();
  await bar.getByText('Sodium').waitFor();
  await shot(page, 'modtest-bar-found');
  await bar.getByRole('button', { name: 'Keep it off' }).click();
  assert.deepEqual(await commands.waitForCalls('modtest_stop'), [{ mc: MC, keepOff: true }]);
  await bar.waitFor({ state: 'detached' });

  // The other two views, as the back end reports them for the selected version.
  for (const [view, name, text] of [
    [{ kind: 'safe', suspects: 0, testsLeft: 0, result: null }, 'modtest-bar-safe', `Your added mods are off for ${MC}.`],
    [{ kind: 'find', suspects: 0, testsLeft: 0, result: 'notMods' }, 'modtest-bar-notmods', 'It also crashed without them.'],
  ]) {
    commands.answer('modtest_status', { ok: view });
    await page.evaluate((mc) => window.__quarvenTest.refreshModTest(mc), MC);
    await bar.getByText(text).waitFor();
    await page.waitForTimeout(300);
    await shot(page, name);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('every text of the dialogs and the bar is in the English table', async () => {
  const { page } = await kit.openPage(signedIn);
  const texts = {
    'crash.title': 'Minecraft crashed',
    'crash.whilePlaying': 'While playing {mc}.',
    'crash.suspect': 'The crash report points at {name}, a mod you added.',
    'crash.openReport': 'Open crash report',
    'crash.copyDetails': 'Copy details',
    'crash.disableRetry': 'Disable {name} and try again',
    'crash.openFailed': "Couldn't open the crash report",
    'crash.copyFailed': "Couldn't copy. Select the text and copy it by hand.",
    'crash.disabledText': '{name} is turned off. Turn it back on any time in Mods.',
    'crash.disabledTitle': 'Mod disabled',
    'crash.disableFailed': "Couldn't disable {name}",
    'crash.safeMode': 'Safe mode',
    'crash.findMod': 'Find the broken mod',
    'modcheck.title': 'These mods may not start',
    'modcheck.subtitle': 'Found in {mc}',
    'modcheck.openMods': 'Open Mods',
    'modcheck.playAnyway': 'Play anyway',
    'modcheck.missing': '{name} needs {other}',
    'modcheck.duplicate': '{name} is here twice, also as {other}',
    'modcheck.breaks': "{name} doesn't work with {other}",
    'modcheck.wrongLoader': '{name} is made for {other}',
    'modcheck.turnOff': 'Turn off',
    'modcheck.duplicateCopies': '{name} is here twice: {kept} and {off}',
    'modcheck.turnOffCopy': 'Turn off {copy}',
    'modcheck.keeps': 'Keeps {copy}',
    'modcheck.fixFailed': "Couldn't fix that",
    'modtest.safeTitle': 'Safe mode',
    'modtest.safeText': 'Your added mods are off for {mc}.',
    'modtest.backToNormal': 'Back to normal',
    'modtest.foundTitle': 'This caused the crash:',
    'modtest.keepOff': 'Keep it off',
    'modtest.turnBackOn': 'Turn all back on',
    'modtest.notModsTitle': "Your added mods aren't the cause",
    'modtest.notModsText': 'It also crashed without them.',
    'modtest.findTitle': 'Finding the broken mod',
    'modtest.findText': '{suspects}, {tests}. Play, then say how it went.',
    'modtest.firstText': 'The first test runs with every mod you added turned off. {suspects}, {tests}. Play, then say how it went.',
    'modtest.playTest': 'Play this test',
    'modtest.playFirst': 'Play this test first, then say how it went.',
    'modtest.worked': 'It worked',
    'modtest.crashed': 'It crashed',
    'common.copied': 'Copied',
    'common.close': 'Close',
    'common.add': 'Add',
    'common.cancel': 'Cancel',
    'common.play': 'Play',
  };
  const shown = await page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, window.__quarvenTest.tr(k)])), Object.keys(texts));
  assert.deepEqual(shown, texts);
  await page.close();
});
