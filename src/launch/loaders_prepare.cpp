// Preparing an instance whose record names a loader: the standard preparation's steps with the
// loader's own profile, the launcher's client mod only for Fabric instances that ask for it,
// and a check that every class-path jar is there, which an installer's own files may not be.
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "content/updates.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods.hpp"
#include "launch/launch_prepare.hpp"
#include "loader/loaders.hpp"

namespace loaders {

namespace fs = std::filesystem;

namespace {

// A loader's installer writes jars that have no download. One that went missing since is
// only put back by a fresh run, so the run's marker goes: the next preparation installs anew.
void check_classpath(const mods::Instance& instance, std::string_view loader, std::string_view mc,
                     std::string_view version_key, const mojang::Libraries& libraries) {
    for (const auto& jar : libraries.classpath) {
        if (files::is_regular(jar)) continue;
        if (instance.loaderVersion) {
            std::error_code ignored;
            fs::remove(loader_marker(loader, version_key, *instance.loaderVersion), ignored);
        }
        paths::log(fmt::format("{}: library missing after the install: {}", mc, jar.string()));
        errors::user("A file of {} is missing. Try again: the launcher sets the loader up again.", display_name(loader));
    }
}

// The profile's own version folder holds its natives when its id can name one.
fs::path natives_dir_of(const std::optional<Json>& profile, std::string_view version_key) {
    const Json* id = profile ? jsonutil::find_member(*profile, "id") : nullptr;
    if (id && id->is_string() && gamefiles::valid_version(id->get_ref<const std::string&>()))
        return launch::steps::natives_dir(id->get_ref<const std::string&>());
    return launch::steps::natives_dir(version_key);
}

}  // namespace

launch::Prepared prepare(mods::Instance instance, std::string_view mc, const launch::Sink& sink,
                         const tasks::Cancel& cancel) {
    namespace steps = launch::steps;
    const std::string version_key(paths::mc_of(mc));
    const std::string loader = instance.loader.value_or("vanilla");
    // Nobody else is asked about the client mod, nor does anyone else get it.
    std::optional<steps::ClientMod> client;
    if (instance.quarven && loader == "fabric") client = steps::client_mod(sink, version_key);

    launch::Prepared p;
    p.version = steps::version_file(sink, version_key, cancel);
    p.java = steps::java_runtime(sink, p.version);
    steps::client_jar(sink, p.version, version_key, cancel);
    const std::optional<Json> profile = loader_json(sink, instance, version_key, p.java, cancel);
    p.merged = merged_for(loader, p.version, profile ? &*profile : nullptr, version_key);
    p.libraries = steps::libraries(sink, p.merged, cancel);
    check_classpath(instance, loader, mc, version_key, p.libraries);
    p.natives_dir = natives_dir_of(profile, version_key);
    steps::natives(p.libraries, p.natives_dir);
    p.asset_index = steps::assets(sink, p.version);
    p.game_dir = steps::instance_folder(mc);
    steps::mark_installed(p.game_dir, fmt::format("{} {}", loader, instance.loaderVersion.value_or("")));
    updates::update_before_launch(mc, sink);
    if (client) {
        mods::sync_mods(mc, client->asset, sink, cancel);
    } else {
        // The player's own mods stay exactly as they are.
        std::error_code ignored;
        fs::create_directories(p.game_dir / "mods", ignored);
    }
    return p;
}

}  // namespace loaders
