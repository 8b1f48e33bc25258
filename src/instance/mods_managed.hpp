// The content an instance's folders hold for the launcher: the managed-content list
// (.quarven-mods.json) with its stored kinds, and the one run at a time that changes those
// folders.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/tasks.hpp"
#include "instance/content_run_state.hpp"

namespace mods {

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

// The start of a change to mod files: the key is checked, then the busy guard (an install or
// launch job that hasn't started its game). Throws their sentences.
void check_content_change(std::string_view mc);

// --- One content run per instance folder (ContentRun and content_run in content_run_state.hpp)

// check_content_change, then the content run of mc, waited for until the launcher exits.
ContentRun content_change(std::string_view mc);

}  // namespace mods
