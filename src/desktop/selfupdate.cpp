/*
 * Downloads an offered update ahead of time and installs it when the launcher closes. update_stage
 * puts the downloaded package in the slot behind staged(), and install_staged takes it out at
 * exit, so the two share that slot and its lock. current_block reports what is still running, both
 * to the page and to the exit step, which waits a short while for it to clear. The start step
 * hands net_get to the updater as its transport before it clears old temporaries.
 */
#include "desktop/selfupdate.hpp"

#include <thread>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "hosting/playit/playit_agent.hpp"
#include "hosting/state.hpp"
#include "launch/state.hpp"
#include "net/net_client.hpp"
#include "pack/instance_pack_state.hpp"

namespace selfupdate {
namespace {

std::mutex SOURCES_LOCK;
std::optional<BlockSources> SOURCES;

constexpr std::chrono::seconds INSTALL_WAIT{8};
constexpr std::chrono::milliseconds INSTALL_POLL{150};

void selfupdate_drop(const Staged& s) {
    std::error_code ec;
    std::filesystem::remove(s.package, ec);
}

}  // namespace

// The slot is allocated once and never freed, so its mutex stays valid even while other static
// objects are destroyed at exit.
StagedSlot& staged() {
    static StagedSlot* slot = new StagedSlot();
    return *slot;
}

BlockSources default_sources() {
    BlockSources s;
    s.game = [] { return launch::RUNNING.load() || launch::BUSY.load(); };
    s.servers = [] { return static_cast<std::uint64_t>(hosting::running_ids().size()); };
    s.playit = [] { return playit::agent_running(); };
    s.modpack = [] { return instance_pack::PACK_JOB.load(); };
    return s;
}

void set_sources(std::optional<BlockSources> sources) {
    std::lock_guard lock(SOURCES_LOCK);
    SOURCES = std::move(sources);
}

// Copies the sources under the lock but calls them after releasing it, so a slow source does not
// hold up set_sources. With no game, two servers and a pack job, the result is blocked with
// reasons "servers" and "modpack" and servers at 2.
UpdateBlock current_block() {
    BlockSources s;
    {
        std::lock_guard lock(SOURCES_LOCK);
        s = SOURCES ? *SOURCES : default_sources();
    }
    UpdateBlock b;
    if (s.game()) b.reasons.emplace_back("game");
    b.servers = s.servers();
    if (b.servers > 0) b.reasons.emplace_back("servers");
    if (s.playit()) b.reasons.emplace_back("playit");
    if (s.modpack()) b.reasons.emplace_back("modpack");
    b.blocked = !b.reasons.empty();
    return b;
}

std::optional<std::string> update_stage() {
    if (!settings::load().updateOnClose) return std::nullopt;
    {
        // An update already staged answers at once, with no new check or download. The lock ends
        // with this block, so it is not held during the network calls below.
        std::lock_guard lock(staged().lock);
        if (staged().update) return staged().update->offer.version;
    }
    const shell::Updater updater = shell::current_updater();
    const auto offer = updater.check();
    if (!offer) return std::nullopt;
    auto package = updater.download(*offer, {});
    paths::log(fmt::format("Update {} downloaded; it installs when the launcher closes", offer->version));
    std::optional<Staged> replaced;
    {
        std::lock_guard lock(staged().lock);
        // Another call may have staged an update during the download. The later one takes the
        // slot, and the earlier entry comes back here so that its package can be deleted.
        replaced = std::exchange(staged().update, Staged{*offer, std::move(package)});
    }
    if (replaced) selfupdate_drop(*replaced);
    return offer->version;
}

// Emptying the slot first means a staged update is tried at most once. The early returns with an
// update in hand delete its package.
void install_staged(const timing::Now& now, const Sleep& sleep) {
    std::optional<Staged> s;
    {
        std::lock_guard lock(staged().lock);
        s = std::exchange(staged().update, std::nullopt);
    }
    if (!s) return;
    // The setting is read again because it may have been turned off since the download.
    if (!settings::load().updateOnClose) return selfupdate_drop(*s);

    const auto deadline = now() + INSTALL_WAIT;
    UpdateBlock block = current_block();
    while (block.blocked) {
        // A game ends the wait at once, whatever time is left. The other reasons have until the
        // deadline: 8 s in steps of 150 ms is about 53 sleeps. The loop tests the block before the
        // clock, so a block that clears on the last poll still installs.
        const bool game = std::find(block.reasons.begin(), block.reasons.end(), "game") != block.reasons.end();
        if (now() >= deadline || game) {
            paths::log(fmt::format("Not installing update {} on close: still running ({})", s->offer.version,
                                   fmt::join(block.reasons, ", ")));
            return selfupdate_drop(*s);
        }
        if (sleep) sleep(INSTALL_POLL);
        else std::this_thread::sleep_for(INSTALL_POLL);
        block = current_block();
    }
    paths::log(fmt::format("Installing update {} on close", s->offer.version));
    try {
        shell::current_updater().install(s->offer, s->package);
    } catch (const std::exception& e) {
        paths::log(fmt::format("Couldn't install the update on close: {}", e.what()));
        selfupdate_drop(*s);
    }
}

shell::UpdateGet net_get() {
    // Both callbacks are used by reference, so they must live until send returns. A missing length
    // is passed on as nullopt, which keeps "unknown" apart from a length of zero.
    return [](const std::string& url, const std::function<bool(int, std::optional<std::uint64_t>)>& on_head,
              const std::function<bool(std::string_view)>& on_piece) {
        net::Request req;
        req.url = url;
        net::client().send(
            req,
            [&](const net::Head& head) {
                const auto length = net::content_length(head);
                return on_head(head.status, length ? std::optional<std::uint64_t>(*length) : std::nullopt);
            },
            on_piece);
    };
}

namespace {

void selfupdate_register(commands::Table& table) {
    table.task("update_stage", commands::page::api("updateStage"), update_stage);
    table.immediate("update_blocked", commands::page::api("updateBlocked"), current_block);
    table.immediate("update_supported", commands::page::api("updateSupported"),
                    [] { return shell::current_updater().supported(); });
}

// The transport first, then packages an earlier run left beside the program file.
void selfupdate_start() {
    shell::set_update_get(net_get());
    const auto target = shell::running_target().file;
    // An empty path means there is no program file to look beside, so nothing is cleaned up.
    if (!target.empty()) files::remove_stale_temporaries(target.parent_path(), target.filename().string());
}

const commands::Registration REG_SELFUPDATE(selfupdate_register);
const commands::StepRegistration SELFUPDATE_START(commands::Phase::start, 38, "self-update leftovers", selfupdate_start);
const commands::StepRegistration SELFUPDATE_EXIT(commands::Phase::exit, 30, "selfupdate::install_staged",
                                                 [] { install_staged(); });

}  // namespace
}  // namespace selfupdate
