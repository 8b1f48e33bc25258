// What the hosting tests share: records written by hand, the process tables emptied around
// each test, planted process entries, and a recording shell.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "hosting/hosting.hpp"
#include "hosting/state.hpp"
#include "support/recording_shell.hpp"
#include "support/testkit.hpp"

namespace hostkit {

namespace fs = std::filesystem;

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
