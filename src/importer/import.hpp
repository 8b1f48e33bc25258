// Other launchers' game folders on this machine: the official launcher's, Prism Launcher's
// instances, the Modrinth App's profiles and the CurseForge app's instances, and what each
// holds. Every call probes the disk afresh and only reads; nothing it can't read is an error,
// it just adds nothing.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil.hpp"

namespace import {

// One game folder another launcher keeps.
struct FoundFolder {
    std::string id;    // "minecraft", or "{kind}:{instance folder name}"
    std::string kind;  // "vanilla", "prism", "modrinth" or "curseforge"
    std::string name;  // shown to the user
    std::filesystem::path path;  // the game folder: the one holding saves/ and options.txt
    std::optional<std::string> mcVersion;
    bool operator==(const FoundFolder&) const = default;
};

// One world of a found folder, as the page sees it.
struct SourceWorld {
    std::string folder;
    std::string name;
    std::int64_t lastPlayed = 0;
    std::uint64_t size = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("folder", &SourceWorld::folder), jsonutil::field("name", &SourceWorld::name),
        jsonutil::field("lastPlayed", &SourceWorld::lastPlayed), jsonutil::field("size", &SourceWorld::size));
};

// A found folder described for the page: its worlds, whether it has options and a server
// list, and how many resource packs, shader packs and screenshots it holds.
struct ImportSource {
    std::string id;
    std::string kind;
    std::string name;
    std::string path;
    std::optional<std::string> mcVersion;
    std::vector<SourceWorld> worlds;
    bool options = false;
    bool servers = false;
    std::uint32_t resourcepacks = 0;
    std::uint32_t shaderpacks = 0;
    std::uint32_t screenshots = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &ImportSource::id), jsonutil::field("kind", &ImportSource::kind),
        jsonutil::field("name", &ImportSource::name), jsonutil::field("path", &ImportSource::path),
        jsonutil::field("mcVersion", &ImportSource::mcVersion), jsonutil::field("worlds", &ImportSource::worlds),
        jsonutil::field("options", &ImportSource::options), jsonutil::field("servers", &ImportSource::servers),
        jsonutil::field("resourcepacks", &ImportSource::resourcepacks),
        jsonutil::field("shaderpacks", &ImportSource::shaderpacks),
        jsonutil::field("screenshots", &ImportSource::screenshots));
};

// The official launcher's folder, then Prism Launcher's instances, the Modrinth App's profiles
// ("ModrinthApp" before "com.modrinth.theseus") and the CurseForge app's instances, each group
// sorted by name. Empty when the system names no application data folder. Never fails.
std::vector<FoundFolder> detect();

// The first non-empty value of `key` in a Prism Launcher configuration file, in any section;
// nothing when the file can't be read or isn't UTF-8.
std::optional<std::string> cfg_value(const std::filesystem::path& file, std::string_view key);

// Reads a Minecraft version from an instance folder.
using VersionReader = std::optional<std::string> (*)(const std::filesystem::path& instance);
// The game version minecraftinstance.json names, as the CurseForge app writes it.
std::optional<std::string> curseforge_version(const std::filesystem::path& instance);

// The folders directly in `folder` (links not followed, names beginning with "." skipped) that
// hold saves/ or options.txt, in listing order, with the version `reader` finds (none without
// a reader).
std::vector<FoundFolder> instance_folders(const std::filesystem::path& folder, std::string_view kind,
                                          VersionReader reader);
// The instances of the Prism Launcher folder `prism`, in listing order: its InstanceDir (or
// "instances"), each instance's game folder "minecraft" else ".minecraft", its configured name
// and the version its mmc-pack.json gives.
std::vector<FoundFolder> prism_instances(const std::filesystem::path& prism);

// Stable, by each name's full Unicode lower-case form compared as bytes.
void sort_by_name(std::vector<FoundFolder>& folders);

// What the found folder holds. Never fails.
ImportSource describe(const FoundFolder& found);

// The entries of `folder` (files, folders and links alike) whose names don't begin with ".";
// with `png_only` only those ending in ".png" in any case. 0 when it can't be listed.
std::uint32_t count_entries(const std::filesystem::path& folder, bool png_only);

// The game folder of the first found folder whose id is exactly `id`, detected afresh. Throws
// UserError when there is none.
std::filesystem::path source_dir(std::string_view id);

}  // namespace import
