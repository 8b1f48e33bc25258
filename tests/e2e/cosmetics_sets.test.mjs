// The cosmetics page's sets tab in Chromium: the set on sale with its countdown, two sets coming
// back and the VIP set; the chosen set dressing the 3D stage; buying a set through its dialog and
// wearing it; the VIP card before and after VIP; pictures for a person to look at. The
// cosmetics commands and the store are scripted and the page's clock is set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { answerSignedIn, shot, startKit } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const NOW = Date.parse('2026-03-06T12:00:00Z');
const at = (ms) => new Date(NOW + ms).toISOString();
const HOUR = 3_600_000;
const STORE = {
  online: true,
  currency: 'EUR',
  packages: [
    { id: 'p1200', kind: 'credits', credits: 1200, price: 9.99 },
    { id: 'vip', kind: 'vip', name: 'Quarven VIP', price: 9.99 },
  ],
};
const SPRING = ['galaxy', 'crown', 'wings', 'fox_spirit', 'firework'];
const VIP_ITEMS = ['vip_cape', 'vip_hat', 'vip_accessory', 'vip_pet', 'vip_kill_effect'];
const record = ({ owned = [], vip = false, until = at(2 * 24 * HOUR + 5 * HOUR) } = {}) => ({
  capes: [
    { id: 'galaxy', name: 'Galaxy', price: 500 },
    { id: 'frost', name: 'Frost', price: 200 },
    { id: 'vip_cape', name: 'VIP cape' },
  ],
  hats: [
    { id: 'crown', name: 'Crown', price: 200 },
    { id: 'santa_hat', name: 'Santa hat', price: 150 },
    { id: 'vip_hat', name: 'VIP hat' },
  ],
  accessories: [
    { id: 'wings', name: 'Wings', price: 300 },
    { id: 'speedrunner', name: 'Speedrunner', price: 100 },
    { id: 'ender_aura', name: 'Ender aura', price: 100 },
    { id: 'vip_accessory', name: 'VIP accessory' },
  ],
  pets: [
    { id: 'fox_spirit', name: 'Fox spirit', price: 600 },
    { id: 'vip_pet', name: 'VIP pet' },
  ],
  killEffects: [
    { id: 'firework', name: 'Firework', price: 300 },
    { id: 'vip_kill_effect', name: 'VIP kill effect' },
  ],
  sets: [
    {
      id: 'spring',
      name: 'Spring set',
      description: 'Fresh for the new season.',
      items: SPRING,
      fullPrice: 1000,
      price: owned.includes('spring') ? 0 : 800,
      owned: owned.includes('spring'),
      availableUntil: until,
    },
    { id: 'frost', name: 'Frost set', items: ['frost', 'santa_hat'], fullPrice: 350, price: 280, available: false, nextAvailable: '2026-06-01T00:00:00Z' },
    { id: 'trail', name: 'Trail set', items: ['speedrunner', 'ender_aura'], fullPrice: 200, price: 160, available: false, nextAvailable: '2026-03-20T00:00:00Z' },
    { id: 'quarven_vip', name: 'VIP set', items: VIP_ITEMS, priceEur: 9.99, packageId: 'vip' },
  ],
  unlocked: [...(owned.includes('spring') ? SPRING : []), ...(vip ? VIP_ITEMS : [])],
  credits: owned.includes('spring') ? 200 : 1000,
  vip,
});

let kit;
let skin;

// A 64x64 skin, blue-grey with a darker face, drawn by the browser as a data address.
async function drawSkin() {
  const blank = await kit.browser.newPage();
  const address = await blank.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 64;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#4a6fa5';
    for (const [x, y, w, h] of [[0, 0, 32, 16], [16, 16, 40, 16], [16, 48, 32, 16]]) ctx.fillRect(x, y, w, h);
    ctx.fillStyle = '#2d3e5c';
    ctx.fillRect(8, 8, 8, 8);
    return canvas.toDataURL('image/png');
  });
  await blank.close();
  return address;
}

before(async () => {
  kit = await startKit();
  skin = await drawSkin();
});

