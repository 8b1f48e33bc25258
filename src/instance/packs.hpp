// An instance's resource packs and shader packs: the two pack folders, the record of the packs
// added through the launcher (.quarven-packs.json), the shader mod and its settings file
// (config/iris.properties), the pack list, and switching packs on and off or removing them.
// Nothing is held in memory: every operation reads the files it needs and rewrites them whole.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace mods {
class ContentRun;
struct SearchHit;
}

namespace packs {

// --- Kinds and folders

inline constexpr std::string_view KIND_RESOURCEPACK = "resourcepack";
inline constexpr std::string_view KIND_SHADER = "shader";

// The kind itself when it is exactly "resourcepack" or "shader"; otherwise throws UserError
// "Unknown kind of pack.".
std::string kind_of(std::string_view kind);
// shaderpacks for kind "shader", resourcepacks for any other text; creates nothing.
std::filesystem::path dir(std::string_view mc, std::string_view kind);
// The path of the existing entry (file or folder, links followed) named `file`, trimmed of
// white space, in the kind's folder. Throws UserError "That isn't a pack." for an empty name,
// one with "/", "\", "..", a leading "." or a control character, and "That pack isn't there
// anymore." when nothing is there.
std::filesystem::path checked(std::string_view mc, std::string_view kind, std::string_view file);
// Throws UserError while any install or launch job is being prepared ("Wait until the game
// has started, then try again.") or any game runs ("Close the game first, then try again.").
void not_busy();

// --- The pack record

// One pack added through the launcher. Strict: a missing or mistyped key makes the whole
// record unreadable; "iconUrl" may be missing or null and is always written.
struct Recorded {
    std::string kind;
    std::string file;
    std::string slug;
    std::string name;
    std::optional<std::string> iconUrl;
    bool operator==(const Recorded&) const = default;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("kind", &Recorded::kind, jsonutil::Rule::required),
        jsonutil::field("file", &Recorded::file, jsonutil::Rule::required),
        jsonutil::field("slug", &Recorded::slug, jsonutil::Rule::required),
        jsonutil::field("name", &Recorded::name, jsonutil::Rule::required),
        jsonutil::field("iconUrl", &Recorded::iconUrl));
};

struct Record {
    std::vector<Recorded> packs;
    bool operator==(const Record&) const = default;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("packs", &Record::packs));
};

// The path of mc's .quarven-packs.json.
std::filesystem::path record_file(std::string_view mc);
// The record; empty when the file is missing or doesn't read. Never fails.
Record load_record(std::string_view mc);
// Writes the whole record (two-space indent, no newline at the end), making the instance
// folder. An existing file that doesn't read is kept as .quarven-packs.json.broken first.
// Throws UserError "Couldn't save the pack list.". Callers that load, change and save hold
// the file's lock: update_record.
void save_record(std::string_view mc, const Record& record);
// load, change, save under the file's lock; `change` answers whether there is anything to
// save. Throws what save_record throws.
void update_record(std::string_view mc, const std::function<bool(Record&)>& change);
// Replaces the entries of `kind` with the same slug (exactly) or file (ASCII case ignored) by
// one new entry at the end.
void record_added(std::string_view mc, std::string_view kind, std::string_view file, std::string_view slug,
                  std::string_view name, const std::optional<std::string>& icon);
// Renames the entries of `kind` named old_name (ASCII case ignored); writes only when one
// changed.
void rename_recorded(std::string_view mc, std::string_view kind, std::string_view old_name, std::string_view new_name);
// The slugs of all entries, of both kinds.
std::set<std::string> added_slugs(std::string_view mc);

// --- The shader mod and its settings

// (Modrinth slug, Modrinth loader names) of the shader mod that fits the instance's loader:
// "oculus" for Forge, none for Vanilla, "iris" for any other loader or none.
std::optional<std::pair<std::string, std::vector<std::string>>> shader_mod(std::string_view mc);
// Whether mods/ holds a jar named (ASCII case ignored) "iris*.jar" or "oculus*.jar".
bool iris_installed(std::string_view mc);
// config/iris.properties in the instance folder.
std::filesystem::path iris_file(std::string_view mc);

