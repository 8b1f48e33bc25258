// The page's connection state against the real check of the back end, and error toasts with
// their reports reaching the launcher service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, shot } from './support/kit.mjs';

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

test("a failed command's error toast shows its title and sentence, and is reported", async () => {
  const { page, commands } = await kit.openPage();
  commands.answer('launch', { error: 'java was not found in the runtime folder.' });
  await page.evaluate(async () => {
    const t = window.__quarvenTest;
    await t.callCommand('reports_set_enabled', { enabled: true });
    await t.callCommand('launch', { mc: '1.21.4', server: null }).catch((e) => t.toast.error(e, "Couldn't start Minecraft"));
  });
  const alert = page.getByRole('alert');
  await alert.waitFor();
  assert.match(await alert.innerText(), /Couldn't start Minecraft\s+Java was not found in the runtime folder\./);
  assert.deepEqual(commands.callsOf('report_error'), [
    { message: 'Java was not found in the runtime folder.', context: "Couldn't start Minecraft" },
  ]);
  const [report] = await kit.services.LAUNCHER_SERVICE.waitForRequest('/v1/launcher/report');
  assert.equal(report.method, 'POST');
  const body = JSON.parse(report.body);
  assert.equal(body.message, 'Java was not found in the runtime folder.');
  assert.equal(body.context, "Couldn't start Minecraft");
  await page.close();
});

test('the service failing and the probes closed give offline, then down; the service back gives online', async () => {
  const { page } = await kit.openPage();
  const { LAUNCHER_SERVICE, MOJANG_META, MODRINTH } = kit.services;
  const check = () =>
    page.evaluate(async () => {
      const t = window.__quarvenTest;
      const found = await t.checkConnection();
      return { found, state: t.ConnectionState.state, epoch: t.ConnectionState.epoch };
    });
  await page.waitForFunction(() => !window.__quarvenTest.ConnectionState.checking);
  const start = await check();
  assert.equal(start.found, 'online');
  try {
    await LAUNCHER_SERVICE.mode('503');
    await MOJANG_META.mode('close');
    await MODRINTH.mode('close');
    assert.deepEqual(await check(), { found: 'offline', state: 'offline', epoch: start.epoch });
    await MODRINTH.mode('ok');
    assert.deepEqual(await check(), { found: 'down', state: 'down', epoch: start.epoch });
    await LAUNCHER_SERVICE.mode('ok');
    assert.deepEqual(await check(), { found: 'online', state: 'online', epoch: start.epoch + 1 });
    assert.ok(LAUNCHER_SERVICE.requests('/v1/latest').length >= 4);
  } finally {
    await Promise.all([LAUNCHER_SERVICE, MOJANG_META, MODRINTH].map((s) => s.mode('ok')));
  }
  await page.close();
});

test('four toasts, one an error (screenshot)', async () => {
  const { page, problems } = await kit.openPage();
  // The toasts would leave on their own after a few seconds, which a loaded machine can
  // outlast before the dismissal is checked: the page's clock stands still meanwhile.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.evaluate(() => {
    const t = window.__quarvenTest.toast;
    t.info('This is the oldest message and leaves first.');
    t.ok('Settings saved.');
    t.info('Fabric 0.16.9 is installed for Minecraft 1.21.4.', 'Install finished');
    t.ok('World backed up.', 'Backup');
    t.error('The Quarven website answered with an error (503).', "Couldn't load your friends");
  });
  const stack = page.getByRole('region', { name: 'Notifications' });
  await page.waitForTimeout(400);
  assert.equal(await stack.getByRole('status').count(), 3);
  assert.equal(await stack.getByRole('alert').count(), 1);
  assert.equal(await stack.getByRole('button', { name: 'Dismiss' }).count(), 4);
  await shot(page, 'toasts');
  await stack.getByRole('button', { name: 'Dismiss' }).first().click();
  await page.waitForFunction(() => window.__quarvenTest.toasts.length === 3);
  assert.deepEqual(problems, []);
  await page.close();
});
