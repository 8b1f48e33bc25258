// What the server-list tests share: the mcsrvstat fake, a held wall clock, the launcher log.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/paths.hpp"
#include "core/timing.hpp"
#include "support/fake_server.hpp"
#include "support/game_server_fake.hpp"
#include "support/testkit.hpp"
#include "world/serverlist.hpp"
#include "world/servers.hpp"

namespace worldkit {

using namespace std::chrono_literals;

// The mcsrvstat API on a loopback fake (answering 404 until routed), the wall clock held, an
// empty status cache.
struct Services {
    fake::Server mcsrvstat;
    std::shared_ptr<std::atomic<timing::Wall::rep>> now = std::make_shared<std::atomic<timing::Wall::rep>>(
        timing::Wall::time_point(1'700'000'000'000ms).time_since_epoch().count());

    Services() {
        ::setenv("QUARVEN_URL_MCSRVSTAT", mcsrvstat.url().c_str(), 1);
        timing::set_wall_clock([now = now] { return timing::Wall::time_point(timing::Wall::duration(now->load())); });
        serverlist::test_hooks::clear_status_cache();
    }
    ~Services() {
        timing::set_wall_clock({});
        ::unsetenv("QUARVEN_URL_MCSRVSTAT");
        serverlist::test_hooks::clear_status_cache();
    }

    std::int64_t now_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(timing::Wall::duration(now->load())).count();
    }
    void advance(timing::Wall::duration d) { *now += d.count(); }
    // Every /3/... request answers `reply`.
    void answer(fake::Reply reply) {
        mcsrvstat.on_prefix("GET", "/3/", [reply](const fake::Request&) { return reply; });
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : mcsrvstat.requests()) out.push_back(r.target);
        return out;
    }
};

// The lines of the launcher log, without their times.
inline std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    std::ifstream in(paths::log_file());
    for (std::string line; std::getline(in, line);) {
        const auto end = line.find("] ");
        out.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return out;
}

// A loopback port nothing listens on.
inline int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A PNG data URL of exactly `size` bytes.
inline std::string icon_of_size(std::size_t size) {
    std::string out(servers::ICON_PREFIX);
    out.resize(size, 'A');
    return out;
}

// Addresses the address check refuses, for every command that takes one.
inline const std::vector<std::string>& refused_addresses() {
    static const std::vector<std::string> list{"",    "   ", std::string(256, 'a'), "-play.example.com", "a b", "a/b",
                                               "a?b", "a#b", "a%b", "caf\u00e9.com", "a\\b", "a@b"};
    return list;
}

}  // namespace worldkit
