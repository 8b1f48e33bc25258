// World backups: zip archives of one world in the instance's backups folder, their list, the
// restore beside the existing worlds and the removal of an archive.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <variant>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_tree.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "core/zipfile.hpp"
#include "game/gamefiles.hpp"
#include "instance/content_run_state.hpp"
#include "launch/state.hpp"
#include "shell/events.hpp"
#include "world/worlds.hpp"

namespace worlds {

// The mutex guards world and last, which change while a job runs; the copies of one Progress all
// point to the same State, so they share one name and one time limit.
struct Progress::State {
    std::mutex m;
    std::string mc, world, op;
    timing::Now now;
    timing::Steady::time_point last;
};

namespace {

using namespace std::chrono_literals;

constexpr const char* NOT_A_BACKUP = "That doesn't look like a backup.";
constexpr const char* BACKUP_GONE = "That backup isn't there anymore.";
constexpr const char* DAMAGED = "That backup is damaged or isn't a world backup.";
constexpr std::string_view PART = ".part";
// Renames into a name taken meanwhile try this many further names before giving up.
constexpr int MAX_PLACE_TRIES = 100;

using files::throw_errno;

// Moves `from` to `to` unless something already has that name. False for a taken name; any
// other failure throws.
bool move_unless_taken(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE makes the test for a free name and the rename one step. A check followed by
    // a plain rename could overwrite a file that appeared in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int err = errno;
    if (err == EEXIST) return false;
    throw_errno(err, fmt::format("Couldn't rename {} to {}", text::path_text(from), text::path_text(to)));
}

// --- Archive names: "{world}-{time}.zip", then "-2", "-3"... The names of backups still being
// written are held here, since their archives don't exist yet; one process holds the folder.

std::mutex CLAIMS_LOCK;
// Read and changed only under CLAIMS_LOCK. Each NameClaim keeps one path in it, its current one.
std::set<fs::path> CLAIMED;

// The longest name a folder entry may have, and what the archive's working files add to its
// name: ".part" while it is written, and the archive library's own ".XXXXXX" beside that.
constexpr std::size_t NAME_BYTES = 255;
// ".part" is 5 bytes and ".XXXXXX" is 7, so 12 bytes stay reserved.
constexpr std::size_t WORKING_ENDING = PART.size() + 7;

// "{safe}-{stamp}.zip", or with "-{n}" after the stamp; a safe form too long for its working
// files to be made is cut on a character boundary.
std::string archive_name(std::string_view safe, std::string_view stamp, unsigned n) {
    // The tail is built first because its length decides how much of the name fits. A 19-byte
    // stamp makes a 24-byte tail, which leaves 255 - 12 - 24 = 219 bytes for the world's name.
    // Only that name is cut; the stamp and the counter that keep archives apart stay whole.
    const std::string tail = n == 1 ? fmt::format("-{}.zip", stamp) : fmt::format("-{}-{}.zip", stamp, n);
    return std::string(text::first_bytes(safe, NAME_BYTES - WORKING_ENDING - tail.size())) + tail;
}

// Holds one archive name for as long as it lives, so two backups of one world in the same second
// get different names. It can't be copied, because the first copy to go would release the name for
// both. It must outlive the job that writes the archive.
class NameClaim {
public:
    NameClaim(fs::path dir, std::string safe, std::string stamp)
        : dir_(std::move(dir)), safe_(std::move(safe)), stamp_(std::move(stamp)) {
        next();
    }
    // By now the archive either exists, and next() finds it on disk, or the backup failed and the
    // name is free again.
    ~NameClaim() {
        const std::lock_guard hold(CLAIMS_LOCK);
        CLAIMED.erase(current_);
    }
    NameClaim(const NameClaim&) = delete;
    NameClaim& operator=(const NameClaim&) = delete;

    const fs::path& path() const { return current_; }

