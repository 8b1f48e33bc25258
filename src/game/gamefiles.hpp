// Checks of installation keys and names from the interface, the guard that keeps interface
// paths inside the data folder, file-tree walks, time stamps and the list of instances.
// No state; the functions that touch the disk only read it.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/timing.hpp"

namespace gamefiles {

namespace fs = std::filesystem;

// A Minecraft version id: 1 to 64 bytes that paths::sanitize leaves unchanged, not dots alone.
bool valid_version(std::string_view id);
// An installation key: a version, optionally "@" and a name of 1 to 32 bytes of a-z, 0-9
// and "-" that doesn't start with "-".
bool valid_mc(std::string_view key);
// Throws UserError "That doesn't look like a Minecraft version." for an invalid key.
void check_mc(std::string_view key);

// A single file name: no surrounding white space, 1 to 255 bytes, not "." or "..", not
// ending in ".", none of "*/:<>?\| and no control characters.
bool plain_name(std::string_view name);
// A typed name made usable as a file name: forbidden characters become "_", white space and
// trailing dots go, at most 255 bytes (cut on a character boundary); "world" when empty.
std::string file_safe(std::string_view name);
// The first of wanted, "wanted (label)", "wanted (label 2)" ... "wanted (label 999)" that
// doesn't exist in the folder, else "wanted (label HHMMSS)" untested.
std::string unique_name(const fs::path& folder, std::string_view wanted, std::string_view label);

// The canonical form of a path from the interface, when it lies inside the data folder.
// Throws UserError otherwise.
fs::path inside_data(const fs::path& path);
// A canonical path without an extended-length "\\?\" prefix (kept for "\\?\UNC\").
fs::path plain_path(const fs::path& path);

// Every regular file below root, relative to it, in the order found. Links are never
// followed; what can't be read is skipped.
std::vector<fs::path> walk_files(const fs::path& root);
// The bytes of all regular files below a folder, walked the same way; 0 for a non-folder.
std::uint64_t dir_size(const fs::path& folder);

// Milliseconds since the epoch of the path's modification time (links followed); 0 when
// unreadable or before the epoch. The kit's one file-time helper under its name here.
using files::modified_ms;
// The same for a point in wall time; the kit's one such helper under its name here.
using timing::millis;

// The installed instances' keys: newest version first, the standard instance before named
// ones, then by name.
std::vector<std::string> instance_versions();

}  // namespace gamefiles
