// The one HTTP client of the process, and the JSON fetchers most readers of remote JSON use.
// Connections, DNS answers and TLS sessions are shared by every caller, so a host's
// connections are reused across modules.
#pragma once
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "core/tasks.hpp"

struct evp_md_ctx_st;  // OpenSSL's digest state

namespace net {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view USER_AGENT = "quarven-launcher/0.4.0";
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{15};
// The answer's head must arrive this long after the request started, and body pieces may be
// at most this far apart. A transfer that keeps receiving data has no overall limit.
inline constexpr std::chrono::seconds READ_TIMEOUT{60};
inline constexpr long MAX_REDIRECTS = 10;
// JSON answers larger than this are refused rather than held in memory.
inline constexpr std::size_t MAX_JSON_BYTES = 64 * 1024 * 1024;

// One part of a multipart/form-data body: a text field, or a file with its name and type.
struct FormPart {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::string bytes;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;                  // a User-Agent or Accept here replaces the client's
    std::optional<std::string> body;  // sent as is; give its Content-Type in headers
    // A multipart/form-data body of these parts in this order, in place of `body`; the client
    // writes its Content-Type with the boundary.
    std::vector<FormPart> form;
    std::optional<std::chrono::milliseconds> limit;  // on the whole request, body included
    tasks::Cancel cancel = tasks::exiting();
    // For a request that carries a secret: a redirect to another scheme, host or port is
    // refused, since libcurl would send the body and headers other than Authorization on.
    bool same_origin = false;
};

// The head of the final answer, after redirects.
struct Head {
    int status = 0;
    Headers headers;  // in the order received
    std::optional<std::string> header(std::string_view name) const;  // first one, any letter case
};
// The answer's Content-Length; SIZE_MAX for one too large to hold, nothing without a readable one.
std::optional<std::size_t> content_length(const Head& head);

// A request that failed: before its answer's head arrived, or while its body came in.
class TransferError : public std::runtime_error {
public:
    enum class Kind { failed, timed_out, cancelled };
    TransferError(const std::string& what, Kind k, bool head_arrived)
        : std::runtime_error(what), kind(k), answered(head_arrived) {}
    Kind kind;
    bool answered;  // the head had arrived
};

class Client {
public:
    // Called once with the final head; answering false ends the transfer without its body.
    using OnHead = std::function<bool(const Head&)>;
    // Called with each piece of the body as it arrives; answering false ends the transfer.
    using OnPiece = std::function<bool(std::string_view)>;

    // Sends the request and blocks until it is done, on the calling thread. Ending the
    // transfer from a callback is not a failure. Throws TransferError, or what a callback threw.
    void send(const Request& request, const OnHead& on_head, const OnPiece& on_piece = {}) const;

    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    ~Client();
    Impl& impl() const;

private:
    std::unique_ptr<Impl> impl_;
};

// Several requests driven together on the calling thread through one multi handle of its own:
// a thread per transfer would sleep and wake for each of them, and meet the others on the
// shared connection pool's lock far more often. Connections come from the shared client's pool.
// Used from one thread; only wake() may be called from others.
class TransferGroup {
public:
    // Told on the driving thread, from run(), once a request has ended: nothing where send()
    // would have returned, else what it would have thrown.
    using OnEnd = std::function<void(std::exception_ptr)>;

    TransferGroup();
    TransferGroup(const TransferGroup&) = delete;
    ~TransferGroup();  // requests still running end here, untold

