#include "account/api.hpp"

#include <algorithm>
#include <optional>

#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/files.hpp"
#include "core/jsonpull.hpp"
#include "core/mcversion.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "net/net.hpp"
#include "net/net_client.hpp"

namespace api {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// The version list

// A fetched answer: its bytes, read strictly as the list, and its value, saved as it came.
struct Fetched {
    std::string body;
    Json value;
};

// net::get_json_saved's attempts, with the body kept: a key given twice must fail the strict
// reading, and a tree has already dropped one of the two. A body that isn't JSON at all fails
// the fetch (and so may fall back to the saved list).
Fetched fetch(const std::string& url, bool saved) {
    const auto reader = [](std::string_view body) { return Fetched{std::string(body), jsonutil::parse(body)}; };
    if (saved) return net::get_json_within(url, 4s, 1, reader);
    return net::get_json(url, reader);
}

std::optional<Latest> saved_list(const std::filesystem::path& file) {
    const auto text = files::read_regular(file, files::LIST_MAX);
    if (!text) return std::nullopt;
    try {
        return jsonpull::read<Latest>(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Written whole under a temporary name: this file is every launch's fallback, so neither
// concurrent writers nor a crash may leave a torn one. A failure is ignored.
void save_list(const std::filesystem::path& file, const Json& value) {
    try {
        files::write_atomic(file, nlohmann::json(value).dump());  // nlohmann::json sorts keys by bytes
    } catch (const std::exception&) {
    }
}

bool installed(std::string_view mc) {
    // A text that isn't an installation key ("..") names no instance folder at all.
    return gamefiles::valid_mc(mc) && files::is_regular(paths::instance_dir(mc) / ".quarven-installed");
}

// ---------------------------------------------------------------------------------------------
// Pass-through reads

constexpr std::string_view PATH_REFUSED = "Only Quarven API paths starting with /v1/ are allowed.";
constexpr std::string_view UNREACHABLE = "Couldn't reach the Quarven website. Check your internet connection.";
constexpr std::string_view NOT_FOUND = "Not found on the Quarven website.";
constexpr std::string_view UNREADABLE = "The Quarven website sent an answer the launcher couldn't read.";

// The path stays under /v1/ however the service decodes it: besides "..", "@" and "//", no
// encoded dot, slash or backslash and no backslash in the path part, and no control
// character, blank or non-ASCII byte anywhere.
bool allowed_path(std::string_view path) {
    if (!path.starts_with("/v1/")) return false;
    for (const std::string_view bad : {"..", "@", "//"})
        if (path.find(bad) != std::string_view::npos) return false;
    for (const unsigned char c : path)
        if (c <= 0x20 || c >= 0x7f) return false;
    const std::string before_query = text::ascii_lower(path.substr(0, path.find('?')));
    for (const std::string_view bad : {"%2e", "%2f", "%5c", "\\"})
        if (before_query.find(bad) != std::string::npos) return false;
    return true;
}

[[noreturn]] void refuse(std::string_view sentence, std::string_view code = {}) {
    throw errors::UserError(std::string(sentence), code);
}

}  // namespace

std::filesystem::path latest_cache_file() {
    return paths::data_dir() / "latest-cache.json";
}

Latest latest() {
    const std::string url = endpoints::url(endpoints::LAUNCHER_SERVICE, "/v1/latest");
    const auto file = latest_cache_file();
    Fetched fetched;
    try {
        fetched = fetch(url, files::is_regular(file));
    } catch (const std::exception&) {
        const auto failure = std::current_exception();
        const auto saved = saved_list(file);
        if (!saved) throw;
        paths::log(fmt::format("Quarven website not reachable ({}); using the saved version list", errors::chain(failure)));
        return *saved;
    }
    // An answer of the wrong shape is an error of its own: the saved list isn't used for it.
    Latest list = jsonpull::read<Latest>(fetched.body);
    save_list(file, fetched.value);
    return list;
}

std::vector<VersionEntry> version_entries(const std::vector<LatestAsset>& assets) {
    std::vector<VersionEntry> rows;
    rows.reserve(assets.size());
    for (const auto& a : assets) rows.push_back({a.mc, a.name, installed(a.mc)});
    std::stable_sort(rows.begin(), rows.end(), [order = mcversion::order()](const VersionEntry& a, const VersionEntry& b) {
        return order->compare(a.mc, b.mc) > 0;
    });
    rows.erase(std::unique(rows.begin(), rows.end(), [](const VersionEntry& a, const VersionEntry& b) { return a.mc == b.mc; }),
               rows.end());
    return rows;
}

Json api_get(std::string_view path) {
    if (!allowed_path(path)) refuse(PATH_REFUSED);
    int status = 0;
    bool whole = true;
    std::string body;
    try {
        net::client().send(
            net::Request{.url = endpoints::url(endpoints::LAUNCHER_SERVICE, path)},
            [&](const net::Head& head) {
                status = head.status;
                return status >= 200 && status <= 299 && status != 204;  // other bodies are never read
            },
            [&](std::string_view piece) {
                whole = body.size() + piece.size() <= net::MAX_JSON_BYTES;
                if (whole) body.append(piece);
                return whole;
            });
    } catch (const net::TransferError& e) {
        if (!e.answered) refuse(UNREACHABLE, e.code());
        whole = false;  // the body broke off
    }
    if (status == 404) refuse(NOT_FOUND, errors::codes::NOT_FOUND);
    if (status < 200 || status > 299) errors::user("The Quarven website answered with an error ({}).", status);
    if (status == 204) return nullptr;
    if (!whole) refuse(UNREADABLE);
    try {
        return jsonutil::parse(body);
    } catch (const std::exception&) {
        refuse(UNREADABLE);
    }
}

void register_commands(commands::Table& table) {
    // The service's JSON, passed through unread.
    table.task("api_get", commands::page::api("apiGet"), commands::Arg<std::string>{"path"},
               [](const std::string& path) { return api_get(path); });
}

namespace {
const commands::Registration REG_API(register_commands);
}

}  // namespace api
