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
