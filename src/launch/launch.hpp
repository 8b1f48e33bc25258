// The game launch: the launch state's writers (claim, release, the stop request of the running
// game), the event "launch://state", the commands that ask about the game, running and
// watching the game, the launch, install and uninstall commands, and adopting a game found
// running. What other subsystems only read sits in launch/state.hpp; the progress reports are
// in launch_progress.hpp, preparing an installation in launch_prepare.hpp and the game's
// command line in launch_args.hpp.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/tasks.hpp"
#include "core/timing.hpp"
#include "importer/adopt.hpp"
#include "launch/launch_progress.hpp"
#include "launch/state.hpp"

namespace commands {
class Table;
}

namespace auth {
struct Session;
}

namespace crash {
struct CrashInfo;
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

// valid_server, the server address rule, is in launch/state.hpp.

// The bodies of the three commands; each throws UserError with its refusal.
// Claims the launcher, signs in and leaves the game to a launch task.
void launch(std::string_view mc, const std::optional<std::string>& server);
// Claims the launcher and leaves the preparation to an install task.
void install(std::string_view mc);
// A pack import's install: claims the launcher for mc ("Close the game first, then import."
// or "Another install or launch is already in progress. Wait until it's done." when it's
// held), refuses while a repair or an uninstall holds the key, then prepares with the
// import's sink and cancel. The claim is released on every way out. Throws UserError for a
// refusal, std::runtime_error with the preparation's full text. Blocking.
void install_with(std::string_view mc, const Sink& sink, const tasks::Cancel& cancel);
// Deletes the instance folder, links in it removed as links.
void uninstall(std::string_view mc);

// Whether an uninstall of exactly this key runs: every claimer of a key consults it after its
// claim, so no job prepares into a folder being deleted.
bool uninstalling(std::string_view mc);

// kill_game, game_running, game_info.
void register_commands(commands::Table& table);
// launch, install, uninstall.
void register_job_commands(commands::Table& table);

// "launch://log" with one line of the game's output, and "launch://crash" with what a crash
// left; a failed emit is ignored.
void emit_log(std::string line);
void emit_crash(const crash::CrashInfo& crash);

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
