// What other subsystems read of the game launch, without pulling in the launch module.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace launch {

// True while an install or launch job holds the launcher, and for the whole life of the game
// it starts. Its claimer sets it with one exchange, then names its key with set_current.
inline std::atomic<bool> BUSY{false};

// True while a game process runs, started by the launcher or adopted. Only set while BUSY is
// set and the current slot names the game. Read without waiting (account switching refuses
// while it is set).
inline std::atomic<bool> RUNNING{false};

// True while the running game is one the launcher adopted rather than started.
inline std::atomic<bool> ADOPTED{false};

// When the running game started, in milliseconds since the Unix epoch; 0 when none runs.
// Written before RUNNING is set, so whoever sees RUNNING sees the start.
inline std::atomic<std::int64_t> GAME_START{0};

// Called whenever a game starts, is adopted or ends, so what shows the game's state (the tray)
// can follow; filled once at set-up by the desktop side, null until then.
inline std::atomic<void (*)()> ON_GAME_STATE{nullptr};
inline void game_state_changed() {
    if (auto* hook = ON_GAME_STATE.load()) hook();
}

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

// Whether a job or game holds the launcher for an installation of this Minecraft version (the
// key's text before its first "@"): a repair rewrites what all of them share.
inline bool busy_with_version(std::string_view version) {
    if (!BUSY.load()) return false;
    const std::lock_guard hold(current_slot::LOCK);
    return current_slot::C && std::string_view(*current_slot::C).substr(0, current_slot::C->find('@')) == version;
}

// The running game's key and start (milliseconds since the Unix epoch); none while no game
// runs.
inline std::optional<std::pair<std::string, std::int64_t>> running_game() {
    if (!RUNNING.load()) return std::nullopt;
    const std::int64_t started = GAME_START.load();
    const std::lock_guard hold(current_slot::LOCK);
    if (!current_slot::C) return std::nullopt;
    return std::pair{*current_slot::C, started};
}

// A server address as the game is given it, and as the launcher passes addresses on: 1 to 255
// bytes of ASCII letters, digits and "-.:[]_", not starting with "-".
inline bool valid_server(std::string_view address) {
    if (address.empty() || address.size() > 255 || address.front() == '-') return false;
    return std::ranges::all_of(address, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == ':' || c == '[' || c == ']' || c == '_';
    });
}

}  // namespace launch
