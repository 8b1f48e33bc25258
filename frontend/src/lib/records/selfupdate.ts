// The selfupdate records as the back end sends them.

// From the back end: selfupdate::UpdateBlock
export interface UpdateBlock {
  blocked: boolean;
  reasons: string[];
  servers: number;
}
