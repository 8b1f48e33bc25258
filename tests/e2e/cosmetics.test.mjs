// The cosmetics page in Chromium: the rail's Cosmetics, a hat on the 3D stage, wearing, buying
// with enough and too few credits, the achievements tab, an unlock notice and Home's shop link
// opening the page on their tab, and pictures for a person to look at. The cosmetics commands,
// the store, the web account and the skin profile are scripted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { answerSignedIn, canvasInk, pngPixels, shot, startKit } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const STORE = { online: true, currency: 'EUR', packages: [{ id: 'p1200', kind: 'credits', credits: 1200, price: 9.99 }] };
const RECORD = {
  capes: [
    { id: 'dragon', name: 'Dragon', price: 400 },
    { id: 'galaxy', name: 'Galaxy', price: 250, description: 'A sky full of stars.' },
    { id: 'haunted', name: 'Haunted', price: 300, event: 'halloween', available: false },
    { id: 'vip_cape', name: 'VIP cape' },
  ],
  hats: [
    { id: 'crown', name: 'Crown', price: 200 },
    { id: 'witch_hat', name: 'Witch hat', price: 1200 },
    { id: 'first_blood', name: 'First blood' },
  ],
  accessories: [{ id: 'speedrunner', name: 'Speedrunner', price: 100 }],
  pets: [],
  killEffects: [
    { id: 'lightning', name: 'Lightning' },
    { id: 'confetti', name: 'Confetti', price: 150 },
  ],
  unlocked: ['dragon', 'crown', 'lightning', 'first_blood'],
  equipped: 'dragon',
  equippedKillEffect: 'lightning',
  credits: 350,
};
const ACHIEVEMENTS = {
  points: 30,
  maxPoints: 1250,
  achievements: [
    { id: 'first_blood', name: 'First blood', category: 'starter', done: true, unlockedAt: '2026-11-02T10:00:00Z', points: 10, rarity: 64, slot: 'hat', progress: 1, goal: 1 },
    { id: 'grinder', name: 'Grinder', description: 'Play 100 hours.', category: 'playtime', done: false, progress: 42.5, goal: 100, points: 20, rarity: 12.6, slot: 'cape' },
    { id: 'ghost', name: '???', category: 'secret', hidden: true, done: false, progress: 0, goal: 1, points: 50, rarity: 0.42, slot: 'pet' },
    { id: 'pvp_legend', name: 'PvP legend', category: 'pvp_legend', done: true, points: 20, rarity: 3, slot: 'cape', progress: 1, goal: 1 },
  ],
};

// A 64x64 skin, blue-grey with a magenta face, as a PNG data address.
function skinAddress() {
  const raw = Buffer.alloc(64 * (1 + 64 * 4));
  for (let y = 0; y < 64; y++) {
    raw[y * (1 + 256)] = 0;
    for (let x = 0; x < 64; x++) {
      const face = x >= 8 && x < 16 && y >= 8 && y < 16;
      const used = (y < 16 && x < 32) || (y >= 16 && y < 32 && x >= 16 && x < 56) || (y >= 48 && x >= 16 && x < 48);
      const at = y * (1 + 256) + 1 + x * 4;
      const [r, g, b] = face ? [255, 0, 255] : [74, 111, 165];
      [raw[at], raw[at + 1], raw[at + 2], raw[at + 3]] = [r, g, b, used || face ? 255 : 0];
    }
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(64, 0);
  ihdr.writeUInt32BE(64, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const png = Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
  return `data:image/png;base64,${png.toString('base64')}`;
}
const SKIN = skinAddress();

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

function signedIn(c, more = {}) {
  answerSignedIn(c, ALEX);
  c.answer('player_skin', { ok: SKIN });
  c.answer('connection_check', { ok: 'online' });
  c.answer('list_versions', { ok: { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [] } });
  c.answer('servers_custom', { ok: [] });
  c.answer('store_get', { ok: STORE });
  c.answer('skin_profile', { ok: { name: 'Alex', skins: [{ id: 's', state: 'ACTIVE', variant: 'CLASSIC', url: 'https://textures.example/s' }], capes: [] } });
  c.answer('me_get', { by: (a) => (a.path === '/v1/me/achievements' ? { ok: ACHIEVEMENTS } : { error: 'Not found on the Quarven website.', code: 'not-found' }) });
  c.answer('cosmetics_get', { ok: more.record ?? RECORD });
  if (more.fill) more.fill(c);
}

const scriptErrors = (problems) => problems.filter((p) => !p.startsWith('Failed to load resource'));
const stage = (page) => page.locator('[data-stage]');

async function openCosmetics(page) {
  await page.locator('[data-body="shell"]').waitFor();
  await page.evaluate(() => window.__quarvenTest.setReduceMotion(true));
  await page.getByRole('button', { name: 'Cosmetics' }).first().click();
  await page.locator('[data-cosmetics]').waitFor();
}

// The stage has drawn the player (or gone flat) and a few frames since.
async function stageSettled(page) {
  await page.locator('[data-stage] .preview:not(:has(.spinner))').waitFor({ timeout: 60000 });
  await page.waitForTimeout(500);
}

// The most common opaque colour of a hat's model texture.
async function textureColour(page, id) {
  const file = join(process.env.QUARVEN_FRONTEND_DIR, 'generated', 'pictures', `model-hat-${id}.png`);
  const { px } = await pngPixels(page, readFileSync(file));
  const counts = new Map();
  for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 200) {
    const key = `${px[i]},${px[i + 1]},${px[i + 2]}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
}

// How many pixels of the element's screenshot show the texture colour under the stage's light.
// The viewer's output reads a texture's colour as linear, so a face shows k × (colour ^ 2.2):
// the same hue at any brightness from k = 0.15 up, which canvasInk's plain nearness misses.
// Counted in the page, so only the count crosses back.
async function shadeCount(page, locator, colour) {
  const png = (await locator.screenshot()).toString('base64');
  return page.evaluate(
    async ([b64, colour]) => {
      const image = new Image();
      image.src = `data:image/png;base64,${b64}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      [canvas.width, canvas.height] = [image.width, image.height];
      const ctx = canvas.getContext('2d');
      ctx.drawImage(image, 0, 0);
      const px = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      const c = colour.map((v) => 255 * (v / 255) ** 2.2);
      const cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
      let count = 0;
      for (let i = 0; i < px.length; i += 4) {
        const k = (px[i] * c[0] + px[i + 1] * c[1] + px[i + 2] * c[2]) / cc;
        const off = Math.hypot(px[i] - k * c[0], px[i + 1] - k * c[1], px[i + 2] - k * c[2]);
        if (k >= 0.15 && off < 12) count++;
      }
      return count;
    },
    [png, colour],
  );
}

