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
import type { FriendLists } from './community/friendLists';
import type { CrashRecord, ModRow } from './crash';
import type { AuthDone, AuthStep, DeviceCode } from './records/auth';
import type { CfInstall, CfSearch } from './records/curseforge';
import type { DiscordSettings } from './records/discord';
import type { FeedbackSent } from './records/feedback';
import type { Backup as ServerBackup, FileEntry, NewBackup, PlayerLists } from './records/hostadmin';
import type { ContentItem } from './records/hostcontent';
import type { ConsoleEvent, ProgressEvent, Prop, ServerTemplate, StateEvent, TemplateMeta } from './records/hosting';
import type { ServerStats } from './records/hoststats';
import type { ImportConflicts, ImportProgress, ImportResult, ImportSource } from './records/import';
import type { Progress as InstanceImportProgress, Report, Scan, SourceEntry } from './records/instance_import';
import type { ExportDone, ExportPlan, ExportProgress, ExportScan, ImportDone, ImportProgress as PackImportProgress, ManualFile, ManualPlaced, PackInfo } from './records/instance_pack';
import type { GameStateEvent, LaunchProgress, LogLine, RunningGame } from './records/launch';
import type { GameVersion, LoaderVersion } from './records/loaders';
import type { LogFile, LogText } from './records/logs';
import type { Detail } from './records/moddetails';
import type { ModpackDownload, ModpackSearch, ModpackVersion } from './records/modpacks';
import type { InstanceRecord, SearchHit } from './records/mods';
import type { Connection } from './records/netcheck';
import type { PackList, ShaderSupport } from './records/packs';
import type { ListingRow, PicksView } from './records/picks';
import type { PlayitStatus } from './records/playit';
import type { RepairProgress, RepairResult } from './records/repair';
import type { ReportSettings } from './records/reports';
import type { UpdateBlock } from './records/selfupdate';
import type { CustomServer, ServerStatus } from './records/serverlist';
import type { SettingsRecord } from './records/settings';
import type { Screenshot } from './records/shots';
import type { LibraryEntry, SkinProfile } from './records/skins';
import type { BuyResult, BuySetResult, EquipResult, FriendRequestResult, SocialSettings } from './records/social';
import type { StorageUsage } from './records/storage';
import type { SystemInfo } from './records/sysinfo';
import type { ApplyAnswer, UpdateItem } from './records/updates';
import type { UsageSettings } from './records/usage';
import type { Backup, World, WorldProgress } from './records/worlds';
import type { CloudInfo, Extras, OptMod, SettingsSources } from './setup';
import type { AccountList, AuthStatus, InstanceEntry, ModIssue, PlayRequest, VersionList } from './state/app.svelte';
import type { FeedbackInfo } from './state/feedback.svelte';
import type { ModTestView } from './records/modtest';
import type { ServerInfo, TunnelStatus } from './state/servers.svelte';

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
  authStatus: op<AuthStatus>('auth_status'),
  authStart: op<DeviceCode>('auth_start'),
  authCancel: op<null>('auth_cancel'),
  authLogout: op<null>('auth_logout'),
  accountsList: op<AccountList>('accounts_list'),
  accountSwitch: op<AuthStatus>('account_switch', 'id'),
  accountRemove: op<AccountList>('account_remove', 'id'),
  accountKeyRetry: op<null>('account_key_retry'),
  updateStage: op<string | null>('update_stage'),
  updateSupported: op<boolean>('update_supported'),
  updateBlocked: op<UpdateBlock>('update_blocked'),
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
  instanceCreate: op<InstanceEntry>('instance_create', 'mc', 'name', 'copy'),
  instanceRename: op<null>('instance_rename', 'id', 'name'),
  instanceDelete: op<null>('instance_delete', 'id'),
  profileGameVersions: op<GameVersion[]>('profile_game_versions', 'loader'),
  profileLoaderVersions: op<LoaderVersion[]>('profile_loader_versions', 'loader', 'mc'),
  profileCreate: op<InstanceEntry>('profile_create', 'name', 'loader', 'mc', 'loaderVersion', 'quarven'),
  instanceSetOptions: op<null>('instance_set_options', 'mc', 'options'),
  shadersSupported: op<ShaderSupport>('shaders_supported', 'mc'),
  cloudBackupInfo: op<CloudInfo>('cloud_backup_info'),
  cloudBackupPull: op<null>('cloud_backup_pull', 'mc'),
  optimizationMods: op<OptMod[]>('optimization_mods', 'mc'),
  setInstanceMods: op<null>('set_instance_mods', 'mc', 'slugs'),
  applyPreset: op<null>('apply_preset', 'mc', 'preset'),
  extras: shaped(op<Extras>('extras', 'mc'), (answer) => ({
    mods: answer?.mods ?? [],
    shaders: answer?.shaders ?? [],
    resourcePacks: answer?.resourcePacks ?? [],
  })),
  setInstanceExtras: op<null>('set_instance_extras', 'mc', 'shaders', 'resourcePacks', 'mods'),
  modsList: op<ModRow[]>('mods_list', 'mc'),
  modsDetails: op<Record<string, Detail>>('mods_details', 'mc'),
  modsAddFiles: op<ModRow[]>('mods_add_files', 'mc', 'paths'),
  modsSearch: op<SearchHit[]>('mods_search', 'mc', 'query'),
  modsIdentify: op<ModRow[] | null>('mods_identify', 'mc'),
  modsAdd: op<ModRow[]>('mods_add', 'mc', 'slug'),
  modsRemove: op<ModRow[]>('mods_remove', 'mc', 'file'),
  modsToggle: op<ModRow[]>('mods_toggle', 'mc', 'file', 'enabled'),
  packsList: op<PackList>('packs_list', 'mc', 'kind'),
  packsDetails: op<Record<string, Detail>>('packs_details', 'mc', 'kind'),
  packsToggle: op<PackList>('packs_toggle', 'mc', 'kind', 'file', 'enabled'),
  packsRemove: op<PackList>('packs_remove', 'mc', 'kind', 'file'),
  packsSearch: op<SearchHit[]>('packs_search', 'mc', 'kind', 'query'),
  packsAdd: op<PackList>('packs_add', 'mc', 'kind', 'slug', ['allowOther', false]),
  cfSearch: op<CfSearch>('cf_search', 'mc', 'kind', 'query'),
  cfInstall: op<CfInstall>('cf_install', 'mc', 'kind', 'id', 'name', 'iconUrl'),
  picksCached: op<PicksView | null>('picks_cached', 'mc'),
  picksListing: op<ListingRow[]>('picks_listing'),
  picksRefresh: op<PicksView>('picks_refresh', 'mc'),
  picksInstalled: op<string[]>('picks_installed', 'mc'),
  updatesCheck: op<UpdateItem[]>('updates_check', 'mc'),
  updatesApply: op<ApplyAnswer>('updates_apply', 'mc', ['keys', null]),
  updatesUndoInfo: op<number | null>('updates_undo_info', 'mc'),
  updatesUndo: op<null>('updates_undo', 'mc'),
  modpackSearch: op<ModpackSearch>('modpack_search', 'source', 'query', 'mc', 'loader', 'sort', ['offset', 0]),
  modpackVersions: op<ModpackVersion[]>('modpack_versions', 'source', 'id', 'mc', 'loader'),
  modpackDownload: op<ModpackDownload>('modpack_download', 'source', 'id', 'versionId', 'name'),
  modpackForget: op<null>('modpack_forget', 'path'),
  modsCheck: op<ModIssue[]>('mods_check', 'mc'),
  modTestStatus: op<ModTestView | null>('modtest_status', 'mc'),
  modTestStart: op<ModTestView>('modtest_start', 'mc', 'kind'),
  modTestAnswer: op<ModTestView>('modtest_answer', 'mc', 'crashed'),
  modTestStop: op<null>('modtest_stop', 'mc', 'keepOff'),
  install: op<null>('install', 'mc'),
  uninstall: op<null>('uninstall', 'mc'),
  launch: op<null>('launch', 'mc', ['server', null]),
  killGame: op<null>('kill_game'),
  gameRunning: op<boolean>('game_running'),
  gameInfo: op<RunningGame | null>('game_info'),
  playRequestTake: op<PlayRequest | null>('play_request_take'),
  shortcutCreate: op<string>('shortcut_create', 'mc', ['server', null]),
  serverIcon: op<string | null>('server_icon', 'host'),
  getSettings: op<SettingsRecord>('get_settings'),
  setSettings: op<null>('set_settings', 'settings'),
  storageUsage: op<StorageUsage>('storage_usage'),
  systemInfo: op<SystemInfo>('system_info'),
  openFolder: op<null>('open_folder', 'kind', ['mc', null]),
  openPath: op<null>('open_path', 'path'),
  usageSettings: op<UsageSettings>('usage_settings'),
  usageSetEnabled: op<UsageSettings>('usage_set_enabled', 'enabled'),
  feedbackInfo: op<FeedbackInfo>('feedback_info', 'instance'),
  feedbackSend: op<FeedbackSent>('feedback_send', 'feedback'),
  skinProfile: op<SkinProfile>('skin_profile'),
  skinUpload: op<SkinProfile>('skin_upload', 'path', 'variant'),
  skinUploadData: op<SkinProfile>('skin_upload_data', 'data', 'name', 'variant'),
  skinKeepCurrent: op<LibraryEntry[]>('skin_keep_current'),
  skinLibrary: op<LibraryEntry[]>('skin_library'),
  skinLibraryRename: op<null>('skin_library_rename', 'file', 'name'),
  skinLibraryUse: op<SkinProfile>('skin_library_use', 'file', 'variant'),
  skinLibraryRemove: op<null>('skin_library_remove', 'file'),
  skinReset: op<SkinProfile>('skin_reset'),
  capeSet: op<SkinProfile>('cape_set', 'id'),
  playerSkin: op<string | null>('player_skin', 'id'),
  readPngBase64: op<string>('read_png_base64', 'path'),
  apiGet: op<unknown>('api_get', 'path'),
  galleryGet: op<unknown>('gallery_get', 'path'),
  galleryLike: op<unknown>('gallery_like', 'id', 'like'),
  galleryReport: op<unknown>('gallery_report', 'id', 'reason'),
  galleryApply: op<unknown>('gallery_apply', 'id'),
  galleryDownload: op<unknown>('gallery_download', 'id'),
  connectionCheck: op<Connection>('connection_check'),
  reportError: op<null>('report_error', 'message', ['context', '']),
};

