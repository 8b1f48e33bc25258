// Typing on a drop-down, as a select takes it: letters typed within a second of each other
// make one search for the first entry that starts with them; the same letter again steps on to
// the next entry that starts with it. Disabled entries are passed over.
export const TYPE_AHEAD_MS = 1000;

export interface TypedRow {
  text: string;
  disabled: boolean;
}

export function typeAhead(now: () => number = () => Date.now()) {
  let text = '';
  let last = -Infinity;
  return {
    reset(): void {
      text = '';
      last = -Infinity;
    },
    // A search is under way: a space now belongs to it.
    busy(): boolean {
      return text !== '' && now() - last <= TYPE_AHEAD_MS;
    },
    // The row the key leads to from row `from` (-1: none), or -1 when none starts so.
    find(key: string, rows: readonly TypedRow[], from: number): number {
      const at = now();
      if (at - last > TYPE_AHEAD_MS) text = '';
      last = at;
      text += key.toLocaleLowerCase();
      const repeated = [...text].every((c) => c === text[0]);
      const wanted = repeated ? text[0] : text;
      const start = repeated ? from + 1 : Math.max(from, 0);
      for (let n = 0; n < rows.length; n++) {
        const i = (start + n) % rows.length;
        if (!rows[i].disabled && rows[i].text.toLocaleLowerCase().startsWith(wanted)) return i;
      }
      return -1;
    },
  };
}
