// The loaders records as the back end sends them.

// From the back end: loaders::GameVersion
export interface GameVersion {
  id: string;
  stable: boolean;
}

// From the back end: loaders::LoaderVersion
export interface LoaderVersion {
  version: string;
  stable: boolean;
  recommended: boolean;
}
