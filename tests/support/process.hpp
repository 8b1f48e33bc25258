// Runs a program as a child process with extra environment variables, for tests that need
// real processes (second start, stand-in games and servers).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

class Process {
public:
    // Starts argv[0] with argv; env entries are added to (or replace) this process's own.
    // Standard output and error go to files in the test's temporary folder. It runs in `cwd`
    // when given, else in this process's working folder. `program` is the file run when it
    // isn't argv[0] (a command line that names another program first).
    Process(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
            std::optional<std::filesystem::path> cwd = std::nullopt,
            std::optional<std::filesystem::path> program = std::nullopt);
    ~Process();  // kills the child when it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The exit code once it has ended within `limit`; -signal when a signal ended it.
    std::optional<int> wait(std::chrono::milliseconds limit);
    void signal(int sig);
    std::string out() const;  // standard output so far
    std::string err() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string out_path_, err_path_;
};

// The id of a process that has ended (and been reaped): one no running process holds.
pid_t ended_pid();

}  // namespace testkit
