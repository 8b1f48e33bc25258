// One-to-one chat between friends: polls the service while a player is signed in, keeps the
// opened conversations, the unread counts, the blocked players and the mute state.
import { errorText } from '../backend';
import { socialApi } from '../commands';
import { tr } from '../i18n.svelte';
import { CommunityCache } from './session.svelte';
import { toast } from './toasts.svelte';
import { isObject } from '../json';

export const CHAT_FIRST_POLL_MS = 1_500;
export const CHAT_OPEN_POLL_MS = 4_000;
export const CHAT_IDLE_POLL_MS = 20_000;
export const CHAT_PAGE_SIZE = 50;
export const CHAT_MAX_LENGTH = 2_000;
// The counter under the composer shows from this length on.
export const CHAT_COUNTER_FROM = 1_901;

export interface ChatMessage {
  id: number;
  with: string;
  mine: boolean;
  text: string;
  sent: string | number;
}

export const ChatStore = $state({
  messages: {} as Record<string, ChatMessage[]>,
  more: {} as Record<string, boolean>,
  unread: {} as Record<string, number>,
  blocked: [] as string[],
  // null: may write; a time: muted until then; any other falsy value: muted without end.
  muted: null as unknown,
  open: null as string | null,
  unavailable: null as string | null,
});

let highest = -1;
// Every start and stop moves it on; an answer asked for under an older one is dropped, so a
// poll or load still under way when another player signs in can't fill the new store.
let generation = 0;
let timer: ReturnType<typeof setTimeout> | null = null;

function messageOf(v: unknown): ChatMessage | null {
  if (!isObject(v) || typeof v.id !== 'number' || !Number.isFinite(v.id) || typeof v.with !== 'string') return null;
  return {
    id: v.id,
    with: v.with,
    mine: v.mine === true,
    text: typeof v.text === 'string' ? v.text : '',
    sent: typeof v.sent === 'number' || typeof v.sent === 'string' ? v.sent : 0,
  };
}

function messagesOf(v: unknown): ChatMessage[] {
  return Array.isArray(v) ? v.map(messageOf).filter((m): m is ChatMessage => m !== null) : [];
}

export function mergeMessages(uuid: string, list: ChatMessage[]): void {
  const byId = new Map<number, ChatMessage>();
  for (const m of ChatStore.messages[uuid] ?? []) byId.set(m.id, m);
  for (const m of list) byId.set(m.id, m);
  ChatStore.messages[uuid] = [...byId.values()].sort((a, b) => a.id - b.id);
}

export function chatUnreadTotal(): number {
  let total = 0;
  for (const n of Object.values(ChatStore.unread)) if (typeof n === 'number' && n > 0) total += n;
  return total;
}

export function markRead(uuid: string): void {
  ChatStore.unread[uuid] = 0;
  socialApi.chatRead(uuid).catch(() => {});
}

function unreadOf(v: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (isObject(v)) for (const [k, n] of Object.entries(v)) if (typeof n === 'number' && Number.isFinite(n)) out[k] = n;
  return out;
}

async function sync(gen: number): Promise<void> {
  const first = highest < 0;
  const answer: unknown = await socialApi.chatSync(highest);
  if (gen !== generation) return;
  const a = isObject(answer) ? answer : {};
  if (typeof a.latest === 'number' && Number.isFinite(a.latest)) highest = Math.max(highest, a.latest);
  ChatStore.unavailable = null;
  ChatStore.unread = unreadOf(a.unread);
  ChatStore.blocked = Array.isArray(a.blocked) ? a.blocked.filter((b): b is string => typeof b === 'string') : [];
  ChatStore.muted = a.muted ?? null;
  const senders = new Set<string>();
  for (const m of messagesOf(a.messages)) {
    if (ChatStore.messages[m.with]) mergeMessages(m.with, [m]);
    if (!m.mine) senders.add(m.with);
  }
  const open = ChatStore.open;
  if (open && senders.has(open)) markRead(open);
  if (first) return;
  for (const sender of senders) {
    if (sender === open) continue;
    const name = CommunityCache.friends?.friends.find((f) => f.uuid === sender)?.name;
    if (name) toast.info(tr('chat.newMessage', { name }));
  }
}

function schedule(gen: number, delay: number): void {
  timer = setTimeout(() => void poll(gen), delay);
}

async function poll(gen: number): Promise<void> {
  timer = null;
  try {
    await sync(gen);
  } catch (failure) {
    if (gen === generation) ChatStore.unavailable = errorText(failure);
  }
  if (gen !== generation) return;
  schedule(gen, ChatStore.open ? CHAT_OPEN_POLL_MS : CHAT_IDLE_POLL_MS);
}

export function stopChatPolling(): void {
  generation += 1;
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

export function startChatPolling(): () => void {
  stopChatPolling();
  highest = -1;
  Object.assign(ChatStore, { messages: {}, more: {}, unread: {}, blocked: [], muted: null, open: null, unavailable: null });
  schedule(generation, CHAT_FIRST_POLL_MS);
  return stopChatPolling;
}

export async function openConversation(uuid: string): Promise<void> {
  const gen = generation;
  ChatStore.open = uuid;
  const page = messagesOf(await socialApi.chatHistory(uuid, 0));
  if (gen !== generation) return;
  ChatStore.more[uuid] = page.length === CHAT_PAGE_SIZE;
  mergeMessages(uuid, page);
  markRead(uuid);
}

export function closeConversation(): void {
  ChatStore.open = null;
}

export async function loadOlder(uuid: string): Promise<void> {
  const gen = generation;
  const before = ChatStore.messages[uuid]?.[0]?.id ?? 0;
  const page = messagesOf(await socialApi.chatHistory(uuid, before));
  if (gen !== generation) return;
  ChatStore.more[uuid] = page.length === CHAT_PAGE_SIZE;
  mergeMessages(uuid, page);
}

// Blank texts are never sent; the answer is the stored message.
export async function sendMessage(uuid: string, text: string): Promise<ChatMessage | null> {
  if (!text.trim()) return null;
  const gen = generation;
  const stored = messageOf(await socialApi.chatSend(uuid, text));
  if (gen !== generation || !stored) return stored;
  mergeMessages(uuid, [stored]);
  return stored;
}

export async function blockPlayer(uuid: string, blocked: boolean): Promise<void> {
  const gen = generation;
  await socialApi.chatBlock(uuid, blocked);
  if (gen !== generation) return;
  const rest = ChatStore.blocked.filter((b) => b !== uuid);
  ChatStore.blocked = blocked ? [...rest, uuid] : rest;
}
