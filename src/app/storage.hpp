// How the data folder's disk space is used: per instance, per hosted server, and by the
// shared game files, Java runtimes, downloads and everything else. Walked afresh each call.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace commands {
class Table;
}

namespace storage {

namespace fs = std::filesystem;

struct InstanceUsage {
    std::string id;
    std::string name;
    std::uint64_t bytes = 0;
    std::uint64_t mods = 0;
    std::uint64_t worlds = 0;
    std::uint64_t packs = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &InstanceUsage::id),
        jsonutil::field("name", &InstanceUsage::name),
        jsonutil::field("bytes", &InstanceUsage::bytes),
        jsonutil::field("mods", &InstanceUsage::mods),
        jsonutil::field("worlds", &InstanceUsage::worlds),
        jsonutil::field("packs", &InstanceUsage::packs));
};

struct ServerUsage {
    std::string id;
    std::string name;
    std::uint64_t bytes = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &ServerUsage::id),
        jsonutil::field("name", &ServerUsage::name),
        jsonutil::field("bytes", &ServerUsage::bytes));
};

struct StorageUsage {
    std::uint64_t total = 0;
    std::vector<InstanceUsage> instances;  // largest first
    std::vector<ServerUsage> servers;      // largest first
    std::uint64_t game = 0;
    std::uint64_t java = 0;
    std::uint64_t downloads = 0;
    std::uint64_t other = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("total", &StorageUsage::total),
        jsonutil::field("instances", &StorageUsage::instances),
        jsonutil::field("servers", &StorageUsage::servers),
        jsonutil::field("game", &StorageUsage::game),
        jsonutil::field("java", &StorageUsage::java),
        jsonutil::field("downloads", &StorageUsage::downloads),
        jsonutil::field("other", &StorageUsage::other));
};

// The bytes of the regular files of a file or folder tree (their lengths, not the space
// they take). Links are never followed and count 0; what can't be read counts 0.
std::uint64_t size_of(const fs::path& path);

// Blocking; never fails.
StorageUsage scan();

void register_commands(commands::Table& table);

}  // namespace storage
