// The process-wide task pool, cancellation flags and cancellable timers.
// Blocking I/O on a pool thread is fine: the pool grows for blocking work up to a bound.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <source_location>
#include <type_traits>

namespace tasks {

using Clock = std::chrono::steady_clock;

// A cancellation flag shared by all its copies. Waits on it end early when it is cancelled.
class Cancel {
public:
    Cancel();
    void cancel() const;
    bool cancelled() const;
    // Waits for `d` to pass. True when it passed, false when cancelled first (or before).
    bool sleep(Clock::duration d) const;
    bool sleep_until(Clock::time_point t) const;

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool cancelled = false;
    };
    std::shared_ptr<State> s_;
};

// Cancelled once the process begins to exit; background loops wait on it.
const Cancel& exiting();

// Runs fn on the pool and forgets it. An exception that escapes fn is a panic: it goes to
// errors::panic with the place that spawned the task.
void spawn(std::function<void()> fn, std::source_location where = std::source_location::current());

// Low-level: queue a job that must not throw.
void submit(std::function<void()> job);

// Runs fn on the pool; its result or exception comes through the future.
template <typename F>
auto run(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    submit([task] { (*task)(); });
    return future;
}

// A timer that runs fn on the pool once `delay` has passed, unless cancelled before.
class Timer {
public:
    Timer() = default;
    explicit Timer(Cancel c) : cancel_(std::move(c)) {}
    void cancel() const { cancel_.cancel(); }

private:
    Cancel cancel_;
};
Timer after(Clock::duration delay, std::function<void()> fn,
            std::source_location where = std::source_location::current());

}  // namespace tasks
