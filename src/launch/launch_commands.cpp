// The launch, install and uninstall commands: what each checks and claims before it hands the
// long work to a task, and the deletion of an instance folder.
#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "account/auth_session.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_tree.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "launch/launch.hpp"
#include "launch/launch_prepare.hpp"
#include "launch/repair_state.hpp"
#include "pack/instance_pack_import.hpp"

namespace launch {
namespace {

namespace fs = std::filesystem;

constexpr const char* NOT_A_VERSION = "That doesn't look like a Minecraft version.";

// The keys whose folders are being deleted, once per uninstall that runs.
std::mutex UNINSTALL_LOCK;
std::multiset<std::string, std::less<>> UNINSTALLING;

// Names its key as being uninstalled from before the uninstall's checks until its deletion
// has ended.
class UninstallHold {
public:
    explicit UninstallHold(std::string mc) : mc_(std::move(mc)) {
        const std::lock_guard hold(UNINSTALL_LOCK);
        UNINSTALLING.insert(mc_);
    }
    ~UninstallHold() {
        const std::lock_guard hold(UNINSTALL_LOCK);
        UNINSTALLING.erase(UNINSTALLING.find(mc_));
    }
    UninstallHold(const UninstallHold&) = delete;
    UninstallHold& operator=(const UninstallHold&) = delete;

private:
    std::string mc_;
};

// The key trimmed, or the refusal of a key that isn't one.
std::string checked_key(std::string_view given) {
    std::string mc(text::trim_unicode(given));
    if (!gamefiles::valid_mc(mc)) throw errors::UserError(NOT_A_VERSION);
    return mc;
}

// After a claim: a repair of the key's version or an uninstall of the key refuses it (the
// claim's owner releases as the refusal leaves).
void refuse_held(const std::string& mc) {
    if (repair::repairing(mc)) errors::user("Minecraft {} is being repaired. Wait until the repair is done.", mc);
    if (uninstalling(mc)) errors::user("Minecraft {} is being uninstalled. Wait until it's done.", mc);
}

void remember_last(const std::string& mc) {
    try {
        settings::update([&](settings::Settings& s) { s.lastVersion = mc; });
    } catch (const std::exception&) {
        // the launch goes on with the old setting
    }
}

// The failure of a task, its causes joined outermost first; anything thrown counts.
std::string failure_text() {
    return errors::chain(std::current_exception());
}

void launch_task(Claim& claim, const auth::Session& session, timing::Steady::time_point requested,
                 const std::string& mc, const std::optional<std::string>& server) {
    try {
        pipeline(session, requested, mc, server, claim);
    } catch (...) {
        const std::string failure = failure_text();
        paths::log(fmt::format("Launch of {} failed: {}", mc, failure));
        claim.release();
        emit_state(GameState::error, std::nullopt, failure);
    }
}

void install_task(Claim& claim) {
    const std::string mc = claim.mc();
    try {
        prepare(mc, app_sink(), tasks::exiting());
    } catch (...) {
        const std::string failure = failure_text();
        paths::log(fmt::format("Install of {} failed: {}", mc, failure));
        claim.release();
        emit_state(GameState::error, std::nullopt, failure);
        return;
    }
    paths::log(fmt::format("Installed Minecraft {}", mc));
    claim.release();
    emit_state(GameState::installed);
}

// Hands install_with to the pack import, which can't call up into this module.
void install_for_pack(const std::string& mc, const progress::Sink& sink, const tasks::Cancel& cancel) {
    install_with(mc, sink, cancel);
}
const bool LAUNCH_PACK_INSTALLER = (instance_pack::INSTALLER.store(&install_for_pack), true);

}  // namespace

void install_with(std::string_view mc, const Sink& sink, const tasks::Cancel& cancel) {
    if (!gamefiles::valid_mc(mc)) throw errors::UserError(NOT_A_VERSION);
    auto claim = Claim::take(std::string(mc));
    if (!claim)
        throw errors::UserError(RUNNING.load() ? "Close the game first, then import."
                                               : "Another install or launch is already in progress. Wait until it's done.");
    // The claim releases on every way out, a cancel included.
    if (repair::repairing(mc)) throw errors::UserError("This instance is being repaired. Wait until the repair is done.");
    if (uninstalling(mc)) errors::user("Minecraft {} is being uninstalled. Wait until it's done.", mc);
    try {
        prepare(mc, sink, cancel);
    } catch (...) {
        throw std::runtime_error(failure_text());
    }
}

bool uninstalling(std::string_view mc) {
    const std::lock_guard hold(UNINSTALL_LOCK);
    return UNINSTALLING.contains(mc);
}

void launch(std::string_view given, const std::optional<std::string>& server_given) {
    const std::string mc = checked_key(given);
    std::optional<std::string> server;
    if (server_given) {
        const std::string_view trimmed = text::trim_unicode(*server_given);
        if (!trimmed.empty()) {
            if (!valid_server(trimmed)) throw errors::UserError("That server address doesn't look right.");
            server = std::string(trimmed);
        }
    }
    auto claim = Claim::take(mc);
    if (!claim)
        throw errors::UserError(RUNNING.load() ? "The game is already running."
                                               : "Another install or launch is already in progress. Wait until it's done.");
    refuse_held(mc);
    const auto requested = timing::Steady::now();
    auth::Session session = auth::ensure_session();
    remember_last(mc);
    // The task owns the claim from here; a task that never runs still releases it.
    auto held = std::make_shared<Claim>(std::move(*claim));
    tasks::spawn([held, session = std::move(session), requested, mc, server] {
        launch_task(*held, session, requested, mc, server);
    });
}

void install(std::string_view given) {
    const std::string mc = checked_key(given);
    auto claim = Claim::take(mc);
    if (!claim)
        throw errors::UserError(RUNNING.load() ? "Close the game first, then install."
                                               : "Another install or launch is already in progress.");
    refuse_held(mc);
    remember_last(mc);
    auto held = std::make_shared<Claim>(std::move(*claim));
    tasks::spawn([held] { install_task(*held); });
}

void uninstall(std::string_view given) {
    const std::string mc = checked_key(given);
    // Before the checks: a launch or install of the key claimed from now on refuses, so none
    // prepares into the folder while it goes.
    const UninstallHold hold(mc);
    if (repair::repairing(mc)) errors::user("Minecraft {} is being repaired. Wait until the repair is done.", mc);
    if (busy_with(mc)) {
        if (RUNNING.load()) errors::user("Close Minecraft {} first, then uninstall it.", mc);
        errors::user("Minecraft {} is being installed or started right now. Wait until it's done.", mc);
    }
    const fs::path folder = paths::instance_dir(mc);
    if (folder.parent_path() != paths::data_dir() / "instances") throw errors::UserError(NOT_A_VERSION);
    if (!files::lstat(folder)) return;  // nothing to uninstall
    files::Removal removal;
    try {
        removal = tasks::run([&] {
            // What writes into the folder (a content change, a restore) ends before it goes.
            const auto alone = files::claim_folder(folder, tasks::exiting());
            if (!alone) throw std::runtime_error("the launcher is closing");
            const files::Removal removed = files::remove_tree(folder, "instance.json");
            alone->removed();
            return removed;
        }).get();
    } catch (...) {
        throw errors::UserError("Couldn't uninstall it.");
    }
    if (!removal.whole()) {
        paths::log(fmt::format("Uninstall of {} failed: {}", mc, removal.text()));
        errors::user(
            "Couldn't delete everything in the {} folder. Close anything that uses it (an open file or folder) and try "
            "again.",
            mc);
    }
    paths::log(fmt::format("Uninstalled Minecraft {}", mc));
}

void register_job_commands(commands::Table& table) {
    const commands::Arg<std::string> MC{"mc"};
    table.task("launch", commands::page::api("launch"), MC,
               commands::Or<std::optional<std::string>>{"server", std::nullopt}, launch);
    table.task("install", commands::page::api("install"), MC, install);
    table.task("uninstall", commands::page::api("uninstall"), MC, uninstall);
}

namespace {
const commands::Registration REG_LAUNCH_COMMANDS(register_job_commands);
}  // namespace

}  // namespace launch
