// A repair's progress event.

// From the back end: repair::RepairProgress
export interface RepairProgress {
  mc: string;
  stage: string;
  message?: string;
  done: number;
  total: number;
}

// From the back end: repair::RepairSummary
export interface RepairResult {
  checked: number;
  fixed: number;
}
