// Content updates: the content files of an instance the launcher may replace by a newer build
// (targets), the catalogue's current build for each (plans), and putting one planned build in
// place of the file on disk with the instance's records following it (apply).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/modrinth_records.hpp"
#include "content/updates_snapshot.hpp"
#include "core/jsonpull_reader.hpp"
#include "core/jsonutil_fields.hpp"
#include "core/progress.hpp"

namespace mods {
class ContentRun;
}

namespace updates {

// Target kinds.
inline constexpr std::string_view KIND_MOD = "mod";
inline constexpr std::string_view KIND_SHADER = "shader";
inline constexpr std::string_view KIND_RESOURCEPACK = "resourcepack";

// One content file the launcher knows the origin of, held only in memory.
struct Target {
    std::string source;  // a Modrinth slug or id, or "cf:{project id}"
    std::string file;    // trimmed, without ".disabled"
    std::optional<std::string> managed_kind;  // the .quarven-mods.json kind; none for a recorded pack
    std::optional<std::string> name;
    std::optional<std::string> sha1;  // of the file on disk, lower-case; none when it couldn't be read
    std::string kind;                 // KIND_MOD, KIND_SHADER or KIND_RESOURCEPACK
    bool disabled = false;            // a mod present only as "{file}.disabled"
    bool user_added = false;          // "user-launcher" entries and every recorded pack
    bool operator==(const Target&) const = default;

    // The file as it lies on disk: folder / file, or folder / "{file}.disabled".
    std::filesystem::path path(std::string_view mc) const;
    // mods/ for a mod, else the pack folder of the kind.
    std::filesystem::path folder(std::string_view mc) const;
    // The Modrinth loader names newer builds are looked for under.
    std::vector<std::string> loaders(std::string_view mc) const;
};

// The name trimmed, when it is a plain file name with the ending of the kind's files: ".jar"
// for a mod, ".zip" for a pack (ASCII case ignored). Throws what mods::safe_file_name throws.
std::string file_name_for(std::string_view kind, std::string_view name);

// The instance's targets: the qualifying entries of .quarven-mods.json, then of
// .quarven-packs.json, each file hashed. Never fails. Blocking: reads and hashes every file.
std::vector<Target> targets(std::string_view mc);

// One planned replacement: the target as listed and the build chosen for it. A CurseForge file
// comes as a version with one primary file and type "release".
struct Plan {
    Target target;
    modrinth::Version version;
    bool operator==(const Plan&) const = default;
};

// The catalogue's build for the target (CurseForge for a "cf:{id}" source, else Modrinth), or
// none. Throws the lookup's failure. Blocking.
std::optional<modrinth::Version> newest(std::string_view mc, const Target& target);
// A plan when the catalogue's build differs from the file on disk and can be installed safely;
// failed lookups and refused file names are logged. Never fails. Blocking.
std::optional<Plan> plan_for(std::string_view mc, const Target& target);
// plan_for for every target, PLANS_IN_FLIGHT at a time on the task pool; the plans come in the
// order their lookups finished. Never fails. Blocking.
std::vector<Plan> plans(std::string_view mc, std::vector<Target> targets);
inline constexpr std::size_t PLANS_IN_FLIGHT = 6;

// One value of Modrinth's hash lookup as the update list reads it: an object whose
// "version_number" (text, once at most) is read and whose other keys are skipped, or a list
// holding just the version name.
struct KnownVersion {
    std::string version_number;
    bool operator==(const KnownVersion&) const = default;
};
// The lookup's answer, by hash as written.
using KnownVersions = std::unordered_map<std::string, KnownVersion>;

// Downloads the plan's file into .quarven-updates, checked against its SHA-1, moves it over the
// target's file (a disabled mod stays disabled) and renames the file in the records, the Iris
// settings and options.txt. Runs inside the caller's content run of mc and takes no lock of its
// own. Throws the first failure; nothing done before it is undone, and a failed move leaves the
// old file and the records as they were. `before_change` runs once the file is downloaded,
// just before the first change on disk. Blocking.
void apply(std::string_view mc, const Plan& plan, const mods::ContentRun& held,
           const std::function<void()>& before_change = {});

namespace test_hooks {
// Called before a target's file is hashed; a throw stands for a file that can't be read.
inline std::function<void(const std::filesystem::path&)> before_hash;
// Called with the destination before the staged file is moved there; a throw stands for a
// failed move.
inline std::function<void(const std::filesystem::path&)> before_move;
// Called before the replaced old file is removed; a throw stands for a failed removal.
inline std::function<void(const std::filesystem::path&)> before_remove_old;
}  // namespace test_hooks

}  // namespace updates

namespace jsonpull {
template <>
struct Pull<updates::KnownVersion> {
    static void into(Reader& r, updates::KnownVersion& out);
};
}  // namespace jsonpull

// --- The update list, the update run and the pass before a launch

namespace updates {

// One row of the update list.
struct UpdateItem {
    std::string key;  // row_key of the target
    std::string kind;
    std::string name;
    std::optional<std::string> iconUrl;
    std::string file;  // without ".disabled"
    std::string from;
    std::string to;
    bool enabled = true;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("key", &UpdateItem::key), jsonutil::field("kind", &UpdateItem::kind),
        jsonutil::field("name", &UpdateItem::name), jsonutil::field("iconUrl", &UpdateItem::iconUrl),
        jsonutil::field("file", &UpdateItem::file), jsonutil::field("from", &UpdateItem::from),
        jsonutil::field("to", &UpdateItem::to), jsonutil::field("enabled", &UpdateItem::enabled));
};

// The display names of the files an update run replaced and of those it failed to.
struct UpdateResult {
    std::vector<std::string> updated;
    std::vector<std::string> failed;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("updated", &UpdateResult::updated),
                                                    jsonutil::field("failed", &UpdateResult::failed));
};

// "{kind}:{file}": a target's identity in the list, in the selection of updates_apply and in
// the names of a run.
std::string row_key(const Target& target);

// The sources that aren't CurseForge references, in order.
std::vector<std::string> modrinth_ids(const std::vector<std::string>& sources);
// The version names Modrinth knows for these SHA-1s, by hash as answered: one request, no retry.
// Empty on any failure, and without a request for no hashes.
std::unordered_map<std::string, std::string> current_versions(const std::vector<std::string>& hashes);

// Told (done, total, display name) before each plan, and (total, total, "") at the end.
using RunProgress = std::function<void(std::size_t done, std::size_t total, std::string_view name)>;
// Takes the snapshot (a failure is logged and the run goes on), applies the plans one after
// the other under mc's content run, and removes .quarven-updates. `names` maps row keys to
// display names; others are the target's name, else its source. Never fails. Blocking.
UpdateResult apply_all(std::string_view mc, std::vector<Plan> plans, const std::map<std::string, std::string>& names,
                       const RunProgress& progress);

// The preparation's progress sink: stage, message, done, total.
using Sink = progress::Sink;
// When keepModsUpdated is on and no other update run or undo is under way, updates the content
// the user added through the launcher (files a pack import pinned excepted). Never fails and
// never stops the launch: what goes wrong is logged. Blocking.
void update_before_launch(std::string_view mc, const Sink& progress);

}  // namespace updates
