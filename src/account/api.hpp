// The launcher's client of its own web service: the list of supported versions with the
// client mod's build for each (and its saved copy latest-cache.json), the rows the version
// screen shows, plain reads of the service's public paths, and the order of Minecraft versions.
#pragma once
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/mcversion.hpp"

namespace commands {
class Table;
}

namespace api {

// One supported Minecraft version and the client mod's build for it.
struct LatestAsset {
    std::string mc;      // the version as the game names it; callers match it exactly
    std::string name;    // the build's file name
    std::string url;
    std::string sha256;  // hexadecimal
    static constexpr std::string_view NAME = "api::LatestAsset";
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("mc", &LatestAsset::mc, jsonutil::Rule::required),
        jsonutil::field("name", &LatestAsset::name, jsonutil::Rule::required),
        jsonutil::field("url", &LatestAsset::url, jsonutil::Rule::required),
        jsonutil::field("sha256", &LatestAsset::sha256, jsonutil::Rule::required));
};

// The service's answer at /v1/latest, and the content of latest-cache.json. Read strictly
// (jsonpull): a missing key, a key given twice or a value of another type makes it invalid.
struct Latest {
    std::string version;  // of the client mod
    std::vector<LatestAsset> assets;  // in the service's order; absent is empty
    static constexpr std::string_view NAME = "api::Latest";
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("version", &Latest::version, jsonutil::Rule::required),
        jsonutil::field("assets", &Latest::assets));
};

// data folder / latest-cache.json
std::filesystem::path latest_cache_file();

// Asks the service every time. A valid answer is saved (the answer's own value, compact, keys
// sorted) and returned; an answer that is JSON of the wrong shape is the reader's error, with
// no fallback. When the fetch itself fails, a valid saved list is returned (and logged); with
// none, the fetch's error. A saved list shortens the fetch to one try of at most 4 s.
// Blocking; any number may run at once.
Latest latest();

// One supported version as the version screen shows it.
struct VersionEntry {
    std::string mc;
    std::string quarvenFile;
    bool installed = false;  // the standard instance of mc holds ".quarven-installed" as a file
    bool operator==(const VersionEntry&) const = default;
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("mc", &VersionEntry::mc), jsonutil::field("quarvenFile", &VersionEntry::quarvenFile),
        jsonutil::field("installed", &VersionEntry::installed));
};

// The rows of the assets: newest first by mcversion::order (a stable sort), and of neighbours with
// byte-identical "mc" only the first. An "mc" that isn't an installation key is never
// installed. Blocking (file tests).
std::vector<VersionEntry> version_entries(const std::vector<LatestAsset>& assets);

// The versions the launcher recommends, newest first; compiled in, whatever the service lists.
inline constexpr std::array<std::string_view, 2> RECOMMENDED{"26.3", "26.2"};

// One plain GET of a public path of the service ("/v1/..."), its JSON answer handed back
// unchanged (null for 204). Throws UserError with the sentence for a refused path (no request
// is made), no answer, an error status or an unreadable body. Blocking.
Json api_get(std::string_view path);

// The order of Minecraft version texts, kept under this module's name for its callers.
using mcversion::compare_mc;

void register_commands(commands::Table& table);

}  // namespace api
