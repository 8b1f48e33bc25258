/*
 * The callable from sleep() shares one State with this object through a shared_ptr, so it stays
 * usable after the FakeSleep is gone. A mutex guards the recorded waits and the two gates, held
 * and until. The condition variable carries news both ways: from the loop to a test waiting in
 * began() or run_to(), and from the test to a loop kept at a gate. A wait that no gate stops takes
 * no real time.
 */
#include "support/fake_sleep.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace testkit {

struct FakeSleep::State {
    explicit State(FakeClock c) : clock(std::move(c)) {}
    FakeClock clock;
    mutable std::mutex m;
    mutable std::condition_variable cv;
    std::vector<timing::Steady::duration> waits;
    bool held = false;
    std::optional<timing::Steady::duration> until;  // run_to's stop
    bool stopped = false;                           // a wait is held at it

    timing::Steady::duration elapsed() const { return clock.now()().time_since_epoch(); }
    // A wait that ends exactly on the stop passes: with until at 10 s and the clock at 8 s, a wait
    // of 2 s goes through and one of 3 s is held.
    bool crosses(timing::Steady::duration wait) const { return until && elapsed() + wait > *until; }
};

FakeSleep::FakeSleep(FakeClock clock) : s_(std::make_shared<State>(std::move(clock))) {}

std::function<bool(const tasks::Cancel&, timing::Steady::duration)> FakeSleep::sleep() const {
    return [s = s_](const tasks::Cancel& exit, timing::Steady::duration wait) {
        std::unique_lock lock(s->m);
        s->waits.push_back(wait);
        s->cv.notify_all();
        // The exit flag has no hook to wake this wait, so it is looked at often.
        while ((s->held || s->crosses(wait)) && !exit.cancelled()) {
            // Stays false under hold(), so run_to() doesn't take a wait kept by hold() for one
            // that reached its stop.
            s->stopped = !s->held;
            s->cv.notify_all();
            s->cv.wait_for(lock, std::chrono::milliseconds(2));
        }
        s->stopped = false;
        if (exit.cancelled()) return false;
        s->clock.advance(wait);
        return true;
    };
}

std::vector<timing::Steady::duration> FakeSleep::waits() const {
    std::lock_guard lock(s_->m);
    return s_->waits;
}

bool FakeSleep::began(std::size_t n) const {
    std::unique_lock lock(s_->m);
    return s_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return s_->waits.size() >= n; });
}

void FakeSleep::hold() {
    std::lock_guard lock(s_->m);
    s_->held = true;
}

void FakeSleep::release() {
    std::lock_guard lock(s_->m);
    s_->held = false;
    s_->until.reset();
    s_->cv.notify_all();
}

void FakeSleep::stop_at(timing::Steady::duration t) {
    std::lock_guard lock(s_->m);
    s_->until = t;
    s_->cv.notify_all();
}

bool FakeSleep::run_to(timing::Steady::duration t) {
    std::unique_lock lock(s_->m);
    s_->until = t;
    s_->cv.notify_all();
    // Stopped at a wait that still crosses t: not one that the new stop lets pass.
    return s_->cv.wait_for(lock, std::chrono::seconds(10),
                           [&] { return s_->stopped && !s_->waits.empty() && s_->crosses(s_->waits.back()); });
}

}  // namespace testkit
