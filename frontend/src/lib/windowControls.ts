// The window buttons the page's title bar draws, and on which side. On Windows the usual three
// at the end. In the Linux window, where the page's bar is the window's only title bar, the
// desktop's own layout, which the window hands the page before it starts (GTK's decoration
// layout: the buttons before the colon go at the start, those after it at the end). None on
// macOS, where the system draws them, nor where the system draws the title bar or in a browser.
import { isMac, isWindows } from './i18n.svelte';

export type WindowControl = 'minimize' | 'maximize' | 'close';

export interface WindowControls {
  start: WindowControl[];
  end: WindowControl[];
}

const KNOWN: readonly string[] = ['minimize', 'maximize', 'close'];

export function parseLayout(layout: string): WindowControls {
  const seen = new Set<string>();
  const side = (part: string | undefined): WindowControl[] =>
    (part ?? '')
      .split(',')
      .map((name) => name.trim())
      .filter((name) => KNOWN.includes(name) && !seen.has(name) && seen.add(name)) as WindowControl[];
  const [start, end] = layout.split(':');
  return { start: side(start), end: side(end) };
}

export function windowControls(): WindowControls {
  if (isWindows()) return { start: [], end: ['minimize', 'maximize', 'close'] };
  const layout = (window as { __quarvenWindowControls?: unknown }).__quarvenWindowControls;
  if (isMac() || typeof layout !== 'string') return { start: [], end: [] };
  return parseLayout(layout);
}
