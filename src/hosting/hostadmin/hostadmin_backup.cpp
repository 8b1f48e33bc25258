// Backups of a hosted server's folder: writing, listing, pruning and restoring the archives,
// the consistent backup of a running server, and the page's five commands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>

#include <fmt/format.h>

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
#include "hosting/hostadmin/hostadmin.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_info.hpp"
#include "hosting/hosting_run.hpp"
#include "hosting/hosting_templates.hpp"
#include "hosting/state.hpp"

namespace hostadmin {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view BACKUP_RECORD = "quarven-server.json";
constexpr std::string_view BACKUP_FOLDER = "backups";
constexpr std::string_view BACKUP_WORKSPACE = ".restore-";
constexpr std::string_view BACKUP_ASIDE = "-old";     // the old entries, during a restore
constexpr std::string_view BACKUP_INCOMING = "-new";  // the new entries, once all the old are aside
constexpr std::string_view BACKUP_REPLACE_FAILED = "Couldn't replace the server's files.";
constexpr std::string_view BACKUP_BAD_FILE = "That backup has a bad file in it.";
constexpr std::string_view BEFORE_RESTORE = "before-restore-";
constexpr auto BACKUP_SETTLE = 4s;
// An archive of no entries: the end record alone (libzip removes an empty archive instead).
constexpr std::string_view BACKUP_EMPTY_ZIP{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

// Names the server's launcher keeps for itself at the top of its folder.
bool backup_launcher_owned(std::string_view top) {
    return top == BACKUP_RECORD || top == BACKUP_FOLDER || top.starts_with(BACKUP_WORKSPACE);
}

std::string backup_local_stamp() {
    return timing::local_text(std::chrono::system_clock::to_time_t(timing::wall_now()), "%Y-%m-%d_%H-%M-%S");
}

// Archive names being written in this process: two backups in one second get "-2", "-3"...
std::mutex BACKUP_CLAIMS_LOCK;
std::set<fs::path> BACKUP_CLAIMED;

class BackupName {
public:
    BackupName(fs::path dir, std::string base) : dir_(std::move(dir)), base_(std::move(base)) { next(); }
    ~BackupName() {
        const std::lock_guard hold(BACKUP_CLAIMS_LOCK);
        BACKUP_CLAIMED.erase(zip_);
    }
    BackupName(const BackupName&) = delete;
    BackupName& operator=(const BackupName&) = delete;

    const fs::path& zip() const { return zip_; }
    fs::path part() const {
        fs::path p = zip_;
        p.replace_extension(".part");
        return p;
    }
    // The next name free on disk and in this process, held in place of the current one.
    void next() {
        const std::lock_guard hold(BACKUP_CLAIMS_LOCK);
        BACKUP_CLAIMED.erase(zip_);
        for (++n_;; ++n_) {
            const std::string stem = n_ == 1 ? base_ : fmt::format("{}-{}", base_, n_);
            fs::path zip = dir_ / (stem + ".zip");
            fs::path part = dir_ / (stem + ".part");
            if (BACKUP_CLAIMED.contains(zip) || files::lstat(zip) || files::lstat(part)) continue;
            BACKUP_CLAIMED.insert(zip);
            zip_ = std::move(zip);
            return;
        }
    }

private:
    fs::path dir_;
    std::string base_;
    unsigned n_ = 0;
    fs::path zip_;
};

files::Fd backup_open(const fs::path& path) {
    return files::Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// One mutex per server id for its backups (and restores), made on first use.
std::mutex& backup_lock_of(std::string_view id) {
    static std::mutex guard;
    static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>, std::less<>>();
    const std::lock_guard hold(guard);
    auto it = locks->find(id);
    if (it == locks->end()) it = locks->emplace(std::string(id), std::make_unique<std::mutex>()).first;
    return *it->second;
}

// A rename, or the move-in test hook's failure. An old entry holding a mount point isn't set
// aside: the mount would go with it, and later be removed with the old entries.
bool backup_rename(const fs::path& from, const fs::path& to, bool moving_in) {
    if (moving_in && test_hooks::move_in && !test_hooks::move_in(to.filename().native())) return false;
    if (moving_in) return ::rename(from.c_str(), to.c_str()) == 0;
    if (files::move_aside(from, to) == files::Moved::done) return true;
    if (errno == EBUSY)
        paths::log(fmt::format("Restore of hosted server {}: {}", text::path_text(from.parent_path().filename()),
                               files::Removal{0, files::mounts_below(from)}.text()));
    return false;
}

// The names in a folder; throws std::system_error when it can't be listed.
std::vector<std::string> backup_names(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(it->path().filename().native());
    if (ec) throw std::system_error(ec);
    return out;
}

void backup_remove_quietly(const fs::path& path) {
    files::remove_tree(path);  // a link goes, its target stays; a mount point stays whole
}

// What a full disk stopped, by the doing: a backup, or a restore (its backup of the files it
// replaces included).
std::string backup_no_space(std::string_view doing) {
    return errors::no_space(doing == "Restore" ? "the backup couldn't be restored." : "the server couldn't be backed up.");
}

// The failure worded for the page; the system's own words go to the log.
errors::UserError backup_failure(std::string_view doing, const fs::path& folder, const std::exception& e) {
    paths::log(fmt::format("{} of hosted server {}: {}", doing, text::path_text(folder.filename()), errors::chain(e)));
    if (errors::disk_full(e)) return errors::UserError(backup_no_space(doing));
    if (const auto* grown = dynamic_cast<const zipfile::Outgrown*>(&e))
        return errors::UserError(fmt::format("The backup's file {} is damaged.", grown->entry()));
    return errors::UserError(errors::shown(e));
}

std::chrono::milliseconds backup_settle() {
    return test_hooks::settle.count() > 0 ? test_hooks::settle : std::chrono::milliseconds(BACKUP_SETTLE);
}

}  // namespace

fs::path check(std::string_view id) {
    if (!hosting::load_config(id)) throw errors::UserError("That server isn't there anymore.");
    return hosting::server_dir(id);
}

std::string clean_backup(std::string_view name) {
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name.find("..") != std::string_view::npos || name.size() < 4 || !name.ends_with(".zip"))
        throw errors::UserError("Unknown backup.");
    return std::string(name);
}

std::vector<Backup> list_backups(const fs::path& folder) {
    std::vector<Backup> out;
    std::error_code ec;
    fs::directory_iterator it(folder / BACKUP_FOLDER, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = text::path_text(it->path().filename());
        if (name.size() < 4 || !name.ends_with(".zip")) continue;
        const auto st = files::stat(it->path());
        if (!st || st->modified < std::chrono::system_clock::time_point{}) continue;
        out.push_back({std::move(name), st->size, static_cast<std::int64_t>(st->modified_ms)});
    }
    std::stable_sort(out.begin(), out.end(), [](const Backup& a, const Backup& b) { return a.created > b.created; });
    return out;
}

namespace {

void make_backup_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !files::stat(dir) || !files::stat(dir)->directory)
        throw errors::UserError("Couldn't create the backups folder.");
}

