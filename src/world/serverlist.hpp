// The user's own list of servers (servers.json in the data folder) and the live status of a
// server: a Server List Ping, else the mcsrvstat status API, each answer kept 25 seconds.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/timing.hpp"
#include "world/servers.hpp"

namespace commands {
class Table;
}

namespace serverlist {

inline constexpr std::size_t MAX_SERVERS = 30;
inline constexpr std::size_t MAX_NAME = 40;  // scalar values
inline constexpr std::chrono::seconds STATUS_FRESH{25};

struct CustomServer {
    std::string name;
    std::string address;
    std::int64_t added = 0;  // ms since the epoch

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("name", &CustomServer::name, jsonutil::Rule::required),
        jsonutil::field("address", &CustomServer::address, jsonutil::Rule::required),
        jsonutil::field("added", &CustomServer::added));
};

struct CustomFile {
    std::vector<CustomServer> servers;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("servers", &CustomFile::servers));
};

std::filesystem::path custom_file();  // data folder / servers.json
// The list in servers.json; empty when it is missing or doesn't read.
std::vector<CustomServer> load_custom();
// Writes the list whole. Throws UserError "Couldn't save your servers.".
void save_custom(const std::vector<CustomServer>& list);

// The commands' bodies; each answers the whole list. Throw UserError with the commands' sentences.
std::vector<CustomServer> servers_custom_add(std::string_view name, std::string_view address);
std::vector<CustomServer> servers_custom_remove(std::string_view address);

// The Server List Ping with its ping and pong: the status text and the latency in ms.
servers::Exchanged status_ping(const std::string& host, std::uint16_t port,
                               std::chrono::milliseconds limit = servers::PING_LIMIT);

struct ServerStatus {
    bool reachable = false;
    std::optional<std::uint32_t> online;
    std::optional<std::uint32_t> max;
    std::optional<std::uint32_t> ping;
    std::optional<std::string> motd;
    std::optional<std::string> icon;
    std::optional<std::string> version;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("reachable", &ServerStatus::reachable), jsonutil::field("online", &ServerStatus::online),
        jsonutil::field("max", &ServerStatus::max), jsonutil::field("ping", &ServerStatus::ping),
        jsonutil::field("motd", &ServerStatus::motd), jsonutil::field("icon", &ServerStatus::icon),
        jsonutil::field("version", &ServerStatus::version));
    bool operator==(const ServerStatus&) const = default;
};

// The status of a Server List Ping answer; never fails.
ServerStatus from_status(const Json& value, std::uint32_t latency);
// mcsrvstat's status of the address (as given). Throws.
ServerStatus mcsrvstat_status(std::string_view address);
// "§" codes dropped, each line's white space collapsed, empty lines dropped, the first two kept.
std::string clean_motd(std::string_view text);
// Appends the plain text of a chat component; nothing below depth 16.
void chat_text(const Json& value, std::string& out, int depth);

struct StatusOptions {
    std::chrono::milliseconds limit = servers::PING_LIMIT;
    timing::Now now = timing::steady_now();  // the cache's clock
};
// The command's body. Throws UserError servers::BAD_ADDRESS.
ServerStatus server_status(std::string_view host, const StatusOptions& options = {});

void register_commands(commands::Table& table);

namespace test_hooks {
void clear_status_cache();
}

}  // namespace serverlist
