// Verified downloads: one streamed attempt, retries with back-off, and the skip of files that
// are already proven or valid.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <unordered_set>

#include "core/files.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "net/net_client.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "net/net_internal.hpp"

namespace net {

std::atomic<std::uint64_t> NET_BYTES{0};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Small enough to stay in a core's cache between the pieces it gathers; larger pieces go
// straight to the file. A quarter of this costs more in writes than it saves in memory.
constexpr std::size_t WRITE_BUFFER = 64 * 1024;
// Past this much of a body, its hashing moves to a task of its own, fed by copies of its pieces,
// while fewer than HASH_TASKS such tasks run and at most HASH_TASK_BODIES bodies are being
// received in the process. With more bodies in flight the cores are busy with their transfers:
// a task would only add the copy, a thread and its buffers, and the pieces are hashed in place.
constexpr std::size_t HASH_TASK_AFTER = 4 * 1024 * 1024;
constexpr std::size_t HASH_TASK_BUFFER = 128 * 1024;
constexpr int HASH_TASKS = 2;
constexpr int HASH_TASK_BODIES = 2;
constexpr auto MAX_RETRY_AFTER = 30s;
constexpr auto MAX_BACKOFF = 8s;
constexpr unsigned MAX_DOUBLINGS = 8;
// How often a wait for another job's target looks at its cancel flag.
constexpr auto CLAIM_POLL = 50ms;

std::exception_ptr error(std::string message) {
    return std::make_exception_ptr(std::runtime_error(std::move(message)));
}

// A failed write of the download: its text is os_text, and the page words it for a player.
FetchFailure io_failure(int err) {
    return FetchFailure{std::make_exception_ptr(errors::OsError(err)), true, std::nullopt};
}

FetchFailure cancelled_failure() {
    return FetchFailure{error("cancelled"), false, std::nullopt};
}

FetchFailure wrong_size() {
    return FetchFailure{error("wrong size"), true, std::nullopt};
}

// A server that sends more than the job allows will do so again: no second try.
FetchFailure too_large() {
    return FetchFailure{error("wrong size"), false, std::nullopt};
}

std::atomic<std::uint64_t> MAX_DOWNLOAD{MAX_DOWNLOAD_BYTES};

bool status_retryable(int status) {
    return status >= 500 || status == 408 || status == 425 || status == 429;
}

// Seconds as an unsigned decimal with an optional "+"; anything else (a date) gives nothing.
std::optional<std::chrono::seconds> parse_retry_after(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    for (const char ch : *value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    }
    std::string_view v = text::trim(*value);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    // Anything past the 30 s cap waits the same; kept small enough to convert safely.
    return std::chrono::seconds(std::min<std::uint64_t>(n, 1'000'000'000));
}

using Buffer = std::unique_ptr<char[]>;

std::atomic<int> HASH_TASKS_RUNNING{0};
std::atomic<int> BODIES{0};  // part files open in the process

// One of the HASH_TASKS places for a hashing task.
class HashTaskPlace {
public:
    // A free place; none when all are taken.
    static HashTaskPlace take() {
        HashTaskPlace place;
        if (BODIES.load(std::memory_order_relaxed) > HASH_TASK_BODIES) return place;
        int n = HASH_TASKS_RUNNING.load(std::memory_order_relaxed);
        while (n < HASH_TASKS && !HASH_TASKS_RUNNING.compare_exchange_weak(n, n + 1)) {
        }
        place.held_ = n < HASH_TASKS;
        return place;
    }
    HashTaskPlace() = default;  // none
    HashTaskPlace(HashTaskPlace&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    HashTaskPlace(const HashTaskPlace&) = delete;
    ~HashTaskPlace() {
        if (held_) HASH_TASKS_RUNNING.fetch_sub(1);
    }
    explicit operator bool() const { return held_; }

private:
    bool held_ = false;
};

// The hashing of a large body on a task of its own, so that it overlaps receiving and writing
// the rest: one transfer thread can't keep up with a fast server while it also hashes. The
// buffers go round between the writer and the hasher, a few at a time.
class HashTask {
public:
    HashTask(Hasher& hasher, HashTaskPlace place) : hasher_(hasher), place_(std::move(place)) {
        tasks::submit([this] { run(); });
    }
    HashTask(const HashTask&) = delete;
    ~HashTask() { finish(); }  // the place goes once the task has ended

    // A buffer to fill.
    Buffer take() {
        std::unique_lock lock(m_);
        if (spare_.empty() && made_ < RING) {
            ++made_;
            return std::make_unique_for_overwrite<char[]>(HASH_TASK_BUFFER);
        }
        changed_.wait(lock, [&] { return !spare_.empty(); });
        Buffer b = std::move(spare_.back());
        spare_.pop_back();
        return b;
    }

    // Hands over the first n bytes of a buffer from take().
    void give(Buffer buffer, std::size_t n) {
        std::lock_guard lock(m_);
        queue_.emplace_back(std::move(buffer), n);
        changed_.notify_all();
    }

    // Waits until everything handed over is hashed.
    void finish() {
        std::unique_lock lock(m_);
        closing_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return finished_; });
    }

private:
    static constexpr std::size_t RING = 3;

    void run() {
        std::unique_lock lock(m_);
        while (true) {
            changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) break;
            auto [buffer, n] = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            hasher_.update(std::string_view(buffer.get(), n));
            lock.lock();
            spare_.push_back(std::move(buffer));
            changed_.notify_all();
        }
        finished_ = true;
        changed_.notify_all();
    }

    Hasher& hasher_;
    HashTaskPlace place_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<std::pair<Buffer, std::size_t>> queue_;
    std::vector<Buffer> spare_;
    std::size_t made_ = 0;
    bool closing_ = false;
    bool finished_ = false;
};

// The ".part" file of one attempt. Each piece of the body is hashed and written while it is
// still in the cache it was received into: pieces at least as large as the buffer go straight
// to the file, smaller ones are gathered first, so a trickling body doesn't cost a write per
// piece. Past the first few mebibytes, hashing moves to a task of its own when a place is free.
// Removed unless committed.
class PartFile {
public:
    PartFile(fs::path path, const std::optional<std::string>& hash, HashKind kind)
        : path_(std::move(path)), hashing_(hash.has_value()), hasher_(hash ? Hasher(kind) : Hasher()) {}
    PartFile(const PartFile&) = delete;
    ~PartFile() {
        fd_.close();
        if (created_ && !committed_) ::unlink(path_.c_str());
        if (created_) BODIES.fetch_sub(1, std::memory_order_relaxed);
    }