after(async () => {
  await kit?.close();
});

const scriptErrors = (problems) => problems.filter((p) => !p.startsWith('Failed to load resource'));
const stage = (page) => page.locator('[data-stage]');
const card = (page, id) => page.locator(`[data-set-card="${id}"]`);

// A PNG measured in the page: its RGBA bytes wait there as window.__setsPixels for `measure`
// (a page function of `arg`), and only the result crosses back, so a stage-sized picture is
// read quickly.
async function inPage(page, png, measure, arg) {
  await page.evaluate(async (b64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${b64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    [canvas.width, canvas.height] = [image.width, image.height];
    const ctx = canvas.getContext('2d');
    ctx.drawImage(image, 0, 0);
    window.__setsPixels = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  }, png.toString('base64'));
  return page.evaluate(measure, arg);
}

// The most common opaque colour of an item's model texture.
function modelColour(page, slot, id) {
  const file = join(process.env.QUARVEN_FRONTEND_DIR, 'generated', 'pictures', `model-${slot}-${id}.png`);
  return inPage(page, readFileSync(file), () => {
    const px = window.__setsPixels;
    const counts = new Map();
    for (let i = 0; i < px.length; i += 4)
      if (px[i + 3] > 200) {
        const key = `${px[i]},${px[i + 1]},${px[i + 2]}`;
        counts.set(key, (counts.get(key) ?? 0) + 1);
      }
    return [...counts].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
  });
}

// How many pixels of the stage show that colour under the stage's light: the viewer reads a
// texture's colour as linear, so a face shows k × (colour ^ 2.2) for some brightness k.
async function shadeCount(page, colour) {
  return inPage(page, await stage(page).screenshot(), (colour) => {
    const px = window.__setsPixels;
    const c = colour.map((v) => 255 * (v / 255) ** 2.2);
    const cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
    let count = 0;
    for (let i = 0; i < px.length; i += 4) {
      const k = (px[i] * c[0] + px[i + 1] * c[1] + px[i + 2] * c[2]) / cc;
      if (k >= 0.15 && Math.hypot(px[i] - k * c[0], px[i + 1] - k * c[1], px[i + 2] - k * c[2]) < 12) count++;
    }
    return count;
  }, colour);
}

async function stageSettled(page) {
  await page.locator('[data-stage] .preview:not(:has(.spinner))').waitFor({ timeout: 60000 });
  await page.waitForTimeout(700);
}

test('sets: the tab, the stage dressed by the featured set, buying it through the dialog, wearing it, the VIP card', async () => {
  let mode = 'new';
  const answers = {
    new: record(),
    bought: record({ owned: ['spring'] }),
    vip: record({ owned: ['spring'], vip: true, until: at(3 * HOUR + 20 * 60_000) }),
  };
  const { page, problems, commands } = await kit.openPage(
    (c) => {
      answerSignedIn(c, ALEX);
      c.answer('player_skin', { ok: skin });
      c.answer('connection_check', { ok: 'online' });
      c.answer('list_versions', { ok: { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [] } });
      c.answer('servers_custom', { ok: [] });
      c.answer('store_get', { ok: STORE });
      c.answer('skin_profile', { ok: { name: 'Alex', skins: [], capes: [] } });
      c.answer('me_get', { error: 'Not found on the Quarven website.', code: 'not-found' });
      c.answer('cosmetics_get', { by: () => ({ ok: answers[mode] }) });
      c.answer('cosmetics_buy_set', { by: () => ((mode = 'bought'), { ok: { credits: 200, unlocked: SPRING } }) });
      c.answer('cosmetics_equip', { by: (a) => ({ ok: { equipped: a.id } }) });
    },
    { beforeLoad: (p) => p.clock.setFixedTime(NOW) },
  );
  await page.locator('[data-body="shell"]').waitFor();
  await page.evaluate(() => window.__quarvenTest.setReduceMotion(true));
  await page.getByRole('button', { name: 'Cosmetics' }).first().click();
  await page.locator('[data-tab="sets"]').click();

  // On sale first, then back soonest first, then the VIP set; the set on sale is chosen.
  await card(page, 'spring').locator('[data-set-countdown]', { hasText: 'Ends in 2d 5h' }).waitFor();
  const order = await page.locator('[data-set-card]').evaluateAll((cs) => cs.map((c) => c.dataset.setCard));
  assert.deepEqual(order, ['spring', 'trail', 'frost', 'quarven_vip']);
  assert.equal(await card(page, 'trail').locator('[data-set-status]').textContent(), 'Back on Fri, Mar 20');
  assert.equal(await page.locator('[data-set-sale]').textContent(), 'On sale until Sun, Mar 8');
  await stageSettled(page);
  await shot(page, 'cosmetics-sets');

  // A set with nothing to show in 3D leaves the player bare; the featured set dresses them.
  await card(page, 'trail').click();
  await page.locator('[data-set-detail="trail"]').waitFor();
  await stageSettled(page);
  // The wings stand out beside the player; the set's kill effect plays over the head.
  const wings = await modelColour(page, 'accessory', 'wings');
  const bare = await shadeCount(page, wings);
  await card(page, 'spring').click();
  await page.locator('[data-stage-effect="firework"]').waitFor();
  await stageSettled(page);
  const dressed = await shadeCount(page, wings);
  assert.ok(dressed > bare + 50, `the set's wings ${wings} show on the stage (${dressed} > ${bare})`);
  await shot(page, 'cosmetics-sets-featured-stage');

  // Buying asks first; the confirm sends the set and the set is owned at once.
  const buy = page.locator('[data-act="buy-set"]');
  assert.equal((await buy.innerText()).trim(), 'Buy set for 800');
  await buy.click();
  await page.locator('[data-buy-set-dialog]').waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'cosmetics-sets-buy-dialog');
  assert.deepEqual(commands.callsOf('cosmetics_buy_set'), []);
  await page.locator('[data-act="confirm-buy-set"]').click();
  assert.deepEqual(await commands.waitForCalls('cosmetics_buy_set'), [{ set: 'spring' }]);
  await page.getByText('Bought the Spring set', { exact: true }).waitFor();
  await page.locator('[data-credits]', { hasText: '200' }).waitFor();

  await page.locator('[data-act="wear-set"]').click();
  const sent = await commands.waitForCalls('cosmetics_equip', 5);
  assert.deepEqual(sent, [
    { slot: 'cape', id: 'galaxy' },
    { slot: 'hat', id: 'crown' },
    { slot: 'accessory', id: 'wings' },
    { slot: 'pet', id: 'fox_spirit' },
    { slot: 'killEffect', id: 'firework' },
  ]);
  await page.getByText('Wearing the Spring set', { exact: true }).waitFor();
  await card(page, 'spring').locator('[data-owned-mark="ok"]', { hasText: 'Wearing' }).waitFor();

  // The VIP card before VIP: its price and Get VIP.
  const vip = card(page, 'quarven_vip');
  await vip.locator('[data-vip-price]', { hasText: 'One-time €9.99' }).waitFor();
  await vip.scrollIntoViewIfNeeded();
  await page.waitForTimeout(300);
  await shot(page, 'cosmetics-sets-vip');

  // After VIP, with the set on sale ending within a day.
  mode = 'vip';
  await page.evaluate(() => window.__quarvenTest.loadCosmetics());
  await vip.locator('[data-vip-thanks]').waitFor();
  await card(page, 'spring').locator('[data-set-countdown][data-hot]', { hasText: 'Ends in 3h 20m' }).waitFor();
  await card(page, 'spring').scrollIntoViewIfNeeded();
  await page.waitForTimeout(300);
  await shot(page, 'cosmetics-sets-ending-soon');
  await vip.click();
  await page.locator('[data-set-detail="quarven_vip"] [data-act="wear-set"]').waitFor();
  await vip.scrollIntoViewIfNeeded();
  await stageSettled(page);
  await shot(page, 'cosmetics-sets-vip-owned');
  assert.deepEqual(scriptErrors(problems), []);
  await page.close();
});
