// The game launch: the launch state's writers (claim, release, the stop request of the running
// game), the events "launch://state" and "launch://progress", the commands that ask about the
// game, preparing an installation, the game's command line, running and watching the game, the
// launch, install and uninstall commands, and adopting a game found running. What other
// subsystems only read sits in launch/state.hpp.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "account/api.hpp"
#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "core/progress.hpp"
#include "core/tasks.hpp"
#include "core/timing.hpp"
#include "game/mojang.hpp"
#include "importer/adopt.hpp"
#include "launch/state.hpp"
#include "net/net.hpp"

namespace auth {
struct Session;
}
namespace mods {
struct Instance;
}
namespace settings {
struct Settings;
}

namespace launch {

// ---------------------------------------------------------------------------------------------
// Claiming and releasing the launcher.

// Ends a job or game: RUNNING, ADOPTED and GAME_START cleared, the current slot emptied, and
// BUSY cleared last, so no new claim succeeds while the old state is still being cleared.
// Leaves the stop request alone: the watchers take theirs before they release.
void release();

// The one hold on the launcher that every claimer (launch, install, adoption, a pack's
// installation) takes. Destroying a claim that still holds releases the launcher, whichever
// way its job ends: returning, throwing, or its task being dropped unrun. Moving it hands the
// hold on, as to a game's watcher.
class Claim {
public:
    // One exchange on BUSY; when it was clear, the key goes into the current slot. When it
    // was set, nothing changes and there is no claim (the claimer's sentence depends on
    // RUNNING).
    static std::optional<Claim> take(std::string mc);

    Claim(Claim&& other) noexcept : mc_(std::move(other.mc_)), held_(std::exchange(other.held_, false)) {}
    // Releases what this one holds, then takes the other's hold.
    Claim& operator=(Claim&& other) noexcept;
    Claim(const Claim&) = delete;
    ~Claim();

    const std::string& mc() const { return mc_; }
    bool held() const { return held_; }
    // Releases now; later calls and the destructor do nothing more.
    void release();

private:
    explicit Claim(std::string mc) : mc_(std::move(mc)) {}
    std::string mc_;
    bool held_ = true;
};

// The game of the held claim runs since `started_ms` (milliseconds since the Unix epoch):
// GAME_START is written first, then ADOPTED, then RUNNING.
void mark_running(std::int64_t started_ms, bool adopted);

// ---------------------------------------------------------------------------------------------
// The stop request of the running game. Its receiver belongs to the game's watcher.

namespace kill_slot {
// Puts a game's sender in the slot; one still there is dropped, which completes its receiver.
void arm(tasks::StopSender sender);
// Takes the sender out; the slot is empty afterwards.
std::optional<tasks::StopSender> take();
}  // namespace kill_slot

// Takes the sender out of the slot and sends on it; nothing when the slot is empty.
void kill_game();

// ---------------------------------------------------------------------------------------------
// "launch://state"

enum class GameState { running, exited, error, installed };
constexpr std::array<std::pair<GameState, std::string_view>, 4> json_texts(GameState) {
    return {{{GameState::running, "running"},
             {GameState::exited, "exited"},
             {GameState::error, "error"},
             {GameState::installed, "installed"}}};
}

struct GameStateEvent {
    GameState state = GameState::running;
    std::optional<std::int32_t> code;  // the exit code of a launched game on "exited"
    std::optional<std::string> error;  // the failure text on "error"
    bool crashed = false;
    std::optional<std::string> mc;         // an adopted game's key
    std::optional<std::int64_t> startedAt;  // an adopted game's start, ms since the Unix epoch
    bool adopted = false;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("state", &GameStateEvent::state, jsonutil::Rule::required),
        jsonutil::field("code", &GameStateEvent::code),
        jsonutil::field("error", &GameStateEvent::error),
        jsonutil::field("crashed", &GameStateEvent::crashed),
        jsonutil::field("mc", &GameStateEvent::mc, jsonutil::Rule::skip_none),
        jsonutil::field("startedAt", &GameStateEvent::startedAt, jsonutil::Rule::skip_none),
        jsonutil::field("adopted", &GameStateEvent::adopted, jsonutil::Rule::skip_zero));
};

// Emits "launch://state" with crashed false and no game fields; a failed emit is ignored.
void emit_state(GameState state, std::optional<std::int32_t> code = std::nullopt,
                std::optional<std::string> error = std::nullopt);
// The same for a whole event (a crash found, an adopted game).
void emit_state(const GameStateEvent& event);

// The answer of game_info.
struct RunningGame {
    std::string mc;
    std::int64_t startedAt = 0;
    bool adopted = false;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("mc", &RunningGame::mc, jsonutil::Rule::required),
        jsonutil::field("startedAt", &RunningGame::startedAt, jsonutil::Rule::required),
        jsonutil::field("adopted", &RunningGame::adopted, jsonutil::Rule::required));
};

