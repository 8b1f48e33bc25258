// Other launchers' game folders on this machine: the official launcher's, Prism Launcher's
// instances, the Modrinth App's profiles and the CurseForge app's instances, and what each
// holds. Every call probes the disk afresh and only reads; nothing it can't read is an error,
// it just adds nothing.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/timing.hpp"

namespace import {

// One game folder another launcher keeps.
struct FoundFolder {
    std::string id;    // "minecraft", or "{kind}:{instance folder name}"
    std::string kind;  // "vanilla", "prism", "modrinth" or "curseforge"
    std::string name;  // shown to the user
    std::filesystem::path path;  // the game folder: the one holding saves/ and options.txt
    std::optional<std::string> mcVersion;
    bool operator==(const FoundFolder&) const = default;
};

// One world of a found folder, as the page sees it.
struct SourceWorld {
    std::string folder;
    std::string name;
    std::int64_t lastPlayed = 0;
    std::uint64_t size = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("folder", &SourceWorld::folder), jsonutil::field("name", &SourceWorld::name),
        jsonutil::field("lastPlayed", &SourceWorld::lastPlayed), jsonutil::field("size", &SourceWorld::size));
};

// A found folder described for the page: its worlds, whether it has options and a server
// list, and how many resource packs, shader packs and screenshots it holds.
struct ImportSource {
    std::string id;
    std::string kind;
    std::string name;
    std::string path;
    std::optional<std::string> mcVersion;
    std::vector<SourceWorld> worlds;
    bool options = false;
    bool servers = false;
    std::uint32_t resourcepacks = 0;
    std::uint32_t shaderpacks = 0;
    std::uint32_t screenshots = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &ImportSource::id), jsonutil::field("kind", &ImportSource::kind),
        jsonutil::field("name", &ImportSource::name), jsonutil::field("path", &ImportSource::path),
        jsonutil::field("mcVersion", &ImportSource::mcVersion), jsonutil::field("worlds", &ImportSource::worlds),
        jsonutil::field("options", &ImportSource::options), jsonutil::field("servers", &ImportSource::servers),
        jsonutil::field("resourcepacks", &ImportSource::resourcepacks),
        jsonutil::field("shaderpacks", &ImportSource::shaderpacks),
        jsonutil::field("screenshots", &ImportSource::screenshots));
};

// The official launcher's folder, then Prism Launcher's instances, the Modrinth App's profiles
// ("ModrinthApp" before "com.modrinth.theseus") and the CurseForge app's instances, each group
// sorted by name. Empty when the system names no application data folder. Never fails.
std::vector<FoundFolder> detect();

// The first non-empty value of `key` in a Prism Launcher configuration file, in any section;
// nothing when it isn't a regular file of at most 1 MiB (a FIFO is not waited on) or isn't UTF-8.
std::optional<std::string> cfg_value(const std::filesystem::path& file, std::string_view key);

// Reads a Minecraft version from an instance folder.
using VersionReader = std::optional<std::string> (*)(const std::filesystem::path& instance);
// The game version minecraftinstance.json names, as the CurseForge app writes it.
std::optional<std::string> curseforge_version(const std::filesystem::path& instance);

// The folders directly in `folder` (links not followed, names beginning with "." skipped) that
// hold saves/ or options.txt, in listing order, with the version `reader` finds (none without
// a reader).
std::vector<FoundFolder> instance_folders(const std::filesystem::path& folder, std::string_view kind,
                                          VersionReader reader);
// The instances of the Prism Launcher folder `prism`, in listing order: its InstanceDir (or
// "instances"), each instance's game folder "minecraft" else ".minecraft", its configured name
// and the version its mmc-pack.json gives.
std::vector<FoundFolder> prism_instances(const std::filesystem::path& prism);

// Stable, by each name's full Unicode lower-case form compared as bytes.
void sort_by_name(std::vector<FoundFolder>& folders);

// What the found folder holds. Never fails.
ImportSource describe(const FoundFolder& found);

// The entries of `folder` (files, folders and links alike) whose names don't begin with ".";
// with `png_only` only those ending in ".png" in any case. 0 when it can't be listed.
std::uint32_t count_entries(const std::filesystem::path& folder, bool png_only);

// The game folder of the first found folder whose id is exactly `id`, detected afresh. Throws
// UserError when there is none.
std::filesystem::path source_dir(std::string_view id);

// ---------------------------------------------------------------------------------------------
// Copying from a found folder into an instance (import_copy.cpp): what to bring, the jobs that
// make it up, and the run with its "import://progress" events.

