// The scheduler: every 20 seconds, scheduled backups and the daily restart (with its two
// warnings) of each server that has a process.
#include <ctime>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/timing.hpp"
#include "hosting/hostadmin/hostadmin.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_run.hpp"
#include "hosting/state.hpp"

namespace hostadmin {

void run_schedule(const hosting::ServerConfig& record, int m, Memory& memory) {
    const std::string& id = record.id;
    const hosting::Schedule& s = record.schedule;
    const std::int64_t now = timing::now_ms();
    if (s.backupHours > 0 && now - record.lastBackup >= static_cast<std::int64_t>(s.backupHours) * 3'600'000) {
        // Moved on before the backup, so a failed one waits for the next interval.
        try {
            hosting::update_config(id, [now](hosting::ServerConfig& c) { c.lastBackup = now; });
        } catch (const std::exception&) {
            // the backup still runs
        }
        try {
            (void)backup_running(id, "auto-");
            prune_scheduled(hosting::server_dir(id), s.keep);
        } catch (const std::exception& e) {
            paths::log(fmt::format("Scheduled backup of {} failed: {}", id, e.what()));
        }
    }

    if (!s.restartHour) return;
    const int d = ((static_cast<int>(*s.restartHour) * 60 - m) % 1440 + 1440) % 1440;
    if (d != 5 && d != 1 && d != 0) return;
    // Several passes fall into one minute: its action is taken at the first of them.
    const auto before = memory.find(id);
    const bool handled = before != memory.end() && before->second == m;
    memory.insert_or_assign(id, m);
    if (handled) return;
    try {
        if (d == 5) hosting::write_stdin(id, "say The server restarts in 5 minutes.");
        else if (d == 1) hosting::write_stdin(id, "say The server restarts in 1 minute.");
        else {
            hosting::check_id(id);
            hosting::restart(id);
        }
    } catch (const std::exception&) {
        // the next minute's action still comes
    }
}

void schedule_pass(Memory& memory) {
    const std::time_t t = std::chrono::system_clock::to_time_t(timing::wall_now());
    const std::tm tm = timing::local_time(t);
    const int m = tm.tm_hour * 60 + tm.tm_min;
    for (const auto& record : hosting::all_configs()) {
        if (hosting::status_of(record.id) == 0) continue;
        run_schedule(record, m, memory);
    }
}

void start_scheduler(const Sleep& sleep) {
    const Sleep wait = sleep ? sleep : Sleep([](const tasks::Cancel& exit, tasks::Clock::duration d) { return exit.sleep(d); });
    Memory memory;
    while (wait(tasks::exiting(), SCHEDULE_EVERY)) {
        try {
            schedule_pass(memory);
        } catch (const std::exception& e) {
            paths::log(fmt::format("The server scheduler failed: {}", errors::chain(e)));
        }
    }
}

namespace {
const commands::StepRegistration HOSTADMIN_SCHEDULER_STEP(commands::Phase::setup, 60, "hostadmin::start_scheduler",
                                                          [] { tasks::spawn([] { start_scheduler(); }); });
}  // namespace

}  // namespace hostadmin
