// What an instance holds for an export, and the files an export takes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "pack/instance_pack.hpp"

namespace instance_pack {

using jsonutil::field;
using jsonutil::Rule;

// --- Export scan

// One row of the scan: how many things an item holds and their bytes.
struct ExportItem {
    PackItem item = PackItem::mods;
    std::uint32_t count = 0;
    std::uint64_t size = 0;
    bool operator==(const ExportItem&) const = default;
    static constexpr std::string_view NAME = "instance_pack::ExportItem";
    static constexpr auto FIELDS = jsonutil::fields(field("item", &ExportItem::item), field("count", &ExportItem::count),
                                                    field("size", &ExportItem::size));
};

struct WorldInfo {
    std::string folder;
    std::uint64_t size = 0;
    bool operator==(const WorldInfo&) const = default;
    static constexpr std::string_view NAME = "instance_pack::WorldInfo";
    static constexpr auto FIELDS = jsonutil::fields(field("folder", &WorldInfo::folder), field("size", &WorldInfo::size));
};

// What an instance holds, item by item (always ten rows, in PackItem order).
struct ExportScan {
    std::string id;
    std::string name;
    std::string mc;
    std::vector<ExportItem> items;
    std::vector<WorldInfo> worlds;
    std::uint32_t builtin = 0;
    bool operator==(const ExportScan&) const = default;
    static constexpr std::string_view NAME = "instance_pack::ExportScan";
    static constexpr auto FIELDS = jsonutil::fields(
        field("id", &ExportScan::id), field("name", &ExportScan::name), field("mc", &ExportScan::mc),
        field("items", &ExportScan::items), field("worlds", &ExportScan::worlds), field("builtin", &ExportScan::builtin));
};

// One file chosen for export.
struct Entry {
    std::string path;  // relative to the instance folder, "/" between parts
    std::optional<std::filesystem::path> source;
    std::optional<std::string> data;  // held in memory (the filtered options.txt)
    std::uint64_t size = 0;
    bool custom = false;   // could be linked to a Modrinth download
    bool builtin = false;  // launcher-supplied: listed, never carried
    PackItem item = PackItem::mods;
    bool operator==(const Entry&) const = default;
};

// A file the pack links instead of carrying.
struct Linked {
    std::string path;
    std::string sha1;
    std::string sha512;
    std::string url;
    std::uint64_t size = 0;
    bool operator==(const Linked&) const = default;
};

// Indexes into the entries, in entry order.
struct Split {
    std::vector<Linked> linked;
    std::vector<std::size_t> packed;
    std::vector<std::size_t> custom;  // marked custom and not linked
    bool operator==(const Split&) const = default;
};

// A launcher-supplied content file of the managed-content list.
struct BuiltinFile {
    std::string source;
    std::string file;
    std::string kind;
    bool operator==(const BuiltinFile&) const = default;
};
// (folder name, ASCII lower-cased file name) of each launcher-supplied file.
using BuiltinSet = std::set<std::pair<std::string, std::string>>;

// The SHA-1 of each linkable entry's file, by the entry's index.
using Sha1ByIndex = std::map<std::size_t, std::string>;
// A lower-case SHA-1 -> (download URL as Modrinth gave it, lower-case SHA-512).
using LookupMap = std::map<std::string, std::pair<std::string, std::string>>;

// The first test of every export command. Throws UserError "That doesn't look like a Minecraft
// version." or "That instance isn't there anymore.".
void check_instance(std::string_view id);
// The scan's work; never fails. Blocking.
ExportScan scan_blocking(std::string_view id);
// The command's work: check_instance, then scan_blocking on a blocking task. Throws UserError.
ExportScan scan(std::string_view id);
// The files of the chosen items, in a fixed item order whatever the order given; `worlds`
// names the world folders taken (exact names). Follows no link. Never fails. Blocking.
std::vector<Entry> collect(std::string_view id, const std::vector<PackItem>& items, const std::vector<std::string>& worlds);
// The managed-content entries the launcher supplies (kinds other than "user" and
// "user-launcher"), in list order.
std::vector<BuiltinFile> builtin_files(std::string_view id);
BuiltinSet builtin_set(const std::vector<BuiltinFile>& files);
// Whether the set holds (folder, name ASCII lower-cased without one ".disabled").
bool is_builtin(const BuiltinSet& set, std::string_view folder, std::string_view name);
// Linked first (whatever the marks), then builtin in no list, custom to `custom` (and to
// `packed` when include_custom), the rest to `packed`.
Split split_entries(const std::vector<Entry>& entries, const Sha1ByIndex& sha1s, const LookupMap& lookup,
                    bool include_custom);

namespace test_hooks {
// Run on the scan's blocking task first; a throw stands for that task failing.
inline std::function<void()> during_scan;
}  // namespace test_hooks

}  // namespace instance_pack
