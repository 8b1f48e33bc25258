// The sign-in by device code with scripted answers and events, and the chrome around every
// page: the title bar, the rail with its badges and the account menu.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, emit, emitUntil, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const STEVE = { id: '8667ba71b85a4004af54457a9734eed7', name: 'Steve' };
const SAM = { id: 'f7c77d999f154a66a87dc4a51ef30d19', name: 'Sam' };
const SIGNED_OUT = { configured: true, loggedIn: false, profile: null };
const CODE = { userCode: 'QRVN-2718', verificationUri: 'https://www.microsoft.com/link', expiresIn: 900, interval: 5 };

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

function signedOut(c) {
  c.answer('auth_status', { ok: SIGNED_OUT });
  c.answer('auth_start', { ok: CODE });
  c.answer('auth_cancel', { ok: null });
  c.answer('accounts_list', { ok: { active: ALEX.id, accounts: [ALEX] } });
  c.answer('player_skin', { ok: null });
}

function signedIn(c) {
  answerSignedIn(c, ALEX, [ALEX, STEVE, SAM]);
}

// The states the step list has gone through, as one line per change.
function watchSteps() {
  window.__steps = [];
  const read = () => [...document.querySelectorAll('[data-step]')].map((s) => s.getAttribute('data-state')).join(' ');
  new MutationObserver(() => {
    const now = read();
    if (now && window.__steps.at(-1) !== now) window.__steps.push(now);
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-state'] });
}

test('sign-in: the code with its countdown, a burst of steps shown one by one, then the shell and a welcome', async () => {
  const { page, commands, problems } = await kit.openPage(signedOut);
  await page.locator('[data-panel="start"]').waitFor();
  await page.waitForTimeout(700);
  await shot(page, 'signin-idle');

  await page.getByRole('button', { name: 'Sign in with Microsoft' }).click();
  await page.getByLabel('Your sign-in code').filter({ hasText: 'QRVN-2718' }).waitFor();
  assert.deepEqual(await commands.waitForCalls('auth_start'), [{}]);
  await page.getByText(/Expires in 1[45]:\d\d/).waitFor();
  await page.getByRole('button', { name: 'www.microsoft.com/link' }).waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'signin-code');

  await page.evaluate(watchSteps);
  for (const step of ['microsoft', 'xbox', 'minecraft']) await emit(page, 'auth://step', { step });
  // Minecraft's step is the last one reached: the list then moves on to the profile, a step at a
  // time however late the events came.
  await page.waitForFunction(() => document.querySelector('[data-step="profile"]')?.getAttribute('data-state') === 'now');
  await page.waitForTimeout(200);
  await shot(page, 'signin-steps');
  const seen = await page.evaluate(() => window.__steps);
  assert.deepEqual(seen, ['now todo todo todo', 'done now todo todo', 'done done now todo', 'done done done now'], 'one step at a time');

  await emit(page, 'auth://step', { step: 'profile' });
  await emit(page, 'auth://done', { ok: true, profile: ALEX });
  await page.locator('[data-body="shell"]').waitFor();
  await page.getByRole('status').filter({ hasText: 'Welcome, Alex.' }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__quarvenTest.AppState.auth.profile.name), 'Alex');
  assert.deepEqual(problems, []);
  await page.close();
});

test('sign-in: a failure after the first step says where it stopped', async () => {
  const { page } = await kit.openPage(signedOut);
  await page.getByRole('button', { name: 'Sign in with Microsoft' }).click();
  await page.getByLabel('Your sign-in code').waitFor();
  await emitUntil(page, 'auth://step', { step: 'microsoft' },
    () => document.querySelector('[data-step="microsoft"]')?.getAttribute('data-state') === 'now');
  await emit(page, 'auth://done', { ok: false, error: "Xbox Live didn't accept this account." });
  await page.getByText('Stopped at: Connecting to Xbox Live').waitFor();
  await page.getByText("Xbox Live didn't accept this account.").waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'signin-failed');
  await page.getByRole('button', { name: 'Back' }).click();
  await page.locator('[data-panel="start"]').waitFor();
  await page.close();
});