    // errno on failure. The folder is made when missing. `expected`: the body's size as far as
    // it is known; its buffer needs no more.
    int open(std::uint64_t expected) {
        capacity_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(expected, 1, WRITE_BUFFER));
        fd_ = files::Fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd_.valid() && errno == ENOENT && path_.has_parent_path()) {
            std::error_code ec;
            fs::create_directories(path_.parent_path(), ec);
            if (ec) return ec.value();
            fd_ = files::Fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        }
        if (!fd_.valid()) return errno;
        // Held while the file is open: the start-up sweep leaves a part file alone while its
        // writer lives. A lock that can't be had costs only that.
        ::flock(fd_.get(), LOCK_EX | LOCK_NB);
        created_ = true;
        BODIES.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    // Hashes and writes one piece of the body; errno on failure.
    int take(std::string_view piece) {
        if (!task_) {
            HashTaskPlace place = hashing_ && hashed_ + piece.size() > HASH_TASK_AFTER ? HashTaskPlace::take() : HashTaskPlace();
            if (!place) {
                hasher_.update(piece);
                hashed_ += piece.size();
                return write(piece);
            }
            // Everything hashed so far is in the hasher; the task carries on after it.
            if (const int err = flush()) return err;
            task_.emplace(hasher_, std::move(place));
        }
        while (!piece.empty()) {
            if (!large_) large_ = task_->take();
            const std::size_t n = std::min(piece.size(), HASH_TASK_BUFFER - large_used_);
            std::memcpy(large_.get() + large_used_, piece.data(), n);
            large_used_ += n;
            piece.remove_prefix(n);
            if (large_used_ == HASH_TASK_BUFFER) {
                if (const int err = hand_over()) return err;
            }
        }
        return 0;
    }

