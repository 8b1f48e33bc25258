// The JSON fetchers' rules: attempts, waits between them, and their messages.
#include <charconv>
#include <string_view>
#include <utility>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "net/net.hpp"
#include "net/net_client.hpp"
#include "net/net_hash.hpp"

namespace net {
namespace {

// The standard reason phrase of each status.
constexpr std::pair<int, std::string_view> REASON_PHRASES[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string_view reason_phrase(int status) {
    for (const auto& [code, phrase] : REASON_PHRASES)
        if (code == status) return phrase;
    return "<unknown status code>";
}

// 503 is retried, 404 is not; 429 depends on the caller.
bool worth_retrying(int status, bool busy_too) {
    return (busy_too && status == 429) || (status >= 500 && status <= 599);
}

}  // namespace

// 404 gives "404 Not Found"; a status outside the table, such as 299, gives "299 <unknown status
// code>".
std::string status_text(int status) {
    return fmt::format("{} {}", status, reason_phrase(status));
}

std::optional<std::size_t> content_length(const Head& head) {
    const auto v = head.header("Content-Length");
    if (!v) return std::nullopt;
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    // A number too large for size_t still means "too big", so it becomes the largest value and
    // fails the caller's limit instead of passing as an unknown length.
    if (ec == std::errc::result_out_of_range) return SIZE_MAX;
    // The whole value must be digits: "12x", "-1" and an empty value count as no length.
    if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
    return n;
}

namespace detail {

std::string json_body(const std::string& url, const Attempts& attempts, const tasks::Cancel& cancel) {
    // A count of 0 still makes one attempt.
    const unsigned count = std::max(1u, attempts.count);
    // The latest failure worth another attempt; it is thrown if the attempts run out.
    std::exception_ptr kept;
    for (unsigned n = 1; n <= count; ++n) {
        // The wait grows by one step per attempt: with a step of 500 ms, attempt 2 waits 500 ms
        // and attempt 3 waits 1000 ms. A false answer means the wait was cancelled.
        if (n > 1 && !cancel.sleep((n - 1) * attempts.step))
            throw TransferError("cancelled", TransferError::Kind::cancelled, false);
        // Fresh for each attempt, so part of a broken body never runs into the next one.
        int status = 0;
        bool too_big = false;
        std::string body;
        try {
            client().send(
                Request{.url = url, .limit = attempts.limit, .cancel = cancel},
                [&](const Head& head) {
                    // Noted before the body is refused, because the code after the transfer
                    // decides by it whether to retry or throw.
                    status = head.status;
                    if (status < 200 || status > 299) return false;  // the answer is dropped unread
                    const auto length = content_length(head);
                    if (length && *length > MAX_JSON_BYTES) {
                        too_big = true;
                        return false;
                    }
                    // Reserved only once the length has passed the limit, so a header alone can't
                    // ask for a huge allocation.
                    if (length) body.reserve(*length);
                    return true;
                },
                [&](std::string_view piece) {
                    // The length may be absent or wrong, so the limit is also held against what
                    // really arrives. A body of exactly MAX_JSON_BYTES passes.
                    if (body.size() + piece.size() > MAX_JSON_BYTES) {
                        too_big = true;
                        return false;
                    }
                    body.append(piece);
                    return true;
                });
        } catch (const TransferError& e) {
            // Cancelling ends the loop at once and keeps its own error.
            if (e.kind == TransferError::Kind::cancelled) throw;
            // No answer came at all: this is retried whatever the caller's settings. A transfer
            // that broke after the answer began is retried only with retry_broken_body.
            if (!e.answered) {
                kept = errors::with_cause(fmt::format("Couldn't reach {}", url));
                continue;
            }
            if (attempts.retry_broken_body) {
                kept = errors::with_cause(fmt::format("Couldn't read the answer from {}", url));
                continue;
            }
            std::rethrow_exception(errors::with_cause(fmt::format("{} {}", attempts.unreadable, url)));
        }
        if (too_big) {
            try {
                // Thrown and caught on the spot so that with_cause has a current exception to
                // wrap. A body over the limit isn't retried.
                throw std::runtime_error(fmt::format("the answer is larger than {} bytes", MAX_JSON_BYTES));
            } catch (...) {
                std::rethrow_exception(errors::with_cause(fmt::format("{} {}", attempts.unreadable, url)));
            }
        }
        if (status >= 200 && status <= 299) return body;
        const auto answered = std::runtime_error(fmt::format("{} answered {}", url, status_text(status)));
        // A status such as 404 is thrown at once; a retryable one is kept, and the loop goes round
        // to the next wait.
        if (!worth_retrying(status, attempts.retry_busy)) throw answered;
        kept = std::make_exception_ptr(answered);
    }
    // Attempts that went round again have each set `kept`, so the caller sees the last failure,
    // not the first.
    if (kept) std::rethrow_exception(kept);
    throw std::runtime_error(fmt::format("Couldn't reach {}", url));
}

void check_sha1(const std::string& url, std::string_view body, std::string_view sha1) {
    // The digest covers the body's bytes as received. Case is ignored because net::sha1 gives
    // lower case and the expected text may not. The net:: is needed, since the parameter sha1
    // hides the function.
    if (!text::equal_ci(net::sha1(body), sha1))
        throw std::runtime_error(fmt::format("Unexpected answer from {}: checksum mismatch", url));
}

}  // namespace detail

std::string get_text(const std::string& url, std::chrono::milliseconds limit, unsigned attempts,
                     std::chrono::milliseconds step, const tasks::Cancel& cancel) {
    // The JSON fetchers' loop, without their retry of 429 and with words of its own.
    const detail::Attempts how{.count = attempts, .step = step, .limit = limit, .retry_broken_body = false,
                               .retry_busy = false, .unreadable = "Couldn't read"};
    // Only the words for an unreadable answer differ; an unreachable server or a bad status reads
    // as it does for JSON, and MAX_JSON_BYTES holds here too, counted before the conversion.
    return text::lossy_utf8(detail::json_body(url, how, cancel));
}

}  // namespace net
