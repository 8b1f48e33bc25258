// Running the game: the launch once the launcher is claimed and signed in, the two readers of
// the game's output and the watcher that sees it end.
#include <csignal>
#include <deque>
#include <future>
#include <mutex>

#include <fmt/ranges.h>

#include "account/auth_session.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "core/timing.hpp"
#include "game/crash.hpp"
#include "instance/mods_record.hpp"
#include "launch/launch.hpp"
#include "launch/launch_args.hpp"
#include "launch/launch_prepare.hpp"
#include "launch/launch_progress.hpp"
#include "net/net_download.hpp"
#include "shell/shell.hpp"

namespace launch {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock;

constexpr auto READER_GRACE = 2s;
constexpr auto CRASH_SLACK = 2s;

// The game's latest output lines, oldest first.
struct Ring {
    std::mutex m;
    std::deque<std::string> lines;
};

struct Milestone {
    std::string_view text;
    std::string_view label;
};
constexpr Milestone MILESTONES[] = {{"Fabric Loader", "Fabric started"}, {"Sound engine started", "main menu"}};

std::int64_t ms_since(timing::Steady::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(timing::Steady::now() - t).count();
}

// One stream of the game's output, to its end: each line logged when it is a milestone, kept
// in the ring and sent to the page.
void read_output(const files::Fd& fd, Ring& ring, const std::string& mc, timing::Steady::time_point requested) {
    bool seen[std::size(MILESTONES)] = {};
    process::read_lines(fd.get(), [&](std::string line) {
        for (std::size_t i = 0; i < std::size(MILESTONES); ++i) {
            if (seen[i] || line.find(MILESTONES[i].text) == std::string::npos) continue;
            seen[i] = true;
            paths::log_quiet(fmt::format("Launch {}: {} after {} ms", mc, MILESTONES[i].label, ms_since(requested)));
        }
        {
            const std::lock_guard hold(ring.m);
            if (ring.lines.size() >= RECENT_LINES) ring.lines.pop_front();
            ring.lines.push_back(line);
        }
        emit_log(std::move(line));
    });
}

// Everything the exit watcher holds of one run.
struct Run {
    std::string mc;
    process::Child child;
    tasks::StopReceiver stop;
    Claim claim;
    std::shared_ptr<Ring> ring;
    std::vector<std::future<void>> readers;
    WallClock::time_point crash_since;
    std::optional<std::uint32_t> pid;
    timing::Steady::time_point watch_start;
};

std::optional<crash::ExitStatus> status_of(const std::optional<process::Exit>& exit) {
    if (!exit) return std::nullopt;
    return crash::ExitStatus{exit->kind == process::Exit::Kind::code ? crash::ExitStatus::Kind::code
                                                                   : crash::ExitStatus::Kind::signal,
                             exit->value};
}

std::optional<crash::CrashInfo> inspect(const Run& r, const std::optional<crash::ExitStatus>& status) {
    std::vector<std::string> lines;
    {
        const std::lock_guard hold(r.ring->m);
        lines.assign(r.ring->lines.begin(), r.ring->lines.end());
    }
    if (test_hooks::inspected) test_hooks::inspected(lines);
    try {
        return crash::inspect(r.mc, r.crash_since, r.pid, status, lines);
    } catch (const std::exception&) {
        return std::nullopt;  // an inspection that fails finds no crash
    }
}

// " (suspected: a, b)" from the crash's suspects; empty without one.
std::string suspects(const crash::CrashInfo& info) {
    return info.suspects.empty() ? "" : fmt::format(" (suspected: {})", fmt::join(info.suspects, ", "));
}

// The launcher window once the game is gone: only when the launch closed it.
void return_to_launcher(bool crashed) {
    const settings::Settings s = settings::load();
    if (!s.closeOnLaunch) return;
    auto& sh = shell::current();
    if (crashed || s.keepLauncherOpen) {
        if (sh.has_window("main")) sh.show_window("main");
    } else {
        sh.exit(0);
    }
}

void watch_exit(Run& r) {
    const bool stopped = r.child.wait({.stop = &r.stop}) == process::Waited::stopped;
    if (stopped) r.child.kill(SIGKILL);
    const auto status = status_of(r.child.reap());

    kill_slot::take();
    r.claim.release();
    mods::add_playtime(r.mc, static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::seconds>(timing::Steady::now() - r.watch_start)
                                     .count()));
    for (auto& reader : r.readers) reader.wait_for(READER_GRACE);

