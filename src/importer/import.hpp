// Other launchers' game folders on this machine: the official launcher's, Prism Launcher's
// instances, the Modrinth App's profiles and the CurseForge app's instances. Every call probes
// the disk afresh and only reads; nothing it can't read is an error, it just adds nothing.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace import