    // Starts a request; it and the callbacks are kept until it ends.
    void add(Request request, Client::OnHead on_head, Client::OnPiece on_piece, OnEnd on_end);
    std::size_t size() const;
    // Drives the requests until one ends, wake() is called or `wait` has passed; tells the ones
    // that ended.
    void run(std::chrono::milliseconds wait);
    // Ends run()'s wait early.
    void wake() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The shared client, built on the first call. Should building it fail, the failure is
// logged and reported and thrown; the next call tries again.
const Client& client();

// "404 Not Found", "503 Service Unavailable"; "599 <unknown status code>" without a phrase.
std::string status_text(int status);

// The built-in root certificates (PEM), embedded when the program is built.
std::string_view builtin_roots();

namespace detail {

struct Attempts {
    unsigned count;
    std::chrono::milliseconds step;  // wait before attempt n is (n - 1) * step
    std::optional<std::chrono::milliseconds> limit;
    bool retry_broken_body;
    bool retry_busy = true;  // 429 is tried again, as 5xx always is
    // Begins the error of an answer that can't be read (and of one too large), "{this} {url}".
    std::string_view unreadable = "Unexpected answer from";
};

inline constexpr Attempts GET_JSON_ATTEMPTS{3, std::chrono::milliseconds(600), std::nullopt, false};

// The body of a 2xx answer to a GET of url, with the fetchers' retries and messages.
std::string json_body(const std::string& url, const Attempts& attempts, const tasks::Cancel& cancel);

// Throws "Unexpected answer from {url}: checksum mismatch" unless the body's SHA-1 is `sha1`
// (compared without letter case).
void check_sha1(const std::string& url, std::string_view body, std::string_view sha1);

template <typename T>
T read_answer(const std::string& url, const std::string& body) {
    try {
        if constexpr (std::is_same_v<T, Json>) return jsonutil::parse(body);
        else return jsonutil::read<T>(jsonutil::parse_strict(body));
    } catch (...) {
        errors::rethrow_with(fmt::format("Unexpected answer from {}", url));
    }
}

// The body read by `reader` in place of the tree read, with the same failure.
template <typename F>
auto read_with(const std::string& url, std::string_view body, F& reader) {
    try {
        return reader(body);
    } catch (...) {
        errors::rethrow_with(fmt::format("Unexpected answer from {}", url));
    }
}

}  // namespace detail

// GET url and read it as T: 3 attempts, 600 ms and 1,200 ms apart, retried when no answer
// came or on 429 and 5xx.
template <typename T>
T get_json(const std::string& url, const tasks::Cancel& cancel = tasks::exiting()) {
    return detail::read_answer<T>(url, detail::json_body(url, detail::GET_JSON_ATTEMPTS, cancel));
}

// get_json for a document another one vouches for: it is read only when its bytes have the
// SHA-1 `sha1`, else the fetch fails with "Unexpected answer from {url}: checksum mismatch".
template <typename T>
T get_json_sha1(const std::string& url, std::string_view sha1, const tasks::Cancel& cancel = tasks::exiting()) {
    const std::string body = detail::json_body(url, detail::GET_JSON_ATTEMPTS, cancel);
    detail::check_sha1(url, body, sha1);
    return detail::read_answer<T>(url, body);
}

// The same with a limit on each whole request and the caller's number of attempts (0 counts
// as 1), 400 ms apart per attempt; a body that breaks off or times out is retried too.
template <typename T>
T get_json_within(const std::string& url, std::chrono::milliseconds limit, unsigned attempts,
                  const tasks::Cancel& cancel = tasks::exiting()) {
    return detail::read_answer<T>(url, detail::json_body(url, {attempts, std::chrono::milliseconds(400), limit, true}, cancel));
}

// Reader forms of the two: `reader` turns the body's bytes into the result in place of the
// JSON tree read.
template <typename F>
    requires std::invocable<F&, std::string_view>
auto get_json(const std::string& url, F&& reader, const tasks::Cancel& cancel = tasks::exiting()) {
    return detail::read_with(url, detail::json_body(url, {3, std::chrono::milliseconds(600), std::nullopt, false}, cancel), reader);
}
template <typename F>
    requires std::invocable<F&, std::string_view>
auto get_json_within(const std::string& url, std::chrono::milliseconds limit, unsigned attempts, F&& reader,
                     const tasks::Cancel& cancel = tasks::exiting()) {
    return detail::read_with(url, detail::json_body(url, {attempts, std::chrono::milliseconds(400), limit, true}, cancel), reader);
}

// GET url for the text of a 2xx answer, bytes that aren't UTF-8 replaced: `attempts` tries (0
// counts as 1), attempt n after (n - 1) * step, each at most `limit`; tried again only when no
// answer came or on 5xx, not on 429. A body that breaks off fails with "Couldn't read {url}".
std::string get_text(const std::string& url, std::chrono::milliseconds limit, unsigned attempts,
                     std::chrono::milliseconds step, const tasks::Cancel& cancel = tasks::exiting());

// For callers that keep a saved copy to fall back on: with one, a single try of at most 4 s.
template <typename T>
T get_json_saved(const std::string& url, bool saved, const tasks::Cancel& cancel = tasks::exiting()) {
    if (saved) return get_json_within<T>(url, std::chrono::seconds(4), 1, cancel);
    return get_json<T>(url, cancel);
}

// ---------------------------------------------------------------------------------------------
// Digests and the proven-files cache. A file found to have its expected hash is remembered by
// size and modification time, so later checks of it against the same hash skip reading it.

enum class HashKind { Sha1, Sha256, Sha512 };

// A running digest; made without a kind it takes data and ignores it.
class Hasher {
public:
    Hasher() = default;
    explicit Hasher(HashKind kind);
    Hasher(Hasher&& other) noexcept;
    Hasher& operator=(Hasher&& other) noexcept;
    ~Hasher();

    void update(std::string_view bytes);
    // Lower-case hexadecimal; nothing without a kind. The hasher is spent afterwards.
    std::optional<std::string> finish();

private:
    ::evp_md_ctx_st* ctx_ = nullptr;
};

// Reads the file in pieces of 128 KiB. Blocking; throws std::system_error.
std::string hash_file(const std::filesystem::path& path, HashKind kind);
// The file's SHA-1 by hash_file; nothing when it can't be read.
std::optional<std::string> file_sha1(const std::filesystem::path& path);
// The SHA-1 of `bytes`, lower-case hexadecimal.
std::string sha1(std::string_view bytes);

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
    std::filesystem::path target;
    // Compared only when there is no hash, but a body never grows past it either way.
    std::optional<std::uint64_t> size;
    HashKind kind = HashKind::Sha1;
    std::optional<std::string> hash;  // lower-case hexadecimal

    // The digest is lower-cased (ASCII letters only); nothing else about it is checked.
    static Download sha1(std::string url, std::filesystem::path target, std::optional<std::string> sha1,
                         std::optional<std::uint64_t> size);
    static Download sha256(std::string url, std::filesystem::path target, std::string sha256);
};

struct RetryPolicy {
    std::uint32_t attempts = 3;  // 0 counts as 1
    std::chrono::nanoseconds base{std::chrono::milliseconds(800)};  // first back-off, doubled per attempt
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

// For tests only: they serve TLS with a throw-away CA and use host names of their own.
namespace test_hooks {
void trust_roots(std::string_view pem);                                // beside the built-in roots
void resolve(const std::string& host, int port, const std::string& address);  // like /etc/hosts
// Connections for host:port go to address:to_port instead; the request keeps its host name
// (TLS names, Host header). A later call for the same host:port replaces the earlier one.
void connect_to(const std::string& host, int port, const std::string& address, int to_port);
void set_read_timeout(std::chrono::milliseconds timeout);
void set_max_download_bytes(std::uint64_t bytes);  // in place of MAX_DOWNLOAD_BYTES
void forget_proven();  // the cache loads proven-files.json again on its next use
}  // namespace test_hooks

}  // namespace net
