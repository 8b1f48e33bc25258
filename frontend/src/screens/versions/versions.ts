// What the versions page offers for one entry (a version, one of its instances or a custom
// profile), read from the game state and from which dialogs and pages are there, and the
// changes the page makes to the shared version list after a command succeeds.
import { isWindows, tr } from '../../lib/i18n.svelte';
import { api } from '../../lib/commands';
import { dialogOf, hasScreen } from '../../lib/pages';
import { AppState } from '../../lib/state/app.svelte';
import {
  gameBusyWith,
  GameState,
  installVersion,
  instanceLabel,
  profileInstance,
  progressFraction,
  selectVersion,
  versionOf,
} from '../../lib/state/game.svelte';
import { toast } from '../../lib/state/toasts.svelte';
import { WorldsSelection } from '../../lib/state/worlds.svelte';
import { RepairState } from '../../lib/state/repair.svelte';

import type { BackupInfo } from '../../lib/generated/records/cloud';
import type { InstanceEntry, VersionList } from '../../lib/generated/records/instances';

// The header's count: installed versions and installed custom profiles; a version's own
// instances share its install and aren't counted again.
export function installedCount(list: VersionList | null): number {
  if (!list) return 0;
  return list.versions.filter((v) => v.installed).length + list.instances.filter((i) => !!i.loader && i.installed).length;
}

// 'checking' before an install of this key starts its downloads, 'preparing' while it
// downloads; null when the key isn't being installed.
export function installStep(key: string): 'checking' | 'preparing' | null {
  if (GameState.mode !== 'install' || GameState.mc !== key) return null;
  return GameState.phase === 'checking' || GameState.phase === 'preparing' ? GameState.phase : null;
}

// The whole per cent of this key's install, or null when it isn't downloading.
export function installPercent(key: string): number | null {
  if (installStep(key) !== 'preparing') return null;
  return Math.round(progressFraction(GameState.progress, 'install') * 100);
}

// A profile with its own loader takes the client mod only when it says so.
function withClientMod(key: string): boolean {
  const profile = profileInstance(key);
  return !profile || profile.quarven === true;
}

export type MainButton =
  | { kind: 'play'; disabled: boolean }
  | { kind: 'install'; disabled: boolean; title: string }
  | { kind: 'checking' }
  | { kind: 'percent'; percent: number };

export interface ActionBarModel {
  changeMods: boolean;
  // Null while the preset dialog isn't there.
  preset: { disabled: boolean; title: string } | null;
  moreLabel: string;
  main: MainButton;
}

export function actionBar(key: string, installed: boolean): ActionBarModel {
  const busy = gameBusyWith(key);
  const idle = GameState.phase === 'idle';
  const step = installStep(key);
  let main: MainButton;
  if (installed) main = { kind: 'play', disabled: !idle };
  else if (step === 'checking') main = { kind: 'checking' };
  else if (step === 'preparing') main = { kind: 'percent', percent: installPercent(key) ?? 0 };
  else main = { kind: 'install', disabled: !idle, title: tr('versions.installHint') };
  return {
    changeMods: withClientMod(key),
    preset: dialogOf('versionPreset')
      ? { disabled: busy, title: tr(busy ? 'versions.closeGameFirst' : 'versions.presetHint') }
      : null,
    moreLabel: tr('versions.moreFor', { version: instanceLabel(key) }),
    main,
  };
}

export type MenuAction =
  | 'extras'
  | 'manageMods'
  | 'loadCloud'
  | 'shortcut'
  | 'openFolder'
  | 'worlds'
  | 'copySettings'
  | 'importFrom'
  | 'export'
  | 'repair'
  | 'rename'
  | 'deleteInstance'
  | 'newInstance'
  | 'uninstall';

// Every action of an entry: its menu's and its action bar's.
export type Action = MenuAction | 'changeMods' | 'preset' | 'play' | 'install';

export interface MenuEntry {
  action: MenuAction;
  label: string;
  title?: string;
  disabled: boolean;
  danger?: boolean;
  // A separator stands before it.
  separated?: boolean;
}

