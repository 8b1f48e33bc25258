import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../../lib/testing/fakeBackend';
import { freshPage } from '../../lib/testing/freshPage';
import type { Mode, Phase } from '../../lib/state/game.svelte';
import type { Progress } from '../../lib/generated/records/launch';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const RULES_LIST = {
  recommended: ['1.21.4'],
  quarvenVersion: '2.3.0',
  versions: [
    { mc: '1.21.4', quarvenFile: 'quarven-1.21.4.jar', installed: true },
    { mc: '1.20.1', quarvenFile: 'quarven-1.20.1.jar', installed: false },
  ],
  instances: [
    { id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', quarven: true, installed: true },
    { id: '1.21.4@fab', mc: '1.21.4', name: 'Fab', loader: 'fabric', loaderVersion: '0.16.9', quarven: true, installed: true },
    { id: '1.21.4@bare', mc: '1.21.4', name: 'Bare', loader: 'fabric', loaderVersion: '0.16.9', quarven: false, installed: false },
    { id: '1.21.4@van', mc: '1.21.4', name: 'Plain', loader: 'vanilla', loaderVersion: null, quarven: false, installed: true },
  ],
};

const SLOTS = ['versionPreset', 'versionExtras', 'copySettings', 'instanceImport', 'packExport', 'repair'];

async function rules(options: { slots?: boolean; pages?: boolean; os?: 'windows' | 'linux' } = {}) {
  const page = await freshPage();
  const { setPlatform } = await import('../../lib/i18n.svelte');
  const versions = await import('./versions');
  const { gameBusyWith } = await import('../../lib/state/game.svelte');
  const stub = (() => {}) as never;
  if (options.slots ?? true) for (const slot of SLOTS) page.registerDialog(slot, stub);
  if (options.pages ?? true) for (const id of ['mods', 'worlds']) page.registerScreen(id, stub);
  setPlatform(options.os ?? 'linux');
  page.AppState.versions = structuredClone(RULES_LIST);
  return { ...page, ...versions, gameBusyWith };
}

type Game = { phase: Phase; mode?: Mode; mc?: string; progress?: Progress | null };
const IDLE: Game = { phase: 'idle' };
const LIBRARIES_HALF: Progress = { stage: 'libraries', message: 'Libraries', done: 1, total: 2, bytesDone: 0, bytesTotal: 0, netBytes: 0 };

beforeEach(() => {
  backend.reset();
});

describe('action bar', () => {
  it.each([
    ['version, idle', '1.21.4', true, IDLE, true, { kind: 'play', disabled: false }, false],
    ['version, another key running', '1.21.4', true, { phase: 'running', mc: '1.20.1' }, true, { kind: 'play', disabled: true }, false],
    ['version, itself running', '1.21.4', true, { phase: 'running', mc: '1.21.4' }, true, { kind: 'play', disabled: true }, true],
    ['missing version, idle', '1.20.1', false, IDLE, true, { kind: 'install', disabled: false, title: 'Downloads this version and gets it ready to play' }, false],
    ['missing version, checking', '1.20.1', false, { phase: 'checking', mode: 'install', mc: '1.20.1' }, true, { kind: 'checking' }, true],
    ['missing version, libraries 1/2', '1.20.1', false, { phase: 'preparing', mode: 'install', mc: '1.20.1', progress: LIBRARIES_HALF }, true, { kind: 'percent', percent: 58 }, true],
    ['missing version, no progress yet', '1.20.1', false, { phase: 'preparing', mode: 'install', mc: '1.20.1' }, true, { kind: 'percent', percent: 0 }, true],
    ['missing version, another key installing', '1.20.1', false, { phase: 'preparing', mode: 'install', mc: '1.21.4' }, true, { kind: 'install', disabled: true, title: 'Downloads this version and gets it ready to play' }, false],
    ['missing version, itself starting to play', '1.20.1', false, { phase: 'preparing', mode: 'play', mc: '1.20.1' }, true, { kind: 'install', disabled: true, title: 'Downloads this version and gets it ready to play' }, true],
    ['standard instance of a missing version', '1.20.1@x', false, IDLE, true, { kind: 'install', disabled: false, title: 'Downloads this version and gets it ready to play' }, false],
    ['standard instance, preparing to play', '1.21.4@pvp', true, { phase: 'preparing', mode: 'play', mc: '1.21.4@pvp' }, true, { kind: 'play', disabled: true }, true],
    ['Fabric profile with the client mod', '1.21.4@fab', true, IDLE, true, { kind: 'play', disabled: false }, false],
    ['Fabric profile without the client mod', '1.21.4@bare', false, IDLE, false, { kind: 'install', disabled: false, title: 'Downloads this version and gets it ready to play' }, false],
    ['Fabric profile without the client mod, installing', '1.21.4@bare', false, { phase: 'preparing', mode: 'install', mc: '1.21.4@bare', progress: LIBRARIES_HALF }, false, { kind: 'percent', percent: 58 }, true],
    ['Vanilla profile', '1.21.4@van', true, IDLE, false, { kind: 'play', disabled: false }, false],
  ] as const)('%s', async (_name, key, installed, game, changeMods, main, presetDisabled) => {
    const p = await rules();
    Object.assign(p.GameState, { mode: 'play', mc: null, progress: null, ...game });
    const bar = p.actionBar(key, installed);
    expect(bar.changeMods).toBe(changeMods);
    expect(bar.main).toEqual(main);
    expect(bar.preset).toEqual({
      disabled: presetDisabled,
      title: presetDisabled ? 'Close the game first' : 'Apply a performance preset',
    });
    expect(p.gameBusyWith(key)).toBe(presetDisabled);
  });

  it('has no Preset while its dialog is not there, and names the entry on the menu button', async () => {
    const p = await rules({ slots: false });
    const bar = p.actionBar('1.21.4@pvp', true);
    expect([bar.preset, bar.moreLabel]).toEqual([null, 'More for 1.21.4 · PvP']);
  });

  it('installPercent: only for the key whose install downloads', async () => {
    const p = await rules();
    Object.assign(p.GameState, { phase: 'preparing', mode: 'install', mc: '1.20.1', progress: { ...LIBRARIES_HALF, stage: 'mods', done: 2, total: 2 } });
    expect([p.installPercent('1.20.1'), p.installPercent('1.21.4')]).toEqual([100, null]);
    p.GameState.phase = 'checking';
    expect(p.installPercent('1.20.1')).toBeNull();
  });
});

// An entry as the menu shows it: "|" when a separator stands before it, "(off)" when disabled.
const shown = (entries: { action: string; disabled: boolean; separated?: boolean }[]) =>
  entries.map((e) => `${e.separated ? '|' : ''}${e.action}${e.disabled ? '(off)' : ''}`);

describe('action menu', () => {
  const FULL = ['extras', 'manageMods', 'loadCloud', 'openFolder', 'worlds', 'copySettings', 'importFrom', 'export', 'repair', '|newInstance', 'uninstall'];
  it.each([
    ['installed version', '1.21.4', true, { exists: true }, {}, IDLE, FULL],
    ['installed version on Windows', '1.21.4', true, { exists: true }, { os: 'windows' }, IDLE, [...FULL.slice(0, 3), 'shortcut', ...FULL.slice(3)]],
    ['installed version, no backup', '1.21.4', true, { exists: false }, {}, IDLE, FULL.filter((a) => a !== 'loadCloud')],
    ['installed version, backup info failed', '1.21.4', true, null, {}, IDLE, FULL.filter((a) => a !== 'loadCloud')],
    ['missing version', '1.20.1', false, { exists: true }, {}, IDLE, ['extras', 'manageMods', 'loadCloud', 'openFolder(off)']],
    ['installed version, nothing else built yet', '1.21.4', true, { exists: true }, { slots: false, pages: false }, IDLE, ['loadCloud', 'openFolder', '|newInstance', 'uninstall']],
    [
      'installed version while it runs',
      '1.21.4',
      true,
      { exists: true },
      {},
      { phase: 'running', mc: '1.21.4' },
      ['extras', 'manageMods', 'loadCloud(off)', 'openFolder', 'worlds', 'copySettings(off)', 'importFrom(off)', 'export', 'repair(off)', '|newInstance(off)', 'uninstall(off)'],
    ],
    [
      'installed version while another runs',
      '1.21.4',
      true,
      { exists: true },
      {},
      { phase: 'running', mc: '1.21.4@pvp' },
      FULL,
    ],
    [
      'instance of a missing version',
      '1.20.1@x',
      false,
      null,
      {},
      IDLE,
      ['extras', 'manageMods', 'openFolder', 'worlds', 'copySettings', 'importFrom', 'export', '|rename', 'deleteInstance'],
    ],
    [
      'instance while it starts',
      '1.21.4@pvp',
      true,
      { exists: true },
      {},
      { phase: 'preparing', mc: '1.21.4@pvp' },
      ['extras', 'manageMods', 'loadCloud(off)', 'openFolder', 'worlds', 'copySettings(off)', 'importFrom(off)', 'export', 'repair(off)', '|rename(off)', 'deleteInstance(off)'],
    ],
    [
      'Fabric profile with the client mod',
      '1.21.4@fab',
      true,
      null,
      {},
      IDLE,
      ['extras', 'manageMods', 'openFolder', 'worlds', 'copySettings', 'importFrom', 'export', '|rename', 'deleteInstance'],
    ],
    [
      'Fabric profile without the client mod, not installed',
      '1.21.4@bare',
      false,
      null,
      {},
      IDLE,
      ['manageMods', 'openFolder', 'worlds', 'copySettings', 'importFrom', 'export', '|rename', 'deleteInstance'],
    ],
    [
      'Vanilla profile, nothing else built yet',
      '1.21.4@van',
      true,
      null,
      { slots: false, pages: false },
      IDLE,
      ['openFolder', '|rename', 'deleteInstance'],
    ],
  ] as const)('%s', async (_name, key, installed, cloud, options, game, expected) => {
    const p = await rules(options);
    Object.assign(p.GameState, { mode: 'play', mc: null, ...game });
    expect(shown(p.menuEntries(key, installed, cloud))).toEqual(expected);
  });

  it('labels, hints and danger', async () => {
    const p = await rules({ os: 'windows' });
    const byAction = (key: string, installed: boolean) =>
      Object.fromEntries(p.menuEntries(key, installed, { exists: true }).map((e) => [e.action, [e.label, e.title ?? null, !!e.danger]]));
    expect(byAction('1.21.4@van', true).manageMods).toEqual(['Manage resource packs', null, false]);
    expect(byAction('1.21.4@fab', true).manageMods).toEqual(['Manage mods', null, false]);
    const missing = byAction('1.20.1', false);
    expect(missing.openFolder).toEqual(['Open folder', 'Install it first', false]);
    expect(missing.shortcut).toEqual([
      'Desktop shortcut',
      'A shortcut on your desktop that starts 1.20.1 with one double-click.',
      false,
    ]);
    const idle = byAction('1.21.4', true);
    expect([idle.openFolder, idle.importFrom, idle.repair, idle.export, idle.uninstall, idle.newInstance]).toEqual([
      ['Open folder', null, false],
      ['Import from…', 'Bring worlds, mods and settings over from another instance', false],
      ['Repair', 'Checks every game file and downloads broken or missing ones again', false],
      ['Export as pack', 'Save this instance as a modpack file to share', false],
      ['Uninstall', null, true],
      ['New instance', null, false],
    ]);
    Object.assign(p.GameState, { phase: 'running', mc: '1.21.4@pvp' });
    const busy = byAction('1.21.4@pvp', true);
    expect([busy.rename, busy.deleteInstance, busy.importFrom, busy.repair, busy.copySettings]).toEqual([
      ['Rename', 'Close the game first', false],
      ['Delete instance', 'Close the game first', true],
      ['Import from…', 'Close the game first', false],
      ['Repair', 'Close the game first', false],
      ['Copy settings', 'Close the game first', false],
    ]);
  });
});

describe('uninstall', () => {
  it.each([
    ['1.21.5-RC1 ', true],
    ['  1.21.5-rc1', true],
    ['1.21.5', false],
    ['1.21.5-rc10', false],
    ['', false],
    ['1.21.5 -rc1', false],
  ])('typing %j enables Uninstall of 1.21.5-rc1: %s', async (typed, ready) => {
    const { uninstallReady } = await import('./versions');
    expect(uninstallReady(typed, '1.21.5-rc1')).toBe(ready);
  });

  it('marks the version and its standard instances, not its custom profiles nor other versions', async () => {
    const p = await rules();
    p.afterUninstall(p.AppState.versions, '1.21.4');
    const flags = (list: { installed: boolean }[], field: 'mc' | 'id') =>
      list.map((e) => `${(e as unknown as Record<string, string>)[field]}:${e.installed}`);
    expect(flags(p.AppState.versions!.versions, 'mc')).toEqual(['1.21.4:false', '1.20.1:false']);
    expect(flags(p.AppState.versions!.instances, 'id')).toEqual(['1.21.4@pvp:false', '1.21.4@fab:true', '1.21.4@bare:false', '1.21.4@van:true']);
  });
});

describe('texts', () => {
  const KEYS = `title intro introVersion installedCount loadError noneTitle noneText recommended installed notInstalled running
    installing installingVersion repairing gettingReady changeMods closeGameFirst presetHint preset moreFor extras manageMods
    loadCloud installFirst worldsBackups repairHint repair copySettings importFrom importFromHint uninstall newInstance
    newInstanceTitle newInstanceSubtitle instanceName instanceNamePlaceholder copyFromMain copyFromMainHint create
    instanceCreatedTitle instanceCreated instanceCreateError instanceOf rename renameTitle renamed renameError deleteInstance
    deleteInstanceTitle deleteInstanceWarn deleteInstanceText instanceDeleted instanceDeleteError checking installHint
    uninstalledTitle uninstalledText uninstallError presetApplied presetSaved presetError extrasSaved extrasSavedNone
    extrasSaveError cloudLoaded cloudReady cloudError presetFor presetSubtitle presetFine extrasFor extrasSubtitle
    extrasLoadError cloudSubtitle savedOn savedWebsite cloudKeptCopy loadIt uninstallTitle uninstallSubtitle
    uninstallWarnTitle uninstallWarnText typeToConfirm typeToConfirmAria`
    .split(/\s+/)
    .map((k) => `versions.${k}`);
  const OTHERS = [
    'profile.create', 'profile.createHint', 'profile.created', 'profile.createdTitle', 'profile.section', 'profile.rowText',
    'profile.managePacks', 'ipack.import.button', 'ipack.import.hint', 'ipack.export.menu', 'ipack.export.hint',
    'shortcut.create', 'shortcut.createHint', 'common.play', 'common.install', 'common.openFolder',
    'common.couldntOpenFolder', 'common.refresh', 'common.tryAgain', 'common.cancel', 'common.apply', 'common.save',
  ];
  const VERBATIM: Record<string, string | { one: string; other: string }> = {
    'versions.introVersion': 'Every Minecraft version Quarven {version} supports. Each one has its own game folder, mods and worlds.',
    'versions.installedCount': { one: '{count} installed', other: '{count} installed' },
    'versions.noneText': "The Quarven website didn't list any downloads. Try again later.",
    'versions.closeGameFirst': 'Close the game first',
    'versions.moreFor': 'More for {version}',
    'versions.installingVersion': 'Installing {version}',
    'versions.installFirst': 'Install it first',
    'versions.newInstanceTitle': 'New instance of {version}',
    'versions.copyFromMain': 'Copy mods and settings from {version}',
    'versions.copyFromMainHint':
      'Takes over its mods, performance choices, Minecraft settings, resource packs and shaders. Worlds stay where they are.',
    'versions.instanceCreated': '{name} is ready. It has its own mods, settings and worlds.',
    'versions.instanceCreateError': "Couldn't create the instance",
    'versions.instanceOf': 'Instance of {version}',
    'versions.renameTitle': 'Rename {name}',
    'versions.renamed': 'Renamed to {name}.',
    'versions.renameError': "Couldn't rename the instance",
    'versions.deleteInstanceTitle': 'Delete {name}?',
    'versions.deleteInstanceWarn': 'Its worlds are deleted too',
    'versions.deleteInstanceText':
      "Everything in this instance's folder goes: singleplayer worlds, screenshots, mods, resource packs, shaders and its Minecraft settings. World backups stay. Minecraft {version} itself and its other instances aren't touched.",
    'versions.instanceDeleted': '{name} was deleted.',
    'versions.instanceDeleteError': "Couldn't delete the instance",
    'versions.uninstallTitle': 'Uninstall {version}?',
    'versions.uninstallWarnTitle': 'Your worlds in {version} are deleted too',
    'versions.uninstallWarnText':
      "Everything in this version's folder goes: singleplayer worlds (saves), screenshots, mods you added, resource packs, shaders and its Minecraft options. Shared game files used by other versions stay. Back up anything you want to keep first.",
    'versions.typeToConfirm': 'Type {version} to confirm',
    'versions.uninstalledText': 'Minecraft {version} was removed from this PC. Install it again any time.',
    'versions.uninstallError': "Couldn't uninstall {version}",
    'versions.presetSaved': '{preset} preset saved for {version}. It applies the next time you play.',
    'versions.presetError': "Couldn't apply the preset",
    'versions.extrasSaved': {
      one: 'Saved. {count} extra for {version}, installed on the next launch.',
      other: 'Saved. {count} extras for {version}, installed on the next launch.',
    },
    'versions.extrasSavedNone': 'Saved. {version} will start without extra mods, shaders or packs from the launcher.',
    'versions.extrasSaveError': "Couldn't save the extra mods and packs",
    'versions.extrasLoadError': "Couldn't load the extra mods and packs",
    'versions.cloudSubtitle': 'Bring your saved Quarven setup to {version}.',
    'versions.savedOn': 'Saved {date}',
    'versions.savedWebsite': 'Saved on the Quarven website',
    'versions.cloudKeptCopy': 'The Quarven settings already in {version} are kept as a copy (quarven.json.before-sync).',
    'versions.cloudReady': 'Your Quarven settings from Cloud Backup are ready for {version}.',
    'versions.cloudError': "Couldn't load your Cloud Backup",
    'profile.created': '{name} is being installed.',
    'profile.rowText': '{loader} profile for Minecraft {mc}',
    'profile.managePacks': 'Manage resource packs',
    'shortcut.createHint': 'A shortcut on your desktop that starts {version} with one double-click.',
  };

  it('every key is in the English table, the telling ones verbatim', async () => {
    const { en } = await import('../../lib/texts/en');
    expect(KEYS).toHaveLength(84);
    expect([...KEYS, ...OTHERS].filter((k) => !Object.hasOwn(en, k))).toEqual([]);
    expect(Object.keys(en).filter((k) => k.startsWith('versions.')).sort()).toEqual([...KEYS].sort());
    for (const [key, english] of Object.entries(VERBATIM)) expect([key, en[key]]).toEqual([key, english]);
  });
});
