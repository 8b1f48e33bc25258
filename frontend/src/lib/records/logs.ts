// The logs records as the back end sends them.

// From the back end: logs::LogFile
export interface LogFile {
  mc: string | null;
  file: string;
  size: number;
  modified: number;
  path: string;
}

// From the back end: logs::LogText
export interface LogText {
  text: string;
  truncated: boolean;
}
