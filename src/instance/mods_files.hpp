// The rules content files share: acceptable names, the ".disabled" form, content folders, the
// role of a mod file, and what a mod jar says of itself.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fwd.hpp"

namespace zipfile {
class Reader;
}

namespace mods {

// --- Content file names and mod metadata

// The name trimmed of white space when it is a plain file name ending (ASCII case ignored) in
// one of `extensions` (lower-case, such as ".jar"): not empty, no "/", "\", ".." or control
// character.
// Otherwise throws UserError "Refusing an unexpected file name: {name}", the name as given with
// control characters shown as U+FFFD. A name of more than FILE_NAME_MAX bytes, which the
// system couldn't store once the working endings (".disabled", ".part") are added, throws
// "That file's name is too long to save: {its beginning}…".
inline constexpr std::size_t FILE_NAME_MAX = 200;
std::string safe_file_name(std::string_view name, std::span<const std::string_view> extensions);
// The name with every control character shown as U+FFFD, so a quoted name can't break a line.
std::string printable_name(std::string_view name);
// (base name, enabled) for a name ending in ".jar" or ".jar.disabled" (ASCII case ignored).
std::optional<std::pair<std::string, bool>> split_disabled(std::string_view name);
// The instance's mods folder.
std::filesystem::path mods_dir(std::string_view mc);
// The folder of a content kind: resourcepacks, shaderpacks, or mods for any other text.
std::filesystem::path kind_dir(std::string_view mc, std::string_view kind);
// A mod file of the mods folder as a command found it.
struct ModFile {
    std::string file;  // its name on the disk, ".disabled" included
    std::string base;  // that name without ".disabled"
    std::string role;
    bool operator==(const ModFile&) const = default;
};
// The mod file the list showed as `file` (found as files::shown_entry finds it) with its role;
// throws UserError "That isn't a mod file.", "That mod isn't there anymore." or the one for two
// files that read alike.
ModFile file_kind(std::string_view mc, std::string_view file);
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
// META-INF/mods.toml, else the mcmod.info of older Forge mods. A version still holding a build
// template ("${version}") is empty. Never fails: an unreadable jar has no metadata.
std::optional<ModInfo> read_mod_info(const std::filesystem::path& jar);
// The same of an opened jar.
std::optional<ModInfo> read_mod_info(zipfile::Reader& zip);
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

// What the mcmod.info of a Forge mod up to 1.12 says of its first mod: the file is a list of
// mods, or an object holding one under "modList".
struct McmodInfo {
    std::string id;  // "modid"
    std::string name;
    std::string version;  // empty for a build template
    std::string description;
    std::string logo;  // "logoFile"
    // "requiredMods" without their version ranges, when "useDependencyInformation" is set (the
    // game ignores them otherwise); the game and the loader themselves left out.
    std::vector<std::string> required;
};
inline constexpr std::string_view MCMOD_INFO = "mcmod.info";
std::optional<McmodInfo> mcmod_info(std::string text);

}  // namespace mods
