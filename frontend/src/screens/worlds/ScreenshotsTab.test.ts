import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const DAY = 86_400_000;
const MB = 1024 * 1024;
const VERSIONS = {
  recommended: ['1.21.4'],
  versions: [{ mc: '1.21.4', installed: true }],
  instances: [{ id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', quarven: true, installed: true }],
};

function shotOf(mc: string, n: number, extra: Record<string, unknown> = {}) {
  const file = `2026-03-0${(n % 5) + 1}_12.00.${String(n).padStart(2, '0')}.png`;
  return {
    mc,
    file,
    path: `/data/instances/${mc}/screenshots/${file}`,
    taken: NOW - 3 * DAY - n * 1000,
    size: 2.1 * MB,
    width: 1920,
    height: 1080,
    ...extra,
  };
}

const A = [shotOf('1.21.4@pvp', 1), shotOf('1.21.4@pvp', 2), shotOf('1.21.4@pvp', 3)];
const B = [shotOf('1.20.1', 4), shotOf('1.20.1', 5)];

// jsdom has no IntersectionObserver: this one is told by the test when its marker comes near.
class ShotsObserver {
  static made: ShotsObserver[] = [];
  target: Element | null = null;
  live = true;
  constructor(
    private readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit = {},
  ) {
    ShotsObserver.made.push(this);
  }
  observe(el: Element) {
    this.target = el;
  }
  disconnect() {
    this.live = false;
  }
  unobserve() {}
  takeRecords() {
    return [];
  }
  near() {
    this.callback([{ isIntersecting: true, target: this.target } as IntersectionObserverEntry], this as never);
  }
}

let close: (() => void) | null = null;

async function openTab(instances: string[] = ['1.21.4', '1.21.4@pvp', '1.20.1']) {
  const p = await freshPage();
  p.AppState.versions = structuredClone(VERSIONS) as never;
  (await import('../../lib/dialogs')).enableLocalImages();
  const { default: ScreenshotsTab } = await import('./ScreenshotsTab.svelte');
  close?.();
  close = await showScreen(ScreenshotsTab, { instances });
  await settle();
  return p;
}

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  ShotsObserver.made = [];
  vi.stubGlobal('IntersectionObserver', ShotsObserver);
  backend.answer('screenshots_list', structuredClone([...A, ...B]));
});
afterEach(() => {
  close?.();
  close = null;
  vi.unstubAllGlobals();
  vi.clearAllTimers();
  vi.useRealTimers();
});

const tiles = () => $$('[data-shot]').map((t) => t.getAttribute('data-shot'));
const filterBox = () => $('[data-filter]') as HTMLSelectElement | null;
const viewer = () => $('[data-viewer]');
const shotDialog = () => $('[role="dialog"]:not([data-viewer])');
const act = (name: string) => $(`[data-viewer] [data-act="${name}"]`) as HTMLButtonElement;
const key = (k: string) => {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  window.dispatchEvent(e);
  return e.defaultPrevented;
};
const keyOf = (s: { mc: string; file: string }) => `${s.mc}/${s.file}`;
const nearMarker = async () => {
  ShotsObserver.made.filter((o) => o.live).at(-1)!.near();
  await settle();
};

async function click(el: Element | null) {
  (el as HTMLElement).click();
  await settle();
  await settle();
}

async function choose(value: string) {
  const box = filterBox()!;
  box.value = value;
  box.dispatchEvent(new Event('change', { bubbles: true }));
  await settle();
}

async function deleteShown() {
  await click(act('delete'));
  await click($('[data-confirm]'));
  await vi.advanceTimersByTimeAsync(400);
}

describe('rules', () => {
  it.each([
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [1, -1, 3, 0],
    [0, 1, 1, 0],
    [4, -1, 5, 3],
  ])('stepIndex(%i, %i, %i) is %i', async (index, step, length, expected) => {
    const { stepIndex } = await import('./shots');
    expect(stepIndex(index, step, length)).toBe(expected);
  });

  it('versions in order of first appearance, and the filtered list', async () => {
    const { shotVersions, filterShots } = await import('./shots');
    const list = [B[0], A[0], B[1], A[1]];
    expect(shotVersions(list)).toEqual(['1.20.1', '1.21.4@pvp']);
    expect(filterShots(list, 'all')).toEqual(list);
    expect(filterShots(list, '1.21.4@pvp')).toEqual([A[0], A[1]]);
  });
});

