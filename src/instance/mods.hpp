// The mods module: the choices an instance's record makes from the built-in lists and the
// commands that set them, the mod list, mod files the user adds, removes and switches, Modrinth's
// mods for an instance, and mod synchronisation. The record itself is in mods_record.hpp, the
// managed-content list and the content run in mods_managed.hpp, content file names and mod
// metadata in mods_files.hpp.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/modrinth_catalogue.hpp"
#include "catalog/modrinth_records.hpp"
#include "core/jsonutil_fields.hpp"
#include "core/progress.hpp"
#include "core/tasks.hpp"
#include "instance/mods_files.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "net/net_download.hpp"

namespace commands {
class Table;
}

namespace api {
struct LatestAsset;
}

namespace mods {

// --- The built-in lists: Modrinth project slugs, the only ones a record keeps. They are the
// catalogue's own tables, so each slug is written once.

inline constexpr const auto& OPTIMIZATION_SLUGS = modrinth::OPTIMIZATION_SLUGS;
inline constexpr std::span<const std::string_view> RECOMMENDED_OPTIMIZATION_SLUGS =
    std::span(OPTIMIZATION_SLUGS).first<modrinth::RECOMMENDED_OPTIMIZATIONS>();
inline constexpr auto SHADER_SLUGS = modrinth::slugs_of(modrinth::EXTRA_SHADERS);
inline constexpr auto RESOURCE_PACK_SLUGS = modrinth::slugs_of(modrinth::EXTRA_PACKS);
inline constexpr auto EXTRA_MOD_SLUGS = modrinth::slugs_of(modrinth::EXTRA_MODS);

// --- Choices from the built-in lists (throw what save_instance throws)

// optimizations = the slugs of OPTIMIZATION_SLUGS among `slugs`; a list, never absent.
void set_instance_mods(std::string_view mc, const std::vector<std::string>& slugs);
// shaders and resourcePacks always; the extra mods only when `extra_mods` is given.
void set_instance_extras(std::string_view mc, const std::vector<std::string>& shaders,
                         const std::vector<std::string>& resource_packs,
                         const std::optional<std::vector<std::string>>& extra_mods);

// The checks of instance_set_options, for whatever else fills a record: memory from 1,024 to
// 65,536 MB; an icon kept only as a "data:image/" address of at most 65,536 bytes; a text
// trimmed and cut to 2,000 characters, absent when nothing is left.
bool memory_allowed(std::uint32_t mb);
std::optional<std::string> allowed_icon(const std::optional<std::string>& icon);
std::optional<std::string> tidy_text(const std::optional<std::string>& text);

// The five options replace the record's five fields, checked and tidied first; a key that
// isn't an installation key is refused. Throws UserError with the user's sentence; a refused
// call changes nothing.
void instance_set_options(std::string_view mc, const InstanceOptions& options);

// get_instance, instance_set_options, set_instance_mods, set_instance_extras.
void register_commands(commands::Table& table);

// --- The mod list

// A mod row's role: the effective kind of the mod entry naming its file, "user" where none
// does. A stored kind not listed here is shown as it is stored.
enum class Role { quarven, required, optimization, optional, user_launcher, user, other };
constexpr std::array<std::pair<Role, std::string_view>, 6> json_texts(Role) {
    return {{{Role::quarven, KIND_QUARVEN},
             {Role::required, KIND_REQUIRED},
             {Role::optimization, KIND_OPTIMIZATION},
             {Role::optional, KIND_OPTIONAL},
             {Role::user_launcher, KIND_USER_LAUNCHER},
             {Role::user, KIND_USER}}};
}

// One row of an instance's mod screen.
struct ModEntry {
    std::string file;  // as found, ".disabled" included
    std::string name;
    std::string version;
    jsonutil::OpenEnum<Role> managed = Role::user;
    bool enabled = true;
    std::optional<std::string> modId;
    std::optional<std::string> iconUrl;
    // Where the file lies, whatever the encoding of its name; not sent.
    std::filesystem::path path;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("file", &ModEntry::file), jsonutil::field("name", &ModEntry::name),
        jsonutil::field("version", &ModEntry::version), jsonutil::field("managed", &ModEntry::managed),
        jsonutil::field("enabled", &ModEntry::enabled), jsonutil::field("modId", &ModEntry::modId),
        jsonutil::field("iconUrl", &ModEntry::iconUrl));
};

// Reads a row's metadata from its file (read_mod_info): a caller that wants more of each jar
// reads it while the jar is open. `enabled`: the row's. Called for several rows at once, from
// several threads.
using InfoReader = std::function<std::optional<ModInfo>(const std::filesystem::path& file, bool enabled)>;

