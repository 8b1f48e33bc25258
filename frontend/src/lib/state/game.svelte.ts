// Installing and playing: the versions and the selected key, the first-run setup and the mod
// check before a start, the launch events until the game runs, crashes or closes, play
// requests from shortcuts and second starts, and the last server joined.
import { errorText } from '../backend';
import { api, events, instanceApi } from '../commands';
import { tr } from '../i18n.svelte';
import { AppState, type LastJoin, type SetupChoices } from './app.svelte';
import { etaProgress, etaRunning, etaStart, etaStop } from './eta.svelte';
import { modTestOf, notePlayed, roundRunning } from './modTest.svelte';
import { goTo } from './nav.svelte';
import { toast } from './toasts.svelte';
import { storeGet, storeSet } from '../pageStore';
import type { CrashInfo } from '../generated/records/crash';
import type { InstanceEntry, VersionList } from '../generated/records/instances';
import type { GameStateEvent as StateEvent, LogLine, Progress } from '../generated/records/launch';
import type { ModIssue } from '../generated/records/modcheck';
import type { PlayRequest } from '../generated/records/shortcut';


export type Phase = 'idle' | 'checking' | 'preparing' | 'running' | 'stopping';
export type Mode = 'play' | 'install';

export const GameState = $state({
  phase: 'idle' as Phase,
  mode: 'play' as Mode,
  mc: null as string | null,
  server: null as string | null,
  progress: null as Progress | null,
  logs: [] as string[],
  startedAt: 0,
  adopted: false,
  // How the game of the shown log ended: its exit code, or null when it had none to give; stopped
  // when the player stopped it. Null while no game has ended since the log was emptied.
  ended: null as GameEnd | null,
});

export interface GameEnd {
  code: number | null;
  stopped: boolean;
}

export const launchStages = [
  { id: 'java', label: 'state.stage.java' },
  { id: 'game', label: 'state.stage.game' },
  { id: 'fabric', label: 'state.stage.fabric' },
  { id: 'libraries', label: 'state.stage.libraries' },
  { id: 'assets', label: 'state.stage.assets' },
  { id: 'mods', label: 'state.stage.mods' },
  { id: 'starting', label: 'state.stage.starting' },
] as const;

const MAX_LOG_LINES = 3_000;
const CRASH_WAIT = 1_500;

const LAST_SERVER_KEY = 'quarven.lastServer';
const LAST_JOIN_KEY = 'quarven.lastJoin';

// Keys and labels

export function versionOf(key: string): string {
  return key.split('@')[0];
}

export function isProfileKey(key: string | null | undefined): boolean {
  return !!key && key.includes('@');
}

export function instanceLabel(key: string | null | undefined): string {
  if (!key) return '';
  const at = key.indexOf('@');
  if (at < 0) return key;
  const name = AppState.versions?.instances.find((i) => i.id === key)?.name;
  return `${key.slice(0, at)} · ${name || key.slice(at + 1)}`;
}

export function standardInstancesOf(version: string): InstanceEntry[] {
  return (AppState.versions?.instances ?? []).filter((i) => i.mc === version && !i.loader);
}

export function profileInstances(): InstanceEntry[] {
  return (AppState.versions?.instances ?? []).filter((i) => !!i.loader);
}

export function profileInstance(key: string | null | undefined): InstanceEntry | undefined {
  if (!isProfileKey(key)) return undefined;
  return profileInstances().find((i) => i.id === key);
}

const LOADER_NAMES: Record<string, string> = {
  fabric: 'Fabric',
  neoforge: 'NeoForge',
  forge: 'Forge',
  quilt: 'Quilt',
  vanilla: 'Vanilla',
};

export function loaderName(loader: string | null | undefined): string {
  return (loader && Object.hasOwn(LOADER_NAMES, loader) && LOADER_NAMES[loader]) || 'Fabric';
}

export function isKnownKey(list: VersionList | null | undefined, key: string | null | undefined): boolean {
  if (!list || !key) return false;
  if (key.includes('@')) return list.instances.some((i) => i.id === key);
  return list.versions.some((v) => v.mc === key);
}

// The game state is about this installation: being checked, installed, started, running or
// stopped.
export function gameBusyWith(key: string | null | undefined): boolean {
  return !!key && GameState.mc === key && GameState.phase !== 'idle';
}

