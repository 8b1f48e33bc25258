/*
 * Plays the server end of a local socket protocol whose frames have an 8-byte header and a JSON
 * body. start opens the socket and a wake pipe, then runs one thread that polls them with the
 * client sockets, cuts the incoming bytes into frames, records them and replies. The public
 * methods read and set the shared state under one mutex, and wait_for sleeps on a condition
 * variable that the thread signals after a frame, a new connection or a hangup. stop wakes the
 * thread through the pipe and joins it; start may follow, and the recorded frames and counts carry
 * over.
 */
#include "support/discord_fake.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace testkit {

namespace {

// The header is the op and then the body length, four bytes each, lowest byte first. Op 1 with a
// 300-byte body starts 01 00 00 00 2c 01 00 00.
std::string frame_bytes(std::uint32_t op, std::string_view body) {
    std::string out(8, '\0');
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<char>((op >> (8 * k)) & 0xff);
        out[4 + k] = static_cast<char>((static_cast<std::uint32_t>(body.size()) >> (8 * k)) & 0xff);
    }
    return out + std::string(body);
}

// send may take just part of the bytes, so the rest is offered again. MSG_NOSIGNAL keeps a client
// that has gone from killing the process with SIGPIPE. An error is dropped here; the connection's
// next recv deals with it.
void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

struct DiscordFake::State {
    std::filesystem::path path;
    // Guards the frames, the two counts, close_after_handshake and announced. The path and the
    // descriptors are set before the thread starts and reset after it is joined, so they need no
    // lock.
    mutable std::mutex m;
    mutable std::condition_variable cv;
    std::vector<Frame> frames;
    int connections = 0;
    int hangups = 0;
    int close_after_handshake = 0;
    std::optional<std::uint32_t> announced;

    int listener = -1;
    int wake[2] = {-1, -1};
    std::thread thread;

    struct Conn {
        int id = 0;
        std::string in;
    };

    // One frame from a client; false when the connection is to be closed.
    bool handle(int fd, int id, std::uint32_t op, const std::string& text) {
        Json body;
        try {
            body = jsonutil::parse(text);
        } catch (const std::exception&) {
            // Text that doesn't parse is recorded as a JSON string, so a test can still see what
            // was sent.
            body = text;
        }
        std::optional<std::uint32_t> announce;
        bool close_now = false;
        {
            // The settings are read in the same locked step that records the frame, and the sends
            // come after it. A client slow to read therefore can't block a test that is asking for
            // frames.
            std::lock_guard lock(m);
            frames.push_back({op, body, id});
            if (op == 0 && close_after_handshake > 0) {
                --close_after_handshake;
                close_now = true;
            }
            announce = announced;
        }
        cv.notify_all();
        // READY goes out even when the connection is about to be closed. With
        // close_after_handshake at 2, the first two handshakes get READY and a close, and the
        // third stays open.
        if (op == 0) {
            const Json ready{{"cmd", "DISPATCH"}, {"data", {{"v", 1}}}, {"evt", "READY"}, {"nonce", nullptr}};
            send_all(fd, frame_bytes(1, ready.dump()));
            return !close_now;
        }
        if (op == 2) return false;
        if (op == 3) {
            send_all(fd, frame_bytes(4, text));
            return true;
        }
        if (op == 1) {
            if (announce) {
                // A header alone, its zero length overwritten with the announced one: 1000 becomes
                // e8 03 00 00. The client is left waiting for a body that doesn't come.
                std::string header = frame_bytes(1, "");
                for (int k = 0; k < 4; ++k) header[4 + k] = static_cast<char>((*announce >> (8 * k)) & 0xff);
                send_all(fd, header);
                return true;
            }
            // The activity comes back as data, and the nonce lets the client match the reply to
            // its command.
            const Json reply{{"cmd", jsonutil::member(body, "cmd")},
                             {"data", jsonutil::member(jsonutil::member(body, "args"), "activity")},
                             {"evt", nullptr},
                             {"nonce", jsonutil::member(body, "nonce")}};
            send_all(fd, frame_bytes(1, reply.dump()));
        }
        // Frames with another op are recorded and get no answer.
        return true;
    }

