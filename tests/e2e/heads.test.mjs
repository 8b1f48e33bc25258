// Player heads in Chromium: heads cut from skins drawn here, and the avatar services answered
// by routes of the test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit } from './support/kit.mjs';

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

// Draws skins at a scale, cuts their heads, and reads back a few pixels of each head as
// [r, g, b, a]: (4, 4) lies in the top row of the face, where the hat is drawn; (4, 20) and
// (60, 60) lie below it, on the face alone.
function cutSkins() {
  const t = window.__quarvenTest;
  const FACE = [200, 0, 0, 255];
  const HAT = [0, 0, 220, 255];
  const OLD_HAT = [0, 160, 0, 255];

  function canvas(w, h) {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return [c, c.getContext('2d')];
  }
  const fill = (ctx, [r, g, b, a], x, y, w, h) => {
    ctx.fillStyle = `rgba(${r},${g},${b},${a / 255})`;
    ctx.fillRect(x, y, w, h);
  };
  // The modern skin: a red face, and a hat layer whose top row alone is blue.
  function modern(scale) {
    const [c, ctx] = canvas(64 * scale, 64 * scale);
    ctx.scale(scale, scale);
    fill(ctx, FACE, 8, 8, 8, 8);
    fill(ctx, HAT, 40, 8, 8, 1);
    return c.toDataURL('image/png');
  }
  // The old 2:1 skin: a red face and the whole top-right quarter green, one pixel of it
  // given `alpha`.
  function old(alpha) {
    const [c, ctx] = canvas(64, 32);
    fill(ctx, FACE, 8, 8, 8, 8);
    fill(ctx, OLD_HAT, 32, 0, 32, 32);
    const px = ctx.getImageData(33, 1, 1, 1);
    px.data[3] = alpha;
    ctx.putImageData(px, 33, 1);
    return c.toDataURL('image/png');
  }
  async function pixels(src) {
    const img = new Image();
    img.src = src;
    await img.decode();
    const [, ctx] = canvas(img.naturalWidth, img.naturalHeight);
    ctx.drawImage(img, 0, 0);
    const at = (x, y) => [...ctx.getImageData(x, y, 1, 1).data];
    return { size: [img.naturalWidth, img.naturalHeight], top: at(4, 4), face: at(4, 20), corner: at(60, 60), all: [...ctx.getImageData(0, 0, 64, 64).data] };
  }
  return Promise.all(
    [modern(1), old(255), old(127), modern(2)].map(async (skin) => pixels(await t.cutHead(skin))),
  ).then(async (heads) => ({ heads: heads.map(({ all, ...rest }) => rest), sameAsDouble: heads[0].all.join() === heads[3].all.join(), broken: await t.cutHead('data:image/png;base64,AAAA').catch((e) => e.message) }));
}

test('cutHead: a 64x64 skin gets its hat; a 2:1 skin only when its hat area is not all opaque; 128x128 as 64x64', async () => {
  const { page } = await kit.openPage();
  const { heads, sameAsDouble, broken } = await page.evaluate(cutSkins);
  const [modern, opaque, translucent, double] = heads;
  assert.deepEqual(modern, { size: [64, 64], top: [0, 0, 220, 255], face: [200, 0, 0, 255], corner: [200, 0, 0, 255] });
  assert.deepEqual(opaque.top, [200, 0, 0, 255]);
  assert.deepEqual(translucent.top, [0, 160, 0, 255]);
  assert.deepEqual(double.size, [64, 64]);
  assert.ok(sameAsDouble, 'a 128x128 skin gives the head of its 64x64 version');
  assert.equal(broken, 'not an image');
  await page.close();
});

// A 1x1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

test('heads fall back to the avatar services, answered by routes; a working address comes first for the next head', async () => {
  const { page, commands, outside } = await kit.openPage((c) => c.answer('player_skin', { error: 'no skin service answered.' }));
  const hits = [];
  await page.route('https://mc-heads.net/**', (route) => {
    hits.push(route.request().url());
    return route.fulfill({ status: 404, body: '' });
  });
  await page.route('https://minotar.net/**', (route) => {
    hits.push(route.request().url());
    return route.fulfill({ status: 200, contentType: 'image/png', body: PNG });
  });
  const show = () =>
    page.evaluate(async () => {
      const img = document.body.appendChild(document.createElement('img'));
      window.__quarvenTest.playerHead(img, { id: 'Alex', size: 32 });
      const end = Date.now() + 15000;
      while (!(img.complete && img.naturalWidth > 0 && img.src.startsWith('https:')) && Date.now() < end)
        await new Promise((r) => setTimeout(r, 20));
      return img.src;
    });
  assert.equal(await show(), 'https://minotar.net/helm/Alex/32');
  assert.equal(await show(), 'https://minotar.net/helm/Alex/32');
  // The second head never asks the service that failed.
  assert.deepEqual(hits.filter((u) => !u.startsWith('https://minotar.net/')), ['https://mc-heads.net/avatar/Alex/32']);
  assert.deepEqual(commands.callsOf('player_skin'), [{ id: 'alex' }, { id: 'alex' }]);
  assert.deepEqual(outside, []);
  await page.close();
});
