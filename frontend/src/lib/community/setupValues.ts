// How the in-game settings editor reads and writes a setting's value: labels made from ids, the
// number rules, colours with their alpha first, lists one item a line, and names of copies.
// Values are only ever written in their type's own form.

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type SchemaSetting = Record<string, any>;

// A Minecraft player name.
export const GAME_NAME = /^[A-Za-z0-9_]{1,16}$/;

const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

// The schema's label, else the id spelled out: "showFps" → "Show Fps", "max_range" → "Max range".
export function settingLabel(setting: SchemaSetting): string {
  if (typeof setting.label === 'string' && setting.label.trim()) return setting.label;
  const id = String(setting.id ?? '');
  return capitalised(id.replace(/([a-z0-9])([A-Z])/g, '$1 $2').replace(/_/g, ' '));
}

// "TOP_LEFT" → "Top left".
export const enumLabel = (value: unknown): string => capitalised(String(value).toLowerCase().replace(/_/g, ' '));

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function settingStep(setting: SchemaSetting): number {
  if (setting.type === 'int') return 1;
  if (finite(setting.step) && setting.step > 0) return setting.step;
  const max = finite(setting.max) ? setting.max : 1;
  const min = finite(setting.min) ? setting.min : 0;
  return (max - min) / 100;
}

// A typed or dragged number in the setting's form, or null when it isn't a finite number.
export function numberValue(setting: SchemaSetting, raw: unknown): number | null {
  if (typeof raw === 'string' && raw.trim() === '') return null;
  const n = typeof raw === 'number' ? raw : typeof raw === 'string' ? Number(raw) : NaN;
  if (!Number.isFinite(n)) return null;
  let v = n;
  if (finite(setting.min)) v = Math.max(setting.min, v);
  if (finite(setting.max)) v = Math.min(setting.max, v);
  return setting.type === 'int' ? Math.round(v) : Math.round(v * 1000) / 1000;
}

export interface Colour {
  rgb: string; // "#rrggbb" in upper case, as the colour field shows it
  alpha: number; // 0..255
}

const SIX = /^[0-9A-Fa-f]{6}$/;

// "#AARRGGBB"; six digits without "#" are an opaque colour; absent is opaque white.
export function readColour(value: unknown): Colour {
  const text = typeof value === 'string' ? value : '#FFFFFFFF';
  if (!text.startsWith('#') && SIX.test(text)) return { rgb: `#${text.toUpperCase()}`, alpha: 255 };
  const digits = text.startsWith('#') ? text.slice(1) : text;
  const alphaText = digits.slice(0, 2);
  const colour = digits.slice(2);
  const alpha = /^[0-9A-Fa-f]{2}$/.test(alphaText) ? parseInt(alphaText, 16) : 255;
  return { rgb: SIX.test(colour) ? `#${colour.toUpperCase()}` : '#FFFFFF', alpha };
}

export function writeColour(rgb: string, alpha: number): string {
  const colour = rgb.replace(/^#/, '');
  const six = SIX.test(colour) ? colour.toUpperCase() : 'FFFFFF';
  const a = Math.min(255, Math.max(0, Math.round(Number.isFinite(alpha) ? alpha : 255)));
  return `#${a.toString(16).toUpperCase().padStart(2, '0')}${six}`;
}

// Committed text of a list: one trimmed item a line, empty lines dropped.
export const linesOf = (text: string): string[] =>
  text
    .split(/\r?\n|\r/)
    .map((l) => l.trim())
    .filter((l) => l !== '');

// A value for the setting in its type's own form, or undefined when it can't be one.
export function settingInput(setting: SchemaSetting, value: unknown): unknown {
  switch (setting.type) {
    case 'bool':
      return typeof value === 'boolean' ? value : undefined;
    case 'int':
    case 'float':
      return numberValue(setting, value) ?? undefined;
    case 'enum':
      return Array.isArray(setting.values) && setting.values.includes(value) ? value : undefined;
    case 'color': {
      if (typeof value !== 'string' || !/^#[0-9A-Fa-f]{8}$/.test(value)) return undefined;
      return value.toUpperCase();
    }
    case 'words':
    case 'items':
      if (typeof value === 'string') return linesOf(value);
      return Array.isArray(value) ? linesOf(value.filter((v) => typeof v === 'string').join('\n')) : undefined;
    default:
      return undefined;
  }
}

// "{name} copy", then "{name} copy 2", 3, … until the name is free.
export function copyName(first: string, taken: (name: string) => boolean): string {
  if (!taken(first)) return first;
  for (let n = 2; ; n += 1) {
    const name = `${first} ${n}`;
    if (!taken(name)) return name;
  }
}
