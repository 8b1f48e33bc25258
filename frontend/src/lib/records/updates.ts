// The updates records as the back end sends them.

// From the back end: updates::UpdateItem
export interface UpdateItem {
  key: string;
  kind: 'mod' | 'resourcepack' | 'shader';
  name: string;
  iconUrl: string | null;
  enabled: boolean;
  from: string;
  to: string;
}

// From the back end: updates::UpdateResult
export interface ApplyAnswer {
  updated: string[];
  failed: string[];
}