export function isInstalled(key: string): boolean {
  const profile = profileInstance(key);
  if (profile) return !!profile.installed;
  return !!AppState.versions?.versions.find((v) => v.mc === versionOf(key))?.installed;
}

// Home's button installs rather than plays: something is selected, the list is known and the
// selection isn't installed.
export function selectionNeedsInstall(): boolean {
  const key = AppState.selected;
  return !!key && !!AppState.versions && !isInstalled(key);
}

function markInstalled(key: string | null): void {
  if (!key || !AppState.versions) return;
  const profile = profileInstance(key);
  if (profile) {
    profile.installed = true;
    return;
  }
  for (const v of AppState.versions.versions) if (v.mc === versionOf(key)) v.installed = true;
}

// Versions and selection

let loading: Promise<void> | null = null;

async function readLastVersion(): Promise<string | null> {
  try {
    return (await api.getSettings())?.lastVersion ?? null;
  } catch {
    return null;
  }
}

async function fetchVersions(): Promise<void> {
  AppState.versionsError = null;
  try {
    const list: VersionList = await api.listVersions();
    list.versions ??= [];
    list.recommended ??= [];
    if (!isKnownKey(list, AppState.selected)) {
      const last = await readLastVersion();
      // A version picked while the settings were read (the tray's Play, a click) stands.
      if (!isKnownKey(list, AppState.selected)) {
        const candidates = [last, list.recommended.find((mc) => isKnownKey(list, mc)), list.versions[0]?.mc];
        AppState.selected = candidates.find((k) => isKnownKey(list, k)) ?? null;
      }
    }
    // The list shows only with its selection: a screen that finds the list takes the selection.
    AppState.versions = list;
  } catch (failure) {
    AppState.versionsError = errorText(failure);
  }
}

// Calls that don't force a reload share the one already on its way.
export function loadVersions(force = false): Promise<void> {
  if (loading && !force) return loading;
  if (AppState.versions && !force) return Promise.resolve();
  const run = fetchVersions().finally(() => {
    if (loading === run) loading = null;
  });
  loading = run;
  return run;
}

let watchingOrder = false;

// A list already loaded sorts again when the back end learns the order of versions (Mojang's
// release times, on a new data folder).
export async function watchVersionOrder(): Promise<void> {
  if (watchingOrder) return;
  watchingOrder = true;
  await events.versionOrder(() => {
    if (AppState.versions) void loadVersions(true);
  });
}

export async function selectVersion(key: string): Promise<void> {
  AppState.selected = key;
  try {
    const settings = await api.getSettings();
    if (settings && settings.lastVersion !== key) await api.setSettings({ ...settings, lastVersion: key });
  } catch {
    // the selection still holds for this page life
  }
}

// Requests answered by dialogs

export function pickOptimizations(mc: string, initial: string[] | null): Promise<string[] | null> {
  AppState.picker?.resolve(null);
  return new Promise((resolve) => {
    AppState.picker = { mc, initial, resolve };
  });
}

export function closeOptimizationPicker(result: string[] | null): void {
  const request = AppState.picker;
  AppState.picker = null;
  request?.resolve(result);
}

export function askSetup(mc: string, action: Mode = 'play'): Promise<SetupChoices | null> {
  AppState.setup?.resolve(null);
  return new Promise((resolve) => {
    AppState.setup = { mc, action, resolve };
  });
}

export function closeSetup(result: SetupChoices | null): void {
  const request = AppState.setup;
  AppState.setup = null;
  request?.resolve(result);
}

export async function chooseOptimizations(mc: string): Promise<void> {
  let current: string[] | null;
  try {
    current = (await api.getInstance(mc)).optimizations;
  } catch (failure) {
    toast.error(failure, tr('state.readModsFailed'));
    return;
  }
  const slugs = await pickOptimizations(mc, current);
  if (slugs === null) return;
  try {
    await api.setInstanceMods(mc, slugs);
    toast.ok(
      slugs.length
        ? tr('state.modsSaved', { count: slugs.length, mc: instanceLabel(mc) })
        : tr('state.modsSavedNone', { mc: instanceLabel(mc) }),
    );
  } catch (failure) {
    toast.error(failure, tr('state.saveModsFailed'));
  }
}