test('hats: a selected hat shows on the 3D stage; Wear sends the slot and the id and says so', async () => {
  const { page, problems, commands } = await kit.openPage((c) => signedIn(c, { fill: (s) => s.answer('cosmetics_equip', { ok: { equipped: 'crown' } }) }));
  await openCosmetics(page);
  await page.locator('[data-tab="capes"][aria-selected="true"]').waitFor();
  await page.locator('[data-card="dragon"]').waitFor();
  await stageSettled(page);
  await shot(page, 'cosmetics-capes');

  await page.locator('[data-tab="hats"]').click();
  await page.locator('[data-card="witch_hat"]').click();
  await stageSettled(page);
  const gold = await textureColour(page, 'crown');
  const bare = await canvasInk(page, stage(page));
  assert.ok(bare.ink > 0.05, 'the player stands on the stage');
  const without = await shadeCount(page, stage(page), gold);
  await page.locator('[data-card="crown"]').click();
  await stageSettled(page);
  const worn = await shadeCount(page, stage(page), gold);
  await shot(page, 'cosmetics-hats-crown');
  assert.ok(worn > without + 50, `the crown's colour ${gold} shows on the stage (${worn} > ${without})`);

  await page.locator('[data-act="wear"]').click();
  assert.deepEqual(await commands.waitForCalls('cosmetics_equip'), [{ slot: 'hat', id: 'crown' }]);
  await page.getByText('Wearing Crown', { exact: true }).waitFor();
  await page.locator('[data-card="crown"][data-worn]').waitFor();
  assert.deepEqual(scriptErrors(problems), []);
  await page.close();
});

test('buying: refused for credits opens the store with the need; a purchase counts the balance down', async () => {
  // The service keeps the purchase: the reload the refusal starts may land after it.
  const record = { ...RECORD, credits: 1300 };
  let bought = false;
  const { page, problems, commands } = await kit.openPage((c) =>
    signedIn(c, {
      record,
      fill: (s) => {
        const buy = () => ((bought = true), { ok: { credits: 1050 } });
        s.answer('cosmetics_buy', { error: 'You need 1,200 credits but you have 350' }, { by: buy });
        const now = () => ({ ok: bought ? { ...record, credits: 1050, unlocked: [...record.unlocked, 'galaxy'] } : record });
        s.answer('cosmetics_get', { by: now });
      },
    }),
  );
  await openCosmetics(page);
  await page.locator('[data-tab="hats"]').click();
  await page.locator('[data-card="witch_hat"]').click();
  await page.locator('[data-act="buy"]').click();
  await page.locator('[data-buy-dialog]').waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'cosmetics-buy-dialog');
  await page.locator('[data-act="confirm-buy"]').click();
  assert.deepEqual(await commands.waitForCalls('cosmetics_buy'), [{ item: 'witch_hat' }]);
  await page.getByText('You need 850 more credits', { exact: true }).waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await commands.waitForAnswers('cosmetics_get', commands.callsOf('cosmetics_get').length);

  await page.locator('[data-tab="capes"]').click();
  await page.locator('[data-card="galaxy"]').click();
  await page.locator('[data-act="buy"]').click();
  await page.locator('[data-act="confirm-buy"]').click();
  await page.getByText('Bought Galaxy', { exact: true }).waitFor();
  await page.locator('[data-credits]', { hasText: '1,050' }).waitFor();
  // The detail shows the bought item as owned once it has redrawn, which a loaded machine can delay.
  await page.locator('[data-detail="galaxy"] [data-act="wear"]').first().waitFor();
  assert.equal(await page.locator('[data-detail="galaxy"] [data-act="wear"]').count(), 1);
  assert.deepEqual(scriptErrors(problems), []);
  await page.close();
});

