// Hosted servers: one folder per server under hosted-servers/ in the data folder, its record
// in quarven-server.json. Nothing is cached; every call reads the disk.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace hosting {

namespace fs = std::filesystem;

struct TemplateRef {
    std::string id;
    std::string name;
    std::string version;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &TemplateRef::id, jsonutil::Rule::required),
        jsonutil::field("name", &TemplateRef::name, jsonutil::Rule::required),
        jsonutil::field("version", &TemplateRef::version, jsonutil::Rule::required));
};

struct ExtraPort {
    std::string id;
    std::string name;
    std::uint16_t port = 0;
    std::string protocol;
    std::optional<std::string> kind;
    std::optional<std::string> tunnelId;
    std::optional<std::string> address;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &ExtraPort::id, jsonutil::Rule::required),
        jsonutil::field("name", &ExtraPort::name, jsonutil::Rule::required),
        jsonutil::field("port", &ExtraPort::port, jsonutil::Rule::required),
        jsonutil::field("protocol", &ExtraPort::protocol, jsonutil::Rule::required),
        jsonutil::field("kind", &ExtraPort::kind),
        jsonutil::field("tunnelId", &ExtraPort::tunnelId),
        jsonutil::field("address", &ExtraPort::address));
};

struct Schedule {
    std::uint32_t backupHours = 0;
    std::uint32_t keep = 0;
    std::optional<std::uint32_t> restartHour;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("backupHours", &Schedule::backupHours),
        jsonutil::field("keep", &Schedule::keep),
        jsonutil::field("restartHour", &Schedule::restartHour));
};

struct ServerConfig {
    std::string id;
    std::string name;
    std::string loader;
    std::string mc;
    std::uint32_t ramMb = 0;
    std::uint16_t port = 0;
    std::int64_t created = 0;
    std::optional<std::string> loaderVersion;
    std::optional<std::string> javaComponent;
    std::vector<std::string> launch;
    std::optional<TemplateRef> templ;
    bool isPublic = false;
    std::optional<std::string> tunnelId;
    std::optional<std::string> publicAddress;
    std::vector<ExtraPort> extraPorts;
    Schedule schedule;
    std::int64_t lastBackup = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &ServerConfig::id, jsonutil::Rule::required),
        jsonutil::field("name", &ServerConfig::name, jsonutil::Rule::required),
        jsonutil::field("loader", &ServerConfig::loader, jsonutil::Rule::required),
        jsonutil::field("mc", &ServerConfig::mc, jsonutil::Rule::required),
        jsonutil::field("ramMb", &ServerConfig::ramMb, jsonutil::Rule::required),
        jsonutil::field("port", &ServerConfig::port, jsonutil::Rule::required),
        jsonutil::field("created", &ServerConfig::created),
        jsonutil::field("loaderVersion", &ServerConfig::loaderVersion),
        jsonutil::field("javaComponent", &ServerConfig::javaComponent),
        jsonutil::field("launch", &ServerConfig::launch),
        jsonutil::field("template", &ServerConfig::templ),
        jsonutil::field("public", &ServerConfig::isPublic),
        jsonutil::field("tunnelId", &ServerConfig::tunnelId),
        jsonutil::field("publicAddress", &ServerConfig::publicAddress),
        jsonutil::field("extraPorts", &ServerConfig::extraPorts),
        jsonutil::field("schedule", &ServerConfig::schedule),
        jsonutil::field("lastBackup", &ServerConfig::lastBackup));
};

// --- The store: records on disk, nothing cached

// 1 to 64 characters, each a-z, 0-9 or "-".
bool valid_id(std::string_view id);

// data folder / "hosted-servers" / id. Checks nothing.
fs::path server_dir(std::string_view id);

// The record of a server, with the folder name as its id; absent for an id outside the id
// rule, and when the file is missing or unreadable in any way (a key twice, a wrong type, a
// number out of range, bad UTF-8).
std::optional<ServerConfig> load_config(std::string_view id);

// Writes the whole record (pretty, no final newline) through a temporary of its own and a
// rename. The server's folder must exist and the id keep the id rule; throws UserError
// "Couldn't save the server settings." otherwise.
void save_config(const ServerConfig& config);

// Load, change, save, holding the record's lock so that two changes of one server never
// overwrite each other. A change that throws saves nothing. Throws UserError "That server
// isn't there anymore." when no record loads, and save_config's sentence. Answers what was
// saved.
ServerConfig update_config(std::string_view id, const std::function<void(ServerConfig&)>& change);

// Every readable server whose folder name is a valid id, newest "created" first; equal
// times keep the folder listing's order. Never fails.
std::vector<ServerConfig> all_configs();

// Throws UserError "That server isn't there anymore." unless the id keeps the id rule and
// its quarven-server.json is a regular file (links followed). The record isn't read.
void check_id(std::string_view id);

// The name as a slug of at most 32 characters, "-" and 6 random hex digits; "server-" and the
// digits when nothing of the name is left. Never looks at the disk.
std::string new_id(std::string_view name);

// The name trimmed; throws UserError when nothing is left, when it holds more than 40
// characters or a control character.
std::string clean_name(std::string_view name);

namespace test_hooks {
// The 6 hex digits new_id appends, in place of random ones.
inline std::function<std::string()> id_digits;
// Runs on the worker before hosting_delete removes the folder: an error code it answers stands
// for the removal's own failure (nothing is removed then), a throw for a worker that didn't
// run to its end.
inline std::function<std::error_code(const fs::path&)> remove_folder;
}  // namespace test_hooks

}  // namespace hosting
