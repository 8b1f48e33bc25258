// What other subsystems read of the game launch, without pulling in the launch module.
#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace launch {

// True while an install or launch job holds the launcher, and for the whole life of the game
// it starts. Its claimer sets it with one exchange, then names its key with set_current.
inline std::atomic<bool> BUSY{false};

// True while a game process the launcher started runs. Read without waiting (account
// switching refuses while it is set).
inline std::atomic<bool> RUNNING{false};

namespace current_slot {
// The installation key of the job or game that holds the launcher. The lock is held only to
// copy or replace the key.
inline std::mutex LOCK;
inline std::optional<std::string> C;
}  // namespace current_slot

// Puts a copy of mc in the current slot, or empties it for none.
inline void set_current(std::optional<std::string> mc) {
    const std::lock_guard hold(current_slot::LOCK);
    current_slot::C = std::move(mc);
}

// Whether a job or game holds the launcher for exactly this key (compared byte for byte).
inline bool busy_with(std::string_view mc) {
    if (!BUSY.load()) return false;
    const std::lock_guard hold(current_slot::LOCK);
    return current_slot::C && *current_slot::C == mc;
}

}  // namespace launch
