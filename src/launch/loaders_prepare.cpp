// The kind of an instance whose record names a loader: the loader's own profile, the launcher's
// client mod only for Fabric instances that ask for it, and a check that every class-path jar
// is there, which an installer's own files may not be.
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods_record.hpp"
#include "launch/launch_prepare.hpp"
#include "loader/loaders.hpp"
#include "loader/loaders_install.hpp"
#include "loader/loaders_profiles.hpp"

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
    const std::string loader = instance.loader.value_or("vanilla");
    const launch::Kind kind{
        .client_mod = instance.quarven && loader == "fabric" ? launch::steps::client_mod : nullptr,
        .merged = [&](launch::Preparation& p) {
            p.profile = loader_json(p.sink, instance, p.version_key, p.result.java, p.cancel);
            return merged_for(loader, p.result.version, p.profile ? &*p.profile : nullptr, p.version_key);
        },
        // An installer of Forge or NeoForge runs on the Java runtime, with the client jar in place.
        .merged_ahead = loader == "vanilla" || loader == "fabric" || loader == "quilt",
        .check_classpath = [&](const launch::Preparation& p) {
            check_classpath(instance, loader, p.mc, p.version_key, p.result.libraries);
        },
        .natives_dir = [](const launch::Preparation& p) { return natives_dir_of(p.profile, p.version_key); },
        .marker = [&](const launch::Preparation&) {
            return fmt::format("{} {}", loader, instance.loaderVersion.value_or(""));
        },
    };
    return launch::run_preparation(kind, mc, sink, cancel);
}

}  // namespace loaders
