// The notifications centre: lasting notices the page finds by itself while a player is signed
// in (a new client-mod version, friend requests, unlocked cosmetics, the Monday recap), kept
// across restarts, and where a click on one leads.
import { api } from '../commands';
import { translate, type Params } from '../i18n-core';
import { activeLanguage, tables } from '../i18n.svelte';
import { isObject, objectOr } from '../json';
import type { CosmeticItem, ListField } from '../community/cosmetics';
import { hasScreen } from '../pages';
import { AppState } from './app.svelte';
import { GameState } from './game.svelte';
import { goTo, openChangelog, openProfile } from './nav.svelte';
import { checkForUpdate } from './update.svelte';
import { CommunityCache, loadCosmetics, loadFriends, signedInProfile, type CosmeticsTab } from './session.svelte';
import { storeGet, storeSet } from '../pageStore';

type NotificationKind = 'update' | 'friend' | 'unlock' | 'week';

type NotificationAction =
  | { type: 'changelog'; version: string }
  | { type: 'friends' }
  | { type: 'cosmetics'; tab: string }
  | { type: 'week'; name: string };

export interface Notification {
  id: string;
  kind: NotificationKind;
  title: string;
  text?: string;
  titleKey?: string;
  titleParams?: Params;
  textKey?: string;
  textParams?: Params;
  action?: NotificationAction;
  uuid?: string;
  item?: string;
  at: number;
  read: boolean;
}

type NewNotification = Omit<Notification, 'at' | 'read'>;

const MAX_NOTIFICATIONS = 40;
const FIRST_CHECK_MS = 2_500;
const CHECK_EVERY_MS = 300_000;

const ITEMS_KEY = 'quarven.notify.items';
const LAST_VERSION_KEY = 'quarven.notify.lastQuarven';
const requestsKey = (player: string) => `quarven.notify.requests.${player}`;
const unlockedKey = (player: string) => `quarven.notify.unlocked.${player}`;
const weekKey = (player: string) => `quarven.notify.week.${player}`;

export const NotificationState = $state({
  items: [] as Notification[],
  open: false,
  checking: false,
  launcher: null as null | 'update' | 'none' | 'unknown',
});

// Storage: unreadable values count as absent, failed writes are ignored.

