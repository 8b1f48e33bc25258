// The picks records as the back end sends them.

export type PickKind = 'mod' | 'resourcepack' | 'shader';

// From the back end: picks::Listed
export interface ListingRow {
  slug: string;
  kind: PickKind;
  note: string;
}

// From the back end: picks::Pick
export interface Pick {
  slug: string;
  id: string;
  kind: PickKind;
  note: string;
  name: string;
  description: string;
  iconUrl: string | null;
  downloads: number;
  available: boolean;
}

// From the back end: picks::PicksView
export interface PicksView {
  picks: Pick[];
  ageSecs: number;
}
