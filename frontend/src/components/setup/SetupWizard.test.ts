import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const MC = '1.21.4';
const opt = (slug: string, available: boolean, recommended: boolean) => ({ slug, name: slug, description: slug, available, recommended });
const OPT = [opt('sodium', true, true), opt('lithium', true, true), opt('krypton', true, false), opt('nvidium', false, true)];
const EXTRAS = {
  mods: [{ slug: 'mouse-tweaks', name: 'Mouse Tweaks', description: 'Inventory', available: true, group: 'useful' }],
  shaders: [{ slug: 'bliss-shader', name: 'Bliss', description: 'Pretty', available: true, impact: 'heavy' }],
  resourcePacks: [{ slug: '3d-crops', name: '3D Crops', description: 'Crops', available: true }],
};
const SOURCE_A = { id: 'vanilla:default', kind: 'vanilla', name: 'Minecraft Launcher', fov: 90, guiScale: 2, keys: 40 };
const SOURCE_B = { id: 'prism:fo', kind: 'prism', name: 'FO', fov: null, guiScale: null, keys: 0 };
const SAVED = Date.parse('2025-05-20T10:00:00Z');

let close: (() => void) | null = null;

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  localStorage.clear();
  backend.answer('optimization_mods', OPT);
  backend.answer('extras', EXTRAS);
  backend.answer('system_info', { totalMemoryMb: 8192 });
  backend.answer('cloud_backup_info', { exists: true, saved: SAVED, source: 'game' });
  backend.answer('settings_sources', { sources: [SOURCE_A, SOURCE_B], targetHasSettings: false });
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const button = (label: string) => $$('[role="dialog"] button').find((b) => text(b) === label) as HTMLButtonElement | undefined;
const current = () => $('[data-current]')?.getAttribute('data-current');
const stepList = () => $$('ol[aria-label="Setup steps"] li').map((li) => text(li));

async function open(action?: 'play' | 'install') {
  const page = await freshPage();
  const onclose = vi.fn();
  const { default: SetupWizard } = await import('./SetupWizard.svelte');
  close = await showScreen(SetupWizard, { mc: MC, onclose, ...(action ? { action } : {}) });
  await settle();
  return { page, onclose };
}

async function click(el: Element | null | undefined) {
  if (!el) throw new Error('nothing to click');
  (el as HTMLElement).click();
  await settle();
}

const next = () => click($('[data-next]'));