struct IrisState {
    std::optional<std::string> pack;  // the selected shader pack
    bool enabled = true;              // shaders on
    bool operator==(const IrisState&) const = default;
};
// What the settings select; a missing or unreadable file selects nothing with shaders on.
IrisState iris_get(std::string_view mc);
// A pack selects it and turns shaders on; none turns shaders off and keeps the selection.
// Every other line of the file is kept byte for byte, with "\n" line ends. Throws UserError
// "Couldn't update the Iris settings." (also for a name with a control character, and for
// a file that exists but can't be read, which is left as it is).
void iris_set(std::string_view mc, const std::optional<std::string>& pack);
// Follows a shader pack renamed from old_name to new_name when it is the selected one, in one
// write that keeps shaders on or off. Failures are logged, never thrown.
void shader_renamed(std::string_view mc, std::string_view old_name, std::string_view new_name);

// Whether shaders can be offered for an instance.
struct ShaderSupport {
    bool supported = false;
    std::optional<std::string> shaderMod;
    bool operator==(const ShaderSupport&) const = default;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("supported", &ShaderSupport::supported),
                                                    jsonutil::field("shaderMod", &ShaderSupport::shaderMod));
};
// Asks Modrinth for a version of the shader mod for the key's game version and loaders; when
// Modrinth can't be asked it answers supported (and logs why). Throws UserError for a key
// that isn't an installation key.
ShaderSupport shaders_supported(std::string_view mc);

// --- The pack list

struct PackEntry {
    std::string file;
    std::string name;
    bool enabled = false;
    std::string source;  // "extra", "added" or "user"
    std::optional<std::string> iconUrl;
    bool folder = false;
    bool operator==(const PackEntry&) const = default;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("file", &PackEntry::file), jsonutil::field("name", &PackEntry::name),
        jsonutil::field("enabled", &PackEntry::enabled), jsonutil::field("source", &PackEntry::source),
        jsonutil::field("iconUrl", &PackEntry::iconUrl), jsonutil::field("folder", &PackEntry::folder));
};

struct PackList {
    std::vector<PackEntry> items;
    bool iris = false;
    bool operator==(const PackList&) const = default;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("items", &PackList::items), jsonutil::field("iris", &PackList::iris));
};

// The .zip files and folders of the kind's folder, those that are on first, then by
// lower-cased name. Blocking; never fails.
PackList list_blocking(std::string_view mc, std::string_view kind);
// The same on a blocking thread; throws UserError "Unknown kind of pack." or "Couldn't read
// the packs folder.".
PackList packs_list(std::string_view mc, std::string_view kind);
// Switches one resource pack on or off in options.txt (both of its pack lines in one save
// when off). Throws UserError "Couldn't update options.txt.".
void set_pack_enabled(std::string_view mc, std::string_view name, bool enabled);
// The commands' bodies: each answers the refreshed list of the kind or throws UserError.
PackList packs_toggle(std::string_view mc, std::string_view kind, std::string_view file, bool enabled);
PackList packs_remove(std::string_view mc, std::string_view kind, std::string_view file);

// What follows a pack's arrival (`file` in the kind's folder), under the caller's content run
// of mc: a resource pack is switched on; for a shader pack the shader mod is installed when
// none is there, and the pack is selected unless one is already selected with shaders on.
// Never fails: a shader mod that can't be installed is logged, the rest is ignored.
void after_added(std::string_view mc, std::string_view kind, std::string_view file, const mods::ContentRun& held);

// --- Modrinth: finding a pack and installing it

// At most 20 Modrinth packs of the kind for the key's game version matching the words, each
// marked installed when the pack record holds its slug or project id for that kind. Throws
// UserError "Unknown kind of pack.", "Couldn't search Modrinth." or "Couldn't search Modrinth.
// Check your internet connection.".
std::vector<mods::SearchHit> packs_search(std::string_view mc, std::string_view kind, std::string_view query);
// Installs a Modrinth pack (slug or id) for the key's game version (any game version with
// `allow_other` when none fits): its verified .zip into the kind's folder unless a file of that
// name is there, its record entry, a resource pack's required mods or a shader pack's shader
// mod, and switches it on. Holds mc's content run throughout. Answers the kind's pack list;
// throws UserError with the sentence.
PackList packs_add(std::string_view mc, std::string_view kind, std::string_view slug, bool allow_other);

}  // namespace packs
