// Batches of downloads: a bounded number in flight, progress by finished files, and the byte
// progress of the batch that started last; and the pool that several lists share.
#include <algorithm>
#include <condition_variable>
#include <cstdint>

#include "net/net_client.hpp"
#include "net/net_download.hpp"
#include "net/net_internal.hpp"

namespace net {

std::atomic<std::uint64_t> BATCH_ID{0};

namespace {

using Clock = std::chrono::steady_clock;
// Files of a pool's list that end within this long of the last wake of its waiter are told
// together.
constexpr auto TELL_EVERY = std::chrono::milliseconds(10);

struct Slot {
    std::uint64_t id = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> done;
    std::uint64_t total = 0;
};

struct BatchSlot {
    std::mutex m;
    std::optional<Slot> slot;
};

BatchSlot& batch_slot() {
    static BatchSlot* s = new BatchSlot();
    return *s;
}

// Holds the batch slot for one batch, which the slot describes until another takes it.
class SlotHeld {
public:
    SlotHeld(std::shared_ptr<std::atomic<std::uint64_t>> done_bytes, std::uint64_t total) : id_(++BATCH_ID) {
        auto& s = batch_slot();
        std::lock_guard lock(s.m);
        s.slot = Slot{id_, std::move(done_bytes), total};
    }
    SlotHeld(const SlotHeld&) = delete;
    ~SlotHeld() {
        auto& s = batch_slot();
        std::lock_guard lock(s.m);
        if (s.slot && s.slot->id == id_) s.slot.reset();
    }

private:
    std::uint64_t id_;
};

// Biggest first: one started last would be left to run alone at the end of the batch (a Java
// runtime's one file of 100 MB and more, among hundreds of small ones). Files of unknown size
// count as big.
void biggest_first(std::vector<Download>& downloads) {
    std::stable_sort(downloads.begin(), downloads.end(), [](const Download& a, const Download& b) {
        return a.size.value_or(UINT64_MAX) > b.size.value_or(UINT64_MAX);
    });
}

}  // namespace

void download_all(std::vector<Download> downloads, const Progress& progress, const tasks::Cancel& cancel) {
    const std::uint64_t n = downloads.size();
    std::uint64_t total = 0;
    for (const auto& d : downloads) total += d.size.value_or(0);
    const auto done_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    const SlotHeld slot(done_bytes, total);

    std::uint64_t finished = 0;
    std::exception_ptr first_error;
    std::exception_ptr callback_error;
    const auto report = [&](std::uint64_t k) {
        if (callback_error) return false;
        try {
            progress(k, n);
            return true;
        } catch (...) {
            // Nothing more starts; the downloads in flight finish before it is thrown.
            callback_error = std::current_exception();
            return false;
        }
    };
    if (report(0)) {
        biggest_first(downloads);
        // Each download as net::download runs it, the batch holding its place from its start to
        // its end, back-offs included.
        const detail::Plan plan{.open_limit = BATCH_IN_FLIGHT,
                                .check_limit = BATCH_IN_FLIGHT,
                                .total_limit = BATCH_IN_FLIGHT,
                                .per_host_limit = BATCH_IN_FLIGHT,
                                .retry = detail::DOWNLOAD_RETRY,
                                .use_proven = true,
                                .watch_pieces = false,
                                .cancel = [&cancel] { return cancel.cancelled(); },
                                .ended = [&](const Download& job, const PoolResult& result) {
                                    done_bytes->fetch_add(job.size.value_or(0));
                                    ++finished;
                                    if (!result && !first_error) first_error = detail::download_failed(job, result.error());
                                    return report(finished);
                                }};
        detail::schedule(std::move(downloads), plan, nullptr);
    }
    if (callback_error) std::rethrow_exception(callback_error);
    if (first_error) std::rethrow_exception(first_error);
    if (finished < n) throw TransferError("cancelled", TransferError::Kind::cancelled, false);
}

struct DownloadPool::List::State {
    std::uint64_t n = 0;
    std::uint64_t total = 0;  // bytes expected
    std::shared_ptr<std::atomic<std::uint64_t>> done_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<detail::OpenRun> run;
    std::size_t number = 0;  // in the run

