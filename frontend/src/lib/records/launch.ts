// The game's events: the launch's progress, the game's state and its output.

// From the back end: launch::Progress
export interface LaunchProgress {
  stage: string;
  message: string;
  done: number;
  total: number;
  bytesDone: number;
  bytesTotal: number;
  netBytes: number;
}

// From the back end: launch::GameStateEvent
export interface GameStateEvent {
  state?: string;
  code?: number | null;
  error?: string | null;
  crashed?: boolean;
  mc?: string;
  startedAt?: number;
  adopted?: boolean;
}

// One line of the game's output.
// From the back end: launch::LogLine
export interface LogLine {
  line: string;
}

// From the back end: launch::RunningGame
export interface RunningGame {
  mc: string;
  startedAt: number;
  adopted: boolean;
}
