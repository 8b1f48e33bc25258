#include <gtest/gtest.h>

#include <sstream>

#include "core/files.hpp"
#include "core/settings.hpp"
#include "instance/mods_record.hpp"
#include "launch/launch_args.hpp"
#include "launch/launch_kit.hpp"
#include "launch/launch_prepare.hpp"

namespace {

using namespace launchkit;
using Lines = std::vector<std::string>;

constexpr const char* RUN_MC = "1.21.1";

struct Run : Launching {
    Watched watched;
    // The number of launches so far that reached their watcher. `watched.wait` is given this
    // running total, so a test that launches without `play` must raise it too.
    int runs = 0;

    // Launches RUN_MC in `mode` and waits until its watcher is done; the log of the shell holds
    // only this run.
    void play(const std::string& mode, Json args = {{"mc", RUN_MC}}) {
        // The mode is set before the launch, and the shell is cleared just before the command so
        // that no event of an earlier run is counted. A failed ASSERT here leaves `play` alone,
        // and the calling test goes on.
        set_mode(RUN_MC, mode);
        shell->clear();
        ASSERT_EQ(answer("launch", std::move(args)), "null") << mode;
        ASSERT_TRUE(watched.wait(++runs)) << mode;
    }
    // The launch ends with "error" (its watcher never runs).
    Json failed() {
        // If no error event comes in time, the expectation fails and a null value is returned,
        // since `front` of an empty list would be undefined.
        EXPECT_TRUE(shell->wait_state("error"));
        const auto errors = states(*shell, "error");
        return errors.empty() ? Json() : errors.front();
    }
};

// The arguments the stand-in game was started with, from fake-args.txt.
Lines game_args() {
    std::istringstream in(testkit::read_file(paths::instance_dir(RUN_MC) / "fake-args.txt"));
    Lines out;
    for (std::string l; std::getline(in, l);)
        if (l.starts_with("arg\t")) out.push_back(l.substr(4));
    return out;
}

TEST_F(Run, TheGameStartsWithItsCommandLineAndEndsReleased) {
    // The blanks around the version and the server are deliberate: the log, the saved last version
    // and the command line below all have them trimmed.
    play("exit 0", {{"mc", " 1.21.1 "}, {"server", " play.example.net "}});

    // Progress ends with "starting", then the game runs.
    const auto log = shell->log();
    // Optional values keep "not found" apart from index 0. The loop moves `last_progress` on to
    // the final report but leaves `running` at the first match.
    std::optional<std::size_t> last_progress, running;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].name == "launch://progress") last_progress = i;
        if (log[i].name == "launch://state" && log[i].payload["state"] == "running" && !running) running = i;
    }
    ASSERT_TRUE(last_progress && running);
    EXPECT_EQ(log[*last_progress].payload["stage"], "starting");
    EXPECT_EQ(log[*last_progress].payload["message"], "Starting Minecraft");
    EXPECT_LT(*last_progress, *running);
    EXPECT_EQ(log[*running].payload.dump(), R"({"state":"running","code":null,"error":null,"crashed":false})");

    // The game got the list the command line makes, the session's token among it.
    const launch::Prepared p = launch::prepare(RUN_MC, [](auto&&...) {});
    // The line is built again after the run from the same version, settings, record and session,
    // so the comparison relies on these giving the same result twice.
    const Lines line = launch::command_line(RUN_MC, p, settings::load(), mods::get_instance(RUN_MC), auth::ensure_session(),
                                            "play.example.net");
    // What stands before the main class is for Java itself, and the game sees what follows it. The
    // check for `end` comes first because `main + 1` would otherwise step past the list.
    const auto main = std::find(line.begin(), line.end(), "fake.loader.Knot");
    ASSERT_NE(main, line.end());
    EXPECT_EQ(game_args(), Lines(main + 1, line.end()));
    EXPECT_NE(std::find(line.begin(), line.end(), token), line.end());
    // ... and nowhere else.
    const std::string text = testkit::log_text();
    EXPECT_EQ(text.find(token), std::string::npos);
    for (const auto& e : shell->log()) EXPECT_EQ(e.payload.dump().find(token), std::string::npos) << e.name;

    EXPECT_NE(text.find("Starting Minecraft 1.21.1 with " + p.java.string()), std::string::npos);
    EXPECT_NE(text.find("Launch 1.21.1: signed in after "), std::string::npos);
    EXPECT_NE(text.find("Launch 1.21.1: checks done after "), std::string::npos);
    EXPECT_EQ(settings::load().lastVersion, RUN_MC);
    expect_idle("after the game");
}

