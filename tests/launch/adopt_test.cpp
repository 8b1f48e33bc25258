#include <gtest/gtest.h>

#include <csignal>

#include "core/files.hpp"
#include "game/crash.hpp"
#include "importer/adopt.hpp"
#include "launch/launch_kit.hpp"
#include "support/process.hpp"

namespace {

using namespace launchkit;

// The payload and log texts below spell this version out, so they have to change with it.
constexpr const char* ADOPT_MC = "1.21.1";

// The stand-in game started outside the launcher, as an earlier run left it.
struct FoundGame {
    testkit::Process java;
    // In seconds since the epoch, while the events carry milliseconds.
    std::int64_t started = 0;

    explicit FoundGame(const std::string& mode = "hang") : java(start(mode)) {
        // Read from the live process, so it matches what the polling will see. Should the read
        // fail, the test is marked as failed and 0 stands in.
        const auto t = adopt::start_time(static_cast<std::uint32_t>(java.pid()));
        EXPECT_TRUE(t);
        started = t.value_or(0);
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(java.pid()); }
    // Another start time can be passed to describe a process that doesn't match the real one.
    adopt::Adopted adopted(std::optional<std::int64_t> start = std::nullopt) const {
        return {.mc = ADOPT_MC, .started = start.value_or(started), .pid = pid()};
    }

private:
    static testkit::Process start(const std::string& mode) {
        const fs::path dir = testkit::temp_root() / "found-game";
        // The mode has to be in the game's working folder before the process starts there.
        testkit::write_file(dir / "fake-mode.txt", mode);
        const std::string cp =
            fake::standin_file("fake-game.jar").string() + ":" + fake::standin_file("fake-lib.jar").string();
        return testkit::Process({"/usr/bin/java", "-cp", cp, "fake.Game"}, {}, dir);
    }
};

// Members are destroyed in reverse order, so the shell is let go before Reset runs its end.
struct Adopting : ::testing::Test {
    Reset reset;
    std::shared_ptr<testkit::RecordingShell> shell = testkit::RecordingShell::install();
};

std::string running_payload(std::int64_t started_ms) {
    return fmt::format(R"({{"state":"running","code":null,"error":null,"crashed":false,"mc":"1.21.1","startedAt":{},"adopted":true}})",
                       started_ms);
}
// The exit code stays null and crashed stays false for an adopted game, even when it was killed or
// left a crash report.
constexpr const char* EXITED = R"({"state":"exited","code":null,"error":null,"crashed":false})";

TEST_F(Adopting, TheGameIsTakenOverAndStoppedFromTheLauncher) {
    FoundGame game;
    ASSERT_TRUE(launch::adopt(game.adopted()));
    const std::int64_t started_ms = game.started * 1000;
    const auto running = shell->events("launch://state");
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].dump(), running_payload(started_ms));
    EXPECT_EQ(answer("game_info"), fmt::format(R"({{"mc":"1.21.1","startedAt":{},"adopted":true}})", started_ms));
    EXPECT_EQ(answer("game_running"), "true");
    EXPECT_NE(testkit::log_text().find(
                  fmt::format("Found Minecraft 1.21.1 already running (pid {}), started before the launcher", game.pid())),
              std::string::npos);
    // The launcher is taken.
    EXPECT_EQ(answer("launch", {{"mc", ADOPT_MC}}), "The game is already running.");
    EXPECT_EQ(answer("install", {{"mc", ADOPT_MC}}), "Close the game first, then install.");
    // The launcher is already held by the first adoption, so the second is turned down and sends
    // no event.
    EXPECT_FALSE(launch::adopt(game.adopted()));
    EXPECT_EQ(shell->events("launch://state").size(), 1u) << "a busy launcher adopts nothing";

    EXPECT_EQ(answer("kill_game"), "null");
    ASSERT_TRUE(shell->wait_state("exited", 1, 30s));
    // The test is the parent of the process, so it can collect the end itself; a negative value is
    // the signal that ended it.
    EXPECT_EQ(game.java.wait(10s), -SIGKILL);
    const auto states = shell->events("launch://state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].dump(), EXITED);
    const std::string log = testkit::log_text();
    EXPECT_NE(log.find("Minecraft 1.21.1 (found running) was stopped from the launcher"), std::string::npos);
    // A game that was stopped is logged as stopped only, not as closed as well.
    EXPECT_EQ(log.find("(found running) closed"), std::string::npos);
    expect_idle("after the stop");
    // The slot is empty again, so no stop request is left over for the next game.
    EXPECT_FALSE(launch::kill_slot::take());
}

// A crash report counts when it is from the game's run, with a little slack before the start. One
// dated a second before is logged, one dated ten seconds before is taken as older and ignored.
TEST_F(Adopting, AGameThatEndsByItselfAndItsCrashReport) {
    struct Case {
        std::chrono::seconds report_age;  // before the game's start
        bool reported;
    };
    for (const Case c : {Case{1s, true}, Case{10s, false}}) {
        shell->clear();
        FoundGame game;
        const fs::path report = paths::instance_dir(ADOPT_MC) / "crash-reports" / "crash-client.txt";
        testkit::write_file(report, "---- Minecraft Crash Report ----");
        fs::last_write_time(report, fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
                                        std::chrono::seconds(game.started) - c.report_age)));
        // The log grows over both cases, so each looks only at the text added after this point.
        const std::size_t log_before = testkit::log_text().size();
        ASSERT_TRUE(launch::adopt(game.adopted()));
        // Sent by the test and not through kill_game, so for the launcher the game has ended by
        // itself.
        game.java.signal(SIGTERM);
        game.java.wait(10s);
        ASSERT_TRUE(shell->wait_state("exited", 1, 30s));
        const std::string log = testkit::log_text().substr(log_before);
        const auto closed = log.find("Minecraft 1.21.1 (found running) closed");
        const auto crash_line = log.find("Minecraft 1.21.1 wrote a crash report while running: " + report.string());
        EXPECT_NE(closed, std::string::npos) << log;
        // The report must be logged before the line that says the game closed.
        if (c.reported) EXPECT_LT(crash_line, closed) << log;
        else EXPECT_EQ(crash_line, std::string::npos) << log;
        EXPECT_EQ(shell->events("launch://state").back().dump(), EXITED);
        expect_idle("after the game closed");
        fs::remove(report);
    }
}

