// The page's only way to the back end: commands, events, and the shell's page-side services
// that many screens share (links, file dialogs, dropped files, local images).
import { addHandler, assetUrl, eventsOpen, invoke, shellKind } from './transport';
import { tr } from './i18n.svelte';
import { normalizeFriendLists } from './community/friendLists';
import { normalizeCosmetics } from './community/cosmetics';

export const insideShell: boolean = shellKind !== null;
// The launcher's own window, not the browser bridge: only there are the window controls and
// the web view's zoom.
export const inWindow: boolean = shellKind === 'window';

export class ApiError extends Error {
  command: string;
  constructor(message: string, command: string) {
    super(message);
    this.name = 'ApiError';
    this.command = command;
  }
}

type FailureHook = (command: string, sentence: string) => void;
let failureHook: FailureHook | null = null;

export function setFailureHook(fn: FailureHook | null): void {
  failureHook = fn;
}

function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && 'message' in failure) return String((failure as { message: unknown }).message);
  return failure == null ? '' : String(failure);
}

export function errorSentence(failure: unknown, command: string): string {
  const text = failureText(failure).trim();
  if (!text) return tr('api.unknownError');
  const lower = text.toLowerCase();
  if (/command.*not found/s.test(lower) || lower.includes('not allowed') || lower.includes('not registered'))
    return tr('api.notReady', { cmd: command });
  if (/__quarven|invoke|ipc/.test(lower) && /undefined|not a function|cannot read/.test(lower))
    return tr('api.noBackend');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function errorText(failure: unknown): string {
  if (failure instanceof ApiError) return failure.message;
  return errorSentence(failure, 'unknown');
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export async function callCommand<T = any>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!insideShell) throw new ApiError(tr('api.noBackend'), name);
  try {
    return (await invoke(name, args)) as T;
  } catch (failure) {
    const sentence = errorSentence(failure, name);
    try {
      failureHook?.(name, sentence);
    } catch {
      // the hook's own trouble must not hide the failure
    }
    throw new ApiError(sentence, name);
  }
}

export async function listenEvent<T = unknown>(name: string, callback: (payload: T) => void): Promise<() => void> {
  const nothing = () => {};
  if (!insideShell) return nothing;
  const remove = addHandler(name, callback as (payload: unknown) => void);
  let id: unknown;
  try {
    id = await invoke('plugin:event|listen', { event: name });
    await eventsOpen();
  } catch {
    remove();
    console.warn('Could not listen to ' + name);
    return nothing;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    remove();
    invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
  };
}

// One operation of a command table: its arguments are sent under these keys, in this order;
// a [key, value] pair gives the value used when the caller leaves that argument out.
type Key = string | [string, unknown];
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Op = (...args: any[]) => Promise<any>;

function op(command: string, ...keys: Key[]): Op {
  return (...values: unknown[]) => {
    const args: Record<string, unknown> = {};
    keys.forEach((k, i) => {
      const [key, fallback] = typeof k === 'string' ? [k, undefined] : k;
      args[key] = values[i] === undefined ? fallback : values[i];
    });
    return callCommand(command, args);
  };
}

// An operation whose answer is reshaped before the caller sees it.
function shaped<T>(operation: Op, shape: (answer: unknown) => T): (...args: unknown[]) => Promise<T> {
  return async (...args) => shape(await operation(...args));
}

