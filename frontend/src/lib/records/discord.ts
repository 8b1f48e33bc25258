// The discord records as the back end sends them.

// From the back end: discord::DiscordSettings
export interface DiscordSettings {
  enabled: boolean;
}
