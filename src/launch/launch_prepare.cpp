// Preparing a standard installation: the game files, the Fabric loader, the instance folder
// with its installed marker, and the instance's mods.
#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "content/updates.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "game/java.hpp"
#include "game/mojang_assets.hpp"
#include "instance/mods.hpp"
#include "launch/launch_prepare.hpp"
#include "loader/fabric.hpp"
#include "loader/loaders.hpp"

namespace launch {
namespace {

// The sink behind a throttled download callback, for the length of one step.
std::shared_ptr<const Sink> shared(const Sink& sink) {
    return std::make_shared<const Sink>(sink);
}

}  // namespace

namespace steps {

ClientMod client_mod(const Sink& sink, std::string_view version) {
    sink("java", "Checking Quarven", 0, 0);
    api::Latest latest;
    try {
        latest = api::latest();
    } catch (...) {
        errors::rethrow_with("Couldn't reach the Quarven website");
    }
    const auto found = std::find_if(latest.assets.begin(), latest.assets.end(),
                                    [&](const api::LatestAsset& a) { return a.mc == version; });
    if (found == latest.assets.end()) errors::user("Quarven isn't available for Minecraft {}.", version);
    return ClientMod{*found, std::move(latest.version)};
}

Json version_file(const Sink& sink, std::string_view version, const tasks::Cancel& cancel) {
    sink("java", "Reading version info", 0, 0);
    return mojang::version_json(version, cancel);
}

std::string runtime_component(const Json& version) {
    if (version.is_object()) {
        const auto java = version.find("javaVersion");
        if (java != version.end() && java->is_object()) {
            const auto component = java->find("component");
            if (component != java->end() && component->is_string()) return component->get<std::string>();
        }
    }
    return "jre-legacy";
}

fs::path java_runtime(const Sink& sink, const Json& version) {
    const std::string component = runtime_component(version);
    sink("java", fmt::format("Preparing Java ({})", component), 0, 0);
    return java::ensure_runtime(component, throttled(shared(sink), "java", fmt::format("Downloading Java ({})", component)));
}

void client_jar(const Sink& sink, const Json& version, std::string_view version_key, const tasks::Cancel& cancel) {
    const std::string message = fmt::format("Downloading Minecraft {}", version_key);
    sink("game", message, 0, 1);
    net::download(mojang::client_download(version, version_key), cancel);
    sink("game", message, 1, 1);
}

Json fabric_profile(const Sink& sink, std::string_view version, const tasks::Cancel& cancel) {
    sink("fabric", "Fetching Fabric loader", 0, 0);
    return fabric::profile(version, cancel);
}

mojang::Libraries libraries(const Sink& sink, const Json& merged, const tasks::Cancel& cancel) {
    mojang::Libraries found = mojang::libraries(merged);
    // Nothing unverified may reach the class path.
    mojang::add_published_sha1(found.downloads, cancel);
    net::download_all(found.downloads, throttled(shared(sink), "libraries", "Downloading libraries"), cancel);
    return found;
}

fs::path natives_dir(std::string_view id) {
    return mojang::version_dir(id) / "natives";
}

void natives(const mojang::Libraries& libraries, const fs::path& dir) {
    mojang::extract_natives(libraries.natives, dir);
}

std::string assets(const Sink& sink, const Json& version) {
    sink("assets", "Checking assets", 0, 0);
    return mojang::ensure_assets(version, throttled(shared(sink), "assets", "Downloading assets"));
}

fs::path instance_folder(std::string_view mc) {
    fs::path dir = paths::instance_dir(mc);
    fs::create_directories(dir);
    return dir;
}

void mark_installed(const fs::path& game_dir, std::string_view text) {
    try {
        files::write_atomic(game_dir / ".quarven-installed", text);
    } catch (const std::exception&) {
        // The instance still starts; it shows as not installed until the next preparation.
    }
}

}  // namespace steps

Prepared prepare(std::string_view mc, const Sink& sink, const tasks::Cancel& cancel) {
    mods::Instance instance = mods::get_instance(mc);
    if (instance.loader) return loaders::prepare(std::move(instance), mc, sink, cancel);

    const std::string version_key(paths::mc_of(mc));
    const steps::ClientMod client = steps::client_mod(sink, version_key);

    Prepared p;
    p.version = steps::version_file(sink, version_key, cancel);
    p.java = steps::java_runtime(sink, p.version);
    steps::client_jar(sink, p.version, version_key, cancel);
    p.merged = fabric::merge(p.version, steps::fabric_profile(sink, version_key, cancel));
    p.libraries = steps::libraries(sink, p.merged, cancel);
    p.natives_dir = steps::natives_dir(version_key);
    steps::natives(p.libraries, p.natives_dir);
    p.asset_index = steps::assets(sink, p.version);
    p.game_dir = steps::instance_folder(mc);
    steps::mark_installed(p.game_dir, client.release);
    // Before the synchronisation, so it places what the updates left; it never fails the launch
    // and does nothing unless the player keeps mods updated.
    updates::update_before_launch(mc, sink);
    // After the marker: an instance whose mods failed still counts as installed.
    mods::sync_mods(mc, client.asset, sink, cancel);
    return p;
}

}  // namespace launch