TEST_F(Run, OutputReachesThePageLineByLine) {
    Lines inspected;
    // Keeps the lines handed to the crash inspection. Each run overwrites them, and `play` returns
    // after the watcher is done, so they are complete when read.
    launch::test_hooks::inspected = [&](const Lines& lines) { inspected = lines; };

    play("bytes");
    // Bytes that aren't valid UTF-8 reach the page as U+FFFD, and the text around them and the
    // line after it arrive intact.
    EXPECT_EQ(output(*shell), (Lines{"plain line", "bad \uFFFD\uFFFD bytes", "last line"}));

    play("milestones");
    const std::string log = testkit::log_text();
    // A milestone is logged once per run, while all four output lines still go to the page.
    EXPECT_EQ(testkit::count_of(log, "Launch 1.21.1: Fabric started after "), 1u) << log;
    EXPECT_EQ(testkit::count_of(log, "Launch 1.21.1: main menu after "), 1u) << log;
    EXPECT_EQ(output(*shell).size(), 4u);

    play("lines 450");
    EXPECT_EQ(output(*shell).size(), 450u);
    Lines last;
    // The page gets all 450 lines but the inspection just the last 400, which are 51 to 450.
    for (int i = 51; i <= 450; ++i) last.push_back("line " + std::to_string(i));
    EXPECT_EQ(inspected, last);
}

TEST_F(Run, EachWayTheGameEnds) {
    struct Case {
        const char* mode;
        const char* exited;                // the "exited" payload
        std::optional<std::string> line;   // the exit line
        bool inspected;
    };
    // A game stopped from the launcher has no exit code and isn't inspected for a crash. A crash
    // is inspected like a normal end, but its log line takes the place of the exit line, so that
    // case has none.
    const Case cases[] = {
        {"exit 0", R"({"state":"exited","code":0,"error":null,"crashed":false})", "Minecraft was closed (exit code 0)", true},
        {"exit 3", R"({"state":"exited","code":3,"error":null,"crashed":false})", "Minecraft was closed (exit code 3)", true},
        {"hang", R"({"state":"exited","code":null,"error":null,"crashed":false})",
         "Minecraft was stopped from the launcher (signal 9)", false},
        {"crash", R"({"state":"exited","code":255,"error":null,"crashed":true})", std::nullopt, true},
    };
    bool inspected = false;
    launch::test_hooks::inspected = [&](const Lines&) { inspected = true; };
    for (const auto& c : cases) {
        // The flag, the reports and the start of the log are taken afresh for each case, so that
        // nothing from an earlier run can satisfy or spoil its checks.
        inspected = false;
        fs::remove_all(paths::instance_dir(RUN_MC) / "crash-reports");
        const std::size_t log_before = testkit::log_text().size();
        const std::int64_t played_before = static_cast<std::int64_t>(mods::get_instance(RUN_MC).playSeconds);
        // This mode can't go through `play`, which waits for the watcher: the game keeps running
        // until `kill_game` ends it.
        if (std::string_view(c.mode) == "hang") {
            set_mode(RUN_MC, c.mode);
            shell->clear();
            ASSERT_EQ(answer("launch", {{"mc", RUN_MC}}), "null");
            // The kill needs a running game, so it must not be sent before this state has been
            // seen.
            ASSERT_TRUE(shell->wait_state("running"));
            // A little over one second, so that a playtime kept in whole seconds grows by at least
            // 1.
            std::this_thread::sleep_for(1100ms);  // a second of playtime
            EXPECT_EQ(answer("kill_game"), "null");
            ASSERT_TRUE(watched.wait(++runs));
        } else {
            play(c.mode);
        }
        const std::string log = testkit::log_text().substr(log_before);
        const auto exited = states(*shell, "exited");
        ASSERT_EQ(exited.size(), 1u) << c.mode;
        EXPECT_EQ(exited[0].dump(), c.exited) << c.mode;
        EXPECT_EQ(inspected, c.inspected) << c.mode;
        const auto crashes = shell->events("launch://crash");
        if (c.line) {
            EXPECT_NE(log.find(*c.line), std::string::npos) << c.mode << ": " << log;
            EXPECT_TRUE(crashes.empty()) << c.mode;
        } else {
            for (const char* line : {"Minecraft was closed", "Minecraft was stopped"})
                EXPECT_EQ(log.find(line), std::string::npos) << c.mode;
            // The crash line, after the "exited" event, then the crash itself.
            EXPECT_NE(log.find("Crash in 1.21.1: Stand-in crash (suspected: standinmod)"), std::string::npos) << log;
            ASSERT_EQ(crashes.size(), 1u);
            EXPECT_EQ(crashes[0]["summary"], "Stand-in crash");
            const auto entries = shell->log();
            std::size_t at_exited = 0, at_crash = 0;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].name == "launch://state" && entries[i].payload["state"] == "exited") at_exited = i;
                if (entries[i].name == "launch://crash") at_crash = i;
            }
            EXPECT_LT(at_exited, at_crash);
        }
        const mods::Instance record = mods::get_instance(RUN_MC);
        EXPECT_TRUE(record.lastPlayed.has_value()) << c.mode;
        if (std::string_view(c.mode) == "hang") {
            EXPECT_GE(static_cast<std::int64_t>(record.playSeconds), played_before + 1) << "playtime added";
        }
        expect_idle(std::string("after ") + c.mode);
    }
}