export const api = {
  authStatus: op('auth_status'),
  authStart: op('auth_start'),
  authCancel: op('auth_cancel'),
  authLogout: op('auth_logout'),
  accountsList: op('accounts_list'),
  accountSwitch: op('account_switch', 'id'),
  accountRemove: op('account_remove', 'id'),
  updateStage: op('update_stage'),
  updateSupported: op('update_supported'),
  updateBlocked: op('update_blocked'),
  listVersions: async () => {
    const answer = await callCommand('list_versions');
    return { ...answer, instances: answer?.instances ?? [] };
  },
  getInstance: async (mc: string) => {
    const a = (await callCommand('get_instance', { mc })) ?? {};
    return {
      ...a,
      optimizations: a.optimizations ?? null,
      shaders: a.shaders ?? [],
      resourcePacks: a.resourcePacks ?? [],
      mods: a.mods ?? [],
    };
  },
  instanceCreate: op('instance_create', 'mc', 'name', 'copy'),
  instanceRename: op('instance_rename', 'id', 'name'),
  instanceDelete: op('instance_delete', 'id'),
  profileGameVersions: op('profile_game_versions', 'loader'),
  profileLoaderVersions: op('profile_loader_versions', 'loader', 'mc'),
  profileCreate: op('profile_create', 'name', 'loader', 'mc', 'loaderVersion', 'quarven'),
  instanceSetOptions: op('instance_set_options', 'mc', 'options'),
  shadersSupported: op('shaders_supported', 'mc'),
  cloudBackupInfo: op('cloud_backup_info'),
  cloudBackupPull: op('cloud_backup_pull', 'mc'),
  optimizationMods: op('optimization_mods', 'mc'),
  setInstanceMods: op('set_instance_mods', 'mc', 'slugs'),
  applyPreset: op('apply_preset', 'mc', 'preset'),
  extras: async (mc: string) => {
    const answer = await callCommand('extras', { mc });
    return { mods: answer?.mods ?? [], shaders: answer?.shaders ?? [], resourcePacks: answer?.resourcePacks ?? [] };
  },
  setInstanceExtras: op('set_instance_extras', 'mc', 'shaders', 'resourcePacks', 'mods'),
  modsList: op('mods_list', 'mc'),
  modsDetails: op('mods_details', 'mc'),
  modsAddFiles: op('mods_add_files', 'mc', 'paths'),
  modsSearch: op('mods_search', 'mc', 'query'),
  modsIdentify: op('mods_identify', 'mc'),
  modsAdd: op('mods_add', 'mc', 'slug'),
  modsRemove: op('mods_remove', 'mc', 'file'),
  modsToggle: op('mods_toggle', 'mc', 'file', 'enabled'),
  packsList: op('packs_list', 'mc', 'kind'),
  packsDetails: op('packs_details', 'mc', 'kind'),
  packsToggle: op('packs_toggle', 'mc', 'kind', 'file', 'enabled'),
  packsRemove: op('packs_remove', 'mc', 'kind', 'file'),
  packsSearch: op('packs_search', 'mc', 'kind', 'query'),
  packsAdd: op('packs_add', 'mc', 'kind', 'slug', ['allowOther', false]),
  cfSearch: op('cf_search', 'mc', 'kind', 'query'),
  cfInstall: op('cf_install', 'mc', 'kind', 'id', 'name', 'iconUrl'),
  picksCached: op('picks_cached', 'mc'),
  picksListing: op('picks_listing'),
  picksRefresh: op('picks_refresh', 'mc'),
  picksInstalled: op('picks_installed', 'mc'),
  updatesCheck: op('updates_check', 'mc'),
  updatesApply: op('updates_apply', 'mc', ['keys', null]),
  updatesUndoInfo: op('updates_undo_info', 'mc'),
  updatesUndo: op('updates_undo', 'mc'),
  modpackSearch: op('modpack_search', 'source', 'query', 'mc', 'loader', 'sort', ['offset', 0]),
  modpackVersions: op('modpack_versions', 'source', 'id', 'mc', 'loader'),
  modpackDownload: op('modpack_download', 'source', 'id', 'versionId', 'name'),
  modpackForget: op('modpack_forget', 'path'),
  modsCheck: op('mods_check', 'mc'),
  modTestStatus: op('modtest_status', 'mc'),
  modTestStart: op('modtest_start', 'mc', 'kind'),
  modTestAnswer: op('modtest_answer', 'mc', 'crashed'),
  modTestStop: op('modtest_stop', 'mc', 'keepOff'),
  install: op('install', 'mc'),
  uninstall: op('uninstall', 'mc'),
  launch: op('launch', 'mc', ['server', null]),
  killGame: op('kill_game'),
  gameRunning: op('game_running'),
  gameInfo: op('game_info'),
  playRequestTake: op('play_request_take'),
  shortcutCreate: op('shortcut_create', 'mc', ['server', null]),
  serverIcon: op('server_icon', 'host'),
  getSettings: op('get_settings'),
  setSettings: op('set_settings', 'settings'),
  storageUsage: op('storage_usage'),
  systemInfo: op('system_info'),
  openFolder: op('open_folder', 'kind', ['mc', null]),
  openPath: op('open_path', 'path'),
  usageSettings: op('usage_settings'),
  usageSetEnabled: op('usage_set_enabled', 'enabled'),
  feedbackInfo: op('feedback_info', 'instance'),
  feedbackSend: op('feedback_send', 'feedback'),
  skinProfile: op('skin_profile'),
  skinUpload: op('skin_upload', 'path', 'variant'),
  skinUploadData: op('skin_upload_data', 'data', 'name', 'variant'),
  skinKeepCurrent: op('skin_keep_current'),
  skinLibrary: op('skin_library'),
  skinLibraryRename: op('skin_library_rename', 'file', 'name'),
  skinLibraryUse: op('skin_library_use', 'file', 'variant'),
  skinLibraryRemove: op('skin_library_remove', 'file'),
  skinReset: op('skin_reset'),
  capeSet: op('cape_set', 'id'),
  playerSkin: op('player_skin', 'id'),
  readPngBase64: op('read_png_base64', 'path'),
  apiGet: op('api_get', 'path'),
  galleryGet: op('gallery_get', 'path'),
  galleryLike: op('gallery_like', 'id', 'like'),
  galleryReport: op('gallery_report', 'id', 'reason'),
  galleryApply: op('gallery_apply', 'id'),
  galleryDownload: op('gallery_download', 'id'),
};

