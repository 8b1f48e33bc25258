import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showScreen, $ } from '../lib/testing/freshPage';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

let backClose: (() => void) | null = null;
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  backClose?.();
  backClose = null;
  document.body.innerHTML = '';
});

async function backButton(ignoreInFields: boolean) {
  const onback = vi.fn();
  const { default: BackButton } = await import('./BackButton.svelte');
  backClose = await showScreen(BackButton, { label: 'Home', ignoreInFields, onback });
  return onback;
}

function press(target: EventTarget, key: string, extra: KeyboardEventInit = {}) {
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra }));
}

describe('back button keys', () => {
  it.each([
    ['Escape on the page', false, 'body', 'Escape', {}, 1],
    ['Alt+Left on the page', false, 'body', 'ArrowLeft', { altKey: true }, 1],
    ['Left alone', false, 'body', 'ArrowLeft', {}, 0],
    ['Ctrl+Alt+Left', false, 'body', 'ArrowLeft', { altKey: true, ctrlKey: true }, 0],
    ['Escape in a field', false, 'input', 'Escape', {}, 1],
    ['Escape in a field, fields ignored', true, 'input', 'Escape', {}, 0],
    ['Escape in a text area, fields ignored', true, 'textarea', 'Escape', {}, 0],
    ['Escape in a selection list, fields ignored', true, 'select', 'Escape', {}, 0],
    ['Alt+Left in a field, fields ignored', true, 'input', 'ArrowLeft', { altKey: true }, 1],
  ])('%s', async (_case, ignore, where, key, extra, times) => {
    const onback = await backButton(ignore);
    const target = where === 'body' ? document.body : document.body.appendChild(document.createElement(where));
    press(target, key, extra);
    expect(onback).toHaveBeenCalledTimes(times);
  });

  it('leaves the keys to an open dialog, and the button goes back', async () => {
    const onback = await backButton(false);
    const dialog = document.body.appendChild(document.createElement('div'));
    dialog.setAttribute('aria-modal', 'true');
    press(document.body, 'Escape');
    press(document.body, 'ArrowLeft', { altKey: true });
    expect(onback).not.toHaveBeenCalled();
    dialog.remove();
    $('[data-back]')!.click();
    expect(onback).toHaveBeenCalledTimes(1);
  });
});
