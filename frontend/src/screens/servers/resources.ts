// The figures of a running server's resource cards: the memory share, the chart histories,
// the console command that measures TPS, and the line under the TPS figure.
import { formatNumber, formatPercent, timeAgo } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import { cpuText, usesPlugins } from './servers';
import type { Sample, ServerStats } from '../../lib/generated/records/hoststats';

export { cpuText };

const MB = 1_048_576;

export const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function memoryShare(stats: ServerStats | null): number {
  if (!stats || !isNumber(stats.ramBytes) || !(stats.ramMaxMb > 0)) return 0;
  return stats.ramBytes / (stats.ramMaxMb * MB);
}

export function memoryHistory(stats: ServerStats | null): number[] {
  return (stats?.history ?? []).map((s) => (isNumber(s.ramBytes) ? s.ramBytes / MB : 0));
}

export function cpuHistory(stats: ServerStats | null): number[] {
  return (stats?.history ?? []).map((s) => (isNumber(s.cpu) ? s.cpu : 0));
}

// A value on the CPU chart's axis: whole percents as such, a half-way mark to a tenth.
export const cpuAxisText = (cpu: number): string => formatPercent(cpu, Number.isInteger(cpu) ? 0 : 1);

export function tpsCommand(loader: string): string {
  return usesPlugins(loader) ? 'tps' : 'tick query';
}

// "12.5 ms per tick · Measured 2 minutes ago"; a measurement without its time reads as now.
export function tpsLine(stats: ServerStats, now: number): string {
  const measured = tr('hosting.res.measured', { when: timeAgo(isNumber(stats.perfAt) ? stats.perfAt : now) });
  if (!isNumber(stats.mspt)) return measured;
  return `${tr('hosting.res.mspt', { ms: formatNumber(stats.mspt, 1) })} · ${measured}`;
}
