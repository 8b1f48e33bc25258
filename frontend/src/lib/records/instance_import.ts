// An installation import's progress event.

export type Mode = 'merge' | 'replace' | 'skip' | 'rename';

// From the back end: instance_import::Progress
export interface Progress {
  item?: string | null;
  name: string;
  done: number;
  total: number;
}

// From the back end: instance_import::Scan
export interface Scan {
  source: SourceEntry;
  items: ScanItem[];
}

// From the back end: instance_import::ScanItem
export interface ScanItem {
  item: string;
  count: number;
  size: number;
  conflicts: number;
  available: boolean;
  note?: 'versionDiffers' | 'versionUnknown' | null;
  modes: Mode[];
}

// From the back end: instance_import::Report
export interface Report {
  items: ItemReport[];
  backup?: string | null;
}

// From the back end: instance_import::SourceEntry
export interface SourceEntry {
  id: string;
  kind: string;
  name: string;
  mcVersion?: string | null;
  lastPlayed: number;
  running: boolean;
}

// From the back end: instance_import::ItemReport
export interface ItemReport {
  item: string;
  copied: number;
  skipped: number;
  renamed: number;
  replaced: number;
}
