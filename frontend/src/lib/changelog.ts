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
  const sections: ChangelogSection[] = [];
  let open: { version: string; lines: string[] } | null = null;
  const close = () => {
    if (open) sections.push({ version: open.version, notes: open.lines.join('\n').trim() });
    open = null;
  };
  for (const line of text.split(/\r?\n/)) {
    const trimmed = line.trim();
    const version = SECTION.exec(trimmed);
    if (version) {
      close();
      open = { version: version[1], lines: [] };
    } else if (OTHER_HEADING.test(trimmed)) {
      close();
    } else if (open) {
      (open as { lines: string[] }).lines.push(line);
    }
  }
  close();
  return sections;
}
