#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/timing.hpp"
#include "hosting/hostadmin/hostadmin.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_install.hpp"
#include "hosting/hosting_kit.hpp"
#include "hosting/hosting_props.hpp"
#include "hosting/hosting_run.hpp"
#include "hosting/hoststats/hoststats.hpp"
#include "hosting/job.hpp"
#include "hosting/playit/playit.hpp"
#include "importer/adopt.hpp"
#include "support/calls.hpp"
#include "support/fake_sleep.hpp"
#include "support/log_lines.hpp"
#include "support/server_vendors.hpp"
#include "support/standin_game.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Hours may run past the day: admin_local(24, 0) is midnight at the start of March 2nd, and
// admin_local(29, 59) is 05:59 that morning. This equals local time because the fixture sets the
// time zone to UTC.
std::time_t admin_local(int hour, int minute) {
    // 2026-03-01 in UTC.
    return 1772323200 + hour * 3600 + minute * 60;
}

// Servers for backups, the scheduler and the quit: stand-in servers really running, or
// planted entries whose console input is a pipe the test reads.
class AdminRun : public hostkit::Hosting {
protected:
    // The member tz has put TZ=UTC into the environment when the fixture was built, before this
    // runs; tzset makes the C library take it up. Backup names and restart hours depend on it.
    void SetUp() override {
        hostkit::Hosting::SetUp();
        ::tzset();
        hoststats::test_hooks::clear();
        hostadmin::test_hooks::settle = 50ms;
        set_clock(admin_local(12, 0));
    }
    void TearDown() override {
        // Killing only begins the end of a server. The wait below lasts until the started ones
        // have left the table, so none of them is still at work when the hooks and the base
        // fixture are taken down.
        for (const auto& id : hosting::running_ids()) hosting::kill(id);
        // Planted entries (spawn 0) have no process to end.
        EXPECT_TRUE(testkit::eventually([] {
            auto& p = hosting::procs();
            // The lock is taken anew for each look and let go in between, so other threads can get
            // at the table to remove their entries.
            const std::lock_guard hold(p.lock);
            return std::ranges::none_of(p.table, [](const auto& e) { return e.second.spawn != 0; });
        }));
        // A quit leaves this set, and a start is refused as long as it is, so the next test
        // couldn't run a server.
        hosting::CLOSING = false;
        hostadmin::test_hooks::settle = {};
        hosting::test_hooks::stop_grace = {};
        hoststats::test_hooks::clear();
        timing::set_wall_clock({});
        hostkit::Hosting::TearDown();
    }
    // The clock stands still at t until it is set again, which is how two backups can fall into
    // the same second.
    static void set_clock(std::time_t t) {
        timing::set_wall_clock([t] { return std::chrono::system_clock::from_time_t(t); });
    }

    // A stand-in server installed and started; `mode` lines as fake-mode.txt has them.
    void run(const std::string& id, const std::vector<std::string>& mode = {}) {
        // Shared by all calls: each search for a free port begins one past the port handed out
        // last, so servers of one test don't get the same one.
        static std::uint16_t next = 32000;
        hosting::ServerConfig r;
        r.id = id;
        r.name = "S";
        r.loader = "vanilla";
        r.mc = fake::ServerVendors::MC;
        r.ramMb = 1024;
        r.port = hosting::free_port(next, std::nullopt);
        next = static_cast<std::uint16_t>(r.port + 1);
        fs::create_directories(hosting::server_dir(id));
        hosting::install_software(r);
        hosting::save_config(r);
        // A Minecraft server doesn't run before its EULA is accepted. This file and fake-mode.txt
        // are written before the start, so they are there when the server comes up.
        testkit::write_file(hosting::server_dir(id) / "eula.txt", "eula=true\n");
        std::string text;
        for (const auto& m : mode) text += m + "\n";
        testkit::write_file(hosting::server_dir(id) / "fake-mode.txt", text);
        hosting::start(id);
        // State 2 is a server that is up. A failed ASSERT leaves just this helper, and the test
        // that called it goes on.
        ASSERT_TRUE(testkit::eventually([&] { return hosting::status_of(id) == 2; }));
    }
    // A missing file reads as empty text, so a test can poll before the server has written its
    // first line.
    static std::string input_of(const std::string& id) {
        return files::try_read(hosting::server_dir(id) / "fake-input.txt").value_or("");
    }
    // The server writes down what it reads a moment after it was sent.
    static bool input_becomes(const std::string& id, const std::string& want) {
        // The whole text must match, so an extra or repeated command fails too. The second
        // comparison is a last look once the five seconds are out.
        return testkit::eventually([&] { return input_of(id) == want; }, 5s) || input_of(id) == want;
    }