TEST_F(Run, TheCrashLineNamesTheAnalysisSuspectsNotItsText) {
    // A detail that merely reads like a suspect's line names nobody; the payload keeps it as it is.
    const std::string decoy = "Suspected mod: decoy, Incompatible mods found";
    const fs::path reports = paths::instance_dir(RUN_MC) / "crash-reports";
    fs::remove_all(reports);
    // The game itself exits with 0 and leaves no report, so one is written just as the inspection
    // begins. It is found and announced as a crash despite the clean exit code.
    launch::test_hooks::inspected = [&](const Lines&) {
        testkit::write_file(reports / "crash-2025-01-01_00.00.00-client.txt",
                            "Description: Decoy crash\n" + decoy + "\nSuspected Mods: Sodium (sodium)\n");
    };
    const std::size_t log_before = testkit::log_text().size();
    play("exit 0");
    const std::string log = testkit::log_text().substr(log_before);
    // The newline in the search text pins the end of the line, and the bracket holds sodium alone,
    // so a decoy named on either side of it would fail the search.
    EXPECT_NE(log.find("Crash in 1.21.1: Decoy crash (suspected: sodium)\n"), std::string::npos) << log;
    const auto crashes = shell->events("launch://crash");
    ASSERT_EQ(crashes.size(), 1u);
    // The detail stays as the report gave it, and the suspect follows as a line of its own with
    // the name from the brackets.
    EXPECT_EQ(crashes[0]["details"], Json::array({decoy, "Suspected mod: sodium"}));
    EXPECT_EQ(crashes[0].size(), 3u) << "summary, details and reportPath only: " << crashes[0].dump();
}

