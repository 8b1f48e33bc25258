// The servers page's rules, apart from the screens: server software, the merge of a changed
// server into the list, state events, the card and header actions, the dashboard's sections,
// console lines and command history, the join choices, and copying an address.
import { formatGigabytes, formatPercent } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import { instanceLabel, versionOf } from '../../lib/state/game.svelte';
import type { ServerStatus, ServerTab } from '../../lib/state/servers.svelte';
import { toast } from '../../lib/state/toasts.svelte';
import type { ServerInfo, StateEvent } from '../../lib/generated/records/hosting';
import type { ServerStats } from '../../lib/generated/records/hoststats';
import type { VersionList } from '../../lib/generated/records/instances';


// Server software ids in their order, with the names people know them by.
export const serverSoftware = ['vanilla', 'paper', 'purpur', 'fabric', 'neoforge'] as const;

const SOFTWARE_NAMES: Record<string, string> = {
  vanilla: 'Vanilla',
  paper: 'Paper',
  purpur: 'Purpur',
  fabric: 'Fabric',
  neoforge: 'NeoForge',
};

export function serverSoftwareName(id: string): string {
  return Object.hasOwn(SOFTWARE_NAMES, id) ? SOFTWARE_NAMES[id] : String(id ?? "");
}

// Paper and Purpur take plugins; Fabric and NeoForge mods; Vanilla neither.
export function usesPlugins(loader: string): boolean {
  return loader === 'paper' || loader === 'purpur';
}

export function isActive(status: string): boolean {
  return status === 'starting' || status === 'running' || status === 'stopping';
}

export const STATUS_BADGES: Record<ServerStatus, { key: string; tone: 'plain' | 'gold' | 'ok' }> = {
  stopped: { key: 'hosting.status.stopped', tone: 'plain' },
  starting: { key: 'hosting.status.starting', tone: 'gold' },
  running: { key: 'hosting.status.running', tone: 'ok' },
  stopping: { key: 'hosting.status.stopping', tone: 'gold' },
  installing: { key: 'hosting.status.installing', tone: 'plain' },
};

const isServerStatus = (status: string): status is ServerStatus => Object.hasOwn(STATUS_BADGES, status);

export function statusBadge(status: string): { key: string; tone: 'plain' | 'gold' | 'ok' } {
  return isServerStatus(status) ? STATUS_BADGES[status] : { key: status, tone: 'plain' };
}

// A server's icon only ever shows as a PNG data address; anything else gets the letter tile.
const PNG_DATA = /^data:image\/png;base64,[A-Za-z0-9+/]+={0,2}$/;

export function iconSource(icon: unknown): string | null {
  return typeof icon === 'string' && PNG_DATA.test(icon) ? icon : null;
}

export function tileLetter(loader: string): string {
  return serverSoftwareName(loader).charAt(0).toUpperCase();
}

export interface ServerListState {
  list: ServerInfo[];
  selected: string | null;
}

// A changed server reported by a section or by a start: null means the open server is gone.
// An answer's "stopped" doesn't undo a state event that already said the server is on its
// way, and an answer's players don't wipe the listed ones.
export function mergeServer(list: ServerInfo[], selected: string | null, s: ServerInfo | null): ServerListState {
  if (s === null) return { list: list.filter((t) => t.id !== selected), selected: null };
  const at = list.findIndex((t) => t.id === s.id);
  if (at < 0) return { list: [s, ...list], selected };
  const t = list[at];
  const merged: ServerInfo = { ...s };
  if (s.status === 'stopped' && t.status !== 'stopped' && t.status !== 'installing') merged.status = t.status;
  if (t.players?.length) merged.players = t.players;
  return { list: list.map((x, i) => (i === at ? merged : x)), selected };
}

// A "hosting://state" event against the loaded list; reload is set for a server the list
// doesn't know yet.
export function applyStateEvent(list: ServerInfo[], selected: string | null, e: StateEvent): ServerListState & { reload: boolean } {
  if (e.status === 'deleted')
    return { list: list.filter((t) => t.id !== e.id), selected: selected === e.id ? null : selected, reload: false };
  if (!list.some((t) => t.id === e.id)) return { list, selected, reload: true };
  const list2 = list.map((t) =>
    t.id === e.id ? { ...t, status: e.status, players: Array.isArray(e.players) ? e.players : [], error: e.error ?? null } : t,
  );
  return { list: list2, selected, reload: false };
}

// The card's action by status.
export function cardAction(status: string): 'start' | 'stop' | 'spinner' {
  if (status === 'stopped') return 'start';
  if (status === 'running' || status === 'starting') return 'stop';
  return 'spinner';
}

// The dashboard header's actions by status.
export function headerActions(status: string): ('start' | 'restart' | 'stop' | 'forceStop')[] {
  if (status === 'stopped') return ['start'];
  if (status === 'stopping') return ['forceStop'];
  if (status === 'starting' || status === 'running') return ['restart', 'stop'];
  return [];
}

// How long a first press of Force stop keeps the button armed.
export const FORCE_STOP_ARM_MS = 3_000;

export function cpuText(cpu: number): string {
  return formatPercent(cpu, cpu < 10 ? 1 : 0);
}

