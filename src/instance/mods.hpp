// An instance's own settings: the record in instance.json in its instance folder, the
// built-in slug lists that filter the content chosen for it, and the lock of a run that
// changes its content folders.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/modrinth.hpp"
#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "core/progress.hpp"
#include "core/tasks.hpp"
#include "net/net.hpp"

namespace zipfile {
class Reader;
}

namespace api {
struct LatestAsset;
}

namespace mods {

struct Instance {
    std::optional<std::vector<std::string>> optimizations;
    std::vector<std::string> shaders;
    std::vector<std::string> resourcePacks;
    std::vector<std::string> mods;
    std::optional<std::string> name;
    std::optional<std::string> loader;
    std::optional<std::string> loaderVersion;
    bool quarven = false;
    std::optional<std::uint32_t> memoryMb;
    std::optional<std::string> jvmArgs;
    std::optional<std::string> javaPath;
    std::optional<std::string> notes;
    std::optional<std::string> icon;
    std::uint64_t playSeconds = 0;
    std::optional<std::int64_t> lastPlayed;

    // Strict: a wrong type anywhere (null for a list, "quarven" or "playSeconds" included)
    // makes the whole value unreadable; missing keys take the defaults above. Written in this
    // order, leaving out what is absent, false or 0 except "optimizations" and the lists.
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("optimizations", &Instance::optimizations),
        jsonutil::field("shaders", &Instance::shaders),
        jsonutil::field("resourcePacks", &Instance::resourcePacks),
        jsonutil::field("mods", &Instance::mods),
        jsonutil::field("name", &Instance::name, jsonutil::Rule::skip_none),
        jsonutil::field("loader", &Instance::loader, jsonutil::Rule::skip_none),
        jsonutil::field("loaderVersion", &Instance::loaderVersion, jsonutil::Rule::skip_none),
        jsonutil::field("quarven", &Instance::quarven, jsonutil::Rule::skip_zero),
        jsonutil::field("memoryMb", &Instance::memoryMb, jsonutil::Rule::skip_none),
        jsonutil::field("jvmArgs", &Instance::jvmArgs, jsonutil::Rule::skip_none),
        jsonutil::field("javaPath", &Instance::javaPath, jsonutil::Rule::skip_none),
        jsonutil::field("notes", &Instance::notes, jsonutil::Rule::skip_none),
        jsonutil::field("icon", &Instance::icon, jsonutil::Rule::skip_none),
        jsonutil::field("playSeconds", &Instance::playSeconds, jsonutil::Rule::skip_zero),
        jsonutil::field("lastPlayed", &Instance::lastPlayed, jsonutil::Rule::skip_none));
};

// The Java settings, notes and icon the interface sets together; missing and null are both
// absent, and absent clears the record's field.
struct InstanceOptions {
    static constexpr std::string_view NAME = "InstanceOptions";
    std::optional<std::uint32_t> memoryMb;
    std::optional<std::string> jvmArgs;
    std::optional<std::string> javaPath;
    std::optional<std::string> notes;
    std::optional<std::string> icon;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("memoryMb", &InstanceOptions::memoryMb),
        jsonutil::field("jvmArgs", &InstanceOptions::jvmArgs),
        jsonutil::field("javaPath", &InstanceOptions::javaPath),
        jsonutil::field("notes", &InstanceOptions::notes),
        jsonutil::field("icon", &InstanceOptions::icon));
};

// --- The built-in lists: Modrinth project slugs, the only ones a record keeps. They are the
// catalogue's own tables, so each slug is written once.

inline constexpr const auto& OPTIMIZATION_SLUGS = modrinth::OPTIMIZATION_SLUGS;
inline constexpr std::span<const std::string_view> RECOMMENDED_OPTIMIZATION_SLUGS =
    std::span(OPTIMIZATION_SLUGS).first<modrinth::RECOMMENDED_OPTIMIZATIONS>();
inline constexpr auto SHADER_SLUGS = modrinth::slugs_of(modrinth::EXTRA_SHADERS);
inline constexpr auto RESOURCE_PACK_SLUGS = modrinth::slugs_of(modrinth::EXTRA_PACKS);
inline constexpr auto EXTRA_MOD_SLUGS = modrinth::slugs_of(modrinth::EXTRA_MODS);

// The entries of `list` equal (case counts) to one of `known`, each once, in list's order.
std::vector<std::string> clean_list(const std::vector<std::string>& list, std::span<const std::string_view> known);

// --- The record's written forms, all in field order with the same omissions

// instance.json's text: two-space indent, no newline after the closing brace.
std::string instance_text(const Instance& record);
// The same without whitespace, as the interface gets it.
std::string instance_compact(const Instance& record);
// The same as a JSON value, for files that embed a record.
Json instance_value(const Instance& record);

