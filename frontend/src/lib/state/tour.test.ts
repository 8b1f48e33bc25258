import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { en } from '../texts/en';
import { backend } from '../testing/fakeBackend';
import { $, $$, freshPage, settle, showScreen, text, type Page } from '../testing/freshPage';
import { placeCard, ringBox, spotlightMoved, spotlightOf, type Box, type TourSide } from './tour.svelte';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

type Tour = typeof import('./tour.svelte');

const TOUR_VIEW = { w: 1180, h: 740 };

// An element of the given box in the viewport.
function tourBox(cls: string, box: [number, number, number, number], parent: HTMLElement = document.body): HTMLElement {
  const el = parent.appendChild(document.createElement('div'));
  el.className = cls;
  const [x, y, w, h] = box;
  el.getBoundingClientRect = () => new DOMRect(x, y, w, h);
  return el;
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-16T12:00:00Z'));
});
afterEach(() => {
  document.body.innerHTML = '';
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('placeCard', () => {
  it.each<[string, Box | null, TourSide, { w: number; h: number }, { left: number; top: number; width: number; side: string }]>([
    ['no spotlight: centred', null, 'below', TOUR_VIEW, { left: 425, top: 270, width: 330, side: 'center' }],
    ['no spotlight in a low window: top at least 14', null, 'below', { w: 1180, h: 100 }, { left: 425, top: 14, width: 330, side: 'center' }],
    ['the preferred side', { x: 100, y: 100, w: 200, h: 50 }, 'below', TOUR_VIEW, { left: 100, top: 164, width: 330, side: 'below' }],
    ['the preferred right', { x: 10, y: 200, w: 60, h: 40 }, 'right', TOUR_VIEW, { left: 84, top: 200, width: 330, side: 'right' }],
    ['below not fitting near the bottom: above', { x: 100, y: 600, w: 900, h: 50 }, 'below', TOUR_VIEW, { left: 100, top: 386, width: 330, side: 'above' }],
    ['nothing right, below or above: left', { x: 900, y: 60, w: 200, h: 660 }, 'right', TOUR_VIEW, { left: 556, top: 60, width: 330, side: 'left' }],
    ['a narrow window: 272 wide', null, 'below', { w: 300, h: 740 }, { left: 14, top: 270, width: 272, side: 'center' }],
    ['right, top clamped down to 50', { x: 10, y: 4, w: 60, h: 40 }, 'right', TOUR_VIEW, { left: 84, top: 50, width: 330, side: 'right' }],
    ['right, top clamped up from the bottom', { x: 10, y: 700, w: 60, h: 20 }, 'right', TOUR_VIEW, { left: 84, top: 526, width: 330, side: 'right' }],
    ['below, left clamped to 14', { x: -20, y: 100, w: 60, h: 40 }, 'below', TOUR_VIEW, { left: 14, top: 154, width: 330, side: 'below' }],
    ['below, left clamped from the right edge', { x: 1100, y: 100, w: 60, h: 40 }, 'below', TOUR_VIEW, { left: 836, top: 154, width: 330, side: 'below' }],
    ['nothing fits: the clamped right-hand place', { x: 10, y: 10, w: 380, h: 280 }, 'below', { w: 400, h: 300 }, { left: 56, top: 50, width: 330, side: 'fallback' }],
  ])('%s', (_name, spot, side, view, expected) => {
    expect(placeCard(spot, side, view, 200)).toEqual(expected);
  });
});

describe('spotlight', () => {
  it('is the padded union of the matching boxes of at least 2 x 2, and none without one', () => {
    tourBox('a', [10, 20, 100, 40]);
    tourBox('b', [200, 30, 50, 50]);
    tourBox('b', [900, 700, 1, 30]);
    tourBox('c', [900, 700, 0, 0]);
    expect(spotlightOf(['.a', '.b'])).toEqual({ x: 4, y: 14, w: 252, h: 72 });
    expect(spotlightOf(['.c'])).toBeNull();
    expect(spotlightOf(['.missing'])).toBeNull();
  });

  it.each<[string, Box, Box]>([
    ['inside the window: as it is', { x: 100, y: 100, w: 50, h: 40 }, { x: 100, y: 100, w: 50, h: 40 }],
    ['a rail item against the left edge', { x: -6, y: 74, w: 68, h: 60 }, { x: 2, y: 74, w: 60, h: 60 }],
    ['against the top', { x: 10, y: -6, w: 20, h: 20 }, { x: 10, y: 2, w: 20, h: 12 }],
    ['against the right and the bottom', { x: 1150, y: 700, w: 36, h: 46 }, { x: 1150, y: 700, w: 28, h: 38 }],
    ['larger than the window', { x: -10, y: -10, w: 1300, h: 900 }, { x: 2, y: 2, w: 1176, h: 736 }],
  ])('is drawn with its ring inside the window: %s', (_name, spot, drawn) => {
    expect(ringBox(spot, TOUR_VIEW)).toEqual(drawn);
  });

  it.each<[Box | null, Box | null, boolean]>([
    [{ x: 1, y: 1, w: 10, h: 10 }, { x: 1.5, y: 0.5, w: 10.5, h: 9.5 }, false],
    [{ x: 1, y: 1, w: 10, h: 10 }, { x: 1, y: 1, w: 10.6, h: 10 }, true],
    [{ x: 1, y: 1, w: 10, h: 10 }, { x: 1, y: 1.6, w: 10, h: 10 }, true],
    [null, { x: 1, y: 1, w: 10, h: 10 }, true],
    [{ x: 1, y: 1, w: 10, h: 10 }, null, true],
    [null, null, false],
  ])('from %j to %j moves: %s', (before, after, moved) => {
    expect(spotlightMoved(before, after)).toBe(moved);
  });
});

describe('auto-start', () => {
  let page: Page;
  let tour: Tour;
  beforeEach(async () => {
    page = await freshPage();
    tour = await import('./tour.svelte');
  });

  it.each<[string, (p: Page, t: Tour) => boolean | void, boolean]>([
    ['nothing in the way', () => {}, true],
    ['the tour open', (_p, t) => void (t.TourState.open = true), false],
    ['"1" stored', () => localStorage.setItem('quarven.tour.done', '1'), false],
    ['another value stored', () => localStorage.setItem('quarven.tour.done', 'yes'), true],
    ['a page other than home', (p) => void (p.AppState.page = 'mods'), false],
    ['the setup', (p) => void (p.AppState.setup = { mc: '1.21.4', action: 'play', resolve: () => {} }), false],
    ['the picker', (p) => void (p.AppState.picker = { mc: '1.21.4', initial: null, resolve: () => {} }), false],
    ['the crash dialog', (p) => void (p.AppState.crash = { mc: null, summary: 'x', details: [], reportPath: null }), false],
    ['the add-account dialog', (p) => void (p.AppState.addAccountOpen = true), false],
    ['the what\'s-new dialog', () => true, false],
    [
      'storage throwing on reading',
      () =>
        void vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
          throw new Error('denied');
        }),
      false,
    ],
  ])('%s: starts %s', (_name, arrange, expected) => {
    const whatsNewOpen = arrange(page, tour) === true;
    const wasOpen = tour.TourState.open;
    const started = tour.tourAutoStart(whatsNewOpen);
    expect(started).toBe(expected);
    expect(tour.TourState.open).toBe(expected || wasOpen);
    if (expected) expect([tour.TourState.step, page.AppState.page]).toEqual([0, 'home']);
  });
});

