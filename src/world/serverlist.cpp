/*
 * Keeps the user's saved servers in a JSON file and finds out what a server reports about itself
 * at the moment. Adding and removing each load the list, change it and save it whole inside one
 * files::locked call, then return the result. A status request checks the address, looks in an
 * in-memory cache, asks the server directly and turns to the mcsrvstat web API if that throws.
 * Both sources fill the same ServerStatus, with their text passed through one cleaner. The outcome
 * is cached whether or not the server could be reached, and a found icon also goes to the icon
 * cache in servers.
 */
#include "world/serverlist.hpp"

#include <limits>
#include <unordered_map>
#include <utility>

#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "net/net.hpp"

namespace serverlist {
namespace {

namespace fs = std::filesystem;

constexpr const char* BAD_NAME = "Give the server a name (up to 40 characters).";
constexpr const char* BAD_LIST_ADDRESS =
    "That server address doesn't look right. Use something like play.example.com or play.example.com:25565.";
constexpr const char* ALREADY_LISTED = "That server is already in your list.";
constexpr const char* NOT_SAVED = "Couldn't save your servers.";
// Lower case, because normal_address looks for it only after lowering the address.
constexpr std::string_view SCHEME = "minecraft://";
// In Minecraft text this sign and the character after it form a formatting code.
constexpr char32_t SECTION_SIGN = U'\u00A7';

// The pieces of `s` between runs of Unicode white space, joined by one space each.
std::string collapse(std::string_view s) {
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        if (text::is_space(text::next_codepoint(s, i))) {
            gap = true;
            continue;
        }
        // The space is written only when another visible piece arrives, so white space at either
        // end leaves nothing: "  My   server " becomes "My server".
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out.append(s.substr(start, i - start));
    }
    return out;
}

// Runs on an already collapsed name, where tabs and line breaks have become spaces, so it catches
// the remaining control characters.
bool has_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (text::is_control(text::next_codepoint(s, i))) return true;
    return false;
}

std::string normal_address(std::string_view address) {
    std::string_view a = text::trim_unicode(address);
    while (a.ends_with('/')) a.remove_suffix(1);
    std::string out = text::ascii_lower(a);
    if (out.starts_with(SCHEME)) out.erase(0, SCHEME.size());
    return out;
}