test('title bar: a start being prepared with its estimate, then offline with the rail marked', async () => {
  const { page } = await kit.openPage(signedIn);
  await page.locator('[data-body="shell"]').waitFor();
  await page.waitForFunction(() => !window.__quarvenTest.ConnectionState.checking);
  // Home's own load of the list must land first, or it replaces the list set below.
  await page.waitForFunction(() => {
    const { AppState } = window.__quarvenTest;
    return AppState.versions !== null || AppState.versionsError !== null;
  });
  await page.evaluate(() => {
    const t = window.__quarvenTest;
    t.AppState.versions = {
      recommended: ['1.21.1'],
      versions: [{ mc: '1.21.1', installed: true }],
      instances: [{ id: '1.21.1@pvp', mc: '1.21.1', name: 'PvP', installed: true }],
    };
    Object.assign(t.GameState, { phase: 'preparing', mode: 'play', mc: '1.21.1@pvp' });
    t.LaunchEta.text = 'About 35 seconds left';
    t.goTo('versions');
  });
  const status = page.getByTitle('Show the game log');
  assert.equal((await status.innerText()).trim(), 'Preparing 1.21.1 · PvP · About 35 seconds left');
  await page.locator('[data-page="home"] [data-pip]').waitFor();
  await page.waitForTimeout(500);
  await shot(page, 'titlebar-preparing');

  await page.evaluate(() => {
    const t = window.__quarvenTest;
    Object.assign(t.GameState, { phase: 'idle', mc: null });
    t.LaunchEta.text = '';
    t.ConnectionState.state = 'offline';
  });
  await page.getByRole('button', { name: 'Offline', exact: true }).waitFor();
  const clouds = await page.evaluate(() =>
    [...document.querySelectorAll('[data-cloud]')].map((c) => c.closest('[data-page]').getAttribute('data-page')),
  );
  assert.deepEqual(clouds, ['cosmetics', 'friends', 'leaderboard', 'gallery']);
  assert.equal(await status.count(), 0);
  await page.waitForTimeout(300);
  await shot(page, 'titlebar-offline');
  await page.close();
});

test('rail: twelve friend requests read "9+"; the compact rail', async () => {
  const { page } = await kit.openPage(signedIn);
  await page.locator('[data-body="shell"]').waitFor();
  await page.evaluate(() => {
    const people = Array.from({ length: 12 }, (_, i) => ({ name: `Friend${i}`, uuid: String(i).padStart(32, '0') }));
    window.__quarvenTest.CommunityCache.friends = { friends: [], incoming: people, outgoing: [], invites: [] };
  });
  const friends = page.locator('[data-page="friends"]');
  await friends.locator('[data-badge]').filter({ hasText: '9+' }).waitFor();
  assert.equal(await friends.getAttribute('aria-label'), 'Friends, 12 new requests');
  await page.waitForTimeout(300);
  await shot(page, 'rail-badge');

  // Every page stays in view, down to the window's smallest size.
  const lastInView = () =>
    page.evaluate(() => {
      const box = document.querySelector('nav.rail .items').getBoundingClientRect();
      return document.querySelector('[data-page="settings"]').getBoundingClientRect().bottom <= box.bottom + 0.5;
    });
  assert.equal(await lastInView(), true, 'at 1180 x 740');
  await page.setViewportSize({ width: 960, height: 620 });
  assert.equal(await lastInView(), true, 'at 960 x 620');
  await page.setViewportSize({ width: 1180, height: 740 });

  await page.evaluate(() => window.__quarvenTest.setAppearance({ compactRail: true }));
  await page.waitForFunction(() => document.querySelector('nav.rail').getBoundingClientRect().width === 60);
  assert.equal(await page.locator('[data-page="friends"] .label').isVisible(), false);
  await page.waitForTimeout(300);
  await shot(page, 'rail-compact');
  await page.evaluate(() => window.__quarvenTest.resetAppearance());
  await page.close();
});

test('account menu with three accounts', async () => {
  const { page, commands } = await kit.openPage(signedIn);
  await page.locator('[data-body="shell"]').waitFor();
  await page.getByRole('button', { name: 'Account: Alex' }).click();
  const menu = page.getByRole('menu', { name: 'Accounts' });
  await menu.waitFor();
  await commands.waitForCalls('accounts_list', 2);
  assert.equal(await menu.locator('[data-account]').count(), 3);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-account')), ALEX.id);
  await page.waitForTimeout(400);
  await shot(page, 'account-menu');
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  await page.close();
});