// --- Its readers, both strict (jsonutil::ReadError): no array form, no key twice.

// One JSON object and nothing but whitespace around it.
Instance instance_from_text(std::string_view text);
Instance instance_from_value(const Json& value);

// --- The record of an instance

// The record of key mc (any text; paths::instance_dir makes it a folder) with the three
// content lists filtered through their slug lists; the default record when instance.json is
// missing or unreadable. Never fails.
Instance get_instance(std::string_view mc);
// Writes the record as instance.json, making the folder. An existing file that doesn't read
// is kept as instance.json.broken first. Throws std::system_error.
void save_instance(std::string_view mc, const Instance& record);
// get_instance, change, save_instance as one step under instance.json's lock, so changes of
// one record made at the same time are all kept. Throws what save_instance throws.
void update_instance(std::string_view mc, const std::function<void(Instance&)>& change);
// Adds a game's play time (saturating) and dates it now; a failed save is logged, never thrown.
void add_playtime(std::string_view mc, std::uint64_t seconds);

// --- Choices from the built-in lists (throw what save_instance throws)

// optimizations = the slugs of OPTIMIZATION_SLUGS among `slugs`; a list, never absent.
void set_instance_mods(std::string_view mc, const std::vector<std::string>& slugs);
// shaders and resourcePacks always; the extra mods only when `extra_mods` is given.
void set_instance_extras(std::string_view mc, const std::vector<std::string>& shaders,
                         const std::vector<std::string>& resource_packs,
                         const std::optional<std::vector<std::string>>& extra_mods);

// The five options replace the record's five fields, checked and tidied first; a key that
// isn't an installation key is refused. Throws UserError with the user's sentence; a refused
// call changes nothing.
void instance_set_options(std::string_view mc, const InstanceOptions& options);

// get_instance, instance_set_options, set_instance_mods, set_instance_extras.
void register_commands(commands::Table& table);

// --- The managed-content list: .quarven-mods.json in the instance folder names every content
// file the launcher placed, where it came from and its role.

// One entry. `file` is the enabled name (never with ".disabled"). Strict: a missing source or
// file, a wrong type (null for the three texts included) or a key given twice makes the whole
// list unreadable. Written with `kind` always, the three optional texts only when present.
struct ManagedFile {
    std::string source;
    std::string file;
    std::string kind;
    std::optional<std::string> name;
    std::optional<std::string> icon;
    std::optional<std::string> version;  // pins the file against the update pass

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("source", &ManagedFile::source, jsonutil::Rule::required),
        jsonutil::field("file", &ManagedFile::file, jsonutil::Rule::required),
        jsonutil::field("kind", &ManagedFile::kind),
        jsonutil::field("name", &ManagedFile::name, jsonutil::Rule::skip_none),
        jsonutil::field("icon", &ManagedFile::icon, jsonutil::Rule::skip_none),
        jsonutil::field("version", &ManagedFile::version, jsonutil::Rule::skip_none));
};

struct Managed {
    std::vector<ManagedFile> files;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("files", &Managed::files));
};

// The stored kinds; an empty kind is read through effective_kind.
inline constexpr std::string_view KIND_QUARVEN = "quarven";
inline constexpr std::string_view KIND_REQUIRED = "required";
inline constexpr std::string_view KIND_OPTIMIZATION = "optimization";
inline constexpr std::string_view KIND_OPTIONAL = "optional";
inline constexpr std::string_view KIND_SHADER = "shader";
inline constexpr std::string_view KIND_RESOURCEPACK = "resourcepack";
inline constexpr std::string_view KIND_USER_LAUNCHER = "user-launcher";
// The role of a mod file no mod entry names; never stored.
inline constexpr std::string_view KIND_USER = "user";

// The entry's kind, or for an empty one: "required" for source "fabric-api", "quarven" for
// source "quarven", "optimization" for any other. Never empty.
std::string effective_kind(const ManagedFile& entry);
// Neither a shader nor a resource pack, by the effective kind.
bool is_mod_entry(const ManagedFile& entry);

// (source, file, effective kind).
struct ManagedItem {
    std::string source;
    std::string file;
    std::string kind;
};
// (source, file, name) of a mod the user added through the launcher.
struct AddedMod {
    std::string source;
    std::string file;
    std::optional<std::string> name;
};

