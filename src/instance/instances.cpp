#include "instance/instances.hpp"

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "instance/mods.hpp"

namespace instances {

namespace {

// The stored name; a missing or unreadable record has none.
std::optional<std::string> recorded_name(std::string_view id) {
    const auto text = files::try_read(paths::instance_dir(id) / "instance.json");
    if (!text) return std::nullopt;
    try {
        return jsonutil::read<mods::Instance>(jsonutil::parse_strict(*text)).name;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> name_of(std::string_view id) {
    const auto at = id.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    if (auto name = recorded_name(id); name && !text::trim_unicode(*name).empty()) return name;
    return std::string(id.substr(at + 1));
}

std::string label(std::string_view id) {
    const auto name = name_of(id);
    if (!name) return std::string(id);
    return fmt::format("{} \u00b7 {}", paths::mc_of(id), *name);
}

}  // namespace instances
