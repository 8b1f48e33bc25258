// How a duplicate mod issue names its two copies.
import type { ModIssue } from './generated/records/modcheck';

const copyOf = (file: string, version: string | undefined) => (version ? `${file} (${version})` : file);

// The kept and the turned-off copy as "file (version)", and the short name of the one turned
// off: its version where the two versions differ, else its file.
export function duplicateCopies(issue: ModIssue): { kept: string; off: string; short: string } {
  const kept = issue.otherFile ?? issue.other ?? '';
  const differ = !!issue.version && !!issue.otherVersion && issue.version !== issue.otherVersion;
  return {
    kept: copyOf(kept, issue.otherVersion),
    off: copyOf(issue.file, issue.version),
    short: differ ? issue.version! : issue.file,
  };
}
