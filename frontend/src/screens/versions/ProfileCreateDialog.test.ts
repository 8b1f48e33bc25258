import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const LIST = {
  recommended: ['1.21.4'],
  quarvenVersion: '2.3.0',
  versions: [
    { mc: '1.21.4', quarvenFile: 'quarven-2.3.0+1.21.4.jar', installed: true },
    { mc: '1.20.1', quarvenFile: 'quarven-2.3.0+1.20.1.jar', installed: false },
  ],
  instances: [{ id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', quarven: true, installed: true }],
};
const GAME_VERSIONS = [
  { id: '24w14a', stable: false },
  { id: '1.21.4', stable: true },
  { id: '1.21.3', stable: true },
  { id: '1.20.1', stable: true },
];
const LOADER_VERSIONS = [
  { version: '0.17.0', stable: false, recommended: false },
  { version: '0.16.9', stable: true, recommended: true },
  { version: '0.16.8', stable: true, recommended: false },
];
const ENTRY = { id: '1.21.4@create', mc: '1.21.4', name: 'Create', loader: 'fabric', loaderVersion: '0.16.9', quarven: true, installed: false };

let cleanup: (() => void) | null = null;

async function openDialog() {
  const p = await freshPage();
  p.AppState.versions = structuredClone(LIST);
  const { mount, unmount } = await import('svelte');
  const { default: ProfileCreateDialog } = await import('./ProfileCreateDialog.svelte');
  const created = vi.fn();
  const closed = vi.fn();
  const target = document.body.appendChild(document.createElement('div'));
  const shown = mount(ProfileCreateDialog, { target, props: { oncreated: created, onclose: closed } });
  await settle();
  cleanup = () => {
    unmount(shown);
    target.remove();
  };
  return { p, created, closed };
}

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  backend.answer('profile_game_versions', GAME_VERSIONS);
  backend.answer('profile_loader_versions', LOADER_VERSIONS);
  backend.answer('profile_create', ENTRY);
});
afterEach(() => {
  cleanup?.();
  cleanup = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const $ = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector(selector) as T | null;
const footer = (name: string) => $<HTMLButtonElement>(`[data-footer="${name}"]`);
const nameField = () => $<HTMLInputElement>('[role="dialog"] input.field')!;
const options = (select: string) => [...document.querySelectorAll(`[data-select="${select}"] option`)].map((o) => o.textContent);
const selected = (select: string) => $<HTMLSelectElement>(`[data-select="${select}"]`)?.value ?? null;
const subtitle = () => text($('[role="dialog"] .subtitle'));

async function type(value: string) {
  const field = nameField();
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

async function click(el: HTMLElement | null) {
  el!.click();
  await settle();
}

async function pick(select: string, value: string) {
  const el = $<HTMLSelectElement>(`[data-select="${select}"]`)!;
  el.value = value;
  el.dispatchEvent(new Event('change', { bubbles: true }));
  await settle();
}

// Through the name and the loader to the versions step.
async function toStep3(loader = 'fabric', name = 'Create') {
  await type(name);
  await click(footer('next'));
  await click($(`[data-loader="${loader}"] input`));
  await click(footer('next'));
}

describe('step 1: the name', () => {
  it.each([
    ['', '', null, true],
    ['33 characters', 'a'.repeat(33), 'Use a name of at most 32 characters.', true],
    ['blanks and other case', ' pvp ', "There's already a profile with that name.", true],
    ['32 emoji', '😀'.repeat(32), null, false],
    ['32 characters', 'b'.repeat(32), null, false],
  ])('%s', async (_, name, problem, nextDisabled) => {
    await openDialog();
    await type(name);
    expect([$('[data-name-error]') ? text($('[data-name-error]')) : null, footer('next')!.disabled]).toEqual([problem, nextDisabled]);
    expect(text($('[role="dialog"] .note'))).toBe(
      problem ?? 'Up to 32 characters. It gets its own folder with its own mods, settings and worlds.',
    );
  });

  it('the field keeps 40 characters, counted in code points', async () => {
    await openDialog();
    await type('x'.repeat(41));
    expect(nameField().value).toBe('x'.repeat(40));
    await type('😀'.repeat(41));
    expect([nameField().value, [...nameField().value].length]).toEqual(['😀'.repeat(40), 40]);
  });

  it('Enter goes on with a good name only; the steps list marks where the user is', async () => {
    await openDialog();
    expect([text($('[role="dialog"] h2')), subtitle()]).toEqual(['Create custom version', 'Step 1 of 3']);
    await type('PvP');
    nameField().form!.requestSubmit();
    await settle();
    expect(subtitle()).toBe('Step 1 of 3');
    await type('  Create with friends ');
    nameField().form!.requestSubmit();
    await settle();
    expect(subtitle()).toBe('Step 2 of 3');
    expect($('ol.steps')!.getAttribute('aria-label')).toBe('Steps');
    expect([...document.querySelectorAll('ol.steps li')].map((li) => [text(li), li.className.includes('passed'), li.getAttribute('aria-current')])).toEqual([
      ['Name', true, null],
      ['2 Mod loader', false, 'step'],
      ['3 Version', false, null],
    ]);
    expect(backend.callsOf('profile_game_versions')).toEqual([]);
  });
});

describe('step 2: the loader', () => {
  it('five cards in order, Fabric chosen at first, and the note about the client mod', async () => {
    await openDialog();
    await type('Create');
    await click(footer('next'));
    const group = $('[role="radiogroup"]')!;
    expect(group.getAttribute('aria-label')).toBe('Mod loader');
    expect([...group.querySelectorAll('[data-loader]')].map((c) => text(c.querySelector('strong')))).toEqual([
      'Fabric',
      'NeoForge',
      'Forge',
      'Quilt',
      'Vanilla',
    ]);
    expect($<HTMLInputElement>('[data-loader="fabric"] input')!.checked).toBe(true);
    expect(text($('[data-loader="forge"] .muted'))).toBe(
      'The classic loader. The most mods for older versions like 1.12.2, 1.16.5 and 1.20.1.',
    );
    expect(text($('.info'))).toBe(
      'The Quarven mod only runs on Fabric: a custom profile includes it only when you pick Fabric and a version Quarven supports.',
    );
    expect([footer('back')!.disabled, text(footer('next'))]).toEqual([false, 'Next']);
  });
});

describe('step 3: versions and Install', () => {
  it('loads the versions of the loader, picks the first stable one and its recommended build; option texts', async () => {
    await openDialog();
    await toStep3('fabric');
    expect(backend.callsOf('profile_game_versions')).toEqual([{ loader: 'fabric' }]);
    expect(backend.callsOf('profile_loader_versions')).toEqual([{ loader: 'fabric', mc: '1.21.4' }]);
    expect([selected('mc'), selected('loaderVersion')]).toEqual(['1.21.4', '0.16.9']);
    expect(options('mc')).toEqual(['1.21.4', '1.21.3', '1.20.1']);
    expect(options('loaderVersion')).toEqual(['0.17.0  · beta', '0.16.9  · recommended', '0.16.8']);
    await click($('[data-switch="snapshots"]'));
    expect(options('mc')).toEqual(['24w14a  · snapshot', '1.21.4', '1.21.3', '1.20.1']);
    expect(text($('label[for$="-loader-version"]'))).toBe('Fabric version');
  });

  it.each([
    ['recommended first', LOADER_VERSIONS, '0.16.9'],
    ['no recommended one', [{ version: '47.3.0', stable: true, recommended: false }, { version: '47.2.0', stable: false, recommended: false }], '47.3.0'],
  ])('preselection: %s', async (_, list, chosen) => {
    backend.answer('profile_loader_versions', list);
    await openDialog();
    await toStep3('forge');
    expect([selected('loaderVersion'), footer('install')!.disabled]).toEqual([chosen, false]);
    expect(options('loaderVersion')).toContain(list === LOADER_VERSIONS ? '0.16.9  · recommended' : '47.2.0  · beta');
  });

  it('a loader without builds for the version says so and Install stays disabled', async () => {
    backend.answer('profile_loader_versions', []);
    await openDialog();
    await toStep3('neoforge');
    expect(text($('[data-no-build]'))).toBe('NeoForge has no build for Minecraft 1.21.4.');
    expect([$('[data-select="loaderVersion"]'), footer('install')!.disabled]).toEqual([null, true]);
    await click(footer('install'));
    expect(backend.callsOf('profile_create')).toEqual([]);
  });

  it.each([
    ['fabric', 'Install downloads Minecraft and the loader now; the profile then shows on the Versions page with its own Play button.'],
    ['quilt', 'Install downloads Minecraft and the loader now; the profile then shows on the Versions page with its own Play button.'],
    ['vanilla', 'Install downloads Minecraft and the loader now; the profile then shows on the Versions page with its own Play button.'],
    ['forge', "Install downloads Minecraft and runs the official installer in the background (a few minutes the first time). Everything stays in the launcher's folder."],
    ['neoforge', "Install downloads Minecraft and runs the official installer in the background (a few minutes the first time). Everything stays in the launcher's folder."],
  ])('the install hint of %s', async (loader, hint) => {
    await openDialog();
    await toStep3(loader);
    expect(text($('[data-install-hint]'))).toBe(hint);
  });

  it('Vanilla: no loader selector, no build asked for, and loaderVersion null', async () => {
    await openDialog();
    await toStep3('vanilla', ' Plain ');
    expect([$('[data-select="loaderVersion"]'), $('[data-switch="quarven"]'), $('[data-no-quarven]')]).toEqual([null, null, null]);
    expect(text($('[role="dialog"] .version'))).not.toContain('version Vanilla');
    expect(backend.callsOf('profile_loader_versions')).toEqual([]);
    await click(footer('install'));
    expect(backend.callsOf('profile_create')).toEqual([{ name: 'Plain', loader: 'vanilla', mc: '1.21.4', loaderVersion: null, quarven: false }]);
  });

  it.each([
    ['listed, switch on', '1.21.4', [], true],
    ['listed, switch off', '1.21.4', ['quarven'], false],
    ['not listed, switch still on', '1.21.3', [], false],
  ])('Fabric %s sends quarven accordingly', async (_, mc, toggles, quarven) => {
    const { created } = await openDialog();
    await toStep3('fabric');
    if (mc !== '1.21.4') await pick('mc', mc);
    for (const s of toggles) await click($(`[data-switch="${s}"]`));
    if (mc === '1.21.4') {
      expect(text($('[data-switch="quarven"]')!.parentElement)).toBe('Include Quarven (with Fabric API and Mod Menu)');
      expect($('[data-no-quarven]')).toBeNull();
    } else {
      expect($('[data-switch="quarven"]')).toBeNull();
      expect(text($('[data-no-quarven]'))).toBe(`Quarven isn't available for ${mc}, so this profile won't include it.`);
    }
    await click(footer('install'));
    expect(backend.callsOf('profile_create')).toEqual([{ name: 'Create', loader: 'fabric', mc, loaderVersion: '0.16.9', quarven }]);
    expect(created).toHaveBeenCalledWith(ENTRY);
  });

  it('back to step 2, Forge, Next: the versions load again for Forge and the first stable one is chosen', async () => {
    await openDialog();
    await toStep3('fabric');
    await pick('mc', '1.20.1');
    backend.answer('profile_game_versions', [
      { id: '1.21.5-pre1', stable: false },
      { id: '1.20.4', stable: true },
      { id: '1.20.1', stable: true },
    ]);
    await click(footer('back'));
    expect(subtitle()).toBe('Step 2 of 3');
    await click($('[data-loader="forge"] input'));
    await click(footer('next'));
    expect(backend.callsOf('profile_game_versions')).toEqual([{ loader: 'fabric' }, { loader: 'forge' }]);
    expect(selected('mc')).toBe('1.20.4');
    expect(backend.callsOf('profile_loader_versions').at(-1)).toEqual({ loader: 'forge', mc: '1.20.4' });
  });

  it('snapshots switched off while a snapshot is chosen: the first stable version, and its builds again', async () => {
    await openDialog();
    await toStep3('quilt');
    await click($('[data-switch="snapshots"]'));
    await pick('mc', '24w14a');
    expect(backend.callsOf('profile_loader_versions').at(-1)).toEqual({ loader: 'quilt', mc: '24w14a' });
    await click($('[data-switch="snapshots"]'));
    expect([selected('mc'), options('mc')]).toEqual(['1.21.4', ['1.21.4', '1.21.3', '1.20.1']]);
    expect(backend.callsOf('profile_loader_versions').map((c) => c.mc)).toEqual(['1.21.4', '24w14a', '1.21.4']);
  });

  it('a slow first list of versions is dropped when a newer one came first', async () => {
    const slow = deferred();
    backend.answer('profile_game_versions', slow.promise, [{ id: '1.19.2', stable: true }]);
    await openDialog();
    await toStep3('fabric');
    expect(document.querySelectorAll('[data-skeleton]')).toHaveLength(2);
    await click(footer('back'));
    await click(footer('next'));
    expect(selected('mc')).toBe('1.19.2');
    slow.resolve(GAME_VERSIONS);
    await settle();
    expect([selected('mc'), options('mc')]).toEqual(['1.19.2', ['1.19.2']]);
    expect(backend.callsOf('profile_loader_versions').map((c) => c.mc)).toEqual(['1.19.2']);
  });

  it('a slow list of builds is dropped when the version changed meanwhile', async () => {
    const slow = deferred();
    backend.answer('profile_loader_versions', slow.promise, [{ version: '0.15.0', stable: true, recommended: true }]);
    await openDialog();
    await toStep3('fabric');
    expect($('[data-select="loaderVersion"]')).toBeNull();
    expect(document.querySelectorAll('[data-skeleton]')).toHaveLength(1);
    await pick('mc', '1.20.1');
    slow.resolve(LOADER_VERSIONS);
    await settle();
    expect([selected('mc'), selected('loaderVersion'), options('loaderVersion')]).toEqual(['1.20.1', '0.15.0', ['0.15.0  · recommended']]);
  });

  it('a failed list of versions shows its sentence and "Try again" loads it again', async () => {
    backend.answer('profile_game_versions', fail("couldn't reach the Forge maven."), GAME_VERSIONS);
    await openDialog();
    await toStep3('forge');
    expect(text($('[data-versions-error]'))).toBe("Couldn't load the versions Couldn't reach the Forge maven. Try again");
    expect(footer('install')!.disabled).toBe(true);
    await click([...document.querySelectorAll<HTMLButtonElement>('[data-versions-error] button')].at(0)!);
    expect([backend.callsOf('profile_game_versions').length, selected('mc')]).toEqual([2, '1.21.4']);
  });

  it('a failed creation shows its sentence in step 3 and the dialog stays', async () => {
    backend.answer('profile_create', fail('there\'s already a profile called "Create". Pick another name.'));
    const { created, closed } = await openDialog();
    await toStep3('fabric');
    await click(footer('install'));
    expect(text($('[data-error]'))).toBe('There\'s already a profile called "Create". Pick another name.');
    expect([created.mock.calls.length, closed.mock.calls.length, subtitle(), footer('install')!.disabled]).toEqual([0, 0, 'Step 3 of 3', false]);
  });

  it('Install is disabled while creating, with Back and Cancel, and while the game is busy (with its tooltip)', async () => {
    const creation = deferred();
    backend.answer('profile_create', creation.promise);
    const { p, created, closed } = await openDialog();
    await toStep3('fabric');
    await click(footer('install'));
    expect([footer('install')!.disabled, footer('back')!.disabled, footer('cancel')!.disabled, !!footer('install')!.querySelector('.spinner')]).toEqual([true, true, true, true]);
    await click(footer('install'));
    $('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect([backend.callsOf('profile_create').length, closed.mock.calls.length]).toEqual([1, 0]);
    creation.resolve(ENTRY);
    await settle();
    expect([created.mock.calls.length, footer('install')!.disabled]).toEqual([1, false]);

    for (const phase of ['checking', 'preparing', 'running', 'stopping'] as const) {
      p.GameState.phase = phase;
      await settle();
      expect([phase, footer('install')!.disabled, footer('install')!.title]).toEqual([phase, true, 'Close the game first']);
    }
    await click(footer('install'));
    expect(backend.callsOf('profile_create')).toHaveLength(1);
    p.GameState.phase = 'idle';
    await settle();
    expect([footer('install')!.disabled, footer('install')!.title]).toEqual([false, '']);
  });

  it('Cancel closes', async () => {
    const { closed } = await openDialog();
    await click(footer('cancel'));
    expect(closed).toHaveBeenCalledTimes(1);
  });
});

describe('texts', () => {
  const ENGLISH: Record<string, string> = {
    'profile.title': 'Create custom version',
    'profile.step': 'Step {step} of {total}',
    'profile.stepsLabel': 'Steps',
    'profile.stepName': 'Name',
    'profile.stepLoader': 'Mod loader',
    'profile.stepVersion': 'Version',
    'profile.nameLabel': 'Profile name',
    'profile.namePlaceholder': 'e.g. Create with friends',
    'profile.nameHint': 'Up to 32 characters. It gets its own folder with its own mods, settings and worlds.',
    'profile.nameTooLong': 'Use a name of at most 32 characters.',
    'profile.nameTaken': "There's already a profile with that name.",
    'profile.loader.fabric': 'Light and quick to update. Most performance mods, and the only loader Quarven runs on.',
    'profile.loader.neoforge': 'The modern Forge. Big content mods and modpacks for 1.20.1 and newer.',
    'profile.loader.forge': 'The classic loader. The most mods for older versions like 1.12.2, 1.16.5 and 1.20.1.',
    'profile.loader.quilt': 'A Fabric offshoot that also runs most Fabric mods.',
    'profile.loader.vanilla': 'Plain Minecraft without mods. Resource packs still work.',
    'profile.quarvenNote':
      'The Quarven mod only runs on Fabric: a custom profile includes it only when you pick Fabric and a version Quarven supports.',
    'profile.versionsError': "Couldn't load the versions",
    'profile.mcLabel': 'Minecraft version',
    'profile.snapshot': 'snapshot',
    'profile.showSnapshots': 'Show snapshots',
    'profile.loaderVersionLabel': '{loader} version',
    'profile.noLoaderVersion': '{loader} has no build for Minecraft {mc}.',
    'profile.recommended': 'recommended',
    'profile.beta': 'beta',
    'profile.includeQuarven': 'Include Quarven (with Fabric API and Mod Menu)',
    'profile.noQuarven': "Quarven isn't available for {mc}, so this profile won't include it.",
    'profile.installHint':
      'Install downloads Minecraft and the loader now; the profile then shows on the Versions page with its own Play button.',
    'profile.installHintForge':
      "Install downloads Minecraft and runs the official installer in the background (a few minutes the first time). Everything stays in the launcher's folder.",
    'common.back': 'Back',
    'common.next': 'Next',
    'common.cancel': 'Cancel',
    'common.install': 'Install',
    'common.tryAgain': 'Try again',
  };

  it('every key of the dialog is in the English table, verbatim', async () => {
    const { en } = await import('../../lib/texts/en');
    for (const [key, english] of Object.entries(ENGLISH)) expect([key, en[key]]).toEqual([key, english]);
  });
});

// Loads the slots' dialogs: their first transform can take minutes on a loaded machine.
it('the screens fill the "profileCreate" and "instanceSettings" slots', { timeout: 600_000 }, async () => {
  const p = await freshPage();
  await import('../screens');
  const [{ default: profile }, { default: settings }] = await Promise.all([
    import('./ProfileCreateDialog.svelte'),
    import('../../components/InstanceSettingsDialog.svelte'),
  ]);
  const filled = await Promise.all([p.loadDialog('profileCreate'), p.loadDialog('instanceSettings')]);
  expect([filled[0] === profile, filled[1] === settings]).toEqual([true, true]);
});
