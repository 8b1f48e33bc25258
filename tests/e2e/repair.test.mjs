// The repair dialog on the versions page and the tray's Play entry in Chromium. Sign-in, the
// version list, the repair itself and the launch are scripted; the repair's progress and the
// tray's request are emitted through the back end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { answerSignedIn, startKit, emit, emitUntil, shot } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const MC = '1.21.1';
const OTHER = '1.20.1';
const VERSIONS = {
  recommended: [MC],
  quarvenVersion: '2.3.0',
  versions: [
    { mc: MC, quarvenFile: `quarven-2.3.0+${MC}.jar`, installed: true },
    { mc: OTHER, quarvenFile: `quarven-2.3.0+${OTHER}.jar`, installed: true },
  ],
  instances: [],
};

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: VERSIONS });
  c.answer('me_get', { ok: { public: true, name: 'Alex' } });
  c.answer('cloud_backup_info', { ok: { exists: false } });
  c.answer('servers_custom', { ok: [] });
  c.answer('modtest_status', { ok: null });
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg);
const dialog = (page) => page.getByRole('dialog');
const entry = (page, key) => page.locator(`[data-entry="${key}"]`);

async function openVersions(page) {
  await page.locator('[data-page="versions"]').click();
  await entry(page, MC).waitFor();
  await page.waitForTimeout(700);
}

async function openRepair(page, key) {
  await entry(page, key).locator('[data-act="more"]').click();
  await page.getByRole('menuitem', { name: 'Repair' }).click();
  await dialog(page).waitFor();
  await page.waitForTimeout(350);
}

test('a repair runs hidden from the versions page and toasts what it fixed', async () => {
  let release;
  const released = new Promise((r) => (release = r));
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('repair', { ok: { checked: 3400, fixed: 3 }, until: released }, { error: `Minecraft ${OTHER} isn't installed yet. Install it first.` });
  });
  await openVersions(page);

  await openRepair(page, MC);
  await dialog(page).getByRole('heading', { name: `Repair ${MC}` }).waitFor();
  await dialog(page).getByText('Every asset (sounds, textures, languages), by checksum').waitFor();
  await shot(page, 'repair-idle');

  await dialog(page).getByRole('button', { name: 'Start repair' }).click();
  assert.deepEqual(await commands.waitForCalls('repair'), [{ mc: MC }]);
  await emit(page, 'repair://progress', { mc: MC, stage: 'libraries', message: 'Checking libraries', done: 50, total: 200 });
  await dialog(page).getByRole('button', { name: '45%' }).waitFor();
  await dialog(page).getByText('50 / 200').waitFor();
  const marks = await dialog(page)
    .locator('[data-stage]')
    .evaluateAll((items) => items.map((li) => `${li.dataset.stage}:${li.classList.contains('done') ? 'done' : li.classList.contains('current') ? 'current' : ''}`));
  assert.deepEqual(marks, ['java:done', 'game:done', 'libraries:current', 'assets:', 'mods:']);
  assert.equal(await dialog(page).getByRole('progressbar', { name: `Repairing ${MC}` }).getAttribute('aria-valuenow'), '45');
  await page.waitForTimeout(400);
  await shot(page, 'repair-running');

  await dialog(page).getByRole('button', { name: 'Hide' }).click();
  await until(page, () => !document.querySelector('[role="dialog"]'));
  const repairing = entry(page, MC).locator('[data-badge="repairing"]');
  await repairing.waitFor();
  assert.equal((await repairing.textContent()).trim(), 'Repairing');
  await page.waitForTimeout(300);
  await shot(page, 'repair-card-repairing');

  release();
  const toast = page.locator('.toast.ok', { hasText: `Fixed 3 files in Minecraft ${MC}.` });
  await toast.waitFor();
  await toast.getByText('Repair done').waitFor();
  await repairing.waitFor({ state: 'detached' });

  await openRepair(page, MC);
  await dialog(page).getByRole('heading', { name: 'Repaired' }).waitFor();
  assert.equal(await dialog(page).locator('[data-figure="checked"] .value').textContent(), '3,400');
  assert.equal(await dialog(page).locator('[data-figure="fixed"] .value').textContent(), '3');
  await dialog(page).getByText('3,400 files checked.').waitFor();
  await shot(page, 'repair-result');
  await dialog(page).getByRole('button', { name: 'Done' }).click();
  await until(page, () => !document.querySelector('[role="dialog"]'));

  // The back end refuses the next one: its sentence in the notice, and Try again.
  await openRepair(page, OTHER);
  await dialog(page).getByRole('button', { name: 'Start repair' }).click();
  await dialog(page).getByRole('alert').getByText(`Minecraft ${OTHER} isn't installed yet. Install it first.`).waitFor();
  await dialog(page).getByRole('button', { name: 'Try again' }).waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'repair-error');
  assert.deepEqual(commands.callsOf('repair'), [{ mc: MC }, { mc: OTHER }]);
  assert.deepEqual(problems, []);
  await page.close();
});

test("the tray's Play starts the game once while idle, and not while it runs", async () => {
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('get_instance', { ok: { optimizations: [] } });
    c.answer('mods_check', { ok: [] });
    c.answer('launch', { ok: null });
  });
  await page.locator('[data-screen="home"]').waitFor();
  await emit(page, 'tray://play', { mc: OTHER });
  assert.deepEqual(await commands.waitForCalls('launch'), [{ mc: OTHER, server: null }]);
  await until(page, (mc) => window.__quarvenTest.AppState.selected === mc, OTHER);

  await emitUntil(page, 'launch://state', { state: 'running', mc: OTHER, startedAt: Date.now() },
    () => window.__quarvenTest.GameState.phase === 'running');
  await emit(page, 'tray://play', { mc: MC });
  await page.waitForTimeout(600);
  assert.equal(commands.callsOf('launch').length, 1);
  assert.equal(await page.evaluate(() => window.__quarvenTest.AppState.selected), OTHER);
  assert.deepEqual(problems, []);
  await page.close();
});
