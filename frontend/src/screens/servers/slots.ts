// Places of the servers page that other screens fill, by name; an empty slot shows nothing.
// Sections of the dashboard ("players", "content", "backups", "files", "settings",
// "properties") get {server, running, playit, onchanged, onlink, totalMemoryMb}; the cards
// "tunnelAccount" (under the list: {playit, onreload}), "publicAddress" (the third
// information card: {server, running, playit, onchanged, onsettings}) and "resources" (while
// the server is active: {server}); and "create", the creation dialog ({onclose, oncreated}).
import type { Component } from 'svelte';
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
