// Updating the launcher itself: when to look for a new version, what stops an install (a game,
// hosted servers, the tunnel, a modpack install), the download and install through the shell's
// self-updater, and the forced update when the service no longer supports this version.
import { api } from '../commands';
import { formatBytes } from '../format';
import { tr } from '../i18n.svelte';
import { listOr, objectOr } from '../json';
import { appVersion, checkUpdate, restartProcess, type DownloadEvent, type UpdateOffer } from '../updater';
import { GameState } from './game.svelte';
import type { UpdateBlock as Block } from '../generated/records/selfupdate';

export type UpdatePhase = 'idle' | 'downloading' | 'restarting';
export type BlockReason = 'game' | 'servers' | 'playit' | 'modpack';

// What holds an update back, with only the reasons the page knows.
export type UpdateBlock = Omit<Block, 'reasons'> & { reasons: BlockReason[] };

export const UpdateState = $state({
  available: null as UpdateOffer | null,
  phase: 'idle' as UpdatePhase,
  downloaded: 0,
  total: 0,
  dismissed: false,
  staged: null as string | null,
  required: false,
  failed: false,
  block: { blocked: false, reasons: [], servers: 0 } as UpdateBlock,
  waiting: false,
});

const POLL_BLOCK_MS = 3_000;
const CHECK_EVERY_MS = 21_600_000;
const FOCUS_CHECK_AFTER_MS = 3_600_000;
const REASONS: readonly BlockReason[] = ['game', 'servers', 'playit', 'modpack'];

let lastCheckAt = 0;
let checking = false;
let supported: Promise<boolean> | null = null;
let dismissedWhileBlocked = false;
let installing = false;
let pollTimer: ReturnType<typeof setInterval> | null = null;

const gameBusy = () => GameState.phase !== 'idle';

// True when dotted version a is older than b; a missing part counts 0, and a part that isn't
// a number makes its position answer false.
export function versionLess(a: string, b: string): boolean {
  const pa = a.split('.');
  const pb = b.split('.');
  const part = (p: string | undefined) => (p === undefined ? 0 : /^\d+$/.test(p) ? Number(p) : NaN);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = part(pa[i]);
    const y = part(pb[i]);
    if (Number.isNaN(x) || Number.isNaN(y)) return false;
    if (x !== y) return x < y;
  }
  return false;
}

export async function checkRequiredVersion(): Promise<void> {
  try {
    const [current, info] = await Promise.all([appVersion(), api.apiGet('/v1/launcher/info')]);
    const min = objectOr(info).minVersion;
    UpdateState.required = typeof min === 'string' && min !== '' && versionLess(current, min);
  } catch {
    // the state stays as the last check left it
  }
}

// Asked once a page load; a failure counts as supported.
function updateSupported(): Promise<boolean> {
  return (supported ??= api.updateSupported().then(
    (answer) => answer !== false,
    () => true,
  ));
}

function release(offer: UpdateOffer | null): void {
  offer?.close().catch(() => {});
}

export async function checkForUpdate(force = false): Promise<'update' | 'none' | 'unknown'> {
  if (checking || UpdateState.phase !== 'idle') return UpdateState.available ? 'update' : 'unknown';
  if (!force && gameBusy()) return 'unknown';
  checking = true;
  lastCheckAt = Date.now();
  try {
    await checkRequiredVersion();
    if (!(await updateSupported())) return 'unknown';
    const offer = await checkUpdate();
    if (!offer) return 'none';
    if (!UpdateState.waiting && (force || offer.version !== UpdateState.available?.version)) {
      const old = UpdateState.available;
      UpdateState.available = offer;
      UpdateState.dismissed = false;
      UpdateState.failed = false;
      UpdateState.phase = 'idle';
      release(old);
    } else {
      release(offer);
    }
    void refreshUpdateBlock();
    if (!UpdateState.required) UpdateState.staged = await api.updateStage().then((v) => (typeof v === 'string' ? v : null), () => null);
    return 'update';
  } catch (failure) {
    console.warn('Update check failed', failure);
    return 'unknown';
  } finally {
    checking = false;
  }
}

function blockOf(answer: Block | null): UpdateBlock {
  const given: string[] = listOr(answer?.reasons);
  const reasons = REASONS.filter((r) => given.includes(r));
  const servers = typeof answer?.servers === 'number' && answer.servers > 0 ? Math.floor(answer.servers) : 0;
  return { blocked: answer?.blocked === true || reasons.length > 0, reasons, servers };
}

