// The properties section's rows: which show under a filter, and which a save sends.
import type { Prop } from '../../lib/generated/records/hosting';

export interface PropRow extends Prop {
  // The entry as the last load read it; null for a row added since.
  loaded: Prop | null;
  uid: number;
}

let uids = 0;

export function rowsOf(props: Prop[]): PropRow[] {
  return props.map((p) => ({ key: p.key, value: p.value, loaded: { key: p.key, value: p.value }, uid: ++uids }));
}

export function newRow(): PropRow {
  return { key: '', value: '', loaded: null, uid: ++uids };
}

// Rows whose key holds the trimmed filter, in any case, in their place in the full list.
export function filterRows(rows: PropRow[], filter: string): PropRow[] {
  const wanted = filter.trim().toLowerCase();
  return wanted ? rows.filter((r) => r.key.toLowerCase().includes(wanted)) : rows;
}

// Only new or changed rows with a key: the back end merges, so a row sent as it was loaded
// would write back a value another card has changed since.
export function changedRows(rows: PropRow[]): Prop[] {
  return rows
    .filter((r) => r.key.trim() !== '' && (r.loaded === null || r.loaded.key !== r.key || r.loaded.value !== r.value))
    .map((r) => ({ key: r.key, value: r.value }));
}
