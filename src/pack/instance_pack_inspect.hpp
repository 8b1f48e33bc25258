// The summary of a pack the confirm dialog shows before an import.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace instance_pack {

struct Pack;

using jsonutil::field;
using jsonutil::Rule;

// --- Inspection

// The confirm dialog's summary of a pack; every key always written, in this order.
struct PackInfo {
    std::string path;
    std::string fileName;
    std::uint64_t size = 0;
    std::string name;
    std::string mc;
    std::string loader;
    std::optional<std::string> loaderVersion;
    std::optional<std::string> problem;  // "version", "quarven" or "loader"
    std::string format;                  // "modrinth" or "curseforge"
    bool profile = false;
    bool quarven = false;
    std::uint32_t mods = 0;
    std::uint32_t downloads = 0;
    std::optional<std::uint64_t> downloadSize = 0;  // null when a file's size is unknown
    std::vector<std::string> customJars;
    std::uint32_t worlds = 0;
    std::uint64_t overrideSize = 0;
    std::vector<std::string> foreignHosts;
    bool operator==(const PackInfo&) const = default;
    static constexpr auto FIELDS = jsonutil::fields(
        field("path", &PackInfo::path), field("fileName", &PackInfo::fileName), field("size", &PackInfo::size),
        field("name", &PackInfo::name), field("mc", &PackInfo::mc), field("loader", &PackInfo::loader),
        field("loaderVersion", &PackInfo::loaderVersion), field("problem", &PackInfo::problem),
        field("format", &PackInfo::format), field("profile", &PackInfo::profile), field("quarven", &PackInfo::quarven),
        field("mods", &PackInfo::mods), field("downloads", &PackInfo::downloads),
        field("downloadSize", &PackInfo::downloadSize), field("customJars", &PackInfo::customJars),
        field("worlds", &PackInfo::worlds), field("overrideSize", &PackInfo::overrideSize),
        field("foreignHosts", &PackInfo::foreignHosts));
};

// Whether the launcher service's latest release has the launcher's mod for the pack's version;
// none when it wasn't asked or gave no answer.
using ModAvailable = std::optional<bool>;

PackInfo info_for(const std::filesystem::path& path, const Pack& pack, bool asProfile, ModAvailable mod_available);
// Asks the launcher service only for a Fabric pack that isn't a CurseForge one; none when it
// gives no answer.
ModAvailable mod_available_of(const Pack& pack);
// A relative path as text: its components joined by "/", each made valid UTF-8 (U+FFFD for
// bytes that aren't), a root written "/", "." and ".." as they are.
std::string slash(const std::filesystem::path& rel);

// The content group of an override path: "mods", "resourcepacks", "shaderpacks", "worlds",
// "screenshots", "config", "settings" or "other".
std::string group_of(std::string_view rel);
// The command's work: reads the pack, asks the launcher service only for a Fabric Modrinth
// pack. Throws UserError.
PackInfo inspect(std::string_view path, bool asProfile);

}  // namespace instance_pack