// The running game, its adoption read from ADOPTED; none while no game runs.
std::optional<RunningGame> game_info();

// ---------------------------------------------------------------------------------------------
// "launch://progress"

// The payload: the step's counts, and the byte figures of the process's current download
// batch and of everything received so far.
struct Progress {
    std::string stage;
    std::string message;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytesDone = 0;   // never more than bytesTotal
    std::uint64_t bytesTotal = 0;  // 0 while no batch runs
    std::uint64_t netBytes = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("stage", &Progress::stage, jsonutil::Rule::required),
        jsonutil::field("message", &Progress::message, jsonutil::Rule::required),
        jsonutil::field("done", &Progress::done, jsonutil::Rule::required),
        jsonutil::field("total", &Progress::total, jsonutil::Rule::required),
        jsonutil::field("bytesDone", &Progress::bytesDone, jsonutil::Rule::required),
        jsonutil::field("bytesTotal", &Progress::bytesTotal, jsonutil::Rule::required),
        jsonutil::field("netBytes", &Progress::netBytes, jsonutil::Rule::required));
};

// The launch's progress sink: stage, message, count done, count in total. Safe to call from
// any thread; it reports nothing back.
using Sink = progress::Sink;

// Emits "launch://progress" with the byte figures of this moment; a failed emit is ignored.
void emit_progress(const std::string& stage, const std::string& message, std::uint64_t done, std::uint64_t total);

// A sink whose every report is emit_progress.
Sink app_sink();

// A download callback that forwards to the sink when done is 0, when done equals total, or at
// least 80 ms after its last forward; other reports are dropped. Copies share the time of the
// last forward, which starts a second before the callback is made, and reach the sink one at
// a time.
net::Progress throttled(std::shared_ptr<const Sink> sink, std::string stage, std::string message,
                        timing::Now now = timing::steady_now());

// ---------------------------------------------------------------------------------------------
// Preparing an installation (launch_prepare.cpp)

namespace fs = std::filesystem;

// Everything a start of the game needs, as one preparation leaves it.
struct Prepared {
    Json version;  // the game's version file as read
    Json merged;   // with the loader profile folded in: libraries, main class, templates
    mojang::Libraries libraries;
    fs::path natives_dir;
    std::string asset_index;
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

// The steps of a preparation, one function each, shared with the loader instances' own.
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
fs::path java_runtime(const Sink& sink, const Json& version);
void client_jar(const Sink& sink, const Json& version, std::string_view version_key, const tasks::Cancel& cancel);
Json fabric_profile(const Sink& sink, std::string_view version, const tasks::Cancel& cancel);
// Every download checked: one without a SHA-1 gets its repository's before anything is fetched.
mojang::Libraries libraries(const Sink& sink, const Json& merged, const tasks::Cancel& cancel);
// The folder "natives" of the version id's folder.
fs::path natives_dir(std::string_view id);
void natives(const mojang::Libraries& libraries, const fs::path& dir);
std::string assets(const Sink& sink, const Json& version);
// The instance folder, made with its parents. Throws the system's error.
fs::path instance_folder(std::string_view mc);
// ".quarven-installed" in the instance folder, replaced whole; a failure is ignored.
void mark_installed(const fs::path& game_dir, std::string_view text);

}  // namespace steps

}  // namespace launch

// The preparation of an instance whose record names a loader keeps its module's name; it is
// launch::prepare's with the loader's own profile (launch/loaders_prepare.cpp).
namespace loaders {

// The installation of key `mc` made ready to start for an instance whose record names a loader
// (none: "vanilla"), through launch::prepare's steps in their order: the loader's profile
// (loader_json, after the Java runtime it may need) merged by merged_for; the launcher's own
// client mod, and with it the mods' synchronisation, only for "fabric" with `quarven`, else
// just a mods folder; every class-path jar must exist after the downloads; the natives under
// the profile's id when it is a valid version id, else under the version key's; the installed
// marker "{loader} {loader version}". A missing jar removes the triple's loader_marker (so
// the next preparation installs the loader again), is logged, and throws UserError "A file of
// {loader} is missing. Try again: the launcher sets the loader up again."; the steps throw
// their own failures. Takes no guard. Blocking.
launch::Prepared prepare(mods::Instance instance, std::string_view mc, const launch::Sink& sink,
                         const tasks::Cancel& cancel = tasks::exiting());

}  // namespace loaders

