/*
 * Lists, opens and deletes the worlds in an instance's saves folder, and clears leftover working
 * folders at start-up. A page's key and folder name pass through world_dir, which answers with the
 * entry as it is named on disk. A delete first claims the instance folder, then renames the world
 * to a hidden working name and removes it there. Those working names tie the parts together: hide
 * and make_working create them, list_in skips them, and sweep_saves removes what is left of them.
 * The sweep is registered for the start phase, because it takes any working folder it finds as
 * abandoned.
 */
#include "world/worlds.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_tree.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "game/gamefiles.hpp"
#include "launch/state.hpp"
#include "shell/opener.hpp"

namespace worlds {
namespace {

constexpr const char* NOT_A_WORLD_FOLDER = "That doesn't look like a world folder.";
constexpr const char* WORLD_GONE = "That world isn't there anymore.";
constexpr const char* NOT_DELETED =
    "Couldn't delete everything in the world folder. Close anything that uses it and try again.";

// Any new kind of working folder needs its prefix here, or list_in could show it as a world and
// sweep_saves would leave it behind.
bool is_working_name(std::string_view name) {
    return name.starts_with(DELETING_PREFIX) || name.starts_with(RESTORING_PREFIX) || name.starts_with(IMPORTING_PREFIX);
}

// Renames the world in one step to a hidden sibling, so the list and the game never see half a
// world. The new name is taken exclusively; a clash moves on to the next counter. Nothing when
// a mount point inside keeps the world where it is.
std::optional<fs::path> hide(const fs::path& world) {
    // A first try could be ".deleting-1700000000000", and after a clash
    // ".deleting-1700000000000-1". The target has the same parent as the world, so the move is a
    // rename within one folder.
    const std::string stamp = std::string(DELETING_PREFIX) + std::to_string(timing::now_ms());
    for (int n = 0;; ++n) {
        const fs::path target = world.parent_path() / (n == 0 ? stamp : stamp + "-" + std::to_string(n));
        switch (files::move_aside(world, target)) {
            case files::Moved::done: return target;
            case files::Moved::taken:
                // This continue belongs to the for loop, not the switch, and tries the next
                // counter. After n = 1000 the clash is turned into EEXIST, so the throw below has
                // a cause to report.
                if (n < 1000) continue;
                errno = EEXIST;
                break;
            case files::Moved::failed:
                if (errno == EBUSY) return std::nullopt;
                break;
        }
        throw fs::filesystem_error("rename", world, target, std::error_code(errno, std::generic_category()));
    }
}

}  // namespace

std::vector<World> list_in(const fs::path& saves) {
    std::vector<World> out;
    std::error_code ec;
    fs::directory_iterator it(saves, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        // symlink_status looks at the entry itself, so a link to a folder isn't listed as a world.
        if (it->symlink_status(type_ec).type() != fs::file_type::directory || type_ec) continue;
        const fs::path w = it->path();
        std::string folder = text::path_text(w.filename());
        if (is_working_name(folder)) continue;
        std::error_code probe;
        const bool has_level = fs::is_regular_file(w / "level.dat", probe);
        // A folder counts as a world with a level.dat, or without one when it has a "region"
        // folder. Anything else in saves is left out.
        if (!has_level && !fs::is_directory(w / "region", probe)) continue;

        LevelInfo level;
        try {
            level = read_level(w);
        } catch (const std::exception&) {
            level = {};  // listed with the fallbacks
        }
        World world;
        // The name falls back to the folder, so this must come before folder is moved away on the
        // next line.
        world.name = level.name.value_or(folder);
        world.folder = std::move(folder);
        // Without a recorded time, the modification time of level.dat stands in, or that of the
        // folder when there is no level.dat.
        world.lastPlayed = level.last_played ? *level.last_played
                                             : static_cast<std::int64_t>(files::modified_ms(has_level ? w / "level.dat" : w));
        world.size = gamefiles::dir_size(w);
        world.mode = level.mode;
        world.version = level.version;
        world.path = text::path_text(w);
        if (fs::is_regular_file(w / "icon.png", probe)) world.icon = text::path_text(w / "icon.png");
        out.push_back(std::move(world));
    }
    std::stable_sort(out.begin(), out.end(), [](const World& a, const World& b) { return a.lastPlayed > b.lastPlayed; });
    return out;
}

fs::path saves_dir(std::string_view mc) { return paths::instance_dir(mc) / "saves"; }

fs::path backups_dir(std::string_view mc) { return paths::data_dir() / "backups" / paths::instance_folder(mc); }

fs::path world_dir(std::string_view mc, std::string_view folder) {
    gamefiles::check_mc(mc);
    // The name is checked before the folder is searched, so a malformed one gets its own message
    // rather than WORLD_GONE.
    if (!gamefiles::plain_name(folder) || !files::is_plain_relative(folder)) throw errors::UserError(NOT_A_WORLD_FOLDER);
    const fs::path saves = saves_dir(mc);
    // The list shows a name that isn't UTF-8 with U+FFFD: such a name is found by how it reads.
    const auto found = files::shown_entry(saves, folder, [](const fs::path& dir) {
        std::error_code ec;
        return fs::is_directory(dir, ec);
    });
    if (!found) throw errors::UserError(WORLD_GONE);
    // The path is built from the entry that was found, not from the page's text, since the two can
    // differ in bytes.
    return saves / *found;
}

void sweep_saves(const fs::path& saves) {
    std::error_code ec;
    // The paths are collected first and removed afterwards, because removing entries during the
    // iteration leaves open which ones it still visits. A folder that can't be removed whole is
    // logged and the others still get their turn.
    std::vector<fs::path> left;
    for (fs::directory_iterator it(saves, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (is_working_name(it->path().filename().native())) left.push_back(it->path());
    for (const fs::path& p : left) {
        const files::Removal removal = files::remove_tree(p);
        if (!removal.whole()) paths::log_quiet(fmt::format("Couldn't remove {}: {}", text::path_text(p), removal.text()));
    }
}

fs::path make_working(const fs::path& saves, std::string_view prefix) {
    const std::string stamp = std::string(prefix) + std::to_string(timing::now_ms());
    for (int n = 0;; ++n) {
        const fs::path dir = saves / (n == 0 ? stamp : fmt::format("{}-{}", stamp, n));
        // mkdir fails with EEXIST when the name exists, so success means this call made the
        // folder. Only a clash moves on to "-1", "-2" and so on, up to "-1000"; any other error is
        // thrown at once.
        if (::mkdir(dir.c_str(), 0777) == 0) return dir;
        // errno is saved first, since building the message could change it.
        const int err = errno;
        if (err != EEXIST || n >= 1000) files::throw_errno(err, fmt::format("Couldn't create {}", text::path_text(dir)));
    }
}

void world_open(std::string_view mc, const std::optional<std::string>& folder) {
    gamefiles::check_mc(mc);
    // No folder means the saves folder and "@backups" the backups folder; only other values are
    // checked as world names. The saves or backups folder may not exist yet, so it is created
    // below.
    const fs::path target = !folder ? saves_dir(mc) : *folder == "@backups" ? backups_dir(mc) : world_dir(mc, *folder);
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) throw errors::UserError("Couldn't create that folder.");
    if (!shell::opener().open(target)) throw errors::UserError(shell::open_failure(target, "Couldn't open the folder."));
}

void world_delete(std::string_view mc, std::string_view folder) {
    const fs::path dir = world_dir(mc, folder);
    if (launch::RUNNING.load() && launch::busy_with(mc))
        throw errors::UserError(fmt::format("Close Minecraft {} first, then delete the world.", mc));
    // Nothing that writes into the instance (a restore, an install) runs while the world goes.
    const auto hold = files::claim_folder(paths::instance_dir(mc));
    if (!hold) errors::user("{} is busy. Try again when it's done.", folder);
    // The world was found before the claim was held and may have gone since, so it is looked up
    // again.
    if (!files::lstat(dir)) throw errors::UserError(WORLD_GONE);
    // Logs the real reason and throws the fixed text, so no call to it returns.
    const auto failed = [&](const std::string& why) {
        paths::log(fmt::format("Deleting {}/{} failed: {}", mc, folder, why));
        throw errors::UserError(NOT_DELETED);
    };
    std::optional<fs::path> hidden;
    try {
        // A mount point inside keeps the world in place: the folders around it then stay listed.
        hidden = hide(dir);
    } catch (const fs::filesystem_error& e) {
        failed(e.code().message());
    }
    // When hide gave nothing, the world is removed where it stands.
    const files::Removal removal = files::remove_tree(hidden.value_or(dir), "level.dat");
    if (!removal.whole()) {
        // With a mount point left inside, the rest goes back under its old name, unless something
        // has taken that name. Other leftovers keep the hidden name, and the next start's sweep
        // tries them again.
        if (hidden && !removal.mounts.empty()) files::move_unless_taken(*hidden, dir);
        failed(removal.text());
    }
    paths::log(fmt::format("Deleted world {}/{}", mc, folder));
}

namespace {

void register_commands(commands::Table& table) {
    table.task("worlds_list", commands::page::instance_api("worldsList"), MC, [](const std::string& mc) {
        // Outside the try, so a bad key is an error for the page, while a listing that fails is an
        // empty list.
        gamefiles::check_mc(mc);
        try {
            return list_in(saves_dir(mc));
        } catch (const std::exception&) {
            return std::vector<World>{};
        }
    });
    table.task("world_open", commands::page::instance_api("worldOpen"), MC, commands::Opt<std::string>{"folder"},
               world_open);
    table.task("world_delete", commands::page::instance_api("worldDelete"), MC, commands::Arg<std::string>{"folder"},
               world_delete);
}

const commands::Registration REG_WORLDS(register_commands);

// Finishes removals, restores and backups a killed launcher left half done, before any world
// command.
void sweep_all() {
    std::error_code ec;
    for (fs::directory_iterator it(paths::data_dir() / "instances", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code type_ec;
        // A link in the instances folder is passed over, so the sweep doesn't follow it to remove
        // folders elsewhere.
        if (it->symlink_status(type_ec).type() == fs::file_type::directory && !type_ec)
            sweep_saves(it->path() / "saves");
    }
    sweep_backups(paths::data_dir() / "backups");
}

const commands::StepRegistration SWEEP(commands::Phase::start, 35, "world working folders", sweep_all);

}  // namespace

}  // namespace worlds
