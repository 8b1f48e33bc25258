// Page navigation: which page shows, where "back" leads, the trail of public profiles, the
// direction the next page slides in from, and the key of the page layer.
import { hasScreen, isOffRail, PAGES, RAIL_PAGES } from '../pages';
import { AppState } from './app.svelte';
import { needsService, type Connection } from './connection.svelte';

export const NavState = $state({ slide: 0 });

// 0 unless both pages are on the rail and differ; +1 when the new one lies further down.
function slideDirection(from: string, to: string): number {
  const a = RAIL_PAGES.findIndex((p) => p.id === from);
  const b = RAIL_PAGES.findIndex((p) => p.id === to);
  if (a < 0 || b < 0 || a === b) return 0;
  return b > a ? 1 : -1;
}

// Every change of page goes through here, so the slide is known before the page renders.
function showPage(target: string): void {
  NavState.slide = slideDirection(AppState.page, target);
  AppState.page = target;
}

export function goTo(target: string): void {
  if (target !== 'profile' && target !== 'changelog') AppState.profileTrail = [];
  showPage(target);
}

export function railPage(): string {
  return isOffRail(AppState.page) ? AppState.back : AppState.page;
}

export function rememberBack(): void {
  if (!isOffRail(AppState.page)) AppState.back = AppState.page;
}

export function openProfile(name: string): void {
  const wanted = name.trim();
  if (!wanted) return;
  rememberBack();
  if (AppState.page !== 'profile') AppState.profileTrail = [];
  const last = AppState.profileTrail.at(-1);
  if (last === undefined || last.toLowerCase() !== wanted.toLowerCase()) AppState.profileTrail.push(wanted);
  showPage('profile');
}

export function openChangelog(version: string | null = null): void {
  rememberBack();
  AppState.profileTrail = [];
  AppState.changelogVersion = version;
  showPage('changelog');
}

export function openAccount(): void {
  rememberBack();
  AppState.profileTrail = [];
  showPage('account');
}

export function goBack(): void {
  if (AppState.page === 'profile' && AppState.profileTrail.length > 1) {
    AppState.profileTrail.pop();
    return;
  }
  AppState.profileTrail = [];
  showPage(AppState.back);
}

export function currentProfileName(): string | null {
  return AppState.profileTrail.at(-1) ?? null;
}

// The page layer is rebuilt whenever this changes: on a change of page or profile, on the
// swap to and from the offline page, for home and the service pages when the connection
// comes back, and on a change of player, so no page shows one player's data to the next.
export function layerKey(
  page: string,
  profileName: string | null,
  connection: { state: Connection; epoch: number },
  player: string | null = null,
): string {
  const base = page === 'profile' ? `profile:${profileName ?? ''}` : page;
  const service = needsService(page);
  if (service && connection.state !== 'online') return `${base}:offline`;
  return `${base}:${page === 'home' || service ? connection.epoch : 0}:${player ?? ''}`;
}

interface ShortcutKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// The rail page a key press switches to, or null. Command (without Control) on macOS,
// Control elsewhere; the digit names the rail page. Pages whose screen isn't there are
// not reached.
export function shortcutPage(e: ShortcutKey, signedIn: boolean, mac: boolean): string | null {
  if (!signedIn) return null;
  const modifier = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey;
  if (!modifier || e.altKey || e.shiftKey) return null;
  const digit = Number(e.key);
  const page = PAGES.find((p) => p.digit === digit);
  return page && hasScreen(page.id) ? page.id : null;
}
