// What Home derives from the page-wide records: the greeting, the running time, the file count
// and the play button's face.
import { formatNumber } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import type { LastJoin } from '../../lib/state/app.svelte';
import { isKnownKey, type Phase } from '../../lib/state/game.svelte';
import type { VersionList } from '../../lib/generated/records/instances';
import type { Progress } from '../../lib/generated/records/launch';

export function greetingKey(hour: number): string {
  if (hour < 5) return 'home.helloNight';
  if (hour < 12) return 'home.helloMorning';
  if (hour < 18) return 'home.helloAfternoon';
  return 'home.helloEvening';
}

const two = (n: number) => String(n).padStart(2, '0');

export function runningTime(startedAt: number, now: number): string {
  const s = Math.max(0, Math.floor((now - startedAt) / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`;
}

export function filesLine(progress: Progress | null): string {
  if (!progress || !(progress.total > 0)) return '';
  return tr('home.filesProgress', { done: formatNumber(progress.done), total: formatNumber(progress.total), count: progress.total });
}

interface PlayFace {
  // 'spinner', or the icon's name
  icon: 'spinner' | 'download' | 'play';
  label: string;
  disabled: boolean;
  title: string | undefined;
}

interface PlayInputs {
  phase: Phase;
  installing: boolean;
  selected: string | null;
  needsInstall: boolean;
  label: string;
}

export function playFace({ phase, installing, selected, needsInstall, label }: PlayInputs): PlayFace {
  const busy = phase !== 'idle';
  const ready = !!selected && !busy;
  const disabled = !ready;
  const title = needsInstall && !busy ? tr('home.installTitle', { version: label }) : undefined;
  if (phase === 'checking') return { icon: 'spinner', label: tr('home.checking'), disabled, title };
  if (phase === 'preparing')
    return { icon: 'spinner', label: tr(installing ? 'home.installing' : 'home.preparing'), disabled, title };
  if (needsInstall) return { icon: 'download', label: tr('common.install'), disabled, title };
  return { icon: 'play', label: tr('common.play'), disabled, title };
}

// The last join, or the last server with the selection; only when its installation is known.
export function joinTarget(
  lastJoin: LastJoin | null,
  lastServer: string | null,
  selected: string | null,
  list: VersionList | null,
): LastJoin | null {
  const target = lastJoin ?? (lastServer && selected ? { server: lastServer, mc: selected, name: lastServer } : null);
  return target && isKnownKey(list, target.mc) ? target : null;
}

export interface Release {
  version: string;
  published?: string;
  changelog?: string;
}

export interface TopPlayer {
  uuid: string;
  name: string;
  kills: number;
}