    // A planted entry of a stored server whose console input the test reads back.
    struct Planted {
        files::Fd read;
        // Takes out all that is waiting, so the next call sees just what was sent since. The read
        // end doesn't block: on an empty pipe read returns -1 and the loop ends.
        std::string take() {
            std::string out;
            char buf[4096];
            for (ssize_t n; (n = ::read(read.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
            return out;
        }
    };
    // Gives the write end to the table entry and the read end to the caller. The caller has to
    // keep the result for as long as the entry may be written to, because a pipe without a reader
    // fails its writes.
    static Planted plant(const std::string& id, std::uint8_t state) {
        if (!hosting::load_config(id)) hostkit::add_server(id);
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        hostkit::plant(id, state);
        auto input = std::make_shared<hosting::Input>();
        input->fd = files::Fd(fds[1]);
        auto& p = hosting::procs();
        // The table is shared with the launcher's threads, so the entry's input is set under the
        // lock.
        const std::lock_guard hold(p.lock);
        p.table[id].stdin = std::move(input);
        return Planted{files::Fd(fds[0])};
    }
    static std::vector<std::string> zips(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& b : hostadmin::list_backups(hosting::server_dir(id))) out.push_back(b.file);
        // Sorted here so that the comparisons don't depend on the order in which list_backups
        // answers.
        std::sort(out.begin(), out.end());
        return out;
    }

    hostkit::ScopedEnv tz{"TZ", "UTC"};
    fake::GameVersions games;
    fake::ServerVendors vendors;
};

TEST_F(AdminRun, ARunningServerStopsSavingAroundItsBackupsOneAtATime) {
    run("live");
    const auto answer = testkit::call("hosting_backup_create", {{"id", "live"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(input_becomes("live", "save-off\nsave-all flush\nsave-on\n")) << input_of("live");
    EXPECT_EQ((*answer)["skipped"], Json::array());
    // The name is the set clock's time, noon on March 1st; a backup asked for by hand has no
    // "auto-" in front.
    EXPECT_EQ((*answer)["backups"][0]["file"], "2026-03-01_12-00-00.zip");
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Backup made for hosted server live, 0 files in use left out"), 1u);

    // Two at once: the second begins only once the first has turned saving on again, and gets
    // a name of its own in the same second.
    fs::remove(hosting::server_dir("live") / "fake-input.txt");
    // Both run on threads of their own and may begin in either order. Interleaved, they would show
    // save-off twice in a row, and the first to finish would turn saving on while the other still
    // packs.
    auto first = std::async(std::launch::async, [] { return hostadmin::backup_running("live", "auto-"); });
    auto second = std::async(std::launch::async, [] { return hostadmin::backup_running("live", "auto-"); });
    EXPECT_NO_THROW(first.get());
    EXPECT_NO_THROW(second.get());
    EXPECT_TRUE(input_becomes("live", "save-off\nsave-all flush\nsave-on\nsave-off\nsave-all flush\nsave-on\n"))
        << input_of("live");
    // The second name gets "-2". In this sorted list it stands before the plain one because "-"
    // sorts before ".".
    EXPECT_EQ(zips("live"), (std::vector<std::string>{"2026-03-01_12-00-00.zip", "auto-2026-03-01_12-00-00-2.zip",
                                                      "auto-2026-03-01_12-00-00.zip"}));

    // A backup that fails still turns saving on.
    fs::remove(hosting::server_dir("live") / "fake-input.txt");
    // A plain file under the folder's name makes creating the folder fail, after the server was
    // already told to stop saving.
    fs::remove_all(hosting::server_dir("live") / "backups");
    testkit::write_file(hosting::server_dir("live") / "backups", "a file in the folder's place");
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_backup_create", {{"id", "live"}})), "Couldn't create the backups folder.");
    EXPECT_TRUE(input_becomes("live", "save-off\nsave-all flush\nsave-on\n")) << input_of("live");
}

TEST_F(AdminRun, OnlyAServerWithAProcessIsToldAndOneWithoutInputIsRefused) {
    hostkit::add_server("calm");
    testkit::write_file(hosting::server_dir("calm") / "world/level.dat", "level");
    const auto answer = testkit::call("hosting_backup_create", {{"id", "calm"}});
    ASSERT_TRUE(answer) << answer.error();
    // A server that isn't running has nothing to turn off, so the backup is made straight away and
    // no command goes out.
    EXPECT_EQ(zips("calm"), std::vector<std::string>{"2026-03-01_12-00-00.zip"});
    EXPECT_FALSE(fs::exists(hosting::server_dir("calm") / "fake-input.txt"));

    hostkit::add_server("early");
    hostkit::plant("early", 1);  // starting, no input yet
    // This one has an entry in the table but no console, so save-off can't reach it. The backup is
    // refused instead of packing a world that may be written to at the same time.
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_backup_create", {{"id", "early"}})), "The server isn't running.");
    // The refusal comes before the backups folder is created.
    EXPECT_FALSE(fs::exists(hosting::server_dir("early") / "backups"));
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_backup_create", {{"id", "nobody"}})), "That server isn't there anymore.");
}

TEST_F(AdminRun, TheSchedulerBacksUpRunningServersWhenDueAndNotAgainBeforeTheInterval) {
    auto live = plant("live", 2);
    hostkit::add_server("idle", 2);
    // Both are due, since a lastBackup of 0 lies far more than six hours back. What sets them
    // apart is that "idle" has no entry in the process table.
    for (const auto& id : {"live", "idle"})
        hosting::update_config(id, [](hosting::ServerConfig& c) {
            c.schedule.backupHours = 6;
            c.schedule.keep = 1;
            c.lastBackup = 0;
        });
    // The same Memory goes into each pass of this test, as it carries what the scheduler remembers
    // from one pass to the next.
    hostadmin::Memory memory;
    hostadmin::schedule_pass(memory);
    EXPECT_EQ(zips("live"), std::vector<std::string>{"auto-2026-03-01_12-00-00.zip"});
    EXPECT_EQ(live.take(), "save-off\nsave-all flush\nsave-on\n");
    // lastBackup is kept in milliseconds, the clock here in seconds, hence the factor 1000.
    EXPECT_EQ(hosting::load_config("live")->lastBackup, admin_local(12, 0) * 1000);
    EXPECT_EQ(zips("idle"), std::vector<std::string>{});
    // A server that was skipped keeps its old time, so the skipped pass doesn't count as a backup.
    EXPECT_EQ(hosting::load_config("idle")->lastBackup, 0);

    // 17:59 is 5 hours 59 minutes after the backup at noon, so nothing happens. At 18:00 exactly
    // six hours have passed, and that is enough.
    set_clock(admin_local(17, 59));
    hostadmin::schedule_pass(memory);
    EXPECT_EQ(zips("live").size(), 1u);
    set_clock(admin_local(18, 0));
    hostadmin::schedule_pass(memory);
    EXPECT_EQ(zips("live"), std::vector<std::string>{"auto-2026-03-01_18-00-00.zip"}) << "pruned to keep 1";

    // A failed backup is logged and waits for the next interval.
    fs::remove_all(hosting::server_dir("live") / "backups");
    testkit::write_file(hosting::server_dir("live") / "backups", "in the way");
    // Midnight is six hours after 18:00, so a backup is due, and it fails on the file put in the
    // folder's place.
    set_clock(admin_local(24, 0));
    hostadmin::schedule_pass(memory);
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Scheduled backup of live failed: Couldn't create the backups folder."), 1u);
    set_clock(admin_local(29, 59));
    hostadmin::schedule_pass(memory);
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Scheduled backup of live failed"), 1u);
    // The failed attempt moved lastBackup to midnight as well. Without that, the pass at 05:59
    // would have tried and logged again, and so would each pass in between.
    EXPECT_EQ(hosting::load_config("live")->lastBackup, admin_local(24, 0) * 1000);
}

TEST_F(AdminRun, TheDailyRestartWarnsTwiceAndRestartsOnceEachMinute) {
    // The planted server has no process that could end, so the grace is made far longer than the
    // test; nothing but "stop" should follow.
    hosting::test_hooks::stop_grace = 1h;
    struct Case {
        std::uint32_t hour;
        std::vector<std::pair<int, int>> warn5, warn1, restart;
    };
    // With a restart at hour 0 the warnings fall at 23:55 and 23:59, so the minutes have to be
    // counted back across midnight. The clock is then set to 00:00 of the same date, which shows
    // that the time of day decides.
    const Case cases[] = {{4, {{3, 55}}, {{3, 59}}, {{4, 0}}}, {0, {{23, 55}}, {{23, 59}}, {{0, 0}}}};
    for (const auto& c : cases) {
        // Both cases use the id "nightly", so the entry the first one left in state 3 has to go
        // before the second begins.
        hostkit::clear_tables();
        auto p = plant("nightly", 2);
        hosting::update_config("nightly", [&](hosting::ServerConfig& r) { r.schedule.restartHour = c.hour; });
        hostadmin::Memory memory;
        const auto pass_at = [&](std::pair<int, int> hm, int passes) {
            for (int i = 0; i < passes; ++i) {
                // Three passes at 0, 20 and 40 seconds of the same minute, as the real loop would
                // make them. One message, not three, must come out.
                set_clock(admin_local(hm.first, hm.second) + i * 20);
                hostadmin::schedule_pass(memory);
            }
        };
        pass_at({c.warn5[0].first, c.warn5[0].second - 1}, 3);
        EXPECT_EQ(p.take(), "") << c.hour;
        pass_at(c.warn5[0], 3);
        EXPECT_EQ(p.take(), "say The server restarts in 5 minutes.\n") << c.hour;
        // Nothing is read after these passes, yet an early message would still show: it would
        // stand in front of the one expected next.
        pass_at({c.warn1[0].first, c.warn1[0].second - 1}, 3);
        pass_at(c.warn1[0], 3);
        EXPECT_EQ(p.take(), "say The server restarts in 1 minute.\n") << c.hour;
        pass_at(c.restart[0], 3);
        EXPECT_EQ(p.take(), "stop\n") << c.hour;
        auto& table = hosting::procs();
        const std::lock_guard hold(table.lock);
        // The restart is an ordinary stop with a mark to start again once the server has ended.
        // State 3 means it has been told to stop.
        EXPECT_TRUE(table.table.at("nightly").restart);
        EXPECT_EQ(table.table.at("nightly").state, 3);
    }
}

TEST_F(AdminRun, TheSchedulerLoopPassesEveryTwentySecondsAfterTheLast) {
    testkit::FakeClock clock;
    testkit::FakeSleep sleep(clock);
    auto p = plant("loop", 2);
    hosting::update_config("loop", [](hosting::ServerConfig& c) { c.schedule.restartHour = 12; });
    // Five minutes before the restart hour, so the first pass that runs has a warning to send and
    // can be seen in the pipe.
    set_clock(admin_local(11, 55));
    sleep.stop_at(0s);
    tasks::Cancel stop;
    auto fake = sleep.sleep();
    std::thread loop([&] {
        // The scheduler's own cancel is left aside and the test's is handed to the fake sleep,
        // which gives the test a way to end the loop.
        hostadmin::start_scheduler([&](const tasks::Cancel&, tasks::Clock::duration d) { return fake(stop, d); });
    });
    ASSERT_TRUE(sleep.began(1));
    EXPECT_EQ(p.take(), "") << "nothing before the first wait";
    ASSERT_TRUE(sleep.run_to(20s));
    EXPECT_EQ(p.take(), "say The server restarts in 5 minutes.\n");
    // Cancelling ends the wait the loop is in; the join has to come after it, and before the
    // locals that the thread refers to go away.
    stop.cancel();
    loop.join();
    // One wait before the first pass and one after it. The second counts although it was cut
    // short.
    EXPECT_EQ(sleep.waits(), (std::vector<timing::Steady::duration>{20s, 20s}));
}

TEST_F(AdminRun, TheQuitStopsEveryServerWithinItsWaitAndStartsNoneAgain) {
    // Shorter waits than a real quit would use, so the test can tell an early return from one that
    // used up its time.
    const hosting::QuitWaits lowered{.all = 2s, .poll = 20ms, .pause = 30ms, .write = 200ms};
    hosting::shutdown_all(lowered);
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "before quitting"), 0u) << "no servers, no line";
    // Even a quit that found no servers sets the flag, and the servers below couldn't start with
    // it on.
    hosting::CLOSING = false;

    run("one");
    run("two");
    const auto t0 = std::chrono::steady_clock::now();
    hosting::shutdown_all(lowered);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1900ms) << "returns soon after both ended, before the wait is out";
    EXPECT_TRUE(hosting::running_ids().empty());
    EXPECT_TRUE(input_becomes("one", "stop\n"));
    EXPECT_TRUE(input_becomes("two", "stop\n"));
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Stopping 2 hosted server(s) before quitting"), 1u);
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_start", {{"id", "one"}})), "The launcher is closing.");
    hosting::CLOSING = false;

    // A deaf one is killed at the end of the wait; a restart it was waiting for never comes.
    run("deaf", {"ignore-stop"});
    // Leaves the server stopping with a restart pending, the state in which a quit could be
    // followed by a new start.
    hosting::stop("deaf", true);
    const auto t1 = std::chrono::steady_clock::now();
    hosting::shutdown_all(lowered);
    const auto took = std::chrono::steady_clock::now() - t1;
    // The server ignores "stop", so the quit has to wait out its full two seconds before it kills.
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 4s);
    EXPECT_TRUE(testkit::eventually([] { return hosting::running_ids().empty(); }));
    // Leaves time for a wrong restart to show before the status is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(hosting::status_of("deaf"), 0) << "not started again";
    // The first "stop" is from the call above, the second from the quit, which asks again even
    // though the server is already stopping.
    EXPECT_EQ(input_of("deaf"), "stop\nstop\n");  // written down before the kill
}

TEST_F(AdminRun, AServerThatReadsNothingHoldsTheQuitForOneShortWriteOnly) {
    [[maybe_unused]] const auto reader = plant("stuck", 2);  // its end kept open, never read
    {
        auto& p = hosting::procs();
        const std::lock_guard hold(p.lock);
        // A pending restart, so the last check can show that the quit drops it.
        p.table.at("stuck").restart = true;
        const int fd = p.table.at("stuck").stdin->fd.get();
        const std::string block(4096, 'x');
        // Fills the pipe until it takes no more. The end doesn't block, so the write then fails
        // and the loop ends instead of hanging; after this a "stop" can't get through.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
    }
    const auto t0 = std::chrono::steady_clock::now();
    hosting::shutdown_all({.all = 200ms, .poll = 20ms, .pause = 30ms, .write = 300ms});
    const auto took = std::chrono::steady_clock::now() - t0;
    // The 300 ms spent on the write and the 200 ms of waiting add up to 500 ms. The server never
    // ends, so neither part can be cut short.
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 2s) << "not the 5 seconds a console write may take";
    auto& p = hosting::procs();
    const std::lock_guard hold(p.lock);
    EXPECT_EQ(p.table.at("stuck").state, 3);
    EXPECT_FALSE(p.table.at("stuck").restart);
}

