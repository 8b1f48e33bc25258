// The shell records as the back end sends them.

// From the back end: shell::UpdateOffer
export interface UpdateOffer {
  id: number;
  version: string;
  date: string;
  body: string;
}

// From the back end: shell::page_store::Loaded
export interface Loaded {
  values: Record<string, string>;
  saved: boolean;
}

// From the back end: shell::InnerSize
export interface InnerSize {
  width: number;
  height: number;
}

// From the back end: shell::OfferedFile
export interface OfferedFile {
  url: string;
  name: string;
}

// From the back end: shell::UploadStarted
export interface UploadStarted {
  id: string;
}

// From the back end: shell::FolderListing
export interface FolderListing {
  path: string;
  parent: string | null;
  home: string;
  entries: FolderEntry[];
  more: boolean;
}

// From the back end: shell::FolderEntry
export interface FolderEntry {
  name: string;
  folder: boolean;
}
