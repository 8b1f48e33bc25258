// What the tests of launching, the job commands and adoption share: a launch state left idle
// after each test, a signed-in account on the sign-in fakes, the stand-in versions, a
// recording shell, and a recorder of a preparation's reports.
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <ostream>
#include <thread>

#include "account/auth_kit.hpp"
#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "launch/launch.hpp"
#include "launch/launch_progress.hpp"
#include "launch/repair_state.hpp"
#include "launch/state.hpp"
#include "shell/shell.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"
#include "support/recording_shell.hpp"
#include "support/standin_game.hpp"
#include "support/testkit.hpp"

namespace launchkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::optional<std::string> current() {
    const std::lock_guard hold(launch::current_slot::LOCK);
    return launch::current_slot::C;
}

inline void set_repairing(std::optional<std::string> mc) {
    const std::lock_guard hold(repair::slot::LOCK);
    repair::slot::KEY = std::move(mc);
}

// The launch state and the hooks as they were before the test; the shell a headless one.
struct Reset {
    ~Reset() {
        launch::kill_slot::take();
        launch::release();
        set_repairing(std::nullopt);
        launch::test_hooks::in_pipeline = nullptr;
        launch::test_hooks::inspected = nullptr;
        launch::test_hooks::watched = nullptr;
        launch::test_hooks::adopt_kill = nullptr;
        shell::install(std::make_shared<shell::Headless>());
    }
};

// The launcher holds nothing: no flag, no key, no start.
inline void expect_idle(const std::string& why) {
    EXPECT_FALSE(launch::BUSY) << why;
    EXPECT_FALSE(launch::RUNNING) << why;
    EXPECT_FALSE(launch::ADOPTED) << why;
    EXPECT_EQ(launch::GAME_START, 0) << why;
    EXPECT_EQ(current(), std::nullopt) << why;
}

// What a call answered: "null", another value, or the sentence it was refused with.
inline std::string answer(const std::string& command, Json args = Json::object()) {
    const auto a = testkit::call(command, std::move(args));
    return a ? a->dump() : a.error();
}

// An uninstall of a key held inside its deletion: it waits for the instance folder's content
// run, which the test holds.
class HeldUninstall {
public:
    explicit HeldUninstall(const std::string& mc) : run_(mods::content_run(mc, tasks::Cancel{})) {
        testkit::write_file(paths::instance_dir(mc) / "options.txt", "x");
        answer_ = std::async(std::launch::async, [mc] { return answer("uninstall", {{"mc", mc}}); });
        while (!launch::uninstalling(mc)) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);  // on to its deletion
    }
    // Lets the deletion go on; its answer.
    std::string finish() {
        run_.reset();
        return answer_.get();
    }
    ~HeldUninstall() {
        if (answer_.valid()) finish();
    }

private:
    std::optional<mods::ContentRun> run_;
    std::future<std::string> answer_;
};

// The stand-in game does what fake-mode.txt in its folder says.
inline void set_mode(const std::string& mc, const std::string& mode) {
    testkit::write_file(paths::instance_dir(mc) / "fake-mode.txt", mode);
}

// The payloads of "launch://state" with this state.
inline std::vector<Json> states(const testkit::RecordingShell& shell, const std::string& state) {
    std::vector<Json> out;
    for (const Json& e : shell.events("launch://state"))
        if (e.value("state", "") == state) out.push_back(e);
    return out;
}

// The lines of "launch://log", in order.
inline std::vector<std::string> output(const testkit::RecordingShell& shell) {
    std::vector<std::string> out;
    for (const Json& e : shell.events("launch://log")) out.push_back(e.at("line").get<std::string>());
    return out;
}

// Counts the exit watchers that have finished.
struct Watched {
    std::mutex m;
    std::condition_variable cv;
    int ended = 0;

    Watched() {
        launch::test_hooks::watched = [this] {
            {
                const std::lock_guard hold(m);
                ++ended;
            }
            cv.notify_all();
        };
    }
    // Waits until n watchers have finished in all.
    bool wait(int n, std::chrono::seconds limit = 120s) {
        std::unique_lock hold(m);
        return cv.wait_for(hold, limit, [&] { return ended >= n; });
    }
};

// One report to a preparation's sink.
struct Report {
    std::string stage, message;
    std::uint64_t done = 0, total = 0;
    bool operator==(const Report&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Report& r) {
    return o << "(" << r.stage << ", " << r.message << ", " << r.done << ", " << r.total << ")";
}

// The sink's reports. The throttle lets through a download's first and last count and, by
// the clock, some in between: each run of one message is kept as its first and last report.
struct Recorder {
    std::mutex m;
    std::vector<Report> calls;

    launch::Sink sink() {
        return [this](const std::string& stage, const std::string& message, std::uint64_t done, std::uint64_t total) {
            const std::lock_guard hold(m);
            calls.push_back({stage, message, done, total});
        };
    }
    std::vector<Report> runs() {
        const std::lock_guard hold(m);
        std::vector<Report> out;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const bool same_as_before = i > 0 && calls[i].stage == calls[i - 1].stage && calls[i].message == calls[i - 1].message;
            const bool same_as_next =
                i + 1 < calls.size() && calls[i].stage == calls[i + 1].stage && calls[i].message == calls[i + 1].message;
            if (!(same_as_before && same_as_next)) out.push_back(calls[i]);
        }
        return out;
    }
};

// An account signed in earlier (its session cached), the stand-in versions, a recording shell.
struct Launching : ::testing::Test {
    Reset reset;
    authkit::Fixture auth;
    fake::GameVersions game;
    std::shared_ptr<testkit::RecordingShell> shell = testkit::RecordingShell::install();
    std::string token;

    void SetUp() override {
        auth.sign_in_earlier();
        token = auth::ensure_session().access_token;
    }
};

}  // namespace launchkit