// Adds the server folder's files to the archive, walking it without following links; the
// names that can't go in are added to `skipped`. Returns how many went in.
std::size_t add_backup_entries(zipfile::Writer& writer, const fs::path& folder, std::vector<std::string>& skipped) {
    std::size_t entries = 0;
    std::vector<std::string> stack{""};
    while (!stack.empty()) {
        const std::string rel_dir = std::move(stack.back());
        stack.pop_back();
        const fs::path at = rel_dir.empty() ? folder : folder / rel_dir;
        std::error_code ec;
        fs::directory_iterator it(at, ec);
        if (ec) errors::user("Couldn't read {}.", text::lossy_utf8(rel_dir));
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string raw = it->path().filename().native();
            const std::string shown = text::lossy_utf8(raw);
            if (rel_dir.empty() && backup_launcher_owned(raw)) continue;
            const std::string rel = rel_dir.empty() ? raw : rel_dir + "/" + raw;
            const std::string rel_shown = rel_dir.empty() ? shown : text::lossy_utf8(rel_dir) + "/" + shown;
            std::error_code type_ec;
            const auto type = it->symlink_status(type_ec).type();
            if (type_ec) continue;
            // A link is neither walked nor archived: no walk loops, nothing outside gets in.
            if (type == fs::file_type::directory) {
                stack.push_back(rel);
                continue;
            }
            if (type != fs::file_type::regular || raw == "session.lock") continue;
            // A name that can't be restored as it is (a backslash) stays out of the archive.
            if (!files::is_plain_relative(rel_shown)) {
                skipped.push_back(rel_shown);
                continue;
            }
            if (!backup_open(folder / rel).valid()) {
                skipped.push_back(rel_shown);
                continue;
            }
            writer.add_file(rel_shown, [path = folder / rel] {
                files::Fd fd = backup_open(path);
                if (!fd.valid()) files::throw_errno(errno, fmt::format("Couldn't read {}", path.filename().string()));
                return fd;
            });
            ++entries;
        }
    }
    return entries;
}

