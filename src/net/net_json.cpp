// The JSON fetchers' rules: attempts, waits between them, and their messages.
#include <charconv>

#include "core/text.hpp"
#include "net/net.hpp"
#include "net/net_client.hpp"
#include "net/net_hash.hpp"

namespace net {
namespace {

std::string_view reason_phrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
    }
}

bool worth_retrying(int status, bool busy_too) {
    return (busy_too && status == 429) || (status >= 500 && status <= 599);
}

// The error `message` with the exception in flight as its cause; call from a catch block.
std::exception_ptr with_cause(const std::string& message) {
    try {
        std::throw_with_nested(std::runtime_error(message));
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace

std::string status_text(int status) {
    return fmt::format("{} {}", status, reason_phrase(status));
}

std::optional<std::size_t> content_length(const Head& head) {
    const auto v = head.header("Content-Length");
    if (!v) return std::nullopt;
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec == std::errc::result_out_of_range) return SIZE_MAX;
    if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
    return n;
}

namespace detail {

std::string json_body(const std::string& url, const Attempts& attempts, const tasks::Cancel& cancel) {
    const unsigned count = std::max(1u, attempts.count);
    std::exception_ptr kept;
    for (unsigned n = 1; n <= count; ++n) {
        if (n > 1 && !cancel.sleep((n - 1) * attempts.step))
            throw TransferError("cancelled", TransferError::Kind::cancelled, false);
        int status = 0;
        bool too_big = false;
        std::string body;
        try {
            client().send(
                Request{.url = url, .limit = attempts.limit, .cancel = cancel},
                [&](const Head& head) {
                    status = head.status;
                    if (status < 200 || status > 299) return false;  // the answer is dropped unread
                    const auto length = content_length(head);
                    if (length && *length > MAX_JSON_BYTES) {
                        too_big = true;
                        return false;
                    }
                    if (length) body.reserve(*length);
                    return true;
                },
                [&](std::string_view piece) {
                    if (body.size() + piece.size() > MAX_JSON_BYTES) {
                        too_big = true;
                        return false;
                    }
                    body.append(piece);
                    return true;
                });
        } catch (const TransferError& e) {
            if (e.kind == TransferError::Kind::cancelled) throw;
            if (!e.answered) {
                kept = with_cause(fmt::format("Couldn't reach {}", url));
                continue;
            }
            if (attempts.retry_broken_body) {
                kept = with_cause(fmt::format("Couldn't read the answer from {}", url));
                continue;
            }
            std::rethrow_exception(with_cause(fmt::format("{} {}", attempts.unreadable, url)));
        }
        if (too_big) {
            try {
                throw std::runtime_error(fmt::format("the answer is larger than {} bytes", MAX_JSON_BYTES));
            } catch (...) {
                std::rethrow_exception(with_cause(fmt::format("{} {}", attempts.unreadable, url)));
            }
        }
        if (status >= 200 && status <= 299) return body;
        const auto answered = std::runtime_error(fmt::format("{} answered {}", url, status_text(status)));
        if (!worth_retrying(status, attempts.retry_busy)) throw answered;
        kept = std::make_exception_ptr(answered);
    }
    if (kept) std::rethrow_exception(kept);
    throw std::runtime_error(fmt::format("Couldn't reach {}", url));
}

void check_sha1(const std::string& url, std::string_view body, std::string_view sha1) {
    if (!text::equal_ci(net::sha1(body), sha1))
        throw std::runtime_error(fmt::format("Unexpected answer from {}: checksum mismatch", url));
}

}  // namespace detail

std::string get_text(const std::string& url, std::chrono::milliseconds limit, unsigned attempts,
                     std::chrono::milliseconds step, const tasks::Cancel& cancel) {
    // The JSON fetchers' loop, without their retry of 429 and with words of its own.
    const detail::Attempts how{.count = attempts, .step = step, .limit = limit, .retry_broken_body = false,
                               .retry_busy = false, .unreadable = "Couldn't read"};
    return text::lossy_utf8(detail::json_body(url, how, cancel));
}

}  // namespace net
