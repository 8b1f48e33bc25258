import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import ModalHarness from '../lib/testing/ModalHarness.svelte';

describe('Modal', () => {
  let onclose: ReturnType<typeof vi.fn>;
  let seenByWindow: string[];
  const onWindowKey = (e: KeyboardEvent) => seenByWindow.push(e.key);

  beforeEach(() => {
    onclose = vi.fn();
    seenByWindow = [];
    window.addEventListener('keydown', onWindowKey);
  });
  afterEach(() => window.removeEventListener('keydown', onWindowKey));

  async function open() {
    render(ModalHarness, { onclose });
    const opener = screen.getByRole('button', { name: 'Open' });
    opener.focus();
    await fireEvent.click(opener);
    return { opener, dialog: screen.getByRole('dialog') };
  }

  it('is a labelled modal dialog of the given width that takes the focus', async () => {
    const { dialog } = await open();
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(screen.getByRole('dialog', { name: 'Rename' })).toBe(dialog);
    expect(dialog.style.width).toBe('480px');
    expect(screen.getByText('Pick a new name')).toBeTruthy();
    expect(document.activeElement).toBe(dialog);
  });

  it('Tab and Shift+Tab wrap inside and never reach the scrim', async () => {
    const { dialog } = await open();
    const name = screen.getByRole('textbox', { name: 'Name' });
    const save = screen.getByRole('link', { name: 'Save' });
    await fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement).toBe(name);
    save.focus();
    await fireEvent.keyDown(save, { key: 'Tab' });
    expect(document.activeElement).toBe(name);
    await fireEvent.keyDown(name, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(save);
    const scrim = screen.getByRole('button', { name: 'Close' });
    expect(scrim.tabIndex).toBe(-1);
    expect(dialog.contains(scrim)).toBe(false);
  });

  it('Escape closes it once, goes no further, and the focus returns to the opener', async () => {
    const { opener } = await open();
    await fireEvent.keyDown(screen.getByRole('textbox', { name: 'Name' }), { key: 'Escape' });
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(seenByWindow).toEqual([]);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(document.activeElement).toBe(opener);
    await fireEvent.keyDown(opener, { key: 'Escape' });
    expect(seenByWindow).toEqual(['Escape']);
  });

  it('a click on the scrim closes it', async () => {
    const { opener } = await open();
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onclose).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(document.activeElement).toBe(opener));
  });
});
