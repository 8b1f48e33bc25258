// Where a later start's command line goes, without the start-up code knowing who takes it.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace handoff {

// Filled by a start-up step, before the hand-off listens; called with the later start's
// arguments (the program path first) on the thread that took them.
inline std::function<void(const std::vector<std::string>& argv)> SECOND_START;

}  // namespace handoff
