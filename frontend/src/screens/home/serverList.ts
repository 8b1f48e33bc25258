// The rows of Home's server list and how their figures read.
import { formatNumber } from '../../lib/format';
import { activeLocale } from '../../lib/i18n.svelte';
import type { CustomServer, ServerStatus } from '../../lib/generated/records/serverlist';

export interface ServerEntry {
  address: string;
  name: string;
  custom: boolean;
}

export const OFFLINE_STATUS: Readonly<ServerStatus> = Object.freeze({
  reachable: false,
  online: null,
  max: null,
  ping: null,
  motd: null,
  icon: null,
  version: null,
});

// Own servers first in the back end's order, then the leaderboard's that aren't among them
// (letter case ignored); the last joined one moves to the front.
export function mergeServers(own: readonly CustomServer[], leaderboard: readonly string[] | null, last: string | null): ServerEntry[] {
  const rows: ServerEntry[] = own.map((s) => ({ address: s.address, name: s.name, custom: true }));
  const seen = new Set(rows.map((r) => r.address.toLowerCase()));
  for (const address of leaderboard ?? []) {
    if (seen.has(address.toLowerCase())) continue;
    seen.add(address.toLowerCase());
    rows.push({ address, name: address, custom: false });
  }
  const first = rows.findIndex((r) => r.address === last);
  if (first > 0) rows.unshift(...rows.splice(first, 1));
  return rows;
}

export function pingClass(ms: number | null | undefined): 'good' | 'ok' | 'slow' | null {
  if (ms === null || ms === undefined) return null;
  if (ms < 80) return 'good';
  if (ms < 160) return 'ok';
  return 'slow';
}

export function formatPlayers(n: number): string {
  if (n >= 10_000) return new Intl.NumberFormat(activeLocale(), { notation: 'compact', maximumFractionDigits: 1 }).format(n);
  return formatNumber(n);
}

const numberOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

export function readStatus(a: ServerStatus | null): ServerStatus {
  if (typeof a !== 'object' || a === null) return { ...OFFLINE_STATUS };
  return {
    reachable: a.reachable === true,
    online: numberOrNull(a.online),
    max: numberOrNull(a.max),
    ping: numberOrNull(a.ping),
    motd: textOrNull(a.motd),
    icon: textOrNull(a.icon),
    version: textOrNull(a.version),
  };
}

export function readCustomServers(answer: CustomServer[] | null): CustomServer[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (s): s is CustomServer => typeof s === 'object' && s !== null && typeof s.address === 'string' && typeof s.name === 'string',
  );
}
