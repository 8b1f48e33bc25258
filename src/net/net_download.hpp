// Verified downloads on the shared client: the proven-files cache (a file found to have its
// expected hash is remembered by size and modification time, so later checks of it against the
// same hash skip reading it), single downloads with retries, batches and the download pool.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/tasks.hpp"
#include "net/net_hash.hpp"

namespace net {

struct Proven {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // milliseconds since the Unix epoch
    std::string hash;            // as the job expected it

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("size", &Proven::size, jsonutil::Rule::required),
        jsonutil::field("modified", &Proven::modified, jsonutil::Rule::required),
        jsonutil::field("hash", &Proven::hash, jsonutil::Rule::required));
};
using ProvenMap = std::unordered_map<std::string, Proven>;  // by target path

inline constexpr std::size_t PROVEN_LIMIT = 5000;  // a remembrance at this size empties the map first

struct Download;

// The file's stamp for `hash`; nothing when it isn't a regular file dated after 1970.
std::optional<Proven> stamp_of(const std::filesystem::path& path, const std::string& hash);
// Whether the job's target was proven against its hash and hasn't changed since.
bool is_proven(const Download& job);
void remember_proven(const Download& job);
// Writes proven-files.json (atomically); failures are ignored.
void save_proven();
// The full check of a target already on disk: its hash when the job has one (a wrong or
// unreadable file also loses its cache entry), else its size when given. Blocking.
bool is_valid(const Download& job);

namespace detail {
struct ProvenAccess {
    std::unique_lock<std::mutex> lock;
    ProvenMap& map;
};
ProvenAccess proven_access();  // loaded on first use
}  // namespace detail

// Runs fn on the cache under its lock.
template <typename F>
decltype(auto) with_proven(F&& fn) {
    auto access = detail::proven_access();
    return std::forward<F>(fn)(access.map);
}

// ---------------------------------------------------------------------------------------------
// Verified downloads: fetched into "<target>.part", checked, then renamed over the target, so a
// target is only ever replaced by a file that passed its checks.

struct Download {
    std::string url;
    // The target's path as text: an install holds thousands of jobs at once, and a path object
    // keeps a copy of each of its parts besides.
    std::string target;
    // Compared only when there is no hash, but a body never grows past it either way.
    std::optional<std::uint64_t> size;
    HashKind kind = HashKind::Sha1;
    std::optional<std::string> hash;  // lower-case hexadecimal

    // The target's file name for messages and progress: UTF-8, any other bytes replaced.
    std::string file_name() const;

    // The digest is lower-cased (ASCII letters only); nothing else about it is checked.
    static Download sha1(std::string url, std::string target, std::optional<std::string> sha1,
                         std::optional<std::uint64_t> size);
    static Download sha256(std::string url, std::string target, std::string sha256);
};

struct RetryPolicy {
    std::uint32_t attempts = 3;  // 0 counts as 1
    std::chrono::nanoseconds base{std::chrono::milliseconds(800)};  // first back-off, doubled per attempt
};

// A body that arrived whole but whose digest isn't the job's hash. Its text is the log's;
// a caller that words this failure its own way catches the type.
class ChecksumMismatch : public std::runtime_error {
public:
    ChecksumMismatch() : std::runtime_error("checksum mismatch") {}
};

// One failed attempt.
struct FetchFailure {
    std::exception_ptr error;
    bool retryable = true;
    std::optional<std::chrono::seconds> retry_after;  // the server's Retry-After on a status failure
    std::string message() const;
};

// No download may bring more than this, far above any game file: a body that goes on is
// stopped as "wrong size" when it passes it.
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = std::uint64_t{2} << 30;

// Told the size of each piece of the body as it arrives; answering false stops the attempt.
using OnChunk = std::function<bool(std::uint64_t)>;

// Body bytes received by every fetch since the process started, failed attempts included.
extern std::atomic<std::uint64_t> NET_BYTES;

// Skips a target that is proven or valid on disk; otherwise fetches it with 3 attempts, 800 ms
// back-off. Fails with "Couldn't download {file name}: {last error}". Jobs for one target run one
// at a time: a second one waits and then finds the first one's file. Blocking.
void download(const Download& job, const tasks::Cancel& cancel = tasks::exiting());

// Attempts with back-off; throws the last attempt's error. Blocking.
void fetch_retrying(const Download& job, const RetryPolicy& policy, const OnChunk& on_chunk,
                    const tasks::Cancel& cancel = tasks::exiting());

// One streamed attempt. The caller makes sure no other attempt for the target runs meanwhile
// (fetch_retrying, download and fetch_pool do). The transfer stops as "wrong size", not to be
// tried again, as soon as the answer's Content-Length or the bytes that arrive pass the job's
// size or MAX_DOWNLOAD_BYTES. Blocking.
std::expected<void, FetchFailure> fetch_once(const Download& job, const OnChunk& on_chunk,
                                             const tasks::Cancel& cancel = tasks::exiting());

