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

// A world's icon.png larger than this isn't served: the game writes 64x64 pictures.
inline constexpr std::uint64_t MAX_ICON_FILE_BYTES = 262'144;

// The bytes of a file allowed_local_file found, read with one sized read; nothing when it is
// no longer a regular file or is larger than its kind's bound (an icon's above, a screenshot's
// MAX_SCREENSHOT_BYTES), found before anything is read.
std::optional<std::string> read_local_file(const std::filesystem::path& file);

}  // namespace shell
