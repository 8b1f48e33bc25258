// A hosted server's server.properties, its EULA file and its ports.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace hosting {

namespace fs = std::filesystem;

using Props = std::vector<std::pair<std::string, std::string>>;

struct Prop {
    std::string key;
    std::string value;
    // Set on an entry the server can't read (a malformed "\u" escape): the number of the line
    // it starts on. The server then reads none of the file.
    std::optional<std::uint32_t> unreadableLine;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("key", &Prop::key, jsonutil::Rule::required),
        jsonutil::field("value", &Prop::value, jsonutil::Rule::required),
        jsonutil::field("unreadableLine", &Prop::unreadableLine, jsonutil::Rule::skip_none));
};

struct SettingsUpdate {
    std::optional<std::string> name;
    std::optional<std::uint32_t> ramMb;
    std::optional<std::uint16_t> port;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("name", &SettingsUpdate::name),
        jsonutil::field("ramMb", &SettingsUpdate::ramMb),
        jsonutil::field("port", &SettingsUpdate::port));
};

// Every entry of a properties text in file order, read as the server reads it (javaprops); a
// key named twice gives two entries.
Props read_props(std::string_view text);
// The text with the given keys set in place, escaped as the server's own writes are (the first
// line of a key replaced, later ones dropped), the others appended; every other line stays as
// it was, and every line ends with one line feed.
std::string merge_props(std::string_view text, const Props& updates);
// A key of 1 to 100 ASCII letters, digits, ".", "_" and "-"; a value of at most 2,000 bytes.
bool valid_prop(std::string_view key, std::string_view value);
// A template property's value as properties text: null empty, a string itself, else its JSON.
std::string prop_value(const Json& value);
fs::path props_path(std::string_view id);
// The file's text to show; nothing when there is none. Throws UserError "server.properties
// can't be read, so its settings aren't shown." when it is there but isn't a regular file
// (links followed) of at most javaprops::FILE_MAX bytes that reads.
std::optional<std::string> shown_props(const fs::path& path);
// Reads the file (empty when there is none), merges the updates and writes it whole, holding
// the file's lock. Throws std::system_error when a file there can't be read (it is never
// replaced by the updates alone) or the new one can't be written.
void edit_props(const fs::path& path, const Props& updates);
// Throws UserError "Pick a port from 1024 to 65535." below 1024.
void check_port(std::uint16_t port);
// A port from `port` on (1024 at the lowest, wrapping after 65535) that no other stored server
// uses and that can be listened on now; `port` itself when 2,000 candidates fail.
std::uint16_t free_port(std::uint16_t port, std::optional<std::string_view> except);

}  // namespace hosting