describe('GuidedTour', () => {
  let page: Page;
  let tour: Tour;
  let close: () => void = () => {};

  // Home's hero with its play button, and the rail's items.
  async function tourShown({ reduce = false, fresh = true } = {}) {
    if (fresh) page = await freshPage();
    const motion = await import('../motion.svelte');
    motion.setReduceMotion(reduce);
    tour = await import('./tour.svelte');
    const hero = tourBox('hero', [100, 60, 800, 300]);
    tourBox('play', [700, 280, 160, 48], hero);
    tourBox('running', [0, 0, 0, 0], hero);
    for (const [i, id] of ['home', 'mods', 'skins', 'cosmetics', 'friends'].entries())
      tourBox('item', [8, 80 + i * 56, 56, 48]).setAttribute('data-nav', id);
    tour.startTour();
    const { default: GuidedTour } = await import('../../components/GuidedTour.svelte');
    close = await showScreen(GuidedTour);
    await vi.advanceTimersByTimeAsync(32);
  }
  afterEach(() => close());

  const key = (k: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
  const tourTitle = () => text($('[data-tour-card] h3'));
  const spot = () => $('[data-spotlight]');

  it('lights the play button, walks with the keys and buttons, and ends on Done with the box ticked', async () => {
    await tourShown();
    expect(document.activeElement).toBe($('[data-act="next"]'));
    expect(text($('.progress'))).toBe('Quick tour · 1 of 6');
    expect(tourTitle()).toBe('Press Play');
    expect([spot()!.style.left, spot()!.style.top, spot()!.style.width, spot()!.style.height]).toEqual(['694px', '274px', '172px', '60px']);
    expect($('[data-act="back"]')).toBeNull();
    expect(spot()!.style.transition).not.toBe('none');

    key('ArrowRight');
    await settle();
    expect(tourTitle()).toBe('Pick a Minecraft version');
    $('[data-act="next"]')!.click();
    await settle();
    expect(TourState().step).toBe(2);
    key('ArrowLeft');
    await settle();
    $('[data-act="back"]')!.click();
    await settle();
    expect(TourState().step).toBe(0);
    for (let i = 0; i < 4; i++) key('ArrowRight');
    await vi.advanceTimersByTimeAsync(32);
    // Skins and cosmetics together.
    expect(tourTitle()).toBe('Skins and cosmetics');
    expect([spot()!.style.top, spot()!.style.height]).toEqual(['186px', '116px']);
    expect($$('.dot').map((d) => (d.classList.contains('on') ? 'on' : d.classList.contains('past') ? 'past' : '-'))).toEqual(['past', 'past', 'past', 'past', 'on', '-']);
    key('ArrowRight');
    await settle();
    expect(text($('[data-act="next"]'))).toBe('Done');
    $('[data-act="next"]')!.click();
    await settle();
    expect(TourState().open).toBe(false);
    expect(localStorage.getItem('quarven.tour.done')).toBe('1');
  });

  const TourState = () => tour.TourState;

  it('names the button as it reads: Install until the chosen version is installed, then Play', async () => {
    await tourShown();
    const list = (installed: boolean) => ({ versions: [{ mc: '1.21.1', installed }], recommended: [], instances: [] }) as never;
    page.AppState.versions = list(false);
    page.AppState.selected = '1.21.1';
    await settle();
    expect([tourTitle(), text($('[data-tour-card] p'))]).toEqual(['Press Install', en['tour.install.text']]);
    page.AppState.versions = list(true);
    await settle();
    expect([tourTitle(), text($('[data-tour-card] p'))]).toEqual(['Press Play', en['tour.play.text']]);
  });

  it('holds the toasts while it is open, the one shown before and one made meanwhile, then shows each for its full time', async () => {
    page = await freshPage();
    const { toast, toasts } = await import('./toasts.svelte');
    toast.info('Signed in as Alex.');
    await vi.advanceTimersByTimeAsync(3_000);
    await tourShown({ fresh: false });
    expect(toasts).toEqual([]);
    toast.error('Disk full.');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(toasts).toEqual([]);
    close();
    expect(toasts.map((t) => t.text)).toEqual(['Signed in as Alex.', 'Disk full.']);
    await vi.advanceTimersByTimeAsync(4_199);
    expect(toasts.length).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(toasts.map((t) => t.text)).toEqual(['Disk full.']);
  });

  it.each<[string, boolean, () => void, string | null]>([
    ['Skip unticked removes the mark', false, () => $('[data-act="skip"]')!.click(), null],
    ['Escape ticked stores "1"', true, () => key('Escape'), '1'],
    ['Skip ticked stores "1"', true, () => $('[data-act="skip"]')!.click(), '1'],
  ])('%s', async (_name, ticked, act, stored) => {
    localStorage.setItem('quarven.tour.done', 'old');
    await tourShown();
    const box = $('[data-dont-show]') as HTMLInputElement;
    expect(box.checked).toBe(true);
    if (!ticked) box.click();
    act();
    await settle();
    expect(TourState().open).toBe(false);
    expect(localStorage.getItem('quarven.tour.done')).toBe(stored);
  });

  it('with every target hidden the card is centred over a fully dimmed page; a half-pixel drift keeps the light', async () => {
    await tourShown();
    $('.play')!.getBoundingClientRect = () => new DOMRect(700.3, 280.4, 160, 48);
    await vi.advanceTimersByTimeAsync(32);
    expect(spot()!.style.left).toBe('694px');
    $('.play')!.getBoundingClientRect = () => new DOMRect(0, 0, 0, 0);
    await vi.advanceTimersByTimeAsync(32);
    expect(spot()).toBeNull();
    expect($('[data-dim]')).not.toBeNull();
    expect($('[data-tour-card]')!.dataset.side).toBe('center');
  });

  it("switching pages under a step on Home ends the tour as Skip would; the rail's steps go on over any page", async () => {
    await tourShown();
    for (let i = 0; i < 3; i++) key('ArrowRight');
    await settle();
    expect(tourTitle()).toBe('Mods');
    page.AppState.page = 'skins';
    await vi.advanceTimersByTimeAsync(32);
    expect([TourState().open, tourTitle(), spot() !== null]).toEqual([true, 'Mods', true]);

    page.AppState.page = 'home';
    key('ArrowLeft');
    await settle();
    expect(tourTitle()).toBe('A short setup, once per version');
    page.AppState.page = 'mods';
    await settle();
    expect(TourState().open).toBe(false);
    expect(localStorage.getItem('quarven.tour.done')).toBe('1');
  });

  it("a rail item against the window's edge keeps its whole ring", async () => {
    await tourShown();
    const mods = $('[data-nav="mods"]')!;
    mods.getBoundingClientRect = () => new DOMRect(0, 0, 72, 48);
    for (let i = 0; i < 3; i++) key('ArrowRight');
    await vi.advanceTimersByTimeAsync(32);
    expect(tourTitle()).toBe('Mods');
    expect([spot()!.style.left, spot()!.style.top, spot()!.style.width, spot()!.style.height]).toEqual(['2px', '2px', '76px', '52px']);
  });

  it('swallows clicks on its blocker', async () => {
    await tourShown();
    const seen = vi.fn();
    document.addEventListener('click', seen);
    $('[data-tour-blocker]')!.click();
    document.removeEventListener('click', seen);
    expect(seen).not.toHaveBeenCalled();
  });

  it('with motion reduced neither the light nor the card moves smoothly', async () => {
    await tourShown({ reduce: true });
    expect([spot()!.style.transition, $('[data-tour-card]')!.style.transition]).toEqual(['none', 'none']);
  });
});

it('every text of what\'s new and the tour is in the English table', () => {
  const wanted: Record<string, string> = {
    'whatsnew.title': "What's new in Quarven {version}",
    'whatsnew.titleLauncher': "What's new in Quarven Launcher {version}",
    'whatsnew.one': "Here's what changed since you last played.",
    'whatsnew.oneLauncher': "The launcher just updated. Here's what changed.",
    'whatsnew.several': 'A few versions came out since you last played. Newest first, open an older one to see its changes.',
    'whatsnew.launcherUpdate': 'Launcher update',
    'whatsnew.gotIt': 'Got it',
    'whatsnew.fullChangelog': 'See full changelog',
    'tour.progress': 'Quick tour · {n} of {total}',
    'tour.dontShow': "Don't show again",
    'tour.play.title': 'Press Play',
    'tour.play.text': 'This installs Minecraft with Quarven, Fabric and the mods you pick, then starts it. The first time takes a minute or two, after that it starts right away.',
    'tour.version.title': 'Pick a Minecraft version',
    'tour.version.text': 'Every version Quarven supports is here. The recommended ones are marked; the launcher remembers your last choice.',
    'tour.setup.title': 'A short setup, once per version',
    'tour.setup.text': "Before a version's first start you choose: 1. performance mods and a preset, 2. extra mods, shaders and resource packs (optional), 3. your Quarven settings from Cloud Backup, if you have one. You can change all of it later on the Versions page.",
    'tour.mods.title': 'Mods',
    'tour.mods.text': "See what's installed in each version, switch mods off, and add more from Modrinth with one click.",
    'tour.looks.title': 'Skins and cosmetics',
    'tour.looks.text': 'Change your skin and Minecraft cape, and spend your Quarven credits on capes, hats, accessories and pets that other Quarven players see in game.',
    'tour.friends.title': 'Friends',
    'tour.friends.text': 'Add your Quarven friends by name, answer requests and open their profiles. New requests show up on the bell at the top.',
    'changelog.noNotes': 'No notes for this release.',
    'common.skip': 'Skip',
    'common.back': 'Back',
    'common.next': 'Next',
    'common.done': 'Done',
  };
  expect(Object.fromEntries(Object.keys(wanted).map((k) => [k, en[k]]))).toEqual(wanted);
});