export const socialApi = {
  friendsSync: shaped(op('friends_sync'), normalizeFriendLists),
  friendsRequest: op('friends_request', 'name'),
  friendsInvite: op('friends_invite', 'name', 'address', 'mc', 'server'),
  friendsInviteDismiss: shaped(op('friends_invite_dismiss', 'from'), normalizeFriendLists),
  friendsRespond: shaped(op('friends_respond', 'action', 'other'), normalizeFriendLists),
  chatSync: op('chat_sync', 'after'),
  chatHistory: op('chat_history', 'other', 'before'),
  chatSend: op('chat_send', 'to', 'text'),
  chatRead: op('chat_read', 'other'),
  chatBlock: op('chat_block', 'other', 'blocked'),
  chatReport: op('chat_report', 'message'),
  cosmeticsGet: shaped(op('cosmetics_get'), normalizeCosmetics),
  cosmeticsBuy: op('cosmetics_buy', 'item'),
  cosmeticsBuySet: op('cosmetics_buy_set', 'set'),
  cosmeticsEquip: op('cosmetics_equip', 'slot', 'id'),
  friendsPresence: op('friends_presence', 'server', 'mc'),
  socialSettings: op('social_settings'),
  socialSetShareServer: op('social_set_share_server', 'shareServer'),
  reportsSettings: op('reports_settings'),
  reportsSetEnabled: op('reports_set_enabled', 'enabled'),
  discordSettings: op('discord_settings'),
  discordSetEnabled: op('discord_set_enabled', 'enabled'),
  discordPresence: op('discord_presence', 'presence'),
};

