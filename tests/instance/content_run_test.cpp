#include <gtest/gtest.h>

#include <future>

#include "instance/mods_managed.hpp"

namespace {

using namespace std::chrono_literals;

// Takes the run of mc on another thread; the future is ready once it holds it (true) or gave
// up (false). It lets go as soon as it has it.
std::future<bool> take_later(std::string mc, tasks::Cancel cancel = {}) {
    return std::async(std::launch::async, [mc = std::move(mc), cancel] { return mods::content_run(mc, cancel).has_value(); });
}

TEST(ContentRun, ASecondRunOfTheSameFolderWaits) {
    const tasks::Cancel never;
    for (const auto& [first, second] : {std::pair{"1.21@a", "1.21@a"}, std::pair{"..", ""}, std::pair{"1.21@a b", "1.21@a_b"}}) {
        auto held = mods::content_run(first, never);
        ASSERT_TRUE(held);
        auto waiter = take_later(second);
        EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout) << second;
        EXPECT_TRUE(take_later("1.21@other").get());  // another instance's run goes ahead
        held.reset();
        EXPECT_TRUE(waiter.get());
    }
}

TEST(ContentRun, ACancelledWaiterGivesUpAndTheRunMovesWithItsGuard) {
    auto held = mods::content_run("1.21", tasks::Cancel{});
    const tasks::Cancel cancel;
    auto waiter = take_later("1.21", cancel);
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    cancel.cancel();
    EXPECT_FALSE(waiter.get());

    // Handed on, it stays held until its last owner goes.
    mods::ContentRun moved = std::move(*held);
    held.reset();
    auto next = take_later("1.21");
    EXPECT_EQ(next.wait_for(50ms), std::future_status::timeout);
    { const mods::ContentRun gone = std::move(moved); }
    EXPECT_TRUE(next.get());
}

TEST(ContentRun, AHolderThatThrowsLetsGo) {
    EXPECT_THROW(
        {
            const auto run = mods::content_run("1.21@a", tasks::Cancel{});
            throw std::runtime_error("failed half way");
        },
        std::runtime_error);
    EXPECT_EQ(take_later("1.21@a").wait_for(5s), std::future_status::ready);
}

}  // namespace
