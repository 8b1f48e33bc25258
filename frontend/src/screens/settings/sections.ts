// The settings page's sections: their order, labels and icons, the texts the search looks
// at, the cards each one hosts, and the section the page last showed.
import type { Component } from 'svelte';
import { SvelteMap } from 'svelte/reactivity';
import type { IconName } from '../../components/iconPaths';
import { tr } from '../../lib/i18n.svelte';
import type { SettingsCardProps } from './settings.svelte';

export interface SettingsSection {
  id: string;
  label: string;
  icon: IconName;
  search: readonly string[];
}

export const settingsSections: readonly SettingsSection[] = [
  {
    id: 'general',
    label: 'settings.nav.general',
    icon: 'settings',
    search: ['lang.title', 'settings.reduceMotion', 'settings.updateOnClose', 'settings.showWhatsNew'],
  },
  {
    id: 'appearance',
    label: 'settings.look.title',
    icon: 'sparkle',
    search: [
      'settings.look.home',
      'settings.look.theme',
      'settings.look.accent',
      'settings.look.corners',
      'settings.look.headings',
      'settings.look.textSize',
      'settings.look.compactRail',
    ],
  },
  {
    id: 'game',
    label: 'settings.game',
    icon: 'play',
    search: [
      'settings.memory',
      'settings.hideWhilePlaying',
      'settings.bringBack',
      'settings.keepModsUpdated',
      'advanced.title',
      'advanced.jvmFlags',
      'advanced.ownArgs',
      'advanced.gameWindow',
      'advanced.fullscreen',
      'advanced.tray',
    ],
  },
  {
    id: 'storage',
    label: 'settings.storage.title',
    icon: 'folder',
    search: ['settings.dataFolder', 'settings.storage.instances', 'settings.storage.servers'],
  },
  { id: 'account', label: 'settings.account', icon: 'users', search: ['account.add'] },
  { id: 'connected', label: 'social.title', icon: 'globe', search: ['social.discord', 'social.shareServer', 'social.tour'] },
  { id: 'privacy', label: 'settings.nav.privacy', icon: 'lock', search: ['usage.cardTitle', 'usage.send', 'reports.send'] },
  { id: 'help', label: 'settings.nav.help', icon: 'info', search: ['feedback.title', 'discord.title'] },
];

export type SettingsCard = Component<SettingsCardProps>;

interface Registered {
  order: number;
  component: SettingsCard;
}

// Cards by section id, each list in its order. Reactive, so a card registered later shows.
const cards = new SvelteMap<string, readonly Registered[]>();

// A card of a section, placed by its order among the section's cards. A section shows only
// once a card is registered for it.
export function registerSettingsCard(section: string, order: number, component: SettingsCard): void {
  const list = (cards.get(section) ?? []).filter((c) => c.component !== component);
  cards.set(
    section,
    [...list, { order, component }].sort((a, b) => a.order - b.order),
  );
}

export function cardsOf(section: string): SettingsCard[] {
  return (cards.get(section) ?? []).map((c) => c.component);
}

// The sections with a card whose label or search texts (in the current language) contain
// the trimmed query, in any case; all of them for a blank query.
export function shownSections(query: string): SettingsSection[] {
  const q = query.trim().toLowerCase();
  return settingsSections.filter((s) => {
    if (!cards.get(s.id)?.length) return false;
    if (!q) return true;
    return [s.label, ...s.search].some((key) => tr(key).toLowerCase().includes(q));
  });
}

// The current section while it is among the shown ones, else the first shown one; with
// nothing shown the current one stays.
export function sectionToShow(shown: readonly SettingsSection[], current: string): string {
  if (shown.some((s) => s.id === current)) return current;
  return shown[0]?.id ?? current;
}

// The section last chosen, for as long as the page script runs.
let remembered = 'general';

export function rememberedSection(): string {
  return remembered;
}

export function rememberSection(id: string): void {
  remembered = id;
}
