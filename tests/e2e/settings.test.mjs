// The settings page in Chromium: its sections and search, the General switches saved by the
// program's own get_settings and set_settings on the kit's data folder, and the Appearance
// card's look kept over a reload. Sign-in and, where a screen needs it, system_info are
// scripted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const STEVE = { id: '8667ba71b85a4004af54457a9734eed7', name: 'Steve' };
const VERSIONS = { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [], quarvenVersion: '2.3.0' };
const PICTURE = join(process.env.QUARVEN_FRONTEND_DIR, 'src', 'assets', 'icon.png');

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

function signedIn(c, accounts = [ALEX]) {
  answerSignedIn(c, ALEX, accounts);
  c.answer('list_versions', { ok: VERSIONS });
}

const shown = (page) => page.locator('[data-shown]').getAttribute('data-shown');
const sections = (page) => page.locator('[data-section]').evaluateAll((els) => els.map((e) => e.getAttribute('data-section')));
const updateSwitch = (page) => page.locator('[data-row="updateOnClose"] [role="switch"]');

async function openSettings(page) {
  await page.locator('[data-body="shell"]').waitFor();
  await page.locator('[data-page="settings"]').click();
  await page.locator('[data-screen="settings"] :is([data-shown], [data-notice])').waitFor();
  await page.waitForTimeout(500);
}

async function choose(page, id) {
  await page.locator(`[data-section="${id}"]`).click();
  await page.locator(`[data-shown="${id}"]`).waitFor();
  await page.waitForTimeout(500);
}

test('General from the rail: turning off updates on close is saved by the program and still off after a reload', async () => {
  const { page, commands, problems } = await kit.openPage(signedIn);
  await openSettings(page);
  assert.equal(await shown(page), 'general');
  assert.deepEqual(await sections(page), ['general', 'appearance', 'game', 'storage', 'account', 'connected', 'privacy', 'help']);
  assert.equal(await updateSwitch(page).getAttribute('aria-checked'), 'true');
  await shot(page, 'settings-general');

  await updateSwitch(page).click();
  const [saved] = await commands.waitForAnswers('set_settings');
  assert.equal(saved.settings.updateOnClose, false);
  assert.equal(saved.settings.memoryMb, 4096);
  await page.waitForFunction(() => document.querySelector('[data-row="updateOnClose"] [role="switch"]').getAttribute('aria-checked') === 'false');
  assert.equal(JSON.parse(readFileSync(join(kit.dataDir, 'config.json'), 'utf8')).updateOnClose, false);

  await page.evaluate(() => window.__quarvenTest.pageStoreSent());
  await page.reload();
  await page.waitForFunction(() => window.__quarvenTest);
  const answer = await page.evaluate(() => window.__quarvenTest.callCommand('get_settings'));
  assert.equal(answer.updateOnClose, false);
  await openSettings(page);
  assert.equal(await updateSwitch(page).getAttribute('aria-checked'), 'false');
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
  await page.close();
});

// Every drop-down opens the page's own list, never the engine's white menu, and takes a
// select's keys: the language menu by mouse, then by the keyboard alone.
test("the language menu opens the page's own list; arrows, typing, Escape and Enter work as a select's", async () => {
  const { page, problems } = await kit.openPage(signedIn);
  await openSettings(page);
  const menu = page.locator('[data-shown="general"] select');
  const list = page.locator('[data-select-list]');
  const highlighted = () => list.locator('[role="option"].active .text').textContent();
  const language = () => page.evaluate(() => document.documentElement.lang);

  await menu.click();
  await list.waitFor();
  assert.equal(await list.locator('[role="option"]').count(), 12);
  assert.equal(await list.locator('[aria-selected="true"] .text').textContent(), 'Automatic (English)');
  const [listColour, surface] = await list.evaluate((el) => [
    getComputedStyle(el).backgroundColor,
    getComputedStyle(document.body.appendChild(Object.assign(document.createElement('div'), { className: 'card' }))).backgroundColor,
  ]);
  assert.equal(listColour, surface, "the list has the page's card colour");
  await shot(page, 'select-language-open');
  await page.locator('[data-shown="general"] h2').click();
  await list.waitFor({ state: 'detached' });

  // Enter opens, the arrows move, Escape leaves the choice as it was.
  await menu.focus();
  await page.keyboard.press('Enter');
  await list.waitFor();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await highlighted(), 'Deutsch');
  await page.keyboard.press('Escape');
  await list.waitFor({ state: 'detached' });
  assert.equal(await menu.inputValue(), 'auto');
  assert.equal(await language(), 'en');

  // Typing a name's start picks it, even closed; open, Enter takes the highlighted one.
  await page.keyboard.type('de');
  await page.waitForFunction(() => document.documentElement.lang === 'de');
  assert.equal(await menu.inputValue(), 'de');
  assert.equal(await page.locator('[data-shown="general"] .card-title').textContent(), 'Allgemein');
  await page.waitForTimeout(1100);
  await page.keyboard.press('Enter');
  await list.waitFor();
  await shot(page, 'select-language-open-de');
  await page.keyboard.type('en');
  assert.equal(await highlighted(), 'English');
  await page.waitForTimeout(1100);
  await page.keyboard.press('Enter');
  await list.waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  assert.equal(await menu.inputValue(), 'en');
  await page.evaluate(() => window.__quarvenTest.setLanguage('auto'));
  assert.deepEqual(problems, []);
  await page.close();
});

