// How the data folder's disk space is used: per instance, per hosted server, and by the
// shared game files, Java runtimes, downloads and everything else. Walked afresh each call.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/commands.hpp"
#include "core/jsonutil.hpp"

namespace storage {

namespace fs = std::filesystem;

struct InstanceUsage {
    std::string id;
    std::string name;
    std::uint64_t bytes = 0;
    std::uint64_t mods = 0;
    std::uint64_t worlds = 0;
    std::uint64_t packs = 0;
};
void to_json(Json& j, const InstanceUsage& u);

struct ServerUsage {
    std::string id;
    std::string name;
    std::uint64_t bytes = 0;
};
void to_json(Json& j, const ServerUsage& u);

struct StorageUsage {
    std::uint64_t total = 0;
    std::vector<InstanceUsage> instances;  // largest first
    std::vector<ServerUsage> servers;      // largest first
    std::uint64_t game = 0;
    std::uint64_t java = 0;
    std::uint64_t downloads = 0;
    std::uint64_t other = 0;
};
void to_json(Json& j, const StorageUsage& u);

// The bytes of the regular files of a file or folder tree (their lengths, not the space
// they take). Links are never followed and count 0; what can't be read counts 0.
std::uint64_t size_of(const fs::path& path);

// Blocking; never fails.
StorageUsage scan();

void register_commands(commands::Table& table);

}  // namespace storage