// What to import. Read from an object (a missing key takes its default, unknown keys are
// ignored) or from an array holding the values in field order (missing trailing ones take
// their defaults, more than six are refused); a value of the wrong type is refused.
struct ImportItems {
    std::vector<std::string> worlds;  // folder names under saves/
    bool options = false;
    bool servers = false;
    bool resourcepacks = false;
    bool shaderpacks = false;
    bool screenshots = false;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("worlds", &ImportItems::worlds), jsonutil::field("options", &ImportItems::options),
        jsonutil::field("servers", &ImportItems::servers),
        jsonutil::field("resourcepacks", &ImportItems::resourcepacks),
        jsonutil::field("shaderpacks", &ImportItems::shaderpacks),
        jsonutil::field("screenshots", &ImportItems::screenshots));
};

// One file or folder to copy.
struct Job {
    std::string label;            // shown in conflicts and progress
    std::filesystem::path from;   // in the source game folder
    std::filesystem::path to;     // relative to the instance folder
    bool world = false;
    bool operator==(const Job&) const = default;
};

// The answer of import_check: the labels of the jobs whose target exists, in job order.
struct ImportConflicts {
    std::vector<std::string> worlds;
    std::vector<std::string> files;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("worlds", &ImportConflicts::worlds),
                                                    jsonutil::field("files", &ImportConflicts::files));
};

// The answer of import_run.
struct ImportResult {
    std::uint32_t copied = 0;
    std::uint32_t skipped = 0;
    std::vector<std::string> worlds;  // each copied world's folder name in the instance

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("copied", &ImportResult::copied),
                                                    jsonutil::field("skipped", &ImportResult::skipped),
                                                    jsonutil::field("worlds", &ImportResult::worlds));
};

// The payload of "import://progress".
struct ImportProgress {
    std::string message;
    std::uint64_t done = 0;   // files copied so far
    std::uint64_t total = 0;  // files to copy

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("message", &ImportProgress::message),
                                                    jsonutil::field("done", &ImportProgress::done),
                                                    jsonutil::field("total", &ImportProgress::total));
};

// The jobs for `items` from the game folder `source`: the worlds in the given order, then
// options.txt, servers.dat, and the entries of resourcepacks/, shaderpacks/ and screenshots/
// (PNG files only) in listing order; hidden entries and links are left out. Throws UserError
// "The world "{}" isn't in that launcher anymore. Refresh the list." for a world name that
// isn't a plain name or no folder under saves/.
std::vector<Job> jobs(const std::filesystem::path& source, const ImportItems& items);

// Moves `path` (a file, a folder or a link, never followed) aside as "{name}.before-import" in
// its folder, removing an older entry of that name first; a link there goes as a link.
// Throws std::system_error.
void keep_aside(const std::filesystem::path& path);

// Copies the file or folder `from` to instance / `to`, calling `step` after each file. Every
// folder on the way is made one level at a time and must be a folder inside `instance`; a
// link there that leads elsewhere stops the copy. Files are created, never written over or
// through a link; a folder's session.lock files stay behind. Throws with the cause "Couldn't
// copy {}" (the source for a single file, the path within the folder for a folder) and the
// system's error.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& instance,
               const std::filesystem::path& to, const std::function<void()>& step);

// The files a run copies: 1 for a file, else the files of the folder but its session.lock ones.
std::uint64_t files_of(const std::vector<Job>& list);

// The "import://progress" events of one run: begin() sends "Copying" with 0 of total; each
// step counts a file and sends the current message at most once every 100 ms by `now`, the
// first step and the one that reaches the total always.
class Progress {
public:
    explicit Progress(std::uint64_t total, timing::Now now = timing::steady_now());
    void begin();
    void message(std::string text);
    void step();

private:
    void send() const;
    ImportProgress state_;
    timing::Now now_;
    timing::Steady::time_point last_;
};

// The copy work of one run into the instance folder `instance`: a world whose folder is taken
// is skipped, or with `copy_worlds` copied beside it under a fresh name; another job whose
// target is taken is skipped, or with `replace_files` copied after keep_aside. A world is made
// whole in a working folder and moved in at the end (worlds::copy_in); one gone from the source
// by then is left out, neither copied nor skipped. Blocking; throws the first failure, leaving
// what was copied before it.
ImportResult copy_jobs(const std::vector<Job>& list, const std::filesystem::path& instance, bool copy_worlds,
                       bool replace_files, timing::Now now = timing::steady_now());

}  // namespace import

template <>
struct jsonutil::Read<import::ImportItems> {
    static import::ImportItems from(const Json& j);
};
