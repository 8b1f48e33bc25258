/*
 * Starts a child with fork and execve, its output redirected to two files, and follows it by
 * polling waitpid. The wait that reaps the child stores its status; later waits, signals and the
 * destructor check that status first, so a reaped process id isn't used again. Output is read back
 * from the files, even while the child runs.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "support/testkit.hpp"

extern char** environ;

namespace testkit {

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> env,
                 std::optional<std::filesystem::path> cwd, std::optional<std::filesystem::path> program) {
    // Atomic, so children started from several threads still get distinct output files.
    static std::atomic<int> serial{0};
    const int n = serial++;
    out_path_ = (temp_root() / ("proc-" + std::to_string(n) + ".out")).string();
    err_path_ = (temp_root() / ("proc-" + std::to_string(n) + ".err")).string();

    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        const auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> env_strings;
    for (auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // These pointers refer into env_strings and argv, so neither may change before execve.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    const std::string file = program ? program->string() : argv.at(0);

    // The strings and arrays are ready by now: in a threaded program the child may make only
    // async-signal-safe calls until execve.
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The signal mask survives execve, so signals blocked in the starting thread would stay
        // blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (cwd && ::chdir(cwd->c_str()) != 0) ::_exit(126);
        ::execve(file.c_str(), args.data(), envp.data());
        ::_exit(127);
    }
}

Process::~Process() {
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // An exit with code 3 gives 3, an end by SIGKILL gives -9.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
            return status_;
        }
        // Checked after waitpid, so a limit of zero still polls once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Process::signal(int sig) {
    if (!status_) ::kill(pid_, sig);
}

std::string Process::out() const {
    try {
        return read_file(out_path_);
    } catch (...) {
        return {};
    }
}

std::string Process::err() const {
    try {
        return read_file(err_path_);
    } catch (...) {
        return {};
    }
}

pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    if (pid < 0) throw std::runtime_error("fork failed");
    // Reaping matters: a zombie would keep its id and still be found by kill.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return pid;
}

}  // namespace testkit