    const auto crash = stopped ? std::nullopt : inspect(r, status);
    if (!crash) paths::log(crash::exit_log_line(status, stopped));
    GameStateEvent ended{.state = GameState::exited, .crashed = crash.has_value()};
    if (status && status->kind == crash::ExitStatus::Kind::code) ended.code = status->value;
    emit_state(ended);
    game_state_changed();
    if (crash) {
        paths::log(fmt::format("Crash in {}: {}{}", r.mc, crash->summary, suspects(*crash)));
        emit_crash(*crash);
    }
    return_to_launcher(crash.has_value());
    if (test_hooks::watched) test_hooks::watched();
}

// The instance's own Java when it names a file that is there, else the prepared runtime.
fs::path java_program(const mods::Instance& instance, const Prepared& p) {
    if (instance.javaPath && !instance.javaPath->empty() && files::is_regular(*instance.javaPath))
        return *instance.javaPath;
    return p.java;
}

}  // namespace

void pipeline(const auth::Session& session, timing::Steady::time_point requested, const std::string& mc,
              const std::optional<std::string>& server, Claim& claim) {
    if (test_hooks::in_pipeline) test_hooks::in_pipeline();
    const settings::Settings s = settings::load();
    paths::log_quiet(fmt::format("Launch {}: signed in after {} ms", mc, ms_since(requested)));
    const Prepared p = prepare(mc, app_sink(), tasks::exiting());
    net::save_proven();
    paths::log_quiet(fmt::format("Launch {}: checks done after {} ms", mc, ms_since(requested)));
    emit_progress("starting", "Starting Minecraft", 0, 0);

    const mods::Instance instance = mods::get_instance(mc);
    // The arguments carry the access token: they go to the process and nowhere else.
    process::Command command{.program = java_program(instance, p),
                          .args = command_line(mc, p, s, instance, session, server),
                          .cwd = p.game_dir};
    paths::log(fmt::format("Starting Minecraft {} with {}", mc, command.program.string()));
    // Made before the start, so nothing can fail between the start and the watcher.
    auto [sender, receiver] = tasks::stop_channel();

    const auto crash_since = WallClock::now() - CRASH_SLACK;
    std::optional<process::Child> child;
    try {
        child.emplace(process::Child::start(command));
    } catch (const std::system_error& e) {
        // The system's own words as the cause, not the helper's.
        try {
            throw std::runtime_error(errors::os_text(e.code().value()));
        } catch (const std::runtime_error&) {
            errors::rethrow_with("Couldn't start Java");
        }
    }
    std::optional<std::uint32_t> pid;
    if (child->pid() > 0) pid = static_cast<std::uint32_t>(child->pid());

    auto ring = std::make_shared<Ring>();
    std::vector<std::future<void>> readers;
    files::Fd streams[] = {child->take_out(), child->take_err()};  // standard output first
    for (files::Fd& fd : streams)
        readers.push_back(tasks::run([fd = std::move(fd), ring, mc, requested] { read_output(fd, *ring, mc, requested); }));

    kill_slot::arm(std::move(sender));
    mark_running(timing::now_ms(), false);
    game_state_changed();
    emit_state(GameState::running);
    if (s.closeOnLaunch && shell::current().has_window("main")) shell::current().hide_window("main");

    auto run = std::make_shared<Run>(Run{.mc = mc,
                                         .child = std::move(*child),
                                         .stop = std::move(receiver),
                                         .claim = std::move(claim),
                                         .ring = std::move(ring),
                                         .readers = std::move(readers),
                                         .crash_since = crash_since,
                                         .pid = pid,
                                         .watch_start = timing::Steady::now()});
    tasks::spawn([run] { watch_exit(*run); });
}

}  // namespace launch
