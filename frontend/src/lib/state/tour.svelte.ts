// The six-step guided tour for new players: its state, its steps and targets, when it starts
// by itself, and where its spotlight and card go.
import { AppState } from './app.svelte';
import { goTo } from './nav.svelte';
import { storeGet, storeRemove, storeSet } from '../pageStore';

export const TourState = $state({ open: false, step: 0 });

export type TourSide = 'below' | 'right' | 'above' | 'left';

export interface TourStep {
  targets: string[];
  title: string;
  text: string;
  side: TourSide;
  // The words while Home's button reads "Install" instead of "Play".
  install?: { title: string; text: string };
  // The page the targets are on; none: they show on every page (the rail's).
  page?: string;
}

export const tourSteps: readonly TourStep[] = [
  {
    targets: ['.hero .play', '.hero .running'],
    title: 'tour.play.title',
    text: 'tour.play.text',
    side: 'below',
    install: { title: 'tour.install.title', text: 'tour.install.text' },
    page: 'home',
  },
  { targets: ['.hero .picker'], title: 'tour.version.title', text: 'tour.version.text', side: 'below', page: 'home' },
  { targets: ['.hero .launchbar'], title: 'tour.setup.title', text: 'tour.setup.text', side: 'below', page: 'home' },
  { targets: ['[data-nav="mods"]'], title: 'tour.mods.title', text: 'tour.mods.text', side: 'right' },
  { targets: ['[data-nav="skins"]', '[data-nav="cosmetics"]'], title: 'tour.looks.title', text: 'tour.looks.text', side: 'right' },
  { targets: ['[data-nav="friends"]'], title: 'tour.friends.title', text: 'tour.friends.text', side: 'right' },
];

const DONE_KEY = 'quarven.tour.done';
export const TOUR_AUTO_START_AFTER_MS = 900;

export function startTour(): void {
  goTo('home');
  TourState.step = 0;
  TourState.open = true;
}

// The tour can't follow a step off the page its targets are on (the keys switch pages under
// the overlay): it ends there, as Skip would. The rail's steps go on over any page.
export function tourLeftItsPage(step: number, page: string): boolean {
  const wanted = tourSteps[step]?.page;
  return wanted !== undefined && wanted !== page;
}

export function closeTour(dontShowAgain: boolean): void {
  TourState.open = false;
  try {
    if (dontShowAgain) storeSet(DONE_KEY, '1');
    else storeRemove(DONE_KEY);
  } catch {
    // asked again next time
  }
}

// A storage that can't be read counts as done: better no tour than one on every start.
function tourDone(): boolean {
  try {
    return storeGet(DONE_KEY) === '1';
  } catch {
    return true;
  }
}

// Starts the tour unless it ran before or something else has the player's attention.
export function tourAutoStart(whatsNewOpen: boolean): boolean {
  if (TourState.open || tourDone() || AppState.page !== 'home') return false;
  if (AppState.setup || AppState.picker || AppState.crash || AppState.addAccountOpen || whatsNewOpen) return false;
  startTour();
  return true;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

const PAD = 6;
const MIN_SIZE = 2;

// The union of the targets' boxes in the viewport, padded; null when none is showing.
export function spotlightOf(selectors: readonly string[], root: ParentNode = document): Box | null {
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const el of root.querySelectorAll(selectors.join(','))) {
    const r = el.getBoundingClientRect();
    if (r.width < MIN_SIZE || r.height < MIN_SIZE) continue;
    left = Math.min(left, r.left);
    top = Math.min(top, r.top);
    right = Math.max(right, r.right);
    bottom = Math.max(bottom, r.bottom);
  }
  if (left === Infinity) return null;
  return { x: left - PAD, y: top - PAD, w: right - left + 2 * PAD, h: bottom - top + 2 * PAD };
}

// How far the drawn ring reaches outside the lit box.
export const RING = 2;

// The lit box as drawn: kept inside the window, ring and all, so a target against its edge (a
// rail item) keeps its whole ring, drawn over the target's own edge. The card still goes by
// the spotlight itself.
export function ringBox(spot: Box, view: { w: number; h: number }): Box {
  const left = Math.max(spot.x, RING);
  const top = Math.max(spot.y, RING);
  const right = Math.min(spot.x + spot.w, view.w - RING);
  const bottom = Math.min(spot.y + spot.h, view.h - RING);
  return { x: left, y: top, w: Math.max(0, right - left), h: Math.max(0, bottom - top) };
}

// Half a pixel of drift is not a move: the spotlight stays where it is.
export function spotlightMoved(before: Box | null, after: Box | null): boolean {
  if (!before || !after) return before !== after;
  return (
    Math.abs(before.x - after.x) > 0.5 ||
    Math.abs(before.y - after.y) > 0.5 ||
    Math.abs(before.w - after.w) > 0.5 ||
    Math.abs(before.h - after.h) > 0.5
  );
}

export interface CardPlace {
  left: number;
  top: number;
  width: number;
  side: TourSide | 'center' | 'fallback';
}

const GAP = 14;
const EDGE = 14;
const TOP_EDGE = 50;
const CARD_WIDTH = 330;

// Next to the spotlight on the first side that fits, the step's own side first.
export function placeCard(spot: Box | null, side: TourSide, view: { w: number; h: number }, cardHeight: number): CardPlace {
  const q = Math.min(CARD_WIDTH, view.w - 2 * EDGE);
  const h = cardHeight;
  const clampLeft = (x: number) => Math.min(Math.max(x, EDGE), view.w - q - EDGE);
  const clampTop = (y: number) => Math.min(Math.max(y, TOP_EDGE), view.h - h - EDGE);
  if (!spot) return { left: (view.w - q) / 2, top: Math.max(EDGE, (view.h - h) / 2), width: q, side: 'center' };
  const S = spot;
  for (const s of [side, 'below', 'right', 'above', 'left'] as TourSide[]) {
    if (s === 'right' && S.x + S.w + GAP + q <= view.w - EDGE)
      return { left: S.x + S.w + GAP, top: clampTop(S.y), width: q, side: s };
    if (s === 'left' && S.x - GAP - q >= EDGE) return { left: S.x - GAP - q, top: clampTop(S.y), width: q, side: s };
    if (s === 'below' && S.y + S.h + GAP + h <= view.h - EDGE)
      return { left: clampLeft(S.x), top: S.y + S.h + GAP, width: q, side: s };
    if (s === 'above' && S.y - GAP - h >= TOP_EDGE) return { left: clampLeft(S.x), top: S.y - GAP - h, width: q, side: s };
  }
  return { left: clampLeft(S.x + S.w + GAP), top: clampTop(S.y), width: q, side: 'fallback' };
}
