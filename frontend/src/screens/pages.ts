// The page table: every page id, its place on the rail (which is also the order of the
// shortcuts and of the slide between pages), and whether it needs the launcher service.
// Each screen registers itself here; the root shows what is registered.
import type { Component } from 'svelte';
import { SvelteMap } from 'svelte/reactivity';

export interface PageInfo {
  id: string;
  rail: boolean;
  digit: number | null;
  needsService: boolean;
}

export const PAGES: readonly PageInfo[] = [
  { id: 'home', rail: true, digit: 1, needsService: false },
  { id: 'versions', rail: true, digit: 2, needsService: false },
  { id: 'mods', rail: true, digit: 3, needsService: false },
  { id: 'worlds', rail: true, digit: 4, needsService: false },
  { id: 'servers', rail: true, digit: 5, needsService: false },
  { id: 'skins', rail: true, digit: 6, needsService: false },
  { id: 'cosmetics', rail: true, digit: 7, needsService: true },
  { id: 'friends', rail: true, digit: 8, needsService: true },
  { id: 'leaderboard', rail: true, digit: 9, needsService: true },
  { id: 'gallery', rail: true, digit: null, needsService: true },
  { id: 'settings', rail: true, digit: null, needsService: false },
  { id: 'profile', rail: false, digit: null, needsService: true },
  { id: 'changelog', rail: false, digit: null, needsService: false },
  { id: 'account', rail: false, digit: null, needsService: true },
];

export const RAIL_PAGES: readonly string[] = PAGES.filter((p) => p.rail).map((p) => p.id);

// The page an id that names no page falls back to.
const FALLBACK_PAGE = 'settings';

export function pageInfo(id: string): PageInfo | undefined {
  return PAGES.find((p) => p.id === id);
}

export function isOffRail(id: string): boolean {
  return pageInfo(id)?.rail === false;
}

// Registered screens by page id. Reactive, so a screen registered after the root has
// mounted shows as soon as it is there.
const screens = new SvelteMap<string, Component>();

export function registerScreen(id: string, screen: Component): void {
  screens.set(id, screen);
}

export function hasScreen(id: string): boolean {
  return screens.has(id);
}

// The screen that shows for a page id: its own, or the fallback page's for an unknown id;
// null while that screen isn't registered.
export function screenOf(id: string): Component | null {
  return screens.get(pageInfo(id) ? id : FALLBACK_PAGE) ?? null;
}

// Dialogs that a screen opens but another Part builds, by slot: "galleryItem" shows one gallery
// item (props: item, onclose). An empty slot means the thing can't be opened yet.
const dialogs = new SvelteMap<string, Component<any>>(); // eslint-disable-line @typescript-eslint/no-explicit-any

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function registerDialog(slot: string, dialog: Component<any>): void {
  dialogs.set(slot, dialog);
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function dialogOf(slot: string): Component<any> | null {
  return dialogs.get(slot) ?? null;
}
