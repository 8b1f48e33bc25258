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

    // Strict: a wrong type anywhere (null for a list, "quarven" or "playSeconds" included)
    // makes the whole value unreadable; missing keys take the defaults above. Written in this
    // order, leaving out what is absent, false or 0 except "optimizations" and the lists.
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("optimizations", &Instance::optimizations),
        jsonutil::field("shaders", &Instance::shaders),
        jsonutil::field("resourcePacks", &Instance::resourcePacks),
        jsonutil::field("mods", &Instance::mods),
        jsonutil::field("name", &Instance::name, jsonutil::Rule::skip_none),
        jsonutil::field("loader", &Instance::loader, jsonutil::Rule::skip_none),
        jsonutil::field("loaderVersion", &Instance::loaderVersion, jsonutil::Rule::skip_none),
        jsonutil::field("quarven", &Instance::quarven, jsonutil::Rule::skip_zero),
        jsonutil::field("memoryMb", &Instance::memoryMb, jsonutil::Rule::skip_none),
        jsonutil::field("jvmArgs", &Instance::jvmArgs, jsonutil::Rule::skip_none),
        jsonutil::field("javaPath", &Instance::javaPath, jsonutil::Rule::skip_none),
        jsonutil::field("notes", &Instance::notes, jsonutil::Rule::skip_none),
        jsonutil::field("icon", &Instance::icon, jsonutil::Rule::skip_none),
        jsonutil::field("playSeconds", &Instance::playSeconds, jsonutil::Rule::skip_zero),
        jsonutil::field("lastPlayed", &Instance::lastPlayed, jsonutil::Rule::skip_none));
};

}  // namespace mods
