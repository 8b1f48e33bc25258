// The worlds tab's rules, apart from its markup: which installation to show, how a world's
// mode and line read, when a deletion may go ahead, a job's percent and what the list shows.
import { formatBytes, timeAgo } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import type { Backup, World } from '../../lib/generated/records/worlds';


// A running back-up or restore, with the installation it runs for: its answer and its
// spinner belong to that installation only.
export interface Job {
  kind: 'backup' | 'restore';
  // The world's folder for a back-up, the zip's file name for a restore.
  id: string;
  mc: string;
}

// The installation the page shows: the one asked for while it exists, else the selected one
// while that exists, else the first; null when there is none.
export function chooseMc(mc: string | null, keys: readonly string[], selected: string | null): string | null {
  if (mc !== null && keys.includes(mc)) return mc;
  if (selected !== null && keys.includes(selected)) return selected;
  return keys[0] ?? null;
}

const MODES = ['survival', 'creative', 'adventure', 'spectator', 'hardcore'];

// Modes the game names are translated; anything else shows as it came.
export function modeText(mode: string | null | undefined): string {
  if (!mode) return '';
  return MODES.includes(mode) ? tr(`worlds.mode.${mode}`) : mode;
}

export function modeStyle(mode: string | null | undefined): '' | 'danger' | 'accent' {
  if (mode === 'hardcore') return 'danger';
  if (mode === 'creative') return 'accent';
  return '';
}

export function worldLine(world: World): string {
  const parts = [tr('worlds.played', { when: timeAgo(world.lastPlayed) }), formatBytes(world.size)];
  if (world.folder !== world.name) parts.push(world.folder);
  return parts.join(' · ');
}

const folded = (text: string) => text.trim().toLowerCase();

// The typed confirmation matches the world's name, blanks around it and letter case aside.
export function canDelete(typed: string, name: string): boolean {
  return folded(typed) === folded(name);
}

// The percent of a progress event, or null for one that tells nothing (no total).
export function jobPercent(done: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((done / total) * 100)));
}

export type ListArea = 'error' | 'noKey' | 'loading' | 'empty' | 'cards';

export function listArea(state: { error: string | null; mc: string | null; worlds: readonly World[] | null }): ListArea {
  if (state.error !== null) return 'error';
  if (state.mc === null) return 'noKey';
  if (state.worlds === null) return 'loading';
  return state.worlds.length ? 'cards' : 'empty';
}
