#include "loader/fabric.hpp"

#include <vector>

#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "game/mojang.hpp"
#include "loader/loaders.hpp"
#include "net/net.hpp"

namespace fabric {
namespace {

Json fetch_profile(std::string_view version, bool saved, const tasks::Cancel& cancel) {
    const std::string list_url = endpoints::url(endpoints::FABRIC_META, fmt::format("/v2/versions/loader/{}", version));
    const auto entries = net::get_json_saved<std::vector<LoaderEntry>>(list_url, saved, cancel);
    if (entries.empty()) errors::user("Fabric doesn't support Minecraft {} yet.", version);
    const auto stable = std::find_if(entries.begin(), entries.end(), [](const LoaderEntry& e) { return e.loader.stable; });
    const LoaderInfo& chosen = (stable != entries.end() ? *stable : entries.front()).loader;
    return net::get_json_saved<Json>(fmt::format("{}/{}/profile/json", list_url, chosen.version), saved, cancel);
}

}  // namespace

std::filesystem::path profile_cache(std::string_view version) {
    return mojang::version_dir("fabric-" + std::string(version)) / "profile.json";
}

Json profile(std::string_view version, const tasks::Cancel& cancel) {
    const auto cache = profile_cache(version);
    const bool saved = files::is_regular(cache);
    Json fetched;
    try {
        fetched = fetch_profile(version, saved, cancel);
    } catch (const std::exception&) {
        const auto text = files::try_read(cache);
        if (!text) throw;
        try {
            return jsonutil::parse(*text);
        } catch (const std::exception&) {
            errors::user("The saved Fabric profile is damaged.");
        }
    }
    // Whole or not at all: a torn copy would read as damaged at the next start without network.
    try {
        std::filesystem::create_directories(cache.parent_path());
        files::write_atomic(cache, fetched.dump(2));
    } catch (const std::exception&) {
        // The fetched profile serves this start; the next one fetches again.
    }
    return fetched;
}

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
    const auto text = files::try_read(profile_cache(version));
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
