// How instances are named to the user.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace instances {

// Absent for a version's main instance (no "@"); otherwise the record's name when it holds
// more than white space, else the text after the first "@".
std::optional<std::string> name_of(std::string_view id);
// The id itself for a main instance; "{version} · {name}" otherwise. Never fails.
std::string label(std::string_view id);

}  // namespace instances