export const instanceApi = {
  repair: op('repair', 'mc'),
  instancesList: op('instances_list'),
  revealPath: op('reveal_path', 'path'),
  worldsList: op('worlds_list', 'mc'),
  worldBackup: op('world_backup', 'mc', 'folder'),
  worldBackups: op('world_backups', 'mc'),
  worldRestore: op('world_restore', 'mc', 'file'),
  worldDelete: op('world_delete', 'mc', 'folder'),
  worldBackupDelete: op('world_backup_delete', 'mc', 'file'),
  worldOpen: op('world_open', 'mc', 'folder'),
  importSources: op('import_sources'),
  settingsSources: op('settings_sources', 'mc'),
  settingsCopy: op('settings_copy', 'source', 'mc'),
  importCheck: op('import_check', 'source', 'mc', 'items'),
  importRun: op('import_run', 'source', 'mc', 'items', 'worldConflict', 'fileConflict'),
  instanceImportSources: op('instance_import_sources', 'target'),
  instanceImportScan: op('instance_import_scan', 'source', 'target'),
  instanceImportRun: op('instance_import_run', 'source', 'target', 'items', 'conflict'),
  packScan: op('instance_pack_scan', 'id'),
  packPlan: op('instance_pack_plan', 'id', 'items', 'worlds'),
  packExport: op('instance_pack_export', 'id', 'items', 'worlds', 'includeCustom', 'path'),
  packInspect: op('instance_pack_inspect', 'path', ['asProfile', false]),
  packImport: op('instance_pack_import', 'path', 'name', 'allowHosts', 'resume', ['asProfile', false]),
  packManualList: op('instance_pack_manual_list', 'id'),
  packManualPlace: op('instance_pack_manual_place', 'id', 'paths'),
  packCancel: op('instance_pack_cancel'),
  packDiscard: op('instance_pack_discard', 'id'),
  packReveal: op('instance_pack_reveal'),
  serverStatus: op('server_status', 'host'),
  serversCustom: op('servers_custom'),
  serversCustomAdd: op('servers_custom_add', 'name', 'address'),
  serversCustomRemove: op('servers_custom_remove', 'address'),
  screenshotsList: op('screenshots_list', ['mc', null]),
  screenshotCopy: op('screenshot_copy', 'mc', 'file'),
  screenshotDelete: op('screenshot_delete', 'mc', 'file'),
  logsList: op('logs_list', 'mc'),
  logRead: op('log_read', 'mc', 'file'),
  logSupport: op('log_support', 'mc', 'file', 'names'),
  traySync: op('tray_sync'),
};

export const webAccountApi = {
  get: op('me_get', 'path'),
  post: op('me_post', 'path', ['body', {}]),
  downloadBackup: op('me_download_backup'),
};

export const hostingApi = {
  list: op('hosting_list'),
  versions: op('hosting_versions', 'loader'),
  freePort: op('hosting_free_port', ['except', null]),
  templates: op('hosting_templates'),
  templateInspect: op('hosting_template_inspect', 'path'),
  create: op('hosting_create', 'req'),
  acceptEula: op('hosting_accept_eula', 'id'),
  start: op('hosting_start', 'id'),
  stop: op('hosting_stop', 'id'),
  restart: op('hosting_restart', 'id'),
  kill: op('hosting_kill', 'id'),
  command: op('hosting_command', 'id', 'command'),
  console: op('hosting_console', 'id'),
  properties: op('hosting_properties', 'id'),
  setProperties: op('hosting_set_properties', 'id', 'props'),
  update: op('hosting_update', 'id', 'update'),
  openFolder: op('hosting_open_folder', 'id'),
  remove: op('hosting_delete', 'id'),
  stats: op('hosting_stats', 'id'),
  players: op('hosting_players', 'id'),
  setSchedule: op('hosting_set_schedule', 'id', 'schedule'),
  files: op('hosting_files', 'id', 'path'),
  fileRead: op('hosting_file_read', 'id', 'path'),
  fileWrite: op('hosting_file_write', 'id', 'path', 'text'),
  setIcon: op('hosting_set_icon', 'id', 'path'),
  backups: op('hosting_backups', 'id'),
  backupCreate: op('hosting_backup_create', 'id'),
  backupRestore: op('hosting_backup_restore', 'id', 'file'),
  backupDelete: op('hosting_backup_delete', 'id', 'file'),
  contentList: op('hosting_content_list', 'id'),
  contentSearch: op('hosting_content_search', 'id', 'query'),
  contentAdd: op('hosting_content_add', 'id', 'slug', 'name', 'iconUrl'),
  contentRemove: op('hosting_content_remove', 'id', 'file'),
  contentToggle: op('hosting_content_toggle', 'id', 'file', 'enabled'),
  addPort: op('playit_add_port', 'id', 'name', 'port', 'protocol', 'kind'),
  removePort: op('playit_remove_port', 'id', 'portId'),
  statsAll: op('hosting_stats_all'),
  playitStatus: op('playit_status'),
  playitLinkStart: op('playit_link_start'),
  playitLinkCancel: op('playit_link_cancel'),
  playitDisconnect: op('playit_disconnect'),
  setPublic: op('playit_set_public', 'id', 'public'),
  playitRefresh: op('playit_refresh', 'id'),
  playitLog: op('playit_log'),
};

