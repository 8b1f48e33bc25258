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
