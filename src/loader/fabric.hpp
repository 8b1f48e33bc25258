// The Fabric loader of standard instances: its profile from the meta service (with a saved
// copy for starts without network), folded into the version file, the loader version read
// back from the saved profile, and the rows of the meta service's list.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsonutil_fields.hpp"
#include "core/tasks.hpp"

namespace fabric {

// The version file with a Fabric profile folded in: the profile's libraries first, its
// "mainClass" and "id" in place of the version's, its "arguments" lists appended (or, without
// them, its "minecraftArguments" text in place of the version's). Every other key stays the
// version's. A version that isn't an object comes back unchanged; an "arguments" of the
// version that isn't an object gets nothing. Never fails; the inputs are left as they are.
Json merge(const Json& version, const Json& profile);

// The loader version named by the first "net.fabricmc:fabric-loader:" library of the cached
// profile versions/fabric-<version>/profile.json; nothing when there is no such file, it isn't
// JSON, it has no "libraries" list or no such library. Blocking.
std::optional<std::string> cached_loader_version(std::string_view version);

struct LoaderInfo {
    std::string version;
    bool stable = false;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("version", &LoaderInfo::version, jsonutil::Rule::required),
        jsonutil::field("stable", &LoaderInfo::stable));
};

// One row of the meta service's loader list for a game version.
struct LoaderEntry {
    LoaderInfo loader;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("loader", &LoaderEntry::loader, jsonutil::Rule::required));
};

// versions/fabric-<version>/profile.json: the last profile fetched for the game version.
std::filesystem::path profile_cache(std::string_view version);

// The profile of the newest stable loader for the game version (the first loader when none is
// stable), saved pretty-printed over the cache. With a saved copy each fetch is one try of at
// most 4 s; when the fetches fail the saved copy serves, silently. Throws the fetch's failure
// when there is no saved copy, UserError "The saved Fabric profile is damaged." when it isn't
// JSON. Blocking.
Json profile(std::string_view version, const tasks::Cancel& cancel = tasks::exiting());

}  // namespace fabric