export const socialApi = {
  friendsSync: shaped(op<FriendLists>('friends_sync'), normalizeFriendLists),
  friendsRequest: op<FriendRequestResult>('friends_request', 'name'),
  friendsInvite: op<null>('friends_invite', 'name', 'address', 'mc', 'server'),
  friendsInviteDismiss: shaped(op<FriendLists>('friends_invite_dismiss', 'from'), normalizeFriendLists),
  friendsRespond: shaped(op<FriendLists>('friends_respond', 'action', 'other'), normalizeFriendLists),
  chatSync: op<unknown>('chat_sync', 'after'),
  chatHistory: op<unknown>('chat_history', 'other', 'before'),
  chatSend: op<unknown>('chat_send', 'to', 'text'),
  chatRead: op<null>('chat_read', 'other'),
  chatBlock: op<null>('chat_block', 'other', 'blocked'),
  chatReport: op<null>('chat_report', 'message'),
  cosmeticsGet: shaped(op<unknown>('cosmetics_get'), normalizeCosmetics),
  cosmeticsBuy: op<BuyResult>('cosmetics_buy', 'item'),
  cosmeticsBuySet: op<BuySetResult>('cosmetics_buy_set', 'set'),
  cosmeticsEquip: op<EquipResult>('cosmetics_equip', 'slot', 'id'),
  friendsPresence: op<null>('friends_presence', 'server', 'mc'),
  socialSettings: op<SocialSettings>('social_settings'),
  socialSetShareServer: op<SocialSettings>('social_set_share_server', 'shareServer'),
  reportsSettings: op<ReportSettings>('reports_settings'),
  reportsSetEnabled: op<ReportSettings>('reports_set_enabled', 'enabled'),
  discordSettings: op<DiscordSettings>('discord_settings'),
  discordSetEnabled: op<DiscordSettings>('discord_set_enabled', 'enabled'),
  discordPresence: op<null>('discord_presence', 'presence'),
  storeGet: op<unknown>('store_get'),
  storeCheckout: op<string>('store_checkout', 'packageId'),
};

