// The ledger of long-running children (server processes, the NeoForge installer, the tunnel
// agent), so that the next start of the launcher can end the ones a crash left behind.
#pragma once
#include <sys/types.h>

#include <filesystem>

namespace hosting::job {

// data folder / "hosted-servers" / ".children". Creates nothing.
std::filesystem::path children_file();

// Appends "{pid} {start}\n" for a child just started, the start as the process table tells it,
// in one append-only write, so adopts that overlap keep every line. A child already gone is
// left out; every failure is ignored: the ledger never stops a start.
void adopt(pid_t pid);

// Reads and deletes the ledger, then ends each listed child a previous run left behind: one
// that still runs with the start time of its line, whose parent isn't this launcher and whose
// command line is one the launcher starts (a server's Java with a jar of its server folder, or
// the tunnel agent with this data folder's secret), with its process group. Lines without a
// start time, and 0 and 1, are passed over. Never fails.
void cleanup_orphans();

}  // namespace hosting::job
