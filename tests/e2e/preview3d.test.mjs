// The 3D player preview in Chromium's WebGL: a skin with a magenta face drawn in 3D, what the
// player wears framed, the 3D code loaded only when a preview first shows, the real viewer's
// player frames, and pictures for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, shot, canvasInk } from './support/kit.mjs';

const MAGENTA = [255, 0, 255];
let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

// A 64x64 skin painted blue-grey with a pure magenta face, as a data address.
function magentaSkin() {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 64;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#4a6fa5';
  for (const [x, y, w, h] of [[0, 0, 32, 16], [16, 16, 40, 16], [16, 48, 32, 16]]) ctx.fillRect(x, y, w, h);
  ctx.fillStyle = '#ff00ff';
  ctx.fillRect(8, 8, 8, 8);
  return canvas.toDataURL('image/png');
}

async function showPreview(page, props) {
  await page.evaluate(async (p) => {
    const skin = p.skin === 'magenta' ? window.__magentaSkin : p.skin;
    window.__preview = await window.__quarvenTest.showPreview({ ...p, skin });
  }, props);
  await settled(page);
}

async function update(page, change) {
  await page.evaluate((c) => window.__preview.update(c), change);
  await settled(page);
}

// The skin has loaded (or the preview went flat) and a few frames have been drawn.
async function settled(page) {
  await page.locator('[data-harness="preview"] .preview:not(:has(.spinner))').waitFor({ timeout: 60000 });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
}

async function openStill(fill) {
  const opened = await kit.openPage(fill);
  await opened.page.evaluate(`window.__magentaSkin = (${magentaSkin})()`);
  await opened.page.evaluate(() => window.__quarvenTest.setReduceMotion(true));
  return opened;
}

const stage = (page) => page.locator('[data-harness="preview"]');

test('the magenta skin is drawn in 3D, and what is worn changes the picture', async () => {
  const { page, problems, outside } = await openStill();
  await showPreview(page, { skin: 'magenta', pose: 'idle' });
  assert.equal(await stage(page).getAttribute('data-webgl'), 'yes', 'Chromium gives a WebGL context');
  assert.equal(await page.locator('[data-harness="preview"] .flat').count(), 0, 'drawn in 3D');
  const bare = await canvasInk(page, stage(page), MAGENTA);
  assert.ok(bare.ink > 0.08, `the player covers ${bare.ink} of the box`);
  assert.ok(bare.near > 50, `the magenta face shows (${bare.near} pixels)`);

  await update(page, { hat: 'crown' });
  const crown = await canvasInk(page, stage(page), MAGENTA);
  assert.ok(crown.top < bare.top, `the crown reaches above the bare head (${crown.top} < ${bare.top})`);

  await update(page, { hat: 'floating_crown' });
  const floating = await canvasInk(page, stage(page), MAGENTA);
  assert.ok(floating.near < bare.near, `the camera steps back (${floating.near} < ${bare.near} magenta pixels)`);
  assert.deepEqual(problems, []);
  assert.deepEqual(outside, []);
  await page.close();
});

test("the 3D code loads only when the first preview shows; the entry chunk has none of it; the real viewer's player has the stand-in's frames", async () => {
  const { page, problems } = await kit.openPage();
  const scripts = [];
  page.on('request', (r) => r.url().endsWith('.js') && scripts.push(new URL(r.url()).pathname));
  const entry = await page.evaluate(() => new URL(document.querySelector('script[type="module"]').src).pathname);
  assert.match(entry, /^\/assets\/[\w-]+-[\w-]+\.js$/);
  const entryText = await page.evaluate((p) => fetch(p).then((r) => r.text()), entry);
  assert.ok(!entryText.includes('WebGLRenderer'), 'no three in the entry chunk');
  assert.ok(!entryText.includes('SkinViewer'), 'no skin viewer in the entry chunk');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
  assert.deepEqual(scripts.filter((s) => s !== entry), [], 'nothing more before a preview');

  await page.evaluate(`window.__magentaSkin = (${magentaSkin})()`);
  await showPreview(page, { skin: 'magenta' });
  const loaded = scripts.filter((s) => s !== entry);
  assert.ok(loaded.length > 0);
  for (const s of loaded) assert.match(s, /^\/assets\/[\w.-]+-[\w-]+\.js$/);
  const texts = await page.evaluate((list) => Promise.all(list.map((p) => fetch(p).then((r) => r.text()))), loaded);
  assert.ok(texts.some((t) => t.includes('WebGLRenderer')), 'three came with the preview');

  const frames = await page.evaluate(() => window.__quarvenTest.viewerFrames());
  const round = (v) => v.map((n) => Math.round(n * 1000) / 1000 + 0);
  assert.deepEqual(round(frames.head), [0, 8, 0]);
  assert.deepEqual(round(frames.body), [0, 2, 0]);
  assert.deepEqual(problems, []);
  await page.close();
});

test('pictures: walking, worn, turned with a cape, an animated cape, the flat fallback', async () => {
  const { page, problems } = await kit.openPage();
  await page.evaluate(`window.__magentaSkin = (${magentaSkin})()`);
  await showPreview(page, { skin: 'magenta' });
  await shot(page, 'preview3d-walking');
  // From here on the player stands still, so the stage draws only when something changes.
  await page.evaluate(() => window.__quarvenTest.setReduceMotion(true));
  await update(page, { hat: 'beanie', accessory: 'beach_ball', pet: 'axolotl' });
  await shot(page, 'preview3d-worn');
  const cape = await page.evaluate(() => window.__quarvenTest.capeTextureOf('dragon'));
  await update(page, { hat: null, accessory: null, pet: null, cape, back: true });
  await shot(page, 'preview3d-turned-cape');
  const frames = await page.evaluate(() => window.__quarvenTest.capeFramesOf('galaxy'));
  assert.equal(frames.length, 16);
  await update(page, { cape: frames[0], capeFrames: frames });
  const first = await canvasInk(page, stage(page));
  await shot(page, 'preview3d-cape-frame-a');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 250)));
  await shot(page, 'preview3d-cape-frame-b');
  assert.ok(first.ink > 0);
  assert.deepEqual(problems, []);

  // A window without WebGL shows the skin flat with the message.
  await page.evaluate(() => {
    window.__preview.close();
    const real = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return String(kind).includes('webgl') ? null : real.call(this, kind, ...rest);
    };
  });
  await showPreview(page, { skin: 'magenta' });
  await page.locator('[data-harness="preview"] .flat canvas.skin-front').waitFor();
  const ink = await canvasInk(page, stage(page), MAGENTA);
  assert.ok(ink.near > 50, 'the flat face is magenta');
  assert.match(await stage(page).innerText(), /Couldn't show this skin in 3D\./);
  await shot(page, 'preview3d-flat');
  await page.close();
});
