// A hosted server as the page sees it, and the hosting events (the tables of the moment are in
// hosting/state.hpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "hosting/hosting.hpp"

namespace hosting {

namespace fs = std::filesystem;

// A server as the page sees it: the record's keys, then six of the moment.
struct ServerInfo {
    ServerConfig config;
    std::string status;
    std::vector<std::string> players;
    bool eulaAccepted = false;
    std::string path;
    std::optional<std::string> error;
    std::optional<std::string> icon;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::flat(&ServerInfo::config),
        jsonutil::field("status", &ServerInfo::status),
        jsonutil::field("players", &ServerInfo::players),
        jsonutil::field("eulaAccepted", &ServerInfo::eulaAccepted),
        jsonutil::field("path", &ServerInfo::path),
        jsonutil::field("error", &ServerInfo::error),
        jsonutil::field("icon", &ServerInfo::icon));
};

struct StateEvent {
    std::string id;
    std::string status;
    std::vector<std::string> players;
    std::optional<std::string> error;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &StateEvent::id),
        jsonutil::field("status", &StateEvent::status),
        jsonutil::field("players", &StateEvent::players),
        jsonutil::field("error", &StateEvent::error));
};

struct ConsoleEvent {
    std::string id;
    std::string line;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &ConsoleEvent::id),
        jsonutil::field("line", &ConsoleEvent::line));
};

struct ProgressEvent {
    std::string id;
    std::string message;
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &ProgressEvent::id),
        jsonutil::field("message", &ProgressEvent::message),
        jsonutil::field("done", &ProgressEvent::done),
        jsonutil::field("total", &ProgressEvent::total));
};

// Lines a console keeps; older ones are dropped as new ones come.
inline constexpr std::size_t CONSOLE_LINES = 2000;

// A line of eula.txt, trimmed, reads "eula=true" (ASCII case ignored).
bool eula_accepted(const fs::path& folder);
// The record with its status, players, EULA state, folder, last error and icon.
ServerInfo info(ServerConfig config);
// "hosting://state" with the id's status, players and error now.
void emit_state(std::string_view id);
// Appends a line to the id's console and emits "hosting://console".
void push_console(std::string_view id, std::string_view line);
// "hosting://progress"; total 0 marks a step without measurable progress.
void emit_progress(std::string_view id, std::string_view message, std::uint64_t done, std::uint64_t total);

}  // namespace hosting
