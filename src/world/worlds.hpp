// World saves of an instance: the listing (read from each world's level.dat with the kit's
// bounded NBT reader), the one gate from a page-given folder name to a world folder, and the
// commands that list, open and delete worlds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/commands_params.hpp"
#include "core/jsonutil_fields.hpp"
#include "core/nbt.hpp"
#include "core/timing.hpp"

namespace worlds {

namespace fs = std::filesystem;

// How much of a level.dat is inflated: its size is one of its two bounds, with its depth.
inline constexpr std::size_t LEVEL_INFLATED = 16 * 1024 * 1024;

// Working folders a world removal, restore or import leaves beside the worlds while it runs.
inline constexpr std::string_view DELETING_PREFIX = ".deleting-";
inline constexpr std::string_view RESTORING_PREFIX = ".restoring-";
inline constexpr std::string_view IMPORTING_PREFIX = ".importing-";

struct World {
    std::string folder;
    std::string name;
    std::int64_t lastPlayed = 0;
    std::uint64_t size = 0;
    std::optional<std::string> mode;
    std::optional<std::string> version;
    std::string path;
    std::optional<std::string> icon;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("folder", &World::folder), jsonutil::field("name", &World::name),
        jsonutil::field("lastPlayed", &World::lastPlayed), jsonutil::field("size", &World::size),
        jsonutil::field("mode", &World::mode), jsonutil::field("version", &World::version),
        jsonutil::field("path", &World::path), jsonutil::field("icon", &World::icon));
};

struct LevelInfo {
    std::optional<std::string> name;
    std::optional<std::int64_t> last_played;
    std::optional<std::string> mode;
    std::optional<std::string> version;
};

// Why a level.dat didn't read. Never shown to the user.
class LevelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// At most LEVEL_INFLATED bytes of the first gzip member in `compressed`. Throws LevelError.
std::string inflate_level(std::string_view compressed);
// The level data in inflated NBT. Throws LevelError.
LevelInfo parse_level(std::string_view nbt);
// The level data of a world folder's level.dat. Throws LevelError.
LevelInfo read_level(const fs::path& world);

// The worlds of a saves folder, newest first; empty when it can't be listed.
std::vector<World> list_in(const fs::path& saves);

fs::path saves_dir(std::string_view mc);    // instance folder / saves
fs::path backups_dir(std::string_view mc);  // data folder / backups / instance folder name
// The world folder a page names, checked: key, plain name, then that it is a folder. Throws
// UserError.
fs::path world_dir(std::string_view mc, std::string_view folder);

// Removes the working folders a killed launcher left in a saves folder.
void sweep_saves(const fs::path& saves);
// A new working folder "{prefix}{ms}" (or "-{n}" added) in `saves`, made by one mkdir so no two
// runs share it. Throws std::system_error.
fs::path make_working(const fs::path& saves, std::string_view prefix);

// --- Copying a world in (worlds_copy.cpp)

// How a world copy ended.
struct CopiedIn {
    enum class End { placed, vanished, taken };
    End end = End::placed;
    std::string name;  // the folder it took, when placed
};
// The n-th folder name (from 0) a copied world may take; nothing after the last.
using NameChoice = std::function<std::optional<std::string>(int n)>;
// Copies the world folder `from` into the existing folder `saves` through a working folder
// there, then moves it in whole under the first name `names` offers that is free at that
// moment: neither a kill nor a failure leaves part of a world under a world's name. Files are
// copied one by one, never over or through a link, session.lock left out; `step` gets each one's
// bytes. A source that is no folder anymore, before or during the copy, ends as vanished, and
// every name taken as taken; nothing of the copy is left then. A failed copy throws "Couldn't
// copy {shown}{path in the world}" with the system's error, the working folder removed.
CopiedIn copy_in(const fs::path& from, const fs::path& saves, const NameChoice& names, std::string_view shown,
                 const std::function<void(std::uint64_t bytes)>& step);

// The key the world commands name their instance by.
inline constexpr commands::Arg<std::string> MC{"mc"};

void world_open(std::string_view mc, const std::optional<std::string>& folder);
void world_delete(std::string_view mc, std::string_view folder);

// --- Backups and restore (worlds_backup.cpp)

// One archive in an instance's backups folder.
struct Backup {
    std::string file;
    std::string world;
    std::int64_t created = 0;
    std::uint64_t size = 0;
    std::string path;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("file", &Backup::file), jsonutil::field("world", &Backup::world),
        jsonutil::field("created", &Backup::created), jsonutil::field("size", &Backup::size),
        jsonutil::field("path", &Backup::path));
};

// The payload of "worlds://progress".
struct WorldProgress {
    std::string mc;
    std::string world;
    std::string op;  // "backup" or "restore"
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("mc", &WorldProgress::mc), jsonutil::field("world", &WorldProgress::world),
        jsonutil::field("op", &WorldProgress::op), jsonutil::field("done", &WorldProgress::done),
        jsonutil::field("total", &WorldProgress::total));
};

// The progress of one backup or restore, as "worlds://progress" events: the first call and
// the last (done = total) always emit, the others at most one every 100 ms.
class Progress {
public:
    void operator()(std::uint64_t done, std::uint64_t total) const;
    // The folder name later events carry: a restore that had to take another name.
    void set_world(std::string world) const;

    // Shared by the copies of one reporter: its texts, its clock and the last event's instant.
    struct State;
    std::shared_ptr<State> s;
};
Progress progress(std::string_view mc, std::string_view world, std::string_view op,
                  timing::Now now = timing::steady_now());

// The archive a page names in the instance's backups folder, checked. Throws UserError.
fs::path backup_file(std::string_view mc, std::string_view file);
// The world folder name an archive records (its first entry's first component), or nothing.
std::optional<std::string> backup_world(const fs::path& archive);
// The instance's backups, newest first; empty when the folder can't be read.
std::vector<Backup> list_backups(std::string_view mc);

// Writes the world's files (session.lock left out) to `archive` through "<archive>.part" and
// answers where it went: when the name was taken meanwhile, `next_name` gives another. Throws
// an internal error; nothing is left of the archive then.
fs::path zip_world(const fs::path& world, std::string_view folder, const fs::path& archive, const Progress& report,
                   const std::function<fs::path()>& next_name = {});
// Unpacks the archive's world `world` beside the existing worlds and moves it to `destination`,
// or to the next free "(restored)" name when that was taken meanwhile; answers where it went.
// Throws UserError when the archive holds no file of that world, an internal error otherwise;
// nothing is left in the saves folder then.
fs::path unzip_world(const fs::path& archive, std::string_view world, const fs::path& destination,
                     const Progress& report);

// Removes the temporary archives a killed launcher left in the backups folders.
void sweep_backups(const fs::path& backups_root);

}  // namespace worlds
