// The packs records as the back end sends them.

// From the back end: packs::PackList
export interface PackList {
  items: PackEntry[];
  iris: boolean;
}

// From the back end: packs::ShaderSupport
export interface ShaderSupport {
  supported: boolean;
  shaderMod: string | null;
}

// From the back end: packs::PackEntry
export interface PackEntry {
  file: string;
  name: string;
  enabled: boolean;
  source: string;
  iconUrl?: string | null;
}
