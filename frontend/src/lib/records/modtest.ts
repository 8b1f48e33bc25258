// The modtest records as the back end sends them.

// From the back end: modtest::ModTestView
export interface ModTestView {
  kind: string;
  suspects: number;
  testsLeft: number;
  result?: 'found' | 'notMods' | null;
  culprits?: string[];
  round?: number;
}
