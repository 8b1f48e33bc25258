/*
 * Repairs one installation by walking through the steps of a launch preparation and checking the
 * listed files by hash. The command enters at repair, which claims the slot, turns down keys and
 * moments that don't allow a repair, and hands over to run. There Java, the game jar, libraries,
 * natives, assets and mods follow one another; each download list goes through check_and_fix,
 * whose (checked, fixed) pair is added to the totals. Progress leaves as events through emit, and
 * the slot is freed by Guard's destructor.
 */
#include "launch/repair.hpp"

#include <exception>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "game/java.hpp"
#include "game/mojang.hpp"
#include "game/mojang_assets.hpp"
#include "instance/mods.hpp"
#include "launch/launch.hpp"
#include "launch/launch_prepare.hpp"
#include "launch/state.hpp"
#include "loader/fabric.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "shell/events.hpp"

namespace repair {
namespace {

namespace fs = std::filesystem;
using Counts = std::pair<std::uint64_t, std::uint64_t>;

// Checks of one list at once; re-downloads follow the download batches' own bound.
constexpr std::size_t CHECKS_IN_FLIGHT = 16;

// Adds pair by pair: first is files checked, second files fixed, so (3, 1) plus (10, 0) gives (13,
// 1).
void add(Counts& totals, const Counts& more) {
    totals.first += more.first;
    totals.second += more.second;
}

// The steps shared with a preparation report in its words; the repair reports in its own.
void quietly(const std::string&, const std::string&, std::uint64_t, std::uint64_t) {}

// The managed content files on disk: the list also names where a missing file belongs.
std::vector<fs::path> managed_on_disk(std::string_view mc) {
    std::vector<fs::path> out = mods::managed_paths(mc);
    std::erase_if(out, [](const fs::path& path) { return !files::lstat(path); });
    return out;
}

// Each managed content file with its SHA-1, or nothing when it can't be read.
std::map<fs::path, std::optional<std::string>> mods_snapshot(std::string_view mc) {
    std::map<fs::path, std::optional<std::string>> out;
    for (fs::path& path : managed_on_disk(mc)) {
        // The hash needs its own statement before the insert, because the path is moved into the
        // map there and can't be read afterwards.
        auto hash = net::file_sha1(path);
        out.insert_or_assign(std::move(path), std::move(hash));
    }
    return out;
}

// (managed files now, those of them the synchronisation changed).
Counts mods_changed(std::string_view mc, const std::map<fs::path, std::optional<std::string>>& before) {
    // Example: before holds a with a hash and b without one; now a has another hash, b is
    // unchanged and c is new. The answer is (3, 2): a and b count as fixed, c only as checked. A
    // file that has gone since the snapshot isn't counted at all.
    Counts out{0, 0};
    for (const fs::path& path : managed_on_disk(mc)) {
        ++out.first;
        const auto old = before.find(path);
        if (old == before.end()) continue;  // new to the list: fetched, not mended
        const auto now = net::file_sha1(path);
        // A hash missing on either side counts as a change, since nothing then shows that the file
        // stayed the same.
        if (!old->second || !now || *now != *old->second) ++out.second;
    }
    return out;
}

}  // namespace

// Resets the key without looking whose it is, so a Guard may only be made by the call that has
// just claimed the slot. Made earlier, it would free a running repair's slot when a second call is
// refused.
Guard::~Guard() {
    const std::lock_guard hold(slot::LOCK);
    slot::KEY.reset();
}

namespace {
const shell::Event<RepairProgress> PROGRESS_EVENT{"repair://progress", commands::page::instance_events("repairProgress")};
}  // namespace

void emit(const std::string& mc, const std::string& stage, const std::string& message, std::uint64_t done,
          std::uint64_t total) {
    try {
        PROGRESS_EVENT.emit(RepairProgress{mc, stage, message, done, total});
    } catch (const std::exception&) {
        // Nobody may be listening; the repair goes on without the page.
    }
}

// The pacing itself is done by launch::throttled; this gives it a sink that has mc bound in and
// ends in emit. The strings are taken by value and moved along, so the callback doesn't depend on
// the caller's variables.
net::Progress throttled(std::string mc, std::string stage, std::string message, timing::Now now) {
    auto sink = std::make_shared<const launch::Sink>(
        [mc = std::move(mc)](const std::string& s, const std::string& m, std::uint64_t done, std::uint64_t total) {
            emit(mc, s, m, done, total);
        });
    return launch::throttled(std::move(sink), std::move(stage), std::move(message), std::move(now));
}

// Works in two passes: all targets are hashed first, then the broken ones go out as one batch.
// With 200 files of which 3 are broken the answer is (200, 3), and it is only reached when the
// batch didn't throw. An empty list answers (0, 0).
Counts check_and_fix(const std::string& mc, const std::string& stage, const std::string& label,
                     std::vector<net::Download> downloads, const BeforeRefetch& before_refetch) {
    const std::uint64_t n = downloads.size();
    const net::Progress checking = throttled(mc, stage, fmt::format("Checking {}", label));
    checking(0, n);

    std::mutex m;  // the count, the broken list and the reports move together
    std::uint64_t finished = 0;
    std::vector<net::Download> broken;
    // The code below reads the broken list without the mutex, so it relies on this call returning
    // only after the last check has ended.
    tasks::for_each_bounded(downloads.size(), CHECKS_IN_FLIGHT, [&](std::size_t i) {
        bool valid = false;
        try {
            valid = net::is_valid(downloads[i]);
        } catch (const std::exception&) {
            // A file that can't be checked is fetched again.
        }
        // Taken only after the hashing; held around it, the checks would run one by one.
        const std::lock_guard hold(m);
        if (!valid) broken.push_back(downloads[i]);
        checking(++finished, n);
    });

    // Counted now, because the list is moved into the download batch below and its size is lost.
    const std::uint64_t k = broken.size();
    if (k == 0) return {n, 0};
    paths::log(fmt::format("Repair {}: {} broken or missing {}", mc, k, label));
    // The hook may change the entries in place, and the batch then fetches them as changed. The
    // default is an empty function, and calling that would throw.
    if (before_refetch) before_refetch(broken);
    net::download_all(std::move(broken), throttled(mc, stage, fmt::format("Downloading {} again", label)));
    return {n, k};
}

// The order follows what each step needs: the version file names the Java component, and the
// merged file gives the libraries and the log configuration. An exception from a step ends the run
// there, so files mended before it stay mended but the later steps don't happen.
Counts run(const std::string& mc) {
    const tasks::Cancel& cancel = tasks::exiting();
    const std::string version(paths::mc_of(mc));
    const launch::Sink quiet = quietly;
    Counts totals{0, 0};

    emit(mc, "java", "Reading version info", 0, 0);
    // Looked up first although the mod sync and the marker use it last, so a failure here ends the
    // repair before the first check.
    const launch::steps::ClientMod client = launch::steps::client_mod(quiet, version);
    const Json file = launch::steps::version_file(quiet, version, cancel);

    const std::string component = launch::steps::runtime_component(file);
    emit(mc, "java", fmt::format("Checking Java ({})", component), 0, 0);
    java::RuntimeFiles runtime = java::runtime_files(component);
    add(totals, check_and_fix(mc, "java", "Java files", std::move(runtime.downloads)));
    // The check covers the files the runtime lists; should the executable still not be there
    // afterwards, the runtime is set up the ordinary way, with its progress dropped.
    if (!files::is_regular(java::java_exe(component))) java::ensure_runtime(component, [](std::uint64_t, std::uint64_t) {});
    // Only the downloads were moved out of runtime above, so its hash and executables are still
    // there to use.
    java::mark_ready(component, runtime.sha1, runtime.executables);

    add(totals, check_and_fix(mc, "game", "the game jar", {mojang::client_download(file, version)}));

    emit(mc, "libraries", "Fetching Fabric loader", 0, 0);
    // The merge leaves file as it was, so the asset list further down still comes from the plain
    // version file.
    const Json merged = fabric::merge(file, launch::steps::fabric_profile(quiet, version, cancel));
    // Kept whole: the check below gets a copy of the downloads, because the natives step reads
    // libraries again.
    const mojang::Libraries libraries = mojang::libraries(merged);
    // A library fetched again is checked like a fresh one: by its repository's SHA-1 when its
    // entry gives none.
    add(totals, check_and_fix(mc, "libraries", "libraries", libraries.downloads,
                              [&](std::vector<net::Download>& broken) { mojang::add_published_sha1(broken, cancel); }));
    emit(mc, "libraries", "Unpacking natives", 0, 0);
    // Has to follow the library check, so that the unpacking meets libraries already mended. It
    // adds nothing to the totals.
    launch::steps::natives(libraries, launch::steps::natives_dir(version));

    emit(mc, "assets", "Reading the asset index", 0, 0);
    add(totals, check_and_fix(mc, "assets", "assets", mojang::asset_downloads(file).second));
    if (auto log = mojang::log_config(merged))
        add(totals, check_and_fix(mc, "assets", "the log configuration", {std::move(log->download)}));

    emit(mc, "mods", "Checking mods", 0, 0);
    // Must be taken before the sync, as a mended file is only recognised by comparing it with its
    // old hash.
    const auto before = mods_snapshot(mc);
    mods::sync_mods(
        mc, client.asset,
        [&](const std::string&, const std::string& message, std::uint64_t done, std::uint64_t total) {
            // The stage the sync reports is dropped, so its messages stay under "mods".
            emit(mc, "mods", message, done, total);
        },
        cancel);
    add(totals, mods_changed(mc, before));

    // Comes after all the work, so a repair that failed on the way doesn't rewrite the marker.
    launch::steps::mark_installed(paths::instance_dir(mc), client.release);
    emit(mc, "mods", "Done", 1, 1);
    return totals;
}

RepairSummary repair(std::string_view given) {
    const std::string mc(text::trim_unicode(given));
    if (!gamefiles::valid_mc(mc)) throw errors::UserError("That doesn't look like a Minecraft version.");
    {
        // The look and the claim share one lock, so of two calls at the same moment only one finds
        // the slot empty.
        const std::lock_guard hold(slot::LOCK);
        if (slot::KEY) {
            if (*slot::KEY == mc) errors::user("Minecraft {} is already being repaired.", mc);
            errors::user("Minecraft {} is being repaired. Wait until it's done, then try again.", *slot::KEY);
        }
        slot::KEY = mc;
    }
    // Made after the block above has let go of the lock, which the destructor takes again. From
    // here on a refusal or failure also frees the slot.
    const Guard guard;

    // Compared by version: with the key "1.21@a" a launch of "1.21@b" refuses the repair too.
    // RUNNING only chooses between the two messages.
    if (launch::busy_with_version(paths::mc_of(mc))) {
        if (launch::RUNNING.load()) errors::user("Close Minecraft {} first, then repair it.", mc);
        errors::user("Minecraft {} is being installed or started right now. Wait until it's done.", mc);
    }
    // The uninstall checks the slot after registering itself, so one of the two always refuses.
    if (launch::uninstalling(mc)) errors::user("Minecraft {} is being uninstalled. Wait until it's done.", mc);
    if (!files::is_regular(paths::instance_dir(mc) / ".quarven-installed"))
        errors::user("Minecraft {} isn't installed yet. Install it first.", mc);
    // Only a standard instance is what the repair puts back; a loader's files are its own.
    if (mods::get_instance(mc).loader) errors::user("Minecraft {} uses its own mod loader and can't be repaired.", mc);

    paths::log(fmt::format("Repairing Minecraft {}", mc));
    Counts counts;
    try {
        counts = run(mc);
    } catch (...) {
        // Built once for both the log and the message. The error thrown below skips the success
        // line.
        const std::string why = errors::chain(std::current_exception());
        paths::log(fmt::format("Repair of {} failed: {}", mc, why));
        errors::user("Couldn't repair Minecraft {}: {}", mc, why);
    }
    paths::log(fmt::format("Repaired Minecraft {}: {} files checked, {} fixed", mc, counts.first, counts.second));
    return RepairSummary{counts.first, counts.second};
}

void register_commands(commands::Table& table) {
    table.task("repair", commands::page::instance_api("repair"), commands::Arg<std::string>{"mc"},
               [](const std::string& mc) { return repair(mc); });
}

namespace {
// Built during static initialisation, so no other code has to call register_commands by name.
const commands::Registration REG_REPAIR(register_commands);
}  // namespace

}  // namespace repair
