// One pack job: a pack file, or a modpack downloaded first, read, imported into a new instance
// with progress, and the files that only CurseForge's website hands out placed afterwards.
import { errorText, openLink } from '../../lib/backend';
import { api, instanceApi } from '../../lib/commands';
import { pickModpackFile, pickModsAndPacks, releasePicked } from '../../lib/dialogs';
import { formatBytes } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import { GameState, loadVersions, play, selectVersion } from '../../lib/state/game.svelte';
import { goTo } from '../../lib/state/nav.svelte';
import { PackJob, type ModpackRef } from '../../lib/state/packJob.svelte';
import { toast } from '../../lib/state/toasts.svelte';
import { isCancelled } from './packExport';
import type { ImportDone, ImportProgress, ManualFile, PackInfo } from '../../lib/generated/records/instance_pack';


export type Step = 'download' | 'create' | 'minecraft' | 'files' | 'overrides' | 'finish';
export type Phase = 'picking' | 'reading' | 'summary' | 'running' | 'manualPack' | 'done' | 'error';

export const STEP_WEIGHTS: Record<Step, number> = {
  download: 0.1,
  create: 0.02,
  minecraft: 0.45,
  files: 0.33,
  overrides: 0.17,
  finish: 0.03,
};
export const FILE_STEPS: Step[] = ['create', 'minecraft', 'files', 'overrides', 'finish'];
export const MODPACK_STEPS: Step[] = ['download', ...FILE_STEPS];
const MC_STAGES = ['java', 'game', 'fabric', 'libraries', 'assets', 'mods'];
const COPY_STAGES = ['worlds', 'mods', 'resourcepacks', 'shaderpacks', 'config', 'screenshots', 'settings'];
export const NAME_LIMIT = 32;

export function stepsOf(modpack: boolean): Step[] {
  return modpack ? MODPACK_STEPS : FILE_STEPS;
}

export function stepFraction(e: ImportProgress): number {
  const f = e.bytesTotal > 0 ? e.bytesDone / e.bytesTotal : e.total > 0 ? e.done / e.total : 0;
  if (e.step === 'minecraft') return (Math.max(0, MC_STAGES.indexOf(e.stage)) + Math.min(1, f)) / MC_STAGES.length;
  return Math.min(1, f);
}

export function overallProgress(e: ImportProgress | null, modpack: boolean): number {
  if (!e) return 0;
  const steps = stepsOf(modpack);
  const sum = steps.reduce((a, s) => a + STEP_WEIGHTS[s], 0);
  const at = steps.findIndex((s) => s === e.step);
  if (at < 0) return 0;
  let value = 0;
  for (let i = 0; i < at; i++) value += STEP_WEIGHTS[steps[i]] / sum;
  return value + (STEP_WEIGHTS[steps[at]] / sum) * stepFraction(e);
}

// Bytes per second from the launcher's network counter over a sliding five-second window,
// recomputed only once the window spans a second, so bursts don't make it jump.
export class SpeedMeter {
  speed = 0;
  left: number | null = null;
  private samples: { at: number; net: number }[] = [];
  constructor(private readonly now: () => number = () => performance.now()) {}

  reset(): void {
    this.samples = [];
    this.speed = 0;
    this.left = null;
  }

  add(e: ImportProgress): void {
    const now = this.now();
    this.samples.push({ at: now, net: e.netBytes });
    this.samples = this.samples.filter((s) => now - s.at <= 5000);
    const oldest = this.samples[0];
    const span = (now - oldest.at) / 1000;
    if (span >= 1) this.speed = Math.max(0, (e.netBytes - oldest.net) / span);
    const remaining = e.bytesTotal - e.bytesDone;
    this.left = this.speed > 50_000 && remaining > 0 ? remaining / this.speed : null;
  }
}

export function stepText(e: ImportProgress | null, info: PackInfo | null, modpack: ModpackRef | null): string {
  if (e?.step === 'download' || (!info && modpack)) return tr('ipack.step.download', { name: modpack?.name ?? '' });
  if (!e || !info) return tr('iimport.preparing');
  switch (e.step) {
    case 'create':
      return tr('ipack.step.create');
    case 'minecraft':
      return tr('ipack.step.minecraft', { version: info.mc });
    case 'files':
      return tr('ipack.step.files', { count: e.total || info.downloads });
    case 'overrides':
      return tr(COPY_STAGES.includes(e.stage) ? `ipack.copy.${e.stage}` : 'ipack.copy.other');
    default:
      return tr('ipack.step.finish');
  }
}

export function subText(e: ImportProgress | null): string {
  if (!e) return '';
  if (e.step === 'minecraft' && MC_STAGES.includes(e.stage)) return tr(`ipack.stage.${e.stage}`);
  if (e.step !== 'minecraft' && e.total > 1) return tr('ipack.countOf', { done: e.done, total: e.total });
  return '';
}