// The entries of an entry's menu, in order. Entries whose dialog or page isn't there yet are
// left out.
export function menuEntries(key: string, installed: boolean, cloud: BackupInfo | null): MenuEntry[] {
  const busy = gameBusyWith(key);
  const isInstance = key.includes('@');
  const profile = profileInstance(key);
  const label = instanceLabel(key);
  const closeFirst = busy ? tr('versions.closeGameFirst') : undefined;
  const entries: MenuEntry[] = [];
  const add = (entry: MenuEntry, shown = true) => {
    if (shown) entries.push(entry);
  };

  add({ action: 'extras', label: tr('versions.extras'), disabled: false }, withClientMod(key) && !!dialogOf('versionExtras'));
  add(
    {
      action: 'manageMods',
      label: tr(profile?.loader === 'vanilla' ? 'profile.managePacks' : 'versions.manageMods'),
      disabled: false,
    },
    hasScreen('mods'),
  );
  add({ action: 'loadCloud', label: tr('versions.loadCloud'), disabled: busy, title: closeFirst }, cloud?.exists === true);
  add(
    { action: 'shortcut', label: tr('shortcut.create'), disabled: false, title: tr('shortcut.createHint', { version: label }) },
    isWindows(),
  );
  const reachable = installed || isInstance;
  add({
    action: 'openFolder',
    label: tr('common.openFolder'),
    disabled: !reachable,
    title: reachable ? undefined : tr('versions.installFirst'),
  });
  if (reachable) {
    add({ action: 'worlds', label: tr('versions.worldsBackups'), disabled: false }, hasScreen('worlds'));
    add(
      { action: 'copySettings', label: tr('versions.copySettings'), disabled: busy, title: closeFirst },
      !!dialogOf('copySettings'),
    );
    add(
      {
        action: 'importFrom',
        label: tr('versions.importFrom'),
        disabled: busy,
        title: tr(busy ? 'versions.closeGameFirst' : 'versions.importFromHint'),
      },
      !!dialogOf('instanceImport'),
    );
    add(
      { action: 'export', label: tr('ipack.export.menu'), disabled: false, title: tr('ipack.export.hint') },
      !!dialogOf('packExport'),
    );
  }
  add(
    {
      action: 'repair',
      label: tr('versions.repair'),
      // One repair at a time: the entry of another key waits for the running one.
      disabled: busy || (RepairState.running && RepairState.mc !== key),
      title: tr(busy ? 'versions.closeGameFirst' : 'versions.repairHint'),
    },
    installed && !profile && !!dialogOf('repair'),
  );
  const guarded = (action: MenuAction, text: string, danger: boolean): MenuEntry => ({
    action,
    label: tr(text),
    disabled: busy,
    title: closeFirst,
    ...(danger ? { danger } : {}),
  });
  const last: MenuEntry[] = isInstance
    ? [guarded('rename', 'versions.rename', false), guarded('deleteInstance', 'versions.deleteInstance', true)]
    : installed
      ? [guarded('newInstance', 'versions.newInstance', false), guarded('uninstall', 'versions.uninstall', true)]
      : [];
  if (last.length) last[0].separated = true;
  return [...entries, ...last];
}

// The typed confirmation names the version: blanks around it and letter case don't count.
export function uninstallReady(typed: string, version: string): boolean {
  return typed.trim().toLowerCase() === version.toLowerCase();
}

// After an uninstall of a version: the version and its standard instances need an install;
// a custom profile of that version keeps its own folder and stays installed.
export function afterUninstall(list: VersionList | null, mc: string): void {
  if (!list) return;
  for (const v of list.versions) if (v.mc === mc) v.installed = false;
  for (const i of list.instances) if (i.mc === mc && !i.loader) i.installed = false;
}

// After an instance was deleted: it leaves the list, the selection falls back to its plain
// version and the worlds page no longer opens on it.
export function afterDelete(id: string): void {
  const list = AppState.versions;
  if (list) list.instances = list.instances.filter((i) => i.id !== id);
  if (AppState.selected === id) void selectVersion(versionOf(id));
  if (WorldsSelection.mc === id) WorldsSelection.mc = null;
}

export function afterRename(id: string, name: string): void {
  const entry = AppState.versions?.instances.find((i) => i.id === id);
  if (entry) entry.name = name;
}

export function appendInstance(entry: InstanceEntry): void {
  AppState.versions?.instances.push(entry);
}

// A custom profile was created here: it joins the list and is installed. Home's choice stays
// what the player picked there, so the next Play starts what it shows.
export function profileCreated(entry: InstanceEntry): void {
  appendInstance(entry);
  toast.ok(tr('profile.created', { name: entry.name }), tr('profile.createdTitle'));
  void installVersion(entry.id);
}

// Focuses a dialog's field once the dialog has taken focus itself.
export function focusOnOpen(node: HTMLElement): void {
  queueMicrotask(() => node.focus());
}

export async function openInstanceFolder(key: string): Promise<void> {
  try {
    await api.openFolder('instance', key);
  } catch (failure) {
    toast.error(failure, tr('common.couldntOpenFolder'));
  }
}
