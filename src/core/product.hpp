// The program's name and version, fixed when it is built.
#pragma once
#include <string_view>

namespace product {

inline constexpr std::string_view DISPLAY_NAME = "Quarven Launcher";
inline constexpr std::string_view VERSION = QUARVEN_VERSION;

}  // namespace product