function readStored(key: string): unknown {
  try {
    const text = storeGet(key);
    return text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

function store(key: string, value: unknown): void {
  try {
    storeSet(key, JSON.stringify(value));
  } catch {
    // kept for this page life only
  }
}

function readTextList(key: string): string[] | null {
  const value = readStored(key);
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : null;
}

export function loadNotifications(): void {
  const stored = readStored(ITEMS_KEY);
  NotificationState.items = Array.isArray(stored)
    ? (stored.filter((n) => isObject(n) && typeof n.id === 'string' && typeof n.title === 'string') as unknown as Notification[])
    : [];
}

function saveItems(): void {
  store(ITEMS_KEY, NotificationState.items);
}

// The list

export function addNotification(notification: NewNotification): void {
  const entry: Notification = { ...notification, at: Date.now(), read: false };
  NotificationState.items = [entry, ...NotificationState.items.filter((n) => n.id !== entry.id)].slice(0, MAX_NOTIFICATIONS);
  saveItems();
}

export function markRead(id: string): void {
  for (const n of NotificationState.items) if (n.id === id) n.read = true;
  saveItems();
}

export function markAllRead(): void {
  if (!NotificationState.items.some((n) => !n.read)) return;
  for (const n of NotificationState.items) n.read = true;
  saveItems();
}

export function clearNotifications(): void {
  NotificationState.items = [];
  saveItems();
}

export function unreadCount(): number {
  return NotificationState.items.filter((n) => !n.read).length;
}

// English, for the stored title and text shown when a key is missing; the page's own language
// when it started in another one (it then carries that language's texts alone).
const english = (key: string, params?: Params) =>
  translate(tables, Object.hasOwn(tables, 'en') ? 'en' : activeLanguage(), key, params);

// A player's check ends without a trace once another player is signed in.
const stillPlayer = (player: string) => signedInProfile()?.id === player && AppState.auth?.loggedIn === true;

// The checks

export async function checkFriendRequests(player: string): Promise<void> {
  const friends = await loadFriends();
  if (!friends || !stillPlayer(player)) return;
  const seen = new Set(readTextList(requestsKey(player)) ?? []);
  for (const request of friends.incoming) {
    if (seen.has(request.uuid)) continue;
    const named = request.name.trim() !== '';
    const titleKey = named ? 'notif.friend.title' : 'notif.friend.titleSomeone';
    const titleParams = named ? { name: request.name } : undefined;
    addNotification({
      id: `friend:${request.uuid}`,
      kind: 'friend',
      title: english(titleKey, titleParams),
      text: english('notif.friend.text'),
      titleKey,
      titleParams,
      textKey: 'notif.friend.text',
      action: { type: 'friends' },
      uuid: request.uuid,
    });
  }
  store(requestsKey(player), friends.incoming.map((r) => r.uuid));
}

export async function checkClientModRelease(): Promise<void> {
  let version: unknown;
  try {
    version = objectOr(await api.apiGet('/v1/latest')).version;
  } catch {
    return;
  }
  if (typeof version !== 'string' || !version) return;
  const last = readStored(LAST_VERSION_KEY);
  if (last === version) return;
  if (typeof last === 'string') {
    addNotification({
      id: `update:${version}`,
      kind: 'update',
      title: english('notif.update.title', { version }),
      text: english('notif.update.text'),
      titleKey: 'notif.update.title',
      titleParams: { version },
      textKey: 'notif.update.text',
      action: { type: 'changelog', version },
    });
  }
  store(LAST_VERSION_KEY, version);
}

const UNLOCK_KINDS: readonly { list: ListField; tab: CosmeticsTab; titleKey: string }[] = [
  { list: 'capes', tab: 'capes', titleKey: 'notif.unlock.cape' },
  { list: 'hats', tab: 'hats', titleKey: 'notif.unlock.hat' },
  { list: 'accessories', tab: 'accessories', titleKey: 'notif.unlock.accessory' },
  { list: 'pets', tab: 'pets', titleKey: 'notif.unlock.pet' },
  { list: 'killEffects', tab: 'killEffects', titleKey: 'notif.unlock.killEffect' },
];

export async function checkUnlocks(player: string): Promise<void> {
  const record = await loadCosmetics();
  if (!record || !stillPlayer(player)) return;
  const seenList = readTextList(unlockedKey(player));
  if (seenList) {
    const seen = new Set(seenList);
    for (const id of record.unlocked) {
      if (seen.has(id)) continue;
      let found: { item: CosmeticItem; kind: (typeof UNLOCK_KINDS)[number] } | null = null;
      for (const kind of UNLOCK_KINDS) {
        const item = record[kind.list].find((i) => i.id === id);
        if (item) {
          found = { item, kind };
          break;
        }
      }
      if (!found) continue;
      const { item, kind } = found;
      // A bought item is no news to the buyer.
      if (!item.unlock && (item.price ?? 0) > 0) continue;
      const own = item.unlock ? { text: item.unlock } : { text: english('notif.unlock.text'), textKey: 'notif.unlock.text' };
      addNotification({
        id: `unlock:${id}`,
        kind: 'unlock',
        title: english(kind.titleKey, { name: item.name }),
        titleKey: kind.titleKey,
        titleParams: { name: item.name },
        ...own,
        action: { type: 'cosmetics', tab: kind.tab },
        item: id,
      });
    }
  }
  store(unlockedKey(player), record.unlocked);
}

export function localDate(when = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${when.getFullYear()}-${pad(when.getMonth() + 1)}-${pad(when.getDate())}`;
}

export function checkWeeklyRecap(player: string, name: string): void {
  const now = new Date();
  if (now.getDay() !== 1 || !stillPlayer(player)) return;
  const today = localDate(now);
  if (readStored(weekKey(player)) === today) return;
  store(weekKey(player), today);
  addNotification({
    id: `week:${today}`,
    kind: 'week',
    title: english('notif.week.title'),
    text: english('notif.week.text'),
    titleKey: 'notif.week.title',
    textKey: 'notif.week.text',
    action: { type: 'week', name },
  });
}

export function markUnlockSeen(id: string): void {
  const player = signedInProfile()?.id;
  if (!player) return;
  const seen = readTextList(unlockedKey(player));
  if (seen && !seen.includes(id)) store(unlockedKey(player), [...seen, id]);
}

const gameActive = () => GameState.phase === 'preparing' || GameState.phase === 'running' || GameState.phase === 'stopping';

export async function checkNotifications(manual = false): Promise<void> {
  const player = signedInProfile();
  if (!AppState.auth?.loggedIn || !player || NotificationState.checking) return;
  NotificationState.checking = true;
  if (manual) NotificationState.launcher = null;
  const launcher = manual ? checkForUpdate(true).catch(() => 'unknown' as const) : null;
  try {
    await checkFriendRequests(player.id);
    if (!gameActive()) {
      await Promise.all([checkClientModRelease(), checkUnlocks(player.id)]);
      checkWeeklyRecap(player.id, player.name);
    }
  } catch {
    // a failed step waits for the next check
  } finally {
    if (launcher) NotificationState.launcher = await launcher;
    NotificationState.checking = false;
  }
}

let firstTimer: ReturnType<typeof setTimeout> | null = null;
let everyTimer: ReturnType<typeof setInterval> | null = null;

export function stopNotificationChecks(): void {
  if (firstTimer !== null) clearTimeout(firstTimer);
  if (everyTimer !== null) clearInterval(everyTimer);
  firstTimer = everyTimer = null;
}

export function startNotificationChecks(): () => void {
  stopNotificationChecks();
  firstTimer = setTimeout(() => {
    firstTimer = null;
    void checkNotifications();
    everyTimer = setInterval(() => void checkNotifications(), CHECK_EVERY_MS);
  }, FIRST_CHECK_MS);
  return stopNotificationChecks;
}

// A click: read, the panel closes, and the page the notice is about opens when it is there.

const COSMETICS_TABS: readonly CosmeticsTab[] = ['capes', 'hats', 'accessories', 'pets', 'killEffects', 'sets'];

export function openNotification(notification: Notification): void {
  markRead(notification.id);
  NotificationState.open = false;
  const action = notification.action;
  switch (action?.type) {
    case 'changelog':
      if (hasScreen('changelog')) openChangelog(action.version);
      break;
    case 'friends':
      if (hasScreen('friends')) goTo('friends');
      break;
    case 'cosmetics':
      if (!hasScreen('cosmetics')) break;
      CommunityCache.cosmeticsTab = COSMETICS_TABS.includes(action.tab as CosmeticsTab) ? (action.tab as CosmeticsTab) : 'capes';
      goTo('cosmetics');
      break;
    case 'week':
      if (!hasScreen('profile')) break;
      CommunityCache.weekFocus = 'last';
      openProfile(action.name);
      break;
  }
}

export function shownTitle(n: Notification, tr: (key: string, params?: Params) => string): string {
  return n.titleKey ? tr(n.titleKey, n.titleParams) : n.title;
}

export function shownText(n: Notification, tr: (key: string, params?: Params) => string): string {
  return n.textKey ? tr(n.textKey, n.textParams) : (n.text ?? '');
}
