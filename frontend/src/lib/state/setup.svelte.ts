// The player's game setup saved by Cloud Backup, as the account page edits it. It lives as long
// as the page, so leaving and reopening the account page keeps unsaved changes; it belongs to one
// account and starts over for another.
import { errorCode } from '../backend';
import { webAccountApi } from '../commands';
import { copyName, GAME_NAME, settingInput, type SchemaSetting } from '../community/setupValues';
import { ERROR_CODES } from '../generated/errors';
import { activeLocale, tr } from '../i18n.svelte';
import { objectOr, type Raw } from '../json';
import { meErrorText } from '../meErrors';
import { toast } from './toasts.svelte';

const CONFIG_PATH = '/v1/me/config';
// The service's answer for the setup, read with care: any part may be missing.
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
    const answer = objectOr(await webAccountApi.get(CONFIG_PATH));
    if (!current()) return;
    const config = parseSetup(answer.config);
    SetupStore.config = config;
    SetupStore.none = config === null;
    const modules = objectOr(answer.schema).modules;
    SetupStore.modules = Array.isArray(modules) ? modules : [];
    SetupStore.saved = typeof answer.saved === 'number' ? answer.saved : 0;
    SetupStore.source = typeof answer.source === 'string' ? answer.source : null;
  } catch (failure) {
    if (!current()) return;
    if (errorCode(failure) === ERROR_CODES.NOT_FOUND) {
      SetupStore.none = true;
      SetupStore.config = null;
    } else {
      SetupStore.error = meErrorText(failure);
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

// ---- Editing. Keys come from the saved configuration and the schema, so they are read only as
// own keys, and a name every object already has ("__proto__", "constructor", "toString") is never
// written: no name reaches an object's prototype, and the page's reactive records could not hold
// such a key anyway.

const own = (obj: SetupConfig, key: string): unknown => (Object.hasOwn(obj, key) ? obj[key] : undefined);

const writable = (key: string) => !(key in Object.prototype);

function put(obj: SetupConfig, key: string, value: unknown): boolean {
  if (!writable(key)) return false;
  obj[key] = value;
  return true;
}

function remove(obj: SetupConfig, key: string): void {
  if (Object.hasOwn(obj, key)) delete obj[key];
}

// The map under `key`, made when it is missing or no object.
function mapOf(obj: SetupConfig, key: string): SetupConfig {
  const found = own(obj, key);
  if (isObject(found)) return found;
  if (!put(obj, key, {})) return {};
  return obj[key];
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Feature = Record<string, any>;

// The edited profile's features, else the configuration's.
export function currentModules(): SetupConfig {
  const holder = SetupStore.editing ? SetupStore.editing.data : SetupStore.config;
  if (!holder) return {};
  return mapOf(holder, 'modules');
}

function entryOf(feature: Feature): SetupConfig | null {
  const entry = own(currentModules(), String(feature.id));
  return isObject(entry) ? entry : null;
}

export function featureEnabled(feature: Feature): boolean {
  const enabled = entryOf(feature)?.enabled;
  return typeof enabled === 'boolean' ? enabled : feature.default === true;
}

export function markChanged(): void {
  const editing = SetupStore.editing;
  if (editing && SetupStore.config) {
    put(mapOf(SetupStore.config, 'profiles'), editing.name, JSON.stringify($state.snapshot(editing.data)));
  }
  SetupStore.dirty = true;
}

export function toggleFeature(feature: Feature): void {
  if (!SetupStore.config) return;
  const enabled = featureEnabled(feature);
  const entry = mapOf(currentModules(), String(feature.id));
  entry.enabled = !enabled;
  markChanged();
}

export function settingValue(feature: Feature, setting: SchemaSetting): unknown {
  const settings = entryOf(feature)?.settings;
  const value = isObject(settings) ? own(settings, String(setting.id)) : undefined;
  return value === undefined ? setting.default : value;
}

// Only a value in the setting's own form is written; anything else leaves the setting as it was.
export function setSetting(feature: Feature, setting: SchemaSetting, value: unknown): boolean {
  if (!SetupStore.config) return false;
  const clean = settingInput(setting, value);
  if (clean === undefined) return false;
  const entry = mapOf(currentModules(), String(feature.id));
  put(mapOf(entry, 'settings'), String(setting.id), clean);
  markChanged();
  return true;
}

// ---- Profiles: name → the profile's configuration as JSON text.

// The configuration's map under `key`, or null when there is none; never made here.
function savedMap(key: 'profiles' | 'friends'): SetupConfig | null {
  const found = SetupStore.config ? own(SetupStore.config, key) : undefined;
  return isObject(found) ? found : null;
}

const profilesMap = () => savedMap('profiles');

export function profileNames(): string[] {
  const profiles = profilesMap();
  if (!profiles) return [];
  const collator = new Intl.Collator(activeLocale());
  return Object.keys(profiles).sort(collator.compare);
}

export function editProfile(name: string): boolean {
  const profiles = profilesMap();
  const text = profiles ? own(profiles, name) : undefined;
  if (typeof text !== 'string') return false;
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return false;
  }
  if (!isObject(data)) return false;
  if (!isObject(data.modules)) put(data, 'modules', {});
  SetupStore.editing = { name, data };
  return true;
}

export function stopEditing(): void {
  SetupStore.editing = null;
}

export function loadsNext(name: string): boolean {
  return SetupStore.config !== null && own(SetupStore.config, 'loadProfile') === name;
}

export function loadProfileNext(name: string): void {
  if (!SetupStore.config || loadsNext(name)) return;
  put(SetupStore.config, 'loadProfile', name);
  SetupStore.dirty = true;
  toast.info(tr('me.profiles.loadHint', { name }));
}

// Moves a profile; "taken" when another one has the name, "same" when nothing changes.
export function renameProfile(name: string, typed: string): 'renamed' | 'same' | 'taken' {
  const profiles = profilesMap();
  const next = typed.trim();
  if (!profiles || !Object.hasOwn(profiles, name) || next === '' || next === name || !writable(next)) return 'same';
  if (Object.hasOwn(profiles, next)) {
    toast.error(tr('me.profiles.taken'));
    return 'taken';
  }
  const text = profiles[name];
  remove(profiles, name);
  put(profiles, next, text);
  if (loadsNext(name)) put(SetupStore.config!, 'loadProfile', next);
  if (SetupStore.editing?.name === name) SetupStore.editing.name = next;
  SetupStore.dirty = true;
  return 'renamed';
}

export function duplicateProfile(name: string): string | null {
  const profiles = profilesMap();
  if (!profiles || !Object.hasOwn(profiles, name)) return null;
  const copy = copyName(tr('me.profiles.copyName', { name }), (n) => Object.hasOwn(profiles, n));
  put(profiles, copy, profiles[name]);
  SetupStore.dirty = true;
  return copy;
}

export function deleteProfile(name: string): void {
  const profiles = profilesMap();
  if (!profiles || !Object.hasOwn(profiles, name)) return;
  remove(profiles, name);
  if (loadsNext(name)) remove(SetupStore.config!, 'loadProfile');
  if (SetupStore.editing?.name === name) SetupStore.editing = null;
  SetupStore.dirty = true;
}

// ---- In-game friends: player UUID → name.

export function gameFriends(): { uuid: string; name: string }[] {
  const friends = savedMap('friends');
  if (!friends) return [];
  const collator = new Intl.Collator(activeLocale());
  return Object.entries(friends)
    .map(([uuid, name]) => ({ uuid, name: String(name) }))
    .sort((a, b) => collator.compare(a.name, b.name));
}

// Looks the typed name up and adds the player as answered; true when added.
export async function addGameFriend(typed: string): Promise<boolean> {
  const name = typed.trim();
  if (!GAME_NAME.test(name)) {
    toast.error(tr('me.friends.badName'));
    return false;
  }
  const mine = epoch;
  let answer: Raw;
  try {
    answer = objectOr(await webAccountApi.get(`/v1/me/lookup-name?name=${encodeURIComponent(name)}`));
  } catch {
    answer = {};
  }
  if (mine !== epoch || !SetupStore.config) return false;
  if (typeof answer.uuid !== 'string' || !answer.uuid || typeof answer.name !== 'string' || !answer.name) {
    toast.error(tr('me.friends.unknown', { name }));
    return false;
  }
  put(mapOf(SetupStore.config, 'friends'), answer.uuid, answer.name);
  SetupStore.dirty = true;
  toast.ok(tr('me.friends.added', { name: answer.name }));
  return true;
}

export function removeGameFriend(uuid: string): void {
  const friends = savedMap('friends');
  if (!friends || !Object.hasOwn(friends, uuid)) return;
  remove(friends, uuid);
  SetupStore.dirty = true;
}
