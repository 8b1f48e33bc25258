import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const PAGE_LIST = {
  recommended: ['1.21.4'],
  quarvenVersion: '2.3.0',
  versions: [
    { mc: '1.21.5-rc1', quarvenFile: 'quarven-2.3.0+1.21.5-rc1.jar', installed: true },
    { mc: '1.21.4', quarvenFile: 'quarven-2.3.0+1.21.4.jar', installed: true },
    { mc: '1.20.1', quarvenFile: 'quarven-2.3.0+1.20.1.jar', installed: false },
  ],
  instances: [
    { id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', quarven: true, installed: true },
    { id: '1.21.4@build', mc: '1.21.4', name: 'Build', quarven: true, installed: true },
    { id: '1.21.5-rc1@forge', mc: '1.21.5-rc1', name: 'Forge pack', loader: 'forge', loaderVersion: '47.3.0', quarven: false, installed: true },
    { id: '1.21.4@fab', mc: '1.21.4', name: 'Fab', loader: 'fabric', loaderVersion: null, quarven: true, installed: false },
  ],
};

let close: (() => void) | null = null;

async function openPage(before?: (p: Awaited<ReturnType<typeof load>>) => unknown) {
  const p = await load();
  p.AppState.auth = { loggedIn: true, profile: ALEX };
  p.AppState.page = 'versions';
  await before?.(p);
  const { default: VersionsPage } = await import('./VersionsPage.svelte');
  close = await showScreen(VersionsPage);
  return p;
}

async function load() {
  const page = await freshPage();
  return {
    ...page,
    ...(await import('../../lib/state/worlds.svelte')),
    ...(await import('../../lib/i18n.svelte')),
    ...(await import('../../lib/state/packJob.svelte')),
  };
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  backend.answer('list_versions', structuredClone(PAGE_LIST));
  backend.answer('get_settings', { lastVersion: '1.21.4' });
  backend.answer('system_info', { totalMemoryMb: 16384 });
  backend.answer('cloud_backup_info', { exists: true, saved: Date.parse('2025-05-20T10:00:00Z'), source: 'game' });
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const card = (key: string) => $(`[data-entry="${key}"]`)!;
const act = (key: string, name: string) => $(`[data-act="${name}"]`, card(key)) as HTMLButtonElement;
const menuItems = () => $$('[role="menuitem"]').map((b) => text(b));
const dialogTitle = () => text($('[role="dialog"] h2'));
const buttonIn = (root: ParentNode, label: string) =>
  $$('button', root).find((b) => text(b) === label) as HTMLButtonElement | undefined;

async function openMenu(key: string) {
  act(key, 'more').click();
  await settle();
}

async function choose(key: string, label: string) {
  await openMenu(key);
  buttonIn(document, label)!.click();
  await settle();
}

// Lets a closing dialog's outro end.
const closed = () => vi.advanceTimersByTimeAsync(400);

function press(el: Element) {
  el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true }));
}

