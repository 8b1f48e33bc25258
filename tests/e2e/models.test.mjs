// The cosmetics' 3D models in Chromium's WebGL: every entry drawn at t = 0 on a stand-in player
// by one renderer, each visibly more than the bare stand-in, the same pixels after a reload,
// and sheets of hats, accessories and pets for a person to look at.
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

async function showSheet(page, kinds) {
  await page.evaluate(async (k) => (window.__hideModels = await window.__quarvenTest.showModels(k)), kinds);
  await page.locator('[data-showcase="models"][data-ready]').waitFor({ timeout: 120000 });
}

// Per cell: a hash of its pixels and how many of them differ from the bare stand-in's cell.
function sheetPixels() {
  const cells = [...document.querySelectorAll('[data-showcase="models"] canvas')];
  const read = (c) => c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const bare = read(cells[0]);
  let hash = 2166136261;
  const beyond = {};
  for (const cell of cells) {
    const data = read(cell);
    let differ = 0;
    for (let i = 0; i < data.length; i++) {
      hash = Math.imul(hash ^ data[i], 16777619) >>> 0;
      if (i % 4 === 0 && (data[i] !== bare[i] || data[i + 1] !== bare[i + 1] || data[i + 2] !== bare[i + 2] || data[i + 3] !== bare[i + 3])) differ++;
    }
    beyond[cell.dataset.model] = differ;
  }
  const webgl = document.querySelectorAll('canvas').length - cells.length;
  return { hash, beyond, webgl, bareInk: bare.some((v, i) => i % 4 === 3 && v > 0) };
}

test('the model sheet draws all 80 entries beyond the bare stand-in, the same after a reload', async () => {
  const { page, problems } = await kit.openPage();
  await showSheet(page);
  const first = await page.evaluate(sheetPixels);
  assert.equal(Object.keys(first.beyond).length, 81);
  assert.ok(first.bareInk, 'the stand-in is drawn');
  assert.equal(first.webgl, 0, 'the renderer draws off the page');
  for (const [id, differ] of Object.entries(first.beyond)) if (id !== 'bare') assert.ok(differ > 0, `${id} shows on the stand-in (${differ} pixels)`);
  await page.reload();
  await page.waitForFunction(() => window.__quarvenTest);
  await showSheet(page);
  assert.deepEqual(await page.evaluate(sheetPixels), first);
  assert.deepEqual(problems, []);
  await page.close();
});

test('sheets of hats, accessories and pets', async () => {
  const { page, problems } = await kit.openPage();
  for (const kind of ['hat', 'accessory', 'pet']) {
    await showSheet(page, [kind]);
    await shot(page, `models-${kind}`);
    await page.evaluate(() => window.__hideModels());
  }
  assert.deepEqual(problems, []);
  await page.close();
});
