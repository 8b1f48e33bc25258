/*
 * Writes the launcher's shared launch state and tells the page about it. A job takes a Claim
 * through the BUSY flag, a started game is marked running on top of it, and the claim's release or
 * destruction resets everything. The stop request travels separately: a watcher arms a sender in
 * the slot, and kill_game takes it out and sends on it. Events go through one helper that swallows
 * emit failures, so reporting can't break a launch.
 */
#include "launch/launch.hpp"
#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "launch/launch_progress.hpp"

#include <exception>
#include <mutex>

#include "net/net_download.hpp"
#include "game/crash.hpp"
#include "shell/events.hpp"

namespace launch {

// ---------------------------------------------------------------------------------------------
// Claiming and releasing.

void release() {
    RUNNING = false;
    ADOPTED = false;
    GAME_START = 0;
    set_current(std::nullopt);
    BUSY = false;
}

std::optional<Claim> Claim::take(std::string mc) {
    std::optional<std::string> key = mc;  // copied first: nothing may throw between the claim and its owner
    if (BUSY.exchange(true)) return std::nullopt;
    Claim claim(std::move(mc));
    // The claim already exists here, so if this threw, its destructor would clear BUSY again.
    set_current(std::move(key));
    return std::optional<Claim>(std::move(claim));
}

Claim& Claim::operator=(Claim&& other) noexcept {
    // Without this check, assigning a claim to itself would release the hold it is meant to keep.
    if (this != &other) {
        release();
        mc_ = std::move(other.mc_);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

Claim::~Claim() {
    release();
}

void Claim::release() {
    // The flag drops before the shared state is reset, so a second call finds false and stops. The
    // launch:: qualifier matters: a bare release() would call this method again.
    if (std::exchange(held_, false)) launch::release();
}

void mark_running(std::int64_t started_ms, bool adopted) {
    GAME_START = started_ms;
    ADOPTED = adopted;
    // Written last, so a reader that sees RUNNING set finds this game's start and adoption already
    // stored.
    RUNNING = true;
}

// ---------------------------------------------------------------------------------------------
// The stop request.

namespace kill_slot {
namespace {
std::mutex LOCK;
std::optional<tasks::StopSender> K;
}  // namespace

void arm(tasks::StopSender sender) {
    std::optional<tasks::StopSender> old(std::move(sender));
    {
        const std::lock_guard hold(LOCK);
        std::swap(K, old);
    }
    // old, if any, is dropped here, outside the lock.
}

std::optional<tasks::StopSender> take() {
    const std::lock_guard hold(LOCK);
    // A plain move would leave the optional engaged with a moved-from sender. The exchange empties
    // it, so of two kill requests in a row only the first gets the sender.
    return std::exchange(K, std::nullopt);
}
}  // namespace kill_slot

void kill_game() {
    if (auto sender = kill_slot::take()) sender->send();
}

// ---------------------------------------------------------------------------------------------
// Events.

namespace {

const shell::Event<GameStateEvent> STATE_EVENT{"launch://state", commands::page::events("launchState")};
const shell::Event<Progress> PROGRESS_EVENT{"launch://progress", commands::page::events("launchProgress")};
const shell::Event<LogLine> LOG_EVENT{"launch://log", commands::page::events("launchLog")};
const shell::Event<crash::CrashInfo> CRASH_EVENT{"launch://crash", commands::page::events("launchCrash")};

template <typename T>
void emit_quietly(const shell::Event<T>& event, const T& payload) {
    try {
        event.emit(payload);
    } catch (const std::exception&) {
        // Nobody may be listening; the launch goes on without the page.
    }
}

}  // namespace

void emit_log(std::string line) {
    emit_quietly(LOG_EVENT, LogLine{std::move(line)});
}

void emit_crash(const crash::CrashInfo& crash) {
    emit_quietly(CRASH_EVENT, crash);
}

void emit_state(GameState state, std::optional<std::int32_t> code, std::optional<std::string> error) {
    emit_state(GameStateEvent{.state = state, .code = code, .error = std::move(error)});
}

void emit_state(const GameStateEvent& event) {
    emit_quietly(STATE_EVENT, event);
}

std::optional<RunningGame> game_info() {
    auto game = running_game();
    if (!game) return std::nullopt;
    return RunningGame{std::move(game->first), game->second, ADOPTED.load()};
}

void emit_progress(const std::string& stage, const std::string& message, std::uint64_t done, std::uint64_t total) {
    // The byte counts come from the network layer's own counters, while done and total are the
    // caller's units for the stage.
    const auto [bytes_done, bytes_total] = net::batch_bytes();
    emit_quietly(PROGRESS_EVENT, Progress{stage, message, done, total, bytes_done, bytes_total, net::NET_BYTES.load()});
}

Sink app_sink() {
    // Captures nothing, so the sink may outlive whoever asked for it.
    return [](const std::string& stage, const std::string& message, std::uint64_t done, std::uint64_t total) {
        emit_progress(stage, message, done, total);
    };
}

// ---------------------------------------------------------------------------------------------
// Commands.

void register_commands(commands::Table& table) {
    table.task("kill_game", commands::page::api("killGame"), [] { kill_game(); });
    table.task("game_running", commands::page::api("gameRunning"), [] { return RUNNING.load(); });
    table.task("game_info", commands::page::api("gameInfo"), [] { return game_info(); });
}

namespace {
const commands::Registration REG_LAUNCH(register_commands);
}  // namespace

}  // namespace launch
