// The skins records as the back end sends them.

// From the back end: skins::LibraryEntry
export interface LibraryEntry {
  file: string;
  name: string;
  variant: string;
  added: string;
  preview?: string;
}

// From the back end: skins::SkinProfile
export interface SkinProfile {
  name: string;
  skins: ProfileSkin[];
  capes: ProfileCape[];
}

// From the back end: skins::Skin
export interface ProfileSkin {
  id: string;
  url: string;
  variant: string;
  state: string;
}

// From the back end: skins::Cape
export interface ProfileCape {
  id: string;
  url: string;
  alias: string;
  state: string;
}