describe('SetupWizard', () => {
  it.each([
    ['no sources, backup failing', { sources: [], targetHasSettings: false }, fail('offline'), ['1 Performance', '2 Extras']],
    ['sources, no backup', { sources: [SOURCE_A], targetHasSettings: false }, { exists: false }, ['1 Performance', '2 Extras', '3 Your settings']],
    ['sources and a backup', { sources: [SOURCE_A], targetHasSettings: false }, { exists: true }, ['1 Performance', '2 Extras', '3 Your settings', '4 Cloud Backup']],
    ['an options file of its own', { sources: [SOURCE_A], targetHasSettings: true }, { exists: true }, ['1 Performance', '2 Extras', '3 Cloud Backup']],
    ['sources failing', fail('no'), { exists: true }, ['1 Performance', '2 Extras', '3 Cloud Backup']],
  ])('steps with %s', async (_name, sources, cloud, steps) => {
    backend.answer('settings_sources', sources);
    backend.answer('cloud_backup_info', cloud);
    await open();
    expect(stepList()).toEqual(steps);
    expect(backend.callsOf('settings_sources')).toEqual([{ mc: MC }]);
  });

  it('a whole run gives every choice, and the last button plays', async () => {
    const { onclose } = await open();
    expect(text($('[role="dialog"] h2'))).toBe('Set up 1.21.4');
    expect(text($('.subtitle'))).toBe("First time on this version: a few choices and you're in. Change any of it later from Versions.");
    expect([current(), $('[aria-current="step"]')?.getAttribute('data-step'), text($('footer .hint'))]).toEqual([
      'perf',
      'perf',
      'Quarven, Fabric API and Mod Menu are always installed.',
    ]);
    expect(text($('[data-preset="high"] .memory'))).toBe('5.5 GB memory');
    expect($$('[data-mod] input').map((i) => (i as HTMLInputElement).checked)).toEqual([true, true, false, false]);

    await click($('[data-preset="low"]'));
    expect($$('[data-mod] input').map((i) => (i as HTMLInputElement).checked)).toEqual([true, true, true, false]);
    await next();
    expect([current(), button('Back'), button('Skip')].map(Boolean)).toEqual([true, true, true]);
    expect($('[data-step="perf"] .dot svg')).not.toBeNull();
    await click($('[data-extra="mouse-tweaks"] input'));
    await click($('[data-extra="bliss-shader"] input'));
    await click($('[data-extra="3d-crops"] input'));
    expect(text($('[data-shader-warning]'))).toBe('The Low preset is meant to run without shaders. They cost a lot of frame rate.');
    await next();
    expect([current(), text($('.step h3')), text($('.step .lead'))]).toEqual([
      'settings',
      'Your settings',
      'Bring your Minecraft settings into 1.21.4: FOV, controls, accessibility, sound and video. We found these on your PC.',
    ]);
    expect($('[data-source="vanilla:default"]')!.getAttribute('aria-checked')).toBe('true');
    await click($('[data-source="prism:fo"]'));
    await next();
    expect([current(), text($('.cloud-card strong')), text($('.cloud-card p'))]).toEqual([
      'cloud',
      'Use my Quarven setup from Cloud Backup (saved May 20, 2025)',
      'Saved from Quarven in game. Any Quarven settings already in this version are kept as a copy.',
    ]);
    expect([button('Skip'), text($('[data-next]'))]).toEqual([undefined, 'Save and play']);
    expect(onclose).not.toHaveBeenCalled();
    await next();
    expect(onclose.mock.calls).toEqual([
      [
        {
          preset: 'low',
          mods: ['sodium', 'lithium', 'krypton'],
          shaders: ['bliss-shader'],
          resourcePacks: ['3d-crops'],
          extraMods: ['mouse-tweaks'],
          cloud: true,
          settingsFrom: 'prism:fo',
        },
      ],
    ]);
  });

  it('Back returns a step; the Cloud Backup switch off, the fresh start and no preset are all kept apart', async () => {
    backend.answer('cloud_backup_info', { exists: true });
    const { onclose } = await open('install');
    await next();
    await next();
    await click($('[data-source-fresh]'));
    await next();
    expect(text($('.cloud-card strong'))).toBe('Use my Quarven setup from Cloud Backup');
    await click($('.cloud-card [role="switch"]'));
    await click(button('Back'));
    expect([current(), $('[data-source-fresh]')!.getAttribute('aria-checked')]).toEqual(['settings', 'true']);
    await next();
    expect(text($('[data-next]'))).toBe('Save and install');
    await next();
    expect(onclose.mock.calls).toEqual([
      [{ preset: null, mods: ['sodium', 'lithium'], shaders: [], resourcePacks: [], extraMods: [], cloud: false, settingsFrom: null }],
    ]);
  });

  it('Skip on the last step finishes at once with no extras', async () => {
    backend.answer('settings_sources', { sources: [], targetHasSettings: false });
    backend.answer('cloud_backup_info', { exists: false });
    const { onclose } = await open();
    await next();
    await click($('[data-extra="mouse-tweaks"] input'));
    await click($('[data-extra="3d-crops"] input'));
    expect(text($('[data-next]'))).toBe('Save and play');
    await click(button('Skip'));
    expect(onclose.mock.calls).toEqual([
      [{ preset: null, mods: ['sodium', 'lithium'], shaders: [], resourcePacks: [], extraMods: [], cloud: false, settingsFrom: null }],
    ]);
  });

  it('the steps go on while the optimization list is looked up; the end waits for it and saves the choice it brings', async () => {
    const list = deferred();
    backend.answer('optimization_mods', list.promise);
    backend.answer('settings_sources', { sources: [], targetHasSettings: false });
    backend.answer('cloud_backup_info', { exists: false });
    const { onclose } = await open();
    // What is known shows at once: the presets and a line saying the list is on its way, no
    // grey cards, and Next is there to press.
    expect([$$('[data-preset]').length > 0, $$('.step [data-skeleton]').length, text($('[data-opt-looking]'))]).toEqual([
      true,
      0,
      'Looking up which of them have a build for 1.21.4. You can go on meanwhile.',
    ]);
    expect(($('[data-next]') as HTMLButtonElement).disabled).toBe(false);
    // A preset picked before the list arrives picks from it once it is there.
    await click($('[data-preset="low"]'));
    await next();
    expect(current()).toBe('extras');
    // Saving waits for the list, with the button busy meanwhile.
    await next();
    expect([onclose.mock.calls, ($('[data-next]') as HTMLButtonElement).disabled, $('[data-next] .spinner') !== null]).toEqual([[], true, true]);
    list.resolve(OPT);
    await settle();
    expect(onclose.mock.calls).toEqual([
      [{ preset: 'low', mods: ['sodium', 'lithium', 'krypton'], shaders: [], resourcePacks: [], extraMods: [], cloud: false, settingsFrom: null }],
    ]);
  });

  it('back on the first step, the list fills in where the line was', async () => {
    const list = deferred();
    backend.answer('optimization_mods', list.promise);
    await open();
    await next();
    list.resolve(OPT);
    await settle();
    await click(button('Back'));
    expect([$('[data-opt-looking]'), $$('[data-mod] input').map((i) => (i as HTMLInputElement).checked)]).toEqual([null, [true, true, false, false]]);
  });

  it('a failed optimization list shows its sentence with Try again, and the wizard moves on without mods', async () => {
    backend.answer('optimization_mods', fail("Couldn't reach Modrinth."), OPT);
    backend.answer('extras', fail('Modrinth is down.'));
    backend.answer('settings_sources', { sources: [], targetHasSettings: false });
    backend.answer('cloud_backup_info', { exists: false });
    const { onclose } = await open();
    expect(text($('[data-notice="opt-error"]'))).toBe("Couldn't load the optimization mods Couldn't reach Modrinth. Try again");
    expect(($('[data-next]') as HTMLButtonElement).disabled).toBe(false);
    await next();
    expect(text($('[data-notice="extras-error"]'))).toBe("Couldn't load the extra mods and packs Modrinth is down. Try again");
    await click(button('Back'));
    await click(button('Try again'));
    expect($$('[data-mod]')).toHaveLength(4);
    await click($('[data-mod="sodium"] input'));
    await next();
    await next();
    expect(onclose.mock.calls[0][0]).toMatchObject({ mods: ['lithium'] });
  });

  it('moves on with no mods when the list failed', async () => {
    backend.answer('optimization_mods', fail('Nope.'));
    backend.answer('settings_sources', { sources: [], targetHasSettings: false });
    backend.answer('cloud_backup_info', fail('offline'));
    const { onclose } = await open();
    await next();
    await next();
    expect(onclose.mock.calls).toEqual([
      [{ preset: null, mods: [], shaders: [], resourcePacks: [], extraMods: [], cloud: false, settingsFrom: null }],
    ]);
  });

  it('Escape closes with null, once', async () => {
    const { onclose } = await open();
    const dialog = $('[role="dialog"]')!;
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await settle();
    expect(onclose.mock.calls).toEqual([[null]]);
  });

  it('each step slides in from the side of travel, and stays still with motion reduced', async () => {
    const { page } = await open();
    const animate = vi.spyOn(Element.prototype, 'animate');
    const slides = () =>
      animate.mock.calls
        .filter(([, options]) => (options as KeyframeAnimationOptions)?.duration === 260)
        .map(([frames]) => (frames as Keyframe[])[0]?.transform);
    await next();
    await click(button('Back'));
    expect(slides()).toEqual(['translateX(24px)', 'translateX(-24px)']);
    const { setReduceMotion } = await import('../../lib/motion.svelte');
    setReduceMotion(true);
    animate.mockClear();
    await next();
    expect(slides()).toEqual([]);
    expect(page).toBeDefined();
  });
});
