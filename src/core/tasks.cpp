/*
 * Runs jobs on detached threads of one growing pool, and builds tasks, timers and bounded loops on
 * it. Copies of a Cancel share a flag guarded by a mutex, so a wait on one ends when another is
 * cancelled. A stop channel shares an eventfd instead, so its end can be polled next to other
 * descriptors. The pool and the exit flag are never deleted, as detached threads may still use
 * them while the process exits.
 */
#include "core/tasks.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/files.hpp"

namespace tasks {
namespace {

// Grows when every thread is busy, up to MAX_THREADS; threads above the core count leave
// after IDLE_EXIT without work. Never destroyed: detached workers may outlive main.
class Pool {
public:
    // hardware_concurrency may return 0 when the count is unknown; the pool then keeps 4 threads.
    Pool() : core_(std::max(4u, std::thread::hardware_concurrency())) {}

    void submit(std::function<void()> job) {
        std::unique_lock lock(m_);
        queue_.push_back(std::move(job));
        // A notified worker counts as idle until it wakes, so the queue length is compared, not
        // just idle_ with 0. With one idle worker, a first job gives 1 > 1 and wakes it; a second
        // one right after gives 2 > 1 and starts a thread.
        if (queue_.size() > idle_ && threads_ < MAX_THREADS) {
            ++threads_;
            lock.unlock();
            std::thread([this] { work(); }).detach();
            return;
        }
        lock.unlock();
        // When all threads are busy at the limit this wakes no one, and the job isn't lost: a
        // worker looks at the queue again before it waits.
        cv_.notify_one();
    }

private:
    static constexpr std::size_t MAX_THREADS = 512;
    static constexpr auto IDLE_EXIT = std::chrono::seconds(10);

    void work() {
        std::unique_lock lock(m_);
        while (true) {
            if (!queue_.empty()) {
                auto job = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                job();
                job = nullptr;  // release captures outside the lock
                lock.lock();
                continue;
            }
            ++idle_;
            const bool woke = cv_.wait_for(lock, IDLE_EXIT, [this] { return !queue_.empty(); });
            --idle_;
            // A time-out means the queue was empty under the lock, so leaving strands no job. The
            // count is checked and lowered under that same lock, so workers timing out together
            // can't take the pool below core_.
            if (!woke && threads_ > core_) {
                --threads_;
                return;
            }
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    const std::size_t core_;
};

Pool& pool() {
    static Pool* p = new Pool();
    return *p;
}

std::string what_of(std::exception_ptr e) {
    return errors::chain(e);
}

}  // namespace

Cancel::Cancel() : s_(std::make_shared<State>()) {}

void Cancel::cancel() const {
    {
        std::lock_guard lock(s_->m);
        // Set under the mutex: otherwise a waiter that had just seen false but wasn't blocked yet
        // would miss the notification and sleep to its deadline.
        s_->cancelled = true;
    }
    s_->cv.notify_all();
}

bool Cancel::cancelled() const {
    std::lock_guard lock(s_->m);
    return s_->cancelled;
}

bool Cancel::sleep(Clock::duration d) const {
    return sleep_until(Clock::now() + d);
}

bool Cancel::sleep_until(Clock::time_point t) const {
    std::unique_lock lock(s_->m);
    // wait_until returns the flag's value, hence the negation. The flag is tested before waiting,
    // so an earlier cancel gives false even when t has passed.
    return !s_->cv.wait_until(lock, t, [this] { return s_->cancelled; });
}

const Cancel& exiting() {
    static const Cancel* c = new Cancel();
    return *c;
}

void submit(std::function<void()> job) {
    pool().submit(std::move(job));
}

void spawn(std::function<void()> fn, std::source_location where) {
    submit([fn = std::move(fn), where] {
        try {
            fn();
        } catch (...) {
            errors::panic(where, what_of(std::current_exception()));
        }
    });
}

// The wait holds a pool thread for the whole delay; a cancel frees it early. Once the sleep has
// returned true, a cancel no longer stops fn. Dropping the Timer cancels nothing.
Timer after(Clock::duration delay, std::function<void()> fn, std::source_location where) {
    Cancel c;
    spawn(
        [c, delay, fn = std::move(fn)] {
            if (c.sleep(delay)) fn();
        },
        where);
    return Timer(c);
}

void for_each_bounded(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& each) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < count;) each(i);
    };
    std::vector<std::future<void>> helpers;
    // Counts from 1 because the caller works too: count 10 and limit 4 give 3 helpers. A limit of
    // 0 or 1 gives none, and the caller runs every index.
    for (std::size_t k = 1; k < std::min(count, limit); ++k) helpers.push_back(run(work));
    // The helpers use this frame: every one has ended before a failure leaves it.
    std::exception_ptr failed;
    try {
        work();
    } catch (...) {
        failed = std::current_exception();
    }
    // A failure ends only the worker that met it; the others go on taking indices. The caller's
    // own exception wins, then that of the earliest helper in the list.
    for (auto& helper : helpers) {
        try {
            helper.get();
        } catch (...) {
            if (!failed) failed = std::current_exception();
        }
    }
    if (failed) std::rethrow_exception(failed);
}

namespace stop_detail {

struct State {
    explicit State(int descriptor) : fd(descriptor) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { ::close(fd); }

    void complete() {
        // The flag is set before the write, so whoever the descriptor wakes finds completed()
        // true. Nothing here reads the eventfd, so it stays readable.
        if (done.exchange(true)) return;
        const std::uint64_t one = 1;
        // An eventfd write of 1 only fails on overflow, which one write can't reach.
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    }

    const int fd;
    std::atomic<bool> done{false};
};

}  // namespace stop_detail

namespace {

// Polls fd for up to `ms` (-1: without end), going on after signals. True when readable.
bool readable(int fd, long long ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(std::max(ms, 0LL));
    for (;;) {
        long long left = -1;
        if (ms >= 0) {
            // Rounded up, so a last 0.3 ms polls for 1 ms instead of spinning with 0. The clamp
            // keeps the value within poll's int; a wait beyond 2^30 ms (about 12 days) takes
            // several rounds.
            left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            left = std::clamp(left, 0LL, 1LL << 30);
        }
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n == 0 && (ms < 0 || Clock::now() >= end)) return false;
        if (n < 0 && errno != EINTR) files::throw_errno(errno, "poll");
    }
}

}  // namespace

StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        // The sender being overwritten counts as dropped, so its receiver completes before the new
        // state moves in.
        if (s_) s_->complete();
        s_ = std::move(other.s_);
    }
    return *this;
}

StopSender::~StopSender() {
    // A sender that was moved from or already sent holds no state and completes nothing.
    if (s_) s_->complete();
}

void StopSender::send() {
    if (s_) s_->complete();
    s_.reset();
}

bool StopReceiver::completed() const {
    return s_->done.load();
}

bool StopReceiver::wait_for(Clock::duration d) const {
    if (completed()) return true;
    return readable(s_->fd, std::chrono::ceil<std::chrono::milliseconds>(std::max(d, Clock::duration::zero())).count());
}

void StopReceiver::wait() const {
    if (!completed()) readable(s_->fd, -1);
}

int StopReceiver::fd() const {
    return s_->fd;
}

std::pair<StopSender, StopReceiver> stop_channel() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) files::throw_errno(errno, "eventfd");
    auto state = std::make_shared<stop_detail::State>(fd);
    return {StopSender(state), StopReceiver(state)};
}

}  // namespace tasks