// Gives the finished archive its name, the next free one when that is taken.
void save_backup_part(const fs::path& part, BackupName& name) {
    for (int tries = 0;; ++tries) {
        const auto moved = files::move_unless_taken(part, name.zip());
        if (moved == files::Moved::done) break;
        if (moved == files::Moved::failed || tries >= 100) {
            ::unlink(part.c_str());
            throw errors::UserError("Couldn't save the backup.");
        }
        name.next();
    }
}

}  // namespace

std::vector<std::string> write_backup(const fs::path& folder, std::string_view label) {
    // The copy a restore makes first is part of the restore.
    const std::string_view doing = label == BEFORE_RESTORE ? "Restore" : "Backup";
    const fs::path dir = folder / BACKUP_FOLDER;
    make_backup_dir(dir);
    BackupName name(dir, std::string(label) + backup_local_stamp());
    const fs::path part = name.part();
    {
        const files::Fd created(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!created.valid()) {
            if (errno == ENOSPC || errno == EDQUOT) throw errors::UserError(backup_no_space(doing));
            throw errors::UserError("Couldn't create the backup.");
        }
    }

    std::vector<std::string> skipped;
    try {
        zipfile::Writer writer(part, 6);
        const std::size_t entries = add_backup_entries(writer, folder, skipped);
        if (entries == 0) {
            files::write_atomic(part, BACKUP_EMPTY_ZIP);
        } else {
            writer.close([] { return tasks::exiting().cancelled(); });
        }
    } catch (const errors::UserError&) {
        ::unlink(part.c_str());
        throw;
    } catch (const std::exception& e) {
        ::unlink(part.c_str());
        throw backup_failure(doing, folder, e);
    }

    save_backup_part(part, name);
    return skipped;
}

void prune_scheduled(const fs::path& folder, std::uint32_t keep) {
    std::size_t kept = 0;
    const std::size_t limit = std::max<std::uint32_t>(keep, 1);
    for (const Backup& b : list_backups(folder)) {
        if (b.file.size() < 5 || !b.file.starts_with("auto-")) continue;
        if (++kept <= limit) continue;
        ::unlink((folder / BACKUP_FOLDER / b.file).c_str());
    }
}

