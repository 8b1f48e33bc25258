// The page-wide record every screen reads: where the user is, who is signed in, and the
// versions, requests and dialogs of the launch flow. The operations that change each group
// sit in nav, session and game.

// From the back end: auth::Profile
export interface Profile {
  id: string;
  name: string;
  [field: string]: unknown;
}

// From the back end: auth::AuthStatus
export interface AuthStatus {
  configured?: boolean;
  loggedIn: boolean;
  profile: Profile | null;
  error?: string | null;
}

// From the back end: auth::AccountEntry
export interface Account {
  id: string;
  name: string;
}

// From the back end: auth::AccountList
export interface AccountList {
  active: string | null;
  accounts: Account[];
}

// From the back end: api::VersionEntry
export interface VersionEntry {
  mc: string;
  installed: boolean;
  [field: string]: unknown;
}

// From the back end: instances::InstanceEntry
export interface InstanceEntry {
  id: string;
  mc: string;
  name: string;
  loader?: string | null;
  loaderVersion?: string | null;
  installed: boolean;
  [field: string]: unknown;
}

// From the back end: instances::VersionList
export interface VersionList {
  recommended: string[];
  versions: VersionEntry[];
  instances: InstanceEntry[];
  [field: string]: unknown;
}

export interface SetupChoices {
  preset: string | null;
  mods: string[];
  shaders: string[];
  resourcePacks: string[];
  extraMods: string[];
  settingsFrom: string | null;
  cloud: boolean;
}

interface PickerRequest {
  mc: string;
  initial: string[] | null;
  resolve: (slugs: string[] | null) => void;
}

interface SetupRequest {
  mc: string;
  action: 'play' | 'install';
  resolve: (choices: SetupChoices | null) => void;
}

// From the back end: modcheck::ModIssue
export interface ModIssue {
  kind: string;
  file: string;
  name: string;
  other: string | null;
  // A duplicate's two copies: `file` with `version` is the one its fix turns off, the kept one
  // is `otherFile` with `otherVersion`.
  version?: string;
  otherFile?: string;
  otherVersion?: string;
}

interface ModCheck {
  mc: string;
  server: string | null;
  serverName: string | null;
  issues: ModIssue[];
}

interface CrashReport {
  mc: string | null;
  summary: string;
  details: string[];
  reportPath: string | null;
}

// From the back end: shortcut::PlayRequest
export interface PlayRequest {
  mc: string;
  server: string | null;
}

export interface LastJoin {
  server: string;
  mc: string;
  name: string;
}

export const AppState = $state({
  // Navigation
  page: 'home',
  back: 'home',
  profileTrail: [] as string[],
  changelogVersion: null as string | null,

  // Sign-in
  auth: null as AuthStatus | null,
  authError: null as string | null,
  authNotice: null as string | null,
  accounts: null as AccountList | null,
  addAccountOpen: false,

  // Versions and the launch flow
  versions: null as VersionList | null,
  versionsError: null as string | null,
  selected: null as string | null,
  picker: null as PickerRequest | null,
  setup: null as SetupRequest | null,
  modCheck: null as ModCheck | null,
  crash: null as CrashReport | null,
  logOpen: false,
  pendingPlay: null as PlayRequest | null,
  lastJoin: null as LastJoin | null,
});
