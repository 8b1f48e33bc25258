// The account page's tabs, in their order; each shows once its component is registered. A tab
// gets the account's record (`info`) and the page's reload (`onchange`).
import type { Component } from 'svelte';
import { SvelteMap } from 'svelte/reactivity';
import type { IconName } from '../../components/iconPaths';

export type AccountTab =
  | 'overview'
  | 'features'
  | 'profiles'
  | 'friends'
  | 'fights'
  | 'credits'
  | 'achievements'
  | 'shares'
  | 'gallery'
  | 'data';

export const ACCOUNT_TABS: readonly { id: AccountTab; label: string; icon: IconName }[] = [
  { id: 'overview', label: 'me.tab.overview', icon: 'users' },
  { id: 'features', label: 'me.tab.features', icon: 'sliders' },
  { id: 'profiles', label: 'me.tab.profiles', icon: 'copy' },
  { id: 'friends', label: 'me.tab.friends', icon: 'userplus' },
  { id: 'fights', label: 'me.tab.fights', icon: 'bolt' },
  { id: 'credits', label: 'me.tab.credits', icon: 'coin' },
  { id: 'achievements', label: 'me.tab.achievements', icon: 'star' },
  { id: 'shares', label: 'me.tab.shares', icon: 'external' },
  { id: 'gallery', label: 'me.tab.gallery', icon: 'gallery' },
  { id: 'data', label: 'me.tab.data', icon: 'key' },
];

// eslint-disable-next-line @typescript-eslint/no-explicit-any
const tabs = new SvelteMap<AccountTab, Component<any>>();

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function registerAccountTab(id: AccountTab, component: Component<any>): void {
  tabs.set(id, component);
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function accountTabOf(id: AccountTab): Component<any> | null {
  return tabs.get(id) ?? null;
}

export function shownAccountTabs() {
  return ACCOUNT_TABS.filter((t) => tabs.has(t.id));
}
