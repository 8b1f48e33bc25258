// The buy-credits dialog in Chromium: the packs with the VIP card, a need with its covering
// pack, a checkout that the back end opens, the watch that sees the credits arrive once the
// window has focus again, the store page link, and the states without packs. The store, the
// checkout, the cosmetics record and the opener are scripted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { answerSignedIn, startKit, shot } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const STORE = {
  online: true,
  currency: 'EUR',
  packages: [
    { id: 'vip', kind: 'vip', name: 'Quarven VIP', price: 19.99 },
    { id: 'p200', kind: 'credits', credits: 200, price: 1.99 },
    { id: 'p500', kind: 'credits', credits: 500, price: 4.99, bonusPercent: 20, name: 'Value pack' },
    { id: 'p1200', kind: 'credits', credits: 1200, price: 9.99, bonusPercent: 35 },
  ],
};

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

function signedIn(c, store = STORE) {
  answerSignedIn(c, ALEX);
  c.answer('connection_check', { ok: 'online' });
  c.answer('list_versions', { ok: { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [] } });
  c.answer('me_get', { error: 'Not found on the Quarven website.', code: 'not-found' });
  c.answer('servers_custom', { ok: [] });
  c.answer('store_get', { ok: store });
}

const dialog = (page) => page.getByRole('dialog');
const scriptErrors = (problems) => problems.filter((p) => !p.startsWith('Failed to load resource'));

async function openStore(page, need) {
  await page.locator('[data-body="shell"]').waitFor();
  await page.evaluate((n) => window.__quarvenTest.openStore(n), need);
  await dialog(page).locator('[data-pack]').first().waitFor();
  await page.waitForTimeout(400);
}

test('a need shows its covering pack; Buy opens the checkout, and the credits are noticed after a window focus', async () => {
  let release;
  const released = new Promise((r) => (release = r));
  // The balance the service holds; the notices read it too.
  let credits = 100;
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('store_checkout', { ok: 'https://checkout.tebex.io/checkout/abc', until: released });
    c.answer('cosmetics_get', { by: () => ({ ok: { credits } }) });
  });
  await openStore(page, 250);
  await dialog(page).getByText('You need 250 more credits', { exact: true }).waitFor();
  await dialog(page).getByText('The highlighted pack covers it.', { exact: true }).waitFor();
  assert.equal(await dialog(page).locator('[data-store-vip]').count(), 0);
  assert.deepEqual(await dialog(page).locator('[data-pack][data-best]').evaluateAll((rows) => rows.map((r) => r.dataset.pack)), ['p500']);
  const gold = await dialog(page).locator('[data-pack] button.accent').evaluateAll((bs) => bs.map((b) => b.dataset.buy));
  assert.deepEqual(gold, ['p500']);
  await shot(page, 'store-need');

  await dialog(page).locator('[data-buy="p500"]').click();
  assert.deepEqual(await commands.waitForCalls('store_checkout'), [{ packageId: 'p500' }]);
  await dialog(page).locator('[data-buy="p500"]', { hasText: 'Opening…' }).waitFor();
  assert.equal(await dialog(page).locator('[data-buy]:not([disabled])').count(), 0);
  await shot(page, 'store-opening');
  release();
  await page.getByText('Checkout opened in your browser', { exact: true }).waitFor();
  await dialog(page).waitFor({ state: 'detached' });
  assert.equal(commands.callsOf('window.open').length, 0);

  credits = 600;
  const before = commands.callsOf('cosmetics_get').length;
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.getByText('Credits added: +500', { exact: true }).waitFor();
  assert.ok(commands.callsOf('cosmetics_get').length > before);
  assert.equal(await page.evaluate(() => window.__quarvenTest.StoreState.credited), 1);
  assert.deepEqual(scriptErrors(problems), []);
  await page.close();
});

test('the packs with the VIP card; "Store and terms" opens the store page; a refusal stays in the dialog', async () => {
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('cosmetics_get', { ok: { credits: 40 } });
    c.answer('store_checkout', { error: 'Slow down!', code: 'slow-down' });
  });
  await openStore(page, 0);
  await dialog(page).getByText('Quarven VIP', { exact: true }).first().waitFor();
  await dialog(page).getByText('+20% bonus', { exact: true }).waitFor();
  assert.equal(await dialog(page).locator('[data-pack] button.accent').count(), 3);
  await shot(page, 'store-packs');

  await dialog(page).getByRole('button', { name: 'Store and terms' }).click();
  const [opened] = await commands.waitForCalls('window.open');
  assert.equal(opened.url, 'https://quarven.net/store');

  await dialog(page).locator('[data-buy="p200"]').click();
  await dialog(page).getByText('Too many requests. Wait a minute and try again.', { exact: true }).waitFor();
  assert.equal(await dialog(page).locator('[data-buy]:disabled').count(), 0);
  await shot(page, 'store-error');
  assert.deepEqual(scriptErrors(problems), []);
  await page.close();
});

test('offline and coming soon', async () => {
  const { page, problems } = await kit.openPage((c) => signedIn(c, { online: false, packages: [] }));
  await page.locator('[data-body="shell"]').waitFor();
  await page.evaluate(() => window.__quarvenTest.openStore(0));
  await dialog(page).getByText('Buying credits is coming soon', { exact: true }).waitFor();
  assert.equal(await dialog(page).getByRole('button', { name: 'Store and terms' }).count(), 0);
  await page.waitForTimeout(400);
  await shot(page, 'store-soon');

  await page.evaluate(() => {
    window.__quarvenTest.ConnectionState.state = 'offline';
    window.__quarvenTest.openStore(120);
  });
  await dialog(page).getByText('Buying credits needs the internet.', { exact: true }).waitFor();
  await dialog(page).getByText('You need 120 more credits', { exact: true }).waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'store-offline');
  assert.deepEqual(scriptErrors(problems), []);
  await page.close();
});