    // The next free name after the current one, held in its place.
    fs::path next() {
        const std::lock_guard hold(CLAIMS_LOCK);
        // The old name is released before the search. On the first call current_ is empty and
        // nothing is erased.
        CLAIMED.erase(current_);
        // n_ starts at 0 and is raised before use, so the first name has n = 1 and no counter, the
        // second ends in "-2". It isn't reset, so a later call doesn't come back to a name already
        // tried.
        for (++n_;; ++n_) {
            fs::path candidate = dir_ / archive_name(safe_, stamp_, n_);
            struct stat st{};
            // A name is free when no running backup holds it and nothing is found on disk. Another
            // program can still take it afterwards, which is why zip_world moves its archive
            // without replacing and asks for another name.
            if (CLAIMED.contains(candidate) || ::stat(candidate.c_str(), &st) == 0) continue;
            CLAIMED.insert(candidate);
            return current_ = std::move(candidate);
        }
    }

private:
    fs::path dir_;
    std::string safe_;
    std::string stamp_;
    unsigned n_ = 0;
    fs::path current_;
};

// Local time down to the second, written without colons or slashes, so it can be part of a file
// name.
std::string local_stamp() {
    return timing::local_text(std::chrono::system_clock::to_time_t(timing::wall_now()), "%Y-%m-%d_%H-%M-%S");
}

bool is_zip_name(std::string_view name) { return text::ends_with_ci(name, ".zip"); }

// "x.zip.part", and the library's own temporary beside it, "x.zip.part.XXXXXX".
bool is_partial_archive(std::string_view name) {
    constexpr std::string_view MARK = ".zip.part";
    if (name.ends_with(MARK)) return true;
    const auto at = name.rfind(".zip.part.");
    // MARK is 9 bytes, and a dot with six characters adds 7. "w.zip.part.a1B2c3" has 17 bytes with
    // the match at 1, and 17 - 1 = 16 fits. The exact length keeps the sweep from removing files
    // that merely contain ".zip.part." in their names.
    if (at == std::string_view::npos || name.size() - at != MARK.size() + 7) return false;
    const auto tail = name.substr(at + MARK.size() + 1);
    return std::all_of(tail.begin(), tail.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

files::Fd open_for_reading(const fs::path& world, const fs::path& rel) {
    auto fd = files::open_regular(world / rel, false);
    if (!fd) {
        const int err = fd.error();
        // The system's error is thrown here only to be caught at once, so that rethrow_with has a
        // current exception to put its message on.
        try {
            throw_errno(err, text::path_text(world / rel));
        } catch (...) {
            errors::rethrow_with(fmt::format("Couldn't read {}", text::path_text(rel)));
        }
    }
    return std::move(*fd);
}

void remove_quietly(const fs::path& dir) {
    files::remove_tree(dir);  // links inside go, their targets stay
}

const shell::Event<WorldProgress> PROGRESS{"worlds://progress", commands::page::instance_events("worldProgress")};

}  // namespace

// --- Progress

void Progress::operator()(std::uint64_t done, std::uint64_t total) const {
    // Held through the emit, so events leave one at a time and each carries a world name that
    // isn't changing meanwhile.
    const std::lock_guard hold(s->m);
    const auto t = s->now();
    // The last instant moves only when an event is sent. After one at 0 ms, calls at 40 and 90 ms
    // are dropped and one at 100 ms goes out. A call with done equal to total passes whatever the
    // time.
    if (done != total && t - s->last < 100ms) return;
    s->last = t;
    try {
        PROGRESS.emit(WorldProgress{s->mc, s->world, s->op, done, total});
    } catch (const std::exception&) {
        // the page misses one step; the work goes on
    }
}

void Progress::set_world(std::string world) const {
    const std::lock_guard hold(s->m);
    s->world = std::move(world);
}

Progress progress(std::string_view mc, std::string_view world, std::string_view op, timing::Now now) {
    auto state = std::make_shared<Progress::State>();
    state->mc = mc;
    state->world = world;
    state->op = op;
    state->last = now() - 1s;  // so the first call always emits
    // The clock is moved into the state only after the line above has called it.
    state->now = std::move(now);
    return Progress{std::move(state)};
}

// --- Finding and listing archives

fs::path backup_file(std::string_view mc, std::string_view file) {
    gamefiles::check_mc(mc);
    // Only names ending in ".zip" pass, so a ".part" file still being written can't be restored or
    // deleted through this gate.
    if (!gamefiles::plain_name(file) || !is_zip_name(file)) throw errors::UserError(NOT_A_BACKUP);
    const fs::path backups = backups_dir(mc);
    // The folder is searched for the entry that reads like the page's text, and the path is built
    // from its real name.
    const auto found = files::shown_entry(backups, file, files::is_regular);
    if (!found) throw errors::UserError(BACKUP_GONE);
    return backups / *found;
}

std::optional<std::string> backup_world(const fs::path& archive) {
    try {
        const zipfile::Reader reader(archive);
        if (reader.count() == 0) return std::nullopt;
        std::string name = reader.entry(0).name;
        // Backslashes become slashes first, so "Home\level.dat" and "Home/level.dat" both give
        // "Home". A name without a separator is taken whole.
        std::replace(name.begin(), name.end(), '\\', '/');
        name = name.substr(0, name.find('/'));
        // The name comes from inside the archive and later becomes part of a path, so it has to
        // pass the same plain-name test as a name from a page.
        if (!gamefiles::plain_name(name)) return std::nullopt;
        return name;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<Backup> list_backups(std::string_view mc) {
    std::vector<Backup> out;
    std::error_code ec;
    fs::directory_iterator it(backups_dir(mc), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        // Links and folders are left out, whatever their names end in.
        if (it->symlink_status(type_ec).type() != fs::file_type::regular || type_ec) continue;
        std::string name = text::path_text(it->path().filename());
        if (!is_zip_name(name)) continue;
        const auto st = files::lstat(it->path());
        if (!st) continue;
        Backup b;
        if (auto world = backup_world(it->path())) {
            b.world = std::move(*world);
        } else {
            // An archive that names no world is still listed, under its file name without the
            // ending: "Home.zip.zip" becomes "Home". rest only views name, so its text is copied
            // into the record before name is moved away.
            std::string_view rest = name;
            while (rest.ends_with(".zip")) rest.remove_suffix(4);
            b.world = rest;
        }
        b.created = static_cast<std::int64_t>(st->modified_ms);
        b.size = st->size;
        b.path = text::path_text(it->path());
        b.file = std::move(name);
        out.push_back(std::move(b));
    }
    std::stable_sort(out.begin(), out.end(), [](const Backup& a, const Backup& b) { return a.created > b.created; });
    return out;
}

// --- Writing and unpacking

fs::path zip_world(const fs::path& world, std::string_view folder, const fs::path& archive, const Progress& report,
                   const std::function<fs::path()>& next_name) {
    // The file list is fixed before writing starts, so the total that progress counts against
    // doesn't change. It counts files, not bytes.
    std::vector<fs::path> rels;
    for (fs::path& rel : gamefiles::walk_files(world))
        if (rel.filename() != "session.lock") rels.push_back(std::move(rel));
    // Only what is written counts, so the last file always reports done = total.
    const std::uint64_t total = rels.size();

    // The archive grows under this name and gets its real one only when complete, so list_backups
    // doesn't show a half-written one.
    const fs::path part = archive.string() + std::string(PART);
    {
        // O_NOFOLLOW refuses a link waiting under this name, and O_TRUNC empties an old leftover.
        // The descriptor closes at the end of this block, before the writer is given the path.
        files::Fd created(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!created.valid()) {
            const int err = errno;
            try {
                throw_errno(err, text::path_text(part));
            } catch (...) {
                errors::rethrow_with(fmt::format("Couldn't create {}", text::path_text(part)));
            }
        }
    }
    try {
        zipfile::Writer writer(part, 6);
        // The world's folder is added before any file because backup_world takes the world's name
        // from the first entry.
        writer.add_dir(fmt::format("{}/", folder));
        std::uint64_t done = 0;
        for (const fs::path& rel : rels) {
            std::string name = text::path_text(rel);
            std::replace(name.begin(), name.end(), '\\', '/');
            // The opener holds its own copy of rel, while world, report and done are borrowed and
            // have to live until the writer is finished.
            writer.add_file(fmt::format("{}/{}", folder, name), [&world, rel] { return open_for_reading(world, rel); },
                            [&report, &done, total] { report(++done, total); });
        }
        writer.close([] { return tasks::exiting().cancelled(); });
    } catch (...) {
        ::unlink(part.c_str());
        throw;
    }

    fs::path target = archive;
    try {
        // The first try uses the name that was asked for, then up to 100 more come from next_name.
        // Without a next_name, the first clash is already the failure.
        for (int tries = 0; !move_unless_taken(part, target); ++tries) {
            if (!next_name || tries >= MAX_PLACE_TRIES)
                throw_errno(EEXIST, fmt::format("Couldn't rename {} to {}", text::path_text(part), text::path_text(target)));
            target = next_name();
        }
    } catch (...) {
        ::unlink(part.c_str());
        throw;
    }
    return target;
}

namespace {

// A backup entry of the world, and where it goes below the world's folder.
struct WorldUnzipEntry {
    // The entry's position in the archive, by which extract finds it again later.
    std::uint64_t index;
    std::string rel;
    bool dir;
};

struct WorldUnzipPlan {
    std::vector<WorldUnzipEntry> entries;
    std::uint64_t files_total = 0;
    std::uint64_t declared = 0;  // the files' sizes as the archive states them
};

// Reads only the entry list and unpacks nothing, so an archive without usable files is turned down
// before a working folder exists.
WorldUnzipPlan plan_world_unzip(zipfile::Reader& reader, std::string_view world) {
    WorldUnzipPlan plan;
    // The slash belongs to the prefix: for the world "Home" it keeps "Homeland/level.dat" out.
    const std::string prefix = std::string(world) + "/";
    for (std::uint64_t i = 0; i < reader.count(); ++i) {
        const zipfile::Entry e = reader.entry(i);
        if (e.link || !e.name.starts_with(prefix)) continue;
        std::string rel = e.name.substr(prefix.size());
        const bool dir = e.is_dir();
        // A folder entry ends in a slash, which goes before the name is checked: "Home/region/"
        // becomes "region". The world's own entry "Home/" is already empty here.
        if (dir && !rel.empty()) rel.pop_back();
        // The world's own entry, and every name that isn't plain below it, are passed over.
        if (rel.empty() || !files::is_plain_relative(rel)) continue;
        if (!dir) {
            ++plan.files_total;
            plan.declared += e.size;
        }
        plan.entries.push_back({i, std::move(rel), dir});
    }
    return plan;
}

// Turns down a backup that can't fit before anything is unpacked. When the free space can't be
// asked, the restore goes on and a full disk shows up while writing.
void check_world_room(const fs::path& saves, std::uint64_t declared) {
    struct statvfs vfs{};
    if (::statvfs(saves.c_str(), &vfs) == 0) {
        // f_bavail counts the blocks an unprivileged process may use, in units of f_frsize: 1000
        // blocks of 4096 bytes are 4,096,000 bytes. A backup of exactly that size passes, one byte
        // more fails with ENOSPC.
        const std::uint64_t free = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
        if (declared > free)
            errors::fail_os_with(
                fmt::format("The backup holds {} bytes but only {} bytes are free in {}", declared, free, text::path_text(saves)),
                ENOSPC);
    }
}

}  // namespace

fs::path unzip_world(const fs::path& archive, std::string_view world, const fs::path& destination,
                     const Progress& report) {
    std::optional<zipfile::Reader> reader;
    try {
        // Each entry is held to its declared size; their sum is checked against the free space.
        reader.emplace(archive, std::numeric_limits<std::uint64_t>::max());
    } catch (const zipfile::Error&) {
        errors::rethrow_with("The backup is damaged.");
    }

    const WorldUnzipPlan plan = plan_world_unzip(*reader, world);
    const std::uint64_t files_total = plan.files_total;
    // Folder entries alone aren't enough: a restore needs at least one file of the world.
    if (files_total == 0) throw errors::UserError(DAMAGED);

    const fs::path saves = destination.parent_path();
    check_world_room(saves, plan.declared);

    // Made in the saves folder itself, so the finished world gets its place by one rename. Until
    // then its prefix keeps it out of list_in, and a killed restore is cleared by sweep_saves.
    const fs::path restoring = make_working(saves, RESTORING_PREFIX);
    fs::path target = destination;
    try {
        std::uint64_t done = 0;
        for (const WorldUnzipEntry& p : plan.entries) {
            if (p.dir) {
                files::make_dirs_unlinked(restoring, p.rel);
                continue;
            }
            reader->extract(p.index, restoring, p.rel);
            // The last step is reported once the world is in place, under the name it got.
            if (++done < files_total) report(done, files_total);
        }
        for (int tries = 0; !move_unless_taken(restoring, target); ++tries) {
            // Asked for again after each clash, so it takes account of what is in the folder now.
            // Getting the same name back means that it looks free and yet the rename calls it
            // taken; more tries wouldn't help, so this ends the loop.
            const fs::path next = saves / gamefiles::unique_name(saves, world, "restored");
            if (tries >= MAX_PLACE_TRIES || next == target)
                throw_errno(EEXIST, fmt::format("Couldn't rename {} to {}", text::path_text(restoring), text::path_text(target)));
            target = next;
        }
    } catch (...) {
        // Left behind, the folder would hold a level.dat the game lists as a world.
        remove_quietly(restoring);
        throw;
    }
    // The name goes in before the last report, so the event with done = total carries the folder
    // the world really got.
    report.set_world(text::path_text(target.filename()));
    report(files_total, files_total);
    return target;
}

// Must run before any backup starts, since a ".part" file in use looks the same as an abandoned
// one. Finished archives are left alone.
void sweep_backups(const fs::path& backups_root) {
    std::error_code ec;
    for (fs::directory_iterator it(backups_root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() != fs::file_type::directory || type_ec) continue;
        std::error_code inner;
        // Collected first and unlinked afterwards, so the folder doesn't change under the
        // iterator.
        std::vector<fs::path> left;
        for (fs::directory_iterator f(it->path(), inner); !inner && f != fs::directory_iterator(); f.increment(inner)) {
            std::error_code file_ec;
            if (f->symlink_status(file_ec).type() == fs::file_type::regular && !file_ec &&
                is_partial_archive(f->path().filename().native()))
                left.push_back(f->path());
        }
        for (const fs::path& p : left)
            if (::unlink(p.c_str()) != 0) {
                const int err = errno;
                paths::log_quiet(fmt::format("Couldn't remove {}: {}", text::path_text(p), errors::os_text(err)));
            }
    }
}

// --- Commands

namespace {

// A blocking job's outcome: its answer, or the failure it ended with. The future itself fails
// only when the job could not run to its end.
template <typename T>
using Outcome = std::variant<T, std::exception_ptr>;

// Runs the job elsewhere and hands back a future. A UserError travels through the future, as its
// text is already meant for the user; any other exception comes back as a value, so the caller can
// log its whole chain and pick a message.
template <typename F>
auto on_blocking_thread(F&& job) {
    using T = std::invoke_result_t<F>;
    return tasks::run([job = std::forward<F>(job)]() -> Outcome<T> {
        try {
            return job();
        } catch (const errors::UserError&) {
            throw;
        } catch (...) {
            return std::current_exception();
        }
    });
}

// Checks the world, takes the instance share, claims a name and then waits while zip_world writes.
// The share lasts until the function returns, so it covers the whole reading of the world.
Backup world_backup(const std::string& mc, const std::string& folder) {
    const fs::path dir = world_dir(mc, folder);
    if (launch::RUNNING.load() && launch::busy_with(mc))
        errors::user("Close Minecraft {} first, so the world is saved completely.", mc);
    // The world isn't deleted while it is read.
    const auto share = mods::instance_share(mc, tasks::exiting());
    if (!share) throw errors::UserError("Couldn't back up the world.");
    // Waiting for the share can take time in which the world is deleted, so it is looked up again
    // once the share is held.
    if (!files::lstat(dir)) throw errors::UserError("That world isn't there anymore.");
    const fs::path backups = backups_dir(mc);
    std::error_code ec;
    fs::create_directories(backups, ec);
    if (ec) throw errors::UserError("Couldn't create the backups folder.");

    // The world's name is made fit for a file name here; the archive's entries and the answer keep
    // the real folder name.
    NameClaim name(backups, gamefiles::file_safe(folder), local_stamp());
    const Progress report = progress(mc, folder, "backup");
    // The job borrows dir, name and report by reference, so get() has to be called before this
    // function ends. If the claimed name was taken meanwhile, name.next() supplies another from
    // the job's thread.
    auto job = on_blocking_thread([&] { return zip_world(dir, folder, name.path(), report, [&] { return name.next(); }); });
    Outcome<fs::path> outcome;
    try {
        outcome = job.get();
    } catch (const std::exception&) {
        throw errors::UserError("Couldn't back up the world.");
    }
    if (auto* failure = std::get_if<std::exception_ptr>(&outcome)) {
        // The log gets the full chain of causes, the user one of two short texts. A full disk is
        // told apart because closing programs wouldn't help there.
        paths::log(fmt::format("Backup of {}/{} failed: {}", mc, folder, errors::chain(*failure)));
        if (errors::disk_full(*failure)) throw errors::UserError(errors::no_space("the world couldn't be backed up."));
        throw errors::UserError("Couldn't back up the world. Close anything that uses its files and try again.");
    }
    const fs::path archive = std::get<fs::path>(outcome);
    paths::log(fmt::format("Backed up {}/{} to {}", mc, folder, text::path_text(archive)));

    Backup b;
    b.file = text::path_text(archive.filename());
    b.world = folder;
    // If the new archive can't be examined, the backup still counts as made, and its time and size
    // stay 0.
    if (const auto st = files::stat(archive)) {
        b.created = static_cast<std::int64_t>(st->modified_ms);
        b.size = st->size;
    }
    b.path = text::path_text(archive);
    return b;
}

// Unpacks an archive next to the existing worlds and answers with the folder name it got. It
// doesn't replace a world: the target is chosen free, and the final move refuses a taken name.
std::string world_restore(const std::string& mc, const std::string& file) {
    const fs::path archive = backup_file(mc, file);
    if (launch::RUNNING.load() && launch::busy_with(mc))
        errors::user("Close Minecraft {} first, then restore the world.", mc);
    const auto world = backup_world(archive);
    if (!world) throw errors::UserError(DAMAGED);
    // A delete of the instance waits for the restore to end, and one that came first leaves
    // nothing to restore into.
    const auto share = mods::instance_share(mc, tasks::exiting());
    if (!share) throw errors::UserError("Couldn't restore the world.");
    const fs::path saves = saves_dir(mc);
    std::error_code ec;
    fs::create_directories(saves, ec);
    if (ec) throw errors::UserError("Couldn't create the saves folder.");

    // Picked before unpacking so progress events have a name from the start. If it is taken in the
    // meantime, unzip_world picks another and tells the reporter.
    const std::string target = gamefiles::unique_name(saves, *world, "restored");
    const Progress report = progress(mc, target, "restore");
    auto job = on_blocking_thread([&] { return unzip_world(archive, *world, saves / target, report); });
    Outcome<fs::path> outcome;
    try {
        // Lets the DAMAGED text of unzip_world reach the user as it is; the broader catch below
        // would replace it with the general one.
        outcome = job.get();
    } catch (const errors::UserError&) {
        throw;
    } catch (const std::exception&) {
        throw errors::UserError("Couldn't restore the world.");
    }
    if (auto* failure = std::get_if<std::exception_ptr>(&outcome)) {
        paths::log(fmt::format("Restore of {} failed: {}", text::path_text(archive), errors::chain(*failure)));
        if (errors::disk_full(*failure)) throw errors::UserError(errors::no_space("the world couldn't be restored."));
        throw errors::UserError("Couldn't restore the world. The backup may be damaged.");
    }
    // The name is read from the path unzip_world returned, since it can differ from target.
    std::string placed = text::path_text(std::get<fs::path>(outcome).filename());
    paths::log(fmt::format("Restored {} into {}/{}", file, mc, placed));
    return placed;
}

void world_backup_delete(const std::string& mc, const std::string& file) {
    const fs::path archive = backup_file(mc, file);
    // unlink removes the entry itself: if it is a link, the file behind it stays.
    if (::unlink(archive.c_str()) != 0) throw errors::UserError("Couldn't delete the backup.");
    paths::log(fmt::format("Deleted backup {}/{}", mc, file));
}

const commands::Arg<std::string> FILE_NAME{"file"};

void register_backup_commands(commands::Table& table) {
    table.task("world_backup", commands::page::instance_api("worldBackup"), MC, commands::Arg<std::string>{"folder"},
               world_backup);
    table.task("world_backups", commands::page::instance_api("worldBackups"), MC, [](const std::string& mc) {
        gamefiles::check_mc(mc);
        try {
            // The job gets its own copy of the key. Whatever goes wrong while listing ends as an
            // empty list, but a bad key has already been thrown above.
            return tasks::run([mc] { return list_backups(mc); }).get();
        } catch (const std::exception&) {
            return std::vector<Backup>{};
        }
    });
    table.task("world_restore", commands::page::instance_api("worldRestore"), MC, FILE_NAME, world_restore);
    table.task("world_backup_delete", commands::page::instance_api("worldBackupDelete"), MC, FILE_NAME,
               world_backup_delete);
}

const commands::Registration REG_WORLDS_BACKUP(register_backup_commands);

}  // namespace

}  // namespace worlds
