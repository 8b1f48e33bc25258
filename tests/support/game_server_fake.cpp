/*
 * An accept thread gives each connection its own thread, which goes through a fixed exchange: two
 * frames read, the status sent, a third frame read, the pong sent, then the socket drained until
 * the client closes. The mutex guards the current reply, the recorded bytes and the list of open
 * sockets. The destructor raises stopping_, shuts the sockets down and notifies, which ends
 * blocked reads and waits so that the threads can be joined.
 */
#include "support/game_server_fake.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace fake {

// Seven bits go out per byte, lowest first, with the top bit set on all but the last: 300 becomes
// the bytes AC 02.
std::string game_varint(std::uint32_t value) {
    std::string out;
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
    return out;
}

std::string game_frame(std::uint32_t id, const std::string& payload) {
    // The length counts the id's bytes too: id 0 with a payload of 3 bytes gives a length of 4.
    const std::string body = game_varint(id) + payload;
    return game_varint(static_cast<std::uint32_t>(body.size())) + body;
}

std::string status_frame(const std::string& text) {
    return game_frame(0, game_varint(static_cast<std::uint32_t>(text.size())) + text);
}

GameServer::GameServer(GameReply reply) : reply_(std::move(reply)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("the fake game server can't listen");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

GameServer::~GameServer() {
    {
        std::lock_guard lock(m_);
        stopping_ = true;
        // This only wakes a thread blocked on the socket; closing the descriptor stays with
        // serve().
        for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor goes first because it is what adds to threads_; once it has ended, the list can
    // be walked without the lock.
    acceptor_.join();
    for (auto& t : threads_) t.join();
    ::close(listen_fd_);
}

void GameServer::reply(GameReply reply) {
    std::lock_guard lock(m_);
    reply_ = std::move(reply);
}

std::vector<std::string> GameServer::received() const {
    std::lock_guard lock(m_);
    return received_;
}

std::size_t GameServer::connections() const {
    std::lock_guard lock(m_);
    return received_.size();
}

void GameServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard lock(m_);
        // A connection accepted while the destructor runs may have missed its round of shutdowns,
        // so the flag is looked at again under the lock.
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_.push_back(fd);
        received_.emplace_back();
        // The thread gets an index, not a reference, because received_ may move its strings as it
        // grows, and its own copy of the reply, so a later reply() doesn't change a running
        // exchange.
        threads_.emplace_back([this, fd, index = received_.size() - 1, reply = reply_] { serve(fd, index, reply); });
    }
}

bool GameServer::pause(std::chrono::milliseconds d) {
    std::unique_lock lock(m_);
    return !cv_.wait_for(lock, d, [this] { return stopping_.load(); });
}

bool GameServer::send_all(int fd, const std::string& bytes, std::chrono::milliseconds trickle) {
    // For empty bytes the step is 0, but the loop below then never starts.
    const std::size_t step = trickle.count() > 0 ? 1 : bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        if (at > 0 && !pause(trickle)) return false;
        if (::send(fd, bytes.data() + at, std::min(step, bytes.size() - at), MSG_NOSIGNAL) < 0) return false;
    }
    return true;
}

// One frame of the client's, recorded; false when the connection ends first.
bool GameServer::read_frame(int fd, std::size_t index) {
    const auto byte = [&](char& c) {
        if (::recv(fd, &c, 1, 0) != 1) return false;
        std::lock_guard lock(m_);
        received_[index] += c;
        return true;
    };
    std::uint32_t length = 0;
    char c = 0;
    // The shifts 0, 7, 14, 21 and 28 allow five bytes at most, enough for a 32-bit length.
    for (int shift = 0; shift < 35; shift += 7) {
        if (!byte(c)) return false;
        length |= static_cast<std::uint32_t>(c & 0x7F) << shift;
        if (!(c & 0x80)) break;
    }
    for (std::uint32_t i = 0; i < length; ++i)
        if (!byte(c)) return false;
    return true;
}

void GameServer::serve(int fd, std::size_t index, GameReply reply) {
    [&] {
        if (reply.silent) {
            std::unique_lock lock(m_);
            cv_.wait(lock, [this] { return stopping_.load(); });
            return;
        }
        if (!read_frame(fd, index) || !read_frame(fd, index)) return;
        if (!send_all(fd, reply.raw ? *reply.raw : status_frame(reply.status), reply.status_trickle)) return;
        if (reply.close_after_status || !read_frame(fd, index)) return;
        if (reply.no_pong) {
            std::unique_lock lock(m_);
            cv_.wait(lock, [this] { return stopping_.load(); });
            return;
        }
        std::string pong;
        if (reply.pong_length) {
            pong = game_varint(static_cast<std::uint32_t>(*reply.pong_length)) + std::string(*reply.pong_length, '\x01');
        } else {
            std::lock_guard lock(m_);
            // The record also holds the two earlier frames, so the ping is taken from its end: one
            // byte of length, one of id and eight of payload.
            pong = received_[index].substr(received_[index].size() - 10);  // the ping frame, echoed
        }
        if (!send_all(fd, pong, reply.pong_trickle)) return;
        char c = 0;
        while (::recv(fd, &c, 1, 0) > 0) {
        }
    }();
    // Removing and closing under one lock keeps the destructor from shutting down a descriptor
    // number that was already closed and perhaps given out again.
    std::lock_guard lock(m_);
    std::erase(open_, fd);
    ::close(fd);
}

}  // namespace fake