export function speedText(speed: number): string | null {
  return speed > 1000 ? `${formatBytes(speed)}/s` : null;
}

export function statusLine(p: {
  phase: Phase;
  left: number;
  name: string;
  progress: ImportProgress | null;
  info: PackInfo | null;
  modpack: ModpackRef | null;
  speed: number;
}): string {
  if (p.phase === 'error') return tr('ipack.import.failed');
  if (p.phase === 'done')
    return p.left > 0 ? tr('ipack.manual.title', { count: p.left }) : tr('ipack.import.ready', { name: p.name });
  const step = stepText(p.progress, p.info, p.modpack);
  const speed = speedText(p.speed);
  return speed ? `${step} · ${speed}` : step;
}

export function nameLine(result: ImportDone | null, instanceName: string, modpack: ModpackRef | null, info: PackInfo | null): string {
  return [result?.name, instanceName, modpack?.name, info?.name].find((n) => !!n) ?? '';
}

export function canImport(info: PackInfo | null, name: string, allowHosts: boolean, gamePhase: string): boolean {
  return (
    !!info &&
    !info.problem &&
    name.trim() !== '' &&
    (!(info.foreignHosts?.length > 0) || allowHosts) &&
    gamePhase === 'idle'
  );
}

export class PackImport {
  phase: Phase = $state('picking');
  background = $state(false);
  packPath = $state('');
  // Only the file the download put in the launcher's own folder is ever handed back to forget.
  private downloaded = '';
  info: PackInfo | null = $state(null);
  readError: string | null = $state(null);
  name = $state('');
  allowHosts = $state(false);
  progress: ImportProgress | null = $state(null);
  shown = $state(0);
  finished: { n: number; name: string }[] = $state([]);
  instanceId: string | null = $state(null);
  result: ImportDone | null = $state(null);
  error: string | null = $state(null);
  cancelling = $state(false);
  speed = $state(0);
  timeLeft: number | null = $state(null);
  manual: ManualFile[] = $state([]);
  manualLink = $state('');
  placing = $state(false);
  dropHover = $state(false);

  private meter: SpeedMeter;
  // One import call at a time: a second press of Import while the summary fades would
  // otherwise be refused by the back end and show as a failure of the running one.
  private importing = false;
  private finishedCount = 0;
  private closed = false;

  readonly leftFiles = $derived(this.manual.filter((f) => !f.missing));
  readonly missingFiles = $derived(this.manual.filter((f) => f.missing));
  readonly steps = $derived.by(() => stepsOf(!!this.modpack));
  readonly ready = $derived(canImport(this.info, this.name, this.allowHosts, GameState.phase));
  readonly takesDrops = $derived(this.phase === 'done' && !this.background && this.leftFiles.length > 0);

  constructor(
    readonly modpack: ModpackRef | null,
    private readonly onclose: () => void,
    now?: () => number,
  ) {
    this.meter = new SpeedMeter(now);
    this.background = !!modpack;
  }

  start(): void {
    if (this.modpack) void this.download();
    else void this.pick();
  }

  onProgress(e: ImportProgress): void {
    if (this.closed || !e) return;
    this.progress = e;
    if (e.instance) this.instanceId = e.instance;
    this.meter.add(e);
    this.speed = this.meter.speed;
    this.timeLeft = this.meter.left;
    const value = overallProgress(e, !!this.modpack);
    if (value > this.shown) this.shown = value;
    if (e.finished) this.finished = [{ n: ++this.finishedCount, name: e.finished }, ...this.finished].slice(0, 5);
  }

  private clearRun(): void {
    this.error = null;
    this.progress = null;
    this.meter.reset();
    this.speed = 0;
    this.timeLeft = null;
  }

  async pick(): Promise<void> {
    this.phase = 'picking';
    let path: string | null;
    try {
      path = await pickModpackFile();
    } catch (failure) {
      toast.error(failure, tr('ipack.import.readError'));
      this.close();
      return;
    }
    if (!path) {
      this.close();
      return;
    }
    this.packPath = path;
    await this.inspect();
  }

  async inspect(given: string | null = null): Promise<void> {
    this.phase = given !== null ? 'running' : 'reading';
    this.readError = null;
    try {
      const info = await instanceApi.packInspect(this.packPath, !!this.modpack);
      if (this.closed) return;
      this.info = { ...info, foreignHosts: info?.foreignHosts ?? [], customJars: info?.customJars ?? [] };
      this.name = given || (info.name ?? '').slice(0, NAME_LIMIT) || info.mc || '';
      this.allowHosts = false;
      if (given !== null && !this.info.problem && !this.info.foreignHosts.length && GameState.phase === 'idle') {
        await this.import();
        return;
      }
      this.phase = 'summary';
    } catch (failure) {
      if (this.closed) return;
      this.readError = errorText(failure);
      this.phase = 'summary';
    }
  }

