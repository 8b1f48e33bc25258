// Taking over a game that an earlier run of the launcher started: the launcher holds no
// handle on it, so its watcher polls the process table, and stops it by id and start time.
#include <chrono>
#include <limits>
#include <thread>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/timing.hpp"
#include "game/crash.hpp"
#include "launch/launch.hpp"

namespace launch {
namespace {

using namespace std::chrono_literals;

constexpr auto WATCH_POLL = 2s;
constexpr auto STOPPING_POLL = 300ms;

// Seconds to milliseconds, saturating; a start that isn't positive gives the present.
std::int64_t start_ms(std::int64_t seconds) {
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    const std::int64_t ms = seconds > MAX / 1000 ? MAX : seconds < MIN / 1000 ? MIN : seconds * 1000;
    return ms > 0 ? ms : timing::now_ms();
}

GameStateEvent running_event(const std::string& mc, std::int64_t started_ms) {
    return {.state = GameState::running, .mc = mc, .startedAt = started_ms, .adopted = true};
}

struct Watch {
    std::shared_ptr<Claim> claim;
    std::uint32_t pid = 0;
    std::int64_t started = 0;  // seconds, as adopted
    tasks::StopReceiver stop;
};

bool same_process(const Watch& w) {
    return adopt::start_time(w.pid) == w.started;
}

// A stop request: the kill, and when it failed while the game still runs, the stop request
// armed anew and the game reported running again. True while the stop is under way.
bool stop_game(Watch& w) {
    const std::string& mc = w.claim->mc();
    bool killed = false;
    try {
        killed = test_hooks::adopt_kill ? test_hooks::adopt_kill(w.pid, w.started) : adopt::kill(w.pid, w.started);
    } catch (const std::exception&) {
        // counts as not killed
    }
    if (killed || !same_process(w)) return true;
    paths::log(fmt::format("Couldn't stop Minecraft {} (pid {})", mc, w.pid));
    try {
        auto [sender, receiver] = tasks::stop_channel();
        kill_slot::arm(std::move(sender));
        w.stop = std::move(receiver);
    } catch (const std::system_error&) {
        return true;  // no new request can be taken: keep watching it go
    }
    emit_state(running_event(mc, GAME_START.load()));
    return false;
}

void watch(Watch w) {
    const std::string mc = w.claim->mc();
    bool stopping = false;
    while (true) {
        if (stopping) {
            std::this_thread::sleep_for(STOPPING_POLL);
        } else if (w.stop.wait_for(WATCH_POLL)) {
            stopping = stop_game(w);
        }
        if (!same_process(w)) break;
    }
    kill_slot::take();
    w.claim->release();
    if (stopping) {
        paths::log(fmt::format("Minecraft {} (found running) was stopped from the launcher", mc));
    } else {
        const std::int64_t since = std::max<std::int64_t>(0, w.started - 2);
        try {
            if (const auto report =
                    crash::newest_crash_report(mc, std::chrono::system_clock::time_point(std::chrono::seconds(since))))
                paths::log(fmt::format("Minecraft {} wrote a crash report while running: {}", mc, report->string()));
        } catch (const std::exception&) {
            // no line about a crash report
        }
        paths::log(fmt::format("Minecraft {} (found running) closed", mc));
    }
    emit_state(GameState::exited);
    game_state_changed();
}

}  // namespace

bool adopt(adopt::Adopted adopted) {
    std::optional<std::pair<tasks::StopSender, tasks::StopReceiver>> channel;
    try {
        channel.emplace(tasks::stop_channel());
    } catch (const std::system_error&) {
        return false;  // a later scan tries again
    }
    auto claim = Claim::take(adopted.mc);
    if (!claim) return false;
    const std::int64_t started = start_ms(adopted.started);
    kill_slot::arm(std::move(channel->first));
    mark_running(started, true);
    game_state_changed();
    paths::log(fmt::format("Found Minecraft {} already running (pid {}), started before the launcher", adopted.mc,
                           adopted.pid));
    emit_state(running_event(adopted.mc, started));
    tasks::spawn([w = Watch{std::make_shared<Claim>(std::move(*claim)), adopted.pid, adopted.started,
                            std::move(channel->second)}] { watch(w); });
    return true;
}

namespace {

// Games an earlier run left running are looked for from the moment the loop is ready.
const commands::StepRegistration ADOPT_SCAN_STEP(commands::Phase::setup, 50, "adopt::start",
                                                 [] { adopt::start(launch::adopt); });

}  // namespace

}  // namespace launch
