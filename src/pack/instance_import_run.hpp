// The instance import run: the ticked items of a resolved source copied unit by unit into an
// instance, its server list and settings merged, whatever is replaced moved to one backup
// folder, progress sent as events and a report per item.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/timing.hpp"
#include "importer/instance_import.hpp"

namespace instance_import {

struct ItemReport {
    Item item = Item::servers;
    std::uint32_t copied = 0;    // units copied, servers added or settings taken
    std::uint32_t skipped = 0;   // units the target had; servers it listed
    std::uint32_t renamed = 0;   // units copied under an "(imported)" name
    std::uint32_t replaced = 0;  // target files or folders moved to the backup first
    bool operator==(const ItemReport&) const = default;
    static constexpr std::string_view NAME = "instance_import::ItemReport";
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("item", &ItemReport::item), jsonutil::field("copied", &ItemReport::copied),
        jsonutil::field("skipped", &ItemReport::skipped), jsonutil::field("renamed", &ItemReport::renamed),
        jsonutil::field("replaced", &ItemReport::replaced));
};

struct Report {
    std::vector<ItemReport> items;      // the items that had something to do, in item order
    std::optional<std::string> backup;  // the backup folder; null when nothing was backed up
    static constexpr std::string_view NAME = "instance_import::Report";
    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("items", &Report::items), jsonutil::field("backup", &Report::backup));
};

// The payload of "instance-import://progress".
struct Progress {
    std::optional<Item> item;  // null in the first and the last event
    std::string name;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const Progress&) const = default;
    static constexpr std::string_view NAME = "instance_import::Progress";
    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("item", &Progress::item), jsonutil::field("name", &Progress::name),
                         jsonutil::field("done", &Progress::done), jsonutil::field("total", &Progress::total));
};

using ProgressSink = std::function<void(const Progress&)>;

// One run's state.
struct Run {
    std::filesystem::path root;  // the target folder, canonical
    std::string stamp;           // the start, local time "%Y-%m-%d %H-%M-%S"
    std::optional<std::filesystem::path> backup;
    timing::Now now = timing::steady_now();
    timing::Steady::time_point last_emit;
    ProgressSink progress;
    std::uint64_t done = 0;   // never above total
    std::uint64_t total = 1;  // at least 1
    std::string backup_rel;   // the backup folder relative to root, once made

    // Copies one unit to root/rel: a file, or a folder made new with the files below it
    // ("session.lock" left out). Nothing already at a name is overwritten or followed. A world
    // is made whole beside the worlds and moved in at the end; false when it was gone from the
    // source by then (nothing copied).
    bool copy(Item item, const std::filesystem::path& source, const std::filesystem::path& rel, bool is_dir);
    // Where rel goes in the backup folder, its parent folders made. The folder is made on first
    // use: "import-backups/{stamp}", or with " (2)", " (3)"... when another run has that one.
    std::filesystem::path backup_path(const std::filesystem::path& rel);
    // Copies root/name into the backup folder when it is a regular file.
    void keep_copy(std::string_view name);
    // Counts bytes done and sends progress at most every 100 ms, and when the total is reached.
    void tick(std::optional<Item> item, std::string_view name, std::uint64_t bytes);
};

// Nothing, or throws errors::UserError when the target or the source instance is running or
// being installed or started, or a repair holds the target's version.
void check_free(std::string_view target, const Source& source);

// The whole run on the calling thread. `conflict` maps an item's name to its mode; a missing
// or unknown mode is the item's default. Throws what stopped it; what was done by then stays.
Report run_import(const Source& source, std::string_view target, const std::filesystem::path& target_dir,
                  const std::vector<Item>& items, const std::map<std::string, std::string, std::less<>>& conflict,
                  const ProgressSink& progress, timing::Now now = timing::steady_now());

namespace test_hooks {
// From now on called with each unit's destination just before it is made; an empty function
// ends that.
void before_copy(std::function<void(const std::filesystem::path&)> hook);
}  // namespace test_hooks

}  // namespace instance_import
