// The backups section's rules, apart from the screen: the schedule's fields and choices, and
// the note on automatic backups.
import type { Schedule, ServerInfo } from '../../lib/generated/records/hosting';

export const BACKUP_HOURS = [0, 1, 3, 6, 12, 24] as const;
export const KEEP_MIN = 1;
export const KEEP_MAX = 50;
export const DEFAULT_KEEP = 5;

// The card's fields from the server record: off, keeping 5, no restart where it says nothing.
export function scheduleFields(server: Pick<ServerInfo, 'schedule'>): Schedule {
  const s = server.schedule;
  const hour = s?.restartHour;
  return {
    backupHours: typeof s?.backupHours === 'number' ? s.backupHours : 0,
    keep: typeof s?.keep === 'number' && s.keep > 0 ? s.keep : DEFAULT_KEEP,
    restartHour: typeof hour === 'number' ? hour : null,
  };
}

// A typed keep count inside its range; an unreadable one keeps the last.
export function clampKeep(value: number, last: number): number {
  if (!Number.isFinite(value)) return last;
  return Math.min(KEEP_MAX, Math.max(KEEP_MIN, Math.round(value)));
}

// "06:00".
export function hourLabel(hour: number): string {
  return `${String(hour).padStart(2, '0')}:00`;
}

export function madeBeforeRestore(file: string): boolean {
  return file.startsWith('before-restore');
}
