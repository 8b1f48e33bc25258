// What other subsystems read of the game launch, without pulling in the launch module.
#pragma once
#include <atomic>

namespace launch {

// True while a game process the launcher started runs. Read without waiting (account
// switching refuses while it is set).
inline std::atomic<bool> RUNNING{false};

}  // namespace launch
