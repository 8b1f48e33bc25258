// The achievements tab's reading of the service's answer: the groups in their order, the
// filter, and the texts of rarity and progress.
import { formatNumber } from '../../lib/format';
import { isObject, type Raw } from '../../lib/json';

export type AchievementSlot = 'cape' | 'hat' | 'accessory' | 'pet' | 'killEffect';

export interface Achievement {
  id: string;
  name: string;
  description: string | null;
  category: string;
  done: boolean;
  hidden: boolean;
  progress: number;
  goal: number;
  points: number;
  rarity: number;
  seasonal: boolean;
  open: boolean;
  unlockedAt: string | null;
  slot: AchievementSlot | null;
}

export interface AchievementsAnswer {
  achievements: Achievement[];
  points: number;
  maxPoints: number;
}

export type AchievementFilter = 'all' | 'open' | 'done';

export const achievementFilters: readonly { id: AchievementFilter; label: string }[] = [
  { id: 'all', label: 'mods.view.all' },
  { id: 'open', label: 'ach.inProgress' },
  { id: 'done', label: 'ach.earned' },
];

// Display order; "other" takes every category not listed.
export const achievementGroups: readonly { id: string; label: string }[] = [
  { id: 'starter', label: 'ach.group.starter' },
  { id: 'kills', label: 'ach.group.kills' },
  { id: 'playtime', label: 'ach.group.playtime' },
  { id: 'skill', label: 'ach.group.skill' },
  { id: 'loyalty', label: 'ach.group.loyalty' },
  { id: 'community', label: 'ach.group.community' },
  { id: 'seasonal', label: 'ach.group.seasonal' },
  { id: 'meta', label: 'ach.group.meta' },
  { id: 'secret', label: 'ach.group.secret' },
  { id: 'other', label: 'ach.group.other' },
];

const SLOTS = new Set<string>(['cape', 'hat', 'accessory', 'pet', 'killEffect']);
const isSlot = (slot: string): slot is AchievementSlot => SLOTS.has(slot);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const textOr = (v: unknown, fallback: string | null) => (typeof v === 'string' && v !== '' ? v : fallback);

function achievement(e: Raw & { id: string }): Achievement {
  return {
    id: e.id,
    name: textOr(e.name, e.id)!,
    description: textOr(e.description, null),
    category: textOr(e.category, 'other')!,
    done: e.done === true,
    hidden: e.hidden === true,
    progress: num(e.progress),
    goal: num(e.goal),
    points: num(e.points),
    rarity: num(e.rarity),
    seasonal: e.seasonal === true,
    open: e.open === true,
    unlockedAt: textOr(e.unlockedAt, null),
    slot: typeof e.slot === 'string' && isSlot(e.slot) ? e.slot : null,
  };
}

// Whatever arrives becomes a fixed shape: entries without an id are dropped.
export function readAchievements(answer: unknown): AchievementsAnswer {
  const a = isObject(answer) ? answer : {};
  const list = Array.isArray(a.achievements) ? a.achievements : [];
  return {
    achievements: list.filter((e): e is Raw & { id: string } => isObject(e) && typeof e.id === 'string').map(achievement),
    points: num(a.points),
    maxPoints: num(a.maxPoints),
  };
}

export const isSecret = (a: Achievement) => a.hidden && !a.done;

export function passes(a: Achievement, filter: AchievementFilter): boolean {
  return filter === 'all' || (filter === 'done' ? a.done : !a.done);
}

export interface AchievementGroup {
  id: string;
  label: string;
  items: Achievement[];
  done: number;
}

// The groups that have something passing the filter, in display order, answer order within.
export function groupAchievements(list: readonly Achievement[], filter: AchievementFilter): AchievementGroup[] {
  const known = new Set(achievementGroups.map((g) => g.id));
  const groups = achievementGroups.map((g) => ({ ...g, items: [] as Achievement[], done: 0 }));
  for (const a of list) {
    if (!passes(a, filter)) continue;
    const group = groups.find((g) => g.id === (known.has(a.category) ? a.category : 'other'))!;
    group.items.push(a);
    if (a.done) group.done += 1;
  }
  return groups.filter((g) => g.items.length > 0);
}

// One decimal strictly between 0 and 1 %, so a rare one doesn't read as 0 %.
export function rarityText(rarity: number): string {
  return rarity > 0 && rarity < 1 ? formatNumber(rarity, 1) : formatNumber(Math.round(rarity));
}

function amount(n: number): string {
  return Number.isInteger(n) ? formatNumber(n) : formatNumber(n, 1);
}

export function progressText(a: Pick<Achievement, 'progress' | 'goal'>): string {
  return `${amount(a.progress)} / ${amount(a.goal)}`;
}

export function progressPercent(a: Pick<Achievement, 'progress' | 'goal'>): number {
  return Math.max(0, Math.min(100, Math.round((a.progress * 100) / Math.max(1, a.goal))));
}
