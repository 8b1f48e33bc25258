/*
 * Runs the loop that looks for a game already running on a thread of its own, with a fake sleep,
 * so its waits pass only when a test lets them. One test uses made-up scans to check the rhythm, a
 * failing scan and the pause while the launcher is busy. The other joins the real scan to
 * launch::adopt and follows a real process from being found to being killed. The launch flags are
 * global, so Reset is declared before the loop: locals are destroyed in reverse, and the thread
 * has ended by the time Reset goes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include "importer/adopt.hpp"
#include "launch/launch_kit.hpp"
#include "support/fake_sleep.hpp"
#include "support/process.hpp"

namespace {

using namespace launchkit;

// The loop on a thread of its own, with the test's sleep and exit flag.
struct LoopUnderTest {
    testkit::FakeSleep sleep{testkit::FakeClock{}};
    tasks::Cancel exit;
    std::atomic<int> scans{0};
    std::thread thread;

    void begin(std::function<std::optional<adopt::Adopted>(adopt::ProcessTable&)> scan,
               std::function<bool(adopt::Adopted)> hand_over) {
        // Before the thread starts, so that the loop can't run past its first wait.
        sleep.hold();
        thread = std::thread([this, scan = std::move(scan), hand_over = std::move(hand_over)] {
            adopt::run({.hand_over = hand_over,
                        .scan =
                            [this, scan](adopt::ProcessTable& table) {
                                // Counted before the scan runs, so one that throws counts too.
                                ++scans;
                                return scan(table);
                            },
                        .sleep = sleep.sleep(),
                        .exit = exit});
        });
    }
    // Lets the loop through `more` waits past those begun so far, then holds it again.
    void pass(std::size_t more) {
        const std::size_t n = sleep.waits().size() + more;
        sleep.release();
        EXPECT_TRUE(sleep.began(n));
        sleep.hold();
    }
    // An ASSERT may leave a test while the loop still runs. Destroying a joinable std::thread ends
    // the program, so the loop is told to exit and joined first.
    ~LoopUnderTest() {
        exit.cancel();
        if (thread.joinable()) thread.join();
    }
};

TEST(AdoptLoop, ScansAtOnceThenEveryTenSecondsWhileTheLauncherIsFree) {
    Reset reset;
    LoopUnderTest loop;
    std::atomic<int> calls{0};
    loop.begin(
        [&](adopt::ProcessTable&) -> std::optional<adopt::Adopted> {
            if (++calls == 2) throw std::runtime_error("the process table can't be read");
            return std::nullopt;
        },
        [](adopt::Adopted) { return false; });
    // The first wait begins after the first scan, so the count is settled here.
    ASSERT_TRUE(loop.sleep.began(1));
    EXPECT_EQ(loop.scans, 1) << "the first scan comes at start";

    loop.pass(3);
    // At least, not exactly: between release and hold the loop may go round more often than asked.
    EXPECT_GE(loop.scans, 3) << "a failed scan is followed by more";

    launch::BUSY = true;
    loop.pass(2);  // a scan may have begun before the flag was seen
    const int before = loop.scans;
    loop.pass(6);
    EXPECT_EQ(loop.scans, before) << "no scan while busy";
    launch::BUSY = false;
    loop.pass(2);
    EXPECT_GT(loop.scans, before);
    // The loop asks for ten seconds each time, but the fake sleep doesn't spend them.
    for (const auto wait : loop.sleep.waits()) EXPECT_EQ(wait, std::chrono::seconds(10));

    // Exit ends the loop within its wait.
    const auto t0 = std::chrono::steady_clock::now();
    loop.exit.cancel();
    loop.thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(AdoptLoop, AFoundGameIsHandedToTheLaunchAndCanBeStopped) {
    Reset reset;
    auto shell = testkit::RecordingShell::install();
    const fs::path java = testkit::temp_root() / "jdk" / "java";
    fs::create_directories(java.parent_path());
    fs::copy_file(QUARVEN_TEST_WAITER, java);
    testkit::Process game({java.string(), "-cp", "x.jar", "net.minecraft.client.main.Main", "--gameDir",
                           (paths::data_dir() / "instances" / "1.21.1").string()});
    const auto started = adopt::start_time(static_cast<std::uint32_t>(game.pid()));
    ASSERT_TRUE(started);
    // Until the child has executed the copied program, its exe link doesn't name it and a scan
    // could miss the game. Waits at most about 5 s.
    for (int i = 0; i < 1000 && fs::read_symlink("/proc/" + std::to_string(game.pid()) + "/exe") != java; ++i)
        std::this_thread::sleep_for(5ms);

    LoopUnderTest loop;
    // The scan is limited to processes of the current user.
    loop.begin([](adopt::ProcessTable& table) { return adopt::scan(table, static_cast<std::uint32_t>(::getuid())); },
               launch::adopt);
    ASSERT_TRUE(shell->wait_state("running", 1, 30s));
    EXPECT_EQ(shell->events("launch://state")[0].dump(),
              fmt::format(R"({{"state":"running","code":null,"error":null,"crashed":false,"mc":"1.21.1","startedAt":{},"adopted":true}})",
                          *started * 1000));
    // Adopting sets the launcher busy, so the waits go on without scans and the count stands
    // still.
    const int scans = loop.scans;
    loop.pass(3);
    EXPECT_EQ(loop.scans, scans) << "the adopted game holds the launcher";

    EXPECT_EQ(answer("kill_game"), "null");
    ASSERT_TRUE(shell->wait_state("exited", 1, 30s));
    EXPECT_EQ(game.wait(10s), -SIGKILL);
    loop.pass(2);
    EXPECT_GT(loop.scans, scans) << "scans resume once the game has ended";
    // One running and one exited; a second find would have added another.
    EXPECT_EQ(shell->events("launch://state").size(), 2u) << "the ended game isn't found again";
    expect_idle("after the stop");
}

}  // namespace