TEST_F(Adopting, AProcessThatIsNoLongerTheGameEndsAtTheFirstPoll) {
    struct Case {
        const char* what;
        std::function<adopt::Adopted(FoundGame&)> found;
        bool started_now;  // startedAt is the time of adoption
    };
    // In the first three cases the process is alive but its start time doesn't match, so it isn't
    // taken for the game. A start of zero or below is unknown, and startedAt is then the time of
    // adoption; a start 100 seconds off is reported as given. In the last case the killed process
    // is a zombie, still listed but without a start time to read.
    const Case cases[] = {
        {"another start time", [](FoundGame& g) { return g.adopted(g.started - 100); }, false},
        {"no start time", [](FoundGame& g) { return g.adopted(0); }, true},
        {"a negative start time", [](FoundGame& g) { return g.adopted(-5); }, true},
        {"ended but not reaped",
         [](FoundGame& g) {
             ::kill(g.java.pid(), SIGKILL);
             while (adopt::start_time(g.pid())) std::this_thread::sleep_for(5ms);
             EXPECT_TRUE(fs::exists("/proc/" + std::to_string(g.pid()))) << "a zombie still has its entry";
             // Uses the start time read when the process was created, as it can't be read any
             // longer.
             return g.adopted();
         },
         false},
    };
    for (const auto& c : cases) {
        shell->clear();
        FoundGame game;
        const auto adopted = c.found(game);
        const auto before = std::chrono::system_clock::now();
        // Adopting succeeds even so: the mismatch is found by the polling and not by this call.
        ASSERT_TRUE(launch::adopt(adopted)) << c.what;
        const auto after = std::chrono::system_clock::now();
        const std::int64_t started_at = shell->events("launch://state").at(0).at("startedAt").get<std::int64_t>();
        if (c.started_now) {
            // The time of adoption isn't known exactly, only that it lies between the two clock
            // readings.
            EXPECT_GE(started_at, std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count());
            EXPECT_LE(started_at, std::chrono::duration_cast<std::chrono::milliseconds>(after.time_since_epoch()).count());
        } else {
            EXPECT_EQ(started_at, adopted.started * 1000) << c.what;
        }
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(shell->wait_state("exited", 1, 30s)) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << c.what << ": one poll of 2 s";
        EXPECT_EQ(shell->events("launch://state").size(), 2u) << c.what;
        expect_idle(c.what);
    }
}

TEST_F(Adopting, AStopThatFailsReportsTheGameRunningAndCanBeAskedAgain) {
    FoundGame game;
    std::atomic<int> asked{0};
    launch::test_hooks::adopt_kill = [&](std::uint32_t pid, std::int64_t started) {
        // The first request fails without touching the process; from the second on the real kill
        // is called.
        return ++asked > 1 && adopt::kill(pid, started);
    };
    ASSERT_TRUE(launch::adopt(game.adopted()));
    EXPECT_EQ(answer("kill_game"), "null");
    // kill_game answers before the outcome is known, so the failure shows as a second "running"
    // event with the same start time.
    ASSERT_TRUE(shell->wait_state("running", 2, 30s));
    EXPECT_NE(testkit::log_text().find(fmt::format("Couldn't stop Minecraft 1.21.1 (pid {})", game.pid())),
              std::string::npos);
    EXPECT_EQ(shell->events("launch://state")[1].dump(), running_payload(game.started * 1000));
    EXPECT_TRUE(launch::RUNNING);
    // A wait of zero returns empty while the process lives.
    EXPECT_FALSE(game.java.wait(0ms)) << "still alive";

    EXPECT_EQ(answer("kill_game"), "null");
    ASSERT_TRUE(shell->wait_state("exited", 1, 30s));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(game.java.wait(10s), -SIGKILL);
    EXPECT_NE(testkit::log_text().find("Minecraft 1.21.1 (found running) was stopped from the launcher"),
              std::string::npos);
    expect_idle("after the second stop");
}

TEST_F(Adopting, ABusyLauncherAdoptsNothing) {
    // The claim holds the launcher for as long as job exists.
    auto job = launch::Claim::take("1.20.1");
    ASSERT_TRUE(job);
    // The call is turned down before anything is done with the process id. No event is sent, the
    // current instance stays the claimed one, and no stop request can be left behind.
    EXPECT_FALSE(launch::adopt({.mc = ADOPT_MC, .started = 1'700'000'000, .pid = 1}));
    EXPECT_TRUE(shell->log().empty());
    EXPECT_EQ(current(), "1.20.1");
    EXPECT_FALSE(launch::RUNNING);
    EXPECT_FALSE(launch::kill_slot::take());
}

}  // namespace