export async function applySetupChoices(mc: string, choices: SetupChoices): Promise<void> {
  const label = instanceLabel(mc);
  if (choices.preset) {
    try {
      await api.applyPreset(mc, choices.preset);
    } catch (failure) {
      toast.error(failure, tr('state.presetFailed'));
    }
  }
  await api.setInstanceMods(mc, choices.mods);
  if (choices.shaders.length || choices.resourcePacks.length || choices.extraMods.length) {
    try {
      await api.setInstanceExtras(mc, choices.shaders, choices.resourcePacks, choices.extraMods);
    } catch (failure) {
      toast.error(failure, tr('state.extrasFailed'));
    }
  }
  if (choices.settingsFrom) {
    try {
      await instanceApi.settingsCopy(choices.settingsFrom, mc);
      toast.ok(tr('state.settingsCopied', { version: label }), tr('copy.doneTitle'));
    } catch (failure) {
      toast.error(failure, tr('copy.failed'));
    }
  }
  if (choices.cloud) {
    try {
      await api.cloudBackupPull(mc);
      toast.ok(tr('state.cloudReady', { mc: label }), tr('state.cloudReadyTitle'));
    } catch (failure) {
      toast.error(failure, tr('state.cloudFailed'));
    }
  }
}

export async function ensureSetUp(key: string, action: Mode): Promise<boolean> {
  try {
    const instance = await api.getInstance(key);
    if (instance.optimizations !== null) return true;
    const choices = await askSetup(key, action);
    if (!choices) return false;
    await applySetupChoices(key, choices);
    return true;
  } catch (failure) {
    toast.error(failure, tr('state.readyFailed', { mc: instanceLabel(key) }));
    return false;
  }
}

// Install, play, stop

export async function installVersion(key: string): Promise<void> {
  if (GameState.phase !== 'idle') return;
  Object.assign(GameState, { phase: 'checking', mode: 'install', mc: key, server: null });
  if (!(await ensureSetUp(key, 'install'))) {
    GameState.phase = 'idle';
    return;
  }
  GameState.progress = null;
  GameState.phase = 'preparing';
  etaStart(key, 'install', false);
  try {
    await api.install(key);
  } catch (failure) {
    GameState.phase = 'idle';
    etaStop();
    toast.error(failure, tr('state.installFailed', { mc: instanceLabel(key) }));
  }
}

async function modProblems(key: string): Promise<ModIssue[]> {
  try {
    const issues = await api.modsCheck(key);
    return Array.isArray(issues) ? issues : [];
  } catch {
    return [];
  }
}

export async function play(
  key: string,
  server: string | null = null,
  serverName: string | null = null,
  skipCheck = false,
): Promise<void> {
  if (GameState.phase !== 'idle') return;
  Object.assign(GameState, { phase: 'checking', mode: 'play', mc: key, server });
  if (!(await ensureSetUp(key, 'play'))) {
    GameState.phase = 'idle';
    return;
  }
  if (!skipCheck) {
    const issues = await modProblems(key);
    // A mod test round plays as it stands: the check's fixes would change the mods it narrows.
    if (issues.length && !roundRunning(await modTestOf(key))) {
      GameState.phase = 'idle';
      AppState.modCheck = { mc: key, server, serverName, issues };
      return;
    }
  }
  Object.assign(GameState, { progress: null, logs: [], ended: null, adopted: false, phase: 'preparing' });
  etaStart(key, 'play', isInstalled(key));
  if (server) {
    const known = AppState.lastJoin?.server === server ? AppState.lastJoin.name : null;
    rememberJoin(server, key, serverName ?? known);
  }
  try {
    await api.launch(key, server);
  } catch (failure) {
    GameState.phase = 'idle';
    etaStop();
    toast.error(failure, tr('state.startFailed'));
  }
}

export async function stopGame(): Promise<void> {
  if (GameState.phase !== 'running') return;
  GameState.phase = 'stopping';
  try {
    await api.killGame();
  } catch (failure) {
    GameState.phase = 'running';
    toast.error(failure, tr('state.stopFailed'));
  }
}

type StagedProgress = { stage: string; done: number; total: number };

// The progress's stage's place among the stages; a stage not listed counts as the first.
export function stageIndex(stages: readonly { id: string }[], progress: StagedProgress | null): number {
  if (!progress) return 0;
  return Math.max(0, stages.findIndex((s) => s.id === progress.stage));
}