// One row per regular file in mods/ named *.jar or *.jar.disabled, launcher's own mods first,
// then by name; the files are read a few at a time on the task pool. Blocking; never fails.
std::vector<ModEntry> list_mods_blocking(std::string_view mc, const InfoReader& info = {});
// The same on a blocking thread; throws UserError "Couldn't read the mods folder." when that
// fails.
std::vector<ModEntry> mods_list(std::string_view mc, const InfoReader& info = {});
// The mod ids, lower-cased, of the jars in mods/, switched on or off. Blocking.
std::set<std::string> installed_mod_ids(std::string_view mc);
// (base name, path) of the jars in mods/ no mod entry claims (or one of kind "user").
std::vector<std::pair<std::string, std::filesystem::path>> unknown_jars(std::string_view mc);

// --- Mod files the user adds, removes and switches (each answers the fresh list)

std::vector<ModEntry> mods_add_files(std::string_view mc, const std::vector<std::string>& paths);
std::vector<ModEntry> mods_remove(std::string_view mc, std::string_view file);
std::vector<ModEntry> mods_toggle(std::string_view mc, std::string_view file, bool enabled);

// --- Modrinth: searching, and installing with dependencies

// One search row as the interface shows it: all six keys, in this order.
struct SearchHit {
    std::string slug;
    std::string name;
    std::string description;
    std::optional<std::string> iconUrl;
    std::uint64_t downloads = 0;
    bool installed = false;
    bool operator==(const SearchHit&) const = default;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("slug", &SearchHit::slug), jsonutil::field("name", &SearchHit::name),
        jsonutil::field("description", &SearchHit::description), jsonutil::field("iconUrl", &SearchHit::iconUrl),
        jsonutil::field("downloads", &SearchHit::downloads), jsonutil::field("installed", &SearchHit::installed));
};

// Whether a trimmed slug can name a Modrinth project: ASCII letters, digits, "-" and "_".
bool project_text(std::string_view slug);
// One row per hit, in order; installed when `recorded` holds the hit's slug or project id, or
// `mod_ids` (lower-cased) the hit's slug in lower case: a jar the player brought carries it.
std::vector<SearchHit> search_hits(const std::vector<modrinth::SearchHitRaw>& hits, const std::set<std::string>& recorded,
                                   const std::set<std::string>& mod_ids = {});
// Modrinth's mods for the instance's loaders and game version matching the words; nothing,
// without a request, for a loader Modrinth mods don't serve. A project counts as installed
// when the managed list records it or a jar in mods/ carries its slug as mod id. Throws
// UserError "Couldn't search Modrinth. Check your internet connection.".
std::vector<SearchHit> mods_search(std::string_view mc, std::string_view query);

// Installs a Modrinth project (slug or id) with its required dependencies into mods/, records
// the fetched files as "user-launcher" and answers the mod list. Every file to fetch must be
// modrinth::verifiable. A dependency whose project slug a jar in mods/ carries as mod id is
// there already, whatever the jar's file name. Holds mc's content run throughout. Throws
// UserError with the sentence.
std::vector<ModEntry> mods_add(std::string_view mc, std::string_view slug);
// The same inside an operation that already holds mc's content run.
std::vector<ModEntry> mods_add(std::string_view mc, std::string_view slug, const ContentRun& held);

// --- Mod synchronisation: the instance's content folders brought in step with its record

// One wanted content file.
struct Want {
    std::optional<net::Download> download;  // none: the file on disk is left as it is
    std::string source;  // Modrinth slug or project id, "quarven", or a kept entry's source
    std::string file;    // the plain name, never with ".disabled"
    std::string kind;    // one of the stored kinds; kind_dir gives its folder
};

// (stage, message, done, total), as the launch reports.
using SyncProgress = progress::Sink;

// What the first half of a run found: the wanted list in order, and what it read.
struct Wanted {
    std::vector<Want> wants;
    Instance record;
    Managed old;
};

// The first half: the client mod `asset`, Fabric API, Mod Menu, shader mods, optimizations and
// extra mods with their required dependencies, kept files and packs, resolved on Modrinth.
// Creates mods/ and nothing else. Throws the run's error (UserError for its sentences).
Wanted wanted_content(std::string_view mc, const api::LatestAsset& asset, const SyncProgress& progress);
// The wants left when each identity (folder, lower-cased name) keeps its first want.
std::vector<Want> distinct_wants(const std::vector<Want>& wants);
// The second half: downloads, turns required files on, removes managed files no longer wanted,
// follows renamed packs and rewrites .quarven-mods.json. Throws the run's error.
void place_wanted(std::string_view mc, const Wanted& wanted, const SyncProgress& progress, const tasks::Cancel& cancel);

// Both halves under mc's content run, which it waits for until `cancel`. Blocking; throws the
// run's error.
void sync_mods(std::string_view mc, const api::LatestAsset& asset, const SyncProgress& progress,
               const tasks::Cancel& cancel = tasks::exiting());

}  // namespace mods
