// Child processes: started from an argument array (no shell), with the launcher's environment,
// standard input on /dev/null (or a pipe) and both output streams on pipes; watched through a pidfd so a
// wait can also end on a stop request, a cancellation or a time limit.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/tasks.hpp"

namespace process {

namespace fs = std::filesystem;

struct Command {
    fs::path program;               // run as given: no search of PATH
    std::vector<std::string> args;  // after the program's own name
    fs::path cwd;                   // empty: the launcher's own
    bool own_group = false;         // a process group of its own, so kill() reaches what it starts
    bool kill_on_drop = false;      // dropping the Child kills (and reaps) a child that still runs
    bool pipe_in = false;           // standard input from a pipe whose write end take_in() gives
    // Set on top of the launcher's environment: a name given here replaces the inherited one.
    std::vector<std::pair<std::string, std::string>> env;
};

// How a reaped child ended.
struct Exit {
    enum class Kind { code, signal };
    Kind kind = Kind::code;
    int value = 0;
    bool success() const { return kind == Kind::code && value == 0; }
    // "exit code 1", "signal 9".
    std::string text() const;
};

enum class Waited { ended, stopped, cancelled, timed_out };

struct WaitFor {
    const tasks::StopReceiver* stop = nullptr;
    const tasks::Cancel* cancel = nullptr;
    std::optional<tasks::Clock::time_point> deadline;
};

class Child {
public:
    // Throws std::system_error with the system's error when the program can't be started
    // (missing, not executable, a bad working folder).
    static Child start(const Command& command);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // The read ends of the child's standard output and standard error; each can be taken once.
    files::Fd take_out() { return std::move(out_); }
    files::Fd take_err() { return std::move(err_); }
    // The write end of the child's standard input (with pipe_in; else invalid), non-blocking,
    // for write_within. Can be taken once.
    files::Fd take_in() { return std::move(in_); }

    // Until the child ends (it is not reaped), or one of the others comes first. A stop or a
    // cancellation that has already happened is seen at once.
    Waited wait(const WaitFor& what = {}) const;
    bool ended() const;
    // Reaps the ended child, waiting for it to end: absent when the wait failed. Again after
    // success answers the same.
    std::optional<Exit> reap();
    // Signals the child (its group too with own_group) unless it was reaped; false when the
    // signal reached neither.
    bool kill(int sig = 9) const;

private:
    Child() = default;
    pid_t pid_ = -1;
    files::Fd pidfd_;
    files::Fd in_, out_, err_;
    bool own_group_ = false;
    bool kill_on_drop_ = false;
    bool reaped_ = false;
    std::optional<Exit> exit_;
};

// Reads fd to its end, one line at a time through an 8 KiB buffer, and hands each line over
// decoded lossily (bad bytes as U+FFFD) with its line feed and carriage returns removed; a
// last line without a line feed is delivered too. A line longer than 1 MiB is handed over in
// pieces of that size, so a stream without line feeds can't grow the launcher without bound.
// Returns at the end of the stream or at a read error.
void read_lines(int fd, const std::function<void(std::string line)>& on_line);

// Writes all of `bytes` to a non-blocking descriptor, waiting while a full pipe takes nothing
// until `deadline`: 0, ETIMEDOUT, or the errno of the write. A reader that has gone is EPIPE,
// never a SIGPIPE for the launcher.
int write_within(int fd, std::string_view bytes, tasks::Clock::time_point deadline);

}  // namespace process
