// An installation import's progress event.

// From the back end: instance_import::Progress
export interface Progress {
  item?: string | null;
  name: string;
  done: number;
  total: number;
}
