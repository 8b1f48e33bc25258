// The client of Discord's local connection.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/jsonutil.hpp"
#include "desktop/discord.hpp"

namespace discord {
namespace {

constexpr int SOCKET_NUMBERS = 10;
constexpr std::size_t HEADER_BYTES = 8;

// Shared by the clients of the process and atomic, so two of them never put the same number on a
// command. The first command carries "1".
std::atomic<std::uint64_t> NONCE{0};

// Shifting puts the lowest byte first whatever the machine's own byte order: 258 becomes 02 01 00
// 00.
void put_u32(char* out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out[k] = static_cast<char>((v >> (8 * k)) & 0xff);
}

// Takes unsigned bytes because a signed char of 0x80 or more would widen with its upper bits set
// and overwrite the other three.
std::uint32_t get_u32(const unsigned char* in) {
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
}

// Only a socket of this user, not a link or anything else someone put there.
bool ours(const std::string& path) {
    struct stat st {};
    // lstat judges the name itself, so a link fails S_ISSOCK instead of being followed. A missing
    // path returns here too, which is how connect() passes over numbers nobody uses.
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

// The process at the other end runs as this user.
bool peer_is_us(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials for the connected socket, so they tell who is behind
    // it, while ours() sees no more than the owner of the file.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == ::geteuid();
}

files::Fd open_socket(const std::string& path, std::chrono::milliseconds limit) {
    sockaddr_un addr{};
    // sun_path needs a closing zero byte, which the zeroed struct supplies as long as the path is
    // shorter than the array. With Linux's 108 bytes, a path of 107 still fits.
    if (path.size() >= sizeof addr.sun_path) return {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    files::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    const auto ms = limit.count();
    // Bounds blocking sends; reads get their limit from poll in read_frame. 1500 ms splits into 1
    // s and 500000 µs. A limit of 0 would mean no send timeout at all.
    const timeval tv{.tv_sec = static_cast<time_t>(ms / 1000), .tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
    if (!peer_is_us(fd.get())) return {};
    return fd;
}

}  // namespace

std::vector<std::string> socket_folders() {
    const auto env = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value ? value : "";
    };
    std::vector<std::string> bases;
    if (const std::string runtime = env("XDG_RUNTIME_DIR"); !runtime.empty()) {
        bases.push_back(runtime);
    } else {
        if (const std::string tmp = env("TMPDIR"); !tmp.empty()) bases.push_back(tmp);
        // Keeps /tmp from being searched twice when TMPDIR already names it. With TMPDIR=/var/tmp
        // there are two bases and so six folders; with XDG_RUNTIME_DIR set there is one base and
        // three.
        if (bases.empty() || bases.front() != "/tmp") bases.push_back("/tmp");
    }
    std::vector<std::string> out;
    for (const std::string& base : bases)
        // Discord itself, then Discord as a Flatpak and as a Snap.
        for (const char* sub : {"", "/app/com.discordapp.Discord", "/snap.discord"}) out.push_back(base + sub);
    return out;
}

Client::Client(std::string app_id, std::chrono::milliseconds io_limit)
    : app_id_(std::move(app_id)), io_limit_(io_limit) {}

bool Client::connect() {
    fd_ = files::Fd();
    // Every candidate that connects gets a handshake limit of its own, so several silent sockets
    // add up their waits before this returns false.
    for (const std::string& folder : socket_folders()) {
        for (int n = 0; n < SOCKET_NUMBERS; ++n) {
            const std::string path = fmt::format("{}/discord-ipc-{}", folder, n);
            if (!ours(path)) continue;
            fd_ = open_socket(path, io_limit_);
            if (fd_.valid() && handshake()) return true;
            // Without this, a failed last candidate could leave connected() reporting true after
            // connect() returned false.
            fd_ = files::Fd();
        }
    }
    return false;
}

bool Client::handshake() {
    if (!send_frame(Op::handshake, Json{{"v", 1}, {"client_id", app_id_}})) return false;
    // One deadline covers the whole exchange. Frames other than READY or close are skipped, but
    // they don't extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + io_limit_;
    while (auto frame = read_frame(deadline)) {
        const auto& [op, body] = *frame;
        if (op == static_cast<std::uint32_t>(Op::close)) break;
        if (op == static_cast<std::uint32_t>(Op::frame) && jsonutil::member(body, "evt") == "READY") return true;
    }
    fd_ = files::Fd();
    return false;
}

bool Client::send_frame(Op op, const Json& body) {
    if (!fd_.valid()) return false;
    // The replace handler turns invalid UTF-8 into the replacement character, where the default
    // one would throw out of a method that reports failure as false.
    const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string bytes(HEADER_BYTES, '\0');
    put_u32(bytes.data(), static_cast<std::uint32_t>(op));
    put_u32(bytes.data() + 4, static_cast<std::uint32_t>(text.size()));
    bytes += text;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the process. A send may also take part of the bytes, hence the loop.
        const ssize_t n = ::send(fd_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Part of a frame may already be out, and the peer would read the next header from the
            // middle of it. The connection can't be used again, so it is dropped.
            fd_ = files::Fd();
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool Client::send_command(const Json& args) {
    // Remembered so that receive() can tell the answer to this command from answers to earlier
    // ones; a newer command replaces it.
    last_nonce_ = std::to_string(++NONCE);
    return send_frame(Op::frame, Json{{"cmd", "SET_ACTIVITY"}, {"args", args}, {"nonce", last_nonce_}});
}

// Reads one frame: the header first, then as many bytes as it announces. On nothing, the socket
// stays open but may stand in the middle of a frame, so the caller must close it, as handshake()
// and receive() do.
std::optional<std::pair<std::uint32_t, Json>> Client::read_frame(std::chrono::steady_clock::time_point deadline) {
    // Exactly `size` bytes before the deadline, or nothing.
    auto read_exact = [&](char* out, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a millisecond left counts as expired. This
            // also keeps a negative number from reaching poll, which would wait without limit.
            if (left.count() <= 0) return false;
            pollfd p{.fd = fd_.get(), .events = POLLIN, .revents = 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            const ssize_t n = ::recv(fd_.get(), out + got, size - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    };
    if (!fd_.valid()) return std::nullopt;
    std::array<unsigned char, HEADER_BYTES> header{};
    if (!read_exact(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
    const std::uint32_t op = get_u32(header.data());
    const std::uint32_t length = get_u32(header.data() + 4);
    // Checked before the buffer is allocated, because the length comes from the other side. 65536
    // passes, 65537 doesn't.
    if (length > MAX_REPLY) return std::nullopt;
    std::string body(length, '\0');
    if (!read_exact(body.data(), length)) return std::nullopt;
    try {
        return std::pair{op, jsonutil::parse(body)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool Client::set_activity(const Json& activity) {
    return send_command(Json{{"pid", ::getpid()}, {"activity", activity}});
}

bool Client::receive() {
    const auto deadline = std::chrono::steady_clock::now() + io_limit_;
    // Frames with another nonce, such as the late answer to an earlier command, are read and
    // dropped under the same deadline.
    while (auto frame = read_frame(deadline)) {
        auto& [op, body] = *frame;
        if (op == static_cast<std::uint32_t>(Op::ping)) {
            // The pong returns the ping's own body. When sending fails, send_frame has already
            // closed the socket.
            if (!send_frame(Op::pong, body)) return false;
            continue;
        }
        if (op == static_cast<std::uint32_t>(Op::close)) break;
        if (op == static_cast<std::uint32_t>(Op::frame) && jsonutil::member(body, "nonce") == last_nonce_) return true;
    }
    fd_ = files::Fd();
    return false;
}

// A null activity removes what is shown. The command still takes a new nonce, so a later receive()
// waits for the answer to this one.
void Client::clear_activity() {
    send_command(Json{{"pid", ::getpid()}, {"activity", nullptr}});
}

void Client::close() {
    // On a client that isn't connected this returns at once, so close() may be called in any state
    // and more than once.
    send_frame(Op::close, Json::object());
    fd_ = files::Fd();
}

}  // namespace discord
