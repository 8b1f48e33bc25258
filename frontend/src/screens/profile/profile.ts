// What the public profile page works out from a profile: paths, figures as text, the rank
// change, the chart's column heights, the practice summary and the back button's label.
import { formatNumber, formatPercent } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import { isObject } from '../../lib/json';

export type WeekChoice = 'this' | 'last';

export interface WeekRecap {
  rank?: number;
  lastRank?: number;
  start?: number;
  end?: number;
  kills?: number;
  deaths?: number;
  playtime?: number;
  wins?: number;
  losses?: number;
  bestStreak?: number;
  credits?: number;
}

export interface PracticeResult {
  wins?: unknown;
  losses?: unknown;
  bestStreak?: unknown;
  fastestWinMs?: unknown;
}

export interface Practice {
  modes?: Record<string, Record<string, PracticeResult | unknown>>;
  total?: { wins?: unknown; losses?: unknown };
}

export function profilePath(name: string): string {
  return `/v1/profile/${encodeURIComponent(name)}`;
}

export function weekPath(name: string, week: WeekChoice): string {
  return `${profilePath(name)}/week${week === 'last' ? '?which=last' : ''}`;
}

// A count from outside: a finite number of at least 0, else 0.
export const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);

export function kdText(kills: number, deaths: number): string {
  return formatNumber(deaths === 0 ? kills : kills / deaths, 2);
}

export type RankChange = { kind: 'new' | 'same' | 'up' | 'down'; text: string };

export function rankChange(recap: WeekRecap): RankChange | null {
  const rank = recap.rank;
  if (!rank) return null;
  const last = recap.lastRank;
  if (!last) return { kind: 'new', text: tr('profile.rankNew') };
  if (last === rank) return { kind: 'same', text: tr('profile.rankSame') };
  const d = last - rank;
  const params = { count: Math.abs(d), rank: last };
  return d > 0 ? { kind: 'up', text: tr('profile.rankUp', params) } : { kind: 'down', text: tr('profile.rankDown', params) };
}

// Column heights in percent: at least 2, against the largest kill count (taken as at least 1).
export function chartHeights(history: { kills?: unknown }[]): number[] {
  const top = Math.max(1, ...history.map((h) => count(h.kills)));
  return history.map((h) => Math.max(2, (100 * count(h.kills)) / top));
}

const MODE_ORDER = ['crystal', 'sword', 'mace', 'axe', 'pot'];
const LEVEL_ORDER = ['easy', 'normal', 'hard', 'expert', 'insane'];

// A known mode or level by its text; any other by its own name.
export const practiceModeLabel = (mode: string) => (MODE_ORDER.includes(mode) ? tr(`practice.mode.${mode}`) : mode);
export const practiceLevelLabel = (level: string) => (LEVEL_ORDER.includes(level) ? tr(`practice.level.${level}`) : level);

export interface PracticeLevel {
  level: string;
  wins: number;
  losses: number;
}

export interface PracticeMode {
  mode: string;
  wins: number;
  losses: number;
  bestStreak: number | null;
  fastest: number | null;
  levels: PracticeLevel[];
}

function ordered(keys: string[], order: string[]): string[] {
  return [...order.filter((k) => keys.includes(k)), ...keys.filter((k) => !order.includes(k))];
}

// The modes with results, in the fixed order then the others; each with its levels that have
// games, known levels first.
export function practiceModes(practice: Practice | null | undefined): PracticeMode[] {
  const modes = isObject(practice?.modes) ? practice.modes : {};
  const rows: PracticeMode[] = [];
  for (const mode of ordered(Object.keys(modes), MODE_ORDER)) {
    const entries = modes[mode];
    if (!isObject(entries)) continue;
    const levelNames = ordered(
      Object.keys(entries).filter((k) => isObject(entries[k])),
      LEVEL_ORDER,
    );
    let wins = 0;
    let losses = 0;
    let bestStreak: number | null = null;
    let fastest: number | null = null;
    const levels: PracticeLevel[] = [];
    for (const level of levelNames) {
      const r = entries[level] as PracticeResult;
      const w = count(r.wins);
      const l = count(r.losses);
      wins += w;
      losses += l;
      const streak = count(r.bestStreak);
      if (streak > 0 && (bestStreak === null || streak > bestStreak)) bestStreak = streak;
      const fast = count(r.fastestWinMs);
      if (fast > 0 && (fastest === null || fast < fastest)) fastest = fast;
      if (w + l > 0) levels.push({ level, wins: w, losses: l });
    }
    if (wins + losses > 0) rows.push({ mode, wins, losses, bestStreak, fastest, levels });
  }
  return rows;
}

export function practiceRate(wins: number, losses: number): string {
  return wins + losses === 0 ? '–' : formatPercent((100 * wins) / (wins + losses), 0);
}

// From a minute on, the time is rounded to whole seconds before it is split, so 119.6 s
// reads "2m 0s", never "1m 60s".
export function fastestText(ms: number): string {
  const s = ms / 1000;
  if (s < 60) return tr('practice.seconds', { s: formatNumber(Math.round(s * 10) / 10) });
  const whole = Math.round(s);
  return `${tr('time.minutes', { m: Math.floor(whole / 60) })} ${tr('time.seconds', { s: whole % 60 })}`;
}

const KNOWN_SLOTS = ['cape', 'hat', 'accessory', 'pet'];

export function slotLabel(slot: string): string {
  return KNOWN_SLOTS.includes(slot) ? tr(`profile.slot.${slot}`) : slot.charAt(0).toUpperCase() + slot.slice(1);
}

const BACK_PAGES = ['home', 'versions', 'mods', 'skins', 'cosmetics', 'friends', 'leaderboard', 'gallery', 'settings'];

// The previous profile in the trail, else the page the user came from, else "Back".
export function backLabel(trail: readonly string[], back: string): string {
  if (trail.length >= 2) return trail[trail.length - 2];
  return BACK_PAGES.includes(back) ? tr(`profile.page.${back}`) : tr('common.back');
}

// A figure of a fight: whole or with one decimal; "-" when there is none.
export function fightFigure(v: unknown): string {
  return typeof v === 'number' && Number.isFinite(v) ? formatNumber(Math.round(v * 10) / 10) : '-';
}
