// Requests to CurseForge through the launcher service's proxy. Nothing is retried; each request
// has one limit on its whole exchange (30 s for a GET, 60 s for the batch POST) and an answer
// body of at most net::MAX_JSON_BYTES. Failures carry the address: "Couldn't reach {url}" (no
// answer), "Couldn't read the answer from {url}" (the body broke off) and "Unexpected answer
// from {url}" (too large or not the record), each with its cause.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "content/curseforge_records.hpp"
#include "core/errors.hpp"
#include "core/jsonpull.hpp"

namespace curseforge {

// The launcher service's base address followed by "/v1/curseforge".
std::string proxy_base();
// The proxy base, `path`, and the pairs as a form-encoded query (none: no "?").
std::string proxy_url(std::string_view path, const std::vector<std::pair<std::string, std::string>>& query = {});

// A GET's outcome: the decoded 2xx body, or the proxy's 503 (CurseForge is unavailable
// through it), whose body isn't read.
template <typename T>
struct Answer {
    std::optional<T> ready;
    bool unavailable() const { return !ready; }
};

namespace detail {
// The body of a 2xx answer; none for a 503. Any other status throws "{path} answered {status}".
std::optional<std::string> get_body(const std::string& url);

// The body read as T, or "Unexpected answer from {url}" with the reader's error as its cause.
template <typename T>
T decode(const std::string& url, std::string_view body) {
    try {
        return jsonpull::read<T>(body);
    } catch (...) {
        errors::rethrow_with(fmt::format("Unexpected answer from {}", url));
    }
}
}  // namespace detail

// GET a complete proxy address and read a 2xx answer as T (FileList or RawSearch). Blocking.
template <typename T>
Answer<T> get(const std::string& url) {
    const auto body = detail::get_body(url);
    if (!body) return {};
    return {detail::decode<T>(url, *body)};
}

// The files of project `id` for the game version of `mc` (the key before its first "@") and,
// when given, the loader. A 503 is "CurseForge isn't available yet."; other errors of get pass
// through. Blocking.
std::vector<CfFile> files(std::uint64_t id, std::string_view mc, const std::optional<std::string>& loader);

// The files of these ids, asked 400 at a time in order, one request after another; an empty
// list asks nothing. A 503 is "CurseForge isn't available right now.", another status outside
// 2xx "The website answered {status} for the modpack's files."; the first failure ends the
// lookup. Blocking.
BatchAnswer batch_files(const std::vector<std::uint64_t>& ids);

inline constexpr std::size_t BATCH_SIZE = 400;
inline constexpr std::chrono::seconds GET_LIMIT{30};
inline constexpr std::chrono::seconds BATCH_LIMIT{60};

// For tests: the limits of the GET and batch requests in place of GET_LIMIT and BATCH_LIMIT
// (none restores them).
namespace test_hooks {
void set_limits(std::optional<std::chrono::milliseconds> get, std::optional<std::chrono::milliseconds> batch);
}  // namespace test_hooks

}  // namespace curseforge