type Listener = (callback: (payload: any) => void) => Promise<() => void>; // eslint-disable-line @typescript-eslint/no-explicit-any
const on = (name: string): Listener => (callback) => listenEvent(name, callback);

export const events = {
  authDone: on('auth://done'),
  authStep: on('auth://step'),
  launchProgress: on('launch://progress'),
  launchLog: on('launch://log'),
  launchState: on('launch://state'),
  launchCrash: on('launch://crash'),
  playRequest: on('launcher://play'),
};

export const instanceEvents = {
  repairProgress: on('repair://progress'),
  worldProgress: on('worlds://progress'),
  importProgress: on('import://progress'),
  instanceImportProgress: on('instance-import://progress'),
  packExportProgress: on('instance-pack://export'),
  packImportProgress: on('instance-pack://import'),
  trayPlay: on('tray://play'),
};

export const hostingEvents = {
  console: on('hosting://console'),
  state: on('hosting://state'),
  progress: on('hosting://progress'),
  playit: on('playit://state'),
};

// The product's website: its pages are reached through the launcher's own screens.
export const SITE_DOMAIN = 'quarven.net';
export const SITE = `https://${SITE_DOMAIN}`;
// The launcher service's own address (the program's default for it): service links that
// begin with "/" are taken relative to it.
export const SERVICE = 'https://api.quarven.net';

function onOwnSite(url: string): boolean {
  try {
    const u = new URL(url);
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return false;
    const host = u.hostname.toLowerCase();
    return host === SITE_DOMAIN || host.endsWith('.' + SITE_DOMAIN);
  } catch {
    return false;
  }
}

export async function openLink(url: string, allowOwnSite = false): Promise<void> {
  if (!allowOwnSite && onOwnSite(url)) throw new ApiError(tr('api.websiteInside'), 'open_url');
  if (!insideShell) {
    window.open(url, '_blank', 'noopener');
    return;
  }
  try {
    await invoke('plugin:opener|open_url', { url });
  } catch (failure) {
    throw new ApiError(tr('api.linkFailed', { error: errorSentence(failure, 'open_url') }), 'open_url');
  }
}

export function openDiscord(): Promise<void> {
  return openLink(`${SITE}/discord`, true);
}

interface Filter {
  name: string;
  extensions: string[];
}
interface DialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: Filter[];
  defaultPath?: string;
}

async function dialog(kind: 'open' | 'save', options: DialogOptions): Promise<unknown> {
  if (!insideShell) return null;
  return invoke(`plugin:dialog|${kind}`, { options });
}

function paths(answer: unknown): string[] {
  if (answer == null) return [];
  return Array.isArray(answer) ? answer.map(String) : [String(answer)];
}

function single(answer: unknown): string | null {
  return typeof answer === 'string' ? answer : null;
}

export function pickImageAsDataUrl(): Promise<string | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = 'image/png,image/jpeg,image/webp';
    input.addEventListener('cancel', () => resolve(null));
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      if (!file) return resolve(null);
      const reader = new FileReader();
      reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : null);
      reader.onerror = () => resolve(null);
      reader.readAsDataURL(file);
    });
    input.click();
  });
}