// The path of mc's .quarven-mods.json.
std::filesystem::path managed_file(std::string_view mc);
// The list; empty when the file is missing or doesn't read. Never fails.
Managed load_managed(std::string_view mc);
// Writes the whole list (two-space indent, no newline at the end), making the instance folder.
// An existing file that doesn't read is kept as .quarven-mods.json.broken first. Throws
// std::system_error. Callers that load, change and save hold the file's lock: update_managed.
void save_managed(std::string_view mc, const Managed& managed);
// load, change, save under the file's lock; `change` answers whether there is anything to save.
// Throws what save_managed throws.
void update_managed(std::string_view mc, const std::function<bool(Managed&)>& change);

std::vector<ManagedItem> managed_files(std::string_view mc);
// Lower-cased (ASCII) file -> name of every entry with a name; later entries win.
std::map<std::string, std::string> managed_names(std::string_view mc);
// Where each entry's file is (the ".disabled" form when only that exists), in list order;
// entries whose name safe_file_name refuses give nothing.
std::vector<std::filesystem::path> managed_paths(std::string_view mc);
// The entries of stored kind "user-launcher".
std::vector<AddedMod> added_files(std::string_view mc);
// Lower-cased (ASCII) files of the entries that carry a version, any kind.
std::set<std::string> pack_pinned(std::string_view mc);
std::set<std::string> installed_sources(std::string_view mc);
// Lower-cased (ASCII) files of the entries stored with an empty kind or one of the launcher's
// own mod kinds (not "user-launcher", "resourcepack" or "shader").
std::set<std::string> launcher_mod_files(std::string_view mc);
// The first mod entry whose file equals `file` (ASCII case ignored); null when none does.
const ManagedFile* find_mod_entry(const std::vector<ManagedFile>& files, std::string_view file);
// The effective kind of find_mod_entry's entry; "user" when there is none.
std::string managed_kind_of(const std::vector<ManagedFile>& files, std::string_view file);
// Every entry of effective kind `kind` named `old_name` (ASCII case ignored) gets the explicit
// kind and the new name and loses its version. Saves only when something changed.
void rename_managed(std::string_view mc, std::string_view kind, std::string_view old_name, std::string_view new_name);
// One "user-launcher" entry per added file, replacing the mod entries of that file (ASCII case
// ignored). An empty list touches nothing.
void record_added_mods(std::string_view mc, const std::vector<AddedMod>& added);
// Notes files found on a catalogue as "user-launcher" entries, in one load-change-save under the
// list's lock: an entry's file that already has a mod entry of another kind ("user" included)
// is left out; older "user-launcher" entries of the file (ASCII case ignored) give way to the
// new one. The list is written also when nothing changed. Answers how many were noted; throws
// what save_managed throws.
std::size_t record_identified(std::string_view mc, const std::vector<ManagedFile>& entries);

// --- Content file names and mod metadata

// The name trimmed of white space when it is a plain file name ending (ASCII case ignored) in
// one of `extensions` (lower-case, such as ".jar"): not empty, no "/", "\", ".." or control
// character.
// Otherwise throws UserError "Refusing an unexpected file name: {name}", the name as given with
// control characters shown as U+FFFD.
std::string safe_file_name(std::string_view name, std::span<const std::string_view> extensions);
// The name with every control character shown as U+FFFD, so a quoted name can't break a line.
std::string printable_name(std::string_view name);
// (base name, enabled) for a name ending in ".jar" or ".jar.disabled" (ASCII case ignored).
std::optional<std::pair<std::string, bool>> split_disabled(std::string_view name);
// The instance's mods folder.
std::filesystem::path mods_dir(std::string_view mc);
// The folder of a content kind: resourcepacks, shaderpacks, or mods for any other text.
std::filesystem::path kind_dir(std::string_view mc, std::string_view kind);
// (base name, role) of a mod file in the mods folder; throws UserError "That isn't a mod
// file." or "That mod isn't there anymore.".
std::pair<std::string, std::string> file_kind(std::string_view mc, std::string_view file);
// Whether the mods folder holds the file or its ".disabled" form, or a mod entry names it.
// A name with a folder part or ".." is never there.
bool has_mod_file(std::string_view mc, std::string_view file);
// "No version for {version}." or "No version for {version} / {loader's display name}.".
std::string no_version_text(std::string_view mc, const std::optional<std::string>& loader);

