// Operations on one gallery item that several screens share: its info line, copying its link
// and counting that as a download.
import { api } from '../commands';
import { tr } from '../i18n.svelte';
import { toast } from '../state/toasts.svelte';

export interface GalleryItem {
  id: string | number;
  kind?: string;
  title?: string;
  author?: string;
  authorUuid?: string;
  created?: string | number;
  url?: string;
  downloads?: number;
  preview?: unknown;
  [field: string]: unknown;
}

type Raw = Record<string, unknown>;
const isObject = (v: unknown): v is Raw => typeof v === 'object' && v !== null && !Array.isArray(v);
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
  try {
    await navigator.clipboard.writeText(String(item.url ?? ''));
  } catch {
    toast.error(tr('gallery.copyFailed'));
    return false;
  }
  if (!quiet) toast.ok(tr('gallery.linkCopiedText'), tr('gallery.linkCopied'));
  void countGalleryDownload(item);
  return true;
}
