// Release-note text as blocks of plain text: headings, lists of points and paragraphs. Markers
// are only read, never turned into markup.
type NoteBlock =
  | { kind: 'heading'; text: string }
  | { kind: 'list'; items: string[] }
  | { kind: 'paragraph'; text: string };

// Emphasis and code marks give way to their inner text.
function plainNote(text: string): string {
  return text.replace(/\*\*(.+?)\*\*/g, '$1').replace(/`([^`]+)`/g, '$1');
}

export function noteBlocks(text: string | null | undefined): NoteBlock[] {
  const blocks: NoteBlock[] = [];
  for (const raw of String(text ?? '').split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) continue;
    if (/^#{1,6}\s/.test(line)) {
      blocks.push({ kind: 'heading', text: plainNote(line.replace(/^#+\s+/, '')) });
    } else if (/^[-*]\s/.test(line)) {
      const item = plainNote(line.slice(2).trim());
      const last = blocks.at(-1);
      if (last?.kind === 'list') last.items.push(item);
      else blocks.push({ kind: 'list', items: [item] });
    } else {
      blocks.push({ kind: 'paragraph', text: plainNote(line) });
    }
  }
  return blocks;
}
