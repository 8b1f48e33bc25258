/*
 * Settles which process runs for a data folder with a file lock, and passes later launches to it
 * over a Unix socket beside the lock. claim() tries the lock without blocking: the winner binds
 * the socket, while a loser keeps sending its launch until it reads "ok" or its time is up.
 * listen() takes the descriptor that claim() left in LISTEN_FD, so it has to come second;
 * connections made in between wait in the kernel's backlog. It serves one connection at a time and
 * gives each launch a task of its own.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/jsonutil_read.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"

namespace single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tested before each read, so a line may run up to one 4096-byte buffer past it.
constexpr std::size_t MAX_MESSAGE = 64 * 1024;
constexpr auto HAND_OVER_TIME = 5s;

int LOCK_FD = -1;    // held for the life of the primary process
int LISTEN_FD = -1;

// One socket per data folder, so launchers with different data folders don't meet.
std::string slot_name(const fs::path& data_dir) {
    // The path's text is hashed, so two processes meet only when they spell the folder the same
    // way.
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : data_dir.string()) h = (h ^ c) * 1099511628211ull;
    return fmt::format("quarven-launcher-{:016x}", h);
}

sockaddr_un address_of(const fs::path& socket_path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto s = socket_path.string();
    // Copies at most one byte less than sun_path holds; the zeroed struct supplies the ending
    // null.
    std::memcpy(addr.sun_path, s.c_str(), std::min(s.size(), sizeof(addr.sun_path) - 1));
    return addr;
}

bool wait_readable(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (r < 0 && errno == EINTR);
    // A peer that hung up counts as readable too; the recv that follows then reports it.
    return r > 0;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // With MSG_NOSIGNAL a peer that has gone gives an error here instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one line (without its line feed) within the time limit.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (got.size() <= MAX_MESSAGE) {
        // Worked out anew for each read, so a peer that sends byte by byte can't renew the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms || !wait_readable(fd, left)) return std::nullopt;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        got.append(buf, static_cast<std::size_t>(n));
        if (const auto nl = got.find('\n'); nl != std::string::npos) return got.substr(0, nl);
    }
    return std::nullopt;
}

bool hand_over(const fs::path& socket_path, const Launch& self) {
    const auto addr = address_of(socket_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        // The compact dump escapes line feeds inside strings, so the only raw one is the
        // terminator. Arguments that aren't valid UTF-8 get replacement characters; the default
        // handler would throw.
        ok = send_all(fd, Json(self).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n") &&
             read_line(fd, HAND_OVER_TIME) == "ok";
    }
    ::close(fd);
    return ok;
}

void serve(int conn, const std::function<void(Launch)>& on_launch) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials; the peer can't choose them.
    if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        paths::log("Refused a second start from another user");
        return;
    }
    const auto line = read_line(conn, HAND_OVER_TIME);
    if (!line) return;
    Launch launch;
    try {
        launch = jsonutil::read<Launch>(jsonutil::parse(*line));
    } catch (const std::exception& e) {
        paths::log(fmt::format("Ignored a malformed second start: {}", e.what()));
        return;
    }
    // Answered before the launch is acted on, so the sender can end without waiting for that work.
    send_all(conn, "ok\n");
    tasks::spawn([on_launch, launch = std::move(launch)] { on_launch(launch); });
}

}  // namespace

Claim claim(const fs::path& data_dir, const Launch& self) {
    const auto dir = paths::runtime_dir();
    if (!dir) return Claim::primary;  // no private place for the socket: run on our own
    const std::string name = slot_name(data_dir);
    const fs::path lock_path = *dir / (name + ".lock");
    const fs::path socket_path = *dir / (name + ".sock");

    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return Claim::primary;
    // The kernel drops the lock when the process ends, even by a crash, so a lock file left behind
    // blocks nobody.
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
        LOCK_FD = lock;
        ::unlink(socket_path.c_str());  // left by a run that ended without cleaning up
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto addr = address_of(socket_path);
        // bind() creates the socket file under the umask, which belongs to the whole process and
        // so is put back at once.
        const mode_t old = ::umask(077);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        ::umask(old);
        // Without a socket this process is still primary: LISTEN_FD stays -1 and listen() does
        // nothing.
        if (bound && ::listen(fd, 16) == 0) LISTEN_FD = fd;
        else if (fd >= 0) ::close(fd);
        return Claim::primary;
    }
    ::close(lock);
    // The running process may still be between taking the lock and listening.
    const auto deadline = std::chrono::steady_clock::now() + HAND_OVER_TIME;
    // The deadline is tested only between attempts: one begun at 4.9 s can still wait its own 5 s
    // for the answer.
    while (std::chrono::steady_clock::now() < deadline) {
        if (hand_over(socket_path, self)) return Claim::handed_over;
        std::this_thread::sleep_for(50ms);
    }
    return Claim::unreachable;
}

void listen(std::function<void(Launch)> on_launch) {
    if (LISTEN_FD < 0) return;
    const int fd = LISTEN_FD;
    tasks::spawn([fd, on_launch = std::move(on_launch)] {
        while (true) {
            const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            serve(conn, on_launch);
            ::close(conn);
        }
    });
}

}  // namespace single_instance