test('short of credits, kill effects over the stage, a failed load and the placeholders', async () => {
  let mode = 'ok';
  let release;
  const held = new Promise((r) => (release = r));
  const answers = { ok: { ok: RECORD }, hold: { until: held, ok: RECORD }, fail: { error: 'The service is down.' } };
  const { page, problems } = await kit.openPage((c) => signedIn(c, { fill: (s) => s.answer('cosmetics_get', { by: () => answers[mode] }) }));
  await openCosmetics(page);
  await page.locator('[data-tab="hats"]').click();
  await page.locator('[data-card="witch_hat"]').click();
  await page.locator('[data-need="850"]').waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'cosmetics-short');
  await page.locator('[data-tab="killEffects"]').click();
  await page.locator('[data-stage-effect="lightning"]').waitFor();
  await stageSettled(page);
  await shot(page, 'cosmetics-kill-effect');

  // A new player's page starts from nothing: placeholders while the record is on its way.
  mode = 'hold';
  await page.evaluate(() => window.__quarvenTest.setCommunityOwner('someone-else'));
  await page.evaluate(() => void window.__quarvenTest.loadCosmetics());
  await page.locator('[data-placeholder]').first().waitFor();
  assert.equal(await page.locator('[data-placeholder]').count(), 8);
  await page.waitForTimeout(300);
  await shot(page, 'cosmetics-placeholders');
  mode = 'fail';
  await page.evaluate(() => window.__quarvenTest.setCommunityOwner('a-third-one'));
  await page.evaluate(() => void window.__quarvenTest.loadCosmetics());
  await page.locator('[data-load-failed]').waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'cosmetics-load-failed');
  release();
  assert.deepEqual(scriptErrors(problems), []);
  await page.close();
});

test('achievements with their filters; an unlock notice and Home\'s shop link open the page on their tab', async () => {
  kit.services.LAUNCHER_SERVICE.json('/v1/events/current', {
    id: 'halloween',
    name: 'Halloween',
    until: new Date(Date.now() + 10 * 86400_000).toISOString(),
    text: 'Spooky capes.',
  });
  const { page, problems } = await kit.openPage((c) => signedIn(c));
  await page.locator('[data-body="shell"]').waitFor();
  await page.evaluate(() => window.__quarvenTest.setReduceMotion(true));
  await page.getByRole('button', { name: 'To the shop' }).click();
  await page.locator('[data-tab="capes"][aria-selected="true"]').waitFor();

  await page.locator('[data-tab="achievements"]').click();
  await page.locator('[data-ach="grinder"]').waitFor();
  const groups = await page.locator('[data-ach-group]').evaluateAll((gs) => gs.map((g) => g.dataset.achGroup));
  assert.deepEqual(groups, ['starter', 'playtime', 'secret', 'other']);
  assert.equal(await page.locator('[data-ach="ghost"] [data-ach-state]').innerText(), '???');
  await page.waitForTimeout(300);
  await shot(page, 'cosmetics-achievements');
  await page.locator('[data-ach-filter="done"]').click();
  await page.locator('[data-ach="grinder"]').waitFor({ state: 'detached' });
  assert.equal(await page.locator('[data-ach-total]').innerText(), '2 / 4');
  await page.waitForTimeout(300);
  await shot(page, 'cosmetics-achievements-earned');
  await page.locator('[data-ach="first_blood"]').click();
  await page.locator('[data-tab="hats"][aria-selected="true"]').waitFor();
  await page.locator('[data-detail="first_blood"]').waitFor();

  await page.getByRole('button', { name: 'Home' }).first().click();
  await page.evaluate(() => {
    const t = window.__quarvenTest;
    t.openNotification({ id: 'unlock:confetti', kind: 'unlock', title: 'You unlocked Confetti', text: '', item: 'confetti', action: { type: 'cosmetics', tab: 'killEffects' } });
  });
  await page.locator('[data-tab="killEffects"][aria-selected="true"]').waitFor();
  assert.deepEqual(scriptErrors(problems), []);
  await page.close();
});
