// The public tunnel's rules, apart from its cards: when it can't be used here, what the account
// card says and offers, what the public address card shows, the port presets, and linking.
import { openLink } from '../../lib/backend';
import { hostingApi } from '../../lib/commands';
import { byOs, isMac, tr } from '../../lib/i18n.svelte';
import { listOr } from '../../lib/json';
import { TunnelState } from '../../lib/state/servers.svelte';
import { toast } from '../../lib/state/toasts.svelte';
import type { ExtraPort, ServerInfo } from '../../lib/generated/records/hosting';
import type { PlayitStatus } from '../../lib/generated/records/playit';

export interface PortPreset {
  name: string;
  port: number;
  protocol: 'tcp' | 'udp';
  kind: string | null;
}

export const PORT_PRESETS: readonly PortPreset[] = [
  { name: 'Simple Voice Chat', port: 24454, protocol: 'udp', kind: 'voicechat' },
  { name: 'Geyser (Bedrock)', port: 19132, protocol: 'udp', kind: null },
  { name: 'BlueMap', port: 8100, protocol: 'tcp', kind: null },
  { name: 'Dynmap', port: 8123, protocol: 'tcp', kind: null },
];

export function unsupported(status: PlayitStatus | null): boolean {
  return isMac() || status?.supported === false;
}

export function unsupportedText(): string {
  return tr(byOs('hosting.public.notOnMac', 'hosting.public.notOnMac', 'hosting.public.notOnMac.linux'));
}

export type TunnelBadge = { key: string; tone: 'ok' | 'gold' | 'danger' };

// The tunnel's one state while an account is linked, the same on every card: its badge and
// the failure to show. A failure reported while the agent runs (the service refused a tunnel)
// is a failure all the same, so no card calls the tunnel online beside it.
export interface TunnelView {
  phase: 'off' | 'starting' | 'online' | 'failed';
  badge: TunnelBadge | null;
  error: string | null;
}

export function tunnelView(status: PlayitStatus | null): TunnelView {
  if (!status || unsupported(status) || !status.linked) return { phase: 'off', badge: null, error: null };
  if (status.agent === 'error' || status.agentError)
    return {
      phase: 'failed',
      badge: { key: 'hosting.playit.tunnelFailed', tone: 'danger' },
      error: status.agentError || tr('hosting.public.agentError'),
    };
  if (status.agent === 'online') return { phase: 'online', badge: { key: 'hosting.playit.agentOnline', tone: 'ok' }, error: null };
  if (status.agent === 'starting')
    return { phase: 'starting', badge: { key: 'hosting.playit.agentStarting', tone: 'gold' }, error: null };
  return { phase: 'off', badge: null, error: null };
}

// The account card's sentence, first match wins, and the failure after it: the tunnel's, or
// while no account is linked the last link attempt's. Once a server is public, the card no
// longer asks for Make public.
export function accountText(status: PlayitStatus | null, anyPublic = false): { text: string; error: string | null } {
  const error = status?.agentError ? status.agentError : null;
  if (unsupported(status)) return { text: unsupportedText(), error: null };
  if (!status) return { text: tr('hosting.playit.unknown'), error: null };
  if (status.linking) return { text: tr('hosting.playit.waiting'), error };
  if (status.linked) return { text: tr(anyPublic ? 'hosting.playit.linkedPublic' : 'hosting.playit.linked'), error: tunnelView(status).error };
  return { text: tr('hosting.playit.text'), error: status.linkError || error };
}

export type AccountActions =
  | { kind: 'none' }
  | { kind: 'linking' }
  | { kind: 'linked'; badge: TunnelBadge | null }
  | { kind: 'link'; retry: boolean };

export function accountActions(status: PlayitStatus | null): AccountActions {
  if (unsupported(status)) return { kind: 'none' };
  if (status?.linking) return { kind: 'linking' };
  if (status?.linked) return { kind: 'linked', badge: tunnelView(status).badge };
  return { kind: 'link', retry: Boolean(status?.linkError) };
}

export type AddressView =
  | { kind: 'address'; address: string; note: string; tone: 'ok' | 'error' | 'plain' }
  | { kind: 'waiting'; error: string | null }
  | { kind: 'unsupported'; text: string }
  | { kind: 'off' };

// The dashboard's public address card, first match wins. While the server is active it says
// what the tunnel's one state says; a failure takes the place of the wait for the address.
export function addressView(server: ServerInfo, active: boolean, status: PlayitStatus | null): AddressView {
  const tunnel = tunnelView(status);
  if (server.public && server.publicAddress) {
    const address = server.publicAddress;
    if (!active) return { kind: 'address', address, note: tr('hosting.public.whenRunning'), tone: 'plain' };
    if (tunnel.phase === 'failed') return { kind: 'address', address, note: tunnel.error as string, tone: 'error' };
    if (tunnel.phase === 'online') return { kind: 'address', address, note: tr('hosting.public.online'), tone: 'ok' };
    return { kind: 'address', address, note: tr('hosting.public.connecting'), tone: 'plain' };
  }
  if (server.public) return { kind: 'waiting', error: active ? tunnel.error : null };
  if (unsupported(status)) return { kind: 'unsupported', text: unsupportedText() };
  return { kind: 'off' };
}

export function extraPortsOf(server: ServerInfo): ExtraPort[] {
  return listOr(server.extraPorts).filter((p) => p && typeof p === 'object');
}

// The presets not yet among the ports: the same port with another protocol doesn't count.
export function openPresets(ports: readonly ExtraPort[]): PortPreset[] {
  return PORT_PRESETS.filter((p) => !ports.some((x) => x.port === p.port && x.protocol === p.protocol));
}

// Only a web address goes to the browser: anything else in claimUrl opens nothing.
export function isHttps(url: unknown): url is string {
  if (typeof url !== 'string') return false;
  try {
    return new URL(url).protocol === 'https:';
  } catch {
    return false;
  }
}

export async function openClaim(url: unknown): Promise<void> {
  if (isHttps(url)) await openLink(url);
}

// The back end opens the claim address in the browser itself; the card offers it again.
export async function linkPlayit(): Promise<void> {
  try {
    const answer = await hostingApi.playitLinkStart();
    TunnelState.status = answer && typeof answer === 'object' ? answer : TunnelState.status;
  } catch (failure) {
    toast.error(failure, tr('hosting.playit.linkFailed'));
  }
}