  async download(): Promise<void> {
    const m = this.modpack;
    if (!m) return;
    this.phase = 'running';
    this.clearRun();
    this.shown = 0;
    try {
      const a = await api.modpackDownload(m.source, m.id, m.versionId, m.name);
      if (this.closed) return;
      if (!a?.path) {
        this.manualLink = a?.manualUrl ?? '';
        this.phase = 'manualPack';
        return;
      }
      this.packPath = a.path;
      this.downloaded = a.path;
      await this.inspect(a.name || m.name);
    } catch (failure) {
      const sentence = errorText(failure);
      if (this.cancelling || isCancelled(failure)) {
        toast.info(tr('ipack.import.cancelled'));
        this.close();
      } else {
        this.error = sentence;
        this.phase = 'error';
      }
    } finally {
      this.cancelling = false;
    }
  }

  async import(resume: string | null = null): Promise<void> {
    const info = this.info;
    if (!info || this.importing) return;
    this.importing = true;
    this.phase = 'running';
    this.clearRun();
    if (!resume) {
      this.shown = 0;
      this.instanceId = null;
    }
    this.finished = [];
    try {
      const done = await instanceApi.packImport(
        this.packPath,
        this.name.trim(),
        this.allowHosts ? info.foreignHosts : [],
        resume,
        !!this.modpack,
      );
      this.result = done;
      this.manual = done?.manual ?? [];
      this.shown = 1;
      this.phase = 'done';
      PackJob.busy = false;
      if (this.background) toast.ok(tr('ipack.import.ready', { name: done.name }));
      void loadVersions(true);
    } catch (failure) {
      const sentence = errorText(failure);
      if (this.cancelling || isCancelled(failure)) {
        // A failure that raced the cancel leaves a half-made instance that nothing would offer
        // again: it goes like a cancelled one.
        if (!isCancelled(failure) && this.instanceId) await this.discard(this.instanceId);
        toast.info(tr('ipack.import.cancelled'));
        void loadVersions(true);
        this.close();
      } else {
        this.error = sentence;
        this.phase = 'error';
      }
    } finally {
      this.cancelling = false;
      this.importing = false;
    }
  }

  private async discard(id: string): Promise<void> {
    try {
      await instanceApi.packDiscard(id);
    } catch (failure) {
      toast.error(failure, tr('ipack.import.discardError'));
    }
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    if (this.downloaded && !this.result) api.modpackForget(this.downloaded).catch(() => {});
    if (this.packPath !== this.downloaded) releasePicked(this.packPath);
    this.onclose();
  }

  retry(): void {
    if (this.modpack && !this.packPath) void this.download();
    else void this.import(this.instanceId);
  }

  async cancel(): Promise<void> {
    if (this.cancelling) return;
    this.cancelling = true;
    try {
      await instanceApi.packCancel();
    } catch {
      this.cancelling = false;
    }
  }

  async throwAway(): Promise<void> {
    if (this.instanceId) await this.discard(this.instanceId);
    void loadVersions(true);
    this.close();
  }

  play(): void {
    const id = this.result?.id;
    this.close();
    if (!id) return;
    void selectVersion(id);
    goTo('home');
    void play(id);
  }

  async openFolder(): Promise<void> {
    if (!this.result) return;
    try {
      await api.openFolder('instance', this.result.id);
    } catch (failure) {
      toast.error(failure, tr('common.couldntOpenFolder'));
    }
  }

  async openLink(url: string): Promise<void> {
    try {
      await openLink(url);
    } catch (failure) {
      toast.error(failure);
    }
  }

  onDrop(paths: string[]): void {
    this.dropHover = false;
    if (this.takesDrops) void this.place(paths);
  }

  onDropHover(hovering: boolean): void {
    this.dropHover = hovering && this.takesDrops;
  }

  async place(paths: string[]): Promise<void> {
    if (!this.result || !paths.length || this.placing) return;
    this.placing = true;
    try {
      const a = await instanceApi.packManualPlace(this.result.id, paths);
      this.manual = [...(a?.left ?? []), ...this.missingFiles];
      if (a?.placed?.length) toast.ok(tr('ipack.manual.placed', { count: a.placed.length }));
      if (a?.unmatched?.length) toast.info(tr('ipack.manual.unmatched', { names: a.unmatched.join(', ') }));
    } catch (failure) {
      toast.error(failure);
    } finally {
      this.placing = false;
      releasePicked(paths);
    }
  }

  async chooseFiles(): Promise<void> {
    let paths: string[];
    try {
      paths = await pickModsAndPacks();
    } catch (failure) {
      toast.error(failure);
      return;
    }
    await this.place(paths);
  }
}
