// The steps of a preparation on the game's files, one function each, their list, and the
// throttle their downloads report through. Kept apart from the launch's events, the launcher's
// website and the loaders (and compiled on its own), so a program that runs only these steps
// (the install benchmark) links just the game's modules.
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "game/java.hpp"
#include "game/mojang_assets.hpp"
#include "launch/launch_prepare.hpp"
#include "net/net_download.hpp"

namespace launch {
namespace {

// The sink behind a throttled download callback, for the length of one step.
std::shared_ptr<const Sink> shared(const Sink& sink) {
    return std::make_shared<const Sink>(sink);
}

}  // namespace

net::Progress throttled(std::shared_ptr<const Sink> sink, std::string stage, std::string message, timing::Now now) {
    using namespace std::chrono_literals;
    struct Last {
        std::mutex m;
        timing::Steady::time_point at;
    };
    auto last = std::make_shared<Last>();
    last->at = now() - 1s;  // so the first report always goes through
    return [sink = std::move(sink), stage = std::move(stage), message = std::move(message), now = std::move(now),
            last](std::uint64_t done, std::uint64_t total) {
        // Held while the sink runs, so one callback's reports reach it in order.
        const std::lock_guard lock(last->m);
        const auto t = now();
        if (done != 0 && done != total && t - last->at < 80ms) return;
        last->at = t;
        (*sink)(stage, message, done, total);
    };
}

namespace steps {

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

std::optional<fs::path> asset_layout(const Json& version, std::string_view mc) {
    return mojang::legacy_asset_layout(version, paths::instance_dir(mc));
}

std::optional<std::string> log_config(const Sink& sink, const Json& merged, const tasks::Cancel& cancel) {
    auto config = mojang::log_config(merged);
    if (!config) return std::nullopt;
    sink("assets", "Checking the log configuration", 0, 0);
    net::download(config->download, cancel);
    return std::move(config->argument);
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

const std::array<Step, 11> VERSION_STEPS{{
    // Nobody else is asked about the client mod, nor does anyone else get it.
    {"client_mod",
     [](Preparation& p, const Kind& kind) {
         if (kind.client_mod) p.client = kind.client_mod(p.sink, p.version_key);
     }},
    {"version_file",
     [](Preparation& p, const Kind&) { p.result.version = steps::version_file(p.sink, p.version_key, p.cancel); }},
    {"java_runtime", [](Preparation& p, const Kind&) { p.result.java = steps::java_runtime(p.sink, p.result.version); }},
    {"client_jar",
     [](Preparation& p, const Kind&) { steps::client_jar(p.sink, p.result.version, p.version_key, p.cancel); }},
    {"profile", [](Preparation& p, const Kind& kind) { p.result.merged = kind.merged(p); }},
    {"libraries",
     [](Preparation& p, const Kind&) { p.result.libraries = steps::libraries(p.sink, p.result.merged, p.cancel); }},
    {"class_path",
     [](Preparation& p, const Kind& kind) {
         if (kind.check_classpath) kind.check_classpath(p);
     }},
    {"natives",
     [](Preparation& p, const Kind& kind) {
         p.result.natives_dir = kind.natives_dir(p);
         steps::natives(p.result.libraries, p.result.natives_dir);
     }},
    // The assets come from the game's own version file, not the merged one.
    {"assets", [](Preparation& p, const Kind&) { p.result.asset_index = steps::assets(p.sink, p.result.version); }},
    {"asset_layout",
     [](Preparation& p, const Kind&) {
         p.result.game_assets = steps::asset_layout(p.result.version, p.mc).value_or(fs::path());
     }},
    // From the merged file: a loader's profile may give its own.
    {"log_config",
     [](Preparation& p, const Kind&) { p.result.log_argument = steps::log_config(p.sink, p.result.merged, p.cancel); }},
}};

void run_steps(std::span<const Step> list, Preparation& p, const Kind& kind,
               const std::function<void(std::string_view)>& done) {
    for (const Step& step : list) {
        step.run(p, kind);
        if (done) done(step.name);
    }
}

}  // namespace launch
