// The figures of the account page's fights, achievements, share-link and gallery tabs: what
// the service sends becomes numbers and texts here, so the tabs only lay them out.
import { formatDate, formatNumber } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import { isObject, type Raw } from '../../lib/json';
import { toast } from '../../lib/state/toasts.svelte';
import { withoutScheme } from './account';

export { progressPercent, progressText, rarityText } from '../cosmetics/achievements';

export { isObject, type Raw };
export const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const numberOr0 = (v: unknown) => (isNumber(v) ? v : 0);

export interface Fight {
  at?: unknown;
  won?: unknown;
  opponent?: unknown;
  duel?: unknown;
  ending?: unknown;
  hits?: unknown;
  dealt?: unknown;
  taken?: unknown;
  combo?: unknown;
  pops?: unknown;
  seconds?: unknown;
}

export function readFights(answer: unknown): Fight[] {
  const list = isObject(answer) && Array.isArray(answer.fights) ? answer.fights : [];
  return list.filter(isObject);
}

export interface FightSummary {
  wins: number;
  losses: number;
  averageDealt: number;
  bestCombo: number;
}

export function fightSummary(fights: readonly Fight[]): FightSummary {
  const wins = fights.filter((f) => f.won === true).length;
  const dealt = fights.reduce((sum, f) => sum + numberOr0(f.dealt), 0);
  return {
    wins,
    losses: fights.length - wins,
    averageDealt: fights.length ? Math.round((dealt / fights.length) * 10) / 10 : 0,
    bestCombo: fights.reduce((best, f) => Math.max(best, numberOr0(f.combo)), 0),
  };
}

// The row's detail line: hits, dealt and took when sent; combo, pops and seconds when not 0.
export function fightDetail(f: Fight): string {
  const parts: string[] = [];
  const present = (key: 'hits' | 'dealt' | 'taken', text: string) => {
    if (isNumber(f[key])) parts.push(tr(text, { n: formatNumber(f[key] as number) }));
  };
  const notZero = (key: 'combo' | 'pops' | 'seconds', text: string) => {
    if (isNumber(f[key]) && f[key] !== 0) parts.push(tr(text, { n: formatNumber(f[key] as number) }));
  };
  present('hits', 'me.fights.hits');
  present('dealt', 'me.fights.dealt');
  present('taken', 'me.fights.taken');
  notZero('combo', 'me.fights.combo');
  notZero('pops', 'me.fights.pops');
  notZero('seconds', 'me.fights.seconds');
  return parts.join(' · ');
}

// The opponent's name when there is one to open; null reads "Unknown".
export function fightOpponent(f: Fight): string | null {
  return typeof f.opponent === 'string' && f.opponent.trim() ? f.opponent : null;
}

// Order counts: a showcase ticked to another order is a change to save.
export function showcaseChanged(selection: readonly string[], saved: readonly string[]): boolean {
  return JSON.stringify(selection) !== JSON.stringify(saved);
}

export interface Day {
  day?: unknown;
  game?: unknown;
  web?: unknown;
  page?: unknown;
}

export interface DayBar {
  x: string;
  width: string;
  gameY: string;
  gameHeight: string;
  webY: string;
  webHeight: string;
  tip: string;
}

// Only numbers reach the drawing: a count that isn't a finite number of at least 0 counts 0.
const count = (v: unknown) => (isNumber(v) && v >= 0 ? v : 0);
const two = (n: number) => n.toFixed(2);

// The daily bars in a 100 x 62 drawing with the baseline at y 60: the game bar stands on it,
// the web bar on the game bar; the tallest day fills 56.
export function dayBars(days: readonly Day[]): DayBar[] {
  const slot = 100 / Math.max(1, days.length);
  const most = Math.max(1, ...days.map((d) => count(d.game) + count(d.web)));
  return days.map((d, i) => {
    const [game, web, page] = [count(d.game), count(d.web), count(d.page)];
    const gameHeight = (game * 56) / most;
    const webHeight = (web * 56) / most;
    return {
      x: two(i * slot + 0.15 * slot),
      width: two(0.7 * slot),
      gameY: two(60 - gameHeight),
      gameHeight: two(gameHeight),
      webY: two(60 - gameHeight - webHeight),
      webHeight: two(webHeight),
      tip: tr('me.gallery.dayTip', {
        day: formatDate(typeof d.day === 'string' || isNumber(d.day) ? d.day : null),
        game: formatNumber(game),
        web: formatNumber(web),
        page: formatNumber(page),
      }),
    };
  });
}

export const shownAddress = (url: string) => withoutScheme(url);

export async function copyAddress(url: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(url);
  } catch {
    toast.info(url);
    return;
  }
  toast.ok(tr('common.copied'));
}
