#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <ctime>
#include <thread>

#include "importer/adopt.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;

std::uint32_t pid_of(const testkit::Process& p) {
    return static_cast<std::uint32_t>(p.pid());
}

TEST(AdoptStartTime, ReadsWhenAProcessStarted) {
    const std::time_t before = std::time(nullptr);
    testkit::Process sleeper({"/bin/sleep", "30"});
    const auto started = adopt::start_time(pid_of(sleeper));
    ASSERT_TRUE(started);
    EXPECT_GE(*started, before - 1);
    EXPECT_LE(*started, std::time(nullptr) + 1);
    EXPECT_EQ(adopt::start_time(pid_of(sleeper)), started) << "the same each time";
    EXPECT_LE(adopt::start_time(static_cast<std::uint32_t>(::getpid())).value_or(0), *started);

    // Ended: gone once reaped, and already while a zombie.
    ::kill(sleeper.pid(), SIGKILL);
    for (int i = 0; i < 400 && adopt::start_time(pid_of(sleeper)); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(adopt::start_time(pid_of(sleeper))) << "a zombie has ended";
    sleeper.wait(10s);
    EXPECT_FALSE(adopt::start_time(pid_of(sleeper)));
    EXPECT_FALSE(adopt::start_time(static_cast<std::uint32_t>(testkit::ended_pid())));
    for (std::uint32_t odd : {0u, 0xFFFFFFFFu}) EXPECT_FALSE(adopt::start_time(odd)) << odd;
}

TEST(AdoptKill, SignalsOnlyTheProcessWithThatStartTime) {
    testkit::Process sleeper({"/bin/sleep", "30"});
    const auto started = adopt::start_time(pid_of(sleeper));
    ASSERT_TRUE(started);
    EXPECT_FALSE(adopt::kill(pid_of(sleeper), *started - 1));
    EXPECT_FALSE(adopt::kill(pid_of(sleeper), *started + 1));
    EXPECT_FALSE(sleeper.wait(200ms)) << "another start time: left alone";

    EXPECT_TRUE(adopt::kill(pid_of(sleeper), *started));
    EXPECT_EQ(sleeper.wait(10s), -SIGKILL);
    EXPECT_FALSE(adopt::kill(pid_of(sleeper), *started)) << "gone";
    EXPECT_FALSE(adopt::kill(static_cast<std::uint32_t>(testkit::ended_pid()), *started));
    EXPECT_FALSE(adopt::kill(0, *started));
}

}  // namespace
