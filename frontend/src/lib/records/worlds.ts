// The worlds' records as the back end sends them.

// From the back end: worlds::World
export interface World {
  folder: string;
  name: string;
  lastPlayed: number;
  size: number;
  mode: string | null;
  version: string | null;
  icon: string | null;
}

// From the back end: worlds::Backup
export interface Backup {
  file: string;
  world: string;
  created: number;
  size: number;
  path: string;
}

// From the back end: worlds::WorldProgress
export interface WorldProgress {
  mc: string;
  world: string;
  op: string;
  done: number;
  total: number;
}
