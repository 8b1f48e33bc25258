// Discord Rich Presence: while the user allows it, Discord shows "In the launcher" while no game
// runs. The page reports what it wants shown; one dedicated thread mirrors the latest wish into
// Discord's local connection. The client of that connection (discord_ipc.cpp) speaks Discord's
// framing on its Unix socket.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/jsonutil_fields.hpp"

namespace commands {
class Table;
}

namespace discord {

// discord.json in the data folder, and the answer of the settings commands.
struct DiscordSettings {
    bool enabled = true;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("enabled", &DiscordSettings::enabled));
};

// What the page wants shown. A record with `mc` (a game runs) means: show nothing.
struct Presence {
    std::optional<std::string> mc;
    std::optional<std::string> server;
    std::optional<std::int64_t> startedAt;
    bool operator==(const Presence&) const = default;
    static constexpr std::string_view NAME = "Presence";
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("mc", &Presence::mc),
                                                    jsonutil::field("server", &Presence::server),
                                                    jsonutil::field("startedAt", &Presence::startedAt));
};

// The state the commands and the thread share, behind one lock.
struct Wish {
    std::optional<Presence> presence;  // none: show nothing
    std::uint64_t generation = 0;      // raised at every accepted change
    bool enabled = true;
};

inline constexpr std::string_view THREAD_NAME = "discord-presence";
// The waits of the thread: the refresh while a presence is shown, and the idle wait.
inline constexpr std::chrono::milliseconds REFRESH_WAIT = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds IDLE_WAIT = std::chrono::seconds(3600);

// Stores an empty presence and starts the thread; once per process, later calls do nothing.
void init();
// The switch as discord.json holds it: true unless the file reads {"enabled": false}.
bool load();
// Saves the switch and hands it to the thread. Throws UserError "Couldn't create the data
// folder." or "Couldn't save the Discord setting."; the file and the thread then keep the old value.
DiscordSettings set_enabled(bool enabled);
// Replaces the wished presence (a record naming a game counts as none). Never fails.
void set_presence(std::optional<Presence> presence);
// The body of the thread; runs for the life of the process.
void worker();

// The application identifier in use: QUARVEN_DISCORD_APP_ID from the environment when set,
// else the build's; nothing unless it is 19 decimal digits.
std::optional<std::string> app_id();
// The activity sent to Discord: fixed texts only.
Json activity();

void register_commands(commands::Table& table);

// ---------------------------------------------------------------------------------------------
// The client of Discord's local connection: discord-ipc-0 to -9 in one of socket_folders(),
// frames of (op, length) as two little-endian 32-bit numbers followed by JSON.

enum class Op : std::uint32_t { handshake = 0, frame = 1, close = 2, ping = 3, pong = 4 };

// Where Discord's sockets may be, in the order they are tried: $XDG_RUNTIME_DIR (else $TMPDIR
// and /tmp), each itself and its Flatpak ("app/com.discordapp.Discord") and Snap
// ("snap.discord") folders.
std::vector<std::string> socket_folders();

// A reply longer than this closes the connection unread.
inline constexpr std::uint32_t MAX_REPLY = 64 * 1024;
// How long one read or write may take before the connection counts as broken.
inline constexpr std::chrono::milliseconds IO_LIMIT = std::chrono::seconds(10);

class Client {
public:
    // Not yet connected.
    explicit Client(std::string app_id, std::chrono::milliseconds io_limit = IO_LIMIT);
    Client(Client&&) noexcept = default;
    Client& operator=(Client&&) noexcept = default;
    ~Client() = default;  // the socket closes with it, silently

    // The first of discord-ipc-0..9 in socket_folders() that is a socket of this user, whose
    // peer runs as this user and which answers the handshake with READY. False when none does.
    bool connect();
    // SET_ACTIVITY with this process's id and the activity. False when the write fails.
    bool set_activity(const Json& activity);
    // Reads Discord's reply to the last command (answering pings on the way). False when the
    // connection broke, closed, went quiet or sent a frame over MAX_REPLY; the socket is then closed.
    bool receive();
    // SET_ACTIVITY with no activity; failures ignored.
    void clear_activity();
    // Says goodbye (op 2) and closes; failures ignored.
    void close();
    bool connected() const { return fd_.valid(); }

private:
    bool send_frame(Op op, const Json& body);
    bool send_command(const Json& args);
    std::optional<std::pair<std::uint32_t, Json>> read_frame(std::chrono::steady_clock::time_point deadline);
    bool handshake();

    std::string app_id_;
    std::chrono::milliseconds io_limit_;
    files::Fd fd_;
    std::string last_nonce_;
};

namespace test_hooks {
// A fresh start as far as this module goes: the wish is read again from discord.json, init may
// run again, the waits and the thread start are as built. No thread may be running.
void reset();
// The waits of threads started from now on.
void set_waits(std::chrono::milliseconds refresh, std::chrono::milliseconds idle);
// From now on, starting the thread fails as a system out of threads would.
void fail_thread_start(bool fail);
// Ends every running presence thread (closing its connection) and waits until they are gone.
void stop_threads();
// A copy of the shared wish.
Wish wish();
}  // namespace test_hooks

}  // namespace discord

// A presence is read from an object (other keys ignored) or from an array of its three values
// in the order mc, server, startedAt.
template <>
struct jsonutil::Read<discord::Presence> {
    static discord::Presence from(const Json& j);
};
