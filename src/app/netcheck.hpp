// Whether the launcher service can be reached, and when it can't, whether the internet is
// reachable at all.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/jsonutil_fwd.hpp"

namespace commands {
class Table;
}

namespace netcheck {

// "online": the service answered; "down": it didn't, but a public probe did; "offline":
// nothing answered.
enum class Connection { online, offline, down };
constexpr std::array<std::pair<Connection, std::string_view>, 3> json_texts(Connection) {
    return {{{Connection::online, "online"}, {Connection::offline, "offline"}, {Connection::down, "down"}}};
}

// Whether a HEAD request to url gets any HTTP answer within 5 seconds, whatever its status.
bool answers(const std::string& url);

// The check: the service first, then both public probes at once. Never fails; at most about
// 10 seconds.
Connection check();

void register_commands(commands::Table& table);

}  // namespace netcheck
