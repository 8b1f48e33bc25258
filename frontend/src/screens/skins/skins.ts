import type { Cape, LibraryEntry, Skin, SkinProfile } from '../../lib/generated/records/skins';
// The skins page's records and the pure work behind it: slim-arm detection, comparing two skins
// pixel by pixel, finding the current skin in the library, and what the preview shows.

export interface PendingSkin {
  path: string | null;
  dataUrl: string;
  name: string;
}

export type ArmModel = 'classic' | 'slim';

export interface Pixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

// Decodes an image address into its pixels. Images load for anonymous cross-origin use, so a
// foreign image without permission fails here rather than tainting the canvas.
function decodePixels(src: string): Promise<Pixels> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.crossOrigin = 'anonymous';
    image.onload = () => {
      try {
        const canvas = document.createElement('canvas');
        [canvas.width, canvas.height] = [image.naturalWidth, image.naturalHeight];
        const ctx = canvas.getContext('2d');
        if (!ctx) throw new Error('not an image');
        ctx.drawImage(image, 0, 0);
        const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
        resolve({ width: canvas.width, height: canvas.height, data });
      } catch {
        reject(new Error('not an image'));
      }
    };
    image.onerror = () => reject(new Error('not an image'));
    image.src = src;
  });
}

let reader: (src: string) => Promise<Pixels> = decodePixels;

// Width, height and RGBA of an image address; fails with "not an image".
export function readPixels(src: string): Promise<Pixels> {
  return reader(src);
}

// Tests put a reader of their own in place of the decoder (jsdom decodes no images); null
// puts the decoder back.
export function useReadPixels(read: ((src: string) => Promise<Pixels>) | null): void {
  reader = read ?? decodePixels;
}

// Slim arms leave two texels clear that only a classic arm paints.
export function isSlimSkin(pixels: ArrayLike<number>, width: number, height: number): boolean {
  if (width !== height || width <= 0) return false;
  const c = width / 64;
  const alpha = (x: number, y: number) => pixels[(Math.floor(y) * width + Math.floor(x)) * 4 + 3];
  return alpha(54 * c, 20 * c) === 0 && alpha(55 * c, 31 * c) === 0;
}

// Equal alpha everywhere, and equal colour wherever a pixel can be seen.
export function sameSkinPixels(a: ArrayLike<number>, b: ArrayLike<number>): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i + 3 < a.length; i += 4) {
    if (a[i + 3] !== b[i + 3]) return false;
    if (a[i + 3] !== 0 && (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2])) return false;
  }
  return true;
}

// The arm model of a picked or copied skin: what its pixels say, or the fallback when they
// can't be tested.
export function armModelOf(pixels: Pixels | null, fallback: ArmModel): ArmModel {
  if (!pixels || pixels.data.length !== pixels.width * pixels.height * 4) return fallback;
  return isSlimSkin(pixels.data, pixels.width, pixels.height) ? 'slim' : 'classic';
}

// The first library entry that looks exactly like the current skin, or null. Fails when the
// current skin can't be read; entries that can't be read are passed over.
export async function findLibraryMatch(current: string, library: readonly LibraryEntry[]): Promise<LibraryEntry | null> {
  const wanted = await readPixels(current);
  for (const entry of library) {
    if (!entry.preview) continue;
    let pixels: Pixels;
    try {
      pixels = await readPixels(entry.preview);
    } catch {
      continue;
    }
    if (sameSkinPixels(wanted.data, pixels.data)) return entry;
  }
  return null;
}

// The file name without folders and without a final ".png" of any case; "skin" when nothing
// is left.
export function skinNameOf(path: string): string {
  const file = path.split(/[\\/]/).pop() ?? '';
  return file.replace(/\.png$/i, '') || 'skin';
}

export const isPngPath = (path: string) => /\.png$/i.test(path);

// A read file's answer as a data address: the back end may send bare Base64.
export const pngAddress = (answer: string) => (answer.startsWith('data:') ? answer : 'data:image/png;base64,' + answer);

export function activeSkinOf(profile: SkinProfile | null): Skin | null {
  const skins = profile?.skins ?? [];
  return skins.find((s) => s.state === 'ACTIVE') ?? skins[0] ?? null;
}

export function activeCapeOf(profile: SkinProfile | null): Cape | null {
  return profile?.capes?.find((c) => c.state === 'ACTIVE') ?? null;
}

export interface PreviewChoice {
  hoverEntry: LibraryEntry | null;
  pending: PendingSkin | null;
  pendingVariant: ArmModel;
  // The current skin as the back end read it (a data address); the profile's own address lies
  // on a host whose images can't be drawn in 3D, so it is never used here.
  current: string | null;
  activeSkin: Skin | null;
}

// What the 3D preview shows: the entry under the pointer, else the pending skin, else the
// current skin.
export function previewOf(c: PreviewChoice): { skin: string | null; slim: boolean } {
  const skin = c.hoverEntry?.preview || c.pending?.dataUrl || c.current || null;
  const slim = c.hoverEntry
    ? c.hoverEntry.variant === 'slim'
    : c.pending
      ? c.pendingVariant === 'slim'
      : c.activeSkin?.variant === 'SLIM';
  return { skin, slim };
}