    // Flushes and closes the file; errno on failure.
    int finish() {
        if (const int err = flush()) return err;
        if (task_) {
            if (const int err = hand_over()) return err;
            task_->finish();
        }
        return fd_.close();
    }

    // The digest of everything hashed; after finish.
    std::optional<std::string> digest() { return hasher_.finish(); }

    // Renames the file over the target: a reader sees the old file or the new one.
    int commit(const fs::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
        committed_ = true;
        return 0;
    }

private:
    int write(std::string_view piece) {
        if (used_ + piece.size() > capacity_) {
            if (const int err = flush()) return err;
        }
        if (piece.size() >= capacity_) return files::write_all(fd_.get(), piece);
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
        std::memcpy(buffer_.get() + used_, piece.data(), piece.size());
        used_ += piece.size();
        return 0;
    }

    int flush() {
        const std::size_t n = std::exchange(used_, 0);
        return n ? files::write_all(fd_.get(), std::string_view(buffer_.get(), n)) : 0;
    }

    // Writes the large buffer and hands it to the hashing task.
    int hand_over() {
        const std::size_t n = std::exchange(large_used_, 0);
        if (n == 0) return 0;
        const int err = files::write_all(fd_.get(), std::string_view(large_.get(), n));
        task_->give(std::move(large_), n);
        return err;
    }

    fs::path path_;
    bool hashing_;
    Hasher hasher_;
    std::size_t hashed_ = 0;  // on this thread, before any task
    files::Fd fd_;
    bool created_ = false;
    bool committed_ = false;
    Buffer buffer_;
    std::size_t capacity_ = WRITE_BUFFER;
    std::size_t used_ = 0;
    std::optional<HashTask> task_;  // after the hasher: it ends first
    Buffer large_;
    std::size_t large_used_ = 0;
};

// Attempts for a target already claimed.
void retry_claimed(const Download& job, const RetryPolicy& policy, const OnChunk& on_chunk,
                   const tasks::Cancel& cancel) {
    const std::uint32_t attempts = std::max<std::uint32_t>(1, policy.attempts);
    for (std::uint32_t i = 0;; ++i) {
        auto outcome = fetch_once(job, on_chunk, cancel);
        if (outcome) return;
        const FetchFailure& f = outcome.error();
        if (!f.retryable || i + 1 >= attempts) std::rethrow_exception(f.error);
        const auto wait = backoff_delay(i + 1, policy.base, f.retry_after);
        if (!cancel.sleep(wait)) throw std::runtime_error("cancelled");
    }
}

}  // namespace

// --- target claims and the rules net::download shares with batches

namespace detail {
namespace {

struct Claims {
    std::mutex m;
    std::condition_variable freed;
    std::unordered_set<std::string> held;
};

Claims& claims() {
    static Claims* c = new Claims();
    return *c;
}

}  // namespace

std::string message_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

bool already_there(const Download& job) {
    const auto found = look_at(job);  // a missing target needs neither check
    if (found == OnDisk::proven) return true;
    if (found == OnDisk::missing || !is_valid(job)) return false;
    remember_proven(job);
    return true;
}

std::exception_ptr download_failed(const Download& job, const std::exception_ptr& error) {
    // The cause's code (a transfer that never got an answer) and its failed system call (a full
    // disk) stay for the callers; the text is the log's.
    return std::make_exception_ptr(errors::CodedError(fmt::format("Couldn't download {}: {}", job.file_name(), message_of(error)),
                                                      errors::code_of(error), errors::os_error_in(error)));
}

void TargetClaim::release() {
    if (!std::exchange(held_, false)) return;
    auto& c = claims();
    {
        std::lock_guard lock(c.m);
        c.held.erase(key_);
    }
    c.freed.notify_all();
}

std::optional<TargetClaim> claim_target(const fs::path& target, const tasks::Cancel& cancel) {
    std::string key = target.lexically_normal().native();
    auto& c = claims();
    std::unique_lock lock(c.m);
    while (!c.held.insert(key).second) {
        if (cancel.cancelled()) return std::nullopt;
        c.freed.wait_for(lock, CLAIM_POLL);
    }
    return TargetClaim(std::move(key));
}

std::optional<TargetClaim> try_claim_target(const fs::path& target) {
    // A wait already cancelled never waits. Never destroyed: runners may claim while the process ends.
    static const tasks::Cancel* given_up = [] {
        auto* c = new tasks::Cancel();
        c->cancel();
        return c;
    }();
    return claim_target(target, *given_up);
}

}  // namespace detail