describe('the area', () => {
  it('six skeletons while loading, then the grid with its count, captions and labels', async () => {
    const held = deferred();
    backend.answer('screenshots_list', held.promise);
    await openTab();
    expect($$('[data-skeleton]')).toHaveLength(6);
    expect(text($('[data-count]'))).toBe('');
    held.resolve([...A, B[0]]);
    await settle();
    expect(text($('[data-count]'))).toBe('4 screenshots');
    expect(tiles()).toEqual([...A, B[0]].map(keyOf));
    const tile = $(`[data-shot="${keyOf(A[0])}"]`)!;
    expect(text($('[data-date]', tile))).toBe('Mar 3, 2026');
    expect(text($('[data-badge]', tile))).toBe('1.21.4 · PvP');
    expect(tile.getAttribute('aria-label')).toBe('Screenshot from Mar 3, 2026');
    expect($('img', tile)!.getAttribute('src')).toBe(`asset://localhost/${encodeURIComponent(A[0].path)}`);
    $('img', tile)!.dispatchEvent(new Event('error'));
    await settle();
    expect(tile.classList.contains('broken')).toBe(true);
  });

  it('an error offers to try again; a failed refresh keeps the old list', async () => {
    backend.answer('screenshots_list', fail('The folder is locked.'), [A[0]], fail('Still locked.'), [A[0]]);
    await openTab();
    expect(text($('[data-notice="error"]'))).toBe("Couldn't read the screenshots The folder is locked. Try again");
    await click($('[data-notice="error"] button'));
    expect(tiles()).toEqual([keyOf(A[0])]);
    await click($('[data-act="refresh"]'));
    expect(text($('[data-notice="error"]'))).toContain('Still locked.');
    expect(text($('[data-count]'))).toBe('1 screenshot');
    await click($('[data-notice="error"] button'));
    expect($('[data-notice="error"]')).toBeNull();
    expect(tiles()).toEqual([keyOf(A[0])]);
    expect(backend.callsOf('screenshots_list')).toEqual([{ mc: null }, { mc: null }, { mc: null }, { mc: null }]);
  });

  it.each([
    ['with installations', ['1.21.4'], 'Press F2 in game to take one. They show up here for every version.'],
    ['before any was played', [], "Press F2 in game to take one. They show up here for every version once you've played."],
  ])('an empty list %s', async (_name, instances, words) => {
    backend.answer('screenshots_list', []);
    await openTab(instances);
    expect(text($('[data-notice="empty"]'))).toBe(`No screenshots yet ${words}`);
    expect(text($('[data-count]'))).toBe('0 screenshots');
  });
});

describe('filter and paging', () => {
  it('one installation hides the filter; two show it by label and it narrows the grid', async () => {
    backend.answer('screenshots_list', structuredClone(A));
    await openTab();
    expect(filterBox()).toBeNull();
    close?.();
    backend.answer('screenshots_list', structuredClone([...A, ...B]));
    await openTab();
    expect(filterBox()!.getAttribute('aria-label')).toBe('Version');
    expect([...filterBox()!.options].map((o) => [o.value, o.textContent])).toEqual([
      ['all', 'All versions'],
      ['1.21.4@pvp', '1.21.4 · PvP'],
      ['1.20.1', '1.20.1'],
    ]);
    await choose('1.20.1');
    expect(tiles()).toEqual(B.map(keyOf));
    expect(text($('[data-count]'))).toBe('2 screenshots');
  });

  it('130 screenshots grow by 60 as the marker comes near; a filter change starts at 60 again', async () => {
    const many = Array.from({ length: 130 }, (_, i) => shotOf(i < 70 ? '1.21.4@pvp' : '1.20.1', i + 10));
    backend.answer('screenshots_list', many);
    await openTab();
    expect(tiles()).toHaveLength(60);
    expect(ShotsObserver.made.at(-1)!.options.rootMargin).toBe('600px');
    await nearMarker();
    expect(tiles()).toHaveLength(120);
    await nearMarker();
    expect(tiles()).toHaveLength(130);
    expect($('[data-marker]')).toBeNull();
    await choose('1.21.4@pvp');
    expect(tiles()).toHaveLength(60);
    await nearMarker();
    expect(tiles()).toHaveLength(70);
    await choose('all');
    expect(tiles()).toHaveLength(60);
  });
});

