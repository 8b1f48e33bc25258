// The usage heartbeat: while the user allows it, the launcher tells the launcher service that
// an installation of it is open, every two minutes and at every start and end of a game, and
// once more when it closes. The heartbeat carries an anonymous installation identifier, the
// launcher's state and version, and while a game runs its version, the client mod's version
// and the server the player is on; nothing else, and the answer is never read.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsonutil_fields.hpp"
#include "core/tasks.hpp"
#include "core/timing.hpp"
#include "desktop/usage_state.hpp"

namespace commands {
class Table;
}

namespace usage {

// The heartbeat body: its keys stand in byte order on the wire.
using Sorted = nlohmann::json;

// usage.json in the data folder, and the answer of the two commands.
struct UsageSettings {
    bool enabled = true;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("enabled", &UsageSettings::enabled));
};

// The switch: true until start() reads the file; changed by start() and set_enabled() only.
inline std::atomic<bool> ENABLED{true};
// When start() ran, in milliseconds since the Unix epoch; 0 before.
inline std::atomic<std::int64_t> SESSION_START{0};

inline constexpr std::chrono::seconds FIRST_WAIT{3};
inline constexpr std::chrono::seconds CHECK_WAIT{5};
inline constexpr std::chrono::seconds HEARTBEAT_EVERY{120};
inline constexpr std::chrono::milliseconds SEND_LIMIT{15'000};
inline constexpr std::chrono::milliseconds CLOSE_LIMIT{3'000};
// The game writes presence.json and .quarven-installed: anything longer counts as unreadable.
inline constexpr std::uint64_t MAX_GAME_FILE = 64 * 1024;
// How far presence.json's "updated" may lie from now, either way.
inline constexpr std::int64_t PRESENCE_FRESH_MS = 180'000;

// The switch as usage.json holds it: true unless the file reads {"enabled": false}.
bool load();
// Saves the switch, then sets ENABLED. Throws UserError "Couldn't create the data folder." or
// "Couldn't save the setting."; the file and the flag then keep the old value.
UsageSettings set_enabled(bool enabled);
// The heartbeat for "launcher" (the state becomes "game" while a game runs) or "closed"
// (never with game fields).
Sorted body(std::string_view state);
// Posts one heartbeat within `limit`; every outcome is dropped. Blocking.
void send(const Sorted& body, std::chrono::milliseconds limit = SEND_LIMIT, const tasks::Cancel& cancel = tasks::exiting());

// How the heartbeat loop waits and tells time. `sleep` waits unless `exit` is raised first
// (false then); the real one sleeps on tasks::exiting().
using Sleep = std::function<bool(const tasks::Cancel& exit, timing::Steady::duration wait)>;
struct LoopWaits {
    Sleep sleep;
    timing::Now now;
    tasks::Cancel exit;
    std::chrono::milliseconds send_limit = SEND_LIMIT;
};
// The heartbeat task: the first check after FIRST_WAIT, then one every CHECK_WAIT, until the
// exit flag is raised.
void heartbeat(const LoopWaits& waits);

// Setup step: loads the switch, records the session start and starts the heartbeat task.
void start();
// Exit step: the closing heartbeat, when reporting is on and start() ran; returns when it is
// done or after `limit`.
void send_closed(std::chrono::milliseconds limit = CLOSE_LIMIT);

void register_commands(commands::Table& table);

namespace test_hooks {
// The waits of heartbeat tasks that start() starts from now on; none: the real ones.
void set_loop_waits(std::optional<LoopWaits> waits);
// How many heartbeat tasks are running.
int running_loops();
}  // namespace test_hooks

}  // namespace usage