// --- jobs

std::string Download::file_name() const {
    return text::path_text(fs::path(target).filename());
}

Download Download::sha1(std::string url, std::string target, std::optional<std::string> sha1,
                        std::optional<std::uint64_t> size) {
    if (sha1) *sha1 = text::ascii_lower(*sha1);
    return Download{std::move(url), std::move(target), size, HashKind::Sha1, std::move(sha1)};
}

Download Download::sha256(std::string url, std::string target, std::string sha256) {
    return Download{std::move(url), std::move(target), std::nullopt, HashKind::Sha256, text::ascii_lower(sha256)};
}

std::string FetchFailure::message() const {
    return detail::message_of(error);
}

fs::path part_path(const fs::path& target) {
    fs::path part = target;
    part += ".part";
    return part;
}

void remove_abandoned_parts(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (!path.filename().native().ends_with(".part")) continue;
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() != fs::file_type::regular || type_ec) continue;
        const files::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    }
}

std::chrono::nanoseconds backoff_delay(std::uint32_t attempt, std::chrono::nanoseconds base,
                                       std::optional<std::chrono::nanoseconds> retry_after,
                                       std::chrono::system_clock::time_point now) {
    using std::chrono::nanoseconds;
    if (retry_after) return std::min<nanoseconds>(*retry_after, MAX_RETRY_AFTER);
    const unsigned k = std::min(attempt == 0 ? 0u : attempt - 1, MAX_DOUBLINGS);
    base = std::max(base, nanoseconds(0));
    const nanoseconds cap = MAX_BACKOFF;
    const nanoseconds::rep factor = nanoseconds::rep{1} << k;
    const nanoseconds d = base > cap / factor ? cap : base * factor;
    const auto since_epoch = std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
    const long long r = since_epoch < 0 ? 0 : since_epoch % 1000;
    const auto jitter = std::llround(static_cast<double>(d.count()) * static_cast<double>(r) / 4000.0);
    return d + nanoseconds(jitter);
}

