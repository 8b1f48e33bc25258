import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import SelectProbe from '../lib/testing/SelectProbe.svelte';

let closed: number;
let changes: string[];

beforeEach(() => {
  vi.useFakeTimers();
  closed = 0;
  changes = [];
  render(SelectProbe, { onclose: () => closed++, onchange: (v: string) => changes.push(v) });
});

afterEach(() => vi.useRealTimers());

const field = () => document.querySelector<HTMLSelectElement>('select[data-probe]')!;
const list = () => document.querySelector<HTMLElement>('[data-select-list]');
const rows = () => [...(list()?.querySelectorAll<HTMLElement>('[role="option"]') ?? [])];
const highlighted = () => list()?.querySelector('.active')?.textContent?.trim();
const bound = () => document.querySelector('[data-bound]')?.textContent;
async function press(key: string, extra: Partial<KeyboardEventInit> = {}) {
  const passed = fireEvent.keyDown(field(), { key, ...extra });
  await tick();
  return passed;
}

describe('Select', () => {
  it('opens its own list on a press instead of the engine menu, and the arrows and Enter choose', async () => {
    expect(await fireEvent.mouseDown(field(), { button: 0 })).toBe(false);
    expect(rows().map((r) => r.textContent?.trim())).toEqual(['Alpha', 'Beta', 'Bravo', 'Blue', 'Gamma', 'Delta']);
    expect(list()!.querySelector('.group')?.textContent).toBe('More');
    expect(rows()[1].getAttribute('aria-selected')).toBe('true');
    expect(rows()[2].getAttribute('aria-disabled')).toBe('true');
    expect(field().getAttribute('aria-expanded')).toBe('true');
    expect(highlighted()).toBe('Beta');

    await press('ArrowDown');
    expect(highlighted()).toBe('Blue');
    await press('End');
    await press('ArrowDown');
    expect(highlighted()).toBe('Delta');
    await press('Home');
    await press('ArrowUp');
    expect(highlighted()).toBe('Alpha');
    expect(changes).toEqual([]);

    expect(await press('Enter')).toBe(false);
    expect(list()).toBeNull();
    expect(field().value).toBe('alpha');
    expect(bound()).toBe('alpha');
    expect(changes).toEqual(['alpha']);
  });

  it('Escape closes only the list and keeps the choice; the next Escape is the dialog\'s', async () => {
    await press('Enter');
    await press('ArrowDown');
    await press('Escape');
    expect(list()).toBeNull();
    expect(closed).toBe(0);
    expect(field().value).toBe('beta');
    expect(changes).toEqual([]);
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(closed).toBe(1);
  });

  it('typing finds an entry by its start, closed or open, and the same letter steps on', async () => {
    await press('g');
    expect(field().value).toBe('gamma');
    expect(changes).toEqual(['gamma']);

    vi.advanceTimersByTime(1500);
    await press(' ');
    expect(list()).not.toBeNull();
    await press('b');
    expect(highlighted()).toBe('Beta');
    await press('b');
    expect(highlighted()).toBe('Blue');
    vi.advanceTimersByTime(1500);
    await press('d');
    await press('e');
    expect(highlighted()).toBe('Delta');
    await press(' ');
    expect(list()).not.toBeNull();
    vi.advanceTimersByTime(1500);
    await press(' ');
    expect(field().value).toBe('delta');
    expect(changes).toEqual(['gamma', 'delta']);
  });

  it('a press on an entry chooses it; a press elsewhere closes the list', async () => {
    fireEvent.mouseDown(field(), { button: 0 });
    await tick();
    await fireEvent.click(rows()[2]);
    expect(list()).not.toBeNull();
    await fireEvent.click(rows()[3]);
    expect(list()).toBeNull();
    expect(bound()).toBe('blue');

    fireEvent.mouseDown(field(), { button: 0 });
    await tick();
    fireEvent.pointerDown(document.body);
    await tick();
    expect(list()).toBeNull();
    expect(changes).toEqual(['blue']);
  });
});
