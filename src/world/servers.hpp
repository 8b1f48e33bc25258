// The Server List Ping client (its frames, VarInts, and the status exchange over TCP) and
// server icons: a server's favicon as a PNG data URL, from the server itself or the mcsrvstat
// status API, cached per server in server-icons/ of the data folder.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/jsonutil_fields.hpp"
#include "core/tasks.hpp"

namespace commands {
class Table;
}

namespace servers {

inline constexpr std::uint16_t DEFAULT_PORT = 25565;
// One exchange, name resolution included, ends within this.
inline constexpr std::chrono::milliseconds PING_LIMIT{5000};
// The one mcsrvstat request of a lookup.
inline constexpr std::chrono::milliseconds MCSRVSTAT_LIMIT{10000};
inline constexpr std::int32_t MAX_STATUS_FRAME = 2097152;
inline constexpr std::int32_t MAX_PONG_FRAME = 64;
inline constexpr std::uint32_t MAX_LATENCY_MS = 9999;

inline constexpr std::string_view ICON_PREFIX = "data:image/png;base64,";
inline constexpr std::size_t MAX_ICON_BYTES = 262144;
inline constexpr std::int64_t ICON_FRESH_MS = 86400000;
inline constexpr std::int64_t NO_ICON_FRESH_MS = 3600000;
// A cache entry dated further ahead than this was written by a clock that was wrong.
inline constexpr std::int64_t FUTURE_SLACK_MS = 5 * 60 * 1000;

inline constexpr const char* BAD_ADDRESS = "That server address doesn't look right.";

// The server-address check: 1 to 255 bytes, not starting with "-", only ASCII letters, digits
// and "-.:[]_". It runs before anything touches the network or a file, so an address can't
// carry a path, query or escape into a request or a file name.
bool valid_address(std::string_view address);

// "host", "host:port", "[v6]", "[v6]:port"; a port that doesn't parse is 25565.
std::pair<std::string, std::uint16_t> split_host(std::string_view text);

// --- Frames

// VarInt(length) VarInt(id) payload.
std::string packet(std::int32_t id, std::string_view payload);
std::string varint(std::int32_t value);
// Reads at `pos` and moves it past the value. Throws ProtocolError: "VarInt too long",
// "short packet".
std::int32_t read_varint_buf(std::string_view bytes, std::size_t& pos);

// What a server said that the protocol doesn't allow.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The exchange's limit ran out ("timed out"), or the program is exiting ("cancelled").
class TimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One TCP connection to a server, every wait on it bounded by one deadline. Closed when it goes.
class Connection {
public:
    // Resolves `host` and tries each address in turn; the last failure is thrown.
    Connection(const std::string& host, std::uint16_t port, tasks::Clock::time_point deadline,
               const tasks::Cancel& cancel = tasks::exiting());
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void write_all(std::string_view bytes);
    // Exactly n bytes; an end of stream before them is "unexpected end of file".
    std::string read_exact(std::size_t n);

private:
    void wait(short events);
    int fd_ = -1;
    tasks::Clock::time_point deadline_;
    tasks::Cancel cancel_;
};

// Reads one byte at a time from the connection.
std::int32_t read_varint(Connection& connection);

// The exchange: handshake, status request, the status text; with `ping` also the ping and
// pong, whose failure (other than the limit) leaves the status latency. Milliseconds, at most
// 9999. Throws: the system's error, ProtocolError, TimedOut.
struct Exchanged {
    std::string status;
    std::uint32_t latency = 0;
};
Exchanged exchange(const std::string& host, std::uint16_t port, bool ping, std::chrono::milliseconds limit);

// The status-only exchange: the status text.
std::string status_only(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit = PING_LIMIT);

// --- Icons

struct Cached {
    std::int64_t fetched = 0;  // ms since the epoch, wall clock
    std::optional<std::string> icon;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("fetched", &Cached::fetched, jsonutil::Rule::required),
        jsonutil::field("icon", &Cached::icon));
};

// White space removed; then a PNG data URL of 23 to 262,144 bytes, else nothing.
std::optional<std::string> clean_icon(std::string_view text);

// data folder / server-icons / {sanitised lower-case host}.json; nothing is made.
std::filesystem::path cache_file(std::string_view host);
std::optional<Cached> read_cache(std::string_view host);
// A fresh entry dated now; failures are ignored.
void write_cache(std::string_view host, const std::optional<std::string>& icon);
// Whether the entry still answers at `now_ms`.
bool is_fresh(const Cached& entry, std::int64_t now_ms);

// The favicon of the server's status; nothing when it has no usable one. Throws.
std::optional<std::string> ping_icon(std::string_view host, std::chrono::milliseconds limit = PING_LIMIT);
// The "icon" of mcsrvstat's answer for the host. Throws.
std::optional<std::string> mcsrvstat_icon(std::string_view host);
// The command's body. Throws UserError BAD_ADDRESS.
std::optional<std::string> server_icon(std::string_view host, std::chrono::milliseconds limit = PING_LIMIT);

void register_commands(commands::Table& table);

}  // namespace servers
