// Semantic versions ("1.2.3", "1.2.3-beta.1+build.5"): read strictly, and compared the way the
// self-updater offers an update, whenever any part differs (a lower version too).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // without the "-"; empty when none
    std::string build;  // without the "+"; empty when none
    bool operator==(const Version&) const = default;
};

// Nothing unless `text` is major.minor.patch (no leading zeros) with an optional pre-release
// of dot-separated [0-9A-Za-z-] identifiers (numeric ones without leading zeros) and an
// optional build of such identifiers.
std::optional<Version> parse(std::string_view text);

// Whether a and b differ in major, minor, patch, pre-release or build.
bool differs(const Version& a, const Version& b);

}  // namespace semver
