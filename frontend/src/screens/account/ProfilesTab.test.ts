import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text, type Page } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

let ptPage: Page;
let ptClose: (() => void) | null = null;
let ptSwitched: string[];
let ptConfig: object;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  ptSwitched = [];
  ptConfig = {
    modules: {},
    profiles: { zed: '{"modules":{}}', 'Ärger <i>': 'not json', apple: '{"modules":{"zoom":{"enabled":true}}}' },
    loadProfile: 'apple',
  };
  backend.route('me_get', () => ({ config: JSON.stringify(ptConfig), schema: { modules: [] } }));
  ptPage = await freshPage();
});
afterEach(() => {
  ptClose?.();
  ptClose = null;
  vi.useRealTimers();
});

async function ptShow() {
  await ptPage.loadSetup();
  const { default: ProfilesTab } = await import('./ProfilesTab.svelte');
  ptClose = await showScreen(ProfilesTab, { onswitch: (t: string) => ptSwitched.push(t) });
}
const ptRow = (name: string) => $$("[data-profile]").find((r) => r.dataset.profile === name)!;
const ptClick = async (el: Element | null) => {
  (el as HTMLElement).click();
  await settle();
};
const ptKey = async (el: Element, key: string) => {
  el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  await settle();
};
const ptType = async (value: string) => {
  const field = $('[data-rename-field]') as HTMLInputElement;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
  return field;
};

describe('profiles tab', () => {
  it('the gate and no profiles', async () => {
    backend.route('me_get', () => fail('Network down'));
    await ptShow();
    expect($('[data-gate="error"]')).not.toBeNull();
    ptClose!();
    ptConfig = { modules: {} };
    backend.route('me_get', () => ({ config: JSON.stringify(ptConfig) }));
    await ptShow();
    expect(text($('[data-none]'))).toBe('No profiles yet. Make one in game: Right Shift, then Profiles.');
  });

  it('rows in collation order; edit, load next', async () => {
    await ptShow();
    expect($$('[data-name]').map(text)).toEqual(['apple', 'Ärger <i>', 'zed']);
    expect(text($('[data-loads-next]', ptRow('apple')))).toBe('Loads on next sync');
    expect(($('[data-load]', ptRow('apple')) as HTMLButtonElement).disabled).toBe(true);
    expect($('[data-delete]', ptRow('zed'))!.getAttribute('aria-label')).toBe('Delete zed');
    await ptClick($('[data-edit]', ptRow('Ärger <i>')));
    expect(toastsOf(ptPage)).toEqual([['error', null, "That profile can't be read."]]);
    expect(ptSwitched).toEqual([]);
    await ptClick($('[data-edit]', ptRow('zed')));
    expect(ptSwitched).toEqual(['features']);
    expect(ptPage.SetupStore.editing?.name).toBe('zed');
    await ptClick($('[data-load]', ptRow('zed')));
    expect(ptPage.SetupStore.config!.loadProfile).toBe('zed');
    expect(ptPage.SetupStore.dirty).toBe(true);
    expect(toastsOf(ptPage).at(-1)).toEqual(['info', null, 'Save, and your game switches to zed.']);
    expect($('[data-loads-next]', ptRow('zed'))).not.toBeNull();
    expect($('[data-loads-next]', ptRow('apple'))).toBeNull();
  });

  it('rename: Enter saves, Escape cancels, blank or unchanged does nothing, a taken name is refused', async () => {
    await ptShow();
    await ptClick($('[data-rename]', ptRow('apple')));
    let field = await ptType('  ');
    expect(field.getAttribute('aria-label')).toBe('New name for apple');
    expect(field.maxLength).toBe(40);
    await ptKey(field, 'Enter');
    expect($('[data-rename-field]')).toBeNull();
    expect(ptPage.SetupStore.dirty).toBe(false);
    await ptClick($('[data-rename]', ptRow('apple')));
    field = await ptType('other');
    await ptKey(field, 'Escape');
    expect($$('[data-name]').map(text)).toContain('apple');
    await ptClick($('[data-rename]', ptRow('apple')));
    await ptType('zed');
    await ptClick($('[data-rename-save]'));
    expect(toastsOf(ptPage)).toEqual([['error', null, 'That name is taken.']]);
    await ptClick($('[data-rename]', ptRow('apple')));
    field = await ptType(' Pear ');
    await ptKey(field, 'Enter');
    expect($$('[data-name]').map(text)).toEqual(['Ärger <i>', 'Pear', 'zed']);
    expect(ptPage.SetupStore.config!.loadProfile).toBe('Pear');
    expect(ptPage.SetupStore.dirty).toBe(true);
  });

  it('duplicate and a confirmed delete', async () => {
    await ptShow();
    await ptClick($('[data-duplicate]', ptRow('apple')));
    await ptClick($('[data-duplicate]', ptRow('apple')));
    expect($$('[data-name]').map(text)).toEqual(['apple', 'apple copy', 'apple copy 2', 'Ärger <i>', 'zed']);
    ptPage.editProfile('apple');
    await ptClick($('[data-delete]', ptRow('apple')));
    expect(text($('.modal, [role="dialog"]'))).toContain("Delete the profile apple? It's gone once you save.");
    const confirm = $$('[role="dialog"] button').find((b) => text(b) === 'Delete')!;
    await ptClick(confirm);
    expect($$('[data-name]').map(text)).toEqual(['apple copy', 'apple copy 2', 'Ärger <i>', 'zed']);
    expect(ptPage.SetupStore.config!.loadProfile).toBeUndefined();
    expect(ptPage.SetupStore.editing).toBeNull();
    await vi.advanceTimersByTimeAsync(500);
    expect($('[role="dialog"]')).toBeNull();
  });
});
