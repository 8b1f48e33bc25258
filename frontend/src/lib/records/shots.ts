// The shots records as the back end sends them.

// From the back end: shots::Screenshot
export interface Screenshot {
  mc: string;
  file: string;
  path: string;
  taken: number;
  size: number;
  width?: number | null;
  height?: number | null;
}
