// How long an install or a start still takes: from the download rate of the last few seconds
// of progress, smoothed, and for starts of an installed key from how long its earlier starts
// took.
import { tr } from '../i18n.svelte';
import { storeGet, storeSet } from '../pageStore';

export const LaunchEta = $state({ text: '', usual: '' });

interface EtaProgress {
  stage?: string;
  done?: number;
  total?: number;
  bytesDone?: number;
  bytesTotal?: number;
  netBytes?: number;
}

const STORAGE_KEY = 'quarven.launchTimes';
const SAMPLE_WINDOW = 6_000;
const MIN_SPAN = 1_500;
const SETTLE = 2_500;
const STALE = 8_000;
const KEEP = 0.85;
const REFRESH = 500;
const SHORTEST = 300;
const LONGEST = 600_000;
const PER_KEY = 5;
const KEYS = 40;

interface Sample {
  time: number;
  net: number;
  files: number;
}

const job = {
  kind: null as 'play' | 'install' | null,
  key: '',
  startedAt: 0,
  usesHistory: false,
  usual: null as number | null,
  stage: null as string | null,
  samples: [] as Sample[],
  estimate: null as number | null,
  lastUpdate: 0,
  firstEstimate: 0,
};

let refresh: ReturnType<typeof setInterval> | null = null;

const round = (x: number) => Math.floor(x + 0.5);
const roundTo5 = (x: number) => round(x / 5) * 5;

function readTimes(): Record<string, unknown> {
  try {
    const value = JSON.parse(storeGet(STORAGE_KEY) ?? '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

export function usualLaunchTime(key: string): number | null {
  const list = readTimes()[key];
  if (!Array.isArray(list)) return null;
  const times = list.filter((t): t is number => typeof t === 'number' && Number.isFinite(t) && t > 0).sort((a, b) => a - b);
  if (!times.length) return null;
  const mid = times.length >> 1;
  return times.length % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

export function recordLaunchTime(key: string, ms: number): void {
  if (!(ms >= SHORTEST && ms <= LONGEST)) return;
  const times = readTimes();
  const old = times[key];
  const list = [...(Array.isArray(old) ? old : []), round(ms)].slice(-PER_KEY);
  // Written again so the key becomes the most recent one.
  delete times[key];
  times[key] = list;
  const keys = Object.keys(times);
  for (const stale of keys.slice(0, Math.max(0, keys.length - KEYS))) delete times[stale];
  try {
    storeSet(STORAGE_KEY, JSON.stringify(times));
  } catch {
    // not remembered this time
  }
}

export function remainingText(seconds: number): string {
  if (seconds < 10) return tr('eta.fewSeconds');
  if (seconds < 55) return tr('eta.seconds', { count: Math.max(10, roundTo5(seconds)) });
  if (seconds < 3_600) return tr('eta.minutes', { count: Math.max(1, round(seconds / 60)) });
  return tr('eta.overHour');
}

export function usualText(ms: number): string {
  const t = ms / 1_000;
  if (t < 90) return tr('eta.usuallySeconds', { count: t < 20 ? Math.max(1, round(t)) : roundTo5(t) });
  return tr('eta.usuallyMinutes', { count: Math.max(1, round(t / 60)) });
}

function resetEstimate(): void {
  job.samples = [];
  job.estimate = null;
  job.lastUpdate = 0;
  job.firstEstimate = 0;
}

function freshEstimate(p: EtaProgress): number | null {
  const s = job.samples;
  if (s.length < 2) return null;
  const first = s[0];
  const last = s[s.length - 1];
  const span = (last.time - first.time) / 1_000;
  if (span * 1_000 < MIN_SPAN) return null;
  const rate = (last.net - first.net) / span;
  if (typeof p.netBytes !== 'number' || !(rate > 0)) return null;
  const bytesTotal = p.bytesTotal ?? 0;
  const total = p.total ?? 0;
  const done = p.done ?? 0;
  if (bytesTotal > 0) {
    const bytesDone = p.bytesDone ?? 0;
    return bytesDone >= bytesTotal ? null : (bytesTotal - bytesDone) / rate;
  }
  if (total > 1) {
    const fileRate = (last.files - first.files) / span;
    return !(fileRate > 0) || done >= total ? null : (total - done) / fileRate;
  }
  return null;
}

function feed(p: EtaProgress, now: number): void {
  const stage = p.stage ?? null;
  if (stage !== job.stage) {
    job.stage = stage;
    resetEstimate();
  }
  job.samples.push({ time: now, net: typeof p.netBytes === 'number' ? p.netBytes : 0, files: p.done ?? 0 });
  while (job.samples.length > 2 && now - job.samples[0].time > SAMPLE_WINDOW) job.samples.shift();
  const fresh = freshEstimate(p);
  if (fresh === null) {
    // No progress means no promise.
    if (job.samples.length >= 2 && now - job.samples[0].time >= MIN_SPAN) {
      job.estimate = null;
      job.firstEstimate = 0;
    }
    return;
  }
  if (job.estimate === null) {
    job.estimate = fresh;
    job.firstEstimate = now;
  } else {
    job.estimate = KEEP * Math.max(0, job.estimate - (now - job.lastUpdate) / 1_000) + (1 - KEEP) * fresh;
  }
  job.lastUpdate = now;
}

function secondsLeft(now: number): number | null {
  if (job.estimate === null || !job.firstEstimate) return null;
  if (now - job.firstEstimate < SETTLE || now - job.lastUpdate > STALE) return null;
  return Math.max(0, job.estimate - (now - job.lastUpdate) / 1_000);
}

function computeTexts(): void {
  if (!job.kind) {
    LaunchEta.text = '';
    LaunchEta.usual = '';
    return;
  }
  const now = Date.now();
  const usual = job.kind === 'play' ? job.usual : null;
  const left = secondsLeft(now);
  if (left !== null) {
    LaunchEta.text = remainingText(left);
    LaunchEta.usual = usual !== null ? usualText(usual) : '';
    return;
  }
  if (usual !== null) {
    const elapsed = now - job.startedAt;
    const rest = (usual - elapsed) / 1_000;
    LaunchEta.usual = usualText(usual);
    LaunchEta.text =
      rest >= 1 ? remainingText(rest) : elapsed < 1.6 * usual + 5_000 ? tr('eta.almostThere') : tr('eta.longerThanUsual');
    return;
  }
  LaunchEta.usual = '';
  LaunchEta.text = job.kind === 'play' && !job.usesHistory ? tr('eta.firstLaunch') : '';
}

export function etaStart(key: string, kind: 'play' | 'install', installed: boolean): void {
  job.kind = kind;
  job.key = key;
  job.startedAt = Date.now();
  job.usesHistory = kind === 'play' && installed;
  job.usual = job.usesHistory ? usualLaunchTime(key) : null;
  job.stage = null;
  resetEstimate();
  if (refresh !== null) clearInterval(refresh);
  refresh = setInterval(computeTexts, REFRESH);
  computeTexts();
}

export function etaProgress(progress: EtaProgress): void {
  if (!job.kind) return;
  feed(progress ?? {}, Date.now());
  computeTexts();
}

export function etaRunning(): void {
  if (job.kind === 'play' && job.usesHistory) recordLaunchTime(job.key, Date.now() - job.startedAt);
  etaStop();
}

export function etaStop(): void {
  job.kind = null;
  job.key = '';
  job.stage = null;
  if (refresh !== null) clearInterval(refresh);
  refresh = null;
  resetEstimate();
  computeTexts();
}
