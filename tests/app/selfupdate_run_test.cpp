// The self-update in a running copy of the launcher: staged through the bridge and put in
// place at exit, the restart after an install starting the new file, and packages left
// beside the program removed at the next start.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <httplib.h>

#include "core/paths.hpp"
#include "support/bridge_launcher.hpp"
#include "support/launcher_fake.hpp"
#include "support/process.hpp"
#include "support/testkit.hpp"
#include "support/update_signing.hpp"

namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

// Members are built in the order they are declared, so `copy` can be made from `folder`, and the
// constructor body finds all of them ready. The fixture outlives the locals of a test body, so the
// fake service is still there for as long as a test's launcher process is held.
struct SelfUpdateRun : ::testing::Test {
    fake::LauncherService service;
    testkit::SigningKey key = testkit::make_signing_key(testkit::temp_root());
    fs::path folder = testkit::temp_root() / "app";
    fs::path copy = folder / "quarven-launcher";
    fs::path marker = testkit::temp_root() / "marker";
    // A stand-in for the next version: it notes its arguments.
    std::string package = "#!/bin/sh\necho \"$@\" > \"$QUARVEN_TEST_MARKER\"\n";

    // The launcher runs from its own copy because an install replaces the program file, and
    // running the built executable directly would overwrite it for the other tests.
    SelfUpdateRun() {
        fs::create_directories(folder);
        fs::copy_file(QUARVEN_LAUNCHER_EXE, copy);
        fs::permissions(copy, static_cast<fs::perms>(0755));
        testkit::serve_update(service.server, key, "0.8.0", package);
    }
    // The child trusts the update only through this public key, which belongs to the key that
    // signed the served package. The marker path travels in the environment too, because the
    // package script reads it there after the restart.
    std::map<std::string, std::string> env() const {
        return {{"QUARVEN_URL_LAUNCHER_SERVICE", service.server.url()},
                {"QUARVEN_UPDATER_PUBKEY", key.public_b64},
                {"QUARVEN_TEST_MARKER", marker.string()}};
    }
    // Polls every 10 ms. The last call after the deadline catches a condition that came true
    // during the final sleep, and gives even a limit of zero one check.
    static bool run_wait(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (cond()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return cond();
    }
    static std::string run_log() {
        return fs::exists(paths::log_file()) ? testkit::read_file(paths::log_file()) : "";
    }
};

// Calls through the bridge whose address the program printed.
struct RunBridge {
    std::unique_ptr<httplib::Client> client;
    httplib::Headers token;
    explicit RunBridge(const std::string& out) {
        const auto at = out.find("http://127.0.0.1:");
        const std::string address = out.substr(at, out.find('\n', at) - at);
        const auto slash = address.find("/?token=");
        client = std::make_unique<httplib::Client>(address.substr(0, slash));
        client->set_read_timeout(30s);
        token = {{"X-Quarven-Token", address.substr(slash + 8)}};
    }
    // A failed request or a status other than 200 becomes a plain JSON string, which equals none
    // of the expected objects and has no "ok" member, so the caller's own check reports it.
    Json call(const std::string& cmd, const Json& args = Json::object()) {
        const auto r = client->Post("/invoke", token, Json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
        return r && r->status == 200 ? jsonutil::parse(r->body) : Json("no answer");
    }
};

TEST_F(SelfUpdateRun, AStagedUpdateIsInstalledWhenTheLauncherCloses) {
    // A package an earlier run left beside the program.
    const fs::path leftover = folder / fmt::format("quarven-launcher.{}.00000000deadbeef.tmp", testkit::ended_pid());
    // The process id in the name belongs to a process that has already ended, so nobody can still
    // be writing this file.
    testkit::write_file(leftover, "half a package");

    testkit::Process app({copy.string(), "--browser"}, env());
    ASSERT_TRUE(run_wait([&] { return app.out().find("?token=") != std::string::npos; }, testkit::LAUNCHER_LIMIT)) << app.err();
    // Checked without waiting: the removal must be finished by the time the address is printed.
    EXPECT_FALSE(fs::exists(leftover));
    RunBridge bridge(app.out());
    EXPECT_EQ(bridge.call("update_supported"), Json({{"ok", true}}));
    EXPECT_EQ(bridge.call("update_stage"), Json({{"ok", "0.8.0"}}));
    EXPECT_NE(testkit::read_file(copy), package) << "staging installs nothing";

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20s), 0) << app.err();
    // Read only after the process has ended, since the replacement happens during its exit.
    EXPECT_EQ(testkit::read_file(copy), package);
    EXPECT_EQ(static_cast<int>(fs::status(copy).permissions()), 0755);
    const std::string log = run_log();
    EXPECT_NE(log.find("Update 0.8.0 downloaded; it installs when the launcher closes"), std::string::npos) << log;
    EXPECT_NE(log.find("Installing update 0.8.0 on close"), std::string::npos) << log;
}

TEST_F(SelfUpdateRun, TheRestartAfterAnInstallStartsTheNewFile) {
    testkit::Process app({copy.string(), "--browser"}, env());
    ASSERT_TRUE(run_wait([&] { return app.out().find("?token=") != std::string::npos; }, testkit::LAUNCHER_LIMIT)) << app.err();
    RunBridge bridge(app.out());
    const Json offer = bridge.call("plugin:updater|check");
    ASSERT_TRUE(offer.contains("ok")) << offer.dump();
    EXPECT_EQ(offer["ok"]["version"], "0.8.0");
    // The id from the check ties the next two calls to this offer.
    const auto rid = offer["ok"]["id"];
    EXPECT_EQ(bridge.call("plugin:updater|download", {{"rid", rid}, {"onEvent", "__update"}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(bridge.call("plugin:updater|install", {{"rid", rid}}), Json({{"ok", nullptr}}));
    bridge.call("plugin:process|restart");
    EXPECT_EQ(app.wait(20s), 0) << app.err();
    ASSERT_TRUE(run_wait([&] { return fs::exists(marker); }, testkit::LAUNCHER_LIMIT));
    // "$@" leaves out the program's own name and echo adds the newline, so one passed-on argument
    // gives exactly this text.
    EXPECT_EQ(testkit::read_file(marker), "--browser\n") << "the new file, with the same arguments";
}

}  // namespace