// The wait before attempt `attempt` (counted from 0): the server's Retry-After capped at 30 s,
// else base doubled per attempt (at most 8 s) plus up to 25 % jitter taken from `now`.
std::chrono::nanoseconds backoff_delay(std::uint32_t attempt, std::chrono::nanoseconds base,
                                       std::optional<std::chrono::nanoseconds> retry_after,
                                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "<target>.part" beside the target, so the final rename stays on one file system.
std::filesystem::path part_path(const std::filesystem::path& target);

// Removes the ".part" files directly in `folder` that no attempt is writing: one that writes
// holds a lock on its part file, so a file left by a killed process is told from a live one.
// Never throws.
void remove_abandoned_parts(const std::filesystem::path& folder);

// ---------------------------------------------------------------------------------------------
// Batches: at most 16 downloads in flight, progress by finished files, bytes by whole files.

inline constexpr std::size_t BATCH_IN_FLIGHT = 16;

// (downloads finished, downloads in the list): once with 0 first, then after every download,
// on the caller's thread, never concurrently, in increasing order.
using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

extern std::atomic<std::uint64_t> BATCH_ID;

// Runs every download even when some fail; throws the error of the one that failed first.
// Cancelling starts no further downloads. Blocking.
void download_all(std::vector<Download> downloads, const Progress& progress,
                  const tasks::Cancel& cancel = tasks::exiting());

// (done bytes, total bytes) of the batch that started last; (0, 0) when none runs.
std::pair<std::uint64_t, std::uint64_t> batch_bytes();

namespace detail {
class OpenRun;
}

// One pool for the lists of a larger job (an install): each list joins as soon as it is known,
// its files started as download_all starts them, and its owner waits for it when its turn
// comes. The pool's limit holds over all its lists together, and a list of lower rank goes
// first, whenever it joined.
class DownloadPool {
public:
    // At most `in_flight` files between their start and their end at once, over every list.
    // Driven by as many threads as a batch's.
    explicit DownloadPool(std::size_t in_flight);
    DownloadPool(const DownloadPool&) = delete;
    ~DownloadPool();  // closes

    class List {
    public:
        // Once, on the waiting thread: what download_all does from its start, for files that
        // may have ended already. The batch slot describes this list meanwhile; progress gets
        // (0, n) first and then every count in order; a callback that throws starts no further
        // file of the list; the first failure, or a cancel, is thrown once all have ended.
        void wait(const Progress& progress);
        struct State;

    private:
        friend class DownloadPool;
        explicit List(std::shared_ptr<State> s) : s_(std::move(s)) {}
        std::shared_ptr<State> s_;
    };

    // Adds a list: the biggest first within it, a list of lower rank before one of higher rank.
    // `cancel` as download_all's. A list added to a closed pool ends cancelled.
    List add(std::vector<Download> downloads, int rank, const tasks::Cancel& cancel = tasks::exiting());
    // Files not yet started end "cancelled" and transfers stop; returns once every file has ended.
    void close();

private:
    std::shared_ptr<detail::OpenRun> run_;
};

// ---------------------------------------------------------------------------------------------
// The download pool: long lists with a total and a per-host limit on transfers, files already
// present recognised by their hash, and a retry policy per file.

struct PoolSettings {
    std::uint64_t total_limit = 1;     // 0 counts as 1
    std::uint64_t per_host_limit = 1;  // 0 counts as 1; hosts compared without letter case
    RetryPolicy retry;
};

struct PoolProgress {
    std::atomic<std::uint64_t> bytes{0};   // received, plus the sizes of files found present
    std::atomic<std::uint64_t> done{0};    // files finished, successfully or not
    std::atomic<std::uint64_t> reused{0};  // files found present and valid

    void set_finished(std::string name);
    // The name of the file that finished last, once.
    std::optional<std::string> take_finished();

private:
    std::mutex m_;
    std::optional<std::string> finished_;
};

using PoolResult = std::expected<void, std::exception_ptr>;

// One result per download, in the list's order. `cancel` answering true stops transfers and
// ends files not yet started with "cancelled". Blocking.
std::vector<PoolResult> fetch_pool(std::vector<Download> downloads, const PoolSettings& settings,
                                   std::shared_ptr<PoolProgress> progress, std::function<bool()> cancel);

namespace test_hooks {
void set_max_download_bytes(std::uint64_t bytes);  // in place of MAX_DOWNLOAD_BYTES
void forget_proven();  // the cache loads proven-files.json again on its next use
}  // namespace test_hooks

}  // namespace net
