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

// The Minecraft version a NeoForge version serves: A.B.build for 1.A.B (1.A when B is 0) up to
// A = 24, A.B.C.build for A.B.C (A.B when C is 0) from 25 on. Nothing for a text that isn't
// numbers joined by "." (a suffix after "-" ignored) or has too few of them.
std::optional<std::string> neoforge_mc(std::string_view version);

}  // namespace hosting
