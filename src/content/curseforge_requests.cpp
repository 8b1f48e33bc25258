// The requests to the launcher service's CurseForge proxy.
#include <atomic>

#include "content/curseforge_records.hpp"
#include "content/curseforge_requests.hpp"
#include "core/endpoints.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "net/net_client.hpp"

namespace curseforge {
namespace {

using std::chrono::milliseconds;

// Builds proxy addresses, runs the exchanges and turns statuses and bodies into records or errors.
// GETs and batch POSTs both send through exchange, which reports the status and leaves its meaning
// to the caller; decoding follows only after a 2xx. A 503 is kept apart from other failures:
// get_body returns it as none, which files turns into an error, while batch_files throws at once.
// The two limits are the shared state, atomics loaded as each request is made, so tests can
// replace them while other threads send.
std::atomic<milliseconds::rep> GET_LIMIT_MS{milliseconds(GET_LIMIT).count()};
std::atomic<milliseconds::rep> BATCH_LIMIT_MS{milliseconds(BATCH_LIMIT).count()};

bool success(int status) {
    return status >= 200 && status <= 299;
}

struct Reply {
    int status = 0;
    std::string body;  // read for 2xx answers only
};

// One exchange, never retried. The body of a 2xx answer is read whole, up to the JSON cap.
Reply exchange(const net::Request& request) {
    Reply reply;
    bool too_big = false;
    try {
        net::client().send(
            request,
            [&](const net::Head& head) {
                // The status is stored before the body is accepted or declined, so callers can
                // judge an answer whose body was never read.
                reply.status = head.status;
                return success(head.status);
            },
            [&](std::string_view piece) {
                // The size is tested before appending, so the buffer never passes the cap; a body
                // of exactly MAX_JSON_BYTES is accepted. Returning false stops the transfer, and
                // the flag tells the code below why.
                too_big = reply.body.size() + piece.size() > net::MAX_JSON_BYTES;
                if (!too_big) reply.body.append(piece);
                return !too_big;
            });
    } catch (const net::TransferError& e) {
        // Cancellation passes through unchanged, so callers can still tell it from a network
        // failure.
        if (e.kind == net::TransferError::Kind::cancelled) throw;
        if (!e.answered) errors::rethrow_with(fmt::format("Couldn't reach {}", request.url));
        errors::rethrow_with(fmt::format("Couldn't read the answer from {}", request.url));
    }
    if (too_big) {
        // rethrow_with works on the exception being handled, so one is thrown and caught here to
        // give the size error a cause like the others have.
        try {
            throw std::runtime_error(fmt::format("the answer is larger than {} bytes", net::MAX_JSON_BYTES));
        } catch (...) {
            errors::rethrow_with(fmt::format("Unexpected answer from {}", request.url));
        }
    }
    return reply;
}

// The path of an address, without scheme, host or query.
std::string path_of(const std::string& url) {
    const auto parts = detail::parse_url(url);
    // An address that doesn't parse is returned whole, so the message still names something.
    return parts ? parts->path : url;
}

}  // namespace

std::string proxy_base() {
    return endpoints::url(endpoints::LAUNCHER_SERVICE, "/v1/curseforge");
}

std::string proxy_url(std::string_view path, const std::vector<std::pair<std::string, std::string>>& query) {
    std::string out = proxy_base() + std::string(path);
    // The first pair is joined with "?" and later ones with "&": {a,1},{b,2} becomes "?a=1&b=2".
    char glue = '?';
    for (const auto& [key, value] : query) {
        out += glue;
        out += text::form_encode(key);
        out += '=';
        out += text::form_encode(value);
        glue = '&';
    }
    return out;
}

std::optional<std::string> detail::get_body(const std::string& url) {
    Reply reply = exchange({.url = url, .limit = milliseconds(GET_LIMIT_MS.load())});
    // Unavailability is an ordinary outcome here, not an error, so each caller of get can choose
    // its own wording or result.
    if (reply.status == 503) return std::nullopt;
    if (success(reply.status)) return std::move(reply.body);
    throw std::runtime_error(fmt::format("{} answered {}", path_of(url), net::status_text(reply.status)));
}

std::vector<CfFile> files(std::uint64_t id, std::string_view mc, const std::optional<std::string>& loader) {
    std::vector<std::pair<std::string, std::string>> query{{"gameVersion", std::string(paths::mc_of(mc))}};
    if (loader) query.emplace_back("loader", *loader);
    auto answer = get<FileList>(proxy_url(fmt::format("/mod/{}/files", id), query));
    if (answer.unavailable()) throw std::runtime_error("CurseForge isn't available yet.");
    // The check above guarantees that ready holds a value; moving it lets take_files hand over the
    // vector without copying the records.
    return std::move(*answer.ready).take_files();
}

BatchAnswer batch_files(const std::vector<std::uint64_t>& ids) {
    BatchAnswer all;
    const std::string url = proxy_base() + "/files";
    // With BATCH_SIZE 400, 900 ids are sent as 0-399, 400-799 and 800-899; std::min keeps the last
    // end iterator inside the list.
    for (std::size_t start = 0; start < ids.size(); start += BATCH_SIZE) {
        const std::vector<std::uint64_t> chunk(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                               ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + BATCH_SIZE)));
        const Reply reply = exchange({.method = "POST",
                                      .url = url,
                                      .headers = {{"Content-Type", "application/json"}},
                                      .body = Json{{"fileIds", chunk}}.dump(),
                                      .limit = milliseconds(BATCH_LIMIT_MS.load())});
        // Throwing here also drops what earlier chunks gathered in all, so a caller gets the full
        // lookup or an error, never a part.
        if (reply.status == 503) throw std::runtime_error("CurseForge isn't available right now.");
        if (!success(reply.status))
            throw std::runtime_error(fmt::format("The website answered {} for the modpack's files.", net::status_text(reply.status)));
        auto part = detail::decode<BatchAnswer>(url, reply.body);
        // Chunks are appended in the order asked, and ids repeated in the input aren't filtered.
        std::move(part.files.begin(), part.files.end(), std::back_inserter(all.files));
        all.missing.insert(all.missing.end(), part.missing.begin(), part.missing.end());
    }
    return all;
}

namespace test_hooks {

void set_limits(std::optional<milliseconds> get, std::optional<milliseconds> batch) {
    // Requests already under way keep the limit they loaded; the new value applies to those made
    // afterwards.
    GET_LIMIT_MS = get.value_or(milliseconds(GET_LIMIT)).count();
    BATCH_LIMIT_MS = batch.value_or(milliseconds(BATCH_LIMIT)).count();
}

}  // namespace test_hooks

}  // namespace curseforge
