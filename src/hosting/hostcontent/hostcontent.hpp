// Plugins and mods of hosted servers: what is in a server's plugins or mods folder, the
// Modrinth search for what fits the server, installs with the required projects, switching a
// file off and on, and removing one. What the launcher installed is noted in the folder's
// .quarven-content.json.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "hosting/hosting.hpp"
#include "instance/mods.hpp"

namespace hostcontent {

namespace fs = std::filesystem;

struct Kind {
    std::string folder;        // "plugins" or "mods"
    std::string project_type;  // "plugin" or "mod"
    std::vector<std::string> loaders;
};

// What a server of this loader takes; none for Vanilla and any loader not known here.
std::optional<Kind> content_kind(std::string_view loader, std::string_view mc);
// The server's content folder; throws UserError "A Vanilla server can't have plugins or mods.".
fs::path folder_of(const hosting::ServerConfig& config);
// The name unchanged when it is a plain .jar or .jar.disabled name; throws UserError "Unknown file.".
std::string clean_file(std::string_view file);
// The value of a top-level key of a plugin description, read line by line (not as YAML).
std::optional<std::string> yaml_value(std::string_view text, std::string_view key);

struct Recorded {
    std::string slug;
    std::string project_id;
    std::string name;
    std::optional<std::string> icon_url;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("slug", &Recorded::slug),
                                                    jsonutil::field("project_id", &Recorded::project_id),
                                                    jsonutil::field("name", &Recorded::name),
                                                    jsonutil::field("icon_url", &Recorded::icon_url));
};
using Record = std::map<std::string, Recorded>;

inline constexpr std::string_view RECORD_FILE = ".quarven-content.json";
// The folder's record; empty when missing, unreadable or not such an object.
Record load_record(const fs::path& folder);
// Writes the record whole (atomically); a failure is ignored.
void save_record(const fs::path& folder, const Record& record);

struct ContentItem {
    std::string file;
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::optional<std::string> iconUrl;
    bool enabled = false;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("file", &ContentItem::file),
                                                    jsonutil::field("name", &ContentItem::name),
                                                    jsonutil::field("version", &ContentItem::version),
                                                    jsonutil::field("description", &ContentItem::description),
                                                    jsonutil::field("iconUrl", &ContentItem::iconUrl),
                                                    jsonutil::field("enabled", &ContentItem::enabled));
};

// One search result, as the mods of an instance show theirs.
using ContentHit = mods::SearchHit;

// Facet groups: the project type, the loader categories, the game version, and for mods the
// server side.
std::vector<std::vector<std::string>> search_facets(std::string_view project_type, const std::vector<std::string>& loaders,
                                                    std::string_view mc);

// The content files of the server's folder, sorted by name; blocking.
std::vector<ContentItem> list_blocking(const hosting::ServerConfig& config);
// The same, run on the blocking pool.
std::vector<ContentItem> list(const hosting::ServerConfig& config);

}  // namespace hostcontent
