// Running a hosted server: start, supervision, console, stop, and the stop of every server when
// the launcher quits.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosting/hosting.hpp"

namespace hosting {

namespace fs = std::filesystem;


// "  25570 " and "+25570" read; hex, signs and anything past 65535 don't.
std::optional<std::uint16_t> port_number(std::string_view value);
// Listening on every IPv4 address as a server would can work now.
bool can_listen(std::uint16_t port);

// The port a start uses: the "server-port" the server sees in server.properties (the last one)
// when it reads as a port, else the record's.
std::uint16_t start_port(const fs::path& folder, std::uint16_t record_port);
// The maximum and initial heap in MiB for the record's memory.
std::pair<std::uint32_t, std::uint32_t> heap_for(std::uint32_t ram_mb);
// "Minecraft", "Paper", "Purpur", "Fabric" or "NeoForge" for the record's type.
std::string_view type_name(std::string_view loader);
// The launch list with an installer's win_args.txt reference turned to the unix_args.txt
// beside it, where that file is in the server folder.
std::vector<std::string> launch_for_this_os(const std::vector<std::string>& launch, const fs::path& folder);

// What a console message means to the launcher.
struct LineMeaning {
    enum class Kind { nothing, ready, port_in_use, joined, left };
    Kind kind = Kind::nothing;
    std::string player;
    bool operator==(const LineMeaning&) const = default;
};
// The player before `suffix` at the end of the message: 1 to 16 ASCII letters, digits or "_".
std::optional<std::string> player_before(std::string_view message, std::string_view suffix);
// A console line read by the rules: the message after its last "]: ", trimmed.
LineMeaning parse_line(std::string_view line);
// Applies the rules to one line of the id's output and emits the state when one matched.
void handle_line(std::string_view id, std::string_view line);
// One output stream of a server to its end: each line (cut at CONSOLE_LINE_BYTES) through
// the rules, the statistics and the console.
void read_output(int fd, const std::string& id);
inline constexpr std::size_t CONSOLE_LINE_BYTES = 8192;

// Refusals, "starting", the template update and the spawn; throws UserError with the
// sentence. Blocking.
void start(const std::string& id);
// Port, Java, the process and its tasks, into the id's "starting" entry. Throws UserError.
void spawn_server(const ServerConfig& config);
// The one writer of a server's console input: the text and a line feed, within WRITE_LIMIT
// (the wait for the input included; `limit` in its place when given). Throws UserError "The server isn't running." or
// "Couldn't send that to the server.".
void write_stdin(std::string_view id, std::string_view text, std::chrono::milliseconds limit = {});
// The orderly stop: "stop" to the server and a watchdog, the restart wish recorded. Throws
// UserError "The server isn't running.".
void stop(std::string_view id, bool restart);
// The "stop" line to a stopping server and the watchdog tied to its spawn; when the line
// can't be written the process is killed at once.
void send_stop(const std::string& id, std::uint64_t spawn);
// A stopped server is started; one with a process is stopped to start again.
void restart(const std::string& id);

// Set once the launcher begins to quit: from then on a start is refused.
inline std::atomic<bool> CLOSING{false};

// The waits of the quit: for all servers to end after the last "stop", between looks at the
// table, after the final kills, and for each "stop" line.
struct QuitWaits {
    std::chrono::milliseconds all = std::chrono::seconds(20);
    std::chrono::milliseconds poll = std::chrono::milliseconds(200);
    std::chrono::milliseconds pause = std::chrono::milliseconds(300);
    std::chrono::milliseconds write = std::chrono::seconds(1);
};
// Stops every server with a process before the launcher ends: "stop" to each, a bounded wait,
// then kills; no restart follows and no start is taken any more. Blocking.
void shutdown_all(const QuitWaits& waits = {});

inline constexpr std::chrono::milliseconds WRITE_LIMIT = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds STOP_GRACE = std::chrono::seconds(45);

namespace test_hooks {
// The time a stop waits before its kill, and a console write may take; zero: the defaults.
inline std::chrono::milliseconds stop_grace{0};
inline std::chrono::milliseconds write_limit{0};
// Runs in the spawn before the Java runtime is made ready (a test holds a start there).
inline std::function<void(const std::string& id)> before_java;
}  // namespace test_hooks

}  // namespace hosting
