// One run at a time that changes an instance's content folders.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/paths.hpp"
#include "instance/content_run_state.hpp"

namespace mods {
namespace {

// How often a waiter looks at its cancel flag; the flag has no way to wake this wait.
constexpr auto CANCEL_CHECK = std::chrono::milliseconds(20);

std::mutex RUNS_GUARD;
std::condition_variable RUN_ENDED;
std::set<std::string, std::less<>> RUNNING;  // instance folders held

}  // namespace

ContentRun::ContentRun(ContentRun&& other) noexcept : folder_(std::move(other.folder_)) {
    other.folder_.clear();
}

ContentRun& ContentRun::operator=(ContentRun&& other) noexcept {
    if (this != &other) {
        release();
        folder_ = std::move(other.folder_);
        other.folder_.clear();
    }
    return *this;
}

ContentRun::~ContentRun() {
    release();
}

void ContentRun::release() noexcept {
    if (folder_.empty()) return;
    {
        const std::lock_guard guard(RUNS_GUARD);
        RUNNING.erase(folder_);
    }
    folder_.clear();
    RUN_ENDED.notify_all();
}

std::optional<ContentRun> content_run(std::string_view mc, const tasks::Cancel& cancel) {
    std::string folder = paths::instance_dir(mc).lexically_normal().native();
    std::unique_lock guard(RUNS_GUARD);
    while (RUNNING.contains(folder)) {
        if (cancel.cancelled()) return std::nullopt;
        RUN_ENDED.wait_for(guard, CANCEL_CHECK);
    }
    RUNNING.insert(folder);
    return ContentRun(std::move(folder));
}

}  // namespace mods
