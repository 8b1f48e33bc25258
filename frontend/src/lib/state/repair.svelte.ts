// Repairing an installation as the page shows it: which one the dialog is about, the running
// repair's progress, its outcome, and whether the dialog shows. Also the tray menu's Play entry,
// whose requests arrive as events for the whole page life.
import { errorText } from '../backend';
import { instanceApi, instanceEvents } from '../commands';
import { tr } from '../i18n.svelte';
import { AppState } from './app.svelte';
import { gameBusyWith, GameState, instanceLabel, play, selectVersion, stageFraction, stageIndex } from './game.svelte';
import { toast } from './toasts.svelte';
import type { RepairProgress, RepairSummary } from '../generated/records/repair';
import type { TrayPlay } from '../generated/records/tray';


export const repairStages = [
  { id: 'java', label: 'game.stage.java' },
  { id: 'game', label: 'game.stage.game' },
  { id: 'libraries', label: 'game.stage.libraries' },
  { id: 'assets', label: 'game.stage.assets' },
  { id: 'mods', label: 'game.stage.mods' },
] as const;

export const RepairState = $state({
  mc: null as string | null,
  running: false,
  progress: null as RepairProgress | null,
  result: null as RepairSummary | null,
  error: null as string | null,
  open: false,
});

// An outcome that came while the dialog was hidden stays for the next opening of the same
// installation, so the user can read it there; once seen, the next opening starts afresh.
let unseenOutcome = false;

// The stage's place among the stages; a stage outside them counts as the first.
export function repairStageIndex(progress: RepairProgress | null): number {
  return stageIndex(repairStages, progress);
}

export function repairFraction(progress: RepairProgress | null): number {
  return stageFraction(repairStages, progress);
}

export function repairPercent(progress: RepairProgress | null): number {
  return Math.round(repairFraction(progress) * 100);
}

export function openRepair(mc: string): void {
  if (RepairState.running && RepairState.mc !== mc) {
    toast.info(tr('game.repairBusy', { mc: instanceLabel(RepairState.mc) }));
    RepairState.open = true;
    return;
  }
  if (!RepairState.running && !(unseenOutcome && RepairState.mc === mc)) {
    Object.assign(RepairState, { mc, progress: null, result: null, error: null });
  }
  unseenOutcome = false;
  RepairState.open = true;
}

export function closeRepair(): void {
  RepairState.open = false;
}

export async function startRepair(): Promise<void> {
  const mc = RepairState.mc;
  if (mc === null || RepairState.running) return;
  if (gameBusyWith(mc)) {
    // A game that is being stopped still runs.
    const running = GameState.phase === 'running' || GameState.phase === 'stopping';
    RepairState.error = tr(running ? 'game.closeFirst' : 'game.launchBusy', { mc: instanceLabel(mc) });
    return;
  }
  Object.assign(RepairState, { running: true, progress: null, result: null, error: null });
  unseenOutcome = false;
  try {
    const answer = await instanceApi.repair(mc);
    const result = {
      checked: typeof answer?.checked === 'number' ? answer.checked : 0,
      fixed: typeof answer?.fixed === 'number' ? answer.fixed : 0,
    };
    RepairState.result = result;
    if (!RepairState.open) {
      unseenOutcome = true;
      const label = instanceLabel(mc);
      toast.ok(
        result.fixed > 0 ? tr('game.fixed', { count: result.fixed, mc: label }) : tr('game.allFine', { mc: label }),
        tr('game.repairDone'),
      );
    }
  } catch (failure) {
    RepairState.error = errorText(failure);
    if (!RepairState.open) {
      unseenOutcome = true;
      toast.error(failure, tr('game.repairFailed'));
    }
  } finally {
    RepairState.running = false;
  }
}

function onRepairProgress(payload: RepairProgress | null): void {
  if (!RepairState.running || !payload || payload.mc !== RepairState.mc) return;
  RepairState.progress = payload;
}

function onTrayPlay(payload: TrayPlay | null): void {
  const mc = payload?.mc;
  if (typeof mc !== 'string' || !mc) return;
  if (GameState.phase !== 'idle' || AppState.auth?.loggedIn !== true) return;
  void selectVersion(mc);
  void play(mc);
}

let watching = false;

export async function watchRepairAndTray(): Promise<void> {
  if (watching) return;
  watching = true;
  await instanceEvents.repairProgress(onRepairProgress);
  await instanceEvents.trayPlay(onTrayPlay);
}
