// The modpacks records as the back end sends them.

export type PackSource = 'modrinth' | 'curseforge';

// From the back end: modpacks::ModpackVersion
export interface ModpackVersion {
  id: string;
  name: string;
  releaseType: string;
  mcVersions: string[];
  loaders: string[];
  date: string;
  size: number;
  manualUrl?: string | null;
}

// From the back end: modpacks::ModpackHit
export interface ModpackHit {
  source: PackSource;
  id: string;
  name: string;
  author: string | null;
  description: string;
  iconUrl: string | null;
  downloads: number;
  mcVersions: string[];
  loaders: string[];
  url: string;
}

// From the back end: modpacks::ModpackDownload
export interface ModpackDownload {
  path: string | null;
  name: string;
  manualUrl: string | null;
}

// From the back end: modpacks::ModpackSearch
export interface ModpackSearch {
  available: boolean;
  total: number;
  results: ModpackHit[];
}
