#include <gtest/gtest.h>

#include "launch/repair_state.hpp"
#include "launch/state.hpp"

namespace {

struct Reset {
    ~Reset() {
        launch::BUSY = false;
        launch::set_current(std::nullopt);
        const std::lock_guard hold(repair::slot::LOCK);
        repair::slot::KEY.reset();
    }
};

TEST(LaunchState, BusyWithComparesTheWholeKeyWhileBusy) {
    const Reset reset;
    launch::set_current("1.21.1@pvp");
    EXPECT_FALSE(launch::busy_with("1.21.1@pvp")) << "not busy";
    launch::BUSY = true;
    EXPECT_TRUE(launch::busy_with("1.21.1@pvp"));
    for (const char* other : {"1.21.1", "1.21.1@PVP", "1.21.1@pvp ", ""}) EXPECT_FALSE(launch::busy_with(other)) << other;
    launch::set_current(std::nullopt);
    EXPECT_FALSE(launch::busy_with("1.21.1@pvp")) << "busy, no key named yet";
}

TEST(RepairState, ARepairHoldsEveryInstanceOfItsVersion) {
    const Reset reset;
    EXPECT_FALSE(repair::repairing("1.21.4"));
    {
        const std::lock_guard hold(repair::slot::LOCK);
        repair::slot::KEY = "1.21.4@a";
    }
    for (const char* key : {"1.21.4", "1.21.4@a", "1.21.4@b"}) EXPECT_TRUE(repair::repairing(key)) << key;
    for (const char* key : {"1.21.5", "1.21", "1.21.4-pre1@a"}) EXPECT_FALSE(repair::repairing(key)) << key;
}

}  // namespace
