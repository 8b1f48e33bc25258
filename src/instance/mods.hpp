// An instance's own settings: the record in instance.json in its instance folder.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/jsonutil.hpp"

namespace mods {

struct Instance {
    std::optional<std::vector<std::string>> optimizations;
    std::vector<std::string> shaders;
    std::vector<std::string> resourcePacks;
    std::vector<std::string> mods;
    std::optional<std::string> name;
    std::optional<std::string> loader;
    std::optional<std::string> loaderVersion;
    bool quarven = false;
    std::optional<std::uint32_t> memoryMb;
    std::optional<std::string> jvmArgs;
    std::optional<std::string> javaPath;
    std::optional<std::string> notes;
    std::optional<std::string> icon;
    std::uint64_t playSeconds = 0;
    std::optional<std::int64_t> lastPlayed;
};
// Strict: a wrong type anywhere (null for a list, "quarven" or "playSeconds" included) makes
// the whole value unreadable; missing keys take the defaults above.
void from_json(const Json& j, Instance& i);

}  // namespace mods
