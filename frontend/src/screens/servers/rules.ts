// The server rules card's reading of server.properties, the entries it saves, and the toast
// every save of the settings and properties sections shows.
import { tr } from '../../lib/i18n.svelte';
import { toast } from '../../lib/state/toasts.svelte';
import type { Prop } from '../../lib/generated/records/hosting';

// The first entry that keeps the server from reading the file, if any.
export function unreadableProp(props: Prop[]): Prop | null {
  return props.find((p) => typeof p.unreadableLine === 'number') ?? null;
}

// The sentence naming the line the server can't read.
export function unreadableText(prop: Prop): string {
  return tr('hosting.props.unreadable', { line: String(prop.unreadableLine), key: prop.key });
}

export const GAMEMODES = ['survival', 'creative', 'adventure', 'spectator'] as const;
export const DIFFICULTIES = ['peaceful', 'easy', 'normal', 'hard'] as const;

export interface Rules {
  motd: string;
  maxPlayers: number | string | null;
  gamemode: string;
  difficulty: string;
  viewDistance: number | string | null;
  pvp: boolean;
}

export const MOTD_CHARS = 120;

function positive(value: string | undefined, fallback: number): number {
  const n = value === undefined || value.trim() === '' ? NaN : Number(value);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

function oneOf(value: string | undefined, choices: readonly string[], fallback: string): string {
  return value !== undefined && choices.includes(value) ? value : fallback;
}

// The six values from a property list; a missing or unreadable one gets the game's default.
export function readRules(props: Prop[]): Rules {
  const at = new Map(props.map((p) => [p.key, p.value]));
  return {
    motd: at.get('motd') ?? 'A Minecraft Server',
    maxPlayers: positive(at.get('max-players'), 20),
    gamemode: oneOf(at.get('gamemode'), GAMEMODES, 'survival'),
    difficulty: oneOf(at.get('difficulty'), DIFFICULTIES, 'easy'),
    viewDistance: positive(at.get('view-distance'), 10),
    pvp: at.get('pvp') !== 'false',
  };
}

const asText = (v: number | string | null) => (v === null || v === undefined ? '' : String(v));

// Only the card's own entries: the back end merges, so anything else sent would write back a
// value another card may have changed since this one loaded.
export function rulesEntries(rules: Rules): Prop[] {
  return [
    { key: 'motd', value: rules.motd },
    { key: 'max-players', value: asText(rules.maxPlayers) },
    { key: 'gamemode', value: rules.gamemode },
    { key: 'difficulty', value: rules.difficulty },
    { key: 'view-distance', value: asText(rules.viewDistance) },
    { key: 'pvp', value: rules.pvp ? 'true' : 'false' },
  ];
}

// A running server reads its settings at its next start.
export function savedToast(active: boolean): void {
  toast.ok(tr(active ? 'hosting.savedNextStart' : 'common.saved'));
}
