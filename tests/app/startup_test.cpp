/*
 * Checks how the launcher starts, partly by calling its functions in the test process and partly
 * by running the built executable as a child. The in-process tests cover the building of the
 * window context and the order of the registered start, setup and exit steps. The child tests
 * first wait for a line on standard output that shows the launcher is up, then compare exit codes,
 * output, the log and the files on disk, and end the child with a signal. Children work in the
 * test's own data folder unless a case gives them another XDG_CONFIG_HOME, which is how the tests
 * can plant files for them and read their log.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <httplib.h>

#include "app/options.hpp"
#include "app/start.hpp"
#include "core/commands.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "hosting/hosting_run.hpp"
#include "support/bridge_launcher.hpp"
#include "support/process.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

TEST(StartUpDeathTest, ContextBuildFailureExitsWith101) {
    // This style runs the statement in a freshly executed copy of the test program instead of a
    // bare fork, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exception must not reach the caller: it has to end the process with code 101, and its
    // text has to appear on standard error, where gtest looks for the pattern.
    EXPECT_EXIT(app::build_context([]() -> shell::ShellContext { throw std::runtime_error("bad window settings"); }),
                ::testing::ExitedWithCode(101), "panicked during creation: bad window settings");
}

TEST(StartUp, ContextBuildRunsOnABigStack) {
    // 6 MiB of locals would overflow an ordinary 8 MiB main stack already in use; a fresh
    // 8 MiB thread holds it.
    const auto ctx = app::build_context([] {
        // Writing to both ends makes the whole 6,291,456 bytes count, and volatile keeps the
        // compiler from dropping the unused array. On too small a stack these writes would crash
        // the test.
        volatile char big[6 * 1024 * 1024];
        big[0] = 1;
        big[sizeof big - 1] = big[0];
        return shell::build_shell_context();
    });
    EXPECT_EQ(ctx.identity.version, "0.7.32");
    EXPECT_EQ(ctx.window.label, "main");
}

// Keeps the order that commands::steps gives, as the test below compares whole lists.
std::vector<std::string> step_names(commands::Phase phase) {
    std::vector<std::string> out;
    for (const auto* step : commands::steps(phase)) out.push_back(step->name);
    return out;
}

// Since complete lists are compared, a missing, additional or swapped step fails. A module that
// registers a new step needs its name added here at the right place, for instance before
// "selfupdate::install_staged" if that is still to be the last step at exit.
TEST(StartUp, ModulesRegisterTheirStepsInTheStartUpOrder) {
    EXPECT_EQ(step_names(commands::Phase::start),
              (std::vector<std::string>{"leftover temporary files", "browser transfers", "reports::init", "world working folders",
                                        "content leftovers", "unfinished imports", "hosted server backups", "hosted servers",
                                        "unfinished exports", "self-update leftovers", "discord::init", "playit::cleanup",
                                        "start line", "shortcut::init_from_env"}));
    EXPECT_EQ(step_names(commands::Phase::setup),
              (std::vector<std::string>{"tray::setup", "tray::sync", "hosting::job::cleanup_orphans", "playit::linked",
                                        "usage::start", "adopt::start", "hostadmin::start_scheduler"}));
    EXPECT_EQ(step_names(commands::Phase::exit),
              (std::vector<std::string>{"hosting::shutdown_all", "playit::link", "playit::stop", "usage::send_closed",
                                        "selfupdate::install_staged"}));
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

// The child may not have created its log yet, so a failed read counts as empty text and a polling
// caller simply tries again.
std::string child_log_text() {
    try {
        return testkit::read_file(paths::log_file());
    } catch (...) {
        return {};
    }
}

// The program sends its usage heartbeat to the launcher service: here a closed loopback port.
const std::map<std::string, std::string> STARTUP_NO_SERVICE{{"QUARVEN_URL_LAUNCHER_SERVICE", "http://127.0.0.1:9"}};

TEST(StartUp, SecondStartHandsOverItsCommandLineAndExits) {
    const std::string exe = QUARVEN_LAUNCHER_EXE;
    testkit::Process first({exe, "--browser"}, STARTUP_NO_SERVICE);
    ASSERT_TRUE(wait_for([&] { return first.out().find("?token=") != std::string::npos; }, testkit::LAUNCHER_LIMIT)) << first.err();
    // The start line must be in the log before the copy below is taken. Otherwise it could turn up
    // later and be mistaken for one written by the second start.
    ASSERT_TRUE(wait_for([] { return child_log_text().find("Quarven Launcher 0.7.32 starting") != std::string::npos; }, 5s));

    // Files the second start must not touch: a big log that a start would rotate.
    const std::string before = child_log_text();
    // The padding ends in a newline so that the running launcher's next entry begins on a line of
    // its own.
    testkit::write_file(paths::log_file(), before + std::string(2'100'000, '.') + "\n");
    // Size and time are taken after the padding is written and before the second start, so later
    // differences come from the launchers alone.
    const auto size = fs::file_size(paths::log_file());
    const auto mtime = fs::last_write_time(paths::log_file());

    // Both processes use the same data folder, which is what makes this one a second start rather
    // than a separate launcher.
    testkit::Process second({exe, "--play", "1.21.4", "--server", "host:25565"}, STARTUP_NO_SERVICE);
    EXPECT_EQ(second.wait(testkit::LAUNCHER_LIMIT), 0) << second.err();
    EXPECT_EQ(second.out(), "") << "the second start opens nothing of its own";

    // The running launcher writes this line, not the process that just ended, so the exit of the
    // second start doesn't prove that it is already there.
    ASSERT_TRUE(wait_for([] { return child_log_text().find("Shortcut while running: ") != std::string::npos; }, 5s));
    const std::string after = child_log_text();
    // The newline straight after the version shows that the server address is left out of the log
    // line.
    EXPECT_NE(after.find("] Shortcut while running: play 1.21.4\n"), std::string::npos);

    // The page takes the request once through the bridge.
    const std::string out = first.out();
    const auto at = out.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string address = out.substr(at, out.find('\n', at) - at);
    const auto slash = address.find("/?token=");
    httplib::Client client(address.substr(0, slash));
    // 8 is the length of "/?token=", so the header carries only what follows it.
    const httplib::Headers token{{"X-Quarven-Token", address.substr(slash + 8)}};
    const std::string call = R"({"cmd":"play_request_take","args":{}})";
    auto taken = client.Post("/invoke", token, call, "application/json");
    ASSERT_TRUE(taken && taken->status == 200);
    EXPECT_EQ(jsonutil::parse(taken->body), Json::parse(R"({"ok":{"mc":"1.21.4","server":"host:25565"}})"));
    // The first take used the request up, so the same call now answers null and a page can't start
    // the game twice from one shortcut.
    auto again = client.Post("/invoke", token, call, "application/json");
    ASSERT_TRUE(again && again->status == 200);
    EXPECT_EQ(jsonutil::parse(again->body), Json::parse(R"({"ok":null})"));
    EXPECT_FALSE(fs::exists(paths::old_log_file())) << "the second start rotated the running launcher's log";
    // The search begins where the old text ended, which skips the first launcher's own start line.
    // The padding in between holds only dots and can't match.
    EXPECT_EQ(after.find("starting", before.size()), std::string::npos) << "the second start wrote a start line";
    // The file must have grown, because the running launcher appended its shortcut line to the
    // same log.
    EXPECT_GT(fs::file_size(paths::log_file()), size);
    EXPECT_GE(fs::last_write_time(paths::log_file()), mtime);

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(testkit::LAUNCHER_LIMIT), 0);
}

// The process id in the middle is what tells whether the writer still runs: target "config.json"
// and id 4242 give "config.json.4242.00000000deadbeef.tmp".
std::string temporary(const std::string& target, int pid) {
    return fmt::format("{}.{}.00000000deadbeef.tmp", target, pid);
}

TEST(StartUp, TemporariesOfGoneWritersAreRemovedAtStartAndAtTheNextWrite) {
    const fs::path data = paths::data_dir();
    const fs::path instance = paths::instance_dir("1.21@pvp");
    const int gone[] = {testkit::ended_pid(), testkit::ended_pid()};
    const int live = ::getpid();  // this test, running throughout
    // Each folder gets three temporaries for its own target, two from ended processes and one from
    // this test, so both outcomes can be seen side by side.
    for (const fs::path& dir : {data, instance}) {
        const std::string target = dir == data ? "config.json" : "instance.json";
        for (const int pid : {gone[0], gone[1], live}) testkit::write_file(dir / temporary(target, pid), "{\"half");
    }

    // Files a browser sent or was to download, left by a run that ended.
    testkit::write_file(data / "uploads" / std::string(64, 'a') / "skin.png.part", "half");
    testkit::write_file(data / "downloads" / std::string(64, 'b') / "pack.zip", "PK");

    const std::string exe = QUARVEN_LAUNCHER_EXE;
    testkit::Process app({exe}, STARTUP_NO_SERVICE);
    ASSERT_TRUE(wait_for([&] { return app.out().find("running") != std::string::npos; }, testkit::LAUNCHER_LIMIT)) << app.err();
    // The whole folder goes, not only the half-sent file in it.
    EXPECT_FALSE(fs::exists(data / "uploads"));
    EXPECT_FALSE(fs::exists(data / "downloads"));
    for (const int pid : gone) EXPECT_FALSE(fs::exists(data / temporary("config.json", pid))) << pid;
    // Its writer is this test, which is still running, so the file could be a write in progress
    // and must stay.
    EXPECT_TRUE(fs::exists(data / temporary("config.json", live)));
    for (const int pid : {gone[0], gone[1], live})
        EXPECT_TRUE(fs::exists(instance / temporary("instance.json", pid))) << "only the top level at start";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(testkit::LAUNCHER_LIMIT), 0);

    // The instance's record at its next save.
    files::write_atomic(instance / "instance.json", R"({"name":"PvP"})");
    for (const int pid : gone) EXPECT_FALSE(fs::exists(instance / temporary("instance.json", pid))) << pid;
    EXPECT_TRUE(fs::exists(instance / temporary("instance.json", live)));
}

TEST(StartUp, HelpVersionAndAMistypedOptionAnswerWithoutTouchingAnything) {
    const std::string exe = QUARVEN_LAUNCHER_EXE;
    const fs::path config = testkit::temp_root() / "never";
    const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", config.string()},
                                                 {"QUARVEN_URL_LAUNCHER_SERVICE", "http://127.0.0.1:9"}};
    // Taken from the same function the program uses, so the cases compare whole outputs without a
    // second copy of the text.
    const std::string usage = app::usage();
    EXPECT_TRUE(usage.starts_with("Usage: quarven-launcher [--browser] [--play <version> [--server <address>]]\n")) << usage;
    for (const char* option : {"--browser", "--play", "--server", "--help", "--version"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // Each case holds the arguments, the exit code, standard output and standard error. Help and
    // version answer on standard output with 0, an unknown option on standard error with 2. In the
    // last case "--server=host" is accepted in its joined form, and the unknown "--nope=1" wins
    // although "--help" follows it.
    const std::tuple<std::vector<std::string>, int, std::string, std::string> cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"--browser", "-h"}, 0, usage, ""},
        {{"--version"}, 0, "Quarven Launcher 0.7.32\n", ""},
        {{"--frobnicate"}, 2, "", "quarven-launcher: unknown option --frobnicate\n" + usage},
        {{"--play", "1.21.4", "--server=host", "--nope=1", "--help"}, 2, "", "quarven-launcher: unknown option --nope=1\n" + usage},
    };
    for (const auto& [args, code, out, err] : cases) {
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), args.begin(), args.end());
        testkit::Process p(argv, env);
        EXPECT_EQ(p.wait(testkit::LAUNCHER_LIMIT), code) << args.front();
        EXPECT_EQ(p.out(), out) << args.front();
        EXPECT_EQ(p.err(), err) << args.front();
    }
    EXPECT_FALSE(fs::exists(config)) << "no data folder was made";
    // is_empty throws for a missing path, so the "run" folder itself has to exist and hold
    // nothing.
    EXPECT_TRUE(fs::is_empty(testkit::temp_root() / "run")) << "no start was claimed";
}

TEST(StartUp, AnotherDataFolderIsAnotherLauncher) {
    const std::string exe = QUARVEN_LAUNCHER_EXE;
    testkit::Process first({exe}, STARTUP_NO_SERVICE);
    ASSERT_TRUE(wait_for([&] { return first.out().find("running") != std::string::npos; }, testkit::LAUNCHER_LIMIT));
    // Only XDG_CONFIG_HOME differs from the first process. If this start had been handed over, it
    // would have exited without output and "running" would never appear.
    testkit::Process other({exe}, {{"XDG_CONFIG_HOME", (testkit::temp_root() / "other").string()},
                                  {"QUARVEN_URL_LAUNCHER_SERVICE", "http://127.0.0.1:9"}});
    EXPECT_TRUE(wait_for([&] { return other.out().find("running") != std::string::npos; }, testkit::LAUNCHER_LIMIT)) << other.err();
    // SIGINT must end the launcher as cleanly as SIGTERM does in the other tests, with exit code
    // 0.
    other.signal(SIGINT);
    first.signal(SIGINT);
    EXPECT_EQ(other.wait(testkit::LAUNCHER_LIMIT), 0);
    EXPECT_EQ(first.wait(testkit::LAUNCHER_LIMIT), 0);
}

}  // namespace