namespace launch {

// ---------------------------------------------------------------------------------------------
// The game's command line (launch_args.cpp)

// The JVM and game argument templates of a version file.
struct Templates {
    std::vector<std::string> jvm;
    std::vector<std::string> game;
};

// The five JVM templates of version files without "arguments".
inline constexpr std::array<std::string_view, 5> LEGACY_JVM = {
    "-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
    "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"};

// The game's file decides the form (an "arguments" key, or the legacy string); the templates
// come from the merged file.
Templates build_arguments(const Json& version, const Json& merged);
// The usable entries of one "jvm" or "game" array, rules evaluated for this machine; nothing
// for a missing value or one that isn't an array.
std::vector<std::string> collect_args(const Json* value);

using Variables = std::unordered_map<std::string, std::string>;
// Each "${name}" the map knows replaced by its value, once; unknown names and a "${" without
// "}" stay as they are.
std::string substitute(std::string_view text, const Variables& variables);
// ":" between the paths on Unix, ";" elsewhere; each path as its exact bytes.
std::string join_classpath(const std::vector<fs::path>& paths, bool unix_like);
// On macOS the game's window needs the first thread: "-XstartOnFirstThread" goes first
// unless the list holds it already. Nothing elsewhere.
void add_platform_jvm_args(std::vector<std::string>& args, bool macos);

// The launcher's fixed client identifier, the same for every launch and every user:
// QUARVEN_GAME_CLIENT_ID in the environment when set, else the built-in one.
inline constexpr std::string_view DEFAULT_CLIENT_ID = "5f3b9c1e-8a2d-4e67-b0c4-71d9e2a6f853";
std::string client_id();

// The whole list after the Java program: heap, JVM flags, the version's JVM arguments, main
// class, game arguments, window and quick play. It carries the access token: it never goes
// into the log, an error, an event or a file. Throws UserError "The version file has no main
// class." when the merged file has no text "mainClass".
std::vector<std::string> command_line(std::string_view mc, const Prepared& prepared, const settings::Settings& s,
                                      const mods::Instance& instance, const auth::Session& session,
                                      const std::optional<std::string>& server);

// ---------------------------------------------------------------------------------------------
// Running and watching the game (launch_run.cpp)

// The payload of "launch://log": one line of the game's output.
struct LogLine {
    std::string line;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("line", &LogLine::line, jsonutil::Rule::required));
};

// The lines of the game's output the watcher hands to the crash inspection: the last 400.
inline constexpr std::size_t RECENT_LINES = 400;

// Prepares the key's installation, starts Java with its command line and hands the game to
// its readers and exit watcher, which takes the claim over: success means the game runs. The
// claim stays with the caller when it throws (with the cause chain of the failure).
void pipeline(const auth::Session& session, timing::Steady::time_point requested, const std::string& mc,
              const std::optional<std::string>& server, Claim& claim);

// ---------------------------------------------------------------------------------------------
// The launch, install and uninstall commands (launch_commands.cpp)

// 1 to 255 bytes of ASCII letters, digits and "-.:[]_", not starting with "-".
bool valid_server(std::string_view address);

// The bodies of the three commands; each throws UserError with its refusal.
// Claims the launcher, signs in and leaves the game to a launch task.
void launch(std::string_view mc, const std::optional<std::string>& server);
// Claims the launcher and leaves the preparation to an install task.
void install(std::string_view mc);
// Deletes the instance folder, links in it removed as links.
void uninstall(std::string_view mc);

// Whether an uninstall of exactly this key runs: every claimer of a key consults it after its
// claim, so no job prepares into a folder being deleted.
bool uninstalling(std::string_view mc);

// kill_game, game_running, game_info.
void register_commands(commands::Table& table);
// launch, install, uninstall.
void register_job_commands(commands::Table& table);

// Emits an event to the page; a failed emit is ignored.
void emit_quietly(std::string_view event, const Json& payload);

// ---------------------------------------------------------------------------------------------
// Adopting a game left running by an earlier run (launch_adopt.cpp)

// Takes the game over unless the launcher is busy (false then, and nothing happens): the
// launcher is claimed for its key, marked running and adopted, and a watcher polls the
// process until it is gone, stopping it by id and start time on a kill request.
bool adopt(adopt::Adopted adopted);

namespace test_hooks {
// Called at the start of every pipeline; a throw stands for any failure inside it.
inline std::function<void()> in_pipeline;
// Sees the lines the exit watcher hands to the crash inspection.
inline std::function<void(const std::vector<std::string>&)> inspected;
// Called when the exit watcher of a launched game has taken its last step.
inline std::function<void()> watched;
// Stands in for adopt::kill in the adopt watcher.
inline std::function<bool(std::uint32_t pid, std::int64_t started)> adopt_kill;
}  // namespace test_hooks

}  // namespace launch
