// The order of Minecraft version texts, which the version list, the instance folders, the
// loaders' game versions and the hosted servers all sort by.
#pragma once
#include <compare>
#include <string_view>

namespace mcversion {

// Orders Minecraft version texts by their digit runs alone, read as numbers: 1.21 > 1.9,
// 1.20.1 > 1.20, 24w14a > 1.20.5. Everything that isn't an ASCII digit separates runs; a run
// beyond 64 bits counts as 0; a shorter list that is a prefix of the other is older.
// Never fails, and is a consistent ranking, so any sort may use it.
std::strong_ordering compare_mc(std::string_view a, std::string_view b);

}  // namespace mcversion
