// A launcher import's progress event.

// From the back end: import::ImportProgress
export interface ImportProgress {
  message: string;
  done: number;
  total: number;
}
