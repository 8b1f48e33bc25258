// Which of the curated picks an instance already has: read from the instance's own records,
// so it lives with them and the catalogue stays below the instances.
#pragma once
#include <set>
#include <string>
#include <string_view>

namespace mods {

// The content sources the instance already has: the sources of its managed-content list and
// the slugs of its pack record, each once. Blocking.
std::set<std::string> picks_installed(std::string_view mc);

}  // namespace mods