namespace {

// An archive entry a restore unpacks, and where.
struct RestoreEntry {
    std::uint64_t index;
    std::string rel;
    bool dir;
};

// Every name is checked before anything is written.
std::vector<RestoreEntry> plan_restore(zipfile::Reader& reader) {
    std::vector<RestoreEntry> plan;
    for (std::uint64_t i = 0; i < reader.count(); ++i) {
        const zipfile::Entry entry = reader.entry(i);
        if (entry.link) throw errors::UserError(std::string(BACKUP_BAD_FILE));
        const auto rel = hosting::safe_rel(entry.name);
        if (!rel || !files::is_plain_relative(rel->native())) throw errors::UserError(std::string(BACKUP_BAD_FILE));
        // What the launcher keeps for itself at the top is never taken from an archive.
        if (backup_launcher_owned(rel->begin()->native())) continue;
        plan.push_back({i, rel->native(), entry.is_dir()});
    }
    return plan;
}

// Moves the server folder's old entries aside and the unpacked workspace's entries in; on a
// failure what was moved goes back.
void swap_in_restored(const fs::path& folder, const fs::path& workspace, const fs::path& aside, const fs::path& incoming) {
    if (::mkdir(aside.c_str(), 0777) != 0) files::throw_errno(errno, aside.string());
    std::vector<std::string> old_names;
    for (auto& n : backup_names(folder))
        if (!backup_launcher_owned(n)) old_names.push_back(std::move(n));
    const std::vector<std::string> new_names = backup_names(workspace);

    std::vector<std::string> moved_aside;
    std::vector<std::string> moved_in;
    const auto put_back_old = [&] {
        for (const auto& n : moved_aside) ::rename((aside / n).c_str(), (folder / n).c_str());
    };
    const auto put_back = [&] {
        for (const auto& n : moved_in) ::rename((folder / n).c_str(), (incoming / n).c_str());
        ::rename(incoming.c_str(), workspace.c_str());
        put_back_old();
    };
    for (const auto& n : old_names) {
        if (!backup_rename(folder / n, aside / n, false)) {
            put_back_old();
            throw errors::UserError(std::string(BACKUP_REPLACE_FAILED));
        }
        moved_aside.push_back(n);
    }
    if (::rename(workspace.c_str(), incoming.c_str()) != 0) {
        put_back_old();
        throw errors::UserError(std::string(BACKUP_REPLACE_FAILED));
    }
    for (const auto& n : new_names) {
        if (!backup_rename(incoming / n, folder / n, true)) {
            put_back();
            throw errors::UserError(std::string(BACKUP_REPLACE_FAILED));
        }
        moved_in.push_back(n);
    }
}

}  // namespace

void restore_blocking(const fs::path& folder, std::string_view file) {
    std::optional<zipfile::Reader> reader;
    try {
        reader.emplace(folder / BACKUP_FOLDER / std::string(file));
    } catch (const std::exception&) {
        throw errors::UserError("That backup can't be read.");
    }
    if (reader->count() == 0) throw errors::UserError("That backup is empty.");

    std::vector<RestoreEntry> plan;
    try {
        plan = plan_restore(*reader);
    } catch (const errors::UserError&) {
        throw;
    } catch (const std::exception& e) {
        throw backup_failure("Restore", folder, e);
    }

    // The new entries are unpacked into the workspace, the old ones then moved aside, and the
    // workspace renamed to its "-new" name before the new entries move in: a start after a
    // kill undoes a restore that hadn't reached that rename and finishes one that had.
    const std::string pid = std::to_string(::getpid());
    const fs::path workspace = folder / (std::string(BACKUP_WORKSPACE) + pid);
    const fs::path aside = folder / (std::string(BACKUP_WORKSPACE) + pid + std::string(BACKUP_ASIDE));
    const fs::path incoming = folder / (std::string(BACKUP_WORKSPACE) + pid + std::string(BACKUP_INCOMING));
    // The "-new" folder goes last: a kill while the old entries are removed leaves the restore
    // one the next start finishes, never one it undoes over the new entries.
    const auto cleanup = [&] {
        for (const fs::path& p : {workspace, aside, incoming}) backup_remove_quietly(p);
    };
    cleanup();
    try {
        if (::mkdir(workspace.c_str(), 0777) != 0) files::throw_errno(errno, workspace.string());
        for (const RestoreEntry& p : plan) {
            if (p.dir) files::make_dirs_unlinked(workspace, p.rel);
            else reader->extract(p.index, workspace, p.rel);
        }

        // The old entries go aside, inside the server folder, so a failure can put them back.
        swap_in_restored(folder, workspace, aside, incoming);
    } catch (const errors::UserError&) {
        cleanup();
        throw;
    } catch (const std::exception& e) {
        cleanup();
        throw backup_failure("Restore", folder, e);
    }
    cleanup();
}

std::vector<std::string> backup_running(std::string_view id, std::string_view label) {
    // The server isn't deleted while its backup is written.
    const auto share = files::share_folder(check(id), tasks::exiting());
    if (!share) throw errors::UserError("Couldn't create the backup.");
    const fs::path folder = check(id);
    const std::lock_guard one_at_a_time(backup_lock_of(id));
    const bool active = hosting::status_of(id) != 0;
    if (active) {
        hosting::write_stdin(id, "save-off");
        hosting::write_stdin(id, "save-all flush");
        tasks::exiting().sleep(backup_settle());
    }
    std::vector<std::string> skipped;
    std::exception_ptr failure;
    try {
        skipped = write_backup(folder, label);
    } catch (const errors::UserError&) {
        failure = std::current_exception();
    } catch (const std::exception& e) {
        failure = std::make_exception_ptr(backup_failure("Backup", folder, e));
    }
    if (active) {
        try {
            hosting::write_stdin(id, "save-on");
        } catch (const std::exception&) {
            // the server keeps its saving off until told again; nothing more can be done
        }
    }
    if (failure) std::rethrow_exception(failure);
    return skipped;
}

