import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const LIST = {
  recommended: ['1.21.4'],
  quarvenVersion: '2.3.0',
  versions: [{ mc: '1.21.4', quarvenFile: 'quarven-1.21.4.jar', installed: true }],
  instances: [
    { id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', quarven: true, installed: true },
    { id: '1.21.4@build', mc: '1.21.4', name: 'Build', quarven: true, installed: true },
  ],
};
const item = (slug: string, fields: Record<string, unknown> = {}) => ({ slug, name: slug, description: slug, available: true, ...fields });
const EXTRAS = {
  mods: [item('mouse-tweaks', { group: 'useful' }), item('visuality', { group: 'looks' })],
  shaders: [item('bliss-shader', { impact: 'heavy' })],
  resourcePacks: [item('3d-crops')],
};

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
const ticked = () => $$('[data-extra] input').filter((i) => (i as HTMLInputElement).checked).map((i) => i.closest('[data-extra]')!.getAttribute('data-extra'));

async function click(el: Element | null | undefined) {
  if (!el) throw new Error('nothing to click');
  (el as HTMLElement).click();
  await settle();
}

async function open(file: 'PresetDialog' | 'ExtrasDialog', props: Record<string, unknown>) {
  const page = await freshPage();
  page.AppState.versions = structuredClone(LIST);
  const onclose = vi.fn();
  const { default: dialog } = file === 'PresetDialog' ? await import('./PresetDialog.svelte') : await import('./ExtrasDialog.svelte');
  const { liveProps } = await import('../../lib/testing/liveProps.svelte');
  const live = liveProps<Record<string, unknown>>({ onclose, ...props });
  close = await showScreen(dialog, live);
  return { page, onclose, live };
}

describe('preset dialog', () => {
  it('Apply waits for a pick and for the request, then toasts the preset and closes', async () => {
    const applied = deferred();
    backend.answer('apply_preset', applied.promise);
    const { page, onclose } = await open('PresetDialog', { mc: '1.21.4@pvp', totalMemoryMb: 8192 });
    expect([text($('[role="dialog"] h2')), text($('[data-preset="high"] .memory')), button('Apply')!.disabled]).toEqual([
      'Preset for 1.21.4 · PvP',
      '5.5 GB memory',
      true,
    ]);
    await click($('[data-preset="medium"]'));
    expect(button('Apply')!.disabled).toBe(false);
    await click(button('Apply'));
    expect([button('Apply')!.disabled, button('Cancel')!.disabled, backend.callsOf('apply_preset')]).toEqual([
      true,
      true,
      [{ mc: '1.21.4@pvp', preset: 'medium' }],
    ]);
    applied.resolve(null);
    await settle();
    expect(toastsOf(page)).toEqual([['ok', 'Preset applied', 'Medium preset saved for 1.21.4 · PvP. It applies the next time you play.']]);
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  it('a refusal toasts and keeps the dialog', async () => {
    backend.answer('apply_preset', fail('Unknown preset.'));
    const { page, onclose } = await open('PresetDialog', { mc: '1.21.4', totalMemoryMb: null });
    expect(text($('[data-preset="high"] .memory'))).toBe('6 GB memory');
    await click($('[data-preset="low"]'));
    await click(button('Apply'));
    expect([toastsOf(page), onclose.mock.calls.length, button('Apply')!.disabled]).toEqual([
      [['error', "Couldn't apply the preset", 'Unknown preset.']],
      0,
      false,
    ]);
  });

  it('opens from the versions page with the machine memory', async () => {
    backend.answer('list_versions', structuredClone(LIST));
    backend.answer('get_settings', { lastVersion: '1.21.4' });
    backend.answer('system_info', { totalMemoryMb: 6000 });
    backend.answer('cloud_backup_info', { exists: false });
    const page = await freshPage();
    page.AppState.auth = { loggedIn: true, profile: { id: 'a1', name: 'Alex' } };
    const { default: PresetDialog } = await import('./PresetDialog.svelte');
    const { default: ExtrasDialog } = await import('./ExtrasDialog.svelte');
    page.registerDialog('versionPreset', PresetDialog);
    page.registerDialog('versionExtras', ExtrasDialog);
    const { default: VersionsPage } = await import('./VersionsPage.svelte');
    close = await showScreen(VersionsPage);
    await click($('[data-entry="1.21.4@build"] [data-act="preset"]'));
    expect([text($('[role="dialog"] h2')), text($('[data-preset="high"] .memory'))]).toEqual(['Preset for 1.21.4 · Build', '4 GB memory']);
  });
});

describe('extras dialog', () => {
  it('loads the catalogue and the saved choice together, with one bar and six cards meanwhile', async () => {
    const catalogue = deferred();
    backend.answer('extras', catalogue.promise);
    backend.answer('get_instance', { optimizations: [], mods: ['visuality'], shaders: ['bliss-shader'], resourcePacks: [] });
    await open('ExtrasDialog', { mc: '1.21.4@pvp' });
    expect([text($('[role="dialog"] h2')), $$('.bar-skel[data-skeleton]').length, $$('.card-skel[data-skeleton]').length, button('Save')!.disabled]).toEqual([
      'Extras for 1.21.4 · PvP',
      1,
      6,
      true,
    ]);
    catalogue.resolve(EXTRAS);
    await settle();
    expect([ticked(), button('Save')!.disabled]).toEqual([['visuality', 'bliss-shader'], false]);
    expect([backend.callsOf('extras'), backend.callsOf('get_instance')]).toEqual([[{ mc: '1.21.4@pvp' }], [{ mc: '1.21.4@pvp' }]]);
  });

  it('drops the answer for a target it no longer shows', async () => {
    const first = deferred();
    backend.route('extras', ({ mc }) => (mc === '1.21.4@pvp' ? first.promise : EXTRAS));
    backend.route('get_instance', ({ mc }) => ({ optimizations: [], mods: mc === '1.21.4@pvp' ? ['mouse-tweaks'] : [], shaders: [], resourcePacks: mc === '1.21.4@pvp' ? [] : ['3d-crops'] }));
    const { live } = await open('ExtrasDialog', { mc: '1.21.4@pvp' });
    live.mc = '1.21.4@build';
    await settle();
    expect([text($('[role="dialog"] h2')), ticked()]).toEqual(['Extras for 1.21.4 · Build', ['3d-crops']]);
    first.resolve(EXTRAS);
    await settle();
    expect(ticked()).toEqual(['3d-crops']);
  });

  it('a failed load shows its sentence and tries again', async () => {
    backend.answer('extras', fail('Modrinth is down.'), EXTRAS);
    backend.answer('get_instance', { optimizations: null });
    await open('ExtrasDialog', { mc: '1.21.4' });
    expect([text($('[data-notice="error"]')), button('Save')!.disabled]).toEqual([
      "Couldn't load the extra mods and packs Modrinth is down. Try again",
      true,
    ]);
    await click(button('Try again'));
    expect([$$('[data-extra]').length, ticked()]).toEqual([4, []]);
  });

  it.each([
    [['mouse-tweaks'], [], [], 'Saved. 1 extra for 1.21.4 · PvP, installed on the next launch.'],
    [['mouse-tweaks', 'visuality'], ['bliss-shader'], [], 'Saved. 3 extras for 1.21.4 · PvP, installed on the next launch.'],
    [[], [], [], 'Saved. 1.21.4 · PvP will start without extra mods, shaders or packs from the launcher.'],
  ])('Save sends mods %j and shaders %j and toasts', async (mods, shaders, packs, shown) => {
    backend.answer('extras', EXTRAS);
    backend.answer('get_instance', { optimizations: [], mods: [], shaders: [], resourcePacks: ['3d-crops'] });
    const { page, onclose } = await open('ExtrasDialog', { mc: '1.21.4@pvp' });
    await click($('[data-extra="3d-crops"] input'));
    for (const slug of [...mods, ...shaders]) await click($(`[data-extra="${slug}"] input`));
    await click(button('Save'));
    expect(backend.callsOf('set_instance_extras')).toEqual([{ mc: '1.21.4@pvp', shaders, resourcePacks: packs, mods }]);
    expect([toastsOf(page), onclose.mock.calls.length]).toEqual([[['ok', null, shown]], 1]);
  });

  it('a failed save toasts and keeps the dialog', async () => {
    backend.answer('extras', EXTRAS);
    backend.answer('get_instance', { optimizations: [] });
    backend.answer('set_instance_extras', fail("Couldn't save the choice: disk full"));
    const { page, onclose } = await open('ExtrasDialog', { mc: '1.21.4' });
    await click(button('Save'));
    expect([toastsOf(page), onclose.mock.calls.length]).toEqual([[['error', "Couldn't save the extra mods and packs", "Couldn't save the choice: disk full"]], 0]);
  });
});
