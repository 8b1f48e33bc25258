// The player's look of the page: theme, accent, corners, headings, size, rail, Home sections
// and background picture. Stored whole in local storage and written onto the document root
// as design tokens and classes.
import { inWindow, windowCommand } from '../backend';
import { storeGet, storeSet } from '../pageStore';

interface AppearanceRecord {
  theme: string;
  accent: string;
  corners: string;
  headings: string;
  scale: number;
  compactRail: boolean;
  homeHidden: string[];
  background: string | null;
  backgroundDim: number;
}

export const STORAGE_KEY = 'quarven.appearance';

export const appearanceDefaults: Readonly<AppearanceRecord> = Object.freeze({
  theme: 'midnight',
  accent: '#ffaa00',
  corners: 'square',
  headings: 'classic',
  scale: 1,
  compactRail: false,
  homeHidden: [] as string[],
  background: null,
  backgroundDim: 0.6,
});

export interface Theme {
  id: string;
  bg: string;
  surface: string;
  surface2: string;
  surface3: string;
  border: string;
  borderSoft: string;
  label: string;
}

export const themes: readonly Theme[] = [
  { id: 'midnight', bg: '#0b0e15', surface: '#121726', surface2: '#1a2133', surface3: '#212a40', border: '#2b3550', borderSoft: '#1f2840', label: 'settings.look.midnight' },
  { id: 'black', bg: '#000000', surface: '#0c0c0f', surface2: '#151518', surface3: '#1e1e22', border: '#2c2c32', borderSoft: '#1d1d21', label: 'settings.look.black' },
  { id: 'graphite', bg: '#131416', surface: '#1b1d20', surface2: '#24272b', surface3: '#2d3136', border: '#3c4148', borderSoft: '#2a2e33', label: 'settings.look.graphite' },
  { id: 'ocean', bg: '#07131c', surface: '#0c1e2b', surface2: '#122a3a', surface3: '#183447', border: '#264e66', borderSoft: '#193648', label: 'settings.look.ocean' },
  { id: 'forest', bg: '#0a130e', surface: '#101d16', surface2: '#172a20', surface3: '#1e3429', border: '#2e4e3d', borderSoft: '#1f3529', label: 'settings.look.forest' },
  { id: 'plum', bg: '#120b18', surface: '#1c1226', surface2: '#281a35', surface3: '#322243', border: '#4a3360', borderSoft: '#332344', label: 'settings.look.plum' },
  { id: 'ember', bg: '#160c0a', surface: '#221311', surface2: '#2f1c18', surface3: '#3a2520', border: '#55362e', borderSoft: '#3b2620', label: 'settings.look.ember' },
];

export const accentSwatches: readonly string[] = [
  '#ffaa00',
  '#ff7a1a',
  '#ff4d5e',
  '#ff5c8a',
  '#a78bfa',
  '#4f9dff',
  '#2fd3d3',
  '#4fcf74',
];

export const cornerRadii: Readonly<Record<string, string>> = { square: '0px', soft: '4px', round: '10px' };

export const HOME_SECTIONS = ['servers', 'quests', 'news', 'changelog', 'gallery', 'top', 'event'] as const;

function copyOf(record: Readonly<AppearanceRecord>): AppearanceRecord {
  return { ...record, homeHidden: [...record.homeHidden] };
}

// A stored field counts only with the type of its default; the rest of the record keeps the
// defaults, so one odd value can't break a screen that reads it.
function fits(key: keyof AppearanceRecord, value: unknown): boolean {
  const fallback = appearanceDefaults[key];
  if (Array.isArray(fallback)) return Array.isArray(value) && value.every((v) => typeof v === 'string');
  if (key === 'background') return value === null || typeof value === 'string';
  if (typeof fallback === 'number') return typeof value === 'number' && Number.isFinite(value);
  return typeof value === typeof fallback;
}

export function loadAppearance(): AppearanceRecord {
  const record = copyOf(appearanceDefaults);
  let stored: unknown = null;
  try {
    const text = storeGet(STORAGE_KEY);
    stored = text === null ? null : JSON.parse(text);
  } catch {
    return record;
  }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return record;
  const out = record as unknown as Record<string, unknown>;
  for (const key of Object.keys(appearanceDefaults) as (keyof AppearanceRecord)[]) {
    const value = (stored as Record<string, unknown>)[key];
    if (value !== undefined && fits(key, value)) out[key] = Array.isArray(value) ? [...value] : value;
  }
  return record;
}

