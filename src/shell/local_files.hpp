// The "asset" protocol's files, both shells': which local file, named by a percent-encoded
// path from the page, may be shown, and its bytes. The path is decoded and its "." and ".."
// taken as written; no link is followed on the way, so no spelling of a path reaches a file
// outside the scope.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace shell {

// Decodes %XX escapes; nothing when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view s);

// "Refused to read {path}: not in the allowed local files."
std::string local_file_refusal(std::string_view path);

// A world's icon.png larger than this isn't served: the game writes 64x64 pictures.
inline constexpr std::uint64_t MAX_ICON_FILE_BYTES = 262'144;

// The bytes of the PNG file a percent-encoded absolute path names, when the scope allows that
// path; nothing for anything else. The file is opened once, beneath the data folder with no
// link followed, and what was opened is checked and read: a regular file within its kind's
// bound (an icon's above, a screenshot's MAX_SCREENSHOT_BYTES, found before anything is read)
// that begins with the PNG signature. So no file swapped in after the check can be served.
std::optional<std::string> read_local_file(const LocalFileScope& scope, std::string_view encoded_path);

}  // namespace shell
