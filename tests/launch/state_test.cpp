/*
 * Checks the launcher's process-wide launch state, both by reading its globals and by asking the
 * commands that the page uses. Taking a Claim sets the busy flag and the key, mark_running adds
 * the start time and the adopted flag, and ending the Claim clears them together. The slot for
 * stopping a game is separate: it holds one stop sender, which kill_game takes out. Because these
 * globals outlive a test, the tests that change them open with a Reset, which cleans up when the
 * scope ends. State events are read back from a headless shell as exact JSON text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <thread>

#include "launch/launch.hpp"
#include "launch/repair_state.hpp"
#include "launch/state.hpp"
#include "shell/shell.hpp"
#include "support/calls.hpp"

namespace {

using launch::GameState;

// Works through its destructor, so the shared state is cleared even when an ASSERT leaves the test
// early. Declare it first in a scope: locals are destroyed in reverse order, so claims and senders
// declared after it are gone before it runs.
struct Reset {
    ~Reset() {
        launch::kill_slot::take();
        launch::release();
        const std::lock_guard hold(repair::slot::LOCK);
        repair::slot::KEY.reset();
    }
};

// Copies the key out while the lock is held, so the comparison afterwards needs no lock.
std::optional<std::string> current() {
    const std::lock_guard hold(launch::current_slot::LOCK);
    return launch::current_slot::C;
}

// Folds both outcomes into one string for EXPECT_EQ. A command without a result gives "null",
// while a refusal starts with "refused: " and so can't be mistaken for an answer.
std::string answer(const std::string& command) {
    const auto a = testkit::call(command);
    return a ? a->dump() : "refused: " + a.error();
}

// The launcher holds nothing: no flag, no key, no start, and the page is told no game runs.
void expect_idle(const std::string& why) {
    EXPECT_FALSE(launch::BUSY) << why;
    EXPECT_FALSE(launch::RUNNING) << why;
    EXPECT_FALSE(launch::ADOPTED) << why;
    EXPECT_EQ(launch::GAME_START, 0) << why;
    EXPECT_EQ(current(), std::nullopt) << why;
    EXPECT_EQ(answer("game_info"), "null") << why;
    EXPECT_EQ(answer("game_running"), "false") << why;
}

TEST(LaunchState, BusyWithComparesTheWholeKeyWhileBusy) {
    const Reset reset;
    // The key and the flag are set by hand here, without a Claim, so that each can be tested
    // without the other.
    launch::set_current("1.21.1@pvp");
    EXPECT_FALSE(launch::busy_with("1.21.1@pvp")) << "not busy";
    launch::BUSY = true;
    EXPECT_TRUE(launch::busy_with("1.21.1@pvp"));
    // A bare version, other letter case, a trailing space and an empty string all miss: the match
    // is exact, not by prefix or by version.
    for (const char* other : {"1.21.1", "1.21.1@PVP", "1.21.1@pvp ", ""}) EXPECT_FALSE(launch::busy_with(other)) << other;
    launch::set_current(std::nullopt);
    EXPECT_FALSE(launch::busy_with("1.21.1@pvp")) << "busy, no key named yet";
    EXPECT_FALSE(launch::busy_with_version("1.21.1")) << "busy, no key named yet";
}

TEST(RepairState, ARepairHoldsEveryInstanceOfItsVersion) {
    const Reset reset;
    EXPECT_FALSE(repair::repairing("1.21.4"));
    {
        // The block gives the lock back before the checks below, and before Reset takes it again
        // at the end of the test.
        const std::lock_guard hold(repair::slot::LOCK);
        repair::slot::KEY = "1.21.4@a";
    }
    for (const char* key : {"1.21.4", "1.21.4@a", "1.21.4@b"}) EXPECT_TRUE(repair::repairing(key)) << key;
    // The part before the "@" must be equal as a whole. "1.21" is only a prefix of the held
    // "1.21.4", and "1.21.4-pre1@a" has the version "1.21.4-pre1", so neither is held.
    for (const char* key : {"1.21.5", "1.21", "1.21.4-pre1@a"}) EXPECT_FALSE(repair::repairing(key)) << key;
}

TEST(LaunchState, EachStateAnswersItsQuestions) {
    struct Case {
        const char* name;
        std::optional<std::string> claimed;  // none: idle
        bool running, adopted;
        std::int64_t started;
        const char* info;
        // Expected answers in order: busy_with for the claimed key (or "1.21.1@pvp" when idle),
        // busy_with("1.21.1"), then busy_with_version for "1.21.1" and "1.21". With "1.21.1@pvp"
        // claimed they are true, false, true, false: the bare version isn't the whole key, but it
        // is the key's version.
        bool busy_key, busy_1211, version_1211, version_121;
    };
    const Case cases[] = {
        {"idle", std::nullopt, false, false, 0, "null", false, false, false, false},
        {"job", "1.21.1@pvp", false, false, 0, "null", true, false, true, false},
        {"running, launched", "1.21.1", true, false, 1'700'000'000'123,
         R"({"mc":"1.21.1","startedAt":1700000000123,"adopted":false})", true, true, true, false},
        {"running, adopted", "1.21.1@pvp", true, true, 1'600'000'000'000,
         R"({"mc":"1.21.1@pvp","startedAt":1600000000000,"adopted":true})", true, false, true, false},
    };
    for (const auto& c : cases) {
        const Reset reset;
        // Declared outside the if so that the claim is held through all the checks of the row. A
        // local inside the if would release it before the first one.
        std::optional<launch::Claim> claim;
        if (c.claimed) {
            claim = launch::Claim::take(*c.claimed);
            ASSERT_TRUE(claim) << c.name;
        }
        if (c.running) launch::mark_running(c.started, c.adopted);

        EXPECT_EQ(answer("game_running"), c.running ? "true" : "false") << c.name;
        EXPECT_EQ(answer("game_info"), c.info) << c.name;
        EXPECT_EQ(launch::busy_with(c.claimed.value_or("1.21.1@pvp")), c.busy_key) << c.name;
        EXPECT_FALSE(launch::busy_with("1.21.1@other")) << c.name;
        EXPECT_EQ(launch::busy_with("1.21.1"), c.busy_1211) << c.name;
        EXPECT_EQ(launch::busy_with_version("1.21.1"), c.version_1211) << c.name;
        EXPECT_EQ(launch::busy_with_version("1.21"), c.version_121) << c.name;
        EXPECT_FALSE(launch::busy_with_version("1.21.1@pvp")) << c.name << ": a version, not a key";
        const auto game = launch::running_game();
        // Reading the claimed key here needs a value, so a row that sets running must name a key
        // too.
        if (c.running) EXPECT_EQ(game, std::make_optional(std::pair{*c.claimed, c.started})) << c.name;
        else EXPECT_EQ(game, std::nullopt) << c.name;

        // Ends the claim before Reset runs, so the idle check shows that the claim alone clears
        // the key, the start time and both flags.
        claim.reset();
        expect_idle(std::string("after ") + c.name);
    }
}

TEST(LaunchClaim, OfManyAtOnceExactlyOneWins) {
    const Reset reset;
    constexpr int N = 32;
    std::latch together(N);
    std::vector<std::optional<launch::Claim>> claims(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i)
        threads.emplace_back([&, i] {
            // Holds each thread until all 32 have arrived, so that the calls to take overlap
            // instead of running one after another.
            together.arrive_and_wait();
            // Each thread writes only its own element of a vector that already has its full size,
            // so no lock is needed. The joins below make the results visible to the test's thread.
            claims[i] = launch::Claim::take(fmt::format("1.21.1@k{}", i));
        });
    for (auto& t : threads) t.join();

    std::vector<int> winners;
    for (int i = 0; i < N; ++i)
        if (claims[i]) winners.push_back(i);
    // An ASSERT, because winners[0] is used from here on and would be out of range if no thread
    // had won.
    ASSERT_EQ(winners.size(), 1u);
    const std::string key = fmt::format("1.21.1@k{}", winners[0]);
    EXPECT_EQ(claims[winners[0]]->mc(), key);
    EXPECT_EQ(current(), key);
    EXPECT_TRUE(launch::busy_with(key));

    EXPECT_FALSE(launch::Claim::take("1.20.1")) << "still held";
    EXPECT_EQ(current(), key) << "a refusal changes nothing";
    EXPECT_TRUE(launch::BUSY);

    launch::mark_running(1'700'000'000'000, false);
    claims[winners[0]].reset();
    expect_idle("after the winner's release");
    // The claim returned here is a temporary, so it is released again at the end of the statement.
    EXPECT_TRUE(launch::Claim::take("1.20.1")) << "free again";
}

TEST(LaunchClaim, EveryWayOutOfTheJobReleases) {
    const Reset reset;
    // A job that fails with an error.
    auto failing = tasks::run([] {
        // The claim is a local of the job, so unwinding releases it when the error below is
        // thrown. A failed take throws logic_error instead, which the EXPECT_THROW for
        // runtime_error doesn't accept.
        auto claim = launch::Claim::take("1.21");
        if (!claim) throw std::logic_error("not claimed");
        launch::mark_running(1'700'000'000'000, false);
        throw std::runtime_error("The disk is full.");
    });
    EXPECT_THROW(failing.get(), std::runtime_error);
    expect_idle("after a thrown error");

    // A task dropped before it ran, as at exit.
    {
        // std::function accepts only copyable callables, so the task shares the claim through a
        // shared_ptr instead of holding it directly.
        auto claim = std::make_shared<launch::Claim>(*launch::Claim::take("1.21"));
        std::function<void()> task = [claim] { FAIL() << "never run"; };
        // Leaves the task's copy as the last owner. Destroying the task at the end of the block,
        // without a call, must then release the claim.
        claim.reset();
        EXPECT_TRUE(launch::busy_with("1.21")) << "the task holds it";
    }
    expect_idle("after a dropped task");

    // Handed on to a watcher, which releases when it is done.
    {
        auto claim = *launch::Claim::take("1.21");
        launch::Claim watcher = std::move(claim);
        EXPECT_FALSE(claim.held());
        EXPECT_TRUE(launch::busy_with("1.21")) << "the hand-over released nothing";
        watcher.release();
        expect_idle("after the watcher's release");
        EXPECT_TRUE(launch::Claim::take("1.20")) << "a second release of the same claim does nothing";
    }
}

TEST(KillGame, StopsTheWatchedGameOnce) {
    const Reset reset;
    auto shell = std::make_shared<shell::Headless>();
    shell::install(shell);

    // Without a sender in the slot the command still answers null; it isn't refused.
    EXPECT_EQ(answer("kill_game"), "null");
    EXPECT_FALSE(launch::kill_slot::take().has_value());
    expect_idle("kill_game with no game");
    EXPECT_TRUE(shell->events().empty());

    auto [sender, receiver] = tasks::stop_channel();
    launch::kill_slot::arm(std::move(sender));
    EXPECT_FALSE(receiver.completed());
    EXPECT_EQ(answer("kill_game"), "null");
    // The time limit turns a stop that never arrives into a failed check instead of a test that
    // hangs.
    EXPECT_TRUE(receiver.wait_for(std::chrono::seconds(10)));
    EXPECT_FALSE(launch::kill_slot::take().has_value()) << "the sender was taken";
    EXPECT_EQ(answer("kill_game"), "null") << "a second one finds nothing";

    // The watcher takes and drops the sender when the game has ended: its receiver completes too.
    auto [dropped, dropped_rx] = tasks::stop_channel();
    launch::kill_slot::arm(std::move(dropped));
    launch::kill_slot::take();
    EXPECT_TRUE(dropped_rx.completed());

    auto [old_sender, old_rx] = tasks::stop_channel();
    auto [new_sender, new_rx] = tasks::stop_channel();
    launch::kill_slot::arm(std::move(old_sender));
    // Arming an armed slot drops the old sender, which completes its receiver. Only the new one is
    // left for kill_game to reach.
    launch::kill_slot::arm(std::move(new_sender));
    EXPECT_TRUE(old_rx.completed()) << "replaced and dropped";
    EXPECT_FALSE(new_rx.completed());
    launch::kill_game();
    EXPECT_TRUE(new_rx.completed());
    EXPECT_TRUE(shell->events().empty()) << "kill_game emits nothing itself";
}

TEST(LaunchEvents, GameStatePayloadsAreExact) {
    auto shell = std::make_shared<shell::Headless>();
    shell::install(shell);
    launch::emit_state(GameState::running);
    launch::emit_state(GameState::exited, 0);
    launch::emit_state(launch::GameStateEvent{.state = GameState::exited, .crashed = true});  // ended by a signal
    launch::emit_state(GameState::error, std::nullopt, "Couldn't download client.jar: \"403\"");
    launch::emit_state(GameState::installed);
    launch::emit_state(launch::GameStateEvent{
        .state = GameState::running, .mc = "1.21.1@pvp", .startedAt = 1'700'000'000'123, .adopted = true});
    // "code", "error" and "crashed" are present in each payload, with null for an unset code or
    // error, while "mc", "startedAt" and "adopted" appear only when they are set. The comparison
    // is on the dumped text, so the order of the keys counts as well.
    const char* expected[] = {
        R"({"state":"running","code":null,"error":null,"crashed":false})",
        R"({"state":"exited","code":0,"error":null,"crashed":false})",
        R"({"state":"exited","code":null,"error":null,"crashed":true})",
        R"({"state":"error","code":null,"error":"Couldn't download client.jar: \"403\"","crashed":false})",
        R"({"state":"installed","code":null,"error":null,"crashed":false})",
        R"({"state":"running","code":null,"error":null,"crashed":false,"mc":"1.21.1@pvp","startedAt":1700000000123,"adopted":true})",
    };
    const auto events = shell->events();
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].first, "launch://state");
        EXPECT_EQ(events[i].second.dump(), expected[i]);
    }
}

}  // namespace