export const Appearance: AppearanceRecord = $state(loadAppearance());

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;
const DEFAULT_ACCENT = appearanceDefaults.accent;

// Only a colour of "#" and six hex digits reaches the tokens; anything else is the default.
function safeAccent(text: unknown): string {
  return typeof text === 'string' && HEX_COLOUR.test(text) ? text.toLowerCase() : DEFAULT_ACCENT;
}

export function accentChannels(text: string): [number, number, number] {
  const hex = safeAccent(text);
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

function linear(c: number): number {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
}

export function accentInk(text: string): string {
  const [r, g, b] = accentChannels(text);
  const luminance = 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  return luminance > 0.2 ? '#14110a' : '#ffffff';
}

// The picture goes into a CSS url(): only a JPEG data address of Base64 characters is taken,
// so a stored record can never make the page fetch anything.
const JPEG_DATA = /^data:image\/jpeg;base64,[A-Za-z0-9+/]+={0,2}$/;

function backgroundImage(text: string | null | undefined): string | null {
  return typeof text === 'string' && JPEG_DATA.test(text) ? text : null;
}

function themeOf(id: string): Theme {
  return themes.find((t) => t.id === id) ?? themes[0];
}

function hex(n: number): string {
  return n.toString(16).padStart(2, '0');
}

// An even mix of two "#rrggbb" colours in sRGB.
function mix(a: string, b: string): string {
  const [ca, cb] = [a, b].map((c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)));
  return '#' + ca.map((v, i) => hex(Math.round((v + cb[i]) / 2))).join('');
}

// Every token and class the record decides, as they are written onto the root.
function appearanceTokens(record: AppearanceRecord): Record<string, string | null> {
  const theme = themeOf(record.theme);
  const [r, g, b] = accentChannels(record.accent);
  const hi = [r, g, b].map((c) => Math.round(c + (255 - c) * 0.25));
  const picture = backgroundImage(record.background);
  return {
    '--bg': theme.bg,
    '--surface': theme.surface,
    '--surface-2': theme.surface2,
    '--surface-3': theme.surface3,
    '--surface-low': mix(theme.surface, theme.bg),
    '--border': theme.border,
    '--border-soft': theme.borderSoft,
    '--gold': safeAccent(record.accent),
    '--gold-rgb': `${r}, ${g}, ${b}`,
    '--gold-hi': `rgb(${hi.join(', ')})`,
    '--gold-ink': accentInk(record.accent),
    '--gold-soft': `rgba(${r}, ${g}, ${b}, 0.12)`,
    '--radius': Object.hasOwn(cornerRadii, record.corners) ? cornerRadii[record.corners] : '0px',
    '--display': record.headings === 'modern' ? 'var(--text)' : null,
    '--bg-image': picture ? `url("${picture}")` : 'none',
    '--bg-dim': String(record.backgroundDim),
  };
}

export function applyAppearance(): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  for (const [name, value] of Object.entries(appearanceTokens(Appearance))) {
    if (value === null) root.style.removeProperty(name);
    else root.style.setProperty(name, value);
  }
  root.classList.toggle('compact-rail', Appearance.compactRail);
  root.classList.toggle('has-bg', backgroundImage(Appearance.background) !== null);
}

// In the window the web view zooms; a plain browser (and the browser bridge, which has no web
// view of its own) zooms the document.
export async function applyZoom(): Promise<void> {
  const scale = Appearance.scale;
  if (inWindow) {
    try {
      await windowCommand<null>('plugin:webview|set_webview_zoom', { value: scale });
    } catch {
      // the page stays at the size it has
    }
    return;
  }
  if (typeof document !== 'undefined') document.documentElement.style.setProperty('zoom', String(scale));
}

function store(): void {
  try {
    storeSet(STORAGE_KEY, JSON.stringify(Appearance));
  } catch {
    // kept for this page life only
  }
}

export function setAppearance(change: Partial<AppearanceRecord>): void {
  const scaleBefore = Appearance.scale;
  Object.assign(Appearance, change);
  store();
  applyAppearance();
  if ('scale' in change && Appearance.scale !== scaleBefore) void applyZoom();
}

export function setHomeSectionShown(id: string, shown: boolean): void {
  const hidden = Appearance.homeHidden.filter((h) => h !== id);
  if (!shown) hidden.push(id);
  setAppearance({ homeHidden: hidden });
}

export function resetAppearance(): void {
  setAppearance(copyOf(appearanceDefaults));
}

// At page start, before anything is mounted.
export function startAppearance(): void {
  applyAppearance();
  if (Appearance.scale !== 1) void applyZoom();
}
