// The waits of a polling loop under test: each wait is recorded and moves a FakeClock on by
// its length at once; while held, a wait really waits until released or its exit flag is
// raised. run_to() steps the loop through fake time and stops it at a chosen moment.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "core/tasks.hpp"
#include "support/testkit.hpp"

namespace testkit {

class FakeSleep {
public:
    explicit FakeSleep(FakeClock clock);

    // The sleep to hand to the loop: false when the exit flag was raised.
    std::function<bool(const tasks::Cancel& exit, timing::Steady::duration wait)> sleep() const;
    // The waits asked for so far, in order.
    std::vector<timing::Steady::duration> waits() const;
    // Waits until `n` waits have begun (true) or ten seconds passed (false).
    bool began(std::size_t n) const;

    void hold();
    // Ends hold() and run_to().
    void release();
    // Lets waits pass until the clock, at `t` after its start, would move past `t`: the wait
    // that would cross it is held until the next run_to or release. Answers once the loop waits
    // there (true) or ten seconds passed (false).
    bool run_to(timing::Steady::duration t);
    // Sets run_to's stop without waiting for it, so a loop started afterwards can't pass it.
    void stop_at(timing::Steady::duration t);

private:
    struct State;
    std::shared_ptr<State> s_;
};

}  // namespace testkit