namespace detail {

struct Attempt::State {
    State(const Download& j, OnChunk c)
        : job(j), on_chunk(std::move(c)), part(std::in_place, part_path(j.target), j.hash, j.kind) {}
    const Download& job;
    OnChunk on_chunk;
    std::optional<PartFile> part;  // gone once the attempt has ended
    int status = 0;
    std::optional<std::chrono::seconds> retry_after;
    std::optional<FetchFailure> failed;
    std::uint64_t received = 0;
    // No more than the job's size may come, hash or not, and never more than the ceiling.
    const std::uint64_t most = std::min(job.size.value_or(UINT64_MAX), MAX_DOWNLOAD.load(std::memory_order_relaxed));
};

Attempt::Attempt(const Download& job, OnChunk on_chunk) : s_(std::make_unique<State>(job, std::move(on_chunk))) {}
Attempt::~Attempt() = default;

bool Attempt::head(const Head& head) {
    auto& s = *s_;
    s.status = head.status;
    if (s.status < 200 || s.status > 299) {
        s.retry_after = parse_retry_after(head.header("Retry-After"));
        return false;
    }
    if (const auto length = content_length(head); length && *length > s.most) {  // refused before a byte lands
        s.failed = too_large();
        return false;
    }
    // A body's announced length, else the job's size, bounds what its buffer needs.
    if (const int err = s.part->open(content_length(head).value_or(s.job.size.value_or(WRITE_BUFFER)))) {
        s.failed = io_failure(err);
        return false;
    }
    return true;
}

bool Attempt::piece(std::string_view piece) {
    auto& s = *s_;
    if (piece.empty()) return true;
    s.received += piece.size();
    NET_BYTES.fetch_add(piece.size(), std::memory_order_relaxed);
    if (s.received > s.most) {  // a server that sends more never fills the disk
        s.failed = too_large();
        return false;
    }
    if (s.on_chunk && !s.on_chunk(piece.size())) {
        s.failed = cancelled_failure();
        return false;
    }
    if (const int err = s.part->take(piece)) {
        s.failed = io_failure(err);
        return false;
    }
    return true;
}

std::expected<void, FetchFailure> Attempt::end(const std::exception_ptr& error) {
    auto& s = *s_;
    // An uncommitted ".part" goes before the caller hears of the end: once the target's claim
    // is released, a newer attempt may be writing a file of that name.
    struct Close {
        std::optional<PartFile>& part;
        ~Close() { part.reset(); }
    } close{s.part};
    const Download& job = s.job;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const TransferError& e) {
            if (e.kind == TransferError::Kind::cancelled) return std::unexpected(cancelled_failure());
            return std::unexpected(FetchFailure{error, true, std::nullopt});
        }
    }
    if (s.failed) return std::unexpected(std::move(*s.failed));
    if (s.status < 200 || s.status > 299)
        return std::unexpected(FetchFailure{net::error(fmt::format("{} answered {}", job.url, status_text(s.status))),
                                            status_retryable(s.status), s.retry_after});
    if (const int err = s.part->finish()) return std::unexpected(io_failure(err));
    if (!job.hash && job.size && s.received != *job.size) return std::unexpected(wrong_size());
    if (job.hash && s.part->digest() != *job.hash)
        return std::unexpected(FetchFailure{std::make_exception_ptr(ChecksumMismatch()), true, std::nullopt});
    if (const int err = s.part->commit(job.target)) return std::unexpected(io_failure(err));
    return {};
}

}  // namespace detail

std::expected<void, FetchFailure> fetch_once(const Download& job, const OnChunk& on_chunk,
                                             const tasks::Cancel& cancel) {
    // The caller's own function, not a copy: its state carries over from attempt to attempt.
    detail::Attempt attempt(job, on_chunk ? OnChunk(std::ref(on_chunk)) : OnChunk());
    std::exception_ptr failed;
    try {
        client().send(
            Request{.url = job.url, .body_size = job.size, .cancel = cancel}, [&](const Head& head) { return attempt.head(head); },
            [&](std::string_view piece) { return attempt.piece(piece); });
    } catch (const TransferError&) {
        failed = std::current_exception();
    }
    return attempt.end(failed);
}

void fetch_retrying(const Download& job, const RetryPolicy& policy, const OnChunk& on_chunk,
                    const tasks::Cancel& cancel) {
    const auto claim = detail::claim_target(job.target, cancel);
    if (!claim) throw std::runtime_error("cancelled");
    retry_claimed(job, policy, on_chunk, cancel);
}

void download(const Download& job, const tasks::Cancel& cancel) {
    try {
        const auto claim = detail::claim_target(job.target, cancel);
        if (!claim) throw std::runtime_error("cancelled");
        if (detail::already_there(job)) return;
        retry_claimed(job, detail::DOWNLOAD_RETRY, {}, cancel);
    } catch (const std::exception&) {
        std::rethrow_exception(detail::download_failed(job, std::current_exception()));
    }
}

namespace test_hooks {
void set_max_download_bytes(std::uint64_t bytes) {
    MAX_DOWNLOAD = bytes;
}
}  // namespace test_hooks

}  // namespace net
