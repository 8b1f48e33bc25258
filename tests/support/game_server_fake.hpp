// A loopback Minecraft server that answers the Server List Ping: it reads the handshake and
// the status request, answers a scripted status, then answers the ping with a pong. Every
// byte a connection sent is recorded. The answers can be made faulty per connection.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fake {

// How the server behaves on a connection.
struct GameReply {
    // The status text; sent as a status response frame.
    std::string status = R"({"version":{"name":"1.21.4","protocol":769},"players":{"max":20,"online":3},"description":"A server"})";
    // Sent in place of the status response frame, byte for byte.
    std::optional<std::string> raw;
    bool silent = false;              // accept, read nothing, answer nothing
    bool close_after_status = false;  // close once the status is sent
    bool no_pong = false;             // read the ping, answer nothing, keep the connection open
    std::optional<std::size_t> pong_length;  // a pong frame of this many bytes (default: the ping's)
    // Send the status answer, or the pong, one byte at a time, this far apart.
    std::chrono::milliseconds status_trickle{0};
    std::chrono::milliseconds pong_trickle{0};
};

// VarInt, and a frame VarInt(length) VarInt(id) payload, written independently of the client.
std::string game_varint(std::uint32_t value);
std::string game_frame(std::uint32_t id, const std::string& payload);
// A status response frame carrying `text`.
std::string status_frame(const std::string& text);

class GameServer {
public:
    explicit GameServer(GameReply reply = {});  // 127.0.0.1, a free port
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Connections accepted from now on get this reply.
    void reply(GameReply reply);
    // What each connection sent, in the order they were accepted.
    std::vector<std::string> received() const;
    std::size_t connections() const;

private:
    void accept_loop();
    void serve(int fd, std::size_t index, GameReply reply);
    bool read_frame(int fd, std::size_t index);
    bool send_all(int fd, const std::string& bytes, std::chrono::milliseconds trickle);
    bool pause(std::chrono::milliseconds d);  // false when stopping

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex m_;
    std::condition_variable cv_;
    GameReply reply_;
    std::vector<std::string> received_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace fake
