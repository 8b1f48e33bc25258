// What the launcher service publishes for Home and the shop: the news, the current seasonal
// event with its name, colour and pixel art, and the links of news items.
import { openLink, SERVICE, SITE_DOMAIN } from '../backend';
import { api } from '../commands';
import { formatDate } from '../format';
import { tr } from '../i18n.svelte';
import { hasScreen } from '../pages';
import { goTo, openChangelog, openProfile } from './nav.svelte';
import { isObject, type Raw } from '../json';

export interface NewsItem {
  id: string | number;
  kind: string;
  title: string;
  text: string;
  url: string | null;
  date: string;
  image: string | null;
}

export interface CurrentEvent {
  id: string;
  name: string;
  until: string;
  accent: string | null;
  text: string;
}

export const FeedState = $state({
  news: null as NewsItem[] | null,
  event: null as CurrentEvent | null,
});

const FEED_TTL = 600_000;

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const filled = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

function normalizeNews(items: unknown): NewsItem[] {
  if (!Array.isArray(items)) return [];
  return items
    .filter((e): e is Raw & { title: string } => isObject(e) && typeof e.title === 'string')
    .map((e) => ({
      id: typeof e.id === 'number' || typeof e.id === 'string' ? e.id : e.title,
      kind: typeof e.kind === 'string' ? e.kind : 'post',
      title: e.title,
      text: text(e.text),
      url: filled(e.url),
      date: text(e.date),
      image: filled(e.image),
    }));
}

// An answer without an id, or one whose end has passed, means no event runs.
function normalizeEvent(answer: unknown, now = Date.now()): CurrentEvent | null {
  if (!isObject(answer) || typeof answer.id !== 'string' || answer.id === '') return null;
  const until = text(answer.until);
  const end = until ? Date.parse(until) : NaN;
  if (!Number.isNaN(end) && end < now) return null;
  return {
    id: answer.id,
    name: filled(answer.name) ?? answer.id,
    until,
    accent: typeof answer.accent === 'string' ? answer.accent : null,
    text: text(answer.text),
  };
}

let newsStarted: number | null = null;
let eventStarted: number | null = null;

export async function loadNews(): Promise<void> {
  const now = Date.now();
  if (FeedState.news !== null && newsStarted !== null && now - newsStarted < FEED_TTL) return;
  newsStarted = now;
  try {
    const answer = await api.apiGet('/v1/news');
    FeedState.news = normalizeNews(isObject(answer) ? answer.items : null);
  } catch {
    newsStarted = null;
    FeedState.news = FeedState.news ?? [];
  }
}

export async function loadCurrentEvent(): Promise<void> {
  const now = Date.now();
  if (eventStarted !== null && now - eventStarted < FEED_TTL) return;
  eventStarted = now;
  try {
    FeedState.event = normalizeEvent(await api.apiGet('/v1/events/current'));
  } catch {
    eventStarted = null;
  }
}

// The built-in events

interface EventArt {
  icon: readonly string[];
  pattern: readonly string[];
  tile: number;
}

export const knownEvents = [
  { id: 'halloween', nameKey: 'event.name.halloween', accent: '#ff7a1a' },
  { id: 'christmas', nameKey: 'event.name.christmas', accent: '#d6303a' },
  { id: 'summer', nameKey: 'event.name.summer', accent: '#ffb02e' },
  { id: 'valentines', nameKey: 'event.name.valentines', accent: '#ff5c8a' },
] as const;

const ART: Record<string, EventArt> = {
  halloween: {
    icon: ['00011000', '00110000', '01111110', '11111111', '10111101', '11111111', '10100101', '01111110'],
    pattern: ['1000001', '1101011', '1111111', '0110110'],
    tile: 56,
  },
  christmas: {
    icon: ['00011000', '00111100', '00011000', '00111100', '01111110', '00111100', '11111111', '00011000'],
    pattern: ['10101', '01110', '11011', '01110', '10101'],
    tile: 48,
  },
  summer: {
    icon: ['10011001', '00000000', '00111100', '10111101', '10111101', '00111100', '00000000', '10011001'],
    pattern: ['0110000', '1001001', '0000110'],
    tile: 52,
  },
  valentines: {
    icon: ['01100110', '11111111', '11111111', '11111111', '01111110', '00111100', '00011000', '00000000'],
    pattern: ['01010', '11111', '11111', '01110', '00100'],
    tile: 48,
  },
};