export const instanceApi = {
  repair: op<RepairResult>('repair', 'mc'),
  instancesList: op<string[]>('instances_list'),
  revealPath: op<null>('reveal_path', 'path'),
  worldsList: op<World[]>('worlds_list', 'mc'),
  worldBackup: op<Backup>('world_backup', 'mc', 'folder'),
  worldBackups: op<Backup[]>('world_backups', 'mc'),
  worldRestore: op<string>('world_restore', 'mc', 'file'),
  worldDelete: op<null>('world_delete', 'mc', 'folder'),
  worldBackupDelete: op<null>('world_backup_delete', 'mc', 'file'),
  worldOpen: op<null>('world_open', 'mc', 'folder'),
  importSources: op<ImportSource[]>('import_sources'),
  settingsSources: op<SettingsSources>('settings_sources', 'mc'),
  settingsCopy: op<number>('settings_copy', 'source', 'mc'),
  importCheck: op<ImportConflicts>('import_check', 'source', 'mc', 'items'),
  importRun: op<ImportResult>('import_run', 'source', 'mc', 'items', 'worldConflict', 'fileConflict'),
  instanceImportSources: op<SourceEntry[]>('instance_import_sources', 'target'),
  instanceImportScan: op<Scan>('instance_import_scan', 'source', 'target'),
  instanceImportRun: op<Report>('instance_import_run', 'source', 'target', 'items', 'conflict'),
  packScan: op<ExportScan>('instance_pack_scan', 'id'),
  packPlan: op<ExportPlan>('instance_pack_plan', 'id', 'items', 'worlds'),
  packExport: op<ExportDone>('instance_pack_export', 'id', 'items', 'worlds', 'includeCustom', 'path'),
  packInspect: op<PackInfo>('instance_pack_inspect', 'path', ['asProfile', false]),
  packImport: op<ImportDone>('instance_pack_import', 'path', 'name', 'allowHosts', 'resume', ['asProfile', false]),
  packManualList: op<ManualFile[]>('instance_pack_manual_list', 'id'),
  packManualPlace: op<ManualPlaced>('instance_pack_manual_place', 'id', 'paths'),
  packCancel: op<null>('instance_pack_cancel'),
  packDiscard: op<null>('instance_pack_discard', 'id'),
  packReveal: op<null>('instance_pack_reveal'),
  serverStatus: op<ServerStatus>('server_status', 'host'),
  serversCustom: op<CustomServer[]>('servers_custom'),
  serversCustomAdd: op<CustomServer[]>('servers_custom_add', 'name', 'address'),
  serversCustomRemove: op<CustomServer[]>('servers_custom_remove', 'address'),
  screenshotsList: op<Screenshot[]>('screenshots_list', ['mc', null]),
  screenshotCopy: op<null>('screenshot_copy', 'mc', 'file'),
  screenshotDelete: op<null>('screenshot_delete', 'mc', 'file'),
  logsList: op<LogFile[]>('logs_list', 'mc'),
  logRead: op<LogText>('log_read', 'mc', 'file'),
  logSupport: op<string>('log_support', 'mc', 'file', 'names'),
  traySync: op<null>('tray_sync'),
};

