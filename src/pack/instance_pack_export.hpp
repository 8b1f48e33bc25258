// An export: its plan (which files are linked to Modrinth downloads and which are carried) and
// the writing of the pack file.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/timing.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_scan.hpp"

namespace instance_pack {

using jsonutil::field;
using jsonutil::Rule;

// --- Export plan

struct CustomFile {
    std::string path;
    PackItem item = PackItem::mods;
    std::uint64_t size = 0;
    bool operator==(const CustomFile&) const = default;
    static constexpr std::string_view NAME = "instance_pack::CustomFile";
    static constexpr auto FIELDS =
        jsonutil::fields(field("path", &CustomFile::path), field("item", &CustomFile::item), field("size", &CustomFile::size));
};

struct ExportPlan {
    std::uint32_t linked = 0;
    std::vector<CustomFile> custom;
    bool lookupFailed = false;
    std::uint64_t size = 0;  // carried under overrides/ with custom files included
    bool operator==(const ExportPlan&) const = default;
    static constexpr std::string_view NAME = "instance_pack::ExportPlan";
    static constexpr auto FIELDS =
        jsonutil::fields(field("linked", &ExportPlan::linked), field("custom", &ExportPlan::custom),
                         field("lookupFailed", &ExportPlan::lookupFailed), field("size", &ExportPlan::size));
};

// Modrinth's answer to a lookup by hash: a version's files.
struct RemoteFile {
    std::string url;
    Hashes hashes;
    std::uint64_t size = 0;
    static constexpr std::string_view NAME = "instance_pack::RemoteFile";
    static constexpr auto FIELDS = jsonutil::fields(field("url", &RemoteFile::url, Rule::required),
                                                    field("hashes", &RemoteFile::hashes), field("size", &RemoteFile::size));
};
struct RemoteVersion {
    std::vector<RemoteFile> files;
    static constexpr std::string_view NAME = "instance_pack::RemoteVersion";
    static constexpr auto FIELDS = jsonutil::fields(field("files", &RemoteVersion::files));
};

// What plan hands its caller.
struct Planned {
    std::vector<Entry> entries;
    Sha1ByIndex sha1s;
    ExportPlan plan;
};

// The lookup of each installation key, failed ones included; kept for the process's life.
namespace lookups {
struct Cached {
    LookupMap map;
    bool failed = false;
};
struct Table {
    std::mutex lock;  // held only to copy or replace one entry
    std::map<std::string, Cached> by_key;
};
inline Table L;
}  // namespace lookups

inline constexpr std::chrono::milliseconds LOOKUP_LIMIT{30'000};

// Collects and hashes on a blocking task, then looks the hashes up on Modrinth (always with
// `refresh`, else only when the key has no cached lookup) and splits with custom files
// included. Throws UserError "Couldn't read the instance." when the blocking work fails.
Planned plan(const std::string& id, const std::vector<PackItem>& items, const std::vector<std::string>& worlds,
             bool refresh, std::chrono::milliseconds limit = LOOKUP_LIMIT);
// The SHA-1 of each linkable entry with a file; a file that can't be read is left out. Blocking.
Sha1ByIndex hash_linkable(const std::vector<Entry>& entries);
// Asks Modrinth for the hashes, 400 to a request, one request after another, no retry. Throws
// std::runtime_error "Couldn't reach Modrinth", "Modrinth didn't answer" or "Unexpected answer
// from Modrinth" with the cause nested.
LookupMap lookup_sha1(const std::vector<std::string>& hashes, std::chrono::milliseconds limit = LOOKUP_LIMIT);

// --- Export writing

// The answer of an export.
struct ExportDone {
    std::string path;        // as the caller gave it
    std::uint64_t size = 0;  // of the finished file; 0 when it can't be read back
    std::uint32_t linked = 0;
    std::uint32_t files = 0;  // entries written below overrides/
    bool operator==(const ExportDone&) const = default;
    static constexpr std::string_view NAME = "instance_pack::ExportDone";
    static constexpr auto FIELDS = jsonutil::fields(field("path", &ExportDone::path), field("size", &ExportDone::size),
                                                    field("linked", &ExportDone::linked), field("files", &ExportDone::files));
};

// The payload of "instance-pack://export": bytes of carried files written so far.
struct ExportProgress {
    std::string name;  // the entry path being written; "" in the last report
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const ExportProgress&) const = default;
    static constexpr std::string_view NAME = "instance_pack::ExportProgress";
    static constexpr auto FIELDS = jsonutil::fields(field("name", &ExportProgress::name),
                                                    field("done", &ExportProgress::done), field("total", &ExportProgress::total));
};

inline constexpr std::string_view EXPORT_EVENT = "instance-pack://export";

// The destination of the last export that succeeded in this run; never saved.
namespace last_export {
struct Slot {
    std::mutex lock;  // held only to read or replace the path
    std::optional<std::filesystem::path> path;
};
inline Slot L;
}  // namespace last_export

// The index of an export: the linked files in order, "minecraft" and "fabric-loader" as its
// dependencies.
Index build_index(const std::string& name, const std::string& version_id, const std::string& mc,
                  const std::string& loader_version, const std::vector<Linked>& linked);

using ExportReport = std::function<void(const ExportProgress&)>;
// Writes the archive through a temporary of its own beside the destination (files::temporary_for),
// holding the destination's lock, and moves it over whatever file is there in one rename;
// answers the file's size (0 when it can't be read). While it writes, the destination is noted
// in the data folder, so the next start removes what a killed export left. Progress comes with
// the first block read, then at most once per 100 ms of `now`, and once at the end. Throws an
// internal error: "Couldn't create {}", "Couldn't read {}", "cancelled", "Couldn't replace the
// file that was there", a system or zip error. Nothing is left of the temporary file after a
// failure. Blocking.
std::uint64_t write_zip(const std::filesystem::path& destination, const Index& index, const Extras& extras,
                        const std::vector<Entry>& carried, const ExportReport& report,
                        timing::Now now = timing::steady_now());
// The command's work: checks, plan, documents, then write_zip on a blocking task with its
// progress emitted. Throws UserError.
ExportDone instance_pack_export(const std::string& id, const std::vector<PackItem>& items,
                                const std::vector<std::string>& worlds, bool include_custom, const std::string& path,
                                timing::Now now = timing::steady_now());

namespace test_hooks {
// Called before an entry's file is hashed; a throw stands for a file that can't be read.
inline std::function<void(const std::filesystem::path&)> before_hash;
}  // namespace test_hooks

}  // namespace instance_pack
