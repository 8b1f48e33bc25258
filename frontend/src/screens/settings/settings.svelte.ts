// The settings page's working record: the launcher settings as get_settings answered them,
// changed by the cards and saved whole at once. Fields the page doesn't know ride along
// untouched, so a save never drops what a newer back end keeps there.
import { api } from '../../lib/commands';
import { errorText } from '../../lib/backend';
import { tr } from '../../lib/i18n.svelte';
import { isObject } from '../../lib/json';
import { toast } from '../../lib/state/toasts.svelte';
import type { Settings } from '../../lib/generated/records/settings';
import type { SystemInfo } from '../../lib/generated/records/sysinfo';

export const SettingsView = $state({
  settings: null as Settings | null,
  systemInfo: null as SystemInfo | null,
  loadError: null as string | null,
});

let loads = 0;

// Both asked at once; a failed system_info only means nothing is known of the machine.
export async function loadSettings(): Promise<void> {
  const mine = ++loads;
  SettingsView.loadError = null;
  SettingsView.settings = null;
  const [settings, info] = await Promise.allSettled([api.getSettings(), api.systemInfo()]);
  if (mine !== loads) return;
  SettingsView.systemInfo = info.status === 'fulfilled' && info.value && typeof info.value === 'object' ? info.value : null;
  if (settings.status === 'rejected') {
    SettingsView.loadError = errorText(settings.reason);
    return;
  }
  const record = settings.value;
  // An answer that is no record reads as one without fields.
  SettingsView.settings = isObject(record) ? record : ({} as Settings);
}

// The one save of every settings card. False tells the card to put its own change back.
export async function saveSettings(record: Settings, quiet = true): Promise<boolean> {
  try {
    await api.setSettings($state.snapshot(record));
  } catch (failure) {
    toast.error(failure, tr('settings.saveFailed'));
    return false;
  }
  if (!quiet) toast.ok(tr('common.saved'));
  return true;
}

// One field set and the whole record saved; the error toast is the only sign of a failure.
export function changeField<K extends keyof Settings>(key: K, value: Settings[K]): Promise<boolean> {
  const record = SettingsView.settings;
  if (!record) return Promise.resolve(false);
  record[key] = value;
  return saveSettings(record);
}

export interface SettingsCardProps {
  settings: Settings;
  save: typeof saveSettings;
  systemInfo: SystemInfo | null;
}
