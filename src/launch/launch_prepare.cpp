// Preparing an installation: the steps on the instance folder, and the standard instance's
// kind (the launcher's client mod with the Fabric loader) with the look-ups it adds.
#include <algorithm>
#include <system_error>

#include "content/updates.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "instance/content_run_state.hpp"
#include "instance/mods.hpp"
#include "launch/launch_prepare.hpp"
#include "loader/fabric.hpp"

namespace launch {
namespace {

Kind standard() {
    return Kind{
        .client_mod = steps::client_mod,
        .merged = [](Preparation& p) {
            return fabric::merge(p.result.version, steps::fabric_profile(p.sink, p.version_key, p.cancel));
        },
        .merged_ahead = true,
        .check_classpath = {},
        .natives_dir = [](const Preparation& p) { return steps::natives_dir(p.version_key); },
        .marker = [](const Preparation& p) { return p.client->release; },
    };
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

Json fabric_profile(const Sink& sink, std::string_view version, const tasks::Cancel& cancel) {
    sink("fabric", "Fetching Fabric loader", 0, 0);
    return fabric::profile(version, cancel);
}

}  // namespace steps

const std::array<Step, 4> INSTANCE_STEPS{{
    {"instance_folder", [](Preparation& p, const Kind&) { p.result.game_dir = steps::instance_folder(p.mc); }},
    {"installed_marker", [](Preparation& p, const Kind& kind) { steps::mark_installed(p.result.game_dir, kind.marker(p)); }},
    // Before the synchronisation, so it places what the updates left; it never fails the launch
    // and does nothing unless the player keeps mods updated.
    {"update_pass", [](Preparation& p, const Kind&) { updates::update_before_launch(p.mc, p.sink); }},
    // After the marker: an instance whose mods failed still counts as installed.
    {"mods",
     [](Preparation& p, const Kind&) {
         if (p.client) {
             mods::sync_mods(p.mc, p.client->asset, p.sink, p.cancel);
             return;
         }
         // The player's own mods stay exactly as they are.
         std::error_code ignored;
         fs::create_directories(p.result.game_dir / "mods", ignored);
         // Nothing to sync, but a run writing the instance's content (an import) ends before
         // the game starts; one that comes later sees this launch holding the launcher.
         if (!mods::content_run(p.mc, p.cancel)) throw std::runtime_error("The launch was cancelled");
     }},
}};

Prepared run_preparation(const Kind& kind, std::string_view mc, const Sink& sink, const tasks::Cancel& cancel) {
    Preparation p{.mc = std::string(mc), .version_key = std::string(paths::mc_of(mc)), .sink = sink, .cancel = cancel};
    run_steps(VERSION_STEPS, p, kind);
    // The instance isn't deleted under its steps, nor made again by them once it has been.
    const auto share = mods::instance_share(p.mc, cancel);
    if (!share) throw std::runtime_error("The launch was cancelled");
    run_steps(INSTANCE_STEPS, p, kind);
    return std::move(p.result);
}

Prepared prepare(std::string_view mc, const Sink& sink, const tasks::Cancel& cancel) {
    mods::Instance instance = mods::get_instance(mc);
    if (instance.loader) return prepare_with_loader(std::move(instance), mc, sink, cancel);
    return run_preparation(standard(), mc, sink, cancel);
}

}  // namespace launch
