// The tabs of the worlds page, in their order; each shows once its component is registered.
import type { Component } from 'svelte';
import { SvelteMap } from 'svelte/reactivity';
import type { WorldsTab } from '../../lib/state/worlds.svelte';

export const WORLDS_TABS: readonly { id: WorldsTab; label: string; desc: string }[] = [
  { id: 'worlds', label: 'worlds.tab.worlds', desc: 'worlds.desc.worlds' },
  { id: 'screenshots', label: 'worlds.tab.screenshots', desc: 'worlds.desc.screenshots' },
  { id: 'logs', label: 'worlds.tab.logs', desc: 'worlds.desc.logs' },
];

// eslint-disable-next-line @typescript-eslint/no-explicit-any
const tabs = new SvelteMap<WorldsTab, Component<any>>();

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function registerWorldsTab(id: WorldsTab, component: Component<any>): void {
  tabs.set(id, component);
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function worldsTabOf(id: WorldsTab): Component<any> | null {
  return tabs.get(id) ?? null;
}

export function shownWorldsTabs() {
  return WORLDS_TABS.filter((t) => tabs.has(t.id));
}

// A tab that isn't there yet shows the worlds tab; the choice itself is kept.
export function worldsTabToShow(tab: WorldsTab): WorldsTab {
  return tabs.has(tab) ? tab : 'worlds';
}