hosting::Schedule read_schedule(const Json& value) {
    const auto refuse = [](const std::string& why) -> void {
        throw commands::ArgError(fmt::format("invalid args `schedule` for command `hosting_set_schedule`: {}", why));
    };
    Json object = value;
    if (value.is_array()) {
        if (value.size() > 3) refuse(fmt::format("invalid length {}, expected at most 3 elements", value.size()));
        constexpr const char* keys[] = {"backupHours", "keep", "restartHour"};
        object = Json::object();
        for (std::size_t i = 0; i < value.size(); ++i) object[keys[i]] = value[i];
    } else if (!value.is_object()) {
        refuse("expected an object or an array");
    }
    try {
        return jsonutil::read<hosting::Schedule>(object);
    } catch (const std::exception& e) {
        refuse(e.what());
    }
    return {};
}

namespace {

void recover_restore(const fs::path& folder) {
    std::vector<std::string> workspaces;
    try {
        for (auto& n : backup_names(folder))
            if (n.starts_with(BACKUP_WORKSPACE)) workspaces.push_back(std::move(n));
    } catch (const std::exception&) {
        return;
    }
    if (workspaces.empty()) return;
    const auto is_folder = [&](const std::string& n) {
        const auto st = files::lstat(folder / n);
        return st && st->directory;
    };
    // Moves back every entry of `from` the top lacks; false when one of them stays behind.
    const auto fill_top = [&](const std::string& from) {
        bool whole = true;
        std::vector<std::string> names;
        try {
            names = backup_names(folder / from);
        } catch (const std::exception&) {
            return false;
        }
        for (const auto& n : names) {
            if (files::lstat(folder / n)) continue;
            if (::rename((folder / from / n).c_str(), (folder / n).c_str()) != 0) whole = false;
        }
        return whole;
    };
    // Per restore: finished when its new entries were all ready, else undone. Its folders go
    // only once their entries are all in place; until the new ones are, the old ones stay too.
    std::set<std::string> kept;
    std::set<std::string> handled;  // the "-old" folders of finished restores
    bool finished = false;
    for (const auto& n : workspaces) {
        if (!n.ends_with(BACKUP_INCOMING) || !is_folder(n)) continue;
        finished = true;
        const std::string aside = n.substr(0, n.size() - BACKUP_INCOMING.size()) + std::string(BACKUP_ASIDE);
        handled.insert(aside);
        if (fill_top(n)) continue;
        kept.insert(n);
        if (is_folder(aside)) kept.insert(aside);
    }
    for (const auto& n : workspaces) {
        if (!n.ends_with(BACKUP_ASIDE) || handled.contains(n) || !is_folder(n)) continue;
        if (!fill_top(n)) kept.insert(n);
    }
    for (const auto& n : workspaces)
        if (!kept.contains(n)) backup_remove_quietly(folder / n);
    const std::string id = text::path_text(folder.filename());
    paths::log(fmt::format("{} an interrupted restore of hosted server {}", finished ? "Finished" : "Undid", id));
    for (const auto& n : kept)
        paths::log(fmt::format("Kept {} of hosted server {}: some of its files couldn't be moved back", text::lossy_utf8(n), id));
}

}  // namespace