export async function refreshUpdateBlock(): Promise<UpdateBlock> {
  let block: UpdateBlock;
  try {
    block = blockOf(await api.updateBlocked());
  } catch {
    block = gameBusy() ? { blocked: true, reasons: ['game'], servers: 0 } : { blocked: false, reasons: [], servers: 0 };
  }
  // The page hears about a launch before the back end marks it.
  if (gameBusy() && !block.reasons.includes('game')) block = { ...block, blocked: true, reasons: ['game', ...block.reasons] };
  const was = UpdateState.block.blocked;
  UpdateState.block = block;
  if (was && !block.blocked) {
    // Hidden only because it couldn't install: now it can, so it comes back.
    if (UpdateState.dismissed && dismissedWhileBlocked) UpdateState.dismissed = false;
    dismissedWhileBlocked = false;
  }
  return block;
}

export function describeUpdateBlock(block: UpdateBlock): { reason: string; running: string } | null {
  if (!block.blocked) return null;
  const game = block.reasons.includes('game');
  const servers = block.reasons.includes('servers') || block.reasons.includes('playit');
  const reason = tr(
    game && servers ? 'update.blockedBoth' : game ? 'update.blockedGame' : servers ? 'update.blockedServers' : 'update.blockedModpack',
  );
  const list: string[] = [];
  if (game) list.push(tr('update.runGame'));
  if (block.servers > 0) list.push(tr('update.runServers', { count: block.servers }));
  if (block.reasons.includes('playit')) list.push(tr('update.runPlayit'));
  if (block.reasons.includes('modpack')) list.push(tr('update.runModpack'));
  return { reason, running: tr('update.runningList', { list: list.join(', ') }) };
}

export function dismissUpdate(): void {
  UpdateState.dismissed = true;
  dismissedWhileBlocked = UpdateState.block.blocked;
}

function updateFailed(failure: unknown): void {
  console.warn('Update failed', failure);
  UpdateState.failed = true;
  UpdateState.waiting = false;
  UpdateState.phase = 'idle';
}

function onProgress(e: DownloadEvent): void {
  if (e.event === 'Started') UpdateState.total = Math.max(0, Number(e.data?.contentLength ?? 0) || 0);
  else if (e.event === 'Progress') UpdateState.downloaded += Math.max(0, Number(e.data?.chunkLength) || 0);
  else if (e.event === 'Finished' && UpdateState.total > 0) UpdateState.downloaded = UpdateState.total;
}

const idleOffer = () => (UpdateState.phase === 'idle' && !UpdateState.waiting ? UpdateState.available : null);

export async function startUpdate(): Promise<void> {
  if (!idleOffer()) return;
  const block = await refreshUpdateBlock();
  // A second press while the block was asked for finds the first one under way.
  const offer = idleOffer();
  if (!offer) return;
  const separate = !!offer.download && !!offer.install;
  if (block.blocked && !separate) return;
  UpdateState.phase = 'downloading';
  UpdateState.failed = false;
  UpdateState.downloaded = 0;
  UpdateState.total = 0;
  try {
    if (separate) {
      await offer.download!(onProgress);
      UpdateState.phase = 'idle';
      UpdateState.waiting = true;
      await installWhenFree();
    } else {
      await offer.downloadAndInstall(onProgress);
      await relaunchLauncher();
    }
  } catch (failure) {
    updateFailed(failure);
  }
}

export async function installWhenFree(): Promise<void> {
  const offer = UpdateState.available;
  if (!offer?.install || !UpdateState.waiting || installing) return;
  installing = true;
  try {
    const block = await refreshUpdateBlock();
    if (block.blocked) return;
    UpdateState.phase = 'restarting';
    UpdateState.waiting = false;
    await offer.install();
    await relaunchLauncher();
  } catch (failure) {
    updateFailed(failure);
  } finally {
    installing = false;
  }
}

export async function relaunchLauncher(): Promise<void> {
  UpdateState.phase = 'restarting';
  await restartProcess();
}

async function pollBlock(): Promise<void> {
  if (!UpdateState.available || UpdateState.phase === 'restarting') return;
  const block = await refreshUpdateBlock();
  if (UpdateState.waiting && !block.blocked) await installWhenFree();
}

export function startUpdateChecks(): void {
  if (pollTimer !== null) return;
  pollTimer = setInterval(() => void pollBlock(), POLL_BLOCK_MS);
  void checkForUpdate();
  setInterval(() => void checkForUpdate(), CHECK_EVERY_MS);
  window.addEventListener('focus', () => {
    if (Date.now() - lastCheckAt > FOCUS_CHECK_AFTER_MS) void checkForUpdate();
  });
}

// The download's share, 0 to 100, and the amount received as text.
export function downloadPercent(downloaded: number, total: number): number {
  return total > 0 ? Math.min(100, Math.round((downloaded / total) * 100)) : 0;
}

export function downloadAmount(downloaded: number, total: number): string {
  return total > 0 ? tr('update.progress', { done: formatBytes(downloaded), total: formatBytes(total) }) : formatBytes(downloaded);
}
