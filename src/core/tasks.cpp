#include "core/tasks.hpp"

#include <deque>
#include <exception>
#include <thread>

#include "core/errors.hpp"

namespace tasks {
namespace {

// Grows when every thread is busy, up to MAX_THREADS; threads above the core count leave
// after IDLE_EXIT without work. Never destroyed: detached workers may outlive main.
class Pool {
public:
    Pool() : core_(std::max(4u, std::thread::hardware_concurrency())) {}

    void submit(std::function<void()> job) {
        std::unique_lock lock(m_);
        queue_.push_back(std::move(job));
        if (queue_.size() > idle_ && threads_ < MAX_THREADS) {
            ++threads_;
            lock.unlock();
            std::thread([this] { work(); }).detach();
            return;
        }
        lock.unlock();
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

Timer after(Clock::duration delay, std::function<void()> fn, std::source_location where) {
    Cancel c;
    spawn(
        [c, delay, fn = std::move(fn)] {
            if (c.sleep(delay)) fn();
        },
        where);
    return Timer(c);
}

}  // namespace tasks
