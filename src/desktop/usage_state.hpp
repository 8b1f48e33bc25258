// The anonymous installation identifier, for the features below the desktop folder that send it.
#pragma once
#include <string>

namespace usage {

// The installation identifier: 32 lower-case hex digits kept in install-id, made anew (and
// stored, failures ignored) when the file is missing or holds anything else. Never fails.
std::string install_id();

}  // namespace usage