async function type(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

async function enter(input: HTMLInputElement) {
  input.form!.requestSubmit();
  await settle();
}

describe('head and body', () => {
  it('the intro, the installed count, the cards in order and the second lines', async () => {
    await openPage();
    expect(text($('.page-head'))).toBe(
      'Versions Every Minecraft version Quarven 2.3.0 supports. Each one has its own game folder, mods and worlds. 3 installed Refresh',
    );
    expect($$('[data-entry]').map((c) => c.getAttribute('data-entry'))).toEqual([
      '1.21.5-rc1',
      '1.21.4',
      '1.21.4@pvp',
      '1.21.4@build',
      '1.20.1',
      '1.21.5-rc1@forge',
      '1.21.4@fab',
    ]);
    expect(text($('.middle', card('1.21.4')))).toBe('Recommended Installed quarven-2.3.0+1.21.4.jar');
    expect(text($('.middle', card('1.20.1')))).toBe('Not installed quarven-2.3.0+1.20.1.jar');
    expect(text($('.who', card('1.21.4@pvp')))).toBe('1.21.4 PvP');
    expect(text($('.middle', card('1.21.4@pvp')))).toBe('Instance of 1.21.4');
    expect(text($('h2.section'))).toBe('Custom profiles');
    expect(text($('.middle', card('1.21.5-rc1@forge')))).toBe('Forge 47.3.0 Forge profile for Minecraft 1.21.5-rc1');
    expect(text($('.middle', card('1.21.4@fab')))).toBe('Fabric Quarven Not installed Fabric profile for Minecraft 1.21.4');
    expect($('[data-badge="quarven"]', card('1.21.5-rc1@forge'))).toBeNull();
    expect($('[data-badge="quarven"]', card('1.21.4@fab'))!.classList.contains('accent')).toBe(true);
    // Install is styled as Home's Install and Play: one act, one look.
    const look = (b: HTMLElement) => [...b.classList].filter((c) => !c.startsWith('svelte-'));
    expect(look(act('1.20.1', 'install'))).toEqual(look(act('1.21.4', 'play')));
    expect(look(act('1.21.4', 'play'))).toContain('accent');
  });

  // Profiles count as the versions do; a version's own instances share its install.
  it.each([
    [1, false, '1 installed'],
    [0, true, '1 installed'],
    [3, true, '4 installed'],
  ])('%i installed versions, the Forge profile installed %s, read "%s"', async (count, profile, shown) => {
    const list = structuredClone(PAGE_LIST);
    list.versions.forEach((v, i) => (v.installed = i < count));
    for (const i of list.instances) if (i.loader) i.installed = profile && i.loader === 'forge';
    backend.answer('list_versions', list);
    await openPage();
    expect(text($('.count'))).toBe(shown);
  });

  it('five skeletons while loading, the list error with "Try again", then the cards', async () => {
    const first = deferred();
    backend.answer('list_versions', first.promise, structuredClone(PAGE_LIST));
    await openPage();
    expect($$('[data-skeleton]')).toHaveLength(5);
    expect(text($('.intro'))).toBe('Every Minecraft version Quarven supports. Each one has its own game folder, mods and worlds.');
    first.resolve(fail("couldn't load the version list from the Quarven website."));
    await settle();
    expect(text($('[data-notice="error"]'))).toBe(
      "Couldn't load the versions Couldn't load the version list from the Quarven website. Try again",
    );
    buttonIn(document, 'Try again')!.click();
    await settle();
    expect([$('[data-notice]'), $$('[data-entry]').length]).toEqual([null, 7]);
  });

  it('an empty list shows the none notice', async () => {
    backend.answer('list_versions', { recommended: [], quarvenVersion: '2.3.0', versions: [], instances: [] });
    await openPage();
    expect(text($('[data-notice="none"]'))).toBe("No versions to show The Quarven website didn't list any downloads. Try again later.");
  });

  it('Refresh reloads the list, with a spinner meanwhile', async () => {
    await openPage();
    const again = deferred();
    backend.answer('list_versions', again.promise);
    const refresh = $('[data-head="refresh"]') as HTMLButtonElement;
    refresh.click();
    await settle();
    expect([refresh.disabled, !!$('.spinner', refresh)]).toEqual([true, true]);
    again.resolve({ ...structuredClone(PAGE_LIST), versions: [] });
    await settle();
    expect([refresh.disabled, $$('[data-entry]').length]).toEqual([false, 2]);
  });

  it('an installing row: its bar at max(2, percent), the message and the estimate', async () => {
    const p = await openPage();
    Object.assign(p.GameState, { phase: 'preparing', mode: 'install', mc: '1.20.1', progress: null });
    await settle();
    const row = card('1.20.1');
    const bar = () => $('[role="progressbar"]', row)!;
    expect([bar().getAttribute('aria-label'), (bar().firstElementChild as HTMLElement).style.width]).toEqual(['Installing 1.20.1', '2%']);
    expect(text($('.middle', row))).toBe('Installing Getting ready…');
    expect(text(act('1.20.1', 'installing'))).toBe('0%');
    p.GameState.progress = { stage: 'libraries', message: 'Libraries', done: 1, total: 2, bytesDone: 0, bytesTotal: 0, netBytes: 0 };
    p.LaunchEta.text = 'About 1 minute left';
    await settle();
    expect((bar().firstElementChild as HTMLElement).style.width).toBe('58%');
    expect(text($('.middle', row))).toBe('Installing Libraries · About 1 minute left');
    expect(text(act('1.20.1', 'installing'))).toBe('58%');
    expect(act('1.21.4', 'play').disabled).toBe(true);
    p.GameState.phase = 'checking';
    await settle();
    expect([text(act('1.20.1', 'installing')), $('[role="progressbar"]', row)]).toEqual(['Checking', null]);
  });

  it('a running entry carries the running badge', async () => {
    const p = await openPage();
    Object.assign(p.GameState, { phase: 'running', mode: 'play', mc: '1.21.4@pvp' });
    await settle();
    expect(!!$('[data-badge="running"]', card('1.21.4@pvp'))).toBe(true);
    expect($('[data-badge="running"]', card('1.21.4'))).toBeNull();
  });

  it('back-end texts show as typed', async () => {
    const list = structuredClone(PAGE_LIST);
    list.instances[0].name = '<b>x</b>';
    list.versions[0].quarvenFile = '<i>y</i>.jar';
    backend.answer('list_versions', list);
    await openPage();
    expect(text($('.who', card('1.21.4@pvp')))).toBe('1.21.4 <b>x</b>');
    expect(text($('.middle', card('1.21.5-rc1')))).toBe('Installed <i>y</i>.jar');
    expect(document.querySelector('b, i')).toBeNull();
  });
});

describe('actions', () => {
  it('Play selects, goes home and plays; Install selects and installs', async () => {
    backend.answer('get_instance', { optimizations: [] });
    backend.answer('mods_check', []);
    backend.answer('launch', null);
    backend.answer('install', null);
    const p = await openPage();
    act('1.20.1', 'install').click();
    await settle();
    expect([p.AppState.selected, backend.callsOf('install')]).toEqual(['1.20.1', [{ mc: '1.20.1' }]]);
    p.GameState.phase = 'idle';
    await settle();
    act('1.21.4@pvp', 'play').click();
    await settle();
    expect([p.AppState.selected, p.AppState.page, backend.callsOf('launch')]).toEqual([
      '1.21.4@pvp',
      'home',
      [{ mc: '1.21.4@pvp', server: null }],
    ]);
  });

  it('one menu at a time: choosing closes it, a second closes the first, an outside press closes it and still works', async () => {
    backend.answer('open_folder', null);
    const p = await openPage((q) => q.registerScreen('worlds', (() => {}) as never));
    await openMenu('1.21.4');
    expect(menuItems()).toEqual(['Load Cloud Backup', 'Open folder', 'Worlds and backups', 'New instance', 'Uninstall']);
    expect(card('1.21.4').classList.contains('menu-open')).toBe(true);
    await openMenu('1.20.1');
    expect([menuItems(), card('1.21.4').classList.contains('menu-open')]).toEqual([['Load Cloud Backup', 'Open folder'], false]);
    expect((buttonIn(document, 'Open folder') as HTMLButtonElement).title).toBe('Install it first');
    // Pressing the open menu's own button closes it.
    await openMenu('1.20.1');
    expect(menuItems()).toEqual([]);
    await openMenu('1.21.4@pvp');
    press(document.body);
    await settle();
    expect(menuItems()).toEqual([]);
    await openMenu('1.21.4@pvp');
    const install = act('1.20.1', 'install');
    press(install);
    await settle();
    expect(menuItems()).toEqual([]);
    backend.answer('get_instance', { optimizations: [] });
    backend.answer('install', null);
    install.click();
    await settle();
    expect(backend.callsOf('install')).toEqual([{ mc: '1.20.1' }]);
    p.GameState.phase = 'idle';
    await choose('1.21.4@pvp', 'Open folder');
    expect([menuItems(), backend.callsOf('open_folder')]).toEqual([[], [{ kind: 'instance', mc: '1.21.4@pvp' }]]);
    await choose('1.21.4@pvp', 'Worlds and backups');
    expect([p.AppState.page, { ...p.WorldsSelection }]).toEqual(['worlds', { tab: 'worlds', mc: '1.21.4@pvp' }]);
  });

  it('Open folder failing toasts; Manage mods selects and goes to the mods page', async () => {
    backend.answer('open_folder', fail("couldn't open the folder."));
    const p = await openPage((q) => q.registerScreen('mods', (() => {}) as never));
    await choose('1.21.4', 'Open folder');
    expect(toastsOf(p)).toEqual([['error', "Couldn't open the folder", "Couldn't open the folder."]]);
    await choose('1.21.4@pvp', 'Manage mods');
    expect([p.AppState.selected, p.AppState.page]).toEqual(['1.21.4@pvp', 'mods']);
  });

  it('dialogs of other pages open from their slots with their props', async () => {
    const p = await openPage(async (q) => {
      const { default: Probe } = await import('../../lib/testing/DialogProbe.svelte');
      for (const slot of ['versionPreset', 'versionExtras', 'copySettings', 'instanceImport', 'packExport', 'packImport'])
        q.registerDialog(slot, Probe);
    });
    const opened: [string, string][] = [];
    const read = () => text($('[data-slot-probe]'));
    act('1.21.4', 'preset').click();
    await settle();
    opened.push(['preset', read()]);
    for (const label of ['Extra mods and packs', 'Copy settings', 'Import from…', 'Export as pack']) {
      await choose('1.21.4', label);
      opened.push([label, read()]);
      ($('[data-probe-close]') as HTMLButtonElement).click();
      await closed();
      expect($('[data-slot-probe]')).toBeNull();
    }
    expect(opened).toEqual([
      ['preset', '{"mc":"1.21.4","totalMemoryMb":16384}'],
      ['Extra mods and packs', '{"mc":"1.21.4"}'],
      ['Copy settings', '{"mc":"1.21.4"}'],
      ['Import from…', '{"target":"1.21.4"}'],
      ['Export as pack', '{"id":"1.21.4"}'],
    ]);
    ($('[data-head="packImport"]') as HTMLButtonElement).click();
    expect(p.PackJob.busy).toBe(true);
  });
});

describe('new instance', () => {
  it('a blank name and a second Enter do nothing; copy starts on; success appends and toasts', async () => {
    const created = deferred();
    backend.answer('instance_create', created.promise);
    const p = await openPage();
    await choose('1.21.4', 'New instance');
    expect(dialogTitle()).toBe('New instance of 1.21.4');
    const input = $('[role="dialog"] input') as HTMLInputElement;
    expect([document.activeElement, input.maxLength, $('[role="switch"]')!.getAttribute('aria-checked')]).toEqual([input, 32, 'true']);
    await type(input, '   ');
    await enter(input);
    expect(backend.callsOf('instance_create')).toEqual([]);
    ($('[role="switch"]') as HTMLButtonElement).click();
    await type(input, '  Ranked  ');
    await enter(input);
    await enter(input);
    expect(backend.callsOf('instance_create')).toEqual([{ mc: '1.21.4', name: 'Ranked', copy: false }]);
    expect(buttonIn($('[role="dialog"]')!, 'Cancel')!.disabled).toBe(true);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    ($('.scrim') as HTMLButtonElement).click();
    await settle();
    expect($('[role="dialog"]')).not.toBeNull();
    created.resolve({ id: '1.21.4@ranked', mc: '1.21.4', name: 'Ranked', quarven: true, installed: false });
    await closed();
    expect($('[role="dialog"]')).toBeNull();
    expect(toastsOf(p)).toEqual([['ok', 'Instance created', '1.21.4 · Ranked is ready. It has its own mods, settings and worlds.']]);
    expect(!!card('1.21.4@ranked')).toBe(true);
  });

  it('a refusal toasts and the dialog stays', async () => {
    backend.answer('instance_create', fail("couldn't find a free folder for the instance."));
    const p = await openPage();
    await choose('1.21.4', 'New instance');
    const input = $('[role="dialog"] input') as HTMLInputElement;
    await type(input, 'PvP');
    await enter(input);
    expect(toastsOf(p)).toEqual([['error', "Couldn't create the instance", "Couldn't find a free folder for the instance."]]);
    expect([dialogTitle(), buttonIn($('[role="dialog"]')!, 'Cancel')!.disabled]).toEqual(['New instance of 1.21.4', false]);
  });

  it('a profile from the "profileCreate" slot is appended, toasted and installed; Home keeps its choice', async () => {
    backend.answer('get_instance', { optimizations: [] });
    backend.answer('install', null);
    const p = await openPage(async (q) => q.registerDialog('profileCreate', (await import('../../lib/testing/DialogProbe.svelte')).default));
    p.AppState.selected = '1.20.1';
    const head = $('[data-head="profileCreate"]') as HTMLButtonElement;
    expect([text(head), head.title]).toEqual([
      'New profile',
      'A profile with the mod loader of your choice: Vanilla, Fabric, Quilt, Forge or NeoForge',
    ]);
    head.click();
    await settle();
    ($('[data-profile-probe]') as HTMLButtonElement).click();
    await closed();
    expect($('[data-profile-probe]')).toBeNull();
    expect(toastsOf(p)).toEqual([['ok', 'Profile created', 'Quilt fun is being installed.']]);
    expect([p.AppState.selected, backend.callsOf('install'), backend.callsOf('set_settings')]).toEqual(['1.20.1', [{ mc: '1.21.4@quilt-fun' }], []]);
    expect(text($('.middle', card('1.21.4@quilt-fun')))).toContain('Quilt 0.27.1');
  });
});

describe('rename and delete', () => {
  it('a rename changes the label everywhere, the home picker too; a failure keeps it', async () => {
    const rename = deferred();
    backend.answer('instance_rename', fail('use a name of at most 32 characters.'), rename.promise);
    const p = await openPage();
    p.AppState.selected = '1.21.4@pvp';
    const { mount, unmount } = await import('svelte');
    const { default: VersionPicker } = await import('../../components/VersionPicker.svelte');
    const target = document.body.appendChild(document.createElement('div'));
    const picker = mount(VersionPicker, {
      target,
      props: {
        get list() {
          return p.AppState.versions;
        },
        get value() {
          return p.AppState.selected;
        },
        onchange: () => {},
      },
    });
    await settle();
    const pickerText = () => text($('[role="combobox"]', target));
    expect(pickerText()).toContain('1.21.4 · PvP');
    await choose('1.21.4@pvp', 'Rename');
    expect(dialogTitle()).toBe('Rename 1.21.4 · PvP');
    const input = $('[role="dialog"] input') as HTMLInputElement;
    expect(input.value).toBe('PvP');
    await type(input, 'Ranked');
    await enter(input);
    expect([toastsOf(p), p.instanceLabel('1.21.4@pvp'), dialogTitle()]).toEqual([
      [['error', "Couldn't rename the instance", 'Use a name of at most 32 characters.']],
      '1.21.4 · PvP',
      'Rename 1.21.4 · PvP',
    ]);
    await enter(input);
    await enter(input);
    rename.resolve(null);
    await closed();
    expect(backend.callsOf('instance_rename')).toEqual([
      { id: '1.21.4@pvp', name: 'Ranked' },
      { id: '1.21.4@pvp', name: 'Ranked' },
    ]);
    expect([$('[role="dialog"]'), p.toasts.at(-1)?.text, text($('.who', card('1.21.4@pvp')))]).toEqual([
      null,
      'Renamed to 1.21.4 · Ranked.',
      '1.21.4 Ranked',
    ]);
    expect(pickerText()).toContain('1.21.4 · Ranked');
    unmount(picker);
    target.remove();
  });

  it.each([
    ['the selected instance, named by the worlds page', '1.21.4@pvp', '1.21.4@pvp', '1.21.4', null],
    ['another selection, the worlds page on another', '1.20.1', '1.21.4@build', '1.20.1', '1.21.4@build'],
  ])('deleting %s', async (_name, selected, worlds, selectedAfter, worldsAfter) => {
    backend.answer('instance_delete', null);
    backend.answer('set_settings', null);
    backend.answer('get_settings', { lastVersion: selected });
    const p = await openPage();
    p.AppState.selected = selected;
    p.WorldsSelection.mc = worlds;
    await choose('1.21.4@pvp', 'Delete instance');
    expect(dialogTitle()).toBe('Delete 1.21.4 · PvP?');
    expect(text($('[role="note"]'))).toBe(
      "Its worlds are deleted too Everything in this instance's folder goes: singleplayer worlds, screenshots, mods, resource packs, shaders and its Minecraft settings. World backups stay. Minecraft 1.21.4 itself and its other instances aren't touched. Open folder",
    );
    ($('[data-confirm]') as HTMLButtonElement).click();
    await closed();
    expect([p.AppState.selected, p.WorldsSelection.mc, $('[data-entry="1.21.4@pvp"]'), $('[role="dialog"]')]).toEqual([
      selectedAfter,
      worldsAfter,
      null,
      null,
    ]);
    expect(toastsOf(p)).toEqual([['ok', null, '1.21.4 · PvP was deleted.']]);
    expect(backend.callsOf('set_settings').map((c) => (c.settings as { lastVersion: string }).lastVersion)).toEqual(
      selected === '1.21.4@pvp' ? ['1.21.4'] : [],
    );
  });

  it('a refused delete keeps the instance and the dialog, and a second press waits', async () => {
    const answer = deferred();
    backend.answer('instance_delete', answer.promise);
    const p = await openPage();
    await choose('1.21.4@pvp', 'Delete instance');
    const confirm = $('[data-confirm]') as HTMLButtonElement;
    confirm.click();
    confirm.click();
    await settle();
    expect([confirm.disabled, backend.callsOf('instance_delete').length]).toEqual([true, 1]);
    answer.resolve(fail('close the game first, then delete the instance.'));
    await settle();
    expect(toastsOf(p)).toEqual([['error', "Couldn't delete the instance", 'Close the game first, then delete the instance.']]);
    expect([!!card('1.21.4@pvp'), dialogTitle()]).toEqual([true, 'Delete 1.21.4 · PvP?']);
  });
});

describe('uninstall', () => {
  it('enabled once the version is typed; afterwards the version needs an install and its Forge profile stays installed', async () => {
    const answer = deferred();
    backend.answer('uninstall', answer.promise);
    const p = await openPage();
    await choose('1.21.5-rc1', 'Uninstall');
    expect(dialogTitle()).toBe('Uninstall 1.21.5-rc1?');
    const input = $('[role="dialog"] input') as HTMLInputElement;
    expect([input.placeholder, input.getAttribute('aria-label'), text(input.closest('label'))]).toEqual([
      '1.21.5-rc1',
      'Type the version to confirm',
      'Type 1.21.5-rc1 to confirm',
    ]);
    const confirm = $('[data-confirm]') as HTMLButtonElement;
    for (const [typed, enabled] of [
      ['', false],
      ['1.21.5', false],
      ['1.21.5-rc10', false],
      ['1.21.5-RC1 ', true],
    ] as const) {
      await type(input, typed);
      expect([typed, !confirm.disabled]).toEqual([typed, enabled]);
      await enter(input);
    }
    expect(backend.callsOf('uninstall')).toEqual([{ mc: '1.21.5-rc1' }]);
    await enter(input);
    expect(backend.callsOf('uninstall')).toHaveLength(1);
    answer.resolve(null);
    await settle();
    expect(toastsOf(p)).toEqual([['ok', 'Uninstalled', 'Minecraft 1.21.5-rc1 was removed from this PC. Install it again any time.']]);
    expect(text($('.middle', card('1.21.5-rc1')))).toBe('Not installed quarven-2.3.0+1.21.5-rc1.jar');
    expect(act('1.21.5-rc1', 'install')).not.toBeNull();
    expect(act('1.21.5-rc1@forge', 'play')).not.toBeNull();
  });

  it('a failure names the version and keeps the dialog', async () => {
    backend.answer('uninstall', fail('minecraft 1.21.4 is being repaired. Wait until the repair is done.'));
    const p = await openPage();
    await choose('1.21.4', 'Uninstall');
    const input = $('[role="dialog"] input') as HTMLInputElement;
    await type(input, '1.21.4');
    await enter(input);
    expect(toastsOf(p)).toEqual([['error', "Couldn't uninstall 1.21.4", 'Minecraft 1.21.4 is being repaired. Wait until the repair is done.']]);
    expect(dialogTitle()).toBe('Uninstall 1.21.4?');
  });
});

describe('Cloud Backup', () => {
  it.each([
    ['saved in game', { exists: true, saved: Date.parse('2025-05-20T10:00:00Z'), source: 'game' }, 'Saved May 20, 2025', 'Saved from Quarven in game. '],
    ['saved on the website, no time', { exists: true, source: 'website' }, 'Saved on the Quarven website', 'Saved on the Quarven website. '],
    ['no source', { exists: true, saved: null }, 'Saved on the Quarven website', ''],
  ])('%s', async (_name, info, saved, source) => {
    backend.answer('cloud_backup_info', info);
    backend.answer('cloud_backup_pull', null);
    const p = await openPage();
    await choose('1.21.4@pvp', 'Load Cloud Backup');
    expect(text($('[role="dialog"] header'))).toBe('Load Cloud Backup Bring your saved Quarven setup to 1.21.4 · PvP.');
    expect(text($('.saved'))).toBe(saved);
    expect(text($('.note'))).toBe(
      `${source}The Quarven settings already in 1.21.4 · PvP are kept as a copy (quarven.json.before-sync).`,
    );
    buttonIn($('[role="dialog"]')!, 'Load it')!.click();
    await closed();
    expect(backend.callsOf('cloud_backup_pull')).toEqual([{ mc: '1.21.4@pvp' }]);
    expect(toastsOf(p)).toEqual([['ok', 'Cloud Backup loaded', 'Your Quarven settings from Cloud Backup are ready for 1.21.4 · PvP.']]);
    expect($('[role="dialog"]')).toBeNull();
  });

  it.each([
    ['failed', fail('not signed in.')],
    ['found none', { exists: false }],
  ])('no entry when the info %s', async (_name, answer) => {
    backend.answer('cloud_backup_info', answer);
    await openPage();
    await openMenu('1.21.4');
    expect(menuItems()).not.toContain('Load Cloud Backup');
  });

  it('a failure keeps the dialog; it cannot close while loading', async () => {
    const pull = deferred();
    backend.answer('cloud_backup_pull', pull.promise);
    const p = await openPage();
    await choose('1.21.4', 'Load Cloud Backup');
    const load = buttonIn($('[role="dialog"]')!, 'Load it')!;
    load.click();
    await settle();
    ($('.scrim') as HTMLButtonElement).click();
    await settle();
    expect([load.disabled, buttonIn($('[role="dialog"]')!, 'Cancel')!.disabled]).toEqual([true, true]);
    pull.resolve(fail("the Quarven website didn't answer."));
    await settle();
    expect(toastsOf(p)).toEqual([['error', "Couldn't load your Cloud Backup", "The Quarven website didn't answer."]]);
    expect(dialogTitle()).toBe('Load Cloud Backup');
  });
});