export async function pickJavaFile(): Promise<string | null> {
  return single(await dialog('open', { multiple: false, directory: false }));
}

export async function pickSkinFile(): Promise<string | null> {
  if (!insideShell) throw new ApiError(tr('api.pickerBrowser'), 'dialog');
  try {
    return single(await dialog('open', { multiple: false, filters: [{ name: 'Skin', extensions: ['png'] }] }));
  } catch (failure) {
    throw new ApiError(tr('api.pickerFailed', { error: errorSentence(failure, 'dialog') }), 'dialog');
  }
}

export async function pickFolder(): Promise<string | null> {
  return single(await dialog('open', { multiple: false, directory: true }));
}

export async function pickModsAndPacks(): Promise<string[]> {
  return paths(await dialog('open', { multiple: true, filters: [{ name: 'Mods and packs', extensions: ['jar', 'zip'] }] }));
}

export async function pickModFiles(): Promise<string[]> {
  return paths(await dialog('open', { multiple: true, filters: [{ name: 'Mods', extensions: ['jar'] }] }));
}

export async function pickModpackFile(): Promise<string | null> {
  return single(await dialog('open', { multiple: false, filters: [{ name: 'Modpack', extensions: ['zip', 'mrpack'] }] }));
}

export function packFileName(name: string): string {
  const cleaned = name.replace(/[\\/:*?"<>|]+/g, ' ').trim();
  return (cleaned || 'instance') + '.zip';
}

export async function pickPackSaveTarget(name: string): Promise<string | null> {
  return single(
    await dialog('save', { defaultPath: packFileName(name), filters: [{ name: 'Modpack', extensions: ['zip', 'mrpack'] }] }),
  );
}

export async function onFileDrop(onDrop: (paths: string[]) => void, onHover: (hovering: boolean) => void): Promise<() => void> {
  if (!insideShell) return () => {};
  const offs = await Promise.all([
    listenEvent('window://drag-enter', () => onHover(true)),
    listenEvent('window://drag-over', () => onHover(true)),
    listenEvent('window://drag-leave', () => onHover(false)),
    listenEvent<{ paths?: string[] }>('window://drag-drop', (p) => {
      onHover(false);
      onDrop(p?.paths ?? []);
    }),
  ]);
  return () => offs.forEach((off) => off());
}

let localImages = false;

export function enableLocalImages(): void {
  if (insideShell) localImages = true;
}

export function localImageUrl(path: string): string {
  if (!localImages || /^(data:|https?:)/.test(path)) return path;
  return assetUrl(path);
}

export function splitArguments(text: string): string[] {
  const out: string[] = [];
  let current = '';
  let started = false;
  let quoted = false;
  for (const ch of text) {
    if (ch === '"') {
      quoted = !quoted;
      started = true;
    } else if (!quoted && /\s/.test(ch)) {
      if (started) out.push(current);
      current = '';
      started = false;
    } else {
      current += ch;
      started = true;
    }
  }
  if (started) out.push(current);
  return out;
}

const SOURCES: Record<string, [string, string]> = {
  vanilla: ['Minecraft Launcher', 'M'],
  prism: ['Prism Launcher', 'P'],
  modrinth: ['Modrinth App', 'R'],
  curseforge: ['CurseForge', 'C'],
  quarven: ['Quarven', 'Q'],
};

export function launcherSourceName(kind: string): string | undefined {
  return Object.hasOwn(SOURCES, kind) ? SOURCES[kind][0] : undefined;
}

export function launcherSourceLetter(kind: string): string | undefined {
  return Object.hasOwn(SOURCES, kind) ? SOURCES[kind][1] : undefined;
}

export function cloudSourceText(source: string): string {
  if (source === 'game') return tr('api.cloudFromGame');
  if (source === 'website') return tr('api.cloudFromWebsite');
  return '';
}
