// The screenshots tab's rules, apart from its markup: the versions of the filter, the filtered
// list, stepping through the viewer, what a deletion leaves and the viewer's line.
import { formatBytes, timeAgo } from '../../lib/format';
import { instanceLabel } from '../../lib/state/game.svelte';
import type { Screenshot } from '../../lib/generated/records/shots';

export const PAGE_TILES = 60;

// The keys that have screenshots, in the order they first appear.
export function shotVersions(list: readonly Screenshot[]): string[] {
  const seen: string[] = [];
  for (const shot of list) if (!seen.includes(shot.mc)) seen.push(shot.mc);
  return seen;
}

export function filterShots(list: readonly Screenshot[], filter: string): Screenshot[] {
  return filter === 'all' ? [...list] : list.filter((s) => s.mc === filter);
}

// Wraps at both ends.
export function stepIndex(index: number, step: number, length: number): number {
  if (length <= 0) return 0;
  return (((index + step) % length) + length) % length;
}

export interface ShotsView {
  list: Screenshot[];
  filter: string;
  viewer: number | null;
  tiles: number;
}

// A filter naming a key without screenshots would leave an empty grid with its control
// hidden: it falls back to every version.
export function settleFilter(view: ShotsView): ShotsView {
  if (view.filter === 'all' || shotVersions(view.list).includes(view.filter)) return view;
  return { ...view, filter: 'all', tiles: PAGE_TILES };
}

// The view after a refresh: the viewer keeps its place as far as the list still reaches.
export function afterLoad(view: ShotsView, list: Screenshot[]): ShotsView {
  const shown = filterShots(list, view.filter).length;
  const viewer = view.viewer === null || shown === 0 ? null : Math.min(view.viewer, shown - 1);
  return settleFilter({ ...view, list, viewer });
}

// The view after a screenshot was deleted: the viewer shows the same place in the filtered
// list, the new last one when it was the last, and closes when nothing is left.
export function afterDelete(view: ShotsView, gone: Screenshot): ShotsView {
  const same = (s: Screenshot) => s.mc === gone.mc && s.file === gone.file;
  const list = view.list.filter((s) => !same(s));
  let viewer = view.viewer;
  if (viewer !== null) {
    const left = filterShots(list, view.filter).length;
    viewer = left === 0 ? null : Math.min(viewer, left - 1);
  }
  return settleFilter({ ...view, list, viewer });
}

export function hasSize(shot: Screenshot): boolean {
  return typeof shot.width === 'number' && typeof shot.height === 'number';
}

export function viewerLine(shot: Screenshot): string {
  const parts = [`Minecraft ${instanceLabel(shot.mc)}`];
  if (hasSize(shot)) parts.push(`${shot.width} x ${shot.height}`);
  parts.push(formatBytes(shot.size), timeAgo(shot.taken));
  return parts.join(' · ');
}

export const shotKey = (shot: Screenshot) => `${shot.mc}/${shot.file}`;
