// A pack export's and a pack import's progress events.

// From the back end: instance_pack::ExportProgress
export interface ExportProgress {
  name: string;
  done: number;
  total: number;
}

// The step is one of the import page's steps ("download", "create", "minecraft", "files",
// "overrides", "finish"); a text it doesn't know counts as no progress.
// From the back end: instance_pack::ImportProgress
export interface ImportProgress {
  step: string;
  stage: string;
  done: number;
  total: number;
  bytesDone: number;
  bytesTotal: number;
  netBytes: number;
  finished?: string | null;
  instance?: string;
}

// From the back end: instance_pack::ManualFile
export interface ManualFile {
  fileId: number;
  name: string;
  fileName: string;
  url: string;
  missing: boolean;
}

// From the back end: instance_pack::ExportPlan
export interface ExportPlan {
  linked: number;
  custom: CustomFile[];
  lookupFailed: boolean;
}

// From the back end: instance_pack::ExportScan
export interface ExportScan {
  name: string;
  items: ExportItem[];
  worlds: WorldInfo[];
  builtin: number;
}

// From the back end: instance_pack::ImportDone
export interface ImportDone {
  id: string;
  name: string;
  mc: string;
  duplicates: string[];
  manual?: ManualFile[];
}

// From the back end: instance_pack::WorldInfo
export interface WorldInfo {
  folder: string;
  size: number;
}

// From the back end: instance_pack::CustomFile
export interface CustomFile {
  path: string;
  item: string;
  size: number;
}

// From the back end: instance_pack::ExportItem
export interface ExportItem {
  item: string;
  count: number;
  size: number;
}

// From the back end: instance_pack::ExportDone
export interface ExportDone {
  path: string;
  size: number;
  linked: number;
  files: number;
}

// From the back end: instance_pack::PackInfo
export interface PackInfo {
  fileName: string;
  name: string;
  mc: string;
  loader: string;
  loaderVersion?: string | null;
  problem?: 'loader' | 'version' | 'quarven' | null;
  foreignHosts: string[];
  customJars: string[];
  worlds: number;
  mods: number;
  size: number;
  // null when the pack doesn't give every file's size
  downloadSize: number | null;
  downloads: number;
  quarven: boolean;
  profile: boolean;
}

// From the back end: instance_pack::ManualPlaced
export interface ManualPlaced {
  placed: string[];
  unmatched: string[];
  left: ManualFile[];
}
