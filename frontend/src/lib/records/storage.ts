// The storage records as the back end sends them.

// From the back end: storage::StorageUsage
export interface StorageUsage {
  total: number;
  game: number;
  java: number;
  downloads: number;
  other: number;
  instances: InstanceUsage[];
  servers: ServerUsage[];
}

// From the back end: storage::InstanceUsage
export interface InstanceUsage {
  id: string;
  name: string;
  bytes: number;
  mods: number;
  worlds: number;
  packs: number;
}

// From the back end: storage::ServerUsage
export interface ServerUsage {
  id: string;
  name: string;
  bytes: number;
}
