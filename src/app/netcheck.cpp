/*
 * Sorts the connection into three states from which hosts answer. The launcher service's own
 * status decides first; the public probes run only if that leaves doubt, and for them any answer
 * counts.
 */
#include "app/netcheck.hpp"

#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/tasks.hpp"
#include "net/net_client.hpp"

namespace netcheck {
namespace {

constexpr std::chrono::milliseconds LIMIT = std::chrono::seconds(5);

}  // namespace

bool answers(const std::string& url) {
    try {
        net::client().send({.method = "HEAD", .url = url, .limit = LIMIT}, [](const net::Head&) { return false; });
        return true;
    } catch (...) {
        return false;
    }
}

Connection check() {
    std::optional<int> status;
    try {
        net::client().send({.url = endpoints::url(endpoints::LAUNCHER_SERVICE, "/v1/latest"), .limit = LIMIT},
                           [&](const net::Head& head) {
                               // Stored as soon as the head arrives, so the status survives even
                               // if send throws afterwards.
                               status = head.status;
                               return false;  // the body is of no interest
                           });
    } catch (...) {
    }
    // A 404 still proves the service reachable; a 503, or no status at all, goes on to the probes.
    if (status && (*status < 500 || *status > 599)) return Connection::online;

    auto mojang = tasks::run([] { return answers(endpoints::url(endpoints::MOJANG_META, "/")); });
    const bool modrinth = answers(endpoints::url(endpoints::MODRINTH, "/"));
    return modrinth || mojang.get() ? Connection::down : Connection::offline;
}

void register_commands(commands::Table& table) {
    table.task("connection_check", commands::page::api("connectionCheck"), [] { return check(); });
}

namespace {
const commands::Registration REG_NETCHECK(register_commands);
}

}  // namespace netcheck
