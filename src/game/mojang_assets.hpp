// The game's assets: the asset index a version names and the content-addressed objects it
// lists, shared by all versions under assets/. A complete check is remembered for 24 hours
// by a marker beside the index, so a routine launch skips the whole pass.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/tasks.hpp"
#include "net/net_download.hpp"

namespace mojang {

namespace fs = std::filesystem;

struct AssetObject {
    std::string hash;  // SHA-1, hexadecimal; also the object's file name
    std::uint64_t size = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("hash", &AssetObject::hash, jsonutil::Rule::required),
        jsonutil::field("size", &AssetObject::size, jsonutil::Rule::required));
};

struct AssetIndex {
    std::map<std::string, AssetObject> objects;  // by asset name

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("objects", &AssetIndex::objects, jsonutil::Rule::required));
};

// What proves a complete check of one index: its id (raw), the marker file and the index's
// "sha1" as the version file gives it.
struct AssetsMark {
    std::string id;
    fs::path marker;
    std::string sha1;
};

inline constexpr std::uint64_t ASSETS_FRESH_MS = 86'400'000;
// A stamp this far ahead of the clock is taken for a clock that was wrong when it was written.
inline constexpr std::uint64_t ASSETS_FUTURE_SLACK_MS = 5 * 60 * 1000;

// Makes the assets of `version` (a parsed version file) complete and answers the asset index
// id ("legacy" when the version names none). Blocking; throws.
std::string ensure_assets(const Json& version, const net::Progress& progress);

// Fetches and verifies the index and answers its id with one job per distinct object.
// Blocking; throws.
std::pair<std::string, std::vector<net::Download>> asset_downloads(const Json& version,
                                                                   const tasks::Cancel& cancel = tasks::exiting());

std::optional<AssetsMark> assets_mark(const Json& version);

// ensure_assets in two parts, for a caller that downloads the objects itself: what is to be
// fetched, then the mark of a complete check once every job went through.
struct AssetsPlan {
    std::string id;                   // the answer
    bool fresh = false;               // checked in full within 24 hours: no index read, nothing to fetch
    std::vector<net::Download> jobs;  // the objects missing or of another size
    std::optional<AssetsMark> mark;
};
// Blocking; throws as ensure_assets. `cancel` stops the index's download.
AssetsPlan plan_assets(const Json& version, const tasks::Cancel& cancel = tasks::exiting());
// Writes the marker of a plan whose jobs all went through; a failure is ignored.
void assets_checked(const AssetsPlan& plan);

// Whether the marker text proves a complete check of the index `sha1` within the last 24 hours
// before `now` (milliseconds since the epoch).
bool assets_fresh(std::string_view marker, std::string_view sha1, unsigned __int128 now);

// Versions up to 1.7.2 read their assets by name, not by hash: an index marked
// "map_to_resources" from <game dir>/resources, one marked "virtual" from
// assets/virtual/<index id>. Lays the objects of the version's index out there (hard links,
// copies where the file system refuses them; a file of the right size stays) and answers the
// folder; nothing for an index of neither kind. Names that would leave the folder are skipped.
// Blocking; throws when the index can't be had or a file can't be placed.
std::optional<fs::path> legacy_asset_layout(const Json& version, const fs::path& game_dir);

// The game's log configuration a version names under "logging"."client": the JVM argument with
// "${path}" filled, and the job that fetches the file under assets/log_configs.
struct LogConfig {
    std::string argument;
    net::Download download;
};
// Nothing for a version without a "logging"."client" object. Throws when that object lacks its
// argument, its file's id, URL or SHA-1, or names a file that can't be a plain name.
std::optional<LogConfig> log_config(const Json& version);

}  // namespace mojang
