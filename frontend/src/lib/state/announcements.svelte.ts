// The service's announcements, shown as bars on every page until the user closes them for good.
import { api } from '../commands';
import { objectOr } from '../json';
import { storeGet, storeSet } from '../pageStore';

export interface Announcement {
  id: number;
  level: 'info' | 'warning';
  title: string;
  text: string;
}

const CLOSED_KEY = 'quarven.announcements.closed';
const KEEP_CLOSED = 50;
const ANNOUNCEMENTS_EVERY = 180_000;

function readClosed(): number[] {
  try {
    const value = JSON.parse(storeGet(CLOSED_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((v): v is number => typeof v === 'number') : [];
  } catch {
    return [];
  }
}

export const AnnouncementState = $state({
  items: [] as Announcement[],
  closed: readClosed(),
});

export function normalizeAnnouncements(items: unknown): Announcement[] {
  if (!Array.isArray(items)) return [];
  return items
    .filter((e): e is Record<string, unknown> => typeof e === 'object' && e !== null && !Array.isArray(e))
    .filter((e) => typeof e.id === 'number')
    .map((e) => ({
      id: e.id as number,
      level: e.level === 'warning' ? 'warning' : 'info',
      title: typeof e.title === 'string' ? e.title : '',
      text: typeof e.text === 'string' ? e.text : '',
    }));
}

// A failed load keeps the bars that show.
export async function loadAnnouncements(): Promise<void> {
  try {
    AnnouncementState.items = normalizeAnnouncements(objectOr(await api.apiGet('/v1/announcements')).items);
  } catch {
    // the next load is due in a few minutes
  }
}

export function watchAnnouncements(): () => void {
  void loadAnnouncements();
  const timer = setInterval(() => void loadAnnouncements(), ANNOUNCEMENTS_EVERY);
  return () => clearInterval(timer);
}

export function closeAnnouncement(id: number): void {
  AnnouncementState.closed = [...AnnouncementState.closed, id].slice(-KEEP_CLOSED);
  try {
    storeSet(CLOSED_KEY, JSON.stringify(AnnouncementState.closed));
  } catch {
    // closed for this page life only
  }
}

export function shownAnnouncements(): Announcement[] {
  return AnnouncementState.items.filter((a) => !AnnouncementState.closed.includes(a.id));
}
