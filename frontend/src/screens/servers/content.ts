// The server content section's rules, apart from the component: plugins or mods, the texts
// of each, an installed item's second line, and the timings.
import { usesPlugins } from './servers';
import type { ContentItem } from '../../lib/generated/records/hostcontent';

export type ContentKind = 'plugins' | 'mods';

export function contentKind(loader: string): ContentKind {
  return usesPlugins(loader) ? 'plugins' : 'mods';
}

export const KIND_TEXTS: Record<ContentKind, { heading: string; empty: string; lead: string; placeholder: string }> = {
  plugins: {
    heading: 'srv.content.plugins',
    empty: 'srv.content.noPlugins',
    lead: 'srv.content.pluginsFor',
    placeholder: 'srv.content.searchPlugins',
  },
  mods: {
    heading: 'srv.content.mods',
    empty: 'srv.content.noMods',
    lead: 'srv.content.modsFor',
    placeholder: 'mods.searchPlaceholder',
  },
};

// How long typing rests before a search goes out.
export const SEARCH_DELAY = 320;

// "5.7.3 · A permissions plugin"; without a description the file name stands in.
export function itemLine(item: Pick<ContentItem, 'version' | 'description' | 'file'>): string {
  return (item.version ? `${item.version} · ` : '') + (item.description || item.file);
}
