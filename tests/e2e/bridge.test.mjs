// The program in browser-bridge mode: the page loads, commands and events cross the bridge,
// and nothing answers without the run's token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, emit, SERVICE_NAMES } from './support/kit.mjs';

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

test('the page loads with no console error', async () => {
  const { page, problems } = await kit.openPage();
  assert.equal(await page.title(), 'Quarven Launcher');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('main')).display), 'flex');
  await page.waitForTimeout(500);
  assert.deepEqual(problems, []);
  await page.close();
});

test('every outside service of the endpoints table is one of the kit\'s fakes', async () => {
  const { page } = await kit.openPage();
  const table = await page.evaluate(() => window.__quarvenTest.callCommand('e2e_endpoints'));
  assert.ok(table.includes('LAUNCHER_SERVICE'));
  assert.deepEqual(table.filter((name) => !SERVICE_NAMES.includes(name)), []);
  await page.close();
});

test('a command round-trips and an unknown one shows a sentence without its name', async () => {
  const { page, commands } = await kit.openPage();
  const settings = await page.evaluate(() => window.__quarvenTest.callCommand('get_settings'));
  assert.equal(settings.memoryMb, 4096);
  assert.equal(settings.keepLauncherOpen, true);
  assert.equal(settings.lastVersion, null);
  const failure = await page.evaluate(() =>
    window.__quarvenTest.callCommand('no_such_command').then(
      () => null,
      (e) => ({ name: e.name, message: e.message, command: e.command, text: window.__quarvenTest.errorText(e) }),
    ),
  );
  assert.deepEqual(failure, {
    name: 'ApiError',
    message: "The launcher couldn't do that here. If this keeps happening, update Quarven Launcher.",
    command: 'no_such_command',
    text: "The launcher couldn't do that here. If this keeps happening, update Quarven Launcher.",
  });
  assert.deepEqual(commands.callsOf('get_settings'), [{}]);
  await page.close();
});

test('the command script answers in place of the back end, in order, with delays', async () => {
  const { page, commands } = await kit.openPage();
  commands.answer('get_settings', { ok: { memoryMb: 1 } }, { error: 'the disk is full.', delay: 200 });
  const answers = await page.evaluate(async () => {
    const t = window.__quarvenTest;
    const one = (cmd) => t.callCommand(cmd).then((ok) => ({ ok }), (e) => ({ error: e.message }));
    const started = Date.now();
    const out = [await one('get_settings'), await one('get_settings'), await one('get_settings')];
    return { out, took: Date.now() - started };
  });
  assert.deepEqual(answers.out, [{ ok: { memoryMb: 1 } }, { error: 'The disk is full.' }, { error: 'The disk is full.' }]);
  assert.ok(answers.took >= 400, `took ${answers.took} ms`);
  await page.close();
});

test('an event emitted by the back end reaches a listenEvent listener', async () => {
  const { page } = await kit.openPage();
  await page.evaluate(async () => {
    window.__heard = [];
    window.__off = await window.__quarvenTest.listenEvent('e2e://ping', (p) => window.__heard.push(p));
  });
  await emit(page, 'e2e://ping', { n: 1 });
  await page.waitForFunction(() => window.__heard.length > 0);
  await page.evaluate(() => window.__off());
  await emit(page, 'e2e://ping', { n: 2 });
  await page.waitForTimeout(300);
  assert.deepEqual(await page.evaluate(() => window.__heard), [{ n: 1 }]);
  await page.close();
});

test('a page without the token gets nothing', async () => {
  const page = await kit.browser.newPage();
  const res = await page.goto(kit.address.replace(/token=.*/, 'token=nope'));
  assert.equal(res.status(), 403);
  await page.close();
});
