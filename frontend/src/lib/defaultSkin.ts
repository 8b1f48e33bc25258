// The built-in player: the face Home and the rail show when no head loads, and a whole skin in
// the same colours that the 3D preview wears until (or when never) the player's own arrives.
export const FACE = ['HHHHHHHH', 'HHHHHHHH', 'HSSSSSSH', 'SSSSSSSS', 'SWPSSPWS', 'SSSNNSSS', 'SSMMMMSS', 'SSSSSSSS'];
export const FACE_COLOURS: Record<string, string> = {
  H: '#2f200d',
  S: '#b78d6c',
  W: '#ffffff',
  P: '#4a3a8a',
  N: '#8f5e3e',
  M: '#6b3f2a',
};

const HAIR = FACE_COLOURS.H;
const SKIN = FACE_COLOURS.S;
const SHIRT = '#2f7f86';
const PANTS = '#3a3f7a';
const SHOES = '#2b2b30';

// Rectangles of the 64 x 64 skin layout, [x, y, width, height, colour], later ones over earlier
// ones; the outer layers stay clear.
const PAINT: [number, number, number, number, string][] = [
  // head: hair on top and at the back, the face in front
  [0, 8, 32, 8, SKIN],
  [8, 0, 8, 8, HAIR],
  [16, 0, 8, 8, SKIN],
  [0, 8, 32, 2, HAIR],
  [24, 8, 8, 6, HAIR],
  // body
  [16, 16, 24, 16, SHIRT],
  // legs, right then left: trousers, shoes under them
  [0, 16, 16, 16, PANTS],
  [8, 16, 4, 4, SHOES],
  [0, 29, 16, 3, SHOES],
  [16, 48, 16, 16, PANTS],
  [24, 48, 4, 4, SHOES],
  [16, 61, 16, 3, SHOES],
  // arms, right then left: a short sleeve, then the arm
  [40, 16, 16, 16, SKIN],
  [44, 16, 4, 4, SHIRT],
  [40, 20, 16, 4, SHIRT],
  [32, 48, 16, 16, SKIN],
  [36, 48, 4, 4, SHIRT],
  [32, 52, 16, 4, SHIRT],
];

function skinPixels(): Uint8Array {
  const px = new Uint8Array(64 * 64 * 4);
  const put = (x: number, y: number, hex: string) => {
    const at = (y * 64 + x) * 4;
    px.set([parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16), 255], at);
  };
  for (const [x0, y0, w, h, colour] of PAINT) for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) put(x, y, colour);
  FACE.forEach((row, y) => [...row].forEach((c, x) => put(8 + x, 8 + y, FACE_COLOURS[c])));
  return px;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];

function chunk(type: string, data: number[] | Uint8Array): number[] {
  const body = Uint8Array.from([...type].map((c) => c.charCodeAt(0)).concat([...data]));
  return [...be32(data.length), ...body, ...be32(crc32(body))];
}

// An RGBA picture as a PNG data address; its pixels stored without compression, which is small
// enough at this size and needs no deflate.
export function pngAddress(width: number, height: number, rgba: Uint8Array): string {
  const raw: number[] = [];
  for (let y = 0; y < height; y++) raw.push(0, ...rgba.subarray(y * width * 4, (y + 1) * width * 4));
  const zlib = [0x78, 0x01];
  for (let at = 0; at < raw.length || at === 0; at += 0xffff) {
    const block = raw.slice(at, at + 0xffff);
    const last = at + 0xffff >= raw.length ? 1 : 0;
    zlib.push(last, block.length & 255, block.length >>> 8, ~block.length & 255, (~block.length >>> 8) & 255, ...block);
  }
  let a = 1;
  let b = 0;
  for (const byte of raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  zlib.push(...be32(((b << 16) | a) >>> 0));
  const bytes = [
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a,
    ...chunk('IHDR', [...be32(width), ...be32(height), 8, 6, 0, 0, 0]),
    ...chunk('IDAT', zlib),
    ...chunk('IEND', []),
  ];
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x2000) text += String.fromCharCode(...bytes.slice(i, i + 0x2000));
  return `data:image/png;base64,${btoa(text)}`;
}

let made: string | null = null;

// The built-in skin (classic arms; slim arms read the same colours) as a PNG data address.
export function defaultSkin(): string {
  return (made ??= pngAddress(64, 64, skinPixels()));
}
