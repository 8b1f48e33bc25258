// Operations on one gallery item that several screens share: its info line, creator, kind and
// figures, copying its link (counted as a download) and liking it.
import { SvelteSet } from 'svelte/reactivity';
import { api } from '../commands';
import { tr } from '../i18n.svelte';
import { toast } from '../state/toasts.svelte';
import { isObject } from '../json';

export interface GalleryItem {
  id: string | number;
  kind?: string;
  title?: string;
  author?: string;
  authorUuid?: string;
  created?: string | number;
  url?: string;
  downloads?: number;
  applies?: number;
  likes?: number;
  imports?: number;
  liked?: boolean;
  creator?: unknown;
  description?: string;
  preview?: unknown;
  [field: string]: unknown;
}

const filledText = (v: unknown): string | null => (typeof v === 'string' && v.trim() ? v : null);

export function galleryInfoLine(item: GalleryItem): string {
  const preview = isObject(item.preview) ? item.preview : {};
  if (item.kind === 'theme') {
    const flags = Array.isArray(preview.flags) ? preview.flags : [preview.flags];
    return [preview.theme, ...flags].flatMap((v) => filledText(v) ?? []).join(', ');
  }
  if (item.kind === 'crosshair') {
    const size = preview.size;
    return size === undefined || size === null || size === '' ? '' : tr('gallery.info.size', { size: String(size) });
  }
  const count = typeof preview.changed === 'number' && Number.isFinite(preview.changed) ? preview.changed : 0;
  const theme = isObject(preview.hud) ? filledText(preview.hud.theme) : null;
  return theme ? tr('gallery.info.changedHud', { count, theme }) : tr('gallery.info.changed', { count });
}

// Failures are not the user's concern: the count is only a figure.
async function countGalleryDownload(item: GalleryItem): Promise<void> {
  try {
    const answer = await api.galleryDownload(String(item.id));
    if (isObject(answer) && typeof answer.downloads === 'number') item.downloads = answer.downloads;
  } catch {
    // not counted this time
  }
}

export async function copyGalleryLink(item: GalleryItem, quiet = false): Promise<boolean> {
  // Without a link there is nothing to paste in game: not a copy, and not a download.
  const url = filledText(item.url);
  try {
    if (url === null) throw new Error('no link');
    await navigator.clipboard.writeText(url);
  } catch {
    toast.error(tr('gallery.copyFailed'));
    return false;
  }
  if (!quiet) toast.ok(tr('gallery.linkCopiedText'), tr('gallery.linkCopied'));
  void countGalleryDownload(item);
  return true;
}

export const GALLERY_KINDS = ['preset', 'theme', 'crosshair'] as const;
export type GalleryKind = (typeof GALLERY_KINDS)[number];
export const GALLERY_SORTS = ['new', 'liked', 'applied_week', 'downloads'] as const;

export function galleryListPath(kind: string, sort: string, search: string): string {
  const q = search.trim();
  return `/v1/gallery?kind=${encodeURIComponent(kind)}&sort=${encodeURIComponent(sort)}${q ? `&q=${encodeURIComponent(q)}` : ''}`;
}

export const galleryItemPath = (id: string | number) => `/v1/gallery/${encodeURIComponent(String(id))}`;
export const galleryCreatorPath = (name: string) => `/v1/gallery/creator/${encodeURIComponent(name)}`;

// The name under which the creator's gallery page is found.
export function creatorName(item: GalleryItem): string {
  const own = filledText(item.creator);
  if (own !== null) return own.trim();
  const named = isObject(item.creator) ? filledText(item.creator.name) : null;
  if (named !== null) return named.trim();
  return typeof item.author === 'string' ? item.author : '';
}

export function galleryKindLabel(kind: unknown): string {
  return tr(kind === 'theme' ? 'gallery.kind.theme' : kind === 'crosshair' ? 'gallery.kind.crosshair' : 'gallery.kind.preset');
}

// A count is shown only when it is a finite number of at least 0, rounded down.
export function normalizeCount(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : undefined;
}

export interface GalleryStats {
  downloads?: number;
  applies?: number;
  likes?: number;
}

// Older items only know how often they were imported: that stands in for downloads.
export function galleryStats(item: GalleryItem): GalleryStats {
  const downloads = normalizeCount(item.downloads);
  const applies = normalizeCount(item.applies);
  const likes = normalizeCount(item.likes);
  if (downloads === undefined && applies === undefined) return { downloads: normalizeCount(item.imports) ?? 0, likes };
  return { downloads, applies, likes };
}

export function hasCrosshairPreview(item: GalleryItem): boolean {
  return isObject(item.preview) && Array.isArray(item.preview.rows) && item.preview.rows.length > 0;
}

// The figures of an answer about this item: the like state, and the counts it carries.
export function applyGalleryAnswer(item: GalleryItem, answer: unknown): void {
  if (!isObject(answer)) return;
  if ('liked' in answer) item.liked = answer.liked as boolean | undefined;
  if ('likes' in answer) item.likes = answer.likes as number | undefined;
  if (typeof answer.downloads === 'number') item.downloads = answer.downloads;
  if (typeof answer.applies === 'number') item.applies = answer.applies;
}

// Ids whose like request is on its way, shared by every view of an item.
const likesInFlight = new SvelteSet<string>();

export function likeInFlight(item: GalleryItem): boolean {
  return likesInFlight.has(String(item.id));
}

// Changes on screen at once; the answer corrects it, a failure puts it back.
export async function toggleGalleryLike(item: GalleryItem): Promise<void> {
  const key = String(item.id);
  if (likesInFlight.has(key)) return;
  likesInFlight.add(key);
  const liked = item.liked === true;
  const likes = item.likes;
  const next = !liked;
  item.liked = next;
  if (typeof likes === 'number' && Number.isFinite(likes)) item.likes = Math.max(0, likes + (next ? 1 : -1));
  try {
    const answer = await api.galleryLike(item.id, next);
    if (isObject(answer)) {
      if (typeof answer.likes === 'number') item.likes = answer.likes;
      if (typeof answer.liked === 'boolean') item.liked = answer.liked;
    }
  } catch (failure) {
    item.liked = liked;
    item.likes = likes;
    toast.error(failure, tr('gallery.likeFailed'));
  } finally {
    likesInFlight.delete(key);
  }
}
