// Durations, times, sizes and numbers as text in the page's language, the names of other
// launchers and of backup sources, the split of an arguments line, and the one gate for
// colours that come from outside on their way into a style.
import { activeLocale, tr } from './i18n.svelte';

export function formatDuration(ms: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(ms) ? ms / 1000 : 0));
  if (s < 60) return tr('time.seconds', { s });
  const m = Math.floor(s / 60);
  if (m < 60) return tr('time.minutes', { m });
  const h = Math.floor(m / 60);
  if (h < 24) return tr('time.hoursMinutes', { h, m: m % 60 });
  return tr('time.daysHours', { d: Math.floor(h / 24), h: h % 24 });
}

// Rounded to whole minutes before splitting, so 59.5 minutes read "1h 0m", never "60m".
export function formatHoursMinutes(ms: number): string {
  const total = Math.round((Number.isFinite(ms) ? ms : 0) / 60000);
  const h = Math.floor(total / 60);
  const m = total - h * 60;
  return h > 0 ? tr('time.hoursMinutes', { h, m }) : tr('time.minutes', { m });
}

const UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ['year', 31536000],
  ['month', 2592000],
  ['week', 604800],
  ['day', 86400],
  ['hour', 3600],
  ['minute', 60],
];

const RELATIVE = new Map<string, Intl.RelativeTimeFormat>();
function relativeFormat(locale: string): Intl.RelativeTimeFormat {
  let f = RELATIVE.get(locale);
  if (!f) RELATIVE.set(locale, (f = new Intl.RelativeTimeFormat(locale, { numeric: 'always' })));
  return f;
}

type DateLike = Date | number | string | null | undefined;

function readDate(value: DateLike): Date | null {
  if (value === null || value === undefined || value === '') return null;
  const d = value instanceof Date ? value : new Date(typeof value === 'string' ? Date.parse(value) : value);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function timeAgo(time: number | string): string {
  if (typeof time !== 'number' && typeof time !== 'string') return '';
  const d = readDate(time);
  if (!d) return '';
  const elapsed = Math.max(1, Math.floor((Date.now() - d.getTime()) / 1000));
  for (const [unit, seconds] of UNITS)
    if (elapsed >= seconds) return relativeFormat(activeLocale()).format(-Math.floor(elapsed / seconds), unit);
  return tr('time.justNow');
}

export function formatNumber(n: number, digits?: number): string {
  const options = digits === undefined ? {} : { minimumFractionDigits: digits, maximumFractionDigits: digits };
  return new Intl.NumberFormat(activeLocale(), options).format(n);
}

// A badge's number: "9+" above 9.
export function badgeCount(n: number): string {
  return n > 9 ? '9+' : String(n);
}

export function formatPercent(value: number, digits = 0): string {
  return new Intl.NumberFormat(activeLocale(), {
    style: 'percent',
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(value / 100);
}

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export function formatBytes(bytes: number): string {
  if (bytes >= GB) return `${formatNumber(bytes / GB, 2)} GB`;
  if (bytes >= MB) return `${formatNumber(bytes / MB, 1)} MB`;
  if (bytes >= KB) return `${formatNumber(bytes / KB, 0)} KB`;
  return `${formatNumber(bytes)} B`;
}

export function formatGigabytes(megabytes: number): string {
  const gb = megabytes / 1024;
  return `${formatNumber(gb, Number.isInteger(gb) ? 0 : 1)} GB`;
}

export function formatDate(date: DateLike, options?: Intl.DateTimeFormatOptions): string {
  const d = readDate(date);
  if (!d) return '';
  return new Intl.DateTimeFormat(activeLocale(), options ?? { year: 'numeric', month: 'short', day: 'numeric' }).format(d);
}

export function formatTime(date: DateLike): string {
  const d = readDate(date);
  if (!d) return '';
  return new Intl.DateTimeFormat(activeLocale(), { hour: '2-digit', minute: '2-digit' }).format(d);
}

// A colour from outside reaches a style only through here: "#rrggbb" or "#aarrggbb" (the "#"
// optional), anything else gives null.
export function cssColor(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const m = /^#?([0-9a-f]{6}|[0-9a-f]{8})$/i.exec(text.trim());
  if (!m) return null;
  const hex = m[1].toLowerCase();
  if (hex.length === 6) return `#${hex}`;
  const [a, r, g, b] = [0, 2, 4, 6].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return `rgba(${r}, ${g}, ${b}, ${Math.round((a / 255) * 1000) / 1000})`;
}

export function splitArguments(text: string): string[] {
  const out: string[] = [];
  let current = '';
  let started = false;
  let quoted = false;
  for (const ch of text) {
    if (ch === '"') {
      quoted = !quoted;
      started = true;
    } else if (!quoted && /\s/.test(ch)) {
      if (started) out.push(current);
      current = '';
      started = false;
    } else {
      current += ch;
      started = true;
    }
  }
  if (started) out.push(current);
  return out;
}

const SOURCES: Record<string, [string, string]> = {
  vanilla: ['Minecraft Launcher', 'M'],
  prism: ['Prism Launcher', 'P'],
  modrinth: ['Modrinth App', 'R'],
  curseforge: ['CurseForge', 'C'],
  quarven: ['Quarven', 'Q'],
};

export function launcherSourceName(kind: string): string | undefined {
  return Object.hasOwn(SOURCES, kind) ? SOURCES[kind][0] : undefined;
}

export function launcherSourceLetter(kind: string): string | undefined {
  return Object.hasOwn(SOURCES, kind) ? SOURCES[kind][1] : undefined;
}

export function cloudSourceText(source: string): string {
  if (source === 'game') return tr('api.cloudFromGame');
  if (source === 'website') return tr('api.cloudFromWebsite');
  return '';
}