describe('viewer', () => {
  it('shows the line and counter, steps with wrapping and takes only its own keys', async () => {
    await openTab();
    await choose('1.21.4@pvp');
    await click($(`[data-shot="${keyOf(A[2])}"]`));
    expect(text($('[data-line]', viewer()!))).toBe('Minecraft 1.21.4 · PvP · 1920 x 1080 · 2.1 MB · 3 days ago');
    expect(text($('[data-counter]'))).toBe('3 / 3');
    expect($('[data-image]')!.getAttribute('alt')).toBe('Screenshot from Mar 3, 2026');
    expect(act('close').title).toBe('Close (Esc)');
    await click(act('next'));
    expect(text($('[data-counter]'))).toBe('1 / 3');
    expect(key('ArrowLeft')).toBe(true);
    await settle();
    expect(text($('[data-counter]'))).toBe('3 / 3');
    expect(key('ArrowRight')).toBe(true);
    expect(key('ArrowRight')).toBe(true);
    await settle();
    expect(text($('[data-counter]'))).toBe('2 / 3');
    expect(key('a')).toBe(false);
    expect(key('Enter')).toBe(false);
    expect(key('Escape')).toBe(true);
    await vi.advanceTimersByTimeAsync(400);
    expect(viewer()).toBeNull();
    expect(key('ArrowRight')).toBe(false);
  });

  it('without a width the line leaves the size out; one screenshot has no counter; the backdrop closes', async () => {
    backend.answer('screenshots_list', [shotOf('1.21.4', 1, { width: undefined, height: undefined, size: 512 * 1024 })]);
    await openTab();
    await click($('[data-shot]'));
    expect(text($('[data-line]', viewer()!))).toBe('Minecraft 1.21.4 · 512 KB · 3 days ago');
    expect($('[data-counter]')).toBeNull();
    expect($('[data-act="next"]')).toBeNull();
    await click(viewer());
    await vi.advanceTimersByTimeAsync(400);
    expect(viewer()).toBeNull();
  });

  it('copy shows a spinner and toasts; a failing window clipboard gives way to the page\'s, whose refusal is worded; open and show failures come under their titles', async () => {
    const copied = deferred();
    backend.answer('screenshot_copy', copied.promise, fail('The window has no clipboard.'));
    backend.answer('open_path', fail('That kind of file is not opened from here.'));
    backend.answer('reveal_path', fail('The file is gone.'));
    // The page's own clipboard: refusing at first, then taking the picture.
    let refuse = true;
    const written: Blob[] = [];
    vi.stubGlobal('fetch', async () => new Response(new Uint8Array([137, 80, 78, 71])));
    vi.stubGlobal(
      'ClipboardItem',
      class {
        constructor(readonly types: Record<string, Promise<Blob>>) {}
      },
    );
    const clipboard = {
      async write(items: { types: Record<string, Promise<Blob>> }[]) {
        if (refuse) throw new DOMException('Write permission denied.', 'NotAllowedError');
        written.push(await items[0].types['image/png']);
      },
    };
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: clipboard });
    try {
      const p = await openTab();
      await click($(`[data-shot="${keyOf(A[1])}"]`));
      await click(act('copy'));
      expect(act('copy').disabled).toBe(true);
      expect($('.spinner', act('copy'))).not.toBeNull();
      await click(act('copy'));
      expect(backend.callsOf('screenshot_copy')).toEqual([{ mc: A[1].mc, file: A[1].file }]);
      copied.resolve(null);
      await settle();
      expect(act('copy').disabled).toBe(false);
      await click(act('copy'));
      await settle();
      refuse = false;
      await click(act('copy'));
      await settle();
      expect(written.map((b) => [b.type, b.size])).toEqual([['image/png', 4]]);
      expect(toastsOf(p)).toEqual([
        ['ok', null, 'The screenshot is on your clipboard.'],
        ['error', "Couldn't copy the image", "The browser didn't let the launcher use the clipboard. Allow it for this page, then try again."],
        ['ok', null, 'The screenshot is on your clipboard.'],
      ]);
      p.toasts.splice(0);
      await click(act('open'));
      await click(act('show'));
      expect(backend.callsOf('open_path')).toEqual([{ path: A[1].path }]);
      expect(backend.callsOf('reveal_path')).toEqual([{ path: A[1].path }]);
      expect(toastsOf(p)).toEqual([
        ['error', "Couldn't open the screenshot", 'That kind of file is not opened from here.'],
        ['error', "Couldn't show the screenshot", 'The file is gone.'],
      ]);
    } finally {
      vi.unstubAllGlobals();
      Reflect.deleteProperty(navigator, 'clipboard');
    }
  });
});

