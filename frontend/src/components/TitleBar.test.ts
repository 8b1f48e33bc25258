import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { backend, deferred, fail } from '../lib/testing/fakeBackend';
import { platform } from '../lib/i18n.svelte';
import { AppState } from '../lib/state/app.svelte';
import { ConnectionState } from '../lib/state/connection.svelte';
import { LaunchEta, remainingText } from '../lib/state/eta.svelte';
import { GameState } from '../lib/state/game.svelte';
import { toasts } from '../lib/state/toasts.svelte';
import TitleBar from './TitleBar.svelte';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

const VERSIONS = {
  recommended: [],
  versions: [{ mc: '1.21.1', installed: true }],
  instances: [{ id: '1.21.1@pvp', mc: '1.21.1', name: 'PvP', installed: true }],
};

beforeEach(() => {
  backend.reset();
  toasts.length = 0;
  platform.os = 'linux';
  Object.assign(GameState, { phase: 'idle', mode: 'play', mc: null });
  Object.assign(ConnectionState, { state: 'online', checking: false });
  LaunchEta.text = '';
  AppState.versions = structuredClone(VERSIONS);
  AppState.logOpen = false;
});

const statusButton = () => screen.queryByTitle('Show the game log');
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('TitleBar', () => {
  it.each([
    ['preparing', 'play', '1.21.1@pvp', 37, 'Preparing 1.21.1 · PvP · About 35 seconds left'],
    ['preparing', 'play', '1.21.1@pvp', null, 'Preparing 1.21.1 · PvP'],
    ['preparing', 'install', '1.21.1', null, 'Installing 1.21.1'],
    ['running', 'play', '1.21.1@pvp', null, 'Playing 1.21.1 · PvP'],
  ] as const)('%s (%s %s, %s s left) reads "%s"', async (phase, mode, mc, left, text) => {
    Object.assign(GameState, { phase, mode, mc });
    LaunchEta.text = left === null ? '' : remainingText(left);
    render(TitleBar);
    expect(statusButton()?.textContent?.trim()).toBe(text);
    expect(statusButton()?.querySelector('.dot')?.classList.contains('live')).toBe(phase === 'running');
  });

  it('shows no status while idle; the status opens and closes the log', async () => {
    render(TitleBar);
    expect(statusButton()).toBeNull();
    GameState.phase = 'running';
    GameState.mc = '1.21.1';
    await tick();
    await fireEvent.click(statusButton()!);
    expect(AppState.logOpen).toBe(true);
    await fireEvent.click(statusButton()!);
    expect(AppState.logOpen).toBe(false);
    GameState.phase = 'idle';
    await tick();
    expect(statusButton()).toBeNull();
  });

  it('the connection pill: absent online, "Offline" or "Website down", a spinner while a click checks', async () => {
    const check = deferred();
    backend.answer('connection_check', check.promise);
    render(TitleBar);
    expect(screen.queryByText('Offline')).toBeNull();
    ConnectionState.state = 'down';
    await tick();
    const pill = screen.getByRole('button', { name: 'Website down' });
    expect(pill.title).toBe("Quarven's website is down right now · Retry");
    ConnectionState.state = 'offline';
    await tick();
    expect([pill.textContent?.trim(), pill.title]).toEqual(['Offline', "You're offline · Retry"]);
    expect(pill.querySelector('.spinner')).toBeNull();
    await fireEvent.click(pill);
    expect(pill.querySelector('.spinner')).not.toBeNull();
    expect(backend.callsOf('connection_check')).toEqual([{}]);
    check.resolve('online');
    await vi.waitFor(() => expect(screen.queryByRole('button', { name: 'Offline' })).toBeNull());
  });

  it('Discord opens the invite; a failure is an error toast', async () => {
    backend.answer('plugin:opener|open_url', null, fail('no browser'));
    render(TitleBar);
    const discord = screen.getByRole('button', { name: 'Join the Discord' });
    await fireEvent.click(discord);
    await fireEvent.click(discord);
    await vi.waitFor(() => expect(toasts.map((t) => t.text)).toEqual(["Couldn't open the link: No browser"]));
    expect(backend.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://quarven.net/discord' }, { url: 'https://quarven.net/discord' }]);
  });

  it('the bar moves the window once the pointer moves with the button held; a double click maximizes', async () => {
    render(TitleBar);
    const bar = document.querySelector('[data-titlebar]')!;
    const calls = () => backend.calls.filter((c) => c.cmd.startsWith('plugin:window|')).map((c) => c.cmd.slice(14));
    // A click that doesn't move, a right button, a press on a button and a release before
    // moving don't move the window.
    await fireEvent.mouseDown(bar, { button: 0, detail: 1, clientX: 100, clientY: 10 });
    await fireEvent.mouseMove(window, { buttons: 1, clientX: 102, clientY: 11 });
    await fireEvent.mouseUp(window);
    await fireEvent.mouseMove(window, { buttons: 1, clientX: 140, clientY: 30 });
    await fireEvent.mouseDown(bar, { button: 2, detail: 1, clientX: 100, clientY: 10 });
    await fireEvent.mouseMove(window, { buttons: 2, clientX: 140, clientY: 30 });
    await fireEvent.mouseDown(screen.getByRole('button', { name: 'Join the Discord' }), { button: 0, detail: 1 });
    await fireEvent.mouseMove(window, { buttons: 1, clientX: 300, clientY: 30 });
    expect(calls()).toEqual([]);
    await fireEvent.mouseDown(bar, { button: 0, detail: 1, clientX: 100, clientY: 10 });
    await fireEvent.mouseMove(window, { buttons: 1, clientX: 106, clientY: 10 });
    await fireEvent.mouseMove(window, { buttons: 1, clientX: 120, clientY: 10 });
    expect(calls()).toEqual(['start_dragging']);
    await fireEvent.mouseDown(bar, { button: 0, detail: 1, clientX: 100, clientY: 10 });
    await fireEvent.mouseDown(bar, { button: 0, detail: 2, clientX: 100, clientY: 10 });
    await fireEvent.mouseMove(window, { buttons: 1, clientX: 140, clientY: 10 });
    expect(calls()).toEqual(['start_dragging', 'internal_toggle_maximize']);
  });

  it.each([
    ['no layout from the window (a browser, or the system draws the bar)', undefined, [], []],
    ['the usual layout', 'menu:minimize,maximize,close', [], ['minimize', 'maximize', 'close']],
    ['buttons at the start, in the desktop order', 'close,maximize,minimize:', ['close', 'maximize', 'minimize'], []],
    ['only close, with names the page has no button for', 'appmenu:close', [], ['close']],
    ['split over both sides, twice named once drawn', 'close:spacer,minimize, close', ['close'], ['minimize']],
    ['an empty layout', '', [], []],
  ])('on Linux the window buttons follow the desktop: %s', async (_name, layout, start, end) => {
    (window as { __quarvenWindowControls?: unknown }).__quarvenWindowControls = layout;
    try {
      render(TitleBar);
      const side = (s: string) => [...document.querySelectorAll(`[data-controls="${s}"] [data-control]`)].map((b) => (b as HTMLElement).dataset.control);
      expect([side('start'), side('end')]).toEqual([start, end]);
      if (start.length) expect(document.querySelector('[data-titlebar] > :first-child [data-controls="start"]')).not.toBeNull();
    } finally {
      delete (window as { __quarvenWindowControls?: unknown }).__quarvenWindowControls;
    }
  });

  it('on Linux the buttons minimize, maximize or restore, and close', async () => {
    (window as { __quarvenWindowControls?: unknown }).__quarvenWindowControls = 'icon:minimize,maximize,close';
    backend.answer('plugin:window|is_maximized', true);
    try {
      render(TitleBar);
      await vi.waitFor(() => screen.getByRole('button', { name: 'Restore' }));
      await fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
      await fireEvent.click(screen.getByRole('button', { name: 'Restore' }));
      await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
      const calls = backend.calls.filter((c) => c.cmd.startsWith('plugin:window|')).map((c) => c.cmd.slice(14));
      expect(calls).toEqual(['is_maximized', 'minimize', 'toggle_maximize', 'close']);
    } finally {
      delete (window as { __quarvenWindowControls?: unknown }).__quarvenWindowControls;
    }
  });

  it('on Windows: minimize, maximize or restore following every resize, and close', async () => {
    platform.os = 'windows';
    backend.answer('plugin:window|is_maximized', false, true);
    render(TitleBar);
    await vi.waitFor(() => screen.getByRole('button', { name: 'Maximize' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Maximize' }));
    window.dispatchEvent(new Event('resize'));
    await vi.waitFor(() => screen.getByRole('button', { name: 'Restore' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    const calls = backend.calls.filter((c) => c.cmd.startsWith('plugin:window|')).map((c) => c.cmd.slice(14));
    expect(calls).toEqual(['is_maximized', 'minimize', 'toggle_maximize', 'is_maximized', 'close']);
  });
});
