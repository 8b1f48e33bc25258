// Hosted servers: one folder per server under hosted-servers/ in the data folder, its record
// in quarven-server.json. Nothing is cached; every call reads the disk.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil.hpp"

namespace hosting {

namespace fs = std::filesystem;

struct TemplateRef {
    std::string id;
    std::string name;
    std::string version;
};
void from_json(const Json& j, TemplateRef& t);

struct ExtraPort {
    std::string id;
    std::string name;
    std::uint16_t port = 0;
    std::string protocol;
    std::optional<std::string> kind;
    std::optional<std::string> tunnelId;
    std::optional<std::string> address;
};
void from_json(const Json& j, ExtraPort& p);

struct Schedule {
    std::uint32_t backupHours = 0;
    std::uint32_t keep = 0;
    std::optional<std::uint32_t> restartHour;
};
void from_json(const Json& j, Schedule& s);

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
    std::optional<TemplateRef> templ;  // "template"
    bool isPublic = false;             // "public"
    std::optional<std::string> tunnelId;
    std::optional<std::string> publicAddress;
    std::vector<ExtraPort> extraPorts;
    Schedule schedule;
    std::int64_t lastBackup = 0;
};
void from_json(const Json& j, ServerConfig& c);

// 1 to 64 characters, each a-z, 0-9 or "-".
bool valid_id(std::string_view id);

// data folder / "hosted-servers" / id. Checks nothing.
fs::path server_dir(std::string_view id);

// The record of a server, with the folder name as its id; absent when the file is missing
// or unreadable in any way (a key twice, a wrong type, a number out of range, bad UTF-8).
std::optional<ServerConfig> load_config(std::string_view id);

// Every readable server whose folder name is a valid id, newest "created" first; equal
// times keep the folder listing's order. Never fails.
std::vector<ServerConfig> all_configs();

}  // namespace hosting
