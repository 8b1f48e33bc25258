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
#include <utility>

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

// each(0) ... each(count - 1), at most `limit` at a time: on the calling thread and on up to
// limit - 1 pool tasks, each taking the next index when it is done. Returns when all have
// ended; then throws the first failure met.
void for_each_bounded(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& each);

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

// A one-shot stop request. The receiver completes once, when the sender sends or when the
// sender is dropped unsent (whoever held it is gone, so nobody can ask any more); it stays
// complete. Its descriptor turns readable then, so a watcher can poll it together with a
// process (a pidfd) and a time-out.
namespace stop_detail {
struct State;
}

class StopSender {
public:
    StopSender(StopSender&& other) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept;
    ~StopSender();
    // Completes the receiver; the sender is spent afterwards.
    void send();

private:
    friend std::pair<StopSender, class StopReceiver> stop_channel();
    explicit StopSender(std::shared_ptr<stop_detail::State> s) : s_(std::move(s)) {}
    std::shared_ptr<stop_detail::State> s_;
};

class StopReceiver {
public:
    bool completed() const;
    // Waits up to `d`; true once completed.
    bool wait_for(Clock::duration d) const;
    void wait() const;
    // Readable once completed, for as long as the receiver lives.
    int fd() const;

private:
    friend std::pair<StopSender, StopReceiver> stop_channel();
    explicit StopReceiver(std::shared_ptr<stop_detail::State> s) : s_(std::move(s)) {}
    std::shared_ptr<stop_detail::State> s_;
};

// A new channel. Throws std::system_error when no descriptor can be had.
std::pair<StopSender, StopReceiver> stop_channel();

}  // namespace tasks
