/*
 * Holds the process's one shell behind a lock, hands stop signals to a callback, and implements
 * Headless, a shell that keeps events and copied images in memory. Its run carries out the
 * functions post_main queues, in order and on the thread that called run, until exit is called;
 * then it calls on_exit and returns the code. The queue, the records and the exit state share one
 * lock.
 */
#include "shell/shell.hpp"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "core/jsonutil_value.hpp"

namespace shell {
namespace {

std::atomic<pthread_t> WATCHER{0};
// Set by a stop signal that found no watcher; a watcher that reads it as nonzero calls on_stop
// without waiting.
std::atomic<int> PENDING{0};

void forward_signal(int sig) {
    const pthread_t t = WATCHER.load();
    if (t) pthread_kill(t, sig);
    else PENDING.store(sig);
}

std::mutex CURRENT_LOCK;
std::shared_ptr<Shell>& current_slot() {
    static std::shared_ptr<Shell> s;
    return s;
}

}  // namespace

void install(std::shared_ptr<Shell> s) {
    std::lock_guard lock(CURRENT_LOCK);
    current_slot() = std::move(s);
}

Shell& current() {
    std::lock_guard lock(CURRENT_LOCK);
    auto& s = current_slot();
    // With nothing installed, the first use makes a Headless, so emit has a shell to go to.
    if (!s) s = std::make_shared<Headless>();
    // The installed shell lives until the process ends; callers may keep the reference.
    return *s;
}

void emit(std::string_view event, const Json& payload) {
    current().emit(event, payload);
}

void route_stop_signals() {
    struct sigaction sa{};
    sa.sa_handler = forward_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void watch_stop_signals(std::function<void()> on_stop) {
    std::thread([on_stop = std::move(on_stop)] {
        WATCHER.store(pthread_self());
        if (PENDING.load() == 0) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGINT);
            sigaddset(&set, SIGTERM);
            sigaddset(&set, SIGHUP);
            int sig = 0;
            if (sigwait(&set, &sig) != 0) return;
        }
        on_stop();
    }).detach();
}

Headless::Headless(bool watch_signals) : watch_signals_(watch_signals) {}
Headless::~Headless() = default;

void Headless::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(m_);
    events_.emplace_back(std::string(event), payload);
}

bool Headless::post_main(std::function<void()> fn) {
    {
        std::lock_guard lock(m_);
        if (exit_requested_) return false;
        posted_.push_back(std::move(fn));
    }
    cv_.notify_all();
    return true;
}

std::expected<void, std::string> Headless::copy_image(Image image) {
    std::lock_guard lock(m_);
    copied_.push_back(std::move(image));
    return {};
}

std::vector<Image> Headless::copied_images() const {
    std::lock_guard lock(m_);
    return copied_;
}

int Headless::run(const Hooks& hooks) {
    if (watch_signals_) {
        // This is Headless::exit, which ends the loop in run, not the C library's exit.
        watch_stop_signals([this] { exit(0); });
    }
    {
        std::lock_guard lock(m_);
        running_ = true;
    }
    if (hooks.setup) hooks.setup();
    std::unique_lock lock(m_);
    while (true) {
        cv_.wait(lock, [this] { return exit_requested_ || !posted_.empty(); });
        // The batch is taken out and run with the lock released, because a posted function may
        // itself call post_main, emit or exit, which take the same lock.
        auto batch = std::move(posted_);
        posted_.clear();
        lock.unlock();
        for (auto& fn : batch) fn();
        lock.lock();
        // Work queued before exit still runs: if a function in the batch posts another and then
        // calls exit, the loop goes round once more. post_main refuses later work, so the queue
        // does run dry.
        if (exit_requested_ && posted_.empty()) break;
    }
    running_ = false;
    const int code = exit_code_;
    lock.unlock();
    if (hooks.on_exit) hooks.on_exit();
    return code;
}

void Headless::exit(int code) {
    {
        std::lock_guard lock(m_);
        exit_requested_ = true;
        exit_code_ = code;
    }
    cv_.notify_all();
}

std::vector<std::pair<std::string, Json>> Headless::events() const {
    std::lock_guard lock(m_);
    return events_;
}

}  // namespace shell
