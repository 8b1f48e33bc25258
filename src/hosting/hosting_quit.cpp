// Stopping every hosted server when the launcher quits.
#include <thread>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "hosting/hosting_run.hpp"
#include "hosting/state.hpp"

namespace hosting {

void shutdown_all(const QuitWaits& waits) {
    std::vector<std::string> ids;
    {
        // Under the table's lock, so a start either has its entry already or is refused.
        auto& p = procs();
        const std::lock_guard hold(p.lock);
        CLOSING = true;
    }
    ids = running_ids();
    if (ids.empty()) return;
    paths::log(fmt::format("Stopping {} hosted server(s) before quitting", ids.size()));

    for (const auto& id : ids) {
        {
            auto& p = procs();
            const std::lock_guard hold(p.lock);
            if (const auto it = p.table.find(id); it != p.table.end()) {
                it->second.restart = false;
                it->second.state = 3;
            }
        }
        try {
            write_stdin(id, "stop", waits.write);
        } catch (const errors::UserError&) {
            kill(id);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + waits.all;
    while (std::chrono::steady_clock::now() < deadline) {
        if (running_ids().empty()) break;
        std::this_thread::sleep_for(waits.poll);
    }
    for (const auto& id : running_ids()) kill(id);
    std::this_thread::sleep_for(waits.pause);
}

namespace {
// Before the tunnel agent's own exit step, which ends the quit.
const commands::StepRegistration HOSTING_QUIT_STEP(commands::Phase::exit, 10, "hosting::shutdown_all",
                                                   [] { shutdown_all(); });
}  // namespace

}  // namespace hosting
