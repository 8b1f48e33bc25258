// Draws the page's cosmetic picture files into generated/pictures/ (not committed): every cape
// texture (256 x 128, cape layout at four times the classic scale), the animation frames 1..15 of
// the animated capes, their 40 x 1024 sprite strips, the 40 x 64 item sprites and the textures
// of the 3D models (src/lib/cosmetics3d/models.json). Each image is drawn from its id alone
// (colour from the id's hash, the cape's front face marked, the frame number as a bar), so every
// run writes the same bytes. The page's build and test commands run it.
//
//   node scripts/pictures.mjs
import { deflateSync } from 'node:zlib';
import { mkdirSync, readFileSync, writeFileSync, existsSync, readdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
const OUT = join(HERE, '..', 'generated', 'pictures');

// The id lists live in the page's own module; each is a plain array of quoted ids there.
function readLists() {
  const source = readFileSync(join(HERE, '..', 'src', 'lib', 'pictures', 'ids.ts'), 'utf8');
  const lists = {};
  for (const [, name, body] of source.matchAll(/export const (\w+) = \[([^\]]*)\]/g)) {
    lists[name] = [...body.matchAll(/'([a-z0-9_]+)'/g)].map((m) => m[1]);
  }
  const frames = Number(/export const frameCount = (\d+)/.exec(source)?.[1]);
  return { ...lists, frameCount: frames };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

export function encodePng(width, height, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function hashOf(id) {
  let h = 0x811c9dc5;
  for (const ch of id) h = Math.imul(h ^ ch.charCodeAt(0), 0x01000193) >>> 0;
  return h;
}

// FNV-1a of the id picks a hue; the picture is a light and a dark shade of it.
function colourOf(id) {
  const h = hashOf(id);
  const hue = (h % 360) / 60;
  const x = 1 - Math.abs((hue % 2) - 1);
  const [r, g, b] = [[1, x, 0], [x, 1, 0], [0, 1, x], [0, x, 1], [x, 0, 1], [1, 0, x]][Math.floor(hue) % 6];
  const shade = (k) => [r, g, b].map((v) => Math.round(60 + v * 150 * k));
  return { light: shade(1.2), dark: shade(0.55) };
}

function canvas(width, height) {
  const data = Buffer.alloc(width * height * 4);
  const fill = (x0, y0, w, h, [r, g, b]) => {
    for (let y = y0; y < y0 + h; y++)
      for (let x = x0; x < x0 + w; x++) data.set([r, g, b, 255], (y * width + x) * 4);
  };
  return { data, fill, png: () => encodePng(width, height, data) };
}

const WHITE = [250, 250, 250];
const BLACK = [20, 20, 24];

// Twelve bits of the id's hash as a row of marks, so ids of one hue still differ.
function marks(c, id, x, y) {
  const h = hashOf(id);
  for (let bit = 0; bit < 12; bit++) c.fill(x + (bit % 6) * 4, y + Math.floor(bit / 6) * 4, 3, 3, (h >>> (bit + 9)) & 1 ? WHITE : BLACK);
}

// Cape layout in 64 x 32 units, times four: the front face spans 1,1 to 11,17.
function capeTexture(id, frame) {
  const c = canvas(256, 128);
  const { light, dark } = colourOf(id);
  c.fill(0, 0, 88, 68, dark);
  c.fill(4, 4, 40, 64, light);
  c.fill(4, 4, 40, 4, WHITE);
  marks(c, id, 12, 20);
  if (frame !== null) c.fill(8, 60, 2 * (frame + 1), 4, WHITE);
  return c.png();
}

function sprite(id, frame, into = canvas(40, 64), top = 0) {
  const { light, dark } = colourOf(id);
  into.fill(0, top, 40, 64, dark);
  into.fill(4, top + 4, 32, 56, light);
  marks(into, id, 8, top + 10);
  if (frame !== null) into.fill(4, top + 56, 2 * (frame + 1), 4, WHITE);
  return into;
}

function strip(id, frames) {
  const c = canvas(40, 64 * frames);
  for (let n = 0; n < frames; n++) sprite(id, n, c, 64 * n);
  return c.png();
}

// The four wing textures are drawn at four times the size their models declare.
const LARGE_MODEL_TEXTURES = new Set(['wings', 'ember_wings', 'ender_wings', 'vip_accessory']);
// Top, bottom, left, front, right, back: each face a shade of the entry's hue.
const FACE_SHADES = [1.2, 0.55, 0.8, 1, 0.9, 0.7];

// Each face's rectangle on a cube's unwrapped layout, in texels of the declared size.
function cubeFaces({ uv: [u, v], s: [w, h, d] }) {
  const U = [u, u + d, u + d + w, u + d + 2 * w, u + 2 * d + w, u + 2 * d + 2 * w];
  const V = [v, v + d, v + d + h];
  return [[U[1], V[0], U[2], V[1]], [U[2], V[0], U[3], V[1]], [U[0], V[1], U[1], V[2]], [U[1], V[1], U[2], V[2]], [U[2], V[1], U[4], V[2]], [U[4], V[1], U[5], V[2]]];
}

function partCubes(parts, into = []) {
  for (const part of parts) {
    into.push(...(part.cubes ?? []));
    partCubes(part.children ?? [], into);
  }
  return into;
}

// Every face of every cube painted with a one-texel border; glowing models lighter, see-through
// ones at alpha 0.6; every other texel transparent.
function modelTexture(id, entry) {
  const [texW, texH] = Object.values(entry.models)[0].tex;
  const k = LARGE_MODEL_TEXTURES.has(id) ? 4 : 1;
  const [width, height] = [texW * k, texH * k];
  const data = Buffer.alloc(width * height * 4);
  const hue = colourOf(id).light;
  for (const [name, model] of Object.entries(entry.models)) {
    const uses = entry.place.filter((p) => p.model === name);
    const glow = uses.some((p) => p.glow);
    const alpha = uses.some((p) => p.see) ? 153 : 255;
    for (const cube of partCubes(model.parts)) {
      cubeFaces(cube).forEach(([ua, va, ub, vb], face) => {
        const [x0, y0, x1, y1] = [ua * k, va * k, ub * k, vb * k].map(Math.round);
        const base = hue.map((c) => Math.min(255, Math.round(c * FACE_SHADES[face])));
        const fill = glow ? base.map((c) => Math.round(c + (255 - c) * 0.5)) : base;
        const edge = fill.map((c) => Math.round(c * 0.6));
        for (let y = Math.max(0, y0); y < Math.min(height, y1); y++)
          for (let x = Math.max(0, x0); x < Math.min(width, x1); x++) {
            const border = x === x0 || y === y0 || x === x1 - 1 || y === y1 - 1;
            data.set([...(border ? edge : fill), alpha], (y * width + x) * 4);
          }
      });
    }
  }
  return encodePng(width, height, data);
}

function readModels() {
  return JSON.parse(readFileSync(join(HERE, '..', 'src', 'lib', 'cosmetics3d', 'models.json'), 'utf8'));
}

export function pictureFiles() {
  const ids = readLists();
  const animated = new Set(ids.animatedCapeIds);
  const files = new Map();
  for (const id of ids.capeIds) {
    files.set(`cape-${id}.png`, capeTexture(id, animated.has(id) ? 0 : null));
    if (!animated.has(id)) files.set(`sprite-${id}.png`, sprite(id, null).png());
  }
  for (const id of ids.animatedCapeIds) {
    for (let n = 1; n < ids.frameCount; n++) files.set(`cape-${id}_${n}.png`, capeTexture(id, n));
    files.set(`strip-${id}.png`, strip(id, ids.frameCount));
  }
  for (const id of [...ids.hatModelIds, ...ids.accessoryModelIds, ...ids.petModelIds, ...ids.spriteKillEffectIds, ...ids.otherSpriteIds])
    files.set(`sprite-${id}.png`, sprite(id, null).png());
  const models = readModels();
  for (const slot of ['hat', 'accessory', 'pet'])
    for (const [id, entry] of Object.entries(models[slot])) files.set(`model-${slot}-${id}.png`, modelTexture(id, entry));
  return files;
}

// Writes only what changed, so the page build sees unchanged files as unchanged.
export function writePictures(dir = OUT) {
  mkdirSync(dir, { recursive: true });
  const files = pictureFiles();
  for (const name of readdirSync(dir)) if (!files.has(name)) rmSync(join(dir, name));
  for (const [name, bytes] of files) {
    const path = join(dir, name);
    if (!existsSync(path) || !readFileSync(path).equals(bytes)) writeFileSync(path, bytes);
  }
  return files.size;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) writePictures();
