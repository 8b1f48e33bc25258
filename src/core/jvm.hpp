// The JVM and window settings of the game launch. They live in config.json next to the
// launcher's own settings; the launch turns them into command-line arguments.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace jvm {

struct Advanced {
    std::string jvmPreset = "none";
    std::string jvmArgs;
    std::optional<std::uint32_t> windowWidth;
    std::optional<std::uint32_t> windowHeight;
    bool fullscreen = false;
    bool minimizeToTray = false;

    // Nothing, or the sentence of the first failing check.
    std::optional<std::string> validate() const;

    // Settings flatten these keys into their own object.
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("jvmPreset", &Advanced::jvmPreset),
        jsonutil::field("jvmArgs", &Advanced::jvmArgs),
        jsonutil::field("windowWidth", &Advanced::windowWidth),
        jsonutil::field("windowHeight", &Advanced::windowHeight),
        jsonutil::field("fullscreen", &Advanced::fullscreen),
        jsonutil::field("minimizeToTray", &Advanced::minimizeToTray));
};

std::optional<std::string> validate_args(std::string_view args);
std::optional<std::string> validate_window(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height);

// Splits typed JVM arguments at whitespace; double quotes group and are dropped.
std::vector<std::string> split_args(std::string_view args);

// The preset's flags, then the typed arguments when they are valid.
std::vector<std::string> jvm_flags(const Advanced& a, std::uint64_t java_major);
// "--fullscreen", or "--width W --height H" for a valid size, or nothing.
std::vector<std::string> window_args(const Advanced& a);

}  // namespace jvm
