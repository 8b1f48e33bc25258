// The content-updating flag, the snapshot an update run takes of an instance's content before
// it replaces anything, and putting that snapshot back. Includes only the kit, so whoever only
// reads the flag stays light.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace updates {

namespace fs = std::filesystem;

// Set while an update run or an undo is under way, in any instance: one at a time in the whole
// launcher. Taken only through Updating, so it is never left set.
inline std::atomic<bool> UPDATING{false};

// Holds UPDATING from a successful take until it goes: every way out clears it, a throw and an
// abandoned task included.
class Updating {
public:
    // Sets the flag with one exchange; nothing when it was already set (it stays set then).
    static std::optional<Updating> take();
    Updating(Updating&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    Updating& operator=(Updating&&) = delete;
    ~Updating();

private:
    Updating() = default;
    bool held_ = true;
};

// The snapshot folder in the instance folder, and its parts.
inline constexpr std::string_view ROLLBACK = ".quarven-rollback";
inline constexpr std::string_view ROLLBACK_FILES = "files";
inline constexpr std::string_view ROLLBACK_WHEN = "when";
// The names each content subfolder held when the snapshot was taken, "<subfolder>/<name>" each
// ended by a NUL byte (a file name may hold any other byte), written just before "when": a
// restore checks the snapshot against it, so one missing a file is never used.
inline constexpr std::string_view ROLLBACK_LIST = "list";
// A restore's own parts: live files the snapshot doesn't hold, moved aside until the restore
// is done; one "<subfolder>.done" file per folder already restored.
inline constexpr std::string_view ROLLBACK_ASIDE = "aside";

// The instance files a snapshot copies, relative to the instance folder, in order.
inline constexpr std::array<std::string_view, 4> INSTANCE_FILES = {".quarven-mods.json", ".quarven-packs.json",
                                                                    "options.txt", "config/iris.properties"};

// (snapshot subfolder, live folder): mods, resourcepack, shader, in the order of taking and
// restoring.
std::array<std::pair<std::string_view, fs::path>, 3> snapshot_folders(std::string_view mc);

// Replaces mc's snapshot: the regular files directly in each content folder are hard-linked
// (copied where a link fails), the instance files copied and the list of names written. It has
// no "when" yet, so no undo is offered or run for it until seal_snapshot: an update run seals it
// just before it first changes the instance, and a run that stops before that leaves nothing
// to undo. Throws the first file-system error; what was made so far stays.
void take_snapshot(std::string_view mc);
// Completes the snapshot taken last: writes "when", the time in milliseconds.
void seal_snapshot(std::string_view mc);

// Puts a complete snapshot back and removes it. A snapshot without a readable "when", without
// one of its three subfolders or without a file its list names is refused before anything live
// changes. Each content folder ends up with exactly the regular files it held then (its
// subfolders stay): the snapshot's files are linked (or copied) in under a temporary name and
// renamed over the live ones, and live files it doesn't hold are moved aside, so the snapshot
// stays whole and nothing live is deleted until every folder is back. A folder done is marked
// and skipped by a later run, so a restore that was killed or failed can simply run again. The
// instance files the snapshot holds replace the live ones through a temporary name, each under
// its file's lock. Throws the first failure; the snapshot then stays for another try.
void restore_snapshot(std::string_view mc);

// The time a snapshot's "when" text gives: a signed 64-bit decimal with an optional sign,
// white space around it ignored; nothing for any other text.
std::optional<std::int64_t> read_when(std::string_view text);

// Refuses while an install or launch has not started its game yet, and while this instance's
// job or game holds the launcher: "Close the game first, then update." when a game runs, else
// "Wait until the game has started or the install is done, then try again." (UserError).
void check_not_busy(std::string_view mc);

namespace test_hooks {
// Before each content file is linked into a snapshot; a throw stands for a failed link.
inline std::function<void(const fs::path&)> before_link;
// Before each file is copied into a snapshot; a throw stands for a failed copy.
inline std::function<void(const fs::path&)> before_copy;
// When a restore begins, on its blocking thread; a throw stands for a failed restore.
inline std::function<void()> before_restore;
// After each change a restore makes on disk.
inline std::function<void()> restore_step;
}  // namespace test_hooks

}  // namespace updates
