// The launcher as a child process in browser-bridge mode, on the test's data folder: for tests
// that kill it half way and start it again.
#pragma once
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>

#include "core/jsonutil_value.hpp"
#include "support/process.hpp"

namespace testkit {

// How long a launcher child may take to start or to end: one built with the sanitizers takes
// seconds on a busy machine.
inline constexpr std::chrono::seconds LAUNCHER_LIMIT{60};

class BridgeLauncher {
public:
    // Starts `exe --browser` and waits (up to LAUNCHER_LIMIT) for its address; a failure to come up
    // is a test failure. Its usage heartbeat goes to a closed loopback port unless `env` names
    // the service.
    explicit BridgeLauncher(const std::filesystem::path& exe, std::map<std::string, std::string> env = {});

    // Calls a command and forgets the answer: the launcher may be killed before it comes.
    std::future<void> start(const std::string& cmd, Json args) const;
    // Calls a command and answers {"ok": value} or {"error": text}, as the bridge sends it.
    Json call(const std::string& cmd, Json args) const;

    Process process;
    int port = 0;
    std::string token;
};

}  // namespace testkit
