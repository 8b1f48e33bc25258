// Helpers the pack module's files share; not for other modules.
#pragma once
#include <string_view>

namespace packs {

// Whether the text holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool has_control(std::string_view name);

}  // namespace packs
