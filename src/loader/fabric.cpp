#include "loader/fabric.hpp"

#include "core/files.hpp"
#include "game/mojang.hpp"
#include "loader/loaders.hpp"

namespace fabric {

Json merge(const Json& version, const Json& profile) {
    if (!version.is_object()) return version;
    using loaders::detail::member;
    Json merged = version;
    loaders::detail::put_libraries(merged, profile);
    if (const Json* main = member(profile, "mainClass")) merged["mainClass"] = *main;
    if (const Json* id = member(profile, "id")) merged["id"] = *id;
    const Json* arguments = member(profile, "arguments");
    if (arguments && arguments->is_object()) {
        auto it = merged.find("arguments");
        if (it == merged.end()) it = merged.emplace("arguments", Json::object()).first;
        if (it->is_object()) loaders::detail::append_arguments(*it, *arguments);
    } else if (const Json* text = member(profile, "minecraftArguments"); text && text->is_string()) {
        merged["minecraftArguments"] = *text;
    }
    return merged;
}

std::optional<std::string> cached_loader_version(std::string_view version) {
    constexpr std::string_view LOADER = "net.fabricmc:fabric-loader:";
    const auto text = files::try_read(mojang::version_dir("fabric-" + std::string(version)) / "profile.json");
    if (!text) return std::nullopt;
    Json profile;
    try {
        profile = jsonutil::parse(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const Json* libraries = loaders::detail::member(profile, "libraries");
    if (!libraries || !libraries->is_array()) return std::nullopt;
    for (const auto& library : *libraries) {
        const Json* name = loaders::detail::member(library, "name");
        if (!name || !name->is_string()) continue;
        const auto& text_name = name->get_ref<const std::string&>();
        if (text_name.starts_with(LOADER)) return text_name.substr(LOADER.size());
    }
    return std::nullopt;
}

}  // namespace fabric
