// Importing between game folders, item by item. Server lists: the entries of a servers.dat
// keyed by address, and how many servers one list adds to another. The path guards every copy
// into a game folder goes through.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/nbt.hpp"

namespace instance_import {

// --- The parts of a game folder the user can tick, in the order scans and reports list them.

enum class Item : std::uint8_t {
    servers, resourcePacks, shaderPacks, options, keybinds, worlds, screenshots, quarven, iris, configs, mods
};
constexpr std::array<std::pair<Item, std::string_view>, 11> json_texts(Item) {
    return {{{Item::servers, "servers"},
             {Item::resourcePacks, "resourcePacks"},
             {Item::shaderPacks, "shaderPacks"},
             {Item::options, "options"},
             {Item::keybinds, "keybinds"},
             {Item::worlds, "worlds"},
             {Item::screenshots, "screenshots"},
             {Item::quarven, "quarven"},
             {Item::iris, "iris"},
             {Item::configs, "configs"},
             {Item::mods, "mods"}}};
}

// What a source is: an instance of this launcher, a game folder another launcher keeps (the
// kinds the search for them names), or a folder the user picked.
enum class SourceKind { quarven, vanilla, prism, modrinth, curseforge, folder, other };
constexpr std::array<std::pair<SourceKind, std::string_view>, 6> json_texts(SourceKind) {
    return {{{SourceKind::quarven, "quarven"},
             {SourceKind::vanilla, "vanilla"},
             {SourceKind::prism, "prism"},
             {SourceKind::modrinth, "modrinth"},
             {SourceKind::curseforge, "curseforge"},
             {SourceKind::folder, "folder"}}};
}

// One source as the page sees it.
struct SourceEntry {
    std::string id;  // "quarven:{key}", a found folder's id, or "folder:{absolute path}"
    jsonutil::OpenEnum<SourceKind> kind;
    std::string name;
    std::optional<std::string> mcVersion;
    std::int64_t lastPlayed = 0;  // milliseconds since the epoch; 0 when unknown
    bool running = false;
    bool operator==(const SourceEntry&) const = default;
    static constexpr std::string_view NAME = "instance_import::SourceEntry";
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &SourceEntry::id), jsonutil::field("kind", &SourceEntry::kind),
        jsonutil::field("name", &SourceEntry::name), jsonutil::field("mcVersion", &SourceEntry::mcVersion),
        jsonutil::field("lastPlayed", &SourceEntry::lastPlayed), jsonutil::field("running", &SourceEntry::running));
};

// A source resolved to its game folder.
struct Source {
    std::filesystem::path dir;
    SourceEntry entry;
    std::optional<std::string> instance;  // the key, for another instance of this launcher
};

// One file or folder of the source, copied as a whole; its place in the target is rel_path.
struct Unit {
    Item item = Item::servers;
    std::filesystem::path source_path;
    std::filesystem::path rel_path;
    std::optional<std::string> owner;  // a shader settings file's pack (its name)
    std::uint64_t size = 0;            // a folder's total, a file's length; 0 when unreadable
    bool is_dir = false;

    // A unit without owner, its size measured now.
    static Unit make(Item item, std::filesystem::path source_path, std::filesystem::path rel_path, bool is_dir);
    // The file name of rel_path as text; empty when it has none.
    std::string name() const;
};

// The mod ids never imported, compared after norm_id: the launcher's own, the loader's and the
// performance and comfort mods every instance of the launcher already brings.
inline constexpr std::array<std::string_view, 22> EXCLUDED_MOD_IDS{
    "quarven", "java", "minecraft", "fabricloader", "fabric", "fabricapi", "modmenu", "sodium",
    "lithium", "ferritecore", "entityculling", "immediatelyfast", "modernfix", "dynamicfps", "krypton", "iris",
    "voicechat", "mousetweaks", "lambdynlights", "visuality", "fallingleaves", "particlerain"};

// The last play of a game folder: the time of logs/latest.log, else of options.txt (regular
// files, links followed); 0 when neither is there.
std::int64_t last_played(const std::filesystem::path& game_dir);

// The whole of a regular file of at most 64 MiB, never through a link. Throws std::runtime_error
// "{} isn't a file" or "{} is far too big", or std::system_error when it can't be read.
inline constexpr std::uint64_t MAX_SMALL_FILE = 64ull << 20;
std::string read_small(const std::filesystem::path& path);

// How a servers.dat is read: the format's own rules (a negative count refused, 512 levels
// deep), and bounds no real list comes near. Its memory is also the budget of one count or
// merge of two lists in all: both files, the inflated bytes while they are read, the trees,
// the address keys and the merged file.
inline constexpr nbt::Options SERVERS_DAT{.depth = 512,
                                          .inflated = 64 * 1024 * 1024,
                                          .values = 1 << 18,
                                          .memory = 80 * 1024 * 1024,
                                          .negative_as_zero = false,
                                          .bulk = true};

// The servers of a servers.dat root, in list order, each with its address key: the address
// trimmed, ASCII lower-cased, one ":25565" and then every "." taken off its end. Hidden entries
// and entries without a text address are left out; repeated keys are kept.
std::vector<std::pair<std::string, nbt::Tag>> servers_in(const nbt::Tag& root);
// The same keys, each with its server's place in the root's list instead of a copy, charged
// to the budget as they are made. Throws nbt::Error when the budget can't hold them.
std::vector<std::pair<std::string, std::size_t>> server_keys(const nbt::Tag& root, nbt::Budget& budget);
// The root's "servers" list, when its first entry of that name is one.
nbt::List* server_list(nbt::Tag& root);

struct ServerCount {
    std::uint32_t count = 0;    // distinct servers of the source
    std::uint32_t present = 0;  // how many of them the target already lists
    bool operator==(const ServerCount&) const = default;
};

// Counts the servers of the source servers.dat against the target's, within the budget of
// SERVERS_DAT. A source that doesn't read, or not within the budget, counts 0 and 0; a target
// that doesn't counts as one without servers.
ServerCount count_servers(std::string_view source, std::optional<std::string_view> target = std::nullopt);

// --- Paths and names

// One of inside's refusals: "refusing the path {}", "{} leads out of the game folder" or
// "{} is a link".
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// root / rel, with the missing folders above it made. `root` is canonical. `rel` may hold
// repeated "/" and inner "." parts; each other part must be a plain name. Folders reached
// through a link are accepted only when the link stays under root, and the final entry may
// not be a link. Nothing is made outside root: each folder on the way is tested before the next
// one is made. Throws Refused, or std::system_error when a folder can't be made or resolved.
// Folders made before a refusal stay.
std::filesystem::path inside(const std::filesystem::path& root, std::string_view rel);

// The regular files (false) and folders (true) of a folder, links not followed, sorted by their
// full lower-case forms (stable). Names that aren't UTF-8, begin with "." or aren't plain names
// are left out, and so are links and special files. A folder that is missing, a link or
// unreadable gives nothing.
std::vector<std::pair<std::string, bool>> entries(const std::filesystem::path& folder);

// A mod id for comparing: ASCII lower case, every "-" and "_" removed.
std::string norm_id(std::string_view id);
// Whether the text ends with the suffix, ASCII letter case ignored.
bool ends_with(std::string_view text, std::string_view suffix);

}  // namespace instance_import
