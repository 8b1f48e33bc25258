// The launcher's own changelog, carried inside the page, and the reader of its sections.
import embedded from './changelog.md?raw';

export const embeddedChangelog: string = embedded;

export interface ChangelogSection {
  version: string;
  notes: string;
}

// One or more groups of decimal digits joined by dots, nothing else.
export function isVersionText(value: unknown): value is string {
  return typeof value === 'string' && /^\d+(\.\d+)*$/.test(value);
}

const SECTION = /^##\s+v?(\d+(?:\.\d+)*)$/;
const OTHER_HEADING = /^##\s/;

// The sections in text order. A "## " heading that isn't a version ends the open section, and
// what follows it (like the title and preamble before the first section) belongs to none.
export function parseChangelog(text: string = embeddedChangelog): ChangelogSection[] {
  const found: { version: string; lines: string[] }[] = [];
  let open: string[] | null = null;
  for (const line of text.split(/\r?\n/)) {
    const trimmed = line.trim();
    const version = SECTION.exec(trimmed);
    if (version) found.push({ version: version[1], lines: (open = []) });
    else if (OTHER_HEADING.test(trimmed)) open = null;
    else open?.push(line);
  }
  return found.map(({ version, lines }) => ({ version, notes: lines.join('\n').trim() }));
}