// --- The ledger of children a previous run left behind

// The waiter with the command line `args`, run in `cwd`, as the leader of its own group whose
// parent is not this test (started through a middle process that exits at once). Its group
// holds a second waiter; both ids are answered once the leader runs `args`.
std::pair<pid_t, pid_t> admin_orphan(const fs::path& cwd, const std::vector<std::string>& args) {
    // Built before the fork, so the child merely has to call execv. The pointers lead into args,
    // which must outlive the call.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* const member_argv[] = {const_cast<char*>("waiter"), nullptr};
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t middle = ::fork();
    if (middle == 0) {
        // The middle process exits at once, so the leader loses its parent and is handed to
        // another process, as happens to servers whose launcher has ended.
        if (::fork() == 0) {
            ::setpgid(0, 0);
            // The leader made its own group on the line before, so the second process is born into
            // that group. The list is evaluated from left to right; in the second process pids[1]
            // is 0.
            pid_t pids[2] = {::getpid(), ::fork()};
            if (pids[1] == 0) {
                ::execv(QUARVEN_TEST_WAITER, member_argv);
                ::_exit(127);
            }
            // The ids are sent before execv, as the waiter knows nothing of the pipe. The folder
            // is changed first because the cleanup looks at where a process runs.
            if (::chdir(cwd.c_str()) == 0 && ::write(fds[1], pids, sizeof pids) == sizeof pids)
                ::execv(QUARVEN_TEST_WAITER, argv.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    pid_t pids[2] = {0, 0};
    EXPECT_EQ(::read(fds[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
    ::close(fds[0]);
    ::waitpid(middle, nullptr, 0);
    // /proc shows each argument followed by a zero byte. Until execv has happened it shows the
    // test's own command line, so waiting for a match makes sure the leader has become what the
    // cleanup should see.
    std::string want;
    for (const auto& a : args) want += a + '\0';
    EXPECT_TRUE(testkit::eventually([&] { return files::try_read(fmt::format("/proc/{}/cmdline", pids[0])) == want; }));
    return {pids[0], pids[1]};
}

bool admin_alive(pid_t pid) {
    return ::adopt::start_time(static_cast<std::uint32_t>(pid)).has_value();
}

// The process must be alive: there is no start time to dereference otherwise.
std::int64_t admin_start(pid_t pid) {
    return *::adopt::start_time(static_cast<std::uint32_t>(pid));
}

TEST(AdminLedger, OnlyChildrenOfAnEarlierRunWithTheirOwnStartTimeAreEnded) {
    const fs::path server = hosting::server_dir("srv");
    testkit::write_file(server / "server.jar", "jar");
    const std::string java = (paths::data_dir() / "runtimes/java-runtime-delta/bin/java").string();
    // The program that runs is the waiter; the Java path is just the first argument, which is what
    // its command line shows.
    const auto [orphan, group_child] = admin_orphan(server, {java, "-Xmx1024M", "-jar", "server.jar", "nogui"});
    const auto [stranger, stranger_child] = admin_orphan(server, {java, "-jar", "server.jar"});
    const pid_t own = ::fork();
    if (own == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(testkit::eventually([&] { return admin_alive(own); }));

    fs::create_directories(hosting::job::children_file().parent_path());
    // The first line has blanks and a plus sign around good numbers and must still count. Then
    // come this test's own child, a process without a start time, and one whose time is off by 7.
    // The remaining lines are no number, the ids 0 and 1, and an empty line, and none of them may
    // stop the cleanup or be acted on.
    testkit::write_file(hosting::job::children_file(),
                        fmt::format("  +{} {}  \n{} {}\n{}\n{} {}\nabc\n0 1\n1 1\n\n", orphan, admin_start(orphan), own,
                                    admin_start(own), stranger, stranger_child, admin_start(stranger) + 7));
    hosting::job::cleanup_orphans();

    EXPECT_FALSE(fs::exists(hosting::job::children_file()));
    // The second process isn't in the ledger; it ends because the leader's whole group is ended.
    EXPECT_TRUE(testkit::eventually([&] { return !admin_alive(orphan) && !admin_alive(group_child); }));
    EXPECT_TRUE(admin_alive(own)) << "its parent is this launcher";
    EXPECT_TRUE(admin_alive(stranger)) << "no start time on its line";
    EXPECT_TRUE(admin_alive(stranger_child)) << "another start time";
    const auto log = testkit::log_text();
    EXPECT_EQ(testkit::count_of(log, "a previous launcher run left behind"), 1u);
    EXPECT_EQ(testkit::count_of(log, fmt::format("Ending process {} a previous launcher run left behind", orphan)), 1u);

    // The survivors are real processes and would outlast the test. "own" is also waited for, as it
    // is a child of this one and would stay a zombie.
    for (const pid_t p : {own, stranger, stranger_child}) ::kill(p, SIGKILL);
    ::kill(-stranger, SIGKILL);
    ::waitpid(own, nullptr, 0);

    hosting::job::cleanup_orphans();  // no ledger: nothing to do
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "left behind"), 1u);
}

// A forged line can name any process of this user with its start time: only the command lines
// the launcher starts are ended.
TEST(AdminLedger, AListedProcessIsEndedOnlyWhenItsCommandLineIsOneTheLauncherStarts) {
    const fs::path server = hosting::server_dir("srv");
    const fs::path elsewhere = testkit::temp_root() / "elsewhere";
    testkit::write_file(server / "server.jar", "jar");
    testkit::write_file(server / "libraries/n/unix_args.txt", "-cp x");
    testkit::write_file(elsewhere / "server.jar", "jar");
    // A path through this link reads as if it were in the server's folder, while the jar it
    // reaches lies elsewhere.
    fs::create_directory_symlink(elsewhere, server / "out");
    const std::string java = (paths::data_dir() / "runtimes/java-runtime-delta/bin/java").string();
    const std::string secret = playit::secret_file().string();
    struct Case {
        const char* what;
        fs::path cwd;
        std::vector<std::string> args;
        bool ended;
    };
    // Every process is listed with its true start time and has lost its parent, so the command
    // line and the folder it runs in are all that can decide. The agent runs outside the server
    // folders and is still ended, because its secret path is this data folder's.
    const Case cases[] = {
        {"a server", server, {java, "-Xmx1024M", "-Xms1024M", "-jar", "server.jar", "nogui"}, true},
        {"a NeoForge server", server, {"/usr/bin/java", "-Xmx1024M", "@libraries/n/unix_args.txt", "nogui"}, true},
        {"the tunnel agent", elsewhere, {"/opt/playit", "--secret-path", secret, "--socket-path", "/tmp/a.sock"}, true},
        {"another program in a server folder", server, {"/usr/bin/sleep", "-jar", "server.jar"}, false},
        {"a Java run outside the server folders", elsewhere, {java, "-jar", "server.jar"}, false},
        {"a jar of another folder", server, {java, "-jar", (elsewhere / "server.jar").string()}, false},
        {"a jar through a link that leads out", server, {java, "-jar", "out/server.jar"}, false},
        {"a jar the folder doesn't hold", server, {java, "-jar", "gone.jar"}, false},
        {"a Java without a jar", server, {java, "-version"}, false},
        {"another data folder's agent", elsewhere, {"/opt/playit", "--secret-path", "/x/agent-secret.toml"}, false},
    };
    std::vector<std::pair<pid_t, pid_t>> started;
    std::string ledger;
    for (const auto& c : cases) {
        started.push_back(admin_orphan(c.cwd, c.args));
        // The start time is read while the process is waiting, so each line is one the ledger
        // would accept.
        ledger += fmt::format("{} {}\n", started.back().first, admin_start(started.back().first));
    }
    fs::create_directories(hosting::job::children_file().parent_path());
    testkit::write_file(hosting::job::children_file(), ledger);
    hosting::job::cleanup_orphans();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto [leader, member] = started[i];
        if (cases[i].ended) {
            EXPECT_TRUE(testkit::eventually([&] { return !admin_alive(leader) && !admin_alive(member); })) << cases[i].what;
        } else {
            // Both must live: the group's second process shows that no signal went to the group
            // either.
            EXPECT_TRUE(admin_alive(leader) && admin_alive(member)) << cases[i].what;
        }
        ::kill(-leader, SIGKILL);
    }
    // One line for each of the three cases marked true, and none for the seven that were spared.
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "a previous launcher run left behind"), 3u);
}

}  // namespace
