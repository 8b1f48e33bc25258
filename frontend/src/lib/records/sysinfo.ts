// The sysinfo records as the back end sends them.

// From the back end: sysinfo::SystemInfo
export interface SystemInfo {
  totalMemoryMb?: number;
  javaReady?: string[];
  os?: string;
  keyring?: string;
}
