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

}  // namespace hosting::job
