// The page-wide record every screen reads: where the user is, who is signed in, and the
// versions, requests and dialogs of the launch flow. The operations that change each group
// sit in nav, session and game.
import type { AccountList, AuthStatus } from '../generated/records/auth';
import type { CrashInfo } from '../generated/records/crash';
import type { VersionList } from '../generated/records/instances';
import type { ModIssue } from '../generated/records/modcheck';
import type { PlayRequest } from '../generated/records/shortcut';

// Who is signed in: as auth_status answers it, or as the page sets it itself after a sign-in
// or a failed check (without a failure's text).
export type SignInState = Omit<AuthStatus, 'error'> & Partial<Pick<AuthStatus, 'error'>>;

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

interface ModCheck {
  mc: string;
  server: string | null;
  serverName: string | null;
  issues: ModIssue[];
}

// A crash as the dialog shows it: what the game left, and which installation it was.
type CrashReport = CrashInfo & { mc: string | null };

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
  auth: null as SignInState | null,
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
