// The usage records as the back end sends them.

// From the back end: usage::UsageSettings
export interface UsageSettings {
  enabled: boolean;
}
