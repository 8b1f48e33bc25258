// The player's game setup saved by Cloud Backup, as the account page edits it. It lives as long
// as the page, so leaving and reopening the account page keeps unsaved changes; it belongs to one
// account and starts over for another.
import { webAccountApi } from '../commands';
import { tr } from '../i18n.svelte';
import { meErrorText } from '../meErrors';
import { toast } from './toasts.svelte';

const CONFIG_PATH = '/v1/me/config';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type SetupConfig = Record<string, any>;

export const SetupStore = $state({
  owner: null as string | null,
  // The signed-in player the store was last set up for; another one drops it whole.
  player: null as string | null,
  loading: false,
  loaded: false,
  saving: false,
  dirty: false,
  error: null as string | null,
  none: false,
  config: null as SetupConfig | null,
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  modules: [] as any[],
  saved: 0,
  source: null as string | null,
  editing: null as { name: string; data: SetupConfig } | null,
});

// Bumped by every reset, so an answer asked for before it is dropped; loads are counted so only
// the latest one's answer counts.
let epoch = 0;
let loads = 0;

const isObject = (v: unknown): v is SetupConfig => typeof v === 'object' && v !== null && !Array.isArray(v);

export function resetSetup(owner: string | null): void {
  epoch += 1;
  Object.assign(SetupStore, {
    owner,
    loading: false,
    loaded: false,
    saving: false,
    error: null,
    none: false,
    config: null,
    modules: [],
    dirty: false,
    editing: null,
  });
}

// A change of signed-in player: the old player's setup, unsaved changes included, is dropped and
// can never be sent under the new player's login.
export function setSetupPlayer(player: string | null): void {
  if (player === SetupStore.player) return;
  resetSetup(null);
  SetupStore.player = player;
}

// Only a JSON object is a configuration; any other text is no backup.
export function parseSetup(text: unknown): SetupConfig | null {
  if (typeof text !== 'string') return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(parsed)) return null;
  if (!isObject(parsed.modules)) parsed.modules = {};
  return parsed;
}

export async function loadSetup(): Promise<void> {
  const mine = ++loads;
  const owner = epoch;
  const current = () => mine === loads && owner === epoch;
  SetupStore.loading = true;
  SetupStore.error = null;
  try {
    const answer = await webAccountApi.get(CONFIG_PATH);
    if (!current()) return;
    const config = parseSetup(answer?.config);
    SetupStore.config = config;
    SetupStore.none = config === null;
    SetupStore.modules = Array.isArray(answer?.schema?.modules) ? answer.schema.modules : [];
    SetupStore.saved = typeof answer?.saved === 'number' ? answer.saved : 0;
    SetupStore.source = typeof answer?.source === 'string' ? answer.source : null;
  } catch (failure) {
    if (!current()) return;
    const text = meErrorText(failure);
    const lower = text.toLowerCase();
    if (lower.includes('no backup') || lower.includes('not found')) {
      SetupStore.none = true;
      SetupStore.config = null;
    } else {
      SetupStore.error = text;
    }
  }
  SetupStore.dirty = false;
  SetupStore.editing = null;
  SetupStore.loading = false;
  SetupStore.loaded = true;
}

export async function saveSetup(): Promise<void> {
  if (SetupStore.config === null || SetupStore.saving) return;
  const mine = epoch;
  SetupStore.saving = true;
  try {
    await webAccountApi.post(CONFIG_PATH, { config: JSON.stringify($state.snapshot(SetupStore.config)) });
    if (mine !== epoch) return;
    toast.ok(tr('me.setup.savedHint'), tr('me.setup.saved'));
    await loadSetup();
  } catch (failure) {
    if (mine === epoch) toast.error(meErrorText(failure), tr('me.setup.saveFailed'));
  } finally {
    if (mine === epoch) SetupStore.saving = false;
  }
}

// Drops every unsaved change.
export function discardSetup(): Promise<void> {
  return loadSetup();
}
