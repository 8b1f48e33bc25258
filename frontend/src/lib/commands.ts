// The page's vocabulary of back-end requests: tables of named command operations and of event
// subscriptions, all going through callCommand and listenEvent.
//
// How to declare a command, once on each side:
// 1. Where its module registers it, the back end declares its keys with their types, in the
//    order the handler reads them, and a handler that takes their values and returns the answer
//    itself (a record, list, optional, text, number or flag; void answers null):
//        const commands::Arg<std::string> MC{"mc"};              // must be sent
//        const commands::Opt<std::string> FOLDER{"folder"};      // may be left out or null
//        table.task("world_open", MC, FOLDER, world_open);
// 2. Here its op sends those keys and names the answer's type, the one its callers read:
//        worldOpen: op<null>('world_open', 'mc', 'folder'),
//        worldsList: op<World[]>('worlds_list', 'mc'),
//    A record is an interface marked `// From the back end: <namespace>::<Name>` and listed in
//    tools/record_fields.cpp (records.test.ts holds its keys to the fields). The tables import
//    it, so it lives in lib/, in a module that doesn't import this one: a screen's record moves
//    to lib/records/<namespace>.ts and the screen re-exports it. `unknown` is only for JSON the
//    launcher passes on unread.
// commandSignatures.test.ts holds every op to its command's declaration (which the build
// writes): a key the command doesn't declare, a required key not sent, or an answer type of
// another shape fails there. A call of a program command outside the tables is held the same
// way, but belongs in a table. An event names its payload's type too: on<Payload>(name).
import { callCommand, listenEvent } from './backend';
import { normalizeFriendLists } from './community/friendLists';
import { normalizeCosmetics } from './community/cosmetics';
import type { CrashRecord } from './crash';
import type { AuthDone, AuthStep } from './records/auth';
import type { CfInstall } from './records/curseforge';
import type { ConsoleEvent, ProgressEvent, StateEvent } from './records/hosting';
import type { ImportProgress } from './records/import';
import type { Progress as InstanceImportProgress } from './records/instance_import';
import type { ExportProgress, ImportProgress as PackImportProgress } from './records/instance_pack';
import type { GameStateEvent, LaunchProgress, LogLine } from './records/launch';
import type { InstanceRecord } from './records/mods';
import type { Connection } from './records/netcheck';
import type { RepairProgress } from './records/repair';
import type { World, WorldProgress } from './records/worlds';
import type { Extras } from './setup';
import type { PlayRequest, VersionList } from './state/app.svelte';
import type { TunnelStatus } from './state/servers.svelte';

// One operation of a command table: its arguments are sent under these keys, in this order;
// a [key, value] pair gives the value used when the caller leaves that argument out.
type Key = string | [string, unknown];
type Op<T> = (...args: unknown[]) => Promise<T>;

function op<T>(command: string, ...keys: Key[]): Op<T> {
  return (...values) => {
    const args: Record<string, unknown> = {};
    keys.forEach((k, i) => {
      const [key, fallback] = typeof k === 'string' ? [k, undefined] : k;
      args[key] = values[i] === undefined ? fallback : values[i];
    });
    return callCommand<T>(command, args);
  };
}

// An operation whose answer is reshaped before the caller sees it.
function shaped<A, T>(operation: Op<A>, shape: (answer: A) => T): Op<T> {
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
  listVersions: shaped(op<VersionList>('list_versions'), (answer) => ({ ...answer, instances: answer?.instances ?? [] })),
  getInstance: shaped(op<InstanceRecord>('get_instance', 'mc'), (answer) => {
    const a: Partial<InstanceRecord> = answer ?? {};
    return {
      ...a,
      optimizations: a.optimizations ?? null,
      shaders: a.shaders ?? [],
      resourcePacks: a.resourcePacks ?? [],
      mods: a.mods ?? [],
    };
  }),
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
  extras: shaped(op<Extras>('extras', 'mc'), (answer) => ({
    mods: answer?.mods ?? [],
    shaders: answer?.shaders ?? [],
    resourcePacks: answer?.resourcePacks ?? [],
  })),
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
  cfInstall: op<CfInstall>('cf_install', 'mc', 'kind', 'id', 'name', 'iconUrl'),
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
  connectionCheck: op<Connection>('connection_check'),
  reportError: op<null>('report_error', 'message', ['context', '']),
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
  storeGet: op<unknown>('store_get'),
  storeCheckout: op<string>('store_checkout', 'packageId'),
};

export const instanceApi = {
  repair: op('repair', 'mc'),
  instancesList: op('instances_list'),
  revealPath: op('reveal_path', 'path'),
  worldsList: op<World[]>('worlds_list', 'mc'),
  worldBackup: op('world_backup', 'mc', 'folder'),
  worldBackups: op('world_backups', 'mc'),
  worldRestore: op('world_restore', 'mc', 'file'),
  worldDelete: op<null>('world_delete', 'mc', 'folder'),
  worldBackupDelete: op('world_backup_delete', 'mc', 'file'),
  worldOpen: op<null>('world_open', 'mc', 'folder'),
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

type Listener<T> = (callback: (payload: T) => void) => Promise<() => void>;
function on<T>(name: string): Listener<T> {
  return (callback) => listenEvent<T>(name, callback);
}

export const events = {
  authDone: on<AuthDone>('auth://done'),
  authStep: on<AuthStep>('auth://step'),
  launchProgress: on<LaunchProgress>('launch://progress'),
  launchLog: on<LogLine>('launch://log'),
  launchState: on<GameStateEvent>('launch://state'),
  launchCrash: on<CrashRecord>('launch://crash'),
  playRequest: on<PlayRequest>('launcher://play'),
};

export const instanceEvents = {
  repairProgress: on<RepairProgress>('repair://progress'),
  worldProgress: on<WorldProgress>('worlds://progress'),
  importProgress: on<ImportProgress>('import://progress'),
  instanceImportProgress: on<InstanceImportProgress>('instance-import://progress'),
  packExportProgress: on<ExportProgress>('instance-pack://export'),
  packImportProgress: on<PackImportProgress>('instance-pack://import'),
  trayPlay: on<{ mc: string }>('tray://play'),
};

export const hostingEvents = {
  console: on<ConsoleEvent>('hosting://console'),
  state: on<StateEvent>('hosting://state'),
  progress: on<ProgressEvent>('hosting://progress'),
  playit: on<TunnelStatus>('playit://state'),
};
