// One run at a time that changes an instance's content folders.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "instance/content_run_state.hpp"

namespace mods {
namespace {

// How often a waiter looks at its cancel flag; the flag has no way to wake this wait.
constexpr auto CANCEL_CHECK = std::chrono::milliseconds(20);

// Held for every look at or change of RUNNING; RUN_ENDED is waited on with it.
std::mutex RUNS_GUARD;
std::condition_variable RUN_ENDED;
std::set<std::string, std::less<>> RUNNING;  // instance folders held

}  // namespace

ContentRun::ContentRun(ContentRun&& other) noexcept
    : folder_(std::move(other.folder_)), share_(std::exchange(other.share_, std::nullopt)) {
    // An empty folder_ marks a run that holds nothing. A moved-from string needn't be empty, so it
    // is cleared, or `other` would release the folder too.
    other.folder_.clear();
}

ContentRun& ContentRun::operator=(ContentRun&& other) noexcept {
    if (this != &other) {
        // Gives up the folder held so far; overwritten, its name would stay in RUNNING and block
        // later runs.
        release();
        folder_ = std::move(other.folder_);
        other.folder_.clear();
        share_ = std::exchange(other.share_, std::nullopt);
    }
    return *this;
}

ContentRun::~ContentRun() {
    release();
}

void ContentRun::release() noexcept {
    // Makes a second release, or one after a move, do nothing.
    if (folder_.empty()) return;
    {
        const std::lock_guard guard(RUNS_GUARD);
        RUNNING.erase(folder_);
    }
    folder_.clear();
    RUN_ENDED.notify_all();
    share_.reset();
}

std::optional<files::FolderHold> instance_share(std::string_view mc, const tasks::Cancel& cancel) {
    const std::filesystem::path folder = paths::instance_dir(mc);
    auto share = files::share_folder(folder, cancel);
    if (!share) return std::nullopt;
    const auto there = files::stat(folder);
    // Only a key with '@' is refused, and only if its folder was removed and isn't a directory
    // now.
    if (share->was_removed() && mc.find('@') != std::string_view::npos && !(there && there->directory))
        throw errors::UserError("That instance isn't there anymore.");
    return share;
}

std::optional<ContentRun> content_run(std::string_view mc, const tasks::Cancel& cancel) {
    // Normalised, so that different spellings of one path meet in the same RUNNING entry.
    std::string folder = paths::instance_dir(mc).lexically_normal().native();
    auto share = instance_share(mc, cancel);
    if (!share) return std::nullopt;
    std::unique_lock guard(RUNS_GUARD);
    // Tested again after each wake-up, since notify_all wakes every waiter and just one can take
    // the folder. The wait lets go of the guard meanwhile.
    while (RUNNING.contains(folder)) {
        if (cancel.cancelled()) return std::nullopt;
        RUN_ENDED.wait_for(guard, CANCEL_CHECK);
    }
    RUNNING.insert(folder);
    return ContentRun(std::move(folder), std::move(*share));
}

}  // namespace mods
