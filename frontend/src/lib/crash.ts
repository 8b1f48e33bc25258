import type { CrashInfo } from './generated/records/crash';
import type { ModEntry } from './generated/records/mods';
// What the crash dialog reads out of a crash: the mods the game's crash report suspects, the
// added mod they point at, and the text that "Copy details" puts on the clipboard.

export interface Suspect {
  name: string;
  id: string;
}

const MARKER = 'suspected mod';

const isBlank = (c: string) => c === ' ' || c === '\t' || c === '\u00a0';
function isIdChar(code: number): boolean {
  return (
    (code >= 97 && code <= 122) || (code >= 65 && code <= 90) || (code >= 48 && code <= 57) || code === 95 || code === 46 || code === 45
  );
}

// The text after the first "suspected mod(s):" of a line (any letter case, blanks allowed
// before the colon), its leading blanks dropped; null when the line has none. Written as
// plain scans, so a line of any length costs one pass.
function afterMarker(line: string): string | null {
  // Only ASCII letters change, so every index still points at the same character.
  const lower = line.replace(/[A-Z]+/g, (run) => run.toLowerCase());
  let from = 0;
  for (;;) {
    const at = lower.indexOf(MARKER, from);
    if (at < 0) return null;
    let i = at + MARKER.length;
    if (lower[i] === 's') i++;
    while (i < lower.length && isBlank(lower[i])) i++;
    if (lower[i] === ':') {
      i++;
      while (i < line.length && isBlank(line[i])) i++;
      return line.slice(i);
    }
    from = at + 1;
  }
}

// Every "Name (id)" of the text, left to right: a name is a run without commas or
// parentheses, the id letters, digits, "_", "." and "-" in parentheses.
function pairs(text: string): Suspect[] {
  const found: Suspect[] = [];
  let nameStart = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === ',' || c === ')') {
      nameStart = i + 1;
      continue;
    }
    if (c !== '(') continue;
    let end = i + 1;
    while (end < text.length && isIdChar(text.charCodeAt(end))) end++;
    if (i > nameStart && end > i + 1 && text[end] === ')') {
      found.push({ name: text.slice(nameStart, i).trim(), id: text.slice(i + 1, end).trim() });
      i = end;
    }
    nameStart = i + 1;
  }
  return found;
}

export function suspectedMods(details: readonly string[]): Suspect[] {
  const suspects: Suspect[] = [];
  for (const line of details) {
    const text = afterMarker(line);
    if (text === null) continue;
    const named = pairs(text);
    if (named.length) {
      suspects.push(...named);
      continue;
    }
    for (const raw of text.split(',')) {
      const part = raw.trim();
      if (part && part.toLowerCase() !== 'none') suspects.push({ name: part, id: part.toLowerCase() });
    }
  }
  return suspects;
}

// Letters and digits only, lower case: how names, ids and file names are compared.
export function normalizedName(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]/g, '');
}

const ADDED = new Set<ModEntry['managed']>(['user', 'user-launcher']);

// A suspect whose name or id has no letter or digit names nothing: every file would
// "contain" its empty id.
function matches(row: ModEntry, suspect: Suspect): boolean {
  const id = normalizedName(suspect.id);
  const name = normalizedName(suspect.name);
  if (id && row.modId && row.modId.toLowerCase() === suspect.id.toLowerCase()) return true;
  if (name && normalizedName(row.name) === name) return true;
  return !!id && normalizedName(row.file).includes(id);
}

// The first enabled mod the user added that some suspect names.
export function suspectMod(rows: readonly ModEntry[], suspects: readonly Suspect[]): ModEntry | null {
  if (!suspects.length) return null;
  return rows.find((row) => ADDED.has(row.managed) && row.enabled && suspects.some((s) => matches(row, s))) ?? null;
}

export function detailsText(crash: CrashInfo): string {
  const lines = [crash.summary, '', ...crash.details];
  if (crash.reportPath) lines.push('', crash.reportPath);
  return lines.join('\n');
}

// Whether the mod tester has anything to turn off: a mod that is on and isn't one the launcher
// itself needs (its own mod and what that requires).
export function testableMods(rows: readonly ModEntry[]): boolean {
  return rows.some((r) => r.enabled && r.managed !== 'quarven' && r.managed !== 'required');
}
