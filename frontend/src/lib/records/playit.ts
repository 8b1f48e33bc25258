// The playit records as the back end sends them.

// From the back end: playit::PlayitStatus
export interface PlayitStatus {
  supported: boolean;
  linked: boolean;
  linking: boolean;
  claimUrl: string | null;
  agent: string;
  agentError: string | null;
  linkError: string | null;
}
