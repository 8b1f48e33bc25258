// The waits of a polling loop under test: each wait is recorded and moves a FakeClock on by
// its length at once; while held, a wait really waits until released or its exit flag is
// raised.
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
    void release();

private:
    struct State;
    std::shared_ptr<State> s_;
};

}  // namespace testkit
