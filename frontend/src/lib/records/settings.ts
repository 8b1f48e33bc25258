// The settings records as the back end sends them.

// From the back end: settings::Settings
// To the back end: settings::Settings
export interface SettingsRecord {
  [field: string]: unknown;
  memoryMb?: number;
  closeOnLaunch?: boolean;
  keepLauncherOpen?: boolean;
  keepModsUpdated?: boolean;
  updateOnClose?: boolean;
  showWhatsNew?: boolean;
  lastVersion?: string | null;
  jvmPreset?: string;
  jvmArgs?: string;
  windowWidth?: number | null;
  windowHeight?: number | null;
  fullscreen?: boolean;
  minimizeToTray?: boolean;
}
