// The reports records as the back end sends them.

// From the back end: reports::ReportSettings
export interface ReportSettings {
  enabled: boolean;
}
