// Random identifiers.
#pragma once
#include <string>

namespace ids {

// A random version-4 UUID as 32 lower-case hex digits, from the system's random source (the
// standard library's when that fails).
std::string uuid_v4_hex();

}  // namespace ids
