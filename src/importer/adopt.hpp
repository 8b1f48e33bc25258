// Games found running that an earlier run of the launcher started: the record handed to the
// launch side, the one reader of a process's start time, and ending such a game by its id.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tasks.hpp"
#include "core/timing.hpp"

namespace adopt {

// A game process found running. The pair (pid, started) names it: the same id with another
// start time is another process.
struct Adopted {
    std::string mc;            // the installation key
    std::int64_t started = 0;  // start of the process, whole seconds since the Unix epoch
    std::uint32_t pid = 0;
};

// When the process with this id started, in whole seconds since the Unix epoch: field 22 of
// <proc>/<pid>/stat (clock ticks since boot) over the ticks per second, plus the boot time of
// <proc>/stat, read once per proc root. Nothing when no such process lives: missing, or ended
// and not yet reaped (state Z or X). Every reader of start times goes through it, so their
// answers agree.
std::optional<std::int64_t> start_time(std::uint32_t pid, const std::filesystem::path& proc = "/proc");
// The same from a stat line already read (`stat`, the whole of <proc>/<pid>/stat).
std::optional<std::int64_t> start_time_of(std::string_view stat, const std::filesystem::path& proc = "/proc");
// The fields of a stat line from field 3 on: those after the command name, whose closing
// bracket is the last in the line (the name may hold brackets and blanks).
std::vector<std::string_view> stat_fields(std::string_view stat);

// Sends SIGKILL to the process with this id when it lives and started at `started`. The check
// and the signal go through one pidfd, so an id the system hands to a new process in between
// is never signalled. True when the signal was sent. Blocking (reads /proc).
bool kill(std::uint32_t pid, std::int64_t started);

// One process as the scan sees it. Details that couldn't be read are unknown (empty
// arguments: none known).
struct Process {
    std::uint32_t pid = 0;
    std::int64_t started = 0;
    std::optional<std::uint32_t> uid;  // the real user id
    std::optional<std::string> exe;    // the executable's path
    std::optional<std::string> name;   // the process name ("comm")
    std::vector<std::string> args;     // the command line, the program first
    std::optional<std::string> cwd;    // the working folder
};

// The machine's processes, read from a proc tree (/proc unless a test hands it another).
// Kept between scans: a process's details are read once, keyed by its id and start time, so
// an id the system hands to a new process is read anew.
class ProcessTable {
public:
    explicit ProcessTable(std::filesystem::path proc = "/proc");
    // Every living process; those that ended are dropped.
    void refresh();
    const std::map<std::uint32_t, Process>& processes() const { return processes_; }

private:
    std::filesystem::path proc_;
    std::map<std::uint32_t, Process> processes_;
};

// Leading and trailing white space, then double quotes at both ends, then trailing "/"
// removed ("/" itself stays).
std::string normalize(std::string_view path);
// A command line stored as one argument, split into words as a shell would (quotes and
// backslashes; no expansion).
std::vector<std::string> split_words(std::string_view line);
// The value of an option: the argument after the name, or the rest of "name=value". The
// first argument of either form decides; a name that is the last argument has none.
std::optional<std::string> value_of(const std::vector<std::string>& args, std::string_view name);
// The installation key when folder is, or lies in, an instance folder under root.
std::optional<std::string> instance_of(std::string_view folder, std::string_view root);
// The version id of a client jar <root>/versions/<id>/<id>.jar on the class path.
std::optional<std::string> version_from_jar(const std::vector<std::string>& args, std::string_view root);

// Refreshes the table and picks the game to adopt: a Java process of this user (`uid`) whose
// command line shows a Minecraft client of this launcher's data folder; of several, the one
// started last. Blocking.
std::optional<Adopted> scan(ProcessTable& table, std::uint32_t uid);

// The adoption loop: a scan at once, then one 10 seconds after the last, skipped while the
// launcher is busy; what a scan finds goes to hand_over. Ends when `exit` is raised.
struct Loop {
    std::function<bool(Adopted)> hand_over;
    std::function<std::optional<Adopted>(ProcessTable&)> scan;  // defaults to this user's scan
    std::function<bool(const tasks::Cancel& exit, timing::Steady::duration wait)> sleep;  // false: exit
    tasks::Cancel exit = tasks::exiting();
};
void run(Loop loop);
// Runs the loop on the pool with the real scan and waits.
void start(std::function<bool(Adopted)> hand_over);

}  // namespace adopt
