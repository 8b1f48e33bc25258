// The "asset" protocol's check: which local file, named by a percent-encoded path from the
// page, may be shown. Matching happens on the canonical path (decoded, "..", "." and symbolic
// links resolved), so no spelling of a path reaches a file outside the scope.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace shell {

// Decodes %XX escapes; nothing when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view s);

// The canonical path of an existing regular PNG file that the scope allows, else nothing.
std::optional<std::filesystem::path> allowed_local_file(const LocalFileScope& scope, std::string_view encoded_path);

// "Refused to read {path}: not in the allowed local files."
std::string local_file_refusal(std::string_view path);

}  // namespace shell
