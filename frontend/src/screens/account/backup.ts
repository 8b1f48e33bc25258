// The facts the Cloud Backup card shows: from the loaded configuration where there is one,
// else from the account's record.
import type { SetupConfig } from '../../lib/state/setup.svelte';
import type { MeInfo } from './account';

export interface BackupFacts {
  saved: number;
  fromWebsite: boolean;
  bytes: number;
  profiles: number;
  friends: number | null;
}

const keysOf = (v: unknown) => (typeof v === 'object' && v !== null ? Object.keys(v).length : 0);

// Null when there is no backup.
export function backupFacts(
  info: MeInfo,
  store: { config: SetupConfig | null; saved: number; source: string | null },
): BackupFacts | null {
  const config = store.config;
  const backup = info.backup ?? null;
  if (!backup && !config) return null;
  const bytes = typeof backup?.bytes === 'number' ? backup.bytes : config ? JSON.stringify(config).length : 0;
  return {
    saved: (config ? store.saved : backup?.saved) || 0,
    fromWebsite: store.source === 'website',
    bytes,
    profiles: config ? keysOf(config.profiles) : Array.isArray(info.profiles) ? info.profiles.length : 0,
    friends: config ? keysOf(config.friends) : null,
  };
}
