/*
 * Carries out the page's gallery commands by turning each into a request to the launcher service
 * and returning the JSON of a 2xx answer. Input is checked before anything is sent; then
 * gallery_send builds the request, read splits what comes back into status and body, and answer
 * returns that body or throws the user's sentence. Liking needs a login and goes through
 * send_signed_in, which may send its request twice. Getting and applying add a token when there is
 * one, while reporting and downloading go out without one.
 */
#include "community/gallery.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "account/me.hpp"
#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "desktop/usage_state.hpp"
#include "net/net_client.hpp"

namespace gallery {
namespace {

constexpr std::string_view GALLERY_ROOT = "/v1/gallery";
// The length of GALLERY_ROOT itself, so the bare root is the shortest path that passes.
constexpr std::size_t GALLERY_PATH_MIN = 11;
constexpr std::size_t GALLERY_PATH_MAX = 240;
// Both limits count Unicode scalars after trimming, not bytes. The sentence in gallery_report
// spells out the same two numbers, so they have to change together.
constexpr std::size_t GALLERY_REASON_MIN = 3;
constexpr std::size_t GALLERY_REASON_MAX = 500;

[[noreturn]] void gallery_fail(std::string_view sentence, std::string_view code = {}) {
    throw errors::UserError(std::string(sentence), code);
}

std::string gallery_item_path(std::uint64_t id, std::string_view action) {
    return fmt::format("{}/{}/{}", GALLERY_ROOT, id, action);
}

// One request to the service, with the token as a bearer when there is one. The body, when
// given, is sent as JSON with its keys in order.
Read gallery_send(std::string method, std::string_view path, const std::optional<cloud::SortedJson>& body,
                  const std::optional<std::string>& token) {
    net::Request r{.method = std::move(method), .url = endpoints::url(endpoints::LAUNCHER_SERVICE, path)};
    if (r.method != "GET") r.headers.emplace_back("X-Quarven", "1");
    if (token) r.headers.emplace_back("Authorization", "Bearer " + *token);
    if (body) {
        r.headers.emplace_back("Content-Type", "application/json");
        // With the replace handler, bytes that aren't UTF-8 become U+FFFD; the default handler
        // would make dump throw on them.
        r.body = body->dump(-1, ' ', false, cloud::SortedJson::error_handler_t::replace);
    }
    return read(cloud::detail::send(std::move(r), cloud::UNREACHABLE));
}

// An item's id, which the page sends as a number or as its decimal text.
struct GalleryItemId {
    std::uint64_t value = 0;
    static constexpr std::string_view SHAPE = "json";
};

// Text counts only when from_chars consumes all of it: "42" gives 42, while "", "42x", "-1" or a
// number beyond 64 bits falls through to the reader below, which then gets the JSON string itself.
void from_json(const Json& j, GalleryItemId& id) {
    if (j.is_string()) {
        const auto& digits = j.get_ref<const std::string&>();
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id.value);
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) return;
    }
    id.value = jsonutil::read<std::uint64_t>(j);
}

const commands::Arg<GalleryItemId> GALLERY_ID{"id"};

// The answers are the service's JSON, passed through unread.
void register_gallery_commands(commands::Table& table) {
    table.task("gallery_get", commands::page::api("galleryGet"), commands::Arg<std::string>{"path"}, gallery_get);
    table.task("gallery_like", commands::page::api("galleryLike"), GALLERY_ID, commands::Arg<bool>{"like"},
               [](GalleryItemId id, bool like) { return gallery_like(id.value, like); });
    table.task("gallery_report", commands::page::api("galleryReport"), GALLERY_ID, commands::Arg<std::string>{"reason"},
               [](GalleryItemId id, const std::string& reason) { return gallery_report(id.value, reason); });
    table.task("gallery_apply", commands::page::api("galleryApply"), GALLERY_ID,
               [](GalleryItemId id) { return gallery_apply(id.value); });
    table.task("gallery_download", commands::page::api("galleryDownload"), GALLERY_ID,
               [](GalleryItemId id) { return gallery_download(id.value); });
}

// Nothing else here refers to register_gallery_commands, so the commands depend on this object
// being built at program start.
const commands::Registration REG_GALLERY(register_gallery_commands);

}  // namespace

