// Batches of downloads: a bounded number in flight, progress by finished files, and the byte
// progress of the batch that started last.
#include <algorithm>
#include <cstdint>

#include "net/net_client.hpp"
#include "net/net_download.hpp"
#include "net/net_internal.hpp"

namespace net {

std::atomic<std::uint64_t> BATCH_ID{0};

namespace {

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

}  // namespace

void download_all(std::vector<Download> downloads, const Progress& progress, const tasks::Cancel& cancel) {
    const std::uint64_t n = downloads.size();
    std::uint64_t total = 0;
    for (const auto& d : downloads) total += d.size.value_or(0);
    const auto done_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    const std::uint64_t id = ++BATCH_ID;
    {
        auto& s = batch_slot();
        std::lock_guard lock(s.m);
        s.slot = Slot{id, done_bytes, total};
    }
    struct Release {
        std::uint64_t id;
        ~Release() {
            auto& s = batch_slot();
            std::lock_guard lock(s.m);
            if (s.slot && s.slot->id == id) s.slot.reset();
        }
    } release{id};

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
        // The biggest first: one started last would be left to run alone at the end of the batch
        // (a Java runtime's one file of 100 MB and more, among hundreds of small ones). Files of
        // unknown size count as big.
        std::stable_sort(downloads.begin(), downloads.end(), [](const Download& a, const Download& b) {
            return a.size.value_or(UINT64_MAX) > b.size.value_or(UINT64_MAX);
        });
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

std::pair<std::uint64_t, std::uint64_t> batch_bytes() {
    auto& s = batch_slot();
    std::lock_guard lock(s.m);
    if (!s.slot) return {0, 0};
    return {std::min(s.slot->done->load(), s.slot->total), s.slot->total};
}

}  // namespace net
