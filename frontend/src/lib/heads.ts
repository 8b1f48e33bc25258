// Player heads: the face of a player's own skin with its hat layer, cut pixel-sharp; public
// avatar services when that can't be had; a built-in face when nothing loads.
import { insideShell } from './backend';
import { api } from './commands';
import { FACE, FACE_COLOURS } from './defaultSkin';

// The public avatar services, one per path kind.
const AVATAR_HOSTS = {
  avatar: 'https://mc-heads.net',
  avatars: 'https://crafatar.com',
  helm: 'https://minotar.net',
} as const;

const RETRY_AFTER = 1_500;
const DEFAULT_SIZE = 64;

function faceSvg(): string {
  const squares = FACE.flatMap((row, y) =>
    [...row].map((c, x) => `<rect x="${x}" y="${y}" width="1" height="1" fill="${FACE_COLOURS[c]}"/>`),
  ).join('');
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8" shape-rendering="crispEdges">${squares}</svg>`;
}

export const defaultHead = `data:image/svg+xml,${encodeURIComponent(faceSvg())}`;

export const blankPixel = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

export function avatarUrls(id: string, size: number): string[] {
  const bare = id.trim().replace(/-/g, '');
  if (!bare) return [];
  const safe = encodeURIComponent(bare);
  const urls = [`${AVATAR_HOSTS.avatar}/avatar/${safe}/${size}`];
  if (/^[0-9a-f]{32}$/i.test(bare)) urls.push(`${AVATAR_HOSTS.avatars}/avatars/${safe}?size=${size}&overlay`);
  urls.push(`${AVATAR_HOSTS.helm}/helm/${safe}/${size}`);
  return urls;
}

// Kept for the page's life.
const goodAddresses = new Map<string, string>();
const badAddresses = new Set<string>();
const skinHeads = new Map<string, Promise<string | null>>();

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('not an image'));
    img.src = src;
  });
}

// Old 2:1 skins often fill the hat area with an opaque colour; drawn over the face it would
// hide it.
function hatLayerOpaque(img: HTMLImageElement, s: number): boolean {
  if (img.naturalHeight !== img.naturalWidth / 2) return false;
  const side = Math.round(32 * s);
  const canvas = document.createElement('canvas');
  canvas.width = side;
  canvas.height = side;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return false;
  ctx.drawImage(img, 32 * s, 0, side, side, 0, 0, side, side);
  const pixels = ctx.getImageData(0, 0, side, side).data;
  for (let i = 3; i < pixels.length; i += 4) if (pixels[i] < 128) return false;
  return true;
}

export async function cutHead(src: string): Promise<string> {
  const img = await loadImage(src);
  const s = img.naturalWidth / 64;
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const ctx = canvas.getContext('2d');
  if (!ctx || !(s > 0)) throw new Error('no canvas');
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(img, 8 * s, 8 * s, 8 * s, 8 * s, 0, 0, 64, 64);
  if (!hatLayerOpaque(img, s)) ctx.drawImage(img, 40 * s, 8 * s, 8 * s, 8 * s, 0, 0, 64, 64);
  return canvas.toDataURL('image/png');
}

// One request per player however many heads show them; a failure is forgotten so a later
// head asks again.
export function skinHead(id: string): Promise<string | null> {
  const key = id.trim().replace(/-/g, '').toLowerCase();
  const cached = skinHeads.get(key);
  if (cached) return cached;
  const pending = (async () => {
    try {
      const skin = await api.playerSkin(key);
      return skin == null ? defaultHead : await cutHead(String(skin));
    } catch {
      skinHeads.delete(key);
      return null;
    }
  })();
  skinHeads.set(key, pending);
  return pending;
}

interface HeadParams {
  id: string;
  size?: number;
}

const isData = (src: string) => src.startsWith('data:');

// A Svelte action: `<img use:playerHead={{ id, size }} alt="" />`.
export function playerHead(node: HTMLImageElement, params: HeadParams) {
  let id = params.id ?? '';
  let size = params.size ?? DEFAULT_SIZE;
  let key = '';
  let candidates: string[] = [];
  let index = 0;
  let retried = false;
  let generation = 0;
  let retry: ReturnType<typeof setTimeout> | null = null;

  const keyOf = (i: string, s: number) => `${i.trim().toLowerCase()}/${s}`;

  function show(src: string): void {
    if (node.getAttribute('src') !== src) node.setAttribute('src', src);
  }

  function cancelRetry(): void {
    if (retry !== null) clearTimeout(retry);
    retry = null;
  }

  function setup(): void {
    cancelRetry();
    key = keyOf(id, size);
    const good = goodAddresses.get(key);
    const urls = avatarUrls(id, size).filter((u) => u !== good);
    candidates = [...(good ? [good] : []), ...urls.filter((u) => !badAddresses.has(u)), ...urls.filter((u) => badAddresses.has(u))];
    index = 0;
    retried = false;
    const current = ++generation;
    if (!insideShell || !candidates.length) {
      show(candidates[0] ?? defaultHead);
      return;
    }
    show(blankPixel);
    void skinHead(id).then((head) => {
      if (current === generation) show(head ?? candidates[0] ?? defaultHead);
    });
  }

  function onLoad(): void {
    const src = node.getAttribute('src') ?? '';
    if (!src || isData(src)) return;
    goodAddresses.set(key, src);
    badAddresses.delete(src);
  }

  function onError(): void {
    const src = node.getAttribute('src') ?? '';
    if (!src || isData(src)) return;
    badAddresses.add(src);
    index += 1;
    if (index < candidates.length) {
      show(candidates[index]);
    } else if (!retried && candidates.length) {
      retried = true;
      index = 0;
      show(defaultHead);
      retry = setTimeout(() => {
        retry = null;
        show(candidates[0]);
      }, RETRY_AFTER);
    } else {
      show(defaultHead);
    }
  }

  node.addEventListener('load', onLoad);
  node.addEventListener('error', onError);
  setup();

  return {
    update(next: HeadParams) {
      id = next.id ?? '';
      size = next.size ?? DEFAULT_SIZE;
      if (keyOf(id, size) !== key) setup();
    },
    destroy() {
      cancelRetry();
      generation += 1;
      node.removeEventListener('load', onLoad);
      node.removeEventListener('error', onError);
    },
  };
}
