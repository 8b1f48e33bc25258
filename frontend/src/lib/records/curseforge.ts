// What adding CurseForge content answers.

// From the back end: curseforge::CfManual
export interface CfManual {
  modId: number;
  url: string;
}

// The files added, and those CurseForge lets only its own site hand out.
// From the back end: curseforge::CfInstall
export interface CfInstall {
  added: string[];
  manual: CfManual[];
}

// From the back end: curseforge::CfHit
export interface CfResult {
  id: number;
  name: string;
  description: string;
  iconUrl: string | null;
  downloads: number;
  installed: boolean;
  authors?: string[];
  url: string;
}

// From the back end: curseforge::CfSearch
export interface CfSearch {
  available: boolean;
  total: number;
  results: CfResult[];
}
