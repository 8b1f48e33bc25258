import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../lib/testing/fakeBackend';
import { freshPage, settle, showScreen } from '../lib/testing/freshPage';
import type { Phase } from '../lib/state/game.svelte';
import type { RepairProgress, RepairSummary } from '../lib/generated/records/repair';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

const DIALOG_VERSIONS = {
  recommended: ['1.21.1'],
  versions: [{ mc: '1.21.1', installed: true }],
  instances: [{ id: '1.21.1@pvp', mc: '1.21.1', name: 'PvP', installed: true }],
};

async function dialogPage() {
  const page = await freshPage();
  page.AppState.versions = structuredClone(DIALOG_VERSIONS);
  return { ...page, ...(await import('../lib/state/repair.svelte')) };
}

let p: Awaited<ReturnType<typeof dialogPage>>;
let hide: (() => void) | null = null;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  p = await dialogPage();
  await p.watchRepairAndTray();
});
afterEach(() => {
  hide?.();
  hide = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const squash = (el: Element | null | undefined) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
// The text as read: every piece of text on its own, one blank between them.
const words = (el: Element | null) => {
  const parts: string[] = [];
  const walker = document.createTreeWalker(el ?? document.createElement('i'), NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) parts.push(n.textContent ?? '');
  return parts.join(' ').replace(/\s+/g, ' ').trim();
};
const dialog = () => document.querySelector('[role="dialog"]') as HTMLElement;
const footer = () =>
  [...dialog().querySelectorAll<HTMLButtonElement>('footer button')].map(
    (b) => `${squash(b)}${b.disabled ? ' (off)' : ''}${b.title ? ` [${b.title}]` : ''}`,
  );
const footerButton = (label: string) =>
  [...dialog().querySelectorAll<HTMLButtonElement>('footer button')].find((b) => squash(b) === label)!;

async function show(state: Partial<typeof p.RepairState>, game: { phase: Phase; mc: string } | null = null) {
  Object.assign(p.RepairState, { mc: '1.21.1', open: true, ...state });
  if (game) Object.assign(p.GameState, game);
  const { default: RepairDialog } = await import('./RepairDialog.svelte');
  hide = await showScreen(RepairDialog);
}

const at = (stage: string, done: number, total: number, message?: string): RepairProgress => ({ mc: '1.21.1', stage, done, total, message });

describe('RepairDialog', () => {
  it('names the installation in its title, 600 px wide, with the subtitle', async () => {
    await show({ mc: '1.21.1@pvp' });
    expect([squash(dialog().querySelector('h2')), squash(dialog().querySelector('.subtitle')), dialog().style.width]).toEqual([
      'Repair 1.21.1 · PvP',
      'Checks every file this version uses and downloads the broken or missing ones again. Your worlds, settings and mods you added stay as they are.',
      '600px',
    ]);
  });

  const result = (r: RepairSummary) => ({ result: r });
  const running = (progress: RepairProgress | null) => ({ running: true, progress });
  const WHAT =
    'Java runtime files The game jar, libraries and natives Every asset (sounds, textures, languages), by checksum Quarven and the mods the launcher installed Checking every asset takes a minute or two. Use it when the game crashes on start, textures look wrong or sounds are missing.';
  it.each([
    ['result: one file, nothing fixed', result({ checked: 1, fixed: 0 }), null,
      'All good 1 file checked. Nothing needed fixing. 1 Checked 0 Fixed', ['Done'], { lit: false, accent: false }],
    ['result: three fixed', result({ checked: 2400, fixed: 3 }), null,
      'Repaired 2,400 files checked. 3 were broken or missing and have been downloaded again. 2,400 Checked 3 Fixed', ['Done'], { lit: true, accent: true }],
    ['result: one fixed', result({ checked: 2400, fixed: 1 }), null,
      'Repaired 2,400 files checked. 1 was broken or missing and has been downloaded again. 2,400 Checked 1 Fixed', ['Done'], { lit: true, accent: true }],
    ['running: no progress yet', running(null), null,
      "Java runtime Game jar Libraries Assets Mods Getting started You can close this window; the repair keeps going and tells you when it's done.",
      ['Hide', '0% (off)'], { marks: ['java:current', 'game:', 'libraries:', 'assets:', 'mods:'], width: '2%' }],
    ['running: libraries 50/200', running(at('libraries', 50, 200, '<b>Checking libraries</b>')), null,
      "Java runtime Game jar Libraries Assets Mods <b>Checking libraries</b> 50 / 200 You can close this window; the repair keeps going and tells you when it's done.",
      ['Hide', '45% (off)'], { marks: ['java:done', 'game:done', 'libraries:current', 'assets:', 'mods:'], width: '45%' }],
    ['running: assets 1,200 / 3,400', running(at('assets', 1200, 3400, 'Checking assets')), null,
      "Java runtime Game jar Libraries Assets Mods Checking assets 1,200 / 3,400 You can close this window; the repair keeps going and tells you when it's done.",
      ['Hide', '67% (off)'], { width: '67%' }],
    ['running: total 1 hides the count', running(at('mods', 0, 1, 'Quarven')), null,
      "Java runtime Game jar Libraries Assets Mods Quarven You can close this window; the repair keeps going and tells you when it's done.",
      ['Hide', '80% (off)'], { marks: ['java:done', 'game:done', 'libraries:done', 'assets:done', 'mods:current'] }],
    ['running: total 0 hides the count, an unknown stage is the first', running(at('natives', 0, 0)), null,
      "Java runtime Game jar Libraries Assets Mods Getting started You can close this window; the repair keeps going and tells you when it's done.",
      ['Hide', '0% (off)'], { marks: ['java:current', 'game:', 'libraries:', 'assets:', 'mods:'], width: '2%' }],
    ['otherwise: what it covers', {}, null, WHAT, ['Cancel', 'Start repair'], {}],
    ['otherwise, after an error', { error: "Minecraft 1.21.1 isn't installed yet. Install it first." }, null,
      `${WHAT} Couldn't finish the repair Minecraft 1.21.1 isn't installed yet. Install it first.`, ['Cancel', 'Try again'], {}],
    ['otherwise, the game running this installation', {}, { phase: 'running', mc: '1.21.1' },
      WHAT, ['Cancel', 'Start repair (off) [Close the game first]'], {}],
    ['otherwise, the game preparing this installation', {}, { phase: 'preparing', mc: '1.21.1' },
      WHAT, ['Cancel', 'Start repair (off) [Close the game first]'], {}],
    ['otherwise, the game running another installation', {}, { phase: 'running', mc: '1.21.1@pvp' },
      WHAT, ['Cancel', 'Start repair'], {}],
  ] as const)('%s', async (_name, state, game, body, buttons, extra) => {
    await show(state as Partial<typeof p.RepairState>, game as { phase: Phase; mc: string } | null);
    expect(words(dialog().querySelector('.content'))).toBe(body);
    expect(footer()).toEqual(buttons);
    const seen: Record<string, unknown> = {};
    if ('lit' in extra) seen.lit = dialog().querySelector('.big-check')!.classList.contains('lit');
    if ('accent' in extra) seen.accent = dialog().querySelector('[data-figure="fixed"] .value')!.classList.contains('accent');
    if ('marks' in extra)
      seen.marks = [...dialog().querySelectorAll('[data-stage]')].map(
        (li) => `${li.getAttribute('data-stage')}:${li.classList.contains('done') ? 'done' : li.classList.contains('current') ? 'current' : ''}`,
      );
    if ('width' in extra) seen.width = (dialog().querySelector('[role="progressbar"] span') as HTMLElement).style.width;
    expect(seen).toEqual(extra);
  });

  it('the running view names its steps and bar for the installation', async () => {
    await show({ mc: '1.21.1@pvp', ...running(at('game', 1, 2)) });
    expect([
      dialog().querySelector('ol')!.getAttribute('aria-label'),
      dialog().querySelector('[role="progressbar"]')!.getAttribute('aria-label'),
      dialog().querySelector('[role="progressbar"]')!.getAttribute('aria-valuenow'),
    ]).toEqual(['Repair steps', 'Repairing 1.21.1 · PvP', '30']);
  });

  it('Start runs the repair; a refusal shows the notice and "Try again", which asks again', async () => {
    const second = deferred();
    backend.answer('repair', fail("minecraft 1.21.1 isn't installed yet. Install it first."), second.promise);
    await show({});
    footerButton('Start repair').click();
    await settle();
    expect(squash(dialog().querySelector('[data-repair-error]'))).toBe(
      "Couldn't finish the repair Minecraft 1.21.1 isn't installed yet. Install it first.",
    );
    footerButton('Try again').click();
    await settle();
    expect(backend.callsOf('repair')).toEqual([{ mc: '1.21.1' }, { mc: '1.21.1' }]);
    expect([dialog().querySelector('[data-repair]')!.getAttribute('data-repair'), footer()]).toEqual(['running', ['Hide', '0% (off)']]);
    await vi.advanceTimersByTimeAsync(400);
    expect(dialog().querySelector('[data-repair-error]')).toBeNull();
    backend.emit('repair://progress', at('libraries', 50, 200));
    await settle();
    expect(footer()).toEqual(['Hide', '45% (off)']);
    second.resolve({ checked: 3400, fixed: 3 });
    await settle();
    expect([squash(dialog().querySelector('h3')), footer(), p.toasts.length]).toEqual(['Repaired', ['Done'], 0]);
  });

  it.each([
    ['Hide while running', running(null), () => footerButton('Hide').click(), true],
    ['Done on the result', result({ checked: 1, fixed: 0 }), () => footerButton('Done').click(), false],
    ['Cancel', {}, () => footerButton('Cancel').click(), false],
    ['Escape', {}, (d: HTMLElement) => d.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), false],
    ['the backdrop', {}, () => (document.querySelector('.scrim') as HTMLElement).click(), false],
  ] as const)('%s hides the dialog and leaves the repair as it is', async (_name, state, close, stillRunning) => {
    await show(state);
    close(dialog());
    expect([p.RepairState.open, p.RepairState.running]).toEqual([false, stillRunning]);
  });
});