// How far a staged progress is: its stage's place plus the share done of that stage, over the
// number of stages, capped at 1.
export function stageFraction(stages: readonly { id: string }[], progress: StagedProgress | null, count = stages.length): number {
  if (!progress) return 0;
  const index = stageIndex(stages, progress);
  const part = progress.total > 0 ? Math.min(1, progress.done / progress.total) : 0;
  return Math.min(1, (index + part) / count);
}

export function progressFraction(progress: Progress | null, mode: Mode = GameState.mode): number {
  return stageFraction(launchStages, progress, mode === 'install' ? 6 : 7);
}

// Last join and shortcuts

export function readLastJoin(): LastJoin | null {
  try {
    const stored = JSON.parse(storeGet(LAST_JOIN_KEY) ?? 'null');
    if (!stored || typeof stored !== 'object') return null;
    const { server, mc, name } = stored;
    if (typeof server !== 'string' || !server || typeof mc !== 'string' || !mc) return null;
    return { server, mc, name: typeof name === 'string' && name.trim() ? name : server };
  } catch {
    return null;
  }
}

export function rememberJoin(server: string, mc: string, name: string | null): void {
  const join = { server, mc, name: name?.trim() || server };
  AppState.lastJoin = join;
  try {
    storeSet(LAST_SERVER_KEY, server);
    storeSet(LAST_JOIN_KEY, JSON.stringify(join));
  } catch {
    // remembered for this page life only
  }
}

export function lastServer(): string | null {
  try {
    return storeGet(LAST_SERVER_KEY);
  } catch {
    return null;
  }
}

export function rejoinLast(join: LastJoin | null = AppState.lastJoin): void {
  if (!join) return;
  if (AppState.versions && !isKnownKey(AppState.versions, join.mc)) {
    toast.error(tr('shortcut.unknownVersion', { version: join.mc }));
    return;
  }
  void selectVersion(join.mc);
  void play(join.mc, join.server, join.name);
}

export async function createShortcut(mc: string, server: string | null = null): Promise<void> {
  try {
    const name = await api.shortcutCreate(mc, server);
    toast.ok(tr('shortcut.created', { name }), tr('shortcut.createdTitle'));
  } catch (failure) {
    toast.error(failure, tr('shortcut.failed'));
  }
}

// Play requests

let signInNoticeShown = false;

export function acceptPlayRequest(r: PlayRequest | null): void {
  if (typeof r?.mc !== 'string' || !r.mc) return;
  AppState.pendingPlay = { mc: r.mc, server: typeof r.server === 'string' ? r.server : null };
  signInNoticeShown = false;
  void runPendingPlay();
}

export async function runPendingPlay(): Promise<void> {
  const request = AppState.pendingPlay;
  if (!request || !AppState.auth) return;
  if (!AppState.auth.loggedIn) {
    if (!signInNoticeShown) {
      signInNoticeShown = true;
      toast.info(tr('shortcut.signInFirst', { version: request.mc }));
    }
    return;
  }
  await loadVersions();
  if (AppState.pendingPlay !== request) return;
  AppState.pendingPlay = null;
  if (!AppState.versions) return;
  const { mc, server } = request;
  if (!isKnownKey(AppState.versions, mc)) {
    toast.error(tr('shortcut.unknownVersion', { version: mc }));
    return;
  }
  if (GameState.phase !== 'idle') {
    toast.info(tr('shortcut.busy'));
    return;
  }
  goTo('home');
  void selectVersion(mc);
  void play(mc, server);
}

let watchingPlay = false;

export async function watchPlayRequests(): Promise<void> {
  if (watchingPlay) return;
  watchingPlay = true;
  await events.playRequest((payload) => {
    acceptPlayRequest(payload);
    // The back end holds the same request; it must not run a second time from there.
    api.playRequestTake().catch(() => {});
  });
  try {
    const held = await api.playRequestTake();
    if (held) acceptPlayRequest(held);
  } catch {
    // nothing held, or nobody to ask yet
  }
}

// Game events

let crashFallback: ReturnType<typeof setTimeout> | null = null;

function cancelCrashFallback(): void {
  if (crashFallback !== null) clearTimeout(crashFallback);
  crashFallback = null;
}

