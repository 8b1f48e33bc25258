/*
 * Runs the launcher as a child process and talks to it over HTTP. The constructor polls the
 * child's output until the printed address yields the port and token; start and call then send
 * both through bridge_post, so neither works before that.
 */
#include "support/bridge_launcher.hpp"

#include <httplib.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/testkit.hpp"

namespace testkit {

using namespace std::chrono_literals;

namespace {

std::map<std::string, std::string> bridge_env(std::map<std::string, std::string> env) {
    // try_emplace leaves an address the caller already gave in place.
    env.try_emplace("QUARVEN_URL_LAUNCHER_SERVICE", "http://127.0.0.1:9");
    return env;
}

Json bridge_post(int port, const std::string& token, const std::string& cmd, const Json& args) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60s);
    const auto res = client.Post("/invoke", {{"X-Quarven-Token", token}}, Json{{"cmd", cmd}, {"args", args}}.dump(),
                                 "application/json");
    if (!res) return Json{{"error", "no answer"}};
    return jsonutil::parse(res->body);
}

}  // namespace

BridgeLauncher::BridgeLauncher(const std::filesystem::path& exe, std::map<std::string, std::string> env)
    : process({exe.string(), "--browser"}, bridge_env(std::move(env))) {
    const std::regex address(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))");
    const bool up = eventually(
        [&] {
            std::smatch m;
            // Each poll searches the output from its start. The token must have its 64 digits to
            // match, so a half-written line just means another try.
            const std::string out = process.out();
            if (!std::regex_search(out, m, address)) return false;
            port = std::stoi(m[1]);
            token = m[2];
            return true;
        },
        LAUNCHER_LIMIT);
    if (!up) ADD_FAILURE() << "the launcher didn't start: " << process.err();
}

std::future<void> BridgeLauncher::start(const std::string& cmd, Json args) const {
    // Copies port and token, so the task doesn't touch this object. A future from std::async waits
    // in its destructor: dropping the result blocks until the post ends.
    return std::async(std::launch::async, [port = port, token = token, cmd, args = std::move(args)] {
        bridge_post(port, token, cmd, args);
    });
}

Json BridgeLauncher::call(const std::string& cmd, Json args) const {
    return bridge_post(port, token, cmd, args);
}

}  // namespace testkit
