import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { backend } from '../lib/testing/fakeBackend';
import { AppState } from '../lib/state/app.svelte';
import { GameState, watchGame } from '../lib/state/game.svelte';
import { toasts } from '../lib/state/toasts.svelte';
import LogDrawer from './LogDrawer.svelte';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

const LINES = [
  '[main/INFO] Loading',
  '[main/WARN] Low memory',
  'Warning: shaders off',
  'the chunk warned twice',
  '[main/ERROR] Broken',
  'FATAL crash',
  'java.lang.IllegalStateException here',
  'Exception in thread main',
  'WARNING alone',
];

beforeEach(() => {
  backend.reset();
  toasts.length = 0;
  Object.assign(GameState, { phase: 'running', logs: [...LINES], adopted: false, ended: null });
  AppState.logOpen = true;
});

const shownLines = () => [...document.querySelectorAll('.line')].map((l) => [l.textContent, l.className.replace(/\s*svelte-\S+/g, '').trim()]);

// jsdom lays nothing out: the list gets a fixed size and a settable scroll position.
function layOut(list: HTMLElement, height: number) {
  let top = 0;
  Object.defineProperty(list, 'clientHeight', { value: 100, configurable: true });
  Object.defineProperty(list, 'scrollHeight', { get: () => height, configurable: true });
  Object.defineProperty(list, 'scrollTop', { get: () => top, set: (v: number) => (top = Math.min(v, height - 100)), configurable: true });
}

describe('LogDrawer', () => {
  it('styles errors and warnings by whole words in their letter case', () => {
    render(LogDrawer);
    expect(shownLines()).toEqual([
      ['[main/INFO] Loading', 'line'],
      ['[main/WARN] Low memory', 'line warn'],
      ['Warning: shaders off', 'line'],
      ['the chunk warned twice', 'line'],
      ['[main/ERROR] Broken', 'line err'],
      ['FATAL crash', 'line err'],
      ['java.lang.IllegalStateException here', 'line'],
      ['Exception in thread main', 'line err'],
      ['WARNING alone', 'line'],
    ]);
  });

  it('filters ignoring case while the count still counts every line; no match has its text', async () => {
    render(LogDrawer);
    await fireEvent.input(screen.getByLabelText('Filter the log'), { target: { value: 'warn' } });
    expect(shownLines().map(([text]) => text)).toEqual(['[main/WARN] Low memory', 'Warning: shaders off', 'the chunk warned twice', 'WARNING alone']);
    expect(screen.getByText('9 lines')).toBeTruthy();
    await fireEvent.input(screen.getByLabelText('Filter the log'), { target: { value: 'zzz' } });
    expect(screen.getByText('No lines match the filter.')).toBeTruthy();
  });

  it.each([
    [true, 'running', "This game was already running when the launcher started, so its output isn't shown here. The game's own log is in its logs folder."],
    [true, 'idle', "The game's output shows up here once it starts."],
    [false, 'running', "The game's output shows up here once it starts."],
  ] as const)('without lines (adopted %s, %s) reads its text', (adopted, phase, text) => {
    Object.assign(GameState, { logs: [], adopted, phase });
    render(LogDrawer);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText('0 lines')).toBeTruthy();
    expect((screen.getByText('Copy').closest('button') as HTMLButtonElement).disabled).toBe(true);
  });

  it('follows new lines until scrolled up, then holds the view and offers the jump', async () => {
    render(LogDrawer);
    const list = document.querySelector<HTMLElement>('.lines')!;
    layOut(list, 1000);
    GameState.logs.push('one more');
    await tick();
    await tick();
    expect(list.scrollTop).toBe(900);
    list.scrollTop = 500;
    await fireEvent.scroll(list);
    expect(screen.getByText('Jump to latest')).toBeTruthy();
    layOut(list, 1200);
    list.scrollTop = 500;
    GameState.logs.push('and another');
    await tick();
    await tick();
    expect(list.scrollTop).toBe(500);
    await fireEvent.click(screen.getByText('Jump to latest'));
    expect(list.scrollTop).toBe(1100);
    expect(screen.queryByText('Jump to latest')).toBeNull();
  });

  it('copies every line unfiltered, and says so when the clipboard refuses', async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(LogDrawer);
    await fireEvent.input(screen.getByLabelText('Filter the log'), { target: { value: 'warn' } });
    await fireEvent.click(screen.getByText('Copy'));
    await fireEvent.click(screen.getByText('Copy'));
    await tick();
    expect(writeText).toHaveBeenCalledWith(LINES.join('\n'));
    expect(toasts.map((t) => [t.kind, t.text])).toEqual([
      ['ok', 'The log is on your clipboard.'],
      ['error', "Couldn't copy the log."],
    ]);
  });

  it('closes through its button and stops the running game', async () => {
    backend.answer('kill_game', null);
    render(LogDrawer);
    const stop = screen.getByText('Stop').closest('button')!;
    expect(stop.className).toContain('danger');
    await fireEvent.click(stop);
    expect(GameState.phase).toBe('stopping');
    await fireEvent.click(screen.getByLabelText('Close the log'));
    expect(AppState.logOpen).toBe(false);
  });

  // The game events are watched once per page life, so the cases run in one page.
  it('once the game ends, says how and offers no Stop until the next game runs', async () => {
    backend.answer('game_info', null);
    backend.answer('game_running', false);
    await watchGame();
    render(LogDrawer);
    for (const [phase, code, text] of [
      ['running', 0, 'The game ended with exit code 0.'],
      ['running', 1, 'The game ended with exit code 1.'],
      ['stopping', 143, 'The game was stopped.'],
      ['running', null, 'The game was stopped.'],
    ] as const) {
      backend.emit('launch://state', { state: 'running', mc: '1.21.1', startedAt: 1 });
      GameState.phase = phase;
      await tick();
      expect(screen.queryByRole('status')).toBeNull();
      expect(screen.getByText('Stop')).toBeTruthy();
      backend.emit('launch://state', { state: 'exited', code, crashed: false });
      await tick();
      expect(screen.queryByText('Stop')).toBeNull();
      expect(screen.getByRole('status').textContent?.trim()).toBe(text);
      expect(shownLines().length).toBe(LINES.length);
    }
  });
});
