// Verified downloads: one streamed attempt, retries with back-off, and the skip of files that
// are already proven or valid.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <unordered_set>

#include "core/text.hpp"
#include "net/net.hpp"
#include "net/net_targets.hpp"

namespace net {

std::atomic<std::uint64_t> NET_BYTES{0};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t WRITE_BUFFER = 512 * 1024;
constexpr auto MAX_RETRY_AFTER = 30s;
constexpr auto MAX_BACKOFF = 8s;
constexpr unsigned MAX_DOUBLINGS = 8;
// How often a wait for another job's target looks at its cancel flag.
constexpr auto CLAIM_POLL = 50ms;

std::exception_ptr error(std::string message) {
    return std::make_exception_ptr(std::runtime_error(std::move(message)));
}

FetchFailure io_failure(int err) {
    return FetchFailure{error(errors::os_text(err)), true, std::nullopt};
}

FetchFailure cancelled_failure() {
    return FetchFailure{error("cancelled"), false, std::nullopt};
}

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

std::optional<std::uint64_t> content_length(const Head& head) {
    const auto v = head.header("Content-Length");
    if (!v) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
    return n;
}

std::string file_name(const fs::path& target) {
    return text::lossy_utf8(target.filename().native());
}

// The ".part" file of one attempt, written through a buffer. Removed unless committed.
class PartFile {
public:
    explicit PartFile(fs::path path) : path_(std::move(path)) {}
    PartFile(const PartFile&) = delete;
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
        if (created_ && !committed_) ::unlink(path_.c_str());
    }

    // errno on failure.
    int open(std::optional<std::uint64_t> expected) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) return errno;
        created_ = true;
        capacity_ = expected ? static_cast<std::size_t>(std::min<std::uint64_t>(*expected, WRITE_BUFFER)) : WRITE_BUFFER;
        return 0;
    }

    int write(std::string_view piece) {
        if (used_ + piece.size() > capacity_) {
            if (const int err = flush()) return err;
            if (piece.size() >= capacity_) return write_all(piece);
        }
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
        std::memcpy(buffer_.get() + used_, piece.data(), piece.size());
        used_ += piece.size();
        return 0;
    }

    int finish() {
        if (const int err = flush()) return err;
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

    // Renames the file over the target: a reader sees the old file or the new one.
    int commit(const fs::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
        committed_ = true;
        return 0;
    }

private:
    int flush() {
        const int err = write_all(std::string_view(buffer_.get(), used_));
        used_ = 0;
        return err;
    }

    int write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return 0;
    }

    fs::path path_;
    int fd_ = -1;
    bool created_ = false;
    bool committed_ = false;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = WRITE_BUFFER;
    std::size_t used_ = 0;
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

// --- target claims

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
    while (c.held.contains(key)) {
        if (cancel.cancelled()) return std::nullopt;
        c.freed.wait_for(lock, CLAIM_POLL);
    }
    c.held.insert(key);
    return TargetClaim(std::move(key));
}

}  // namespace detail

// --- jobs

Download Download::sha1(std::string url, fs::path target, std::optional<std::string> sha1,
                        std::optional<std::uint64_t> size) {
    if (sha1) *sha1 = text::ascii_lower(*sha1);
    return Download{std::move(url), std::move(target), size, HashKind::Sha1, std::move(sha1)};
}

Download Download::sha256(std::string url, fs::path target, std::string sha256) {
    return Download{std::move(url), std::move(target), std::nullopt, HashKind::Sha256, text::ascii_lower(sha256)};
}

std::string FetchFailure::message() const {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

fs::path part_path(const fs::path& target) {
    fs::path part = target;
    part += ".part";
    return part;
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

std::expected<void, FetchFailure> fetch_once(const Download& job, const OnChunk& on_chunk,
                                             const tasks::Cancel& cancel) {
    if (job.target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(job.target.parent_path(), ec);
        if (ec) return std::unexpected(io_failure(ec.value()));
    }
    PartFile part(part_path(job.target));
    Hasher hasher = job.hash ? Hasher(job.kind) : Hasher();
    int status = 0;
    std::optional<std::chrono::seconds> retry_after;
    std::optional<FetchFailure> failed;
    std::uint64_t received = 0;

    try {
        client().send(
            Request{.url = job.url, .cancel = cancel},
            [&](const Head& head) {
                status = head.status;
                if (status < 200 || status > 299) {
                    retry_after = parse_retry_after(head.header("Retry-After"));
                    return false;
                }
                if (const int err = part.open(content_length(head))) {
                    failed = io_failure(err);
                    return false;
                }
                return true;
            },
            [&](std::string_view piece) {
                if (piece.empty()) return true;
                hasher.update(piece);
                received += piece.size();
                NET_BYTES.fetch_add(piece.size(), std::memory_order_relaxed);
                if (on_chunk && !on_chunk(piece.size())) {
                    failed = cancelled_failure();
                    return false;
                }
                if (const int err = part.write(piece)) {
                    failed = io_failure(err);
                    return false;
                }
                return true;
            });
    } catch (const TransferError& e) {
        if (e.kind == TransferError::Kind::cancelled) return std::unexpected(cancelled_failure());
        return std::unexpected(FetchFailure{std::current_exception(), true, std::nullopt});
    }
    if (failed) return std::unexpected(std::move(*failed));
    if (status < 200 || status > 299)
        return std::unexpected(FetchFailure{error(fmt::format("{} answered {}", job.url, status_text(status))),
                                            status_retryable(status), retry_after});
    if (const int err = part.finish()) return std::unexpected(io_failure(err));
    if (!job.hash && job.size && received != *job.size)
        return std::unexpected(FetchFailure{error("wrong size"), true, std::nullopt});
    if (job.hash && hasher.finish() != *job.hash)
        return std::unexpected(FetchFailure{error("checksum mismatch"), true, std::nullopt});
    if (const int err = part.commit(job.target)) return std::unexpected(io_failure(err));
    return {};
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
        if (is_proven(job)) return;
        if (is_valid(job)) {
            remember_proven(job);
            return;
        }
        retry_claimed(job, RetryPolicy{3, 800ms}, {}, cancel);
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("Couldn't download {}: {}", file_name(job.target), e.what()));
    }
}

}  // namespace net
