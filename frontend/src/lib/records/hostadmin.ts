// The hostadmin records as the back end sends them.

// From the back end: hostadmin::PlayerLists
export interface PlayerLists {
  ops: string[];
  whitelist: string[];
  banned: string[];
  whitelistOn: boolean;
}

// One row of a server folder, as the back end lists it.
// From the back end: hostadmin::ServerFile
export interface FileEntry {
  name: string;
  dir: boolean;
  bytes: number;
  text: boolean;
}

// From the back end: hostadmin::Backup
export interface Backup {
  file: string;
  bytes: number;
  created: number;
}

// From the back end: hostadmin::NewBackup
export interface NewBackup {
  backups: Backup[];
  skipped: string[];
}
