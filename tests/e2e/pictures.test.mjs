// Cosmetic pictures in Chromium: the kill-effect drawings are the same pixels at the same time
// in every canvas and every page life, and a sheet of the pictures for a person to look at.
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

// For every drawing (and one id without drawing) at 0.5 s and 1.5 s: a hash of the pixels of
// two canvases each, and how many pixels got any ink.
function drawingHashes() {
  const t = window.__quarvenTest;
  const one = (id, time) => {
    const canvas = document.createElement('canvas');
    canvas.width = 80;
    canvas.height = 128;
    const ctx = canvas.getContext('2d');
    t.drawKillEffect(ctx, id, time, 80, 128, 0.86);
    const data = ctx.getImageData(0, 0, 80, 128).data;
    let hash = 2166136261;
    let ink = 0;
    for (let i = 0; i < data.length; i++) {
      hash = Math.imul(hash ^ data[i], 16777619) >>> 0;
      if (i % 4 === 3 && data[i]) ink++;
    }
    return { hash, ink };
  };
  const out = {};
  for (const id of [...t.killEffectIds, 'rainbow_trail']) out[id] = [0.5, 1.5].map((time) => [one(id, time), one(id, time)]);
  return out;
}

test('every kill-effect drawing gives the same pixels in two canvases and after a reload', async () => {
  const { page, problems } = await kit.openPage();
  const first = await page.evaluate(drawingHashes);
  assert.equal(Object.keys(first).length, 23);
  for (const [id, times] of Object.entries(first)) {
    for (const [a, b] of times) assert.deepEqual(a, b, `${id}: two canvases`);
    assert.ok(times.some(([a]) => a.ink > 0), `${id} draws something`);
  }
  await page.reload();
  await page.waitForFunction(() => window.__quarvenTest);
  assert.deepEqual(await page.evaluate(drawingHashes), first);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the picture files load at their sizes; a sheet of drawings, capes, strip frames, tiles and badges', async () => {
  const { page, problems } = await kit.openPage();
  const sizes = await page.evaluate(async () => {
    const t = window.__quarvenTest;
    const size = async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    };
    return {
      cape: await size(t.capeTextureOf('sakura')),
      frames: await Promise.all(t.capeFramesOf('galaxy').map(size)),
      strip: await size(t.spriteOf('galaxy').src),
      sprite: await size(t.spriteOf('crown').src),
    };
  });
  assert.deepEqual(sizes.cape, [256, 128]);
  assert.deepEqual(sizes.frames, Array(16).fill([256, 128]));
  assert.deepEqual([sizes.strip, sizes.sprite], [[40, 1024], [40, 64]]);

  await page.evaluate(() => (window.__hideSheet = window.__quarvenTest.showPictures('effects')));
  await page.locator('[data-showcase="effects"] canvas').nth(22).waitFor();
  await page.waitForTimeout(200);
  await shot(page, 'pictures-kill-effects');
  await page.evaluate(() => {
    window.__hideSheet();
    window.__hideSheet = window.__quarvenTest.showPictures('pictures');
  });
  await page.locator('[data-showcase="pictures"]').waitFor();
  for (const frame of [0, 1, 15]) {
    // The strip stopped in the middle of one frame.
    await page.addStyleTag({ content: `.strip { animation-play-state: paused !important; animation-delay: -${frame * 0.1 + 0.05}s !important; }` });
    await page.waitForTimeout(150);
    await shot(page, `pictures-sheet-frame-${frame}`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});
