// Batches of downloads: a bounded number in flight, progress by finished files, and the byte
// progress of the batch that started last.
#include <condition_variable>
#include <deque>

#include "net/net.hpp"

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

// What the workers of one batch share with the caller's thread.
struct Batch {
    std::vector<Download> downloads;
    tasks::Cancel cancel;
    std::mutex m;
    std::condition_variable changed;
    std::size_t next = 0;  // the next download to start
    bool stop = false;     // start no more
    std::size_t workers = 0;
    std::deque<std::pair<std::size_t, std::exception_ptr>> finished;
};

void work(const std::shared_ptr<Batch>& b) {
    while (true) {
        std::size_t i = 0;
        {
            std::lock_guard lock(b->m);
            if (b->stop || b->next >= b->downloads.size() || b->cancel.cancelled()) break;
            i = b->next++;
        }
        std::exception_ptr failed;
        try {
            download(b->downloads[i], b->cancel);
        } catch (...) {
            failed = std::current_exception();
        }
        {
            std::lock_guard lock(b->m);
            b->finished.emplace_back(i, failed);
        }
        b->changed.notify_one();
    }
    {
        std::lock_guard lock(b->m);
        --b->workers;
    }
    b->changed.notify_one();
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

    auto b = std::make_shared<Batch>();
    b->downloads = std::move(downloads);
    b->cancel = cancel;
    b->workers = std::min<std::size_t>(BATCH_IN_FLIGHT, b->downloads.size());

    std::exception_ptr first_error;
    std::exception_ptr callback_error;
    const auto report = [&](std::uint64_t k) {
        if (callback_error) return;
        try {
            progress(k, n);
        } catch (...) {
            // Nothing more starts; the downloads in flight finish before it is thrown.
            callback_error = std::current_exception();
            std::lock_guard lock(b->m);
            b->stop = true;
        }
    };
    report(0);
    for (std::size_t w = 0, count = b->workers; w < count; ++w) tasks::submit([b] { work(b); });

    std::uint64_t finished = 0;
    std::unique_lock lock(b->m);
    while (true) {
        b->changed.wait(lock, [&] { return !b->finished.empty() || b->workers == 0; });
        if (b->finished.empty()) break;
        const auto [i, failed] = b->finished.front();
        b->finished.pop_front();
        lock.unlock();
        done_bytes->fetch_add(b->downloads[i].size.value_or(0));
        ++finished;
        if (failed && !first_error) first_error = failed;
        report(finished);
        lock.lock();
    }
    lock.unlock();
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