    std::mutex m;
    std::condition_variable changed;
    std::uint64_t finished = 0;  // files that started and ended
    bool all_ended = false;
    std::exception_ptr first_error;
    Clock::time_point woken;  // when the waiter was last woken for ended files
};

DownloadPool::DownloadPool(std::size_t in_flight) {
    const auto n = static_cast<std::uint64_t>(std::max<std::size_t>(1, in_flight));
    run_ = std::make_shared<detail::OpenRun>(detail::Plan{.open_limit = n,
                                                          .check_limit = n,
                                                          .total_limit = n,
                                                          .per_host_limit = n,
                                                          .threads = (BATCH_IN_FLIGHT + 3) / 4});
}

DownloadPool::~DownloadPool() {
    close();
}

void DownloadPool::close() {
    run_->close();
}

DownloadPool::List DownloadPool::add(std::vector<Download> downloads, int rank, const tasks::Cancel& cancel) {
    auto state = std::make_shared<List::State>();
    state->n = downloads.size();
    for (const auto& d : downloads) state->total += d.size.value_or(0);
    state->run = run_;
    if (downloads.empty()) {
        state->all_ended = true;
        return List(std::move(state));
    }
    biggest_first(downloads);
    // The list's news reach it as long as anyone may wait for it.
    const std::weak_ptr<List::State> weak = state;
    detail::Joining joining{
        .rank = rank,
        .retry = detail::DOWNLOAD_RETRY,
        .use_proven = true,
        .cancel = [cancel] { return cancel.cancelled(); },
        .ended = [weak](const Download& job, const PoolResult& result) {
            const auto s = weak.lock();
            if (!s) return;
            s->done_bytes->fetch_add(job.size.value_or(0));
            bool wake = false;
            {
                std::lock_guard lock(s->m);
                ++s->finished;
                if (!result && !s->first_error) s->first_error = detail::download_failed(job, result.error());
                // Files that end close together are told together: the waiter looks again by then.
                const auto now = Clock::now();
                if (now >= s->woken + TELL_EVERY) {
                    s->woken = now;
                    wake = true;
                }
            }
            if (wake) s->changed.notify_all();
        },
        .all_ended = [weak] {
            const auto s = weak.lock();
            if (!s) return;
            {
                std::lock_guard lock(s->m);
                s->all_ended = true;
            }
            s->changed.notify_all();
        }};
    state->number = run_->join(std::move(downloads), std::move(joining));
    return List(std::move(state));
}

void DownloadPool::List::wait(const Progress& progress) {
    State& s = *s_;
    const SlotHeld slot(s.done_bytes, s.total);
    std::exception_ptr callback_error;
    const auto report = [&](std::uint64_t k) {
        try {
            progress(k, s.n);
        } catch (...) {
            // Nothing more starts; the downloads in flight finish before it is thrown.
            callback_error = std::current_exception();
            s.run->halt(s.number);
        }
    };
    report(0);
    std::uint64_t told = 0;
    std::unique_lock lock(s.m);
    while (true) {
        const std::uint64_t finished = s.finished;
        const bool ended = s.all_ended;
        if (finished > told) {
            lock.unlock();
            if (callback_error) told = finished;
            while (told < finished && !callback_error) report(++told);
            lock.lock();
            continue;
        }
        if (ended) break;
        // Files ending soon after the last wake don't wake this thread: it looks again by then.
        const auto news = [&] { return s.all_ended || s.finished > told; };
        if (const auto by = s.woken + TELL_EVERY; Clock::now() < by) s.changed.wait_until(lock, by, news);
        else s.changed.wait(lock, news);
    }
    const std::uint64_t finished = s.finished;
    lock.unlock();
    if (callback_error) std::rethrow_exception(callback_error);
    if (s.first_error) std::rethrow_exception(s.first_error);
    if (finished < s.n) throw TransferError("cancelled", TransferError::Kind::cancelled, false);
}

std::pair<std::uint64_t, std::uint64_t> batch_bytes() {
    auto& s = batch_slot();
    std::lock_guard lock(s.m);
    if (!s.slot) return {0, 0};
    return {std::min(s.slot->done->load(), s.slot->total), s.slot->total};
}

}  // namespace net
