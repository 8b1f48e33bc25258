// The one HTTP client of the process. Connections, DNS answers and TLS sessions are shared by
// every caller, so a host's connections are reused across modules.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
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
    // The answer's body size when known beforehand: a small body is received into a smaller
    // buffer. Nothing else depends on it.
    std::optional<std::uint64_t> body_size;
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
// A transfer that got no answer at all (not one cancelled) carries the code the page tells an
// unreachable server by, wherever it is nested.
class TransferError : public errors::CodedError {
public:
    enum class Kind { failed, timed_out, cancelled };
    TransferError(const std::string& what, Kind k, bool head_arrived)
        : errors::CodedError(what, k != Kind::cancelled && !head_arrived ? errors::codes::UNREACHABLE : std::string_view()),
          kind(k), answered(head_arrived) {}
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

// For tests only: they serve TLS with a throw-away CA and use host names of their own.
namespace test_hooks {
void trust_roots(std::string_view pem);                                // beside the built-in roots
void resolve(const std::string& host, int port, const std::string& address);  // like /etc/hosts
// Connections for host:port go to address:to_port instead; the request keeps its host name
// (TLS names, Host header). A later call for the same host:port replaces the earlier one.
void connect_to(const std::string& host, int port, const std::string& address, int to_port);
void set_read_timeout(std::chrono::milliseconds timeout);
}  // namespace test_hooks

}  // namespace net
