// Play requests from the command line (at start and from a later start) and desktop shortcuts.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace shortcut {

struct PlayRequest {
    std::string mc;
    std::optional<std::string> server;

    bool operator==(const PlayRequest&) const = default;
    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("mc", &PlayRequest::mc), jsonutil::field("server", &PlayRequest::server));
};

// The one request waiting for the page; its lock is held only to read or replace it.
inline std::mutex PENDING_LOCK;
inline std::optional<PlayRequest> PENDING;

// The "--play" and "--server" values of an argument list whose first element is the program.
std::pair<std::optional<std::string>, std::optional<std::string>> parse_args(const std::vector<std::string>& argv);
// The request those arguments make, if any: a valid installation key and, when it passes the
// address rule, the server.
std::optional<PlayRequest> request_from(const std::vector<std::string>& argv);

// At start: keeps this process's own request for the page (arguments from /proc/self/cmdline).
void init_from_env();
void init_from_args(const std::vector<std::string>& argv);
// A later start's arguments: brings the window forward, then stores and emits its request.
void second_start(const std::vector<std::string>& argv);
std::optional<PlayRequest> play_request_take();

// The shortcut's display and file name.
std::string shortcut_name(std::string_view mc, const std::optional<std::string>& server);
// The name of the shortcut made for mc and server; throws UserError with the refusal.
std::string create(std::string_view mc, const std::optional<std::string>& server);

}  // namespace shortcut