const known = (id: string) => knownEvents.find((e) => e.id === id);
const current = (id: string) => (FeedState.event && FeedState.event.id === id ? FeedState.event : null);

export function eventName(id: string | null | undefined): string {
  const wanted = id ?? '';
  const running = current(wanted);
  if (running) return running.name;
  const builtIn = known(wanted);
  if (builtIn) return tr(builtIn.nameKey);
  return wanted.charAt(0).toUpperCase() + wanted.slice(1).replaceAll('_', ' ');
}

// Only "#rrggbb" from outside reaches a style; everything else falls back to a built-in colour.
export function eventAccent(id: string | null | undefined): string {
  const wanted = id ?? '';
  const accent = current(wanted)?.accent;
  if (accent && /^#[0-9a-f]{6}$/i.test(accent)) return accent;
  return known(wanted)?.accent ?? 'var(--gold)';
}

export function shortUtcDate(date: string): string {
  return formatDate(date, { month: 'short', day: 'numeric', timeZone: 'UTC' });
}

export function eventBadgeText(id: string | null | undefined, until?: string | null): string {
  const wanted = id ?? '';
  const date = until || current(wanted)?.until || '';
  const shown = date ? shortUtcDate(date) : '';
  const name = eventName(wanted);
  return shown ? tr('event.badge', { name, date: shown }) : name;
}

export function eventArt(id: string | null | undefined): EventArt | null {
  return (id && Object.hasOwn(ART, id) && ART[id]) || null;
}

// Pixel art

export function pixelPath(rows: readonly string[], x = 0, y = 0, s = 1): string {
  let d = '';
  rows.forEach((row, r) => {
    [...row].forEach((cell, c) => {
      if (cell === '1') d += `M${x + c * s} ${y + r * s}h${s}v${s}h${-s}z`;
    });
  });
  return d;
}

// Drawn only from the built-in rows, so nothing from outside reaches the style it goes into.
export function pixelPattern(rows: readonly string[], size: number, s: number): string {
  const w = Math.max(0, ...rows.map((r) => r.length)) * s;
  const d = pixelPath(rows, 4, 5, s) + pixelPath(rows, size / 2 + 4 - w / 4, size / 2 + 6, s);
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${size} ${size}"><path d="${d}" fill="black"/></svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

// Service links

function routeInside(url: URL): boolean {
  const path = url.pathname.replace(/\/+$/, '') || '/';
  const segments = path.split('/').slice(1);
  const first = segments[0].toLowerCase();
  const lower = path.toLowerCase();
  if (lower === '/changelog' && hasScreen('changelog')) {
    const fragment = url.hash.slice(1);
    openChangelog(fragment.startsWith('v') ? fragment.slice(1) : null);
    return true;
  }
  if (segments.length === 2 && (first === 'u' || first === 'profile') && hasScreen('profile')) {
    let name: string;
    try {
      name = decodeURIComponent(segments[1]);
    } catch {
      return false;
    }
    openProfile(name);
    return true;
  }
  const page =
    first === 'shop' || first === 'cosmetics'
      ? 'cosmetics'
      : lower.startsWith('/gallery')
        ? 'gallery'
        : lower.startsWith('/leaderboard')
          ? 'leaderboard'
          : null;
  if (!page || !hasScreen(page)) return false;
  goTo(page);
  return true;
}

// Pages of the website that the launcher has open inside it; everything else in the browser.
// A news link is always meant to open, so the browser also gets the website's other pages.
export async function openServiceLink(url: string): Promise<void> {
  const link = url.trim();
  if (!link) return;
  const full = link.startsWith('/') ? SERVICE + link : link;
  let parsed: URL | null = null;
  try {
    parsed = new URL(full);
  } catch {
    parsed = null;
  }
  const ownSite =
    parsed !== null &&
    (parsed.protocol === 'http:' || parsed.protocol === 'https:') &&
    parsed.hostname.toLowerCase() === SITE_DOMAIN;
  if (ownSite && routeInside(parsed!)) return;
  await openLink(full, true);
}