// Broken JSON and a missing required field both end as nullopt. load_custom uses this to read the
// list, and save_custom uses it to judge whether the file on disk still reads.
std::optional<CustomFile> parse_custom(std::string_view text) {
    try {
        return jsonutil::read<CustomFile>(jsonutil::parse(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A JSON count: a non-negative integer, capped at the largest u32.
std::optional<std::uint32_t> count_of(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint32_t>::max();
    // Capping before the cast keeps a huge count from wrapping: 5000000000 becomes 4294967295.
    if (it->is_number_unsigned()) return static_cast<std::uint32_t>(std::min(it->get<std::uint64_t>(), MAX));
    // Covers a non-negative value held in the signed form. A negative count, a fraction or a
    // string falls through to nullopt.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint32_t>(std::min(static_cast<std::uint64_t>(it->get<std::int64_t>()), MAX));
    return std::nullopt;
}

// Used for both sources, which share this "players" shape. Each count stands alone, so an unusable
// "max" still leaves "online" filled.
void take_players(const Json& root, ServerStatus& out) {
    const auto players = root.find("players");
    if (players == root.end() || !players->is_object()) return;
    out.online = count_of(*players, "online");
    out.max = count_of(*players, "max");
}

std::optional<std::string> non_empty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// The key differs by source: "favicon" in a server's own answer, "icon" in mcsrvstat's. Either way
// the text must pass servers::clean_icon.
std::optional<std::string> icon_of(const Json& root, const char* key) {
    const auto it = root.find(key);
    if (it == root.end() || !it->is_string()) return std::nullopt;
    return servers::clean_icon(it->get_ref<const std::string&>());
}

// Text that cleans down to nothing counts as absent, so the field stays unset instead of holding
// an empty string.
std::optional<std::string> cleaned_string(const Json& j) {
    if (!j.is_string()) return std::nullopt;
    return non_empty(clean_motd(j.get_ref<const std::string&>()));
}

// Keyed by the trimmed, ASCII-lowered address, port included when one was given. Each entry pairs
// the moment its answer was stored with the answer, and m guards the map.
struct StatusCache {
    std::mutex m;
    std::unordered_map<std::string, std::pair<timing::Steady::time_point, ServerStatus>> entries;
};

StatusCache& status_cache() {
    static StatusCache* cache = new StatusCache();  // never destroyed: tasks may use it at exit
    return *cache;
}

}  // namespace

fs::path custom_file() {
    return paths::data_dir() / "servers.json";
}

// A file that doesn't parse looks the same as an empty list here, which is why save_custom deals
// with such a file before writing over it.
std::vector<CustomServer> load_custom() {
    const auto text = files::read_regular(custom_file(), files::LIST_MAX);
    if (!text) return {};
    auto file = parse_custom(*text);
    return file ? std::move(file->servers) : std::vector<CustomServer>{};
}

void save_custom(const std::vector<CustomServer>& list) {
    std::error_code ec;
    fs::create_directories(paths::make_data_dir(), ec);
    try {
        // Has to come before the write, which replaces the content. The callback tells keep_broken
        // whether the text on disk still parses as a CustomFile.
        files::keep_broken(custom_file(), files::LIST_MAX, [](std::string_view text) { return parse_custom(text).has_value(); });
        files::write_atomic(custom_file(), jsonutil::pretty(Json(CustomFile{list})));
    } catch (const std::exception&) {
        throw errors::UserError(NOT_SAVED);
    }
}

std::vector<CustomServer> servers_custom_add(std::string_view name, std::string_view address) {
    // Both inputs are normalised before any check, so the limits apply to what would be stored:
    // the 40 characters are counted after runs of white space have shrunk to one.
    std::string clean_name = collapse(name);
    std::string clean_address = normal_address(address);
    if (clean_name.empty() || text::scalar_count(clean_name) > MAX_NAME || has_control(clean_name))
        throw errors::UserError(BAD_NAME);
    if (!servers::valid_address(clean_address)) throw errors::UserError(BAD_LIST_ADDRESS);

    // Loading, checking and saving share one lock, so another add or remove under the same lock
    // can't slip in between and have its change overwritten.
    return files::locked(custom_file(), [&] {
        std::vector<CustomServer> list = load_custom();
        for (const CustomServer& s : list)
            if (text::equal_ci(s.address, clean_address)) throw errors::UserError(ALREADY_LISTED);
        // Checked after the duplicate test, so re-adding a listed server to a full list reports
        // the duplicate, not the limit.
        if (list.size() >= MAX_SERVERS) errors::user("You can add up to {} servers. Remove one first.", MAX_SERVERS);
        // The strings are moved from here, so nothing below may read clean_name or clean_address.
        list.push_back({std::move(clean_name), std::move(clean_address), timing::now_ms()});
        save_custom(list);
        paths::log(fmt::format("Added a server ({} in the list)", list.size()));
        return list;
    });
}

std::vector<CustomServer> servers_custom_remove(std::string_view address) {
    const std::string gone = text::ascii_lower(text::trim_unicode(address));
    return files::locked(custom_file(), [&] {
        std::vector<CustomServer> list = load_custom();
        // An address that isn't listed is no error: the list stays as it was, is still saved and
        // is returned.
        std::erase_if(list, [&](const CustomServer& s) { return text::equal_ci(s.address, gone); });
        save_custom(list);
        return list;
    });
}

// ---------------------------------------------------------------------------------------------

servers::Exchanged status_ping(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
    return servers::exchange(host, port, true, limit);
}

// Walks a chat component in reading order: its own text first, then its "extra" parts. "text" wins
// over "translate", whose key is appended untranslated. {"text":"A","extra":["B",{"text":"C"}]}
// gives "ABC".
void chat_text(const Json& value, std::string& out, int depth) {
    // The depth limit bounds the recursion, since the nesting is chosen by the remote server.
    if (depth > 16) return;
    if (value.is_string()) {
        out += value.get_ref<const std::string&>();
    } else if (value.is_array()) {
        for (const Json& element : value) chat_text(element, out, depth + 1);
    } else if (value.is_object()) {
        if (const auto t = value.find("text"); t != value.end()) {
            chat_text(*t, out, depth + 1);
        } else if (const auto key = value.find("translate"); key != value.end() && key->is_string()) {
            out += key->get_ref<const std::string&>();
        }
        if (const auto extra = value.find("extra"); extra != value.end()) chat_text(*extra, out, depth + 1);
    }
}

// Codes are removed from the whole text first and lines are cut afterwards, so a line made only of
// codes counts as empty: "§aHi  there\n§r\nBye\nmore" becomes "Hi there\nBye".
std::string clean_motd(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (text::next_codepoint(text, i) == SECTION_SIGN) {
            // Skips the character after the sign; the guard covers a sign that ends the text.
            if (i < text.size()) text::next_codepoint(text, i);
            continue;
        }
        plain.append(text.substr(start, i - start));
    }
    std::string out;
    int lines = 0;
    std::string_view rest = plain;
    while (!rest.empty() && lines < 2) {
        const auto end = rest.find('\n');
        const std::string line = collapse(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        // The counter moves only for lines that are kept, so blank lines don't use up the limit of
        // two and no line break leads or trails.
        if (lines++ > 0) out += '\n';
        out += line;
    }
    return out;
}

ServerStatus from_status(const Json& value, std::uint32_t latency) {
    ServerStatus out;
    // Set before the value is examined: an answer of any JSON shape shows that the server
    // responded, so a non-object still counts as reachable, with its latency.
    out.reachable = true;
    out.ping = latency;
    if (!value.is_object()) return out;
    take_players(value, out);
    if (const auto d = value.find("description"); d != value.end()) {
        std::string motd;
        chat_text(*d, motd, 0);
        out.motd = non_empty(clean_motd(motd));
    }
    out.icon = icon_of(value, "favicon");
    if (const auto v = value.find("version"); v != value.end() && v->is_object())
        if (const auto name = v->find("name"); name != v->end()) out.version = cleaned_string(*name);
    return out;
}

ServerStatus mcsrvstat_status(std::string_view address) {
    // The address goes into the path unescaped. server_status has already limited it to
    // valid_address characters, which exclude "/", "?", "#" and "%".
    const std::string url = endpoints::url(endpoints::MCSRVSTAT, "/3/" + std::string(address));
    const Json answer = net::get_json_within<Json>(url, servers::MCSRVSTAT_LIMIT, 1);
    ServerStatus out;
    if (!answer.is_object()) return out;
    // Only a literal JSON true counts as online; otherwise the default, unreachable status is
    // returned. This is the top-level flag, not the player count inside "players".
    if (const auto online = answer.find("online"); online == answer.end() || *online != Json(true)) return out;
    out.reachable = true;
    take_players(answer, out);
    if (const auto motd = answer.find("motd"); motd != answer.end() && motd->is_object()) {
        if (const auto clean = motd->find("clean"); clean != motd->end() && clean->is_array()) {
            std::string joined;
            bool first = true;
            for (const Json& line : *clean) {
                if (!line.is_string()) continue;
                // Puts a line break before every string but the first, so clean_motd sees the
                // original lines.
                if (!std::exchange(first, false)) joined += '\n';
                joined += line.get_ref<const std::string&>();
            }
            out.motd = non_empty(clean_motd(joined));
        }
    }
    out.icon = icon_of(answer, "icon");
    if (const auto v = answer.find("version"); v != answer.end()) out.version = cleaned_string(*v);
    return out;
}

ServerStatus server_status(std::string_view host, const StatusOptions& options) {
    const std::string_view address = text::trim_unicode(host);
    if (!servers::valid_address(address)) throw errors::UserError(servers::BAD_ADDRESS);
    const std::string key = text::ascii_lower(address);
    StatusCache& cache = status_cache();
    {
        // The lock covers only the lookup and, later, the store. It isn't held during network
        // calls, so a slow server doesn't block other requests, though two callers may ask the
        // same server at once.
        std::lock_guard lock(cache.m);
        if (const auto it = cache.entries.find(key); it != cache.entries.end()) {
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(options.now() - it->second.first);
            if (age < STATUS_FRESH) return it->second.second;
        }
    }

    ServerStatus result;
    try {
        const auto [name, port] = servers::split_host(address);
        const servers::Exchanged answer = status_ping(name, port, options.limit);
        // A reply that isn't valid JSON throws here too, and so leads to the fallback just like a
        // failed connection.
        result = from_status(jsonutil::parse(answer.status), answer.latency);
    } catch (const std::exception& e) {
        paths::log_quiet(fmt::format("Status ping {}: {}", address, errors::chain(e)));
        try {
            result = mcsrvstat_status(address);
        } catch (const std::exception& fallback) {
            paths::log_quiet(fmt::format("mcsrvstat status {}: {}", address, errors::chain(fallback)));
            // With both sources failed the result is a plain unreachable status. It is cached like
            // any other, so a dead server isn't asked again until the entry ages out.
            result = ServerStatus{};
        }
    }
    // Written only when there is an icon, so a status without one leaves the stored icon record
    // alone.
    if (result.icon) servers::write_cache(address, result.icon);

    std::lock_guard lock(cache.m);
    // The clock is read again here, so the 25 seconds run from the end of the exchange, not from
    // the request.
    cache.entries.insert_or_assign(key, std::pair(options.now(), result));
    return result;
}

namespace {
// Must stay above REG_SERVERLIST: objects in one source file are initialised in order, and
// register_commands uses this one.
const commands::Arg<std::string> ADDRESS{"address"};
}

void register_commands(commands::Table& table) {
    table.task("servers_custom", commands::page::instance_api("serversCustom"), [] { return load_custom(); });
    table.task("servers_custom_add", commands::page::instance_api("serversCustomAdd"),
               commands::Arg<std::string>{"name"}, ADDRESS, servers_custom_add);
    table.task("servers_custom_remove", commands::page::instance_api("serversCustomRemove"), ADDRESS,
               servers_custom_remove);
    // The lambda drops the StatusOptions parameter, so the command runs with the default limit and
    // clock.
    table.task("server_status", commands::page::instance_api("serverStatus"), commands::Arg<std::string>{"host"},
               [](const std::string& host) { return server_status(host); });
}

namespace {
const commands::Registration REG_SERVERLIST(register_commands);
}

namespace test_hooks {
void clear_status_cache() {
    StatusCache& cache = status_cache();
    std::lock_guard lock(cache.m);
    cache.entries.clear();
}
}  // namespace test_hooks

}  // namespace serverlist
