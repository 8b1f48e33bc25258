// The steps of a preparation on the game's files, one function each, their list, the
// downloads they start ahead in one pool, and the throttle their downloads report through.
// Kept apart from the launch's events, the launcher's website and the loaders (and compiled on
// its own), so a program that runs only these steps (the install benchmark) links just the
// game's modules.
#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "game/java.hpp"
#include "game/mojang_assets.hpp"
#include "launch/launch_prepare.hpp"
#include "net/net_download.hpp"

namespace launch {
namespace {

using namespace std::chrono_literals;

// Files of an install between their start and their end at once: a batch's sixteen, shared
// by every step's list.
constexpr std::size_t INSTALL_IN_FLIGHT = net::BATCH_IN_FLIGHT;
// How often a wait for what is made ahead looks at the cancel flags.
constexpr auto CANCEL_POLL = 50ms;

// The pool starts the lists in the order of their steps, whenever each joined.
namespace rank {
constexpr int RUNTIME = 0, CLIENT_JAR = 1, LIBRARIES = 2, ASSETS = 3, LOG_CONFIG = 4;
}

// The sink behind a throttled download callback, for the length of one step.
std::shared_ptr<const Sink> shared(const Sink& sink) {
    return std::make_shared<const Sink>(sink);
}

void no_progress(std::uint64_t, std::uint64_t) {}

}  // namespace

struct Ahead {
    struct Report {
        std::string stage, message;
        std::uint64_t done, total;
    };
    struct Log {
        std::exception_ptr failed;
        std::optional<mojang::LogConfig> config;
        std::optional<net::DownloadPool::List> download;
    };
    struct Assets {
        mojang::AssetsPlan plan;
        std::optional<net::DownloadPool::List> objects;
    };
    // What the merged version file gives, made beside the downloads of the steps before it.
    struct Merged {
        std::vector<Report> reports;  // its step's, held until the step's turn
        std::exception_ptr failed;    // the merged file's
        Json merged;
        std::optional<Json> profile;
        std::exception_ptr libraries_failed;
        mojang::Libraries libraries;
        std::optional<net::DownloadPool::List> library_files;
        Log log;
    };

    net::DownloadPool pool{INSTALL_IN_FLIGHT};
    // The requests made ahead stop once the preparation is over, or cancelled while a step
    // waits for them.
    tasks::Cancel stop;
    std::exception_ptr client_jar_failed;
    std::optional<net::DownloadPool::List> client_jar;
    std::future<Assets> assets;
    std::future<Merged> merged;
    std::optional<Merged> merged_taken;
    std::optional<Log> log;  // started by the profile step of a kind that merges in its turn

    Ahead() = default;
    Ahead(const Ahead&) = delete;
    // Whatever is left stops: nothing started ahead outlives the steps it was for.
    ~Ahead() {
        pool.close();
        stop.cancel();
        if (assets.valid()) assets.wait();
        if (merged.valid()) merged.wait();
    }

