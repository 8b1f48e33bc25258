// The JSON fetchers most readers of remote JSON use, on the shared client (net/net_client.hpp):
// retried GETs of a document read as a record, a JSON tree or through the caller's reader.
#pragma once
#include <chrono>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/core.h>

#include "core/errors.hpp"
#include "core/jsonutil_read.hpp"
#include "core/tasks.hpp"

namespace net {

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

}  // namespace net
