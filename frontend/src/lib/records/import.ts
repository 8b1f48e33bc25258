// A launcher import's progress event.

// From the back end: import::ImportProgress
export interface ImportProgress {
  message: string;
  done: number;
  total: number;
}

// From the back end: import::ImportConflicts
export interface ImportConflicts {
  worlds: string[];
  files: string[];
}

// From the back end: import::ImportResult
export interface ImportResult {
  copied: number;
  skipped: number;
  worlds: string[];
}

// From the back end: import::ImportSource
export interface ImportSource {
  id: string;
  kind: string;
  name: string;
  path: string;
  mcVersion: string | null;
  worlds: ImportWorld[];
  options: boolean;
  servers: boolean;
  resourcepacks: number;
  shaderpacks: number;
  screenshots: number;
}

// From the back end: import::SourceWorld
export interface ImportWorld {
  folder: string;
  name: string;
  lastPlayed: number;
  size: number;
}