    // What was made ahead, waited for; a cancel meanwhile stops its requests.
    template <typename T>
    T take(std::future<T>& made, const tasks::Cancel& cancel) {
        while (made.wait_for(CANCEL_POLL) != std::future_status::ready)
            if (cancel.cancelled() || tasks::exiting().cancelled()) stop.cancel();
        return made.get();
    }
};

namespace {

Ahead::Log log_ahead(Ahead& a, const Json& merged, const tasks::Cancel& cancel) {
    Ahead::Log out;
    try {
        out.config = mojang::log_config(merged);
        if (out.config) out.download = a.pool.add({out.config->download}, rank::LOG_CONFIG, cancel);
    } catch (...) {
        out.failed = std::current_exception();
    }
    return out;
}

// The profile step's work and the lists it gives, on a thread of their own.
Ahead::Merged merged_ahead(Ahead& a, const Kind& kind, const std::string& mc, const std::string& version_key,
                           Json version, const tasks::Cancel& cancel) {
    Ahead::Merged out;
    std::mutex m;
    const Sink held = [&](const std::string& stage, const std::string& message, std::uint64_t done, std::uint64_t total) {
        const std::lock_guard lock(m);
        out.reports.push_back({stage, message, done, total});
    };
    try {
        Preparation p{.mc = mc, .version_key = version_key, .sink = held, .cancel = a.stop};
        p.result.version = std::move(version);
        out.merged = kind.merged(p);
        out.profile = std::move(p.profile);
    } catch (...) {
        out.failed = std::current_exception();
        return out;
    }
    try {
        out.libraries = mojang::libraries(out.merged);
        // Nothing unverified may reach the class path.
        mojang::add_published_sha1(out.libraries.downloads, a.stop);
        out.library_files = a.pool.add(out.libraries.downloads, rank::LIBRARIES, cancel);
    } catch (...) {
        out.libraries_failed = std::current_exception();
    }
    out.log = log_ahead(a, out.merged, cancel);
    return out;
}

// Starts, beside the steps, every download the version file names or leads to.
std::shared_ptr<Ahead> start_ahead(const Preparation& p, const Kind& kind) {
    auto a = std::make_shared<Ahead>();
    try {
        a->client_jar = a->pool.add({mojang::client_download(p.result.version, p.version_key)}, rank::CLIENT_JAR, p.cancel);
    } catch (...) {
        a->client_jar_failed = std::current_exception();
    }
    // The tasks hold the Ahead by address: it waits for them before it goes.
    // The assets read nothing of the version file but its asset index.
    Json index_only = Json::object();
    if (const Json* index = jsonutil::find_member(p.result.version, "assetIndex")) index_only["assetIndex"] = *index;
    a->assets = tasks::run([a = a.get(), version = std::move(index_only)] {
        Ahead::Assets out{mojang::plan_assets(version, a->stop), std::nullopt};
        if (!out.plan.fresh) out.objects = a->pool.add(std::move(out.plan.jobs), rank::ASSETS);
        return out;
    });
    if (kind.merged_ahead) {
        a->merged = tasks::run([a = a.get(), &kind, mc = p.mc, key = p.version_key, version = p.result.version,
                                cancel = p.cancel]() mutable { return merged_ahead(*a, kind, mc, key, std::move(version), cancel); });
    }
    return a;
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

fs::path java_runtime(const Sink& sink, const Json& version, Ahead* ahead) {
    const std::string component = runtime_component(version);
    sink("java", fmt::format("Preparing Java ({})", component), 0, 0);
    const auto progress = throttled(shared(sink), "java", fmt::format("Downloading Java ({})", component));
    if (!ahead) return java::ensure_runtime(component, progress);
    return java::ensure_runtime_via(component, [&](std::vector<net::Download> files) {
        ahead->pool.add(std::move(files), rank::RUNTIME).wait(progress);
    });
}

void client_jar(const Sink& sink, const Json& version, std::string_view version_key, const tasks::Cancel& cancel,
                Ahead* ahead) {
    const std::string message = fmt::format("Downloading Minecraft {}", version_key);
    sink("game", message, 0, 1);
    if (ahead) {
        if (ahead->client_jar_failed) std::rethrow_exception(ahead->client_jar_failed);
        ahead->client_jar->wait(no_progress);
    } else {
        net::download(mojang::client_download(version, version_key), cancel);
    }
    sink("game", message, 1, 1);
}

mojang::Libraries libraries(const Sink& sink, const Json& merged, const tasks::Cancel& cancel, Ahead* ahead) {
    const auto progress = throttled(shared(sink), "libraries", "Downloading libraries");
    if (ahead && ahead->merged_taken) {
        Ahead::Merged& made = *ahead->merged_taken;
        if (made.libraries_failed) std::rethrow_exception(made.libraries_failed);
        made.library_files->wait(progress);
        return std::move(made.libraries);
    }
    mojang::Libraries found = mojang::libraries(merged);
    // Nothing unverified may reach the class path.
    mojang::add_published_sha1(found.downloads, cancel);
    if (ahead) ahead->pool.add(found.downloads, rank::LIBRARIES, cancel).wait(progress);
    else net::download_all(found.downloads, progress, cancel);
    return found;
}

fs::path natives_dir(std::string_view id) {
    return mojang::version_dir(id) / "natives";
}

void natives(const mojang::Libraries& libraries, const fs::path& dir) {
    mojang::extract_natives(libraries.natives, dir);
}

std::string assets(const Sink& sink, const Json& version, Ahead* ahead) {
    sink("assets", "Checking assets", 0, 0);
    const auto progress = throttled(shared(sink), "assets", "Downloading assets");
    if (!ahead || !ahead->assets.valid()) return mojang::ensure_assets(version, progress);
    Ahead::Assets made = ahead->take(ahead->assets, tasks::exiting());
    if (made.plan.fresh) return std::move(made.plan.id);
    made.objects->wait(progress);
    mojang::assets_checked(made.plan);
    return std::move(made.plan.id);
}

std::optional<fs::path> asset_layout(const Json& version, std::string_view mc) {
    return mojang::legacy_asset_layout(version, paths::instance_dir(mc));
}

std::optional<std::string> log_config(const Sink& sink, const Json& merged, const tasks::Cancel& cancel,
                                      Ahead* ahead) {
    Ahead::Log* made = !ahead                ? nullptr
                       : ahead->log          ? &*ahead->log
                       : ahead->merged_taken ? &ahead->merged_taken->log
                                             : nullptr;
    if (made) {
        if (made->failed) std::rethrow_exception(made->failed);
        if (!made->config) return std::nullopt;
        sink("assets", "Checking the log configuration", 0, 0);
        made->download->wait(no_progress);
        return std::move(made->config->argument);
    }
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
     [](Preparation& p, const Kind& kind) {
         p.result.version = steps::version_file(p.sink, p.version_key, p.cancel);
         p.ahead = start_ahead(p, kind);
     }},
    {"java_runtime",
     [](Preparation& p, const Kind&) { p.result.java = steps::java_runtime(p.sink, p.result.version, p.ahead.get()); }},
    {"client_jar",
     [](Preparation& p, const Kind&) {
         steps::client_jar(p.sink, p.result.version, p.version_key, p.cancel, p.ahead.get());
     }},
    {"profile",
     [](Preparation& p, const Kind& kind) {
         if (p.ahead && p.ahead->merged.valid()) {
             Ahead::Merged& made = p.ahead->merged_taken.emplace(p.ahead->take(p.ahead->merged, p.cancel));
             for (const Ahead::Report& r : made.reports) p.sink(r.stage, r.message, r.done, r.total);
             if (made.failed) std::rethrow_exception(made.failed);
             p.result.merged = std::move(made.merged);
             p.profile = std::move(made.profile);
             return;
         }
         p.result.merged = kind.merged(p);
         if (p.ahead) p.ahead->log = log_ahead(*p.ahead, p.result.merged, p.cancel);
     }},
    {"libraries",
     [](Preparation& p, const Kind&) {
         p.result.libraries = steps::libraries(p.sink, p.result.merged, p.cancel, p.ahead.get());
     }},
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
    {"assets",
     [](Preparation& p, const Kind&) { p.result.asset_index = steps::assets(p.sink, p.result.version, p.ahead.get()); }},
    {"asset_layout",
     [](Preparation& p, const Kind&) {
         p.result.game_assets = steps::asset_layout(p.result.version, p.mc).value_or(fs::path());
     }},
    // From the merged file: a loader's profile may give its own.
    {"log_config",
     [](Preparation& p, const Kind&) {
         p.result.log_argument = steps::log_config(p.sink, p.result.merged, p.cancel, p.ahead.get());
         p.ahead.reset();  // the last of the version steps: the pool's work is done
     }},
}};

void run_steps(std::span<const Step> list, Preparation& p, const Kind& kind,
               const std::function<void(std::string_view)>& done) {
    for (const Step& step : list) {
        step.run(p, kind);
        if (done) done(step.name);
    }
}

}  // namespace launch