test('Appearance: theme, accent, corners and size change the root and stay after a reload; a picked picture becomes the background', async () => {
  const { page } = await kit.openPage(signedIn);
  await openSettings(page);
  await choose(page, 'appearance');
  const card = page.locator('[data-card="appearance"]');
  await card.locator('[data-theme="ocean"]').click();
  await card.locator('[data-swatch="#4fcf74"]').click();
  await card.locator('[data-corners="round"]').click();
  await card.locator('[data-scale="1.25"]').click();
  const tokens = () =>
    page.evaluate(() => {
      const root = document.documentElement;
      const css = getComputedStyle(root);
      return {
        bg: css.getPropertyValue('--bg').trim(),
        gold: css.getPropertyValue('--gold').trim(),
        radius: css.getPropertyValue('--radius').trim(),
        zoom: root.style.getPropertyValue('zoom'),
        body: getComputedStyle(document.body).backgroundColor,
      };
    });
  const expected = { bg: '#07131c', gold: '#4fcf74', radius: '10px', zoom: '1.25', body: 'rgb(7, 19, 28)' };
  assert.deepEqual(await tokens(), expected);
  assert.equal(await card.locator('[data-theme="ocean"]').getAttribute('aria-pressed'), 'true');

  await page.evaluate(() => window.__quarvenTest.pageStoreSent());
  await page.reload();
  await page.locator('[data-body="shell"]').waitFor();
  assert.deepEqual(await tokens(), expected);
  await openSettings(page);
  await choose(page, 'appearance');
  assert.equal(await page.locator('[data-scale="1.25"]').getAttribute('aria-pressed'), 'true');
  assert.equal(await page.locator('[data-corners="round"]').getAttribute('aria-pressed'), 'true');

  // Back to the default size, so the screenshots show the page as most players see it.
  await page.locator('[data-scale="1"]').click();
  assert.equal(await page.locator('input[type="range"]').count(), 0);
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('[data-look="pick"]').click()]);
  await chooser.setFiles(PICTURE);
  await page.waitForFunction(() => document.documentElement.classList.contains('has-bg'));
  const background = await page.evaluate(() => ({
    image: getComputedStyle(document.documentElement).getPropertyValue('--bg-image').trim(),
    stored: JSON.parse(window.__quarvenTest.storeGet('quarven.appearance')).background,
    layer: getComputedStyle(document.body, '::before').backgroundImage,
  }));
  assert.match(background.stored, /^data:image\/jpeg;base64,/);
  assert.equal(background.image, `url("${background.stored}")`);
  assert.match(background.layer, /^url\("data:image\/jpeg;base64,/);
  const slider = page.locator('input[type="range"]');
  await slider.waitFor();
  assert.deepEqual(await slider.evaluate((s) => [s.min, s.max, s.step, s.value]), ['0.2', '0.9', '0.05', '0.6']);
  await page.waitForTimeout(300);
  await shot(page, 'settings-appearance-background');
  await page.evaluate(() => window.__quarvenTest.resetAppearance());
  await page.close();
});

test('the search: "theme" shows only Appearance, "java" nothing; Appearance is shown again after Home', async () => {
  const { page } = await kit.openPage(signedIn);
  await openSettings(page);
  const field = page.getByPlaceholder('Search settings');
  await field.fill('theme');
  assert.deepEqual(await sections(page), ['appearance']);
  assert.equal(await shown(page), 'appearance');
  await field.fill('java');
  await page.getByText('Nothing found.').waitFor();
  assert.deepEqual(await sections(page), []);
  await page.waitForTimeout(300);
  await shot(page, 'settings-no-match');

  await field.fill('');
  await choose(page, 'appearance');
  await page.locator('[data-page="home"]').click();
  await page.locator('[data-screen="settings"]').waitFor({ state: 'detached' });
  await openSettings(page);
  assert.equal(await shown(page), 'appearance');
  await page.close();
});

test('Account with the keyring warning, Help, and the load error', async () => {
  const { page } = await kit.openPage((c) => {
    signedIn(c, [ALEX, STEVE]);
    c.answer('system_info', { ok: { totalMemoryMb: 16384, javaReady: [], os: 'linux', keyring: 'session' } });
  });
  await openSettings(page);
  await choose(page, 'account');
  const account = page.locator('[data-card="account"]');
  assert.equal((await account.locator('[data-account="who"]').textContent()).trim(), 'Signed in as Alex');
  assert.match(await account.locator('[data-account="hint"]').textContent(), /^\s*2 accounts saved on this PC\./);
  await account.locator('[data-account="keyring"]').waitFor();
  await shot(page, 'settings-account-keyring');

  await choose(page, 'help');
  assert.match(await page.locator('[data-about]').textContent(), /Quarven Launcher 0\.7\.32, made by /);
  await shot(page, 'settings-help');
  await page.close();

  const failing = await kit.openPage((c) => {
    signedIn(c);
    c.answer('get_settings', { error: "Couldn't read the settings: permission denied." });
  });
  await openSettings(failing.page);
  await failing.page.locator('[data-notice="error"]').waitFor();
  assert.equal(
    (await failing.page.locator('[data-notice="error"]').innerText()).replace(/\s+/g, ' ').trim(),
    "Couldn't load the settings Couldn't read the settings: permission denied. Try again",
  );
  await shot(failing.page, 'settings-load-error');
  await failing.page.close();
});
