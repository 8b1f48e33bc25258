// The page table: every page id, its button on the rail (label and icon; the order is also
// the order of the shortcuts and of the slide between pages), and whether it needs the
// launcher service. Each screen registers itself here; the root shows what is registered.
import type { Component } from 'svelte';
import { SvelteMap, SvelteSet } from 'svelte/reactivity';
import type { IconName } from '../components/iconPaths';
import { later, laterCode, type LaterCode } from './later';

interface PageInfo {
  id: string;
  // Its button on the rail: the text key of its label and its icon. Null for a page that is
  // reached from elsewhere.
  rail: { label: string; icon: IconName } | null;
  digit: number | null;
  needsService: boolean;
}

export type RailPage = PageInfo & { rail: NonNullable<PageInfo['rail']> };

export const PAGES: readonly PageInfo[] = [
  { id: 'home', rail: { label: 'nav.home', icon: 'home' }, digit: 1, needsService: false },
  { id: 'versions', rail: { label: 'nav.versions', icon: 'versions' }, digit: 2, needsService: false },
  { id: 'mods', rail: { label: 'nav.mods', icon: 'mods' }, digit: 3, needsService: false },
  { id: 'worlds', rail: { label: 'nav.worlds', icon: 'globe' }, digit: 4, needsService: false },
  { id: 'servers', rail: { label: 'nav.servers', icon: 'server' }, digit: 5, needsService: false },
  { id: 'skins', rail: { label: 'nav.skins', icon: 'skins' }, digit: 6, needsService: false },
  { id: 'cosmetics', rail: { label: 'nav.cosmetics', icon: 'sparkle' }, digit: 7, needsService: true },
  { id: 'friends', rail: { label: 'nav.friends', icon: 'users' }, digit: 8, needsService: true },
  { id: 'leaderboard', rail: { label: 'nav.leaders', icon: 'leaderboard' }, digit: 9, needsService: true },
  { id: 'gallery', rail: { label: 'nav.gallery', icon: 'gallery' }, digit: null, needsService: true },
  { id: 'settings', rail: { label: 'nav.settings', icon: 'settings' }, digit: null, needsService: false },
  { id: 'profile', rail: null, digit: null, needsService: true },
  { id: 'changelog', rail: null, digit: null, needsService: false },
  { id: 'account', rail: null, digit: null, needsService: true },
];

export const RAIL_PAGES: readonly RailPage[] = PAGES.filter((p): p is RailPage => p.rail !== null);

// The page an id that names no page falls back to.
const FALLBACK_PAGE = 'settings';

export function pageInfo(id: string): PageInfo | undefined {
  return PAGES.find((p) => p.id === id);
}

export function isOffRail(id: string): boolean {
  return pageInfo(id)?.rail === null;
}

// Registered screens by page id. Reactive, so a screen registered after the root has
// mounted shows as soon as it is there.
const screens = new SvelteMap<string, Component>();
// Screens whose code loads the first time they are shown, by page id.
const screenCode = new SvelteMap<string, LaterCode>();
// Those whose last load failed, until a load succeeds.
const failedScreens = new SvelteSet<string>();

export function registerScreen(id: string, screen: Component): void {
  screens.set(id, screen);
}

export function registerScreenCode(id: string, load: () => Promise<{ default: Component }>): void {
  screenCode.set(id, laterCode(load));
}

export function hasScreen(id: string): boolean {
  return screens.has(id) || screenCode.has(id);
}

function shownId(id: string): string {
  return pageInfo(id) ? id : FALLBACK_PAGE;
}

// Loads the code of the screen that shows for a page id, once; the screen, or null when there
// is none or its code couldn't load (a later call tries again).
export async function loadScreen(id: string): Promise<Component | null> {
  const shown = shownId(id);
  const ready = screens.get(shown);
  if (ready) return ready;
  const code = screenCode.get(shown);
  if (!code) return null;
  failedScreens.delete(shown);
  const screen = await code.load();
  if (screen) screens.set(shown, screen);
  else failedScreens.add(shown);
  return screen;
}

// The screen that shows for a page id: its own, or the fallback page's for an unknown id;
// null while that screen isn't registered or its code isn't loaded (see loadScreen).
export function screenOf(id: string): Component | null {
  return screens.get(shownId(id)) ?? null;
}

// True while the screen for a page id has code that isn't loaded and didn't fail to load.
export function screenComing(id: string): boolean {
  const shown = shownId(id);
  return !screens.has(shown) && screenCode.has(shown) && !failedScreens.has(shown);
}

// Dialogs that a screen opens but that are built elsewhere, by slot: "galleryItem" shows one
// gallery item (props: item, onclose). An empty slot means the thing can't be opened yet.
const dialogs = new SvelteMap<string, Component<any>>(); // eslint-disable-line @typescript-eslint/no-explicit-any
// The code of the slots whose dialog loads the first time it opens.
const dialogCode = new Map<string, LaterCode>();

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function registerDialog(slot: string, dialog: Component<any>): void {
  dialogCode.delete(slot);
  dialogs.set(slot, dialog);
}

// A dialog whose code loads the first time it opens: its slot holds a stand-in that shows it
// once the code is there.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function registerDialogCode(slot: string, load: () => Promise<{ default: Component<any> }>): void {
  const code = laterCode(load);
  dialogCode.set(slot, code);
  dialogs.set(slot, later(code));
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function dialogOf(slot: string): Component<any> | null {
  return dialogs.get(slot) ?? null;
}

// The dialog itself that a slot shows, its code loaded; null for an empty slot or code that
// couldn't load.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export async function loadDialog(slot: string): Promise<Component<any> | null> {
  const code = dialogCode.get(slot);
  if (!code) return dialogOf(slot);
  return code.load();
}