std::string clean_path(std::string_view path) {
    static constexpr std::string_view ALLOWED = "/_-.?=&%";
    // The order of the tests matters: the character after the root is read only once starts_with
    // holds and the path is known to be longer. That character keeps "/v1/galleryx" out while
    // "/v1/gallery/7" passes. ".." and "//" are refused in the query as well, but a single dot or
    // a percent escape is refused only before the "?": "/v1/gallery?q=a%20b" passes,
    // "/v1/gallery/a%20b" doesn't.
    const bool plain =
        path.size() >= GALLERY_PATH_MIN && path.size() <= GALLERY_PATH_MAX && path.starts_with(GALLERY_ROOT) &&
        (path.size() == GALLERY_ROOT.size() || path[GALLERY_ROOT.size()] == '/' || path[GALLERY_ROOT.size()] == '?') &&
        path.find("..") == std::string_view::npos && path.find("//") == std::string_view::npos &&
        std::count(path.begin(), path.end(), '?') <= 1 &&
        std::all_of(path.begin(), path.end(),
                    [](char c) {
                        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               ALLOWED.find(c) != std::string_view::npos;
                    }) &&
        path.substr(0, path.find('?')).find_first_of(".%") == std::string_view::npos;
    if (!plain) gallery_fail("Only gallery paths (/v1/gallery...) are allowed.");
    return std::string(path);
}

Read read(const cloud::detail::Answer& answer) {
    // Tested before the status is looked at, so even a 200 fails here without its body.
    if (!answer.body) gallery_fail(cloud::UNREACHABLE);
    return {static_cast<std::uint16_t>(answer.status), cloud::detail::json_or_null(answer)};
}

Json answer(std::string_view label, std::uint16_t status, const Json& body) {
    if (status >= 200 && status <= 299) return body;
    if (status >= 500) paths::log(fmt::format("Gallery: {} answered {}", label, status));
    gallery_fail(me::refused(status, body), me::refusal_code(status, body));
}

Json gallery_get(std::string_view path) {
    const std::string clean = clean_path(path);
    // The checked path is also the label below, so the log line holds only characters that
    // clean_path accepts.
    const Read got = gallery_send("GET", clean, std::nullopt, me::optional_token());
    return answer(clean, got.status, got.body);
}

Read send_signed_in(const std::string& method, std::string_view path, const std::optional<cloud::SortedJson>& body) {
    // The loop needs no bound: the first 401 leads to a second round that asks for a new token,
    // and a 401 there throws. Any other status, errors included, is returned for the caller to
    // judge.
    for (int attempt = 0;; ++attempt) {
        Read got = gallery_send(method, path, body, me::token(attempt == 1));
        if (got.status != 401) return got;
        if (attempt == 1) gallery_fail("The Quarven website didn't accept the launcher's login. Try again in a moment.");
    }
}

Json gallery_like(std::uint64_t id, bool like) {
    const std::string path = gallery_item_path(id, "like");
    // Liking and unliking share one path and differ by method; the DELETE has no body and so no
    // Content-Type.
    const Read got = like ? send_signed_in("POST", path, cloud::SortedJson::object())
                          : send_signed_in("DELETE", path, std::nullopt);
    return answer(path, got.status, got.body);
}

Json gallery_report(std::uint64_t id, std::string_view reason) {
    const std::string_view trimmed = text::trim_unicode(reason);
    // Trimming comes first, so blanks can't fill up a short reason: "  ok " counts as 2 and is
    // refused.
    const std::size_t length = text::scalar_count(trimmed);
    if (length < GALLERY_REASON_MIN || length > GALLERY_REASON_MAX) gallery_fail("Write a reason of 3 to 500 characters.");
    const std::string path = gallery_item_path(id, "report");
    const Read got = gallery_send("POST", path, cloud::SortedJson{{"reason", std::string(trimmed)}}, std::nullopt);
    return answer(path, got.status, got.body);
}

Json gallery_apply(std::uint64_t id) {
    const std::string path = gallery_item_path(id, "apply");
    // The install id goes along with or without a token, so a player who isn't signed in can apply
    // an item too.
    auto body = std::make_optional<cloud::SortedJson>({{"client", usage::install_id()}, {"source", "launcher"}});
    const Read got = gallery_send("POST", path, body, me::optional_token());
    return answer(path, got.status, got.body);
}

Json gallery_download(std::uint64_t id) {
    const std::string path = gallery_item_path(id, "download");
    // Only the service's JSON comes back; no file is fetched or written here.
    const Read got = gallery_send("POST", path, cloud::SortedJson::object(), std::nullopt);
    return answer(path, got.status, got.body);
}

}  // namespace gallery