void sweep_partial_backups() {
    std::error_code ec;
    fs::directory_iterator servers(paths::data_dir() / "hosted-servers", ec);
    for (; !ec && servers != fs::directory_iterator(); servers.increment(ec)) {
        std::error_code type_ec;
        if (servers->symlink_status(type_ec).type() != fs::file_type::directory) continue;
        recover_restore(servers->path());
        std::error_code list_ec;
        fs::directory_iterator it(servers->path() / BACKUP_FOLDER, list_ec);
        for (; !list_ec && it != fs::directory_iterator(); it.increment(list_ec)) {
            const std::string n = it->path().filename().native();
            const auto at = n.rfind(".part");
            if (at == std::string::npos || at == 0) continue;
            const std::string_view tail = std::string_view(n).substr(at + 5);
            // "x.part", or the zip library's "x.part.XXXXXX" beside it.
            const bool temporary = tail.size() == 7 && tail[0] == '.' &&
                                   std::all_of(tail.begin() + 1, tail.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
            if (!tail.empty() && !temporary) continue;
            std::error_code kind_ec;
            if (it->symlink_status(kind_ec).type() != fs::file_type::regular) continue;
            ::unlink(it->path().c_str());
        }
    }
}

namespace {

// The schedule key, read as read_schedule reads it (an object, or its values in field order).
struct ScheduleArg {
    std::string_view key;
    using Value = hosting::Schedule;
    static constexpr bool REQUIRED = true;
    hosting::Schedule read(const commands::Args& args) const { return read_schedule(args.required<Json>(key)); }
};

void register_backup_commands(commands::Table& table) {
    const commands::Arg<std::string> ID{"id"};
    const commands::Arg<std::string> BACKUP_FILE{"file"};
    table.task("hosting_backups", commands::page::hosting_api("backups"), ID,
               [](const std::string& id) { return list_backups(check(id)); });
    table.task("hosting_backup_create", commands::page::hosting_api("backupCreate"), ID, [](const std::string& id) {
        const fs::path folder = check(id);
        auto skipped = backup_running(id, "");
        paths::log(fmt::format("Backup made for hosted server {}, {} files in use left out", id, skipped.size()));
        return NewBackup{list_backups(folder), std::move(skipped)};
    });
    table.task("hosting_backup_delete", commands::page::hosting_api("backupDelete"), ID, BACKUP_FILE,
               [](const std::string& id, const std::string& file) {
        const fs::path folder = check(id);
        clean_backup(file);
        // A link goes, not what it leads to.
        if (::unlink((folder / BACKUP_FOLDER / file).c_str()) != 0) throw errors::UserError("Couldn't delete that backup.");
        return list_backups(folder);
    });
    table.task("hosting_backup_restore", commands::page::hosting_api("backupRestore"), ID, BACKUP_FILE,
               [](const std::string& id, const std::string& file) {
        const fs::path folder = check(id);
        if (hosting::status_of(id) != 0) throw errors::UserError("Stop the server first.");
        clean_backup(file);
        // Held for the whole restore, so no start can run on half-replaced files.
        auto claim = hosting::Busy::claim(id);
        if (!claim) {
            switch (claim.error()) {
                case hosting::Busy::Refused::process: throw errors::UserError("Stop the server first.");
                case hosting::Busy::Refused::installing: throw errors::UserError("The server is still being set up.");
                case hosting::Busy::Refused::held: throw errors::UserError(std::string(hosting::BUSY_TEXT));
            }
        }
        {
            const std::lock_guard one_at_a_time(backup_lock_of(id));
            write_backup(folder, BEFORE_RESTORE);
            restore_blocking(folder, file);
        }
        return list_backups(folder);
    });
    const ScheduleArg SCHEDULE{"schedule"};
    table.task("hosting_set_schedule", commands::page::hosting_api("setSchedule"), ID, SCHEDULE,
               [](const std::string& id, const hosting::Schedule& schedule) {
        if (!hosting::load_config(id)) throw errors::UserError("That server isn't there anymore.");
        if (schedule.backupHours > 168 || (schedule.restartHour && *schedule.restartHour > 23))
            throw errors::UserError("That schedule can't be used.");
        auto saved = hosting::update_config(id, [&](hosting::ServerConfig& c) {
            // A new interval counts from now, so its first backup comes one interval later.
            if (c.schedule.backupHours != schedule.backupHours) c.lastBackup = timing::now_ms();
            c.schedule = schedule;
        });
        return hosting::info(std::move(saved));
    });
}

const commands::Registration REG_HOSTADMIN_BACKUP(register_backup_commands);
const commands::StepRegistration HOSTADMIN_BACKUP_SWEEP(commands::Phase::start, 37, "hosted server backups",
                                                        sweep_partial_backups);

}  // namespace

}  // namespace hostadmin
