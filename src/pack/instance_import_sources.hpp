// The instance import's sources and what each item of one holds: the sources on offer, the
// files and folders (units) an item is made of, resolving a source id and the preview scan.
// The model they share (items, sources, units, path guards) is importer/instance_import.hpp;
// these stand on the instances and mods of a game folder as well.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "importer/instance_import.hpp"

namespace instance_import {

// The files and folders that make up `item` in the source, in a fixed order. Only "mods" looks
// at the target (its key and folder). Never fails: what can't be read gives no unit.
std::vector<Unit> units(const Source& source, std::string_view target, const std::filesystem::path& target_dir,
                        Item item);

// Another instance of this launcher as a source; whether it exists is resolve's concern.
Source quarven_source(std::string_view key);
// Each folder other launchers keep, in detection order.
std::vector<Source> external_sources();
// The normalised mod ids of the jars (".jar" and ".jar.disabled") in a folder.
std::set<std::string> mod_ids(const std::filesystem::path& folder);
// The sources offered for importing into `target`: this launcher's other instances, most
// recently played first, then other launchers' folders in detection order.
std::vector<SourceEntry> list_sources(std::string_view target);

// The source an id names, for importing into `target`. Throws UserError with the sentence the
// page shows when it is gone, no game folder, or the target (or holds it, or lies in it).
Source resolve(std::string_view id, std::string_view target);

// One row of the scan.
struct ScanItem {
    Item item = Item::servers;
    std::uint32_t count = 0;
    std::uint64_t size = 0;
    std::uint32_t conflicts = 0;
    bool available = false;
    std::optional<std::string> note;  // "versionUnknown" or "versionDiffers" (mods only)
    std::vector<std::string> modes;   // the default first
    bool operator==(const ScanItem&) const = default;
    static constexpr std::string_view NAME = "instance_import::ScanItem";
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("item", &ScanItem::item), jsonutil::field("count", &ScanItem::count),
        jsonutil::field("size", &ScanItem::size), jsonutil::field("conflicts", &ScanItem::conflicts),
        jsonutil::field("available", &ScanItem::available), jsonutil::field("note", &ScanItem::note),
        jsonutil::field("modes", &ScanItem::modes));
};

struct Scan {
    SourceEntry source;
    std::vector<ScanItem> items;
    static constexpr std::string_view NAME = "instance_import::Scan";
    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("source", &Scan::source), jsonutil::field("items", &Scan::items));
};

// The conflict modes offered for an item, the default first.
std::vector<std::string> modes_of(Item item);

// A row per item, in item order. Only reads; never fails (what can't be read counts as empty).
std::vector<ScanItem> scan(const Source& source, std::string_view target, const std::filesystem::path& target_dir);

}  // namespace instance_import
