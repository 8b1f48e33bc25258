import type { ServerFile } from '../../lib/generated/records/hostadmin';
// The server file browser's rules, apart from the component: paths from the listed names,
// the path bar, whether the editor holds changes, and what the section's body shows.

export interface FilesState {
  // The folder's names from the server folder down; empty at the root.
  folder: string[];
  entries: ServerFile[] | null;
  error: string | null;
  // The path of the file in the editor; null while the browser shows.
  open: string | null;
  text: string;
  saved: string;
  saving: boolean;
}

// A path is only ever names the back end listed, joined by "/"; the root is "".
export function pathOf(folder: readonly string[], name?: string): string {
  return (name === undefined ? folder : [...folder, name]).join('/');
}

export function hasChanges(s: Pick<FilesState, 'open' | 'text' | 'saved'>): boolean {
  return s.open !== null && s.text !== s.saved;
}

export type Crumb =
  | { kind: 'root'; label: string; to: string[] }
  | { kind: 'folder'; label: string; to: string[] }
  | { kind: 'file'; label: string };

// The path bar: the server's name for the root, each folder up to itself, then the open file.
export function crumbs(serverName: string, folder: readonly string[], open: string | null): Crumb[] {
  const out: Crumb[] = [{ kind: 'root', label: serverName, to: [] }];
  folder.forEach((name, i) => out.push({ kind: 'folder', label: name, to: folder.slice(0, i + 1) }));
  if (open !== null) out.push({ kind: 'file', label: open.split('/').pop() ?? open });
  return out;
}

export type FilesBody = 'editor' | 'error' | 'skeleton' | 'empty' | 'rows';

// What the body shows; the first that holds wins.
export function filesBody(s: Pick<FilesState, 'open' | 'error' | 'entries'>): FilesBody {
  if (s.open !== null) return 'editor';
  if (s.error !== null) return 'error';
  if (s.entries === null) return 'skeleton';
  if (!s.entries.length) return 'empty';
  return 'rows';
}
