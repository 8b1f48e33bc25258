// The order of Minecraft version texts, which the version list, the instance folders, the
// loaders' game versions and the hosted servers all sort by.
#pragma once
#include <compare>
#include <string_view>

namespace mcversion {

// Orders Minecraft version texts by their digit runs, read as numbers: 1.21 > 1.9,
// 1.20.1 > 1.20, 24w14a > 1.20.5. Everything that isn't an ASCII digit separates runs; a run
// beyond 64 bits counts as 0; a shorter list that is a prefix of the other is older. The runs
// before a text's first "-" or blank decide first; with those equal a release is newer than
// its own snapshots, pre-releases and candidates (in that order), which then compare by the
// runs after it: 26.1.2 > 26.1 > 26.1-rc-1 > 26.1-pre-2 > 26.1-snapshot-11.
// Never fails, and is a consistent ranking, so any sort may use it.
std::strong_ordering compare_mc(std::string_view a, std::string_view b);

}  // namespace mcversion