// What a mod jar says of itself; any of the three may be empty.
struct ModInfo {
    std::string name;
    std::string version;
    std::string id;
    bool operator==(const ModInfo&) const = default;
};
// From fabric.mod.json, else quilt.mod.json, else META-INF/neoforge.mods.toml or
// META-INF/mods.toml. Never fails: an unreadable jar has no metadata.
std::optional<ModInfo> read_mod_info(const std::filesystem::path& jar);
// The first of the named entries that reads whole as UTF-8 text of at most MAX_METADATA_BYTES.
std::optional<std::string> read_zip_text(const std::filesystem::path& zip, std::span<const std::string_view> names);
inline constexpr std::uint64_t MAX_METADATA_BYTES = 1 << 20;
// The entry named exactly `name` when it reads whole as UTF-8 text of at most
// MAX_METADATA_BYTES, counted while inflating; nothing otherwise. Never fails.
std::optional<std::string> zip_entry_text(zipfile::Reader& zip, std::string_view name);
// The first [[mods]] table that names a modId.
std::optional<ModInfo> mods_toml_info(std::string_view text);
// A jar's JSON descriptor, cleaned and parsed within the nesting limit (jsonutil::ReadError).
Json parse_descriptor(std::string text);

// --- The mod list

// One row of an instance's mod screen.
struct ModEntry {
    std::string file;  // as found, ".disabled" included
    std::string name;
    std::string version;
    std::string managed;  // the role: a kind, or "user"
    bool enabled = true;
    std::optional<std::string> modId;
    std::optional<std::string> iconUrl;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("file", &ModEntry::file), jsonutil::field("name", &ModEntry::name),
        jsonutil::field("version", &ModEntry::version), jsonutil::field("managed", &ModEntry::managed),
        jsonutil::field("enabled", &ModEntry::enabled), jsonutil::field("modId", &ModEntry::modId),
        jsonutil::field("iconUrl", &ModEntry::iconUrl));
};

// One row per regular file in mods/ named *.jar or *.jar.disabled, launcher's own mods first,
// then by name. Blocking; never fails.
std::vector<ModEntry> list_mods_blocking(std::string_view mc);
// The same on a blocking thread; throws UserError "Couldn't read the mods folder." when that
// fails.
std::vector<ModEntry> mods_list(std::string_view mc);
// (base name, path) of the jars in mods/ no mod entry claims (or one of kind "user").
std::vector<std::pair<std::string, std::filesystem::path>> unknown_jars(std::string_view mc);

// --- Mod files the user adds, removes and switches (each answers the fresh list)

std::vector<ModEntry> mods_add_files(std::string_view mc, const std::vector<std::string>& paths);
std::vector<ModEntry> mods_remove(std::string_view mc, std::string_view file);
std::vector<ModEntry> mods_toggle(std::string_view mc, std::string_view file, bool enabled);

// --- Modrinth: searching, installing with dependencies, identifying unknown jars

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
// One row per hit, in order; installed when `recorded` holds the hit's slug or project id.
std::vector<SearchHit> search_hits(const std::vector<modrinth::SearchHitRaw>& hits, const std::set<std::string>& recorded);
// Modrinth's mods for the instance's loaders and game version matching the words; nothing,
// without a request, for a loader Modrinth mods don't serve. Throws UserError "Couldn't search
// Modrinth. Check your internet connection.".
std::vector<SearchHit> mods_search(std::string_view mc, std::string_view query);

// Installs a Modrinth project (slug or id) with its required dependencies into mods/, records
// the fetched files as "user-launcher" and answers the mod list. Every file to fetch must be
// modrinth::verifiable. Holds mc's content run throughout. Throws UserError with the sentence.
std::vector<ModEntry> mods_add(std::string_view mc, std::string_view slug);
class ContentRun;
// The same inside an operation that already holds mc's content run.
std::vector<ModEntry> mods_add(std::string_view mc, std::string_view slug, const ContentRun& held);

// The start of a change to mod files: the key is checked, then the busy guard (an install or
// launch job that hasn't started its game). Throws their sentences.
void check_content_change(std::string_view mc);

// --- One content run per instance folder

// Held for the whole of a run that changes an instance's mods/, resourcepacks/, shaderpacks/,
// .quarven-mods.json or .quarven-packs.json, network waits included. Keys that share a folder
// share it. Not recursive: the outermost operation takes it and hands it to what runs inside.
// Take it before any file's lock, and one instance's at a time.
class ContentRun {
public:
    ContentRun(ContentRun&& other) noexcept;
    ContentRun& operator=(ContentRun&& other) noexcept;
    ~ContentRun();
    ContentRun(const ContentRun&) = delete;
    ContentRun& operator=(const ContentRun&) = delete;

private:
    friend std::optional<ContentRun> content_run(std::string_view mc, const tasks::Cancel& cancel);
    explicit ContentRun(std::string folder) : folder_(std::move(folder)) {}
    void release() noexcept;
    std::string folder_;  // empty once released or moved from
};

// Waits until no other run holds mc's folder and takes it; nothing when `cancel` ends the wait.
std::optional<ContentRun> content_run(std::string_view mc, const tasks::Cancel& cancel);
// check_content_change, then the content run of mc, waited for until the launcher exits.
ContentRun content_change(std::string_view mc);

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
