import type { PlayitStatus } from '../generated/records/playit';
// The servers page's records that outlive it: which dashboard and section are open, and the
// latest tunnel status the page read. The server record's shape sits here too, so the
// dashboard's sections and the tunnel cards share one.

export type ServerStatus = 'stopped' | 'starting' | 'running' | 'stopping' | 'installing';

export type ServerTab = 'console' | 'players' | 'content' | 'backups' | 'files' | 'settings' | 'properties';

// Kept while the user visits other pages: the open dashboard (null for the list) and its section.
// `reveal` names a card the section brings into view and focuses once it shows.
export const ServersView = $state({
  selected: null as string | null,
  tab: 'console' as ServerTab,
  reveal: null as 'makePublic' | null,
});

// The tunnel status the servers page read last; null when reading it failed or hasn't answered.
export const TunnelState = $state({
  status: null as PlayitStatus | null,
});
