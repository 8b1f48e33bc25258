// A hosted server's backups (zip archives in <server>/backups), their restore, and the
// scheduler that makes the scheduled backups and the daily restarts of running servers.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/tasks.hpp"
#include "hosting/hosting.hpp"

namespace hostadmin {

namespace fs = std::filesystem;

struct Backup {
    std::string file;
    std::uint64_t bytes = 0;
    std::int64_t created = 0;  // modification time, Unix milliseconds

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("file", &Backup::file),
                                                    jsonutil::field("bytes", &Backup::bytes),
                                                    jsonutil::field("created", &Backup::created));
};

struct NewBackup {
    std::vector<Backup> backups;
    std::vector<std::string> skipped;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("backups", &NewBackup::backups),
                                                    jsonutil::field("skipped", &NewBackup::skipped));
};

// One row of the file browser.
struct ServerFile {
    std::string name;  // invalid UTF-8 shown as U+FFFD
    bool dir = false;  // a link is not followed
    std::uint64_t bytes = 0;
    bool text = false;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("name", &ServerFile::name),
                                                    jsonutil::field("dir", &ServerFile::dir),
                                                    jsonutil::field("bytes", &ServerFile::bytes),
                                                    jsonutil::field("text", &ServerFile::text));
};

struct PlayerLists {
    std::vector<std::string> ops;
    std::vector<std::string> whitelist;
    std::vector<std::string> banned;
    bool whitelistOn = false;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("ops", &PlayerLists::ops),
                                                    jsonutil::field("whitelist", &PlayerLists::whitelist),
                                                    jsonutil::field("banned", &PlayerLists::banned),
                                                    jsonutil::field("whitelistOn", &PlayerLists::whitelistOn));
};

// The server's folder when its record loads; throws UserError "That server isn't there
// anymore." otherwise. Reads only.
fs::path check(std::string_view id);

// The server folder joined with `rel` when the text keeps inside it and doesn't name the record
// at its top; the folder itself for an empty text. Throws UserError "That server isn't there
// anymore." or "That file isn't in this server.". Looks at nothing on disk but the record.
fs::path inside(std::string_view id, std::string_view rel);

// Whether a name (or a path) ends in one of the editable text extensions, ASCII case ignored.
bool is_text(std::string_view name);

// The row of a folder entry, read without following a link; nothing when it is hidden (at the
// top of the server folder) or can't be examined.
std::optional<ServerFile> file_row(bool top, const fs::path& entry);
// Folders first, then by the names' lower-case forms, byte by byte. Stable.
void sort_files(std::vector<ServerFile>& rows);

// The "name" texts of a JSON array of objects, sorted by their lower-case forms (stable). Never
// fails: a missing, unreadable, too large or malformed file gives an empty list.
std::vector<std::string> names_in(const fs::path& file);
// The value the server sees for this key in <folder>/server.properties (its last entry);
// nothing without the file. Throws hosting::shown_props's UserError when it can't be read.
std::optional<std::string> property(const fs::path& folder, std::string_view key);

// The name unchanged when it holds no "/" or "\", no "..", has 4 bytes or more and ends with
// ".zip"; throws UserError "Unknown backup." otherwise.
std::string clean_backup(std::string_view name);

// The ".zip" entries of <folder>/backups, newest first (equal times keep the listing order).
// Never fails: an unreadable folder is an empty list.
std::vector<Backup> list_backups(const fs::path& folder);

// Zips the server folder into backups/<label><local time>.zip (a name taken already gets
// "-2", "-3"...) and answers the files that couldn't be opened. The archive is written as
// ".part" and appears under its name only when whole. Links are neither followed nor kept.
// Throws UserError with the sentence. Blocking.
std::vector<std::string> write_backup(const fs::path& folder, std::string_view label);

// Deletes every "auto-" backup after the newest max(keep, 1); others are never touched.
void prune_scheduled(const fs::path& folder, std::uint32_t keep);

// Replaces the server's files with the backup's. The old ones are kept aside until every new
// one is in, so a failure leaves the server as it was; after a kill, the next start's
// sweep_partial_backups makes it the old server or the restored one. Throws UserError with the
// sentence. Blocking.
void restore_blocking(const fs::path& folder, std::string_view file);

// One backup of the server in whatever state it is: a server with a process is told to stop
// saving around it. Backups of one server run one at a time. Answers the skipped files;
// throws UserError.
std::vector<std::string> backup_running(std::string_view id, std::string_view label);

// The schedule argument of hosting_set_schedule: an object, or an array read by position.
// Throws commands::ArgError.
hosting::Schedule read_schedule(const Json& value);

// The scheduler's memory: the minute of the day of the last restart action per server.
using Memory = std::map<std::string, int, std::less<>>;

// The scheduler's work for one server in one pass at minute m of the local day.
void run_schedule(const hosting::ServerConfig& record, int m, Memory& memory);
// One pass: the local time taken once, then every server with a process, newest first.
void schedule_pass(Memory& memory);

// Sleeps `wait` unless `exit` is cancelled first (false then).
using Sleep = std::function<bool(const tasks::Cancel& exit, tasks::Clock::duration wait)>;
inline constexpr std::chrono::seconds SCHEDULE_EVERY{20};
// Passes for ever, 20 seconds after the end of the last; ends when the process exits.
void start_scheduler(const Sleep& sleep = {});

// What killed runs left in every server folder. A restore whose new entries were all ready
// (the old ones all aside) is finished, any other is undone by moving back every old entry the
// top lacks; then every ".restore-" entry goes, but for a workspace whose entries couldn't all
// be moved back (kept, and logged). In the backups folder: ".part" archives and the zip
// library's temporaries beside them (regular files only). Never fails.
void sweep_partial_backups();

namespace test_hooks {
// How long a running server is given to write its worlds before the zip; zero: 4 seconds.
inline std::chrono::milliseconds settle{0};
// Asked before each new entry is moved into the server; false stands for a failed rename.
inline std::function<bool(std::string_view name)> move_in;
}  // namespace test_hooks

}  // namespace hostadmin