export function adoptGame(mc: string | null, startedAt: number | null): void {
  Object.assign(GameState, { adopted: true, mode: 'play', server: null, logs: [], ended: null });
  if (mc) {
    GameState.mc = mc;
    AppState.selected = mc;
  }
  if (startedAt) GameState.startedAt = startedAt;
}

function onProgress(payload: Progress): void {
  if (GameState.phase === 'idle' || GameState.phase === 'checking') GameState.phase = 'preparing';
  GameState.progress = payload;
  etaProgress(payload);
}

function onLog(payload: LogLine | null): void {
  GameState.logs.push(String(payload?.line ?? ''));
  if (GameState.logs.length > MAX_LOG_LINES) GameState.logs.splice(0, GameState.logs.length - MAX_LOG_LINES);
}

function onExited(p: StateEvent): void {
  const wasRunning = GameState.phase === 'running' || GameState.phase === 'stopping';
  const counts = wasRunning && !GameState.adopted;
  const ended = wasRunning ? { code: typeof p.code === 'number' ? p.code : null, stopped: GameState.phase === 'stopping' } : GameState.ended;
  Object.assign(GameState, { phase: 'idle', adopted: false, progress: null, ended });
  if (!p.crashed || !counts) return;
  cancelCrashFallback();
  const code = p.code;
  crashFallback = setTimeout(() => {
    crashFallback = null;
    if (AppState.crash) return;
    // A game ended by a signal has no exit code to name.
    const text = code === null || code === undefined ? tr('state.stoppedUnexpectedly') : tr('state.exitCode', { code });
    toast.error(text, tr('state.crashedTitle'));
    AppState.logOpen = true;
  }, CRASH_WAIT);
}

function onState(payload: StateEvent): void {
  const p = payload ?? {};
  if (p.state === 'running') etaRunning();
  else etaStop();
  const mc = p.mc ?? GameState.mc;
  switch (p.state) {
    case 'installed':
      Object.assign(GameState, { phase: 'idle', progress: null });
      markInstalled(mc);
      toast.ok(mc ? tr('state.installed', { mc: instanceLabel(mc) }) : tr('state.installedShort'), tr('state.installedTitle'));
      break;
    case 'running':
      if (p.adopted) adoptGame(p.mc ?? null, p.startedAt ?? null);
      else if (mc) void notePlayed(mc);
      Object.assign(GameState, { phase: 'running', startedAt: p.startedAt ?? Date.now(), progress: null, ended: null });
      markInstalled(mc);
      break;
    case 'exited':
      onExited(p);
      break;
    default: {
      const install = GameState.mode === 'install';
      Object.assign(GameState, { phase: 'idle', progress: null });
      toast.error(
        p.error || tr(install ? 'state.installError' : 'state.launchError'),
        tr(install ? 'state.installErrorTitle' : 'state.launchErrorTitle'),
      );
    }
  }
}

// A malformed record still fills the dialog, with what of it can be read.
function onCrash(payload: CrashInfo | null): void {
  cancelCrashFallback();
  const p: Partial<CrashInfo> = payload ?? {};
  AppState.crash = {
    mc: GameState.mc,
    summary: typeof p.summary === 'string' && p.summary ? p.summary : tr('state.stoppedUnexpectedly'),
    details: Array.isArray(p.details) ? p.details.map(String) : [],
    reportPath: typeof p.reportPath === 'string' ? p.reportPath : null,
  };
}

// A game may already run when the page starts (a reload, or a game left from an earlier run).
async function findRunningGame(): Promise<void> {
  try {
    const info = await api.gameInfo();
    if (!info || GameState.phase !== 'idle') return;
    if (info.adopted) adoptGame(info.mc ?? null, info.startedAt ?? null);
    else GameState.mc = info.mc ?? GameState.mc;
    GameState.phase = 'running';
    GameState.startedAt = info.startedAt ?? Date.now();
    return;
  } catch {
    // ask the plainer question below
  }
  try {
    if ((await api.gameRunning()) === true && GameState.phase === 'idle') {
      GameState.phase = 'running';
      GameState.startedAt = Date.now();
    }
  } catch {
    // nothing known: idle
  }
}

let watchingGame = false;

export async function watchGame(): Promise<void> {
  if (watchingGame) return;
  watchingGame = true;
  await events.launchProgress(onProgress);
  await events.launchLog(onLog);
  await events.launchState(onState);
  await events.launchCrash(onCrash);
  await findRunningGame();
}
