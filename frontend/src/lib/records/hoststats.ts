// The hoststats records as the back end sends them.

// From the back end: hoststats::ServerStats
export interface ServerStats {
  id: string;
  pid?: number;
  startedAt: number;
  ramMaxMb: number;
  ramBytes?: number | null;
  cpu?: number | null;
  worldBytes?: number | null;
  tps?: number | null;
  mspt?: number | null;
  perfAt?: number | null;
  history?: StatsSample[];
}

// From the back end: hoststats::Sample
export interface StatsSample {
  t: number;
  ramBytes?: number | null;
  cpu?: number | null;
}
