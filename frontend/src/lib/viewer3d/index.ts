// Loads the viewer and the cosmetics' 3D module on demand; tests replace both loaders.
import type { CreateViewer } from './types';

export type ViewerModule = { createViewer: CreateViewer };
export type CosmeticsModule = typeof import('../cosmetics3d');

export const modules3d = {
  viewer: (): Promise<ViewerModule> => import('./viewer'),
  cosmetics: (): Promise<CosmeticsModule> => import('../cosmetics3d'),
};

// Skins and capes reach WebGL only as image data addresses or the page's own files: an image of
// another host is never drawn, whatever that host allows.
export function drawableAddress(src: string | null | undefined): boolean {
  if (!src) return false;
  if (src.startsWith('data:image/')) return true;
  return src.startsWith('/') && !src.startsWith('//') && !src.startsWith('/\\');
}
