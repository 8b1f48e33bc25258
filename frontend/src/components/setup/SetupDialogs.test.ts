import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const LIST = {
  recommended: ['1.21.4'],
  versions: [{ mc: '1.21.4', installed: true }],
  instances: [{ id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', installed: true }],
};
const opt = (slug: string, available: boolean, recommended: boolean) => ({ slug, name: slug, description: slug, available, recommended });
const OPT = [opt('sodium', true, true), opt('lithium', true, true), opt('krypton', true, false), opt('nvidium', false, true)];

let close: (() => void) | null = null;

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const button = (label: string) => $$('[role="dialog"] button').find((b) => text(b) === label) as HTMLButtonElement | undefined;
const ticked = () => $$('[data-mod] input').filter((i) => (i as HTMLInputElement).checked).map((i) => i.closest('[data-mod]')!.getAttribute('data-mod'));

async function click(el: Element | null | undefined) {
  if (!el) throw new Error('nothing to click');
  (el as HTMLElement).click();
  await settle();
}

async function open(file: 'OptimizationPicker' | 'CopySettingsDialog', props: Record<string, unknown>) {
  const page = await freshPage();
  page.AppState.versions = structuredClone(LIST);
  const onclose = vi.fn();
  const { default: dialog } =
    file === 'OptimizationPicker' ? await import('./OptimizationPicker.svelte') : await import('./CopySettingsDialog.svelte');
  close = await showScreen(dialog, { onclose, ...props });
  return { page, onclose };
}

describe('OptimizationPicker', () => {
  it.each([
    ['a saved choice, less a slug no longer listed and one now unavailable', ['krypton', 'gone', 'nvidium'], ['krypton']],
    ['never chosen: the recommended ones', null, ['sodium', 'lithium']],
  ])('starts from %s', async (_name, initial, start) => {
    backend.answer('optimization_mods', OPT);
    const { onclose } = await open('OptimizationPicker', { mc: '1.21.4@pvp', initial });
    expect([text($('[role="dialog"] h2')), text($('.subtitle'))]).toEqual([
      'Mods for 1.21.4 · PvP',
      'Changes are installed the next time you play this version.',
    ]);
    expect(ticked()).toEqual(start);
    await click(button('Save'));
    expect(onclose.mock.calls).toEqual([[start]]);
    expect(backend.callsOf('optimization_mods')).toEqual([{ mc: '1.21.4@pvp' }]);
  });

  it('Save waits for the list; a failure offers Try again; Cancel and Escape give null', async () => {
    const list = deferred();
    backend.answer('optimization_mods', list.promise, OPT);
    const { onclose } = await open('OptimizationPicker', { mc: '1.21.4', initial: [] });
    expect([$$('[data-skeleton]').length, button('Save')!.disabled]).toEqual([6, true]);
    list.resolve(fail('Modrinth is down.'));
    await settle();
    expect([text($('[data-notice="error"]')), button('Save')!.disabled]).toEqual([
      "Couldn't load the optimization mods Modrinth is down. Try again",
      true,
    ]);
    await click(button('Try again'));
    expect([ticked(), button('Save')!.disabled]).toEqual([[], false]);
    await click($('[data-mod="krypton"] input'));
    await click(button('Cancel'));
    $('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await settle();
    expect(onclose.mock.calls).toEqual([[null], [null]]);
  });
});

describe('CopySettingsDialog', () => {
  const SOURCES = [
    { id: 'vanilla:default', kind: 'vanilla', name: 'Minecraft Launcher', fov: 90, guiScale: 2, keys: 3 },
    { id: 'quarven:1.20.1', kind: 'quarven', name: '1.20.1', fov: null, guiScale: null, keys: 0 },
  ];
  const toastsOf = (p: { toasts: { kind: string; title?: string; text: string }[] }) => p.toasts.map((t) => [t.kind, t.title ?? null, t.text]);

  it('three rows while loading, then the sources with the first chosen and the replace note', async () => {
    const answer = deferred();
    backend.answer('settings_sources', answer.promise);
    await open('CopySettingsDialog', { mc: '1.21.4@pvp' });
    expect([text($('[role="dialog"] h2')), $$('[data-skeleton]').length, button('Copy settings')!.disabled]).toEqual([
      'Copy settings into 1.21.4 · PvP',
      3,
      true,
    ]);
    answer.resolve({ sources: SOURCES, targetHasSettings: true });
    await settle();
    expect($('[data-source="vanilla:default"]')!.getAttribute('aria-checked')).toBe('true');
    expect([$('[data-source-fresh]'), text($('[data-replaces]')), button('Copy settings')!.disabled]).toEqual([
      null,
      'This replaces the settings 1.21.4 · PvP has now. The old ones are kept as options.txt.before-import.',
      false,
    ]);
    expect(backend.callsOf('settings_sources')).toEqual([{ mc: '1.21.4@pvp' }]);
  });

  it('no note without settings of its own; nothing found; a failure with Try again', async () => {
    backend.answer('settings_sources', fail('The folder is gone.'), { sources: [], targetHasSettings: false }, { sources: SOURCES, targetHasSettings: false });
    await open('CopySettingsDialog', { mc: '1.21.4' });
    expect(text($('[data-notice="error"]'))).toBe("Couldn't copy the settings The folder is gone. Try again");
    await click(button('Try again'));
    expect([text($('[data-notice="none"]')), button('Copy settings')!.disabled]).toEqual([
      'No settings found Play another version once, or use another launcher like the Minecraft Launcher, and its settings show up here.',
      true,
    ]);
    close?.();
    await open('CopySettingsDialog', { mc: '1.21.4' });
    expect([$$('[data-source]').length, $('[data-replaces]')]).toEqual([2, null]);
  });

  it.each([
    [1, '1 setting copied into 1.21.4 · PvP.'],
    [12, '12 settings copied into 1.21.4 · PvP.'],
  ])('copying %i: "%s", and the dialog closes', async (n, shown) => {
    backend.answer('settings_sources', { sources: SOURCES, targetHasSettings: false });
    backend.answer('settings_copy', n);
    const { page, onclose } = await open('CopySettingsDialog', { mc: '1.21.4@pvp' });
    await click($('[data-source="quarven:1.20.1"]'));
    await click(button('Copy settings'));
    expect(backend.callsOf('settings_copy')).toEqual([{ source: 'quarven:1.20.1', mc: '1.21.4@pvp' }]);
    expect(toastsOf(page)).toEqual([['ok', 'Settings copied', shown]]);
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  it('a failed copy keeps the dialog open, and it closes only when nothing runs', async () => {
    backend.answer('settings_sources', { sources: SOURCES, targetHasSettings: false });
    const copy = deferred();
    backend.answer('settings_copy', copy.promise);
    const { page, onclose } = await open('CopySettingsDialog', { mc: '1.21.4' });
    await click(button('Copy settings'));
    expect([button('Copy settings')!.disabled, button('Cancel')!.disabled]).toEqual([true, true]);
    $('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    copy.resolve(fail('Close the game first.'));
    await settle();
    expect(toastsOf(page)).toEqual([['error', "Couldn't copy the settings", 'Close the game first.']]);
    expect([onclose.mock.calls.length, button('Copy settings')!.disabled]).toEqual([0, false]);
    await click(button('Cancel'));
    expect(onclose).toHaveBeenCalledTimes(1);
  });
});
