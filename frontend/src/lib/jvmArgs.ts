// The game's JVM options as the settings offer them: the flag presets, the check of the
// user's own arguments, the window size and the memory slider's range. The back end checks
// the same things again when it saves, so both must agree on what passes.
import { splitArguments } from './format';
import { tr } from './i18n.svelte';

export interface JvmPreset {
  id: 'none' | 'g1' | 'zgc';
  label: string;
  info: string;
}

export const JVM_PRESETS: readonly JvmPreset[] = [
  { id: 'none', label: 'advanced.presetNone', info: 'advanced.presetNoneInfo' },
  { id: 'g1', label: 'advanced.presetG1', info: 'advanced.presetG1Info' },
  { id: 'zgc', label: 'advanced.presetZgc', info: 'advanced.presetZgcInfo' },
];

const MAX_ARGS = 2000;
const MEMORY_OPTIONS = ['-xmx', '-xms', '-xx:maxheapsize', '-xx:initialheapsize'];
const CLASS_PATH_OPTIONS = ['-cp', '-classpath', '--class-path', '-jar'];

// The length counts bytes of UTF-8, as the back end does, so an accented text that passes
// here is never refused there.
const encoder = new TextEncoder();

// Null when the text is fine, else the sentence of its first problem.
export function checkJvmArguments(text: string): string | null {
  if (encoder.encode(text).length > MAX_ARGS) return tr('game.jvm.tooLong', { max: MAX_ARGS });
  if ((text.match(/"/g)?.length ?? 0) % 2 !== 0) return tr('game.jvm.quote');
  for (const arg of splitArguments(text)) {
    const lower = arg.toLowerCase();
    if (MEMORY_OPTIONS.some((o) => lower.startsWith(o))) return tr('game.jvm.memory');
    if (CLASS_PATH_OPTIONS.includes(lower) || lower.startsWith('--class-path=')) return tr('game.jvm.classpath', { arg });
    if (!lower.startsWith('-')) return tr('game.jvm.notOption', { arg });
  }
  return null;
}

// A size field's text: null when empty, the whole number it spells, else NaN. Only plain
// decimal numbers count, so "0x500" or "Infinity" never become a size.
export function parseSize(text: string): number | null {
  const t = text.trim();
  if (!t) return null;
  if (!/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(t)) return NaN;
  const n = Number(t);
  return Number.isInteger(n) ? n : NaN;
}

// Null when both fields are empty or hold a size the game window can have, else the sentence.
export function windowSizeProblem(widthText: string, heightText: string): string | null {
  const width = parseSize(widthText);
  const height = parseSize(heightText);
  if (width === null && height === null) return null;
  if (width === null || height === null) return tr('advanced.sizeBoth');
  if (Number.isNaN(width) || Number.isNaN(height) || width < 640 || width > 7680 || height < 480 || height > 4320)
    return tr('advanced.sizeRange');
  return null;
}

// The memory slider's top: the machine's memory up to 16 GB in whole steps of 512 MB, 8 GB
// when the machine is unknown, never below the 1 GB bottom.
export function gameMemoryMax(totalMemoryMb: number | null | undefined): number {
  const total = typeof totalMemoryMb === 'number' && Number.isFinite(totalMemoryMb) ? totalMemoryMb : 8192;
  return Math.max(1024, Math.floor(Math.min(16384, total) / 512) * 512);
}
