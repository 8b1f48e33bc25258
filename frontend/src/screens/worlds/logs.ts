// The logs tab's rules, apart from its markup: line levels, the lines a filter and a search
// keep, search marks, the names of log files, which file to show and the support copy.
import { formatNumber } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import type { LogFile } from '../../lib/generated/records/logs';

export type Level = 'err' | 'warn' | 'debug' | '';
export type LevelFilter = 'all' | 'warn' | 'err';

export interface LogLine {
  n: number;
  text: string;
  level: Level;
}

export const MAX_SHOWN = 5000;

const ERR_TAG = /\/(ERROR|FATAL)\]|\[(ERROR|FATAL)\]|\b(ERROR|FATAL|SEVERE)\b/;
const STACK = /^\s+at\s|^\s*Caused by:|^\s*\.\.\. \d+ more|^[\w.$]+(Exception|Error)(:|$)/;
const WARN_TAG = /\/WARN\]|\[WARN\]|\bWARN(ING)?\b/;
const DEBUG_TAG = /\/(DEBUG|TRACE)\]|\[(DEBUG|TRACE)\]/;
const LAUNCHER_TROUBLE = /\bfailed\b|couldn't/i;

// The launcher's own log has no levels: its failures read as warnings there.
export function classifyLogLine(line: string, previous: Level, launcherLog: boolean): Level {
  if (ERR_TAG.test(line) || STACK.test(line)) return 'err';
  if (WARN_TAG.test(line)) return 'warn';
  if (DEBUG_TAG.test(line)) return 'debug';
  if (previous === 'err' && line.trim() !== '' && !line.startsWith('[')) return 'err';
  if (launcherLog && LAUNCHER_TROUBLE.test(line)) return 'warn';
  return '';
}

export function logLines(text: string, launcherLog: boolean): LogLine[] {
  const pieces = text.split('\n');
  if (pieces[pieces.length - 1] === '') pieces.pop();
  const lines: LogLine[] = [];
  let previous: Level = '';
  pieces.forEach((piece, i) => {
    previous = classifyLogLine(piece, previous, launcherLog);
    lines.push({ n: i + 1, text: piece, level: previous });
  });
  return lines;
}

export function logCounts(lines: readonly LogLine[]): { errors: number; warnings: number } {
  let errors = 0;
  let warnings = 0;
  for (const line of lines) {
    if (line.level === 'err') errors++;
    else if (line.level === 'warn') warnings++;
  }
  return { errors, warnings };
}

// Plain substring search on lower-cased text: what the user types is never a pattern.
export function keptLines(lines: readonly LogLine[], filter: LevelFilter, search: string): LogLine[] {
  const wanted = search.trim().toLowerCase();
  return lines.filter((line) => {
    if (filter === 'err' && line.level !== 'err') return false;
    if (filter === 'warn' && line.level !== 'err' && line.level !== 'warn') return false;
    return wanted === '' || line.text.toLowerCase().includes(wanted);
  });
}

// The kept lines the viewer shows (at most the last MAX_SHOWN), and the counts of the note
// that says the log is cut, or null when it isn't.
export function shownPart(kept: readonly LogLine[], truncated: boolean): { shown: LogLine[]; note: { shown: number; total: string } | null } {
  const shown = kept.length > MAX_SHOWN ? kept.slice(kept.length - MAX_SHOWN) : [...kept];
  const cut = truncated || kept.length > shown.length;
  return { shown, note: cut ? { shown: shown.length, total: formatNumber(kept.length) + (truncated ? '+' : '') } : null };
}

export interface Piece {
  text: string;
  mark: boolean;
}

// The line cut into plain and marked pieces, every occurrence of the search marked whatever
// its letter case.
export function markMatches(text: string, search: string): Piece[] {
  const wanted = search.trim().toLowerCase();
  if (wanted === '') return [{ text, mark: false }];
  // Lower-casing can change a text's length (a dotted capital I), so each lower-cased place
  // remembers where its character starts in the text.
  let lower = '';
  const origin: number[] = [];
  let place = 0;
  for (const ch of text) {
    const folded = ch.toLowerCase();
    for (let k = 0; k < folded.length; k++) origin.push(place);
    lower += folded;
    place += ch.length;
  }
  origin.push(text.length);
  const pieces: Piece[] = [];
  let from = 0;
  for (let at = lower.indexOf(wanted); at >= 0; at = lower.indexOf(wanted, at + wanted.length)) {
    const start = origin[at];
    const end = origin[at + wanted.length];
    if (start < from || end <= start) continue;
    if (start > from) pieces.push({ text: text.slice(from, start), mark: false });
    pieces.push({ text: text.slice(start, end), mark: true });
    from = end;
  }
  if (from < text.length || pieces.length === 0) pieces.push({ text: text.slice(from), mark: false });
  return pieces;
}

export function displayName(file: string): string {
  if (file === 'latest.log') return tr('logs.file.latest');
  if (file === 'launcher.log') return tr('logs.file.launcher');
  if (file === 'launcher.old.log') return tr('logs.file.launcherOld');
  return file.replace(/\.log(\.gz)?$/, '');
}

export const sameFile = (a: LogFile, b: LogFile) => a.mc === b.mc && a.file === b.file;

// The file to show after a list arrived: the one shown while it is still listed, else the
// game's latest.log, else the first file; null for an empty list.
export function chooseFile(list: readonly LogFile[], selected: LogFile | null): LogFile | null {
  if (selected) {
    const kept = list.find((f) => sameFile(f, selected));
    if (kept) return kept;
  }
  return list.find((f) => f.mc !== null && f.file === 'latest.log') ?? list[0] ?? null;
}

// The names to hide in a support copy: the signed-in player's, then every stored account's.
export function supportNames(profileName: string | null | undefined, accountNames: readonly (string | null | undefined)[]): string[] {
  return [profileName, ...accountNames].filter((n): n is string => typeof n === 'string' && n !== '');
}

export function supportText(file: LogFile, text: string): string {
  const version = file.mc !== null ? `Minecraft ${file.mc}, ` : '';
  return `Quarven Launcher log: ${version}${file.file}\n\n${text}`;
}
