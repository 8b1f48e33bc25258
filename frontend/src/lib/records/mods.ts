// An installation's own settings as the back end answers them.

// From the back end: mods::Instance
export interface InstanceRecord {
  optimizations: string[] | null;
  shaders: string[];
  resourcePacks: string[];
  mods: string[];
  name?: string;
  memoryMb?: number;
  jvmArgs?: string;
  javaPath?: string;
  notes?: string;
  icon?: string;
  playSeconds?: number;
  lastPlayed?: number;
}

// From the back end: mods::SearchHit
export interface SearchHit {
  slug: string;
  name: string;
  description: string;
  iconUrl?: string | null;
  downloads: number;
  installed: boolean;
}
