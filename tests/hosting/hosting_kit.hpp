// What the hosting tests share: records written by hand, the process tables emptied around
// each test, planted process entries, and a recording shell.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "hosting/hosting.hpp"
#include "hosting/state.hpp"
#include "net/net_hash.hpp"
#include "support/recording_shell.hpp"
#include "support/testkit.hpp"

namespace hostkit {

namespace fs = std::filesystem;

using testkit::ScopedEnv;

// The bytes' digest as lower-case hexadecimal.
inline std::string digest(net::HashKind kind, std::string_view bytes) {
    net::Hasher h(kind);
    h.update(bytes);
    return *h.finish();
}

// Progress events as (message, done, total), of one server when `id` is given; "Downloading
// Java" is left out (a runtime is installed once).
using Steps = std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>;
inline Steps progress_steps(const testkit::RecordingShell& shell, std::optional<std::string> id = std::nullopt) {
    Steps out;
    for (const auto& e : shell.events("hosting://progress"))
        if ((!id || e["id"] == *id) && e["message"] != "Downloading Java")
            out.emplace_back(e["message"].get<std::string>(), e["done"].get<std::uint64_t>(), e["total"].get<std::uint64_t>());
    return out;
}

// A record of a small Paper server.
inline std::string record_text(std::int64_t created = 1, std::uint16_t port = 25565, std::string_view name = "My Server") {
    return fmt::format(R"({{"id":"x","name":"{}","loader":"paper","mc":"1.21","ramMb":2048,"port":{},"created":{}}})",
                       name, port, created);
}

inline void write_record(std::string_view id, std::string_view text) {
    testkit::write_file(hosting::server_dir(id) / "quarven-server.json", text);
}

inline void add_server(std::string_view id, std::int64_t created = 1, std::uint16_t port = 25565) {
    write_record(id, record_text(created, port));
}

inline void clear_tables() {
    {
        auto& p = hosting::procs();
        const std::lock_guard hold(p.lock);
        p.table.clear();
        p.busy.clear();
    }
    {
        auto& c = hosting::consoles();
        const std::lock_guard hold(c.lock);
        c.table.clear();
    }
    {
        auto& e = hosting::errors();
        const std::lock_guard hold(e.lock);
        e.table.clear();
    }
    auto& i = hosting::installing();
    const std::lock_guard hold(i.lock);
    i.table.clear();
}

inline void plant(std::string_view id, std::uint8_t state, std::set<std::string> players = {},
                  std::optional<std::string> error = std::nullopt) {
    auto& p = hosting::procs();
    const std::lock_guard hold(p.lock);
    auto& entry = p.table[std::string(id)];
    entry.state = state;
    entry.players = std::move(players);
    entry.error = std::move(error);
}

inline void set_installing(std::string_view id) {
    auto& i = hosting::installing();
    const std::lock_guard hold(i.lock);
    i.table.emplace(id);
}

inline void set_error(std::string_view id, std::string text) {
    auto& e = hosting::errors();
    const std::lock_guard hold(e.lock);
    e.table[std::string(id)] = std::move(text);
}

// Empty tables and a recording shell for each test; the hooks and tables emptied after it.
class Hosting : public ::testing::Test {
protected:
    void SetUp() override { clear_tables(); }
    void TearDown() override {
        clear_tables();
        hosting::test_hooks::id_digits = {};
        hosting::test_hooks::remove_folder = {};
    }
    std::shared_ptr<testkit::RecordingShell> shell = testkit::RecordingShell::install();
};

}  // namespace hostkit
