// The notifications centre and the game log drawer in Chromium: sign-in and community commands
// scripted, the client-mod version from the loopback launcher service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, emit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const KAI = { uuid: '8667ba71b85a4004af54457a9734eed7', name: 'Kai' };
const SAM = { uuid: 'f7c77d999f154a66a87dc4a51ef30d19', name: 'Sam' };

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('friends_sync', { ok: { friends: [], incoming: [KAI, SAM], outgoing: [], invites: [] } });
  c.answer('cosmetics_get', { ok: { unlocked: ['galaxy'], capes: [{ id: 'galaxy', name: 'Galaxy' }] } });
}

test('notifications: two requests after the first check, a new version by "Check now", a notice of each kind', async () => {
  kit.services.LAUNCHER_SERVICE.json('/v1/latest', { version: '1.4.0', assets: [] });
  // Taken before the page opens: the checks start with the shell, and on a busy machine the
  // test may notice the shell late.
  const started = Date.now();
  const { page, problems, commands } = await kit.openPage(signedIn);
  await page.locator('[data-body="shell"]').waitFor();
  // On a Monday the weekly recap comes with the two requests.
  const bell = page.getByRole('button', { name: /^Notifications, [23] new$/ });
  await bell.waitFor({ timeout: 10000 });
  assert.ok(Date.now() - started >= 1500, 'the first check waits 2.5 s');
  // Home asks the service for its feeds too; the check asks for the latest version once.
  const latest = () => commands.callsOf('api_get').filter((a) => a.path === '/v1/latest');
  for (const end = Date.now() + 10000; !latest().length && Date.now() < end; ) await page.waitForTimeout(50);
  assert.deepEqual(latest(), [{ path: '/v1/latest' }]);
  const first = await page.evaluate(() => window.__quarvenTest.NotificationState.items.map((n) => n.id));
  assert.deepEqual(first.filter((id) => !id.startsWith('week:')).sort(), [`friend:${KAI.uuid}`, `friend:${SAM.uuid}`].sort());
  // The first check stores the version it was told; on a busy machine its answer can still be
  // on the way when the requests show.
  await page.waitForFunction(() => !window.__quarvenTest.NotificationState.checking);

  kit.services.LAUNCHER_SERVICE.json('/v1/latest', { version: '1.5.0', assets: [] });
  await bell.click();
  await page.getByRole('button', { name: 'Check now' }).click();
  await page.getByText('Quarven 1.5.0 is out').waitFor();
  await page.evaluate(() => {
    const t = window.__quarvenTest;
    t.addNotification({ id: 'unlock:galaxy', kind: 'unlock', title: 'You unlocked the Galaxy cape', titleKey: 'notif.unlock.cape', titleParams: { name: 'Galaxy' }, textKey: 'notif.unlock.text', item: 'galaxy', action: { type: 'cosmetics', tab: 'capes' } });
    t.addNotification({ id: `week:${t.localDate()}`, kind: 'week', title: 'Your week in Quarven', titleKey: 'notif.week.title', textKey: 'notif.week.text', action: { type: 'week', name: 'Alex' } });
  });
  await page.getByRole('button', { name: 'Notifications, 5 new' }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__quarvenTest.NotificationState.items.map((n) => n.kind).sort()), ['friend', 'friend', 'unlock', 'update', 'week']);
  await page.waitForTimeout(400);
  await shot(page, 'notices-panel');
  assert.deepEqual(problems, []);
  await page.close();
});

test('log drawer: lines from launch://log, a filter, and Copy to the clipboard', async () => {
  const { page, problems } = await kit.openPage(signedIn);
  await page.locator('[data-body="shell"]').waitFor();
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  const lines = ['[main/INFO] Loading 1.21.1', '[main/WARN] Low memory', 'Warning: shaders off', '[main/ERROR] Broken model', 'the chunk warned twice'];
  for (const line of lines) await emit(page, 'launch://log', { line });
  await page.evaluate(() => (window.__quarvenTest.AppState.logOpen = true));
  await page.getByText('5 lines').waitFor();
  await page.getByLabel('Filter the log').fill('warn');
  await page.getByText('Warning: shaders off').waitFor();
  assert.equal(await page.locator('.line').count(), 3);
  await page.waitForTimeout(400);
  await shot(page, 'notices-log-drawer');
  await page.getByRole('button', { name: 'Copy' }).click();
  await page.getByText('The log is on your clipboard.').waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), lines.join('\n'));
  assert.deepEqual(problems, []);
  await page.close();
});
