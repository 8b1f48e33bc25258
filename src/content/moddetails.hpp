// The icon and short description of each content file (mod jar, pack archive or pack folder),
// read from the mod's own metadata and the usual icon files, with a per-file cache in the data
// folder so an unchanged folder is listed without opening any archive.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsonutil_fields.hpp"

namespace commands {
class Table;
}

namespace zipfile {
class Reader;
}

namespace moddetails {

namespace fs = std::filesystem;

struct FileDetails {
    std::optional<std::string> icon;  // "data:image/png;base64,..."
    std::optional<std::string> description;

    bool operator==(const FileDetails&) const = default;

    // Both keys always written, null for absent; a missing key reads as absent.
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("icon", &FileDetails::icon),
                                                    jsonutil::field("description", &FileDetails::description));
};

// Icons past this many bytes are refused.
inline constexpr std::size_t MAX_ICON_BYTES = 262'144;
// Descriptions are cut after this many characters.
inline constexpr std::size_t MAX_DESCRIPTION_CHARS = 240;

// data folder / kind / "{key}.json", the key being the first 20 hex digits of the SHA-1 of
// "{file name}|{size}|{modification second}". Nothing when the status, a time since 1970 or
// the file name can't be had. Creates nothing.
std::optional<fs::path> cache_file(const fs::path& path, std::string_view kind);

// The details of a file or folder, cached under "mod-details". Never fails; blocking.
FileDetails details_of(const fs::path& path);

// Takes an entry's name, ASCII lower-cased.
using Filter = bool (*)(std::string_view lower_name);
// Name -> details of every entry the filter accepts, and of every sub-folder. A folder that
// can't be listed gives an empty map.
std::map<std::string, FileDetails> folder_details(const fs::path& folder, Filter filter);

// The text of the entry named exactly `name` (UTF-8, capped like all metadata), or nothing.
std::optional<std::string> zip_text(zipfile::Reader& archive, std::string_view name);
// The icon data URL of the entry (leading "/" dropped), or nothing.
std::optional<std::string> zip_icon(zipfile::Reader& archive, std::string_view name);
// "data:image/png;base64,..." for PNG bytes; nothing otherwise.
std::optional<std::string> data_url(std::string_view bytes);
// The icon path of Fabric or Quilt metadata's "icon" value.
std::optional<std::string> fabric_icon(const Json& value);
// The quoted value of `key` in a mods.toml text, as written.
std::optional<std::string> toml_value(std::string_view text, std::string_view key);
// A metadata text read as JSON after line breaks and tabs become spaces; nothing when it
// doesn't read (nesting is bounded).
std::optional<Json> described(std::string_view text);

// The cache entry's record, when the text is one; strict.
std::optional<FileDetails> details_from_text(std::string_view text);
// The compact JSON form.
std::string details_text(const FileDetails& details);

// The whole text of a cache entry; nothing when it is missing, not a regular file or unreadable.
std::optional<std::string> read_cache(const fs::path& file);
// Writes a cache entry in place, making its folder; failures ignored.
void store_cache(const fs::path& file, std::string_view text);

void register_commands(commands::Table& table);

}  // namespace moddetails
