/*
 * Fetches the Fabric profile of a game version, keeps a copy on disk and folds it into the version
 * file. profile looks for the saved copy first and tells fetch_profile whether there is one; that
 * asks the meta service for the loader list and then for the chosen loader's profile. merge works
 * on a copy of its input, and cached_loader_version reads only the saved file, so neither needs
 * the network.
 */
#include "loader/fabric.hpp"

#include <vector>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "game/mojang.hpp"
#include "loader/loaders.hpp"
#include "loader/loaders_profiles.hpp"
#include "net/net.hpp"

namespace fabric {
namespace {

Json fetch_profile(std::string_view version, bool saved, const tasks::Cancel& cancel) {
    const std::string list_url = loaders::detail::meta_loader_list_url("fabric", version);
    const auto entries = net::get_json_saved<std::vector<LoaderEntry>>(list_url, saved, cancel);
    if (entries.empty()) errors::user("Fabric doesn't support Minecraft {} yet.", version);
    // The first stable row is taken as the newest, which relies on the list running from new to
    // old. With rows 0.3 (unstable), 0.2 (stable) and 0.1 (stable) the choice is 0.2.
    const auto stable = std::find_if(entries.begin(), entries.end(), [](const LoaderEntry& e) { return e.loader.stable; });
    const LoaderInfo& chosen = (stable != entries.end() ? *stable : entries.front()).loader;
    return net::get_json_saved<Json>(loaders::detail::meta_profile_url("fabric", version, chosen.version), saved, cancel);
}

}  // namespace

std::filesystem::path profile_cache(std::string_view version) {
    return loaders::detail::saved_profile("fabric-" + std::string(version));
}

Json profile(std::string_view version, const tasks::Cancel& cancel) {
    const auto cache = profile_cache(version);
    const bool saved = files::is_regular(cache);
    return loaders::detail::fetch_saved(cache, [&] { return fetch_profile(version, saved, cancel); },
                                        "The saved Fabric profile is damaged.");
}

Json merge(const Json& version, const Json& profile) {
    if (!version.is_object()) return version;
    using jsonutil::find_member;
    Json merged = version;
    loaders::detail::put_libraries(merged, profile);
    if (const Json* main = find_member(profile, "mainClass")) merged["mainClass"] = *main;
    if (const Json* id = find_member(profile, "id")) merged["id"] = *id;
    const Json* arguments = find_member(profile, "arguments");
    if (arguments && arguments->is_object()) {
        auto it = merged.find("arguments");
        // A version without "arguments" gets an empty object here, so the profile's lists have
        // somewhere to go.
        if (it == merged.end()) it = merged.emplace("arguments", Json::object()).first;
        if (it->is_object()) loaders::detail::append_arguments(*it, *arguments);
    } else if (const Json* text = find_member(profile, "minecraftArguments"); text && text->is_string()) {
        merged["minecraftArguments"] = *text;
    }
    return merged;
}

std::optional<std::string> cached_loader_version(std::string_view version) {
    constexpr std::string_view LOADER = "net.fabricmc:fabric-loader:";
    const auto text = files::read_regular(profile_cache(version), mojang::VERSION_FILE_MAX);
    if (!text) return std::nullopt;
    Json profile;
    try {
        // A copy that doesn't parse counts as no copy here, whereas profile reports it as damaged.
        profile = jsonutil::parse(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const Json* libraries = jsonutil::find_member(profile, "libraries");
    if (!libraries || !libraries->is_array()) return std::nullopt;
    for (const auto& library : *libraries) {
        const Json* name = jsonutil::find_member(library, "name");
        if (!name || !name->is_string()) continue;
        const auto& text_name = name->get_ref<const std::string&>();
        // "net.fabricmc:fabric-loader:0.2" gives "0.2"; other libraries are passed over.
        if (text_name.starts_with(LOADER)) return text_name.substr(LOADER.size());
    }
    return std::nullopt;
}

}  // namespace fabric
