#include "instance/instances.hpp"

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "instance/mods.hpp"

namespace instances {

std::optional<std::string> name_of(std::string_view id) {
    const auto at = id.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    if (auto name = mods::get_instance(id).name; name && !text::trim_unicode(*name).empty()) return name;
    return std::string(id.substr(at + 1));
}

std::string label(std::string_view id) {
    const auto name = name_of(id);
    if (!name) return std::string(id);
    return fmt::format("{} \u00b7 {}", paths::mc_of(id), *name);
}

}  // namespace instances
