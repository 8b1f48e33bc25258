// The update commands: taking the last batch of updates back, and whether that can be done.
#include <string>

#include "content/updates_snapshot.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods.hpp"

namespace updates {
namespace {

constexpr std::string_view UNDO_FAILED = "Couldn't put the old files back.";

Json updates_undo(const commands::Args& args) {
    const auto mc = args.required<std::string>("mc");
    gamefiles::check_mc(mc);
    check_not_busy(mc);
    const auto updating = Updating::take();
    if (!updating) throw errors::UserError("Updates are being installed.");
    try {
        // Held for the whole restore, so a synchronisation of the same folders waits for it.
        const auto run = mods::content_run(mc, tasks::exiting());
        if (!run) throw std::runtime_error("the launcher is closing");
        tasks::run([mc] { restore_snapshot(mc); }).get();
    } catch (const std::exception& e) {
        paths::log(fmt::format("Undoing an update failed: {}", errors::chain(e)));
        throw errors::UserError(std::string(UNDO_FAILED));
    }
    return nullptr;
}

Json updates_undo_info(const commands::Args& args) {
    const auto mc = args.required<std::string>("mc");
    gamefiles::check_mc(mc);
    const auto text = files::try_read(paths::instance_dir(mc) / ROLLBACK / ROLLBACK_WHEN);
    if (!text) return nullptr;
    const auto when = read_when(*text);
    return when ? Json(*when) : Json(nullptr);
}

void register_commands(commands::Table& table) {
    table.task("updates_undo", updates_undo);
    table.task("updates_undo_info", updates_undo_info);
}

const commands::Registration REGISTRATION(register_commands);

}  // namespace
}  // namespace updates
