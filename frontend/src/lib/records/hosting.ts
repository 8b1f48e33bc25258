// The hosted servers' events.
import type { ServerStatus } from '../state/servers.svelte';

// From the back end: hosting::StateEvent
export interface StateEvent {
  id: string;
  status: ServerStatus | 'deleted';
  players?: string[];
  error?: string | null;
}

// From the back end: hosting::ConsoleEvent
export interface ConsoleEvent {
  id: string;
  line: string;
}

// A step of creating a server; total 0 for a step without measurable progress.
// From the back end: hosting::ProgressEvent
export interface ProgressEvent {
  id: string;
  message: string;
  done: number;
  total: number;
}