export const webAccountApi = {
  get: op<unknown>('me_get', 'path'),
  post: op<unknown>('me_post', 'path', ['body', {}]),
  downloadBackup: op<string>('me_download_backup'),
};

export const hostingApi = {
  list: op<ServerInfo[]>('hosting_list'),
  versions: op<string[]>('hosting_versions', 'loader'),
  freePort: op<number>('hosting_free_port', ['except', null]),
  templates: op<ServerTemplate[]>('hosting_templates'),
  templateInspect: op<TemplateMeta>('hosting_template_inspect', 'path'),
  create: op<ServerInfo>('hosting_create', 'req'),
  acceptEula: op<ServerInfo>('hosting_accept_eula', 'id'),
  start: op<ServerInfo>('hosting_start', 'id'),
  stop: op<null>('hosting_stop', 'id'),
  restart: op<null>('hosting_restart', 'id'),
  kill: op<null>('hosting_kill', 'id'),
  command: op<null>('hosting_command', 'id', 'command'),
  console: op<string[]>('hosting_console', 'id'),
  properties: op<Prop[]>('hosting_properties', 'id'),
  setProperties: op<ServerInfo>('hosting_set_properties', 'id', 'props'),
  update: op<ServerInfo>('hosting_update', 'id', 'update'),
  openFolder: op<null>('hosting_open_folder', 'id'),
  remove: op<null>('hosting_delete', 'id'),
  stats: op<ServerStats | null>('hosting_stats', 'id'),
  players: op<PlayerLists>('hosting_players', 'id'),
  setSchedule: op<ServerInfo>('hosting_set_schedule', 'id', 'schedule'),
  files: op<FileEntry[]>('hosting_files', 'id', 'path'),
  fileRead: op<string>('hosting_file_read', 'id', 'path'),
  fileWrite: op<null>('hosting_file_write', 'id', 'path', 'text'),
  setIcon: op<ServerInfo>('hosting_set_icon', 'id', 'path'),
  backups: op<ServerBackup[]>('hosting_backups', 'id'),
  backupCreate: op<NewBackup>('hosting_backup_create', 'id'),
  backupRestore: op<ServerBackup[]>('hosting_backup_restore', 'id', 'file'),
  backupDelete: op<ServerBackup[]>('hosting_backup_delete', 'id', 'file'),
  contentList: op<ContentItem[]>('hosting_content_list', 'id'),
  contentSearch: op<SearchHit[]>('hosting_content_search', 'id', 'query'),
  contentAdd: op<ContentItem[]>('hosting_content_add', 'id', 'slug', 'name', 'iconUrl'),
  contentRemove: op<ContentItem[]>('hosting_content_remove', 'id', 'file'),
  contentToggle: op<ContentItem[]>('hosting_content_toggle', 'id', 'file', 'enabled'),
  addPort: op<ServerInfo>('playit_add_port', 'id', 'name', 'port', 'protocol', 'kind'),
  removePort: op<ServerInfo>('playit_remove_port', 'id', 'portId'),
  statsAll: op<ServerStats[]>('hosting_stats_all'),
  playitStatus: op<PlayitStatus>('playit_status'),
  playitLinkStart: op<PlayitStatus>('playit_link_start'),
  playitLinkCancel: op<PlayitStatus>('playit_link_cancel'),
  playitDisconnect: op<PlayitStatus>('playit_disconnect'),
  setPublic: op<ServerInfo>('playit_set_public', 'id', 'public'),
  playitRefresh: op<ServerInfo>('playit_refresh', 'id'),
  playitLog: op<string[]>('playit_log'),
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
  // Mojang's release times arrived: lists sorted by version sort again.
  versionOrder: on<null>('versions://order'),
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
