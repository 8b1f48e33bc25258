// A hosted server's player lists, as the server keeps them (read only), and its icon.
#include <algorithm>
#include <utility>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/javaprops.hpp"
#include "core/jsonutil.hpp"
#include "core/text.hpp"
#include "hosting/hostadmin/hostadmin.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_info.hpp"
#include "hosting/hosting_props.hpp"
#include "shell/transfers.hpp"

namespace hostadmin {

namespace {

// The server's own lists stay small; anything larger isn't one of them.
constexpr std::uint64_t PLAYERS_LIST_MAX = 4ull << 20;
// What the server list shows: hosting::info shows nothing larger.
constexpr std::uint64_t PLAYERS_ICON_MAX = 262'144;
// The length is given so the view holds exactly the eight signature bytes that set_icon compares
// with the start of the file.
constexpr std::string_view PLAYERS_PNG{"\x89PNG\r\n\x1a\n", 8};
// Shared by the upload kind and set_icon, so both refuse with one sentence. The limit is also in
// its words: 262'144 bytes is 256 KB, so the two change together.
constexpr const char* ICON_TOO_LARGE = "A server icon can be at most 256 KB.";
constexpr const char* ICON_NOT_PNG = "That file isn't a PNG image.";
// An icon a browser sends is held to the same bounds before it is kept.
const shell::transfers::KindRegistration ICON_UPLOADS({"serverIcon", PLAYERS_ICON_MAX, ICON_TOO_LARGE, ICON_NOT_PNG});

// Reads four bytes, highest first: 00 00 00 40 gives 64. There is no bounds check, so the caller
// must make sure that at + 4 is within the bytes.
std::uint32_t players_be32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    // Without the cast to unsigned char, a byte from 0x80 up could be sign-extended and set all
    // the higher bits of v.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// A list that can't be read comes back empty instead of failing the call, and a missing white-list
// property counts as off, since an empty optional never equals "true".
PlayerLists players_of(std::string_view id) {
    const fs::path folder = check(id);
    PlayerLists out;
    out.ops = names_in(folder / "ops.json");
    out.whitelist = names_in(folder / "whitelist.json");
    out.banned = names_in(folder / "banned-players.json");
    out.whitelistOn = property(folder, "white-list") == "true";
    return out;
}

hosting::ServerInfo set_icon(std::string_view id, const std::string& path) {
    const fs::path folder = check(id);
    // A regular file of bounded size only: a FIFO answers at once, a huge file isn't read.
    const auto read = files::read_regular(path, PLAYERS_ICON_MAX, true);
    if (read.stop == files::Regular::Stop::too_big) throw errors::UserError(ICON_TOO_LARGE);
    if (!read.ok()) throw errors::UserError("Couldn't read that file.");
    const std::string& bytes = read.bytes;
    // The size is tested first because the reads below reach byte 23: signature in 0 to 7, chunk
    // length in 8 to 11, "IHDR" in 12 to 15, width at 16, height at 20.
    if (bytes.size() < 24 || !bytes.starts_with(PLAYERS_PNG) || bytes.compare(12, 4, "IHDR") != 0)
        throw errors::UserError(ICON_NOT_PNG);
    const std::uint32_t width = players_be32(bytes, 16);
    const std::uint32_t height = players_be32(bytes, 20);
    if (width != 64 || height != 64) errors::user("A server icon must be 64x64 pixels; this one is {}x{}.", width, height);
    try {
        // Written only after every check of the image has passed, so a refused file leaves the
        // server's present icon alone.
        files::write_atomic(folder / "server-icon.png", bytes);
    } catch (const std::exception&) {
        throw errors::UserError("Couldn't save the icon.");
    }
    auto record = hosting::load_config(id);
    if (!record) throw errors::UserError("That server isn't there anymore.");
    return hosting::info(std::move(*record));
}

void register_players_commands(commands::Table& table) {
    const commands::Arg<std::string> ID{"id"};
    table.task("hosting_players", commands::page::hosting_api("players"), ID, players_of);
    table.task("hosting_set_icon", commands::page::hosting_api("setIcon"), ID, commands::Arg<std::string>{"path"},
               set_icon);
}

const commands::Registration REG_HOSTADMIN_PLAYERS(register_players_commands);

}  // namespace

// Missing, malformed and non-array files all give an empty list, so a caller can't tell them from
// a list with nobody in it.
std::vector<std::string> names_in(const fs::path& file) {
    const auto bytes = files::read_regular(file, PLAYERS_LIST_MAX);
    if (!bytes) return {};
    Json list;
    try {
        list = jsonutil::parse(*bytes);
    } catch (const std::exception&) {
        return {};
    }
    if (!list.is_array()) return {};
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const Json& element : list) {
        // One odd entry is skipped without losing the names around it.
        if (!element.is_object()) continue;
        const auto name = element.find("name");
        if (name == element.end() || !name->is_string()) continue;
        const auto& text = name->get_ref<const std::string&>();
        keyed.emplace_back(text::lower(text), text);
    }
    // Sorted by the lowercased key while the original spelling is returned; names that differ only
    // in case keep their order in the file.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& [key, name] : keyed) out.push_back(std::move(name));
    return out;
}

std::optional<std::string> property(const fs::path& folder, std::string_view key) {
    const auto text = hosting::shown_props(folder / "server.properties");
    if (!text) return std::nullopt;
    return javaprops::value(*text, key);
}

}  // namespace hostadmin
