// Places of the servers page that other screens fill, by name; an empty slot shows nothing.
// Sections of the dashboard ("players", "content", "backups", "files", "settings",
// "properties") get {server, running, playit, onchanged, onlink, totalMemoryMb}; the cards
// "tunnelAccount" (under the list: {playit, onreload, anyPublic}), "publicAddress" (the third
// information card: {server, running, playit, onchanged, onsettings}) and "resources" (while
// the server is active: {server}); "makePublic" (in the settings section, before the danger
// zone: {server, active, playit, onchanged, onlink}); and "create", the creation dialog
// ({onclose, oncreated}).
import { getContext, setContext, type Component } from 'svelte';
import { SvelteMap } from 'svelte/reactivity';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
const slots = new SvelteMap<string, Component<any>>();

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function registerServerSlot(name: string, component: Component<any>): void {
  slots.set(name, component);
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function serverSlot(name: string): Component<any> | null {
  return slots.get(name) ?? null;
}

const KEPT = Symbol('serverSectionState');

// Called by the dashboard: what its sections keep across visits to its other sections lives
// as long as the dashboard.
export function keepSectionState(): void {
  setContext(KEPT, new Map<string, unknown>());
}

// A section's kept record, made on its first visit; outside a dashboard a new one each time.
export function keptState<T>(name: string, make: () => T): T {
  const kept = getContext<Map<string, unknown> | undefined>(KEPT);
  if (!kept) return make();
  if (!kept.has(name)) kept.set(name, make());
  return kept.get(name) as T;
}
