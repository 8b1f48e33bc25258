// Games found running that an earlier run of the launcher started: the record handed to the
// launch side, the one reader of a process's start time, and ending such a game by its id.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace adopt {

// A game process found running. The pair (pid, started) names it: the same id with another
// start time is another process.
struct Adopted {
    std::string mc;            // the installation key
    std::int64_t started = 0;  // start of the process, whole seconds since the Unix epoch
    std::uint32_t pid = 0;
};

// When the process with this id started, in whole seconds since the Unix epoch: field 22 of
// /proc/<pid>/stat (clock ticks since boot) over the ticks per second, plus the boot time of
// /proc/stat. Nothing when no such process lives: missing, or ended and not yet reaped
// (state Z or X). Every reader of start times goes through it, so their answers agree.
std::optional<std::int64_t> start_time(std::uint32_t pid);

// Sends SIGKILL to the process with this id when it lives and started at `started`. The check
// and the signal go through one pidfd, so an id the system hands to a new process in between
// is never signalled. True when the signal was sent. Blocking (reads /proc).
bool kill(std::uint32_t pid, std::int64_t started);

}  // namespace adopt
