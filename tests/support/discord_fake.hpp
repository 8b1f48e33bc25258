// The Discord app as its local connection shows it: a Unix socket at
// $XDG_RUNTIME_DIR/discord-ipc-<n> of the current test, or at another path. It records every frame it is sent,
// answers the handshake with READY and each command with its nonce, and closes on op 2.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/jsonutil_value.hpp"

namespace testkit {

class DiscordFake {
public:
    struct Frame {
        std::uint32_t op = 0;
        Json body;
        int connection = 0;  // 1 for the first connection accepted, and so on
    };

    // Listens at once, at $XDG_RUNTIME_DIR/discord-ipc-<number>.
    explicit DiscordFake(int number = 0);
    // Listens at once at that path (its folder is made).
    explicit DiscordFake(const std::filesystem::path& socket);
    ~DiscordFake();
    DiscordFake(const DiscordFake&) = delete;
    DiscordFake& operator=(const DiscordFake&) = delete;

    std::filesystem::path path() const;
    // Closes every connection and the socket, and removes it: Discord quit.
    void stop();
    // Listens again after stop: Discord came back.
    void start();

    // The next `times` connections are closed right after READY.
    void close_after_handshake(int times);
    // Commands are answered with a header announcing `length` bytes and nothing after it.
    void announce_reply_length(std::uint32_t length);

    std::vector<Frame> frames() const;
    // The SET_ACTIVITY frames, in order.
    std::vector<Frame> commands() const;
    int connections() const;
    // Connections that ended from the other side (the client closed them).
    int hangups() const;
    // Waits until `done` holds for the frames (true) or the limit passed (false).
    bool wait_for(const std::function<bool(const std::vector<Frame>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    struct State;
    std::shared_ptr<State> s_;
};

}  // namespace testkit