// A card's usage line: only for a server that isn't stopped, with both memory and CPU read.
export function usageLine(server: ServerInfo, row: ServerStats | undefined): string | null {
  if (server.status === 'stopped' || !row) return null;
  if (typeof row.ramBytes !== 'number' || typeof row.cpu !== 'number') return null;
  const ram = `${formatGigabytes(row.ramBytes / 1_048_576)} / ${formatGigabytes(row.ramMaxMb)}`;
  return tr('hosting.res.cardLine', { ram, cpu: cpuText(row.cpu) });
}

// "2 players online · 4 GB · port 25565", shown while the server runs.
export function runningLine(server: ServerInfo): string {
  const count = server.players?.length ?? 0;
  return `${tr('hosting.playersOnline', { count })} · ${formatGigabytes(server.ramMb)} · ${tr('hosting.portShort', { port: server.port })}`;
}

export interface Section {
  id: ServerTab;
  label: string;
}

// The dashboard's sections in their order, shown when built (the console always is) and,
// for plugins and mods, when the software takes them.
export function shownSections(loader: string, built: (id: ServerTab) => boolean): Section[] {
  const all: (Section & { when: boolean })[] = [
    { id: 'console', label: 'hosting.tab.console', when: true },
    { id: 'players', label: 'srv.tab.players', when: built('players') },
    { id: 'content', label: usesPlugins(loader) ? 'srv.content.plugins' : 'srv.content.mods', when: loader !== 'vanilla' && built('content') },
    { id: 'backups', label: 'srv.tab.backups', when: built('backups') },
    { id: 'files', label: 'srv.tab.files', when: built('files') },
    { id: 'settings', label: 'hosting.tab.settings', when: built('settings') },
    { id: 'properties', label: 'hosting.tab.properties', when: built('properties') },
  ];
  return all.filter((s) => s.when).map(({ id, label }) => ({ id, label }));
}

export const MAX_CONSOLE_LINES = 2_000;
export const MAX_HISTORY = 50;
// How close to the bottom the console counts as following new lines.
export const STICK_DISTANCE = 40;

export type LineClass = 'note' | 'command' | 'warn' | 'error' | 'plain';

const WARN_LINE = /\/(WARN|WARNING)\]|\bWARN\]/;
const ERROR_LINE = /\/(ERROR|FATAL)\]|\bERROR\]|Exception/;

export function classifyConsoleLine(line: string): LineClass {
  if (line.startsWith('[Quarven]')) return 'note';
  if (line.startsWith('> ')) return 'command';
  if (WARN_LINE.test(line)) return 'warn';
  if (ERROR_LINE.test(line)) return 'error';
  return 'plain';
}

// The console's lines with one more, the oldest dropped past the limit.
export function appendLine(lines: string[], line: string): string[] {
  const next = [...lines, line];
  return next.length > MAX_CONSOLE_LINES ? next.slice(next.length - MAX_CONSOLE_LINES) : next;
}

export function sticksToEnd(el: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  return el.scrollHeight - el.scrollTop - el.clientHeight < STICK_DISTANCE;
}

// A sent command goes first; an equal older entry goes away.
export function pushHistory(history: string[], command: string): string[] {
  return [command, ...history.filter((h) => h !== command)].slice(0, MAX_HISTORY);
}

// What ArrowUp and ArrowDown do in the command input; null for any other key, or ArrowUp
// without a history (the key keeps its default then).
export function historyKey(history: string[], position: number, key: string): { position: number; input: string } | null {
  if (key === 'ArrowUp') {
    if (!history.length) return null;
    const at = Math.min(history.length - 1, position + 1);
    return { position: at, input: history[at] };
  }
  if (key === 'ArrowDown') {
    const at = Math.max(-1, position - 1);
    return { position: at, input: at === -1 ? '' : (history[at] ?? '') };
  }
  return null;
}

export interface JoinChoice {
  key: string;
  label: string;
}

// Every game version of the list, then every instance, by its label.
export function joinChoices(versions: VersionList | null): JoinChoice[] {
  if (!versions) return [];
  return [
    ...versions.versions.map((v) => ({ key: v.mc, label: v.mc })),
    ...versions.instances.map((i) => ({ key: i.id, label: instanceLabel(i.id) })),
  ];
}

// The choice stays while offered; else the server's own version, the selected one, the first.
export function chooseJoin(current: string | null, choices: JoinChoice[], serverMc: string, selected: string | null): string | null {
  const has = (k: string | null) => k !== null && choices.some((c) => c.key === k);
  if (has(current)) return current;
  if (has(serverMc)) return serverMc;
  if (has(selected)) return selected;
  return choices[0]?.key ?? null;
}

export function joinMismatch(key: string | null, serverMc: string): boolean {
  return key !== null && versionOf(key) !== serverMc;
}

export function localAddress(port: number): string {
  return `localhost:${port}`;
}

export async function copyAddress(address: string, copied = tr('hosting.copied', { address })): Promise<void> {
  try {
    await navigator.clipboard.writeText(address);
  } catch {
    toast.error(tr('hosting.copyFailed'));
    return;
  }
  toast.ok(copied);
}
