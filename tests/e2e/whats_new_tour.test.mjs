// What's new and the guided tour in Chromium: the Quarven releases come from the loopback
// launcher service, sign-in and the version list are scripted, and each flow reloads the page
// to see what it remembered.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = {
  recommended: ['1.21.4'],
  versions: [{ mc: '1.21.4', installed: true }],
  instances: [],
  quarvenVersion: '2.3.0',
};

let kit;

before(async () => {
  kit = await startKit();
  kit.services.LAUNCHER_SERVICE.json('/v1/releases', {
    releases: [
      { version: '2.2.0', published: '2026-11-20T12:00:00Z', changelog: '### Fixed\n- Capes no longer flicker' },
      { version: '2.3.0', published: '2026-12-10T12:00:00Z', changelog: '### New\n- Zoom with **C**\n- A `compact` HUD\n- <img src=x>' },
    ],
  });
});

after(async () => {
  await kit?.close();
});

const signedIn = (c) => {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: VERSIONS });
};
const marks = (page) =>
  page.evaluate(() => [window.__quarvenTest.storeGet('quarven.whatsnew.quarven'), window.__quarvenTest.storeGet('quarven.whatsnew.launcher')]);

test("what's new: the unseen releases and the launcher's notes once, then never again", async () => {
  const { page, problems } = await kit.openPage(signedIn, {
    storage: { 'quarven.whatsnew.quarven': '2.1.0', 'quarven.whatsnew.launcher': '0.7.31', 'quarven.tour.done': '1' },
  });
  const dialog = page.locator('[data-whats-new] [role="dialog"]');
  await dialog.waitFor();
  assert.equal(await page.locator('.hero').count(), 1, 'over Home');
  assert.equal(await dialog.locator('h2').textContent(), "What's new in Quarven 2.3.0");
  assert.equal(await dialog.locator('details summary .name').first().textContent(), 'Quarven 2.2.0');
  assert.equal(await dialog.locator('section.launcher h3').textContent(), 'Quarven Launcher 0.7.32');
  assert.equal(await dialog.locator('img').count(), 0, 'release notes are text');
  await dialog.getByText('<img src=x>').waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'whats-new-both');

  await dialog.getByRole('button', { name: 'Got it' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await marks(page), ['2.3.0', '0.7.32']);

  await page.evaluate(() => window.__quarvenTest.pageStoreSent());
  await page.reload();
  await page.locator('.hero .play').waitFor();
  await page.waitForTimeout(2000);
  assert.equal(await page.locator('[data-whats-new]').count(), 0);
  assert.equal(await page.locator('[data-tour]').count(), 0);
  assert.deepEqual(await marks(page), ['2.3.0', '0.7.32']);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the tour: starts by itself on a first run, walks six steps, and stays away once done', async () => {
  const { page, problems } = await kit.openPage(signedIn, { storage: {} });
  const card = page.locator('[data-tour-card]');
  await card.waitFor();
  assert.equal(await page.locator('[data-whats-new]').count(), 0, 'a first run shows no notes');
  assert.deepEqual(await marks(page), ['2.3.0', '0.7.32'], 'and only stores what it saw');
  assert.ok(await page.evaluate(() => document.activeElement?.dataset.act === 'next'));

  await page.waitForTimeout(500);
  const [spot, play] = await page.evaluate(() =>
    ['[data-spotlight]', '.hero .play'].map((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { x: r.x, y: r.y, right: r.right, bottom: r.bottom };
    }),
  );
  for (const [a, b] of [[spot.x, play.x - 6], [spot.y, play.y - 6], [spot.right, play.right + 6], [spot.bottom, play.bottom + 6]])
    assert.ok(Math.abs(a - b) < 1, `the light sits on the play button (${JSON.stringify({ spot, play })})`);

  // A click on the lit button doesn't go through.
  await page.mouse.click((play.x + play.right) / 2, (play.y + play.bottom) / 2);
  assert.equal(await page.evaluate(() => window.__quarvenTest.GameState.phase), 'idle');

  const titles = [];
  for (let step = 1; step <= 6; step++) {
    await page.locator(`[data-tour][data-step="${step}"]`).waitFor();
    await page.waitForTimeout(400);
    titles.push(await card.locator('h3').textContent());
    await shot(page, `tour-step-${step}`);
    if (step === 4) {
      await page.setViewportSize({ width: 300, height: 740 });
      await page.waitForTimeout(400);
      assert.equal(Math.round((await card.boundingBox()).width), 272);
      await shot(page, 'tour-narrow');
      await page.setViewportSize({ width: 1180, height: 740 });
    }
    if (step < 6) await page.keyboard.press('ArrowRight');
  }
  assert.deepEqual(titles, ['Press Play', 'Pick a Minecraft version', 'A short setup, once per version', 'Mods', 'Skins and cosmetics', 'Friends']);
  assert.equal(await page.locator('[data-dont-show]').isChecked(), true);
  await card.getByRole('button', { name: 'Done' }).click();
  await card.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => window.__quarvenTest.storeGet('quarven.tour.done')), '1');
  await page.evaluate(() => window.__quarvenTest.pageStoreSent());

  await page.evaluate(() => window.__quarvenTest.pageStoreSent());
  await page.reload();
  await page.locator('.hero .play').waitFor();
  await page.waitForTimeout(2000);
  assert.equal(await page.locator('[data-tour]').count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
});

// Pages switched with the keys under the tour: a step on Home can't follow, so the tour ends as
// Skip would; the rail's steps stay, their targets are on every page.
test('the tour and Control with a digit: a step on Home ends with the page; a rail step stays over the new page', async () => {
  const { page, problems } = await kit.openPage(signedIn, { storage: {} });
  const card = page.locator('[data-tour-card]');
  await card.waitFor();
  await page.keyboard.press('Control+3');
  await page.locator('[data-screen="mods"]').waitFor();
  await card.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => window.__quarvenTest.storeGet('quarven.tour.done')), '1');
  await shot(page, 'tour-left-home');

  await page.evaluate(() => window.__quarvenTest.storeSet('quarven.tour.done', ''));
  await page.evaluate(() => window.__quarvenTest.pageStoreSent());
  await page.reload();
  await card.waitFor();
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
  await page.locator('[data-tour][data-step="4"]').waitFor();
  await page.keyboard.press('Control+6');
  await page.locator('[data-screen="skins"]').waitFor();
  await page.waitForTimeout(500);
  assert.equal(await card.locator('h3').textContent(), 'Mods');
  const [spot, mods] = await page.evaluate(() =>
    ['[data-spotlight]', '[data-nav="mods"]'].map((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { x: r.x, y: r.y, right: r.right };
    }),
  );
  // The item touches the window's left edge: its ring is drawn inside the window, whole.
  assert.ok(mods.x < 8, `the rail item stands against the edge (${mods.x})`);
  assert.ok(Math.abs(spot.x - 2) < 1 && Math.abs(spot.y - (mods.y - 6)) < 1 && Math.abs(spot.right - (mods.right + 6)) < 1,
    `the light stays on the rail item, its ring inside the window (${JSON.stringify({ spot, mods })})`);
  await shot(page, 'tour-rail-step-over-skins');
  await page.keyboard.press('Escape');
  await card.waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
  await page.close();
});