TEST_F(Run, TheLauncherWindowFollowsTheSettings) {
    struct Case {
        bool close, keep, crash;
        Lines ops;
    };
    // Without `close` the window is left alone, whatever the other two say. With it the window
    // hides, and comes back if the launcher is to stay open or the game crashed. It quits only
    // when neither holds.
    const Case cases[] = {
        {false, false, false, {}},
        {false, true, false, {}},
        {false, false, true, {}},
        {false, true, true, {}},
        {true, true, false, {"hide main", "show main"}},
        {true, true, true, {"hide main", "show main"}},
        {true, false, true, {"hide main", "show main"}},
        {true, false, false, {"hide main", "quit 0"}},
    };
    for (const auto& c : cases) {
        settings::update([&](settings::Settings& s) {
            s.closeOnLaunch = c.close;
            s.keepLauncherOpen = c.keep;
        });
        // Reports of earlier runs could be within the two seconds the inspection allows.
        fs::remove_all(paths::instance_dir(RUN_MC) / "crash-reports");
        play(c.crash ? "crash" : "exit 0");
        const std::string what = fmt::format("close {} keep {} crash {}", c.close, c.keep, c.crash);
        EXPECT_EQ(shell->window_ops(), c.ops) << what;
        if (!c.ops.empty()) {
            // Hidden once the game runs; shown or quit once it has ended.
            const auto log = shell->log();
            std::size_t at_running = 0, at_hide = 0, at_exited = 0, at_end = 0;
            for (std::size_t i = 0; i < log.size(); ++i) {
                // "hide" must be tested first, as the next branch takes any other window operation
                // as the end. A state other than "running" overwrites `at_exited`, so the last one
                // counts.
                if (log[i].kind == "hide") at_hide = i;
                else if (log[i].kind != "event") at_end = i;
                else if (log[i].name == "launch://state" && log[i].payload["state"] == "running") at_running = i;
                else if (log[i].name == "launch://state") at_exited = i;
            }
            EXPECT_LT(at_running, at_hide) << what;
            EXPECT_LT(at_hide, at_exited) << what;
            EXPECT_LT(at_exited, at_end) << what;
        }
    }
}

TEST_F(Run, TheJavaItStartsWith) {
    // A javaPath that names no file: the prepared runtime.
    mods::update_instance(RUN_MC, [](mods::Instance& r) { r.javaPath = "/nowhere/bin/java"; });
    play("exit 0");
    // The preparation names its own runtime, and the log must show that path: a missing javaPath
    // is passed over and the game still runs.
    const std::string java = launch::prepare(RUN_MC, [](auto&&...) {}).java.string();
    EXPECT_NE(testkit::log_text().find("Starting Minecraft 1.21.1 with " + java), std::string::npos);
    EXPECT_EQ(states(*shell, "exited").size(), 1u);

    // One that can't be run: the launch fails before the game runs.
    const fs::path not_a_program = testkit::temp_root() / "java";
    // This file exists, so it isn't passed over like the path above, and the failure comes when it
    // is started.
    testkit::write_file(not_a_program, "not a program");
    mods::update_instance(RUN_MC, [&](mods::Instance& r) { r.javaPath = not_a_program.string(); });
    // `play` would wait for a watcher that doesn't come, so the command is sent directly and
    // `runs` stays as it is.
    shell->clear();
    ASSERT_EQ(answer("launch", {{"mc", RUN_MC}}), "null");
    const Json error = failed();
    const std::string text = error.value("error", "");
    EXPECT_TRUE(text.starts_with("Couldn't start Java: ")) << text;
    EXPECT_EQ(error["code"], nullptr);
    EXPECT_EQ(error["crashed"], false);
    EXPECT_TRUE(states(*shell, "running").empty());
    EXPECT_NE(testkit::log_text().find("Launch of 1.21.1 failed: Couldn't start Java: "), std::string::npos);
    // The error event may arrive before the launch lets go of its state, so the idle check has to
    // wait for BUSY to clear.
    EXPECT_TRUE(shell->wait_until([](auto&) { return !launch::BUSY; }, 10s));
    expect_idle("after Java couldn't start");
}

TEST_F(Run, AFaultInsideTheLaunchReleasesAndReportsIt) {
    // An exception that no step expects must end like any other failed launch, with its text in
    // the error state and the log. BUSY left set would make the launcher believe that a launch is
    // still going on.
    launch::test_hooks::in_pipeline = [] { throw std::runtime_error("an unexpected fault"); };
    ASSERT_EQ(answer("launch", {{"mc", RUN_MC}}), "null");
    const Json error = failed();
    EXPECT_EQ(error.dump(), R"({"state":"error","code":null,"error":"an unexpected fault","crashed":false})");
    EXPECT_NE(testkit::log_text().find("Launch of 1.21.1 failed: an unexpected fault"), std::string::npos);
    EXPECT_TRUE(shell->wait_until([](auto&) { return !launch::BUSY; }, 10s));
    expect_idle("after the fault");
}

}  // namespace
