// Lookups over the page's cosmetic picture files (drawn by scripts/pictures.mjs and bundled as
// ordinary page assets), so item lists never wait for the network.
import { supporterItemIds, vipItemIds } from '../community/cosmetics';
import { animatedCapeIds, frameCount } from './ids';

interface Sprite {
  src: string;
  // 1 for a still picture; frameCount for an animated cape's vertical strip.
  frames: number;
}

const files = import.meta.glob('../../../generated/pictures/{cape,sprite,strip}-*.png', { eager: true, query: '?url', import: 'default' }) as Record<string, string>;

function table(prefix: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const [path, url] of Object.entries(files)) {
    const name = path.slice(path.lastIndexOf('/') + 1, -'.png'.length);
    if (name.startsWith(prefix)) found.set(name.slice(prefix.length), url);
  }
  return found;
}

const capeFiles = table('cape-');
const spriteFiles = table('sprite-');
const stripFiles = table('strip-');
const animated = new Set<string>(animatedCapeIds);

// Static textures by cape id; an animated cape's static texture is its frame 0.
const FRAME = /_\d+$/;
export const capeTextures = new Map([...capeFiles].filter(([id]) => !FRAME.test(id)));
// Frames by "<id>_<n>": frame 0 is the static texture itself.
export const capeFrameTable = new Map<string, string>([
  ...[...capeFiles].filter(([id]) => FRAME.test(id) && animated.has(id.replace(FRAME, ''))),
  ...[...animated].filter((id) => capeFiles.has(id)).map((id): [string, string] => [`${id}_0`, capeFiles.get(id)!]),
]);
export const itemSprites = new Map<string, Sprite>([
  ...[...spriteFiles].map(([id, src]): [string, Sprite] => [id, { src, frames: 1 }]),
  ...[...stripFiles].map(([id, src]): [string, Sprite] => [id, { src, frames: frameCount }]),
]);

export function spriteOf(id: string): Sprite | null {
  return itemSprites.get(id) ?? null;
}

export function capeTextureOf(id: string): string | null {
  return capeTextures.get(id) ?? null;
}

// All sixteen frames or none.
export function framesFrom(frames: ReadonlyMap<string, string>, id: string): string[] {
  if (!animated.has(id)) return [];
  const list: string[] = [];
  for (let n = 0; n < frameCount; n++) {
    const src = frames.get(`${id}_${n}`);
    if (!src) return [];
    list.push(src);
  }
  return list;
}

export function capeFramesOf(id: string): string[] {
  return framesFrom(capeFrameTable, id);
}

type SpecialKind = 'vip' | 'supporter';

export function specialKindOf(id: string): SpecialKind | null {
  if (vipItemIds.includes(id) || id.startsWith('vip_')) return 'vip';
  if (supporterItemIds.includes(id) || id.startsWith('supporter_')) return 'supporter';
  return null;
}
