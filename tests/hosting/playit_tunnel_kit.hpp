// What the tunnel tests share: a stored agent secret and the playit fake, hosted-server records
// written by hand, the stand-in agent, and the tunnel waits on a fake clock that still lets
// real time pass a little at each wait, so an agent really starting can be waited for.
#pragma once
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/keystore.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_kit.hpp"
#include "hosting/playit/playit.hpp"
#include "hosting/playit/playit_agent.hpp"
#include "hosting/playit/playit_tunnels.hpp"
#include "hosting/playit/playit_waits.hpp"
#include "support/log_lines.hpp"
#include "support/playit_fake.hpp"
#include "support/testkit.hpp"

namespace tunnelkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string KEY = "00aa11bb22cc33dd";

// The waits of the tunnel code: each recorded and moving the fake clock on by its length,
// after a few real milliseconds. `on_wait` runs at each wait with its number (from 0).
class Waits {
public:
    Waits() {
        playit::test_hooks::set_tunnel_waits(clock_.now(), [this](const tasks::Cancel&, timing::Steady::duration d) {
            std::size_t n = 0;
            std::function<void(std::size_t)> hook;
            {
                const std::lock_guard hold(m_);
                n = waits_.size();
                waits_.push_back(d);
                hook = on_wait;
            }
            if (hook) hook(n);
            clock_.advance(d);
            std::this_thread::sleep_for(2ms);
            return true;
        });
    }
    ~Waits() { playit::test_hooks::set_tunnel_waits({}, {}); }
    void clear() {
        const std::lock_guard hold(m_);
        waits_.clear();
    }
    std::vector<timing::Steady::duration> all() const {
        const std::lock_guard hold(m_);
        return waits_;
    }
    std::function<void(std::size_t)> on_wait;

private:
    mutable std::mutex m_;
    std::vector<timing::Steady::duration> waits_;
    testkit::FakeClock clock_;
};

// A Paper record; `extra` is the JSON text of more keys (with a leading comma).
inline std::string tunnel_record(std::string_view id, std::uint16_t port, bool is_public, std::string_view extra = "",
                          std::string_view loader = "paper") {
    return fmt::format(R"({{"id":"{}","name":"My Server","loader":"{}","mc":"1.21","ramMb":2048,"port":{},"created":1,"public":{}{}}})",
                       id, loader, port, is_public ? "true" : "false", extra);
}

// A run-data tunnel with its type and local port.
inline Json rundata_tunnel(const std::string& id, const std::string& type, const std::string& port) {
    return {{"id", id}, {"tunnel_type", type}, {"agent_config", {{"fields", Json::array({{{"name", "local_port"}, {"value", port}}})}}}};
}

inline Json rundata(Json tunnels, Json pending = Json::array(), std::optional<std::string> agent = "agent-7") {
    Json data{{"tunnels", std::move(tunnels)}, {"pending", std::move(pending)}};
    if (agent) data["agent_id"] = *agent;
    return data;
}

inline bool logged(const std::string& message) { return testkit::log_text().find(message) != std::string::npos; }

// Hosting tables, a secret, the fake and the waits for each test; the agent stopped after it.
class Tunnels : public hostkit::Hosting {
protected:
    void SetUp() override {
        hostkit::Hosting::SetUp();
        store->entries[std::string(playit::SECRET_ENTRY)] = KEY;
        fs::create_directories(agent_record);
        ::setenv("QUARVEN_PLAYIT_AGENT", QUARVEN_TEST_PLAYIT_AGENT, 1);
        ::setenv("QUARVEN_STANDIN_RECORD", agent_record.c_str(), 1);
    }
    void TearDown() override {
        EXPECT_TRUE(playit::test_hooks::stop_watchers(10s));
        playit::stop_agent_now();
        EXPECT_TRUE(playit::wait_agent_gone(10s));
        playit::test_hooks::reset();
        for (const char* var : {"QUARVEN_PLAYIT_AGENT", "QUARVEN_STANDIN_RECORD", "QUARVEN_STANDIN_SCRIPT"}) ::unsetenv(var);
        keystore::test_hooks::use_secret_service();
        hostkit::Hosting::TearDown();
    }
    // The stand-in agent follows this script.
    static void agent_script(const std::string& steps) { ::setenv("QUARVEN_STANDIN_SCRIPT", steps.c_str(), 1); }
    static hosting::ServerConfig load(std::string_view id) { return *hosting::load_config(id); }
    static std::string record_bytes(std::string_view id) {
        return testkit::read_file(hosting::server_dir(id) / "quarven-server.json");
    }

    std::shared_ptr<keystore::test_hooks::Memory> store = keystore::test_hooks::use_memory();
    fake::PlayitApi api{KEY};
    Waits waits;
    fs::path agent_record = testkit::temp_root() / "agent-record";
};

}  // namespace tunnelkit
