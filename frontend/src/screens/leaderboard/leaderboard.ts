// The leaderboard's choices, the paths it asks for, the points board it builds itself, the
// two columns a row shows for each sort, and the weekly reset line.
import { formatDuration, formatHoursMinutes, formatNumber } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import { isObject, objectOr } from '../../lib/json';

export const SORTS = ['kills', 'kd', 'playtime', 'wins', 'winrate', 'points'] as const;
export const PERIODS = ['week', 'month', 'all'] as const;

export type Sort = (typeof SORTS)[number];
export type Period = (typeof PERIODS)[number];

export interface BoardRow {
  uuid: string;
  name: string;
  kills: number;
  deaths: number;
  kd: number;
  playtime: number;
  wins: number;
  losses: number;
  winrate: number;
  points?: number;
  count?: number;
  score?: number;
}

export interface Board {
  sort: string;
  period: string;
  server: string | null;
  resetsAt?: unknown;
  players: BoardRow[];
}

export function boardPath(sort: string, period: string, server: string): string {
  const q = (v: string) => encodeURIComponent(v);
  return `/v1/leaderboard?sort=${q(sort)}&period=${q(period)}&server=${q(server)}`;
}

// The achievements answer as a board: always all-time and across servers, fight figures 0.
export function pointsBoard(answer: unknown): Board {
  const players = objectOr(answer).players;
  const rows: BoardRow[] = Array.isArray(players) ? players : [];
  return {
    sort: 'points',
    period: 'all',
    server: null,
    players: rows.map((p) => ({
      ...p,
      kills: 0,
      deaths: 0,
      playtime: 0,
      wins: 0,
      losses: 0,
      kd: 0,
      winrate: 0,
      score: 0,
    })),
  };
}

// A board as the service sends it, each field looked at below.
const isBoard = (v: unknown): v is Partial<Board> => isObject(v);

export function fightBoard(answer: unknown): Board {
  const a = isBoard(answer) ? answer : {};
  return { ...a, sort: a.sort ?? '', period: a.period ?? '', server: a.server ?? null, players: Array.isArray(a.players) ? a.players : [] };
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// The value column and the detail column of a row.
export function rowColumns(sort: string, row: BoardRow): [string, string] {
  switch (sort) {
    case 'kd':
      return [formatNumber(num(row.kd), 2), tr('leaders.killsDeaths', { kills: formatNumber(num(row.kills)), deaths: formatNumber(num(row.deaths)) })];
    case 'playtime':
      return [formatHoursMinutes(num(row.playtime)), tr('leaders.kills', { count: num(row.kills), n: formatNumber(num(row.kills)) })];
    case 'wins':
      return [formatNumber(num(row.wins)), tr('leaders.winRateOf', { rate: formatNumber(num(row.winrate)) })];
    case 'winrate':
      return [`${formatNumber(num(row.winrate))}%`, tr('leaders.wonLost', { wins: formatNumber(num(row.wins)), losses: formatNumber(num(row.losses)) })];
    case 'points':
      return [formatNumber(num(row.points)), tr('leaders.achievements', { count: num(row.count), n: formatNumber(num(row.count)) })];
    default:
      return [formatNumber(num(row.kills)), `K/D ${formatNumber(num(row.kd), 2)}`];
  }
}

// "Resets in …" for the weekly fight boards, never less than a minute; null where none shows.
export function resetText(board: Board | null, sort: string, period: string, now: number): string | null {
  if (!board || sort === 'points' || period !== 'week' || board.period !== 'week') return null;
  const at = board.resetsAt;
  const time = typeof at === 'number' ? at : typeof at === 'string' ? Date.parse(at) : NaN;
  if (!Number.isFinite(time)) return null;
  return tr('leaders.resetsIn', { time: formatDuration(Math.max(60_000, time - now)) });
}