    void run() {
        std::map<int, Conn> conns;
        // The entry must go together with the descriptor, since the system can give the same
        // number to the next client.
        auto drop = [&](int fd, bool by_client) {
            ::close(fd);
            conns.erase(fd);
            if (by_client) {
                {
                    std::lock_guard lock(m);
                    ++hangups;
                }
                cv.notify_all();
            }
        };
        for (;;) {
            // Rebuilt every round, as clients come and go: slot 0 is the wake pipe, slot 1 the
            // listener, and clients start at slot 2.
            std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
            for (const auto& [fd, c] : conns) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    // The lock is for connections, which tests read; conns belongs to this thread
                    // alone. The new client is first polled in the next round.
                    std::lock_guard lock(m);
                    conns[fd] = Conn{++connections, {}};
                }
                cv.notify_all();
            }
            // Walks the polled list and not conns, so drop can erase entries on the way. Accepting
            // comes before this loop, so a number freed in it can't be taken by a new client
            // within the same round.
            for (std::size_t k = 2; k < fds.size(); ++k) {
                if (!fds[k].revents) continue;
                const int fd = fds[k].fd;
                char buf[4096];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                // Zero is the client's close and a negative value an error; both count as a
                // hangup.
                if (n <= 0) {
                    drop(fd, true);
                    continue;
                }
                Conn& c = conns[fd];
                c.in.append(buf, static_cast<std::size_t>(n));
                bool open = true;
                // One read may hold several frames or part of one. If 20 bytes arrive and the
                // first frame has a 4-byte body, 12 are used and the other 8, a header, wait for
                // their body.
                while (open && c.in.size() >= 8) {
                    const auto* h = reinterpret_cast<const unsigned char*>(c.in.data());
                    // The top byte is widened to unsigned first, because shifting it as an int
                    // could reach the sign bit.
                    const std::uint32_t op = h[0] | h[1] << 8 | h[2] << 16 | std::uint32_t(h[3]) << 24;
                    const std::uint32_t len = h[4] | h[5] << 8 | h[6] << 16 | std::uint32_t(h[7]) << 24;
                    if (c.in.size() < 8 + std::size_t(len)) break;
                    const std::string text = c.in.substr(8, len);
                    c.in.erase(0, 8 + std::size_t(len));
                    open = handle(fd, c.id, op, text);
                    // drop destroys the Conn that c refers to. The loop condition tests open
                    // first, so c isn't touched again. Only a close the client asked for with op 2
                    // counts as a hangup here.
                    if (!open) drop(fd, op == 2);
                }
            }
        }
        // Connections still open at stop are closed without counting as hangups.
        for (const auto& [fd, c] : conns) ::close(fd);
    }

    void start() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        // bind fails if a file is already at the path, such as a socket left by an earlier run.
        std::filesystem::remove(path);
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 8) != 0)
            throw std::runtime_error("the Discord fake couldn't listen at " + path.string());
        if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the Discord fake");
        // Last, since run uses both the listener and the wake pipe from its first round.
        thread = std::thread([this] { run(); });
    }

    void stop() {
        // Makes a second stop harmless, including the destructor's after a test has called stop
        // itself.
        if (!thread.joinable()) return;
        (void)!::write(wake[1], "x", 1);
        // The join comes before the closes, so the thread doesn't poll descriptors that are
        // already gone.
        thread.join();
        ::close(listener);
        ::close(wake[0]);
        ::close(wake[1]);
        listener = wake[0] = wake[1] = -1;
        // With an error code, remove reports failure without throwing, which matters because the
        // destructor comes through here.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

DiscordFake::DiscordFake(int number) : s_(std::make_shared<State>()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) throw std::runtime_error("no XDG_RUNTIME_DIR for the Discord fake");
    s_->path = std::filesystem::path(runtime) / ("discord-ipc-" + std::to_string(number));
    s_->start();
}

DiscordFake::DiscordFake(const std::filesystem::path& socket) : s_(std::make_shared<State>()) {
    std::filesystem::create_directories(socket.parent_path());
    s_->path = socket;
    s_->start();
}

DiscordFake::~DiscordFake() {
    s_->stop();
}

std::filesystem::path DiscordFake::path() const {
    return s_->path;
}

void DiscordFake::stop() {
    s_->stop();
}

// Call it only after stop: assigning to a std::thread that is still joinable ends the program.
void DiscordFake::start() {
    s_->start();
}

void DiscordFake::close_after_handshake(int times) {
    std::lock_guard lock(s_->m);
    s_->close_after_handshake = times;
}

void DiscordFake::announce_reply_length(std::uint32_t length) {
    std::lock_guard lock(s_->m);
    s_->announced = length;
}

std::vector<DiscordFake::Frame> DiscordFake::frames() const {
    std::lock_guard lock(s_->m);
    return s_->frames;
}

std::vector<DiscordFake::Frame> DiscordFake::commands() const {
    std::vector<Frame> out;
    // frames() returns a copy that lives as long as the loop, so its elements can be moved out
    // without touching the record.
    for (auto& f : frames())
        if (f.op == 1) out.push_back(std::move(f));
    return out;
}

int DiscordFake::connections() const {
    std::lock_guard lock(s_->m);
    return s_->connections;
}

int DiscordFake::hangups() const {
    std::lock_guard lock(s_->m);
    return s_->hangups;
}

bool DiscordFake::wait_for(const std::function<bool(const std::vector<Frame>&)>& done,
                           std::chrono::milliseconds limit) const {
    std::unique_lock lock(s_->m);
    // done is tried at once and again after each signal, with the mutex held. It must use the
    // frames it is handed: calling frames() or connections() from it would lock the same mutex
    // twice.
    return s_->cv.wait_for(lock, limit, [&] { return done(s_->frames); });
}

}  // namespace testkit
