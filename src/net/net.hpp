// The one HTTP client of the process, and the JSON fetchers most readers of remote JSON use.
// Connections, DNS answers and TLS sessions are shared by every caller, so a host's
// connections are reused across modules.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "core/tasks.hpp"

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

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;                  // a User-Agent or Accept here replaces the client's
    std::optional<std::string> body;  // sent as is; give its Content-Type in headers
    std::optional<std::chrono::milliseconds> limit;  // on the whole request, body included
    tasks::Cancel cancel = tasks::exiting();
};

// The head of the final answer, after redirects.
struct Head {
    int status = 0;
    Headers headers;  // in the order received
    std::optional<std::string> header(std::string_view name) const;  // first one, any letter case
};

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
};

// The body of a 2xx answer to a GET of url, with the fetchers' retries and messages.
std::string json_body(const std::string& url, const Attempts& attempts, const tasks::Cancel& cancel);

template <typename T>
T read_answer(const std::string& url, const std::string& body) {
    try {
        if constexpr (std::is_same_v<T, Json>) return jsonutil::parse(body);
        else return jsonutil::read<T>(jsonutil::parse_strict(body));
    } catch (...) {
        errors::rethrow_with(fmt::format("Unexpected answer from {}", url));
    }
}

}  // namespace detail

// GET url and read it as T: 3 attempts, 600 ms and 1,200 ms apart, retried when no answer
// came or on 429 and 5xx.
template <typename T>
T get_json(const std::string& url, const tasks::Cancel& cancel = tasks::exiting()) {
    return detail::read_answer<T>(url, detail::json_body(url, {3, std::chrono::milliseconds(600), std::nullopt, false}, cancel));
}

// The same with a limit on each whole request and the caller's number of attempts (0 counts
// as 1), 400 ms apart per attempt; a body that breaks off or times out is retried too.
template <typename T>
T get_json_within(const std::string& url, std::chrono::milliseconds limit, unsigned attempts,
                  const tasks::Cancel& cancel = tasks::exiting()) {
    return detail::read_answer<T>(url, detail::json_body(url, {attempts, std::chrono::milliseconds(400), limit, true}, cancel));
}

// For callers that keep a saved copy to fall back on: with one, a single try of at most 4 s.
template <typename T>
T get_json_saved(const std::string& url, bool saved, const tasks::Cancel& cancel = tasks::exiting()) {
    if (saved) return get_json_within<T>(url, std::chrono::seconds(4), 1, cancel);
    return get_json<T>(url, cancel);
}

// For tests only: they serve TLS with a throw-away CA and use host names of their own.
namespace test_hooks {
void trust_roots(std::string_view pem);                                // beside the built-in roots
void resolve(const std::string& host, int port, const std::string& address);  // like /etc/hosts
void set_read_timeout(std::chrono::milliseconds timeout);
}  // namespace test_hooks

}  // namespace net
