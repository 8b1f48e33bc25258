// What friends and Discord see of a running game: the server read from the game's log, the
// friends presence with its heartbeat, and the Discord status. Lives as long as the page.
import { untrack } from 'svelte';
import { events, socialApi } from '../commands';
import { GameState, versionOf } from './game.svelte';
import type { LogLine } from '../generated/records/launch';

export const PRESENCE_HEARTBEAT_MS = 60_000;

// The detected server: undefined while nothing was seen, null for none (singleplayer or
// disconnected), else the server text.
export type DetectedServer = string | null | undefined;

export const PresenceState = $state({
  detected: undefined as DetectedServer,
  // The friends presence last sent, "server|mc", or "" when nothing is outstanding.
  friendsSent: '',
  // The Discord presence last sent, as JSON text.
  discordSent: '',
});

const CONNECTING = /Connecting to ([A-Za-z0-9.\-_:[\]]+), (\d+)/;
const LEFT_SERVER = /starting integrated minecraft server|client disconnected with reason|lost connection|disconnected from server/i;

// A server text, null when the player left multiplayer, undefined when the line tells nothing.
export function detectServer(line: string): DetectedServer {
  const connecting = CONNECTING.exec(line);
  if (connecting) return connecting[2] === '25565' ? connecting[1] : `${connecting[1]}:${connecting[2]}`;
  if (LEFT_SERVER.test(line)) return null;
  return undefined;
}

let heartbeat: ReturnType<typeof setInterval> | null = null;

function stopHeartbeat(): void {
  if (heartbeat !== null) clearInterval(heartbeat);
  heartbeat = null;
}

// Presence failures are silent: the next change or heartbeat says it again.
function sendFriends(server: string, mc: string): void {
  socialApi.friendsPresence(server, mc).catch(() => {});
}

export function evaluateFriendsPresence(): void {
  if (GameState.phase !== 'running') {
    stopHeartbeat();
    if (PresenceState.friendsSent !== '') sendFriends('', '');
    PresenceState.friendsSent = '';
    return;
  }
  const detected = PresenceState.detected;
  const server = detected !== undefined ? (detected ?? '') : (GameState.server ?? '');
  const mc = versionOf(GameState.mc ?? '');
  const text = `${server}|${mc}`;
  if (text === PresenceState.friendsSent) return;
  PresenceState.friendsSent = text;
  sendFriends(server, mc);
  stopHeartbeat();
  heartbeat = setInterval(() => sendFriends(server, mc), PRESENCE_HEARTBEAT_MS);
}

export function evaluateDiscordPresence(): void {
  let presence: Record<string, unknown>;
  if (GameState.phase === 'running' || GameState.phase === 'stopping') {
    const detected = PresenceState.detected;
    presence = {
      mc: GameState.mc ? versionOf(GameState.mc) : null,
      server: typeof detected === 'string' ? detected : (GameState.server ?? null),
      startedAt: GameState.startedAt || Date.now(),
    };
  } else {
    PresenceState.detected = undefined;
    presence = { mc: null };
  }
  const text = JSON.stringify(presence);
  if (text === PresenceState.discordSent) return;
  PresenceState.discordSent = text;
  socialApi.discordPresence(presence).catch(() => {
    // Forgotten, so the next change sends it again.
    if (PresenceState.discordSent === text) PresenceState.discordSent = '';
  });
}

function onLog(payload: LogLine | null): void {
  if (GameState.phase !== 'running') return;
  const found = detectServer(String(payload?.line ?? ''));
  if (found !== undefined) PresenceState.detected = found;
}

let watching = false;

// The log listener and both evaluations, started once for the page's life; each evaluation
// runs again whenever the phase, the detected server, the launch's server or the installation
// key changes.
export async function watchPresence(): Promise<void> {
  if (watching) return;
  watching = true;
  $effect.root(() => {
    $effect(() => {
      void [GameState.phase, PresenceState.detected, GameState.server, GameState.mc];
      untrack(() => {
        evaluateFriendsPresence();
        evaluateDiscordPresence();
      });
    });
  });
  await events.launchLog(onLog);
}
