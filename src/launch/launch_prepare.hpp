// Preparing an installation: the game files, the loader's profile, the instance folder with
// its installed marker, and the instance's mods, made ready for a start of the game. Every
// preparation takes the same named steps in one order; a kind of instance fills in what
// differs.
#pragma once
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "account/api.hpp"
#include "core/jsonutil_value.hpp"
#include "core/tasks.hpp"
#include "game/mojang.hpp"
#include "launch/launch_progress.hpp"

namespace mods {
struct Instance;
}

namespace launch {

namespace fs = std::filesystem;

// Everything a start of the game needs, as one preparation leaves it.
struct Prepared {
    Json version;  // the game's version file as read
    Json merged;   // with the loader profile folded in: libraries, main class, templates
    mojang::Libraries libraries;
    fs::path natives_dir;
    std::string asset_index;
    // Where the game finds its assets by name, for versions that read them so; empty: the
    // shared assets folder.
    fs::path game_assets;
    // The JVM argument naming the game's log configuration, when the version names one.
    std::optional<std::string> log_argument;
    fs::path java;
    fs::path game_dir;  // the instance folder of the whole key
};

// Makes the installation of the key ready to start and reports each step to the sink: the
// game files under the version key (the key before its "@"), the instance folder, its
// installed marker and its mods under the whole key. Files fetched stay when a later step fails.
// An instance whose record names a loader, whatever its value, is the loader preparation's,
// whose answer or failure it passes on unchanged. Takes no guard; its callers hold the
// launcher. Blocking; throws.
Prepared prepare(std::string_view mc, const Sink& sink, const tasks::Cancel& cancel = tasks::exiting());

// The downloads of a preparation's steps on the game's files, started as soon as each list is
// known, in one pool (launch_steps.cpp).
struct Ahead;

// The steps of a preparation, one function each; the lists below run them, and the repair
// takes some of them on its own. Given what a preparation started ahead, a step waits for its
// own downloads there; without it, it fetches them itself.
namespace steps {

// The launcher's own client mod for the version, and the version of the whole list (the
// installed marker's text).
struct ClientMod {
    api::LatestAsset asset;
    std::string release;
};
ClientMod client_mod(const Sink& sink, std::string_view version);
Json version_file(const Sink& sink, std::string_view version, const tasks::Cancel& cancel);
// "component" of the version's "javaVersion" when it is a text, else "jre-legacy".
std::string runtime_component(const Json& version);
fs::path java_runtime(const Sink& sink, const Json& version, Ahead* ahead = nullptr);
void client_jar(const Sink& sink, const Json& version, std::string_view version_key, const tasks::Cancel& cancel,
                Ahead* ahead = nullptr);
Json fabric_profile(const Sink& sink, std::string_view version, const tasks::Cancel& cancel);
// Every download checked: one without a SHA-1 gets its repository's before anything is fetched.
mojang::Libraries libraries(const Sink& sink, const Json& merged, const tasks::Cancel& cancel, Ahead* ahead = nullptr);
// The folder "natives" of the version id's folder.
fs::path natives_dir(std::string_view id);
void natives(const mojang::Libraries& libraries, const fs::path& dir);
std::string assets(const Sink& sink, const Json& version, Ahead* ahead = nullptr);
// The assets laid out by name for the instance of key `mc`, when its version reads them so.
std::optional<fs::path> asset_layout(const Json& version, std::string_view mc);
// The log configuration the (merged) version names, fetched and checked; its filled argument.
std::optional<std::string> log_config(const Sink& sink, const Json& merged, const tasks::Cancel& cancel,
                                      Ahead* ahead = nullptr);
// The instance folder, made with its parents. Throws the system's error.
fs::path instance_folder(std::string_view mc);
// ".quarven-installed" in the instance folder, replaced whole; a failure is ignored.
void mark_installed(const fs::path& game_dir, std::string_view text);

}  // namespace steps

// ---------------------------------------------------------------------------------------------
// The one order of the steps

// One preparation under way: what it works on, and what its steps have found so far.
struct Preparation {
    std::string mc;           // the installation key: the instance folder, its marker and mods
    std::string version_key;  // the key before its "@": the game files and the profile
    const Sink& sink;
    const tasks::Cancel& cancel;
    std::optional<steps::ClientMod> client;  // found only when the kind asks for it
    std::optional<Json> profile;             // the loader's, when the kind has one
    Prepared result;
    std::shared_ptr<Ahead> ahead;            // from the version file on, until the last version step
};

using ClientModLookup = steps::ClientMod (*)(const Sink& sink, std::string_view version);

// What sets a kind of instance apart; every kind takes the same steps in the same order.
struct Kind {
    // The launcher's own client mod is looked up first (by steps::client_mod); with it the
    // instance's mods are synchronised last, without it only a mods folder is made. Named here
    // rather than called from the steps, so a program that runs only the steps on the game's
    // files links none of the launcher's website client.
    ClientModLookup client_mod = nullptr;
    // The version file with the kind's loader profile folded in.
    std::function<Json(Preparation&)> merged;
    // `merged` needs nothing the steps before it leave (the Java runtime, the client jar): it
    // is made as soon as the version file is read, beside the first downloads, on another
    // thread with its reports held for its turn.
    bool merged_ahead = false;
    // After the library downloads; throws when the class path lacks a jar. Empty: no check.
    std::function<void(const Preparation&)> check_classpath;
    // Where the natives are unpacked.
    std::function<fs::path(const Preparation&)> natives_dir;
    // The installed marker's text.
    std::function<std::string(const Preparation&)> marker;
};

struct Step {
    std::string_view name;
    void (*run)(Preparation& p, const Kind& kind);
};

// The steps on the files of the version key, in their order: client_mod, version_file,
// java_runtime, client_jar, profile, libraries, class_path, natives, assets, asset_layout,
// log_config.
extern const std::array<Step, 11> VERSION_STEPS;
// Then those on the instance folder of the whole key: instance_folder, installed_marker,
// update_pass, mods.
extern const std::array<Step, 4> INSTANCE_STEPS;

// Runs the steps in their order, each once the one before has finished, and tells `done` the
// name of each finished step. The first failure ends the run. Once the version file is read the
// later steps' downloads start in one pool, each list as soon as it is known; a step still
// reports and fails in its turn, when it has its files.
void run_steps(std::span<const Step> list, Preparation& p, const Kind& kind,
               const std::function<void(std::string_view)>& done = {});

// VERSION_STEPS and then INSTANCE_STEPS for the key `mc`; answers what they left. Blocking;
// throws.
Prepared run_preparation(const Kind& kind, std::string_view mc, const Sink& sink, const tasks::Cancel& cancel);

}  // namespace launch

// The preparation of an instance whose record names a loader keeps its module's name; it is
// the kind that fills launch's steps with the loader's own profile (launch/loaders_prepare.cpp).
namespace loaders {

// The installation of key `mc` made ready to start for an instance whose record names a loader
// (none: "vanilla"), through launch's steps in their order: the loader's profile
// (loader_json, after the Java runtime it may need) merged by merged_for; the launcher's own
// client mod, and with it the mods' synchronisation, only for "fabric" with `quarven`, else
// just a mods folder and a wait for a content run of the instance (an import) to end; every
// class-path jar must exist after the downloads; the natives under the profile's id when it is
// a valid version id, else under the version key's; the installed
// marker "{loader} {loader version}". A missing jar removes the triple's loader_marker (so
// the next preparation installs the loader again), is logged, and throws UserError "A file of
// {loader} is missing. Try again: the launcher sets the loader up again."; the steps throw
// their own failures. Takes no guard. Blocking.
launch::Prepared prepare(mods::Instance instance, std::string_view mc, const launch::Sink& sink,
                         const tasks::Cancel& cancel = tasks::exiting());

}  // namespace loaders
