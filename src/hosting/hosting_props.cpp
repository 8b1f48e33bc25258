/*
 * Reads and changes a hosted server's settings, which live in two places: its server.properties
 * file and the launcher's saved record. The port is in both, so set_properties and update each
 * carry a new port over to the other place. Edits to the file pass through edit_props, which
 * merges them into the current text under a lock and replaces the file atomically. The rest
 * accepts the EULA and finds a free port, and the functions at the end are offered to the page as
 * commands. Each command that takes a server id checks it before using it to build a path.
 */
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <set>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/javaprops.hpp"
#include "core/jsonutil.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_info.hpp"
#include "hosting/hosting_props.hpp"
#include "hosting/hosting_run.hpp"

namespace hosting {

namespace {

// Minecraft's usual server port; the search for a free port starts here and falls back to it on
// failure.
constexpr std::uint16_t DEFAULT_PORT = 25565;
// By default, Linux reserves lower ports for privileged processes.
constexpr std::uint16_t LOWEST_PORT = 1024;
// Bounds the search, since each try may open a socket.
constexpr int PORT_TRIES = 2000;
constexpr std::string_view EULA_URL = "https://aka.ms/MinecraftEULA";
constexpr const char* PROPS_NOT_SAVED = "Couldn't save server.properties.";
constexpr const char* PORT_NOT_A_NUMBER = "The server port must be a number from 1024 to 65535.";

// Compares ASCII ranges directly, so the result doesn't depend on the locale and accented letters
// are refused.
bool key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// The file as it is for merging; empty when there is none. Throws when a file is there but
// can't be read, so it is never replaced by the updates alone.
std::string props_for_merge(const fs::path& path) {
    // Because lstat doesn't follow links, a link with a missing target still counts as present and
    // goes on to the read instead of being treated as an empty file.
    if (!files::lstat(path)) return {};
    auto bytes = files::read_regular(path, javaprops::FILE_MAX);
    if (!bytes) throw std::system_error(std::make_error_code(std::errc::io_error), "read " + path.string());
    return std::move(*bytes);
}

// Turns any failure of the edit into one sentence for the user; the underlying cause isn't passed
// on.
void write_props(const fs::path& path, const Props& updates) {
    try {
        edit_props(path, updates);
    } catch (const std::exception&) {
        throw errors::UserError(PROPS_NOT_SAVED);
    }
}

// The last line is the one eula_accepted looks for; the lines starting with "#" are comments in
// the properties format.
std::string eula_text() {
    return fmt::format(
        "#By changing the setting below to TRUE you are indicating your agreement to our EULA ({}).\n"
        "#Accepted in Quarven Launcher on {}\neula=true\n",
        EULA_URL, timing::rfc3339(timing::wall_now(), timing::Fraction::trimmed));
}

}  // namespace

// Accepts " +25570 " as 25570. Zero is also accepted, so callers that need a usable port must
// still run check_port.
std::optional<std::uint16_t> port_number(std::string_view value) {
    value = text::trim_unicode(value);
    if (value.starts_with('+')) value.remove_prefix(1);
    // Digits are checked first because from_chars stops at the first other character and would
    // read "25x" as 25. This also refuses "-1" and a lone "+".
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint32_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Two limits are needed: 70000 fits in 32 bits but not in a port, while 99999999999 overflows
    // and is reported through `error`.
    if (error != std::errc() || n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

// With address reuse, as a server would: on Linux that fails while any socket listens on the
// port, IPv4 or dual-stack IPv6.
bool can_listen(std::uint16_t port) {
    // The descriptor closes on return, which releases the port again. The answer therefore holds
    // only for that moment, and another program may take the port afterwards.
    const files::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return false;
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(fd.get(), 128) == 0;
}

Props read_props(std::string_view text) {
    return javaprops::entries(text);
}

std::string merge_props(std::string_view text, const Props& updates) {
    return javaprops::merge(text, updates);
}

// Both limits count bytes, not characters. An empty value is allowed, an empty key isn't.
bool valid_prop(std::string_view key, std::string_view value) {
    // Line breaks are written escaped, as the server writes them ("\n" in a two-line motd).
    return !key.empty() && key.size() <= 100 && std::all_of(key.begin(), key.end(), key_char) && value.size() <= 2000;
}

// Text is used without its JSON quotes; other values keep their JSON form, so true becomes "true"
// and 20 becomes "20". Null becomes an empty value.
std::string prop_value(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

fs::path props_path(std::string_view id) {
    return server_dir(id) / "server.properties";
}

// Keeps "no file yet" apart from "can't be read": the first gives nothing, the second throws.
std::optional<std::string> shown_props(const fs::path& path) {
    auto read = files::read_regular(path, javaprops::FILE_MAX, true);
    if (read.ok()) return std::move(read.bytes);
    if (read.stop == files::Regular::Stop::not_regular && read.error == ENOENT) return std::nullopt;
    // Shown as empty, the page would save over settings the server still reads.
    throw errors::UserError("server.properties can't be read, so its settings aren't shown.");
}

void edit_props(const fs::path& path, const Props& updates) {
    // Reading, merging and writing happen under one lock. Otherwise two edits at once, say of the
    // motd and the port, could both start from the same text, and the later write would undo the
    // earlier one.
    files::locked(path, [&] { files::write_atomic(path, merge_props(props_for_merge(path), updates)); });
}

// No upper check is needed, because a 16-bit number can't exceed 65535.
void check_port(std::uint16_t port) {
    if (port < LOWEST_PORT) throw errors::UserError("Pick a port from 1024 to 65535.");
}

// Ports in other servers' records count as taken even while those servers are stopped, which a
// socket test alone wouldn't notice. `except` leaves out one server, so that its own port doesn't
// count against it.
std::uint16_t free_port(std::uint16_t port, std::optional<std::string_view> except) {
    std::set<std::uint16_t> taken;
    for (const auto& config : all_configs())
        if (!except || config.id != *except) taken.insert(config.port);
    std::uint16_t candidate = std::max(port, LOWEST_PORT);
    for (int tried = 0; tried < PORT_TRIES; ++tried) {
        if (!taken.contains(candidate) && can_listen(candidate)) return candidate;
        // Wraps from 65535 to 1024; a plain increment would overflow to 0 and go on through the
        // reserved ports.
        candidate = candidate == 65535 ? LOWEST_PORT : static_cast<std::uint16_t>(candidate + 1);
    }
    // After 2000 failed tries the caller gets its own number back, so the result alone doesn't
    // prove that the port is free.
    return port;
}

namespace {

std::vector<Prop> properties(std::string_view id) {
    check_id(id);
    // A server without the file yet gives an empty list rather than an error.
    const std::string text = shown_props(props_path(id)).value_or(std::string());
    std::vector<Prop> out;
    for (auto& line : javaprops::lines(text)) {
        if (!line.entry) continue;
        auto& [key, value] = *line.entry;
        std::optional<std::uint32_t> unreadable;
        // Set only for entries flagged as unreadable; the position is capped so that it fits in 32
        // bits.
        if (line.unreadable) unreadable = static_cast<std::uint32_t>(std::min<std::size_t>(line.first, UINT32_MAX));
        out.push_back({std::move(key), std::move(value), unreadable});
    }
    return out;
}

// Every entry is checked before anything is saved, so one bad key rejects the whole set. Keys are
// trimmed first, values are kept as given.
ServerInfo set_properties(std::string_view id, const std::vector<Prop>& props) {
    check_id(id);
    Props updates;
    for (const auto& prop : props) {
        const std::string key(text::trim_unicode(prop.key));
        if (!valid_prop(key, prop.value))
            errors::user("\"{}\" can't be saved: keys use letters, digits, dashes and dots, values stay on one line.", key);
        updates.emplace_back(key, prop.value);
    }
    auto config = load_config(id);
    if (!config) throw errors::UserError("That server isn't there anymore.");
    // A port edited as a plain property must reach the record too. With 25565 recorded and
    // "server-port" set to "25570", the record is updated to 25570 before the file is written.
    for (const auto& [key, value] : updates) {
        if (key != "server-port") continue;
        const auto port = port_number(value);
        if (!port) throw errors::UserError(PORT_NOT_A_NUMBER);
        check_port(*port);
        if (*port != config->port) config = update_config(id, [&](ServerConfig& c) { c.port = *port; });
        break;
    }
    write_props(props_path(id), updates);
    return info(std::move(*config));
}

// All the checks come before the first write, so a bad name, memory size or port changes nothing.
// Fields absent from the request keep their saved values.
ServerInfo update(std::string_view id, const SettingsUpdate& change) {
    check_id(id);
    const auto config = load_config(id);
    if (!config) throw errors::UserError("That server isn't there anymore.");
    const auto name = change.name ? std::optional(clean_name(*change.name)) : std::nullopt;
    // Both ends are allowed: 512 MB and 65536 MB, which is 64 GB.
    if (change.ramMb && (*change.ramMb < 512 || *change.ramMb > 65536))
        throw errors::UserError("The memory must be between 512 MB and 64 GB.");
    if (change.port) {
        check_port(*change.port);
        // The file is written before the record, so if this fails the record still holds the old
        // port. An unchanged port leaves the file untouched.
        if (*change.port != config->port) write_props(props_path(id), {{"server-port", std::to_string(*change.port)}});
    }
    return info(update_config(id, [&](ServerConfig& c) {
        if (name) c.name = *name;
        if (change.ramMb) c.ramMb = *change.ramMb;
        if (change.port) c.port = *change.port;
    }));
}

ServerInfo accept_eula(std::string_view id) {
    check_id(id);
    try {
        files::write_atomic(server_dir(id) / "eula.txt", eula_text());
    } catch (const std::exception&) {
        throw errors::UserError("Couldn't save the EULA choice.");
    }
    auto config = load_config(id);
    if (!config) throw errors::UserError("That server isn't there anymore.");
    return info(std::move(*config));
}

void register_commands(commands::Table& table) {
    const commands::Arg<std::string> ID{"id"};
    table.task("hosting_properties", commands::page::hosting_api("properties"), ID, properties);
    table.task("hosting_set_properties", commands::page::hosting_api("setProperties"), ID,
               commands::Arg<std::vector<Prop>>{"props"}, set_properties);
    table.task("hosting_update", commands::page::hosting_api("update"), ID, commands::Arg<SettingsUpdate>{"update"},
               update);
    table.task("hosting_accept_eula", commands::page::hosting_api("acceptEula"), ID, accept_eula);
    table.task("hosting_free_port", commands::page::hosting_api("freePort"),
               commands::Or<std::optional<std::string>>{"except", std::nullopt}, [](const std::optional<std::string>& except) {
        try {
            // Capturing by reference works because get() waits for the task before `except` goes
            // out of scope; it also rethrows the task's exception here.
            return tasks::run([&] { return free_port(DEFAULT_PORT, except); }).get();
        } catch (const std::exception&) {
            // The page always gets a number to suggest, even if the records can't be read.
            return DEFAULT_PORT;
        }
    });
}

// Constructed during static initialisation, which is how register_commands gets handed over
// without a call from elsewhere in this file.
const commands::Registration REG_HOSTING_PROPS(register_commands);

}  // namespace

}  // namespace hosting