describe('deleting', () => {
  it('the dialog names the file and version; Escape leaves the viewer open; a failure keeps the dialog', async () => {
    backend.answer('screenshot_delete', fail('The file is in use.'));
    const p = await openTab();
    await click($(`[data-shot="${keyOf(A[0])}"]`));
    await click(act('delete'));
    expect(text($('h2', shotDialog()!))).toBe('Delete this screenshot?');
    expect(text(shotDialog())).toContain(A[0].file);
    expect(text(shotDialog())).toContain("It's deleted from the screenshots folder of Minecraft 1.21.4 · PvP.");
    expect(key('ArrowRight')).toBe(false);
    expect(key('Escape')).toBe(false);
    await click($('[data-confirm]'));
    expect(toastsOf(p)).toEqual([['error', "Couldn't delete the screenshot", 'The file is in use.']]);
    expect(shotDialog()).not.toBeNull();
    shotDialog()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await vi.advanceTimersByTimeAsync(400);
    expect(shotDialog()).toBeNull();
    expect(viewer()).not.toBeNull();
    expect(text($('[data-counter]'))).toBe('1 / 5');
    expect(tiles()).toHaveLength(5);
  });

  it('deleting the last of the filtered list shows the new last; deleting the only one closes', async () => {
    await openTab();
    await choose('1.20.1');
    await click($(`[data-shot="${keyOf(B[1])}"]`));
    expect(text($('[data-counter]'))).toBe('2 / 2');
    await deleteShown();
    expect(backend.callsOf('screenshot_delete')).toEqual([{ mc: B[1].mc, file: B[1].file }]);
    expect(shotDialog()).toBeNull();
    expect($('[data-counter]')).toBeNull();
    expect($('[data-image]')!.getAttribute('src')).toContain(encodeURIComponent(B[0].path));
    await deleteShown();
    expect(viewer()).toBeNull();
    expect(tiles()).toEqual(A.map(keyOf));
  });

  it('a filter left without screenshots falls back to all versions, after a delete and after a refresh', async () => {
    const C = [shotOf('1.21.4', 6), shotOf('1.21.4', 7)];
    backend.answer('screenshots_list', [B[0], ...C]);
    await openTab();
    await choose('1.20.1');
    await click($('[data-shot]'));
    await deleteShown();
    expect(viewer()).toBeNull();
    expect(filterBox()).toBeNull();
    expect(tiles()).toEqual(C.map(keyOf));
    expect(text($('[data-count]'))).toBe('2 screenshots');

    backend.answer('screenshots_list', [B[0], A[0], ...C]);
    await click($('[data-act="refresh"]'));
    await choose('1.20.1');
    backend.answer('screenshots_list', [A[0], ...C]);
    await click($('[data-act="refresh"]'));
    expect(filterBox()!.value).toBe('all');
    expect(tiles()).toEqual([A[0], ...C].map(keyOf));
  });
});

describe('texts', () => {
  it('every key is in the English table as written', async () => {
    const { en } = await import('../../lib/texts/en');
    expect(en).toMatchObject({
      'shots.version': 'Version',
      'shots.allVersions': 'All versions',
      'shots.count': { one: '{count} screenshot', other: '{count} screenshots' },
      'shots.cantRead': "Couldn't read the screenshots",
      'shots.empty.title': 'No screenshots yet',
      'shots.empty.text': 'Press F2 in game to take one. They show up here for every version.',
      'shots.empty.textNotPlayed': "Press F2 in game to take one. They show up here for every version once you've played.",
      'shots.from': 'Screenshot from {date}',
      'shots.screenshot': 'Screenshot',
      'shots.copyImage': 'Copy image',
      'shots.showInFolder': 'Show in folder',
      'shots.previous': 'Previous',
      'shots.closeEsc': 'Close (Esc)',
      'shots.deleteTitle': 'Delete this screenshot?',
      'shots.deleteText': "It's deleted from the screenshots folder of Minecraft {mc}.",
      'shots.toast.copied': 'The screenshot is on your clipboard.',
      'shots.toast.cantCopy': "Couldn't copy the image",
      'shots.toast.cantOpen': "Couldn't open the screenshot",
      'shots.toast.cantShow': "Couldn't show the screenshot",
      'shots.toast.cantDelete': "Couldn't delete the screenshot",
      'common.refresh': 'Refresh',
      'common.tryAgain': 'Try again',
      'common.open': 'Open',
      'common.next': 'Next',
      'common.close': 'Close',
      'common.delete': 'Delete',
      'common.cancel': 'Cancel',
    });
  });
});
