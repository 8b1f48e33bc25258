// A pack export's and a pack import's progress events.

// From the back end: instance_pack::ExportProgress
export interface ExportProgress {
  name: string;
  done: number;
  total: number;
}

// The step is one the import page knows ("download", "create", "minecraft", "files",
// "overrides", "finish"), or a newer one it shows without a place in the steps.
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
