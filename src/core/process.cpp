#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"

// Debian 12's <sys/pidfd.h> declares its functions without C linkage, so the calls go
// through syscall().
extern char** environ;

namespace process {
namespace {

struct Pipe {
    files::Fd read, write;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) files::throw_errno(errno, "pipe");
    return {files::Fd(fds[0]), files::Fd(fds[1])};
}

// Both spawn objects, destroyed on every way out.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string_view strip_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

Exit exit_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return {Exit::Kind::code, info.si_status};
    return {Exit::Kind::signal, info.si_status};
}

}  // namespace

std::string Exit::text() const {
    return kind == Kind::code ? fmt::format("exit code {}", value) : fmt::format("signal {}", value);
}

namespace {

// The child's signal mask and handlers, and its own process group when asked.
void spawn_signals(SpawnSetup& s, bool own_group) {
    // No blocked and no ignored signals, whatever start-up set here.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&s.attr, 0);
    }
    posix_spawnattr_setflags(&s.attr, flags);
}

// Standard input from a pipe or /dev/null, output and errors to the pipes' write ends, the
// working folder; nothing else goes over.
void spawn_streams(SpawnSetup& s, const Command& command, const Pipe& out, const Pipe& err, const std::optional<Pipe>& in) {
    if (in) {
        posix_spawn_file_actions_adddup2(&s.actions, in->read.get(), 0);
    } else {
        posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&s.actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&s.actions, err.write.get(), 2);
    // Only 0 to 2 go over: the launcher's sockets and files, close-on-exec or not, stay here.
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, command.cwd.c_str());
}

// The program and its arguments, null-terminated, pointing into `words`.
std::vector<char*> spawn_argv(const Command& command, std::vector<std::string>& words) {
    words.reserve(command.args.size() + 1);
    words.push_back(command.program.native());
    words.insert(words.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

// The inherited environment less the names given, then the given ones (kept in `added`),
// null-terminated.
std::vector<char*> spawn_envp(const Command& command, std::vector<std::string>& added) {
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        if (std::none_of(command.env.begin(), command.env.end(), [&](const auto& kv) { return kv.first == name; }))
            envp.push_back(*e);
    }
    added.reserve(command.env.size());
    for (const auto& [name, value] : command.env) added.push_back(name + "=" + value);
    for (auto& a : added) envp.push_back(a.data());
    envp.push_back(nullptr);
    return envp;
}

}  // namespace

Child Child::start(const Command& command) {
    SpawnSetup s;
    spawn_signals(s, command.own_group);

    Pipe out = make_pipe();
    Pipe err = make_pipe();
    std::optional<Pipe> in;
    if (command.pipe_in) {
        in.emplace(make_pipe());
        // The launcher's end never blocks a writer for good: write_within waits with a limit.
        if (::fcntl(in->write.get(), F_SETFL, O_NONBLOCK) != 0) files::throw_errno(errno, "fcntl");
    }
    spawn_streams(s, command, out, err, in);

    std::vector<std::string> words;
    const std::vector<char*> argv = spawn_argv(command, words);
    std::vector<std::string> added;
    const std::vector<char*> envp = spawn_envp(command, added);

    pid_t pid = -1;
    // glibc's posix_spawn reports a failed exec (or chdir) as its own result.
    const int spawned = ::posix_spawn(&pid, command.program.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
    if (spawned != 0) files::throw_errno(spawned, "spawn");

    Child child;
    child.pid_ = pid;
    child.own_group_ = command.own_group;
    child.kill_on_drop_ = command.kill_on_drop;
    child.out_ = std::move(out.read);
    child.err_ = std::move(err.read);
    if (in) child.in_ = std::move(in->write);
    // The child is ours and unreaped, so its pid can't name another process yet.
    child.pidfd_ = files::Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!child.pidfd_.valid()) {
        const int e = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        child.pid_ = -1;
        files::throw_errno(e, "pidfd_open");
    }
    return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      own_group_(other.own_group_),
      kill_on_drop_(other.kill_on_drop_),
      reaped_(other.reaped_),
      exit_(other.exit_) {}

Child::~Child() {
    if (pid_ < 0 || reaped_ || !kill_on_drop_) return;
    kill(SIGKILL);
    reap();
}

Waited Child::wait(const WaitFor& what) const {
    for (;;) {
        if (what.cancel && what.cancel->cancelled()) return Waited::cancelled;
        pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {what.stop ? what.stop->fd() : -1, POLLIN, 0}};
        // A Cancel has no descriptor: it is looked at every 50 ms.
        int timeout = what.cancel ? 50 : -1;
        if (what.deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*what.deadline - tasks::Clock::now()).count();
            timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left, 0))
                                  : static_cast<int>(std::clamp<long long>(left, 0, timeout));
        }
        const int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) return Waited::ended;  // nothing to wait on: reap() tells
        if (fds[0].revents) return Waited::ended;
        if (fds[1].revents) return Waited::stopped;
        if (what.deadline && tasks::Clock::now() >= *what.deadline) return Waited::timed_out;
    }
}

bool Child::ended() const {
    if (reaped_) return true;
    pollfd p{pidfd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

std::optional<Exit> Child::reap() {
    if (reaped_ || pid_ < 0) return exit_;
    siginfo_t info{};
    int r;
    while ((r = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED)) < 0 && errno == EINTR) {
    }
    if (r < 0) return std::nullopt;
    reaped_ = true;
    exit_ = exit_of(info);
    return exit_;
}

bool Child::kill(int sig) const {
    if (reaped_ || pid_ < 0) return false;
    // The group id is the child's pid, which stays ours until it is reaped. The child itself
    // is signalled through its pidfd too, in case it left the group.
    const bool group = own_group_ && ::kill(-pid_, sig) == 0;
    const bool self = ::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0) == 0;
    return group || self;
}

void read_lines(int fd, const std::function<void(std::string line)>& on_line) {
    constexpr std::size_t LONGEST = 1 << 20;
    char buf[8192];
    std::string pending;
    std::size_t searched = 0;  // bytes of pending known to hold no line feed
    for (bool more = true; more;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        more = n > 0;
        if (more) pending.append(buf, static_cast<std::size_t>(n));
        const std::string_view all = pending;
        std::size_t start = 0;
        for (;;) {
            const auto nl = all.find('\n', std::max(start, searched));
            const auto len = (nl == std::string_view::npos ? all.size() : nl) - start;
            if (len > LONGEST) {
                // A piece ends before a character's continuation bytes, so a cut makes no U+FFFD.
                std::size_t cut = LONGEST;
                while (cut > LONGEST - 3 && (static_cast<unsigned char>(all[start + cut]) & 0xC0) == 0x80) --cut;
                on_line(text::lossy_utf8(all.substr(start, cut)));
                start += cut;
                continue;
            }
            if (nl == std::string_view::npos) {
                // At the end a last line without a line feed is whole.
                if (!more && len > 0) on_line(text::lossy_utf8(strip_line_end(all.substr(start))));
                searched = all.size();
                break;
            }
            on_line(text::lossy_utf8(strip_line_end(all.substr(start, len))));
            start = nl + 1;
        }
        pending.erase(0, start);
        searched -= start;
    }
}

int write_within(int fd, std::string_view bytes, tasks::Clock::time_point deadline) {
    // SIGPIPE is held back on this thread while writing; one the write raised is taken back
    // before the mask goes, so the process never sees it.
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    int result = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            result = errno;
            break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - tasks::Clock::now()).count();
        if (left <= 0) {
            result = ETIMEDOUT;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
    if (result == EPIPE) {
        const timespec zero{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return result;
}

}  // namespace process
