// The loader version lists: which game versions a loader has, and which loader versions a game
// version has, asked of the services at every call.
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "core/mcversion.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "loader/loaders.hpp"
#include "loader/loaders_lists.hpp"
#include "loader/loaders_neoforge.hpp"
#include "loader/loaders_profiles.hpp"
#include "net/net.hpp"

namespace loaders {

namespace {

// Two page commands enter here: each checks the loader id, then game_versions or loader_versions
// picks the fetch for that loader. Fabric and Quilt rows come from their meta service as JSON.
// Forge and NeoForge rows are read out of Maven metadata, and their game versions are matched
// against Mojang's manifest. Fetches that don't depend on each other mostly go through together,
// whose jobs write into shared results that may be read only after it returns normally.
// maven_versions, forge_versions_for, neoforge_versions_for and finish fetch nothing and work on
// what they are given.
constexpr std::string_view MANIFEST_PATH = "/mc/game/version_manifest_v2.json";
constexpr std::string_view FORGE_ARTIFACT = "/net/minecraftforge/forge";
constexpr std::string_view PROMOTIONS_PATH = "/net/minecraftforge/forge/promotions_slim.json";
constexpr std::string_view NEOFORGE_ARTIFACT = "/releases/net/neoforged/neoforge";
// Versions here begin with the game version, as Forge's do, so game_of can read them; those of
// NEOFORGE_ARTIFACT go through neoforge_mc instead.
constexpr std::string_view NEOFORGE_FORGE_ARTIFACT = "/releases/net/neoforged/forge";
// Forge's list starts here: older builds are no longer installable as profiles.
constexpr std::string_view OLDEST_FORGE_GAME = "1.12.2";

std::string metadata_url(const endpoints::Endpoint& maven, std::string_view artifact) {
    return fmt::format("{}/maven-metadata.xml", endpoints::url(maven, artifact));
}

// A fetch of several that run at once; it sees the call's stop flag.
using Job = std::function<void(const tasks::Cancel&)>;

// Runs the jobs on the pool at the same time and waits for them all. The first failure is
// thrown as soon as it happens, without waiting for slower jobs; those are told to stop, and
// what they still produce is dropped with them.
void together(std::vector<Job> jobs) {
    // Held by shared_ptr in the waiting call and in each task, because a slow task may still
    // report here after together has thrown. `left` and `failed` are touched under `m` once the
    // tasks are submitted.
    struct Joint {
        std::mutex m;
        std::condition_variable cv;
        std::size_t left = 0;
        std::exception_ptr failed;
    };
    auto joint = std::make_shared<Joint>();
    joint->left = jobs.size();
    // Each task keeps its own copy, so a job still running after together has thrown has a valid
    // flag to look at.
    const tasks::Cancel stop;
    for (auto& job : jobs)
        tasks::submit([joint, stop, job = std::move(job)] {
            // The job runs and its exception is caught before the lock is taken, so the jobs don't
            // hold each other up while fetching.
            std::exception_ptr failure;
            try {
                job(stop);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(joint->m);
            // The first failure to arrive is the one reported; later ones, such as those of jobs
            // that stopped on request, don't replace it.
            if (failure && !joint->failed) joint->failed = failure;
            // Failed jobs count down too. With two jobs `left` goes 2, 1, 0, and the waiter goes
            // on at 0 or at the first failure, whichever comes first.
            --joint->left;
            joint->cv.notify_all();
        });
    std::unique_lock lock(joint->m);
    // The condition is tested before sleeping, so jobs that have already finished, or an empty job
    // list (`left` is 0), don't leave the call waiting.
    joint->cv.wait(lock, [&] { return joint->left == 0 || joint->failed; });
    if (joint->failed) {
        stop.cancel();
        std::rethrow_exception(joint->failed);
    }
}

// The game version before the first "-" of a "{mc}-{loader version}" text, if it has one.
std::optional<std::string_view> game_of(std::string_view version) {
    // "1.20.1-47.2.0" gives "1.20.1". The result is a view into the argument and must not outlive
    // it; the callers copy it into their set at once.
    const auto dash = version.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return version.substr(0, dash);
}

// The first stable row recommended, or the first row when none is stable.
void recommend_first_stable(std::vector<LoaderVersion>& list) {
    // front() needs at least one row, so an empty list is left as it is.
    if (list.empty()) return;
    const auto stable = std::ranges::find_if(list, &LoaderVersion::stable);
    (stable != list.end() ? *stable : list.front()).recommended = true;
}

// Rows keep the service's order and its stable flag; nothing is filtered or sorted here.
std::vector<GameVersion> meta_game_versions(std::string_view loader) {
    const auto rows = net::get_json<std::vector<MetaGame>>(fmt::format("{}/versions/game", detail::meta_base(loader)));
    std::vector<GameVersion> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back({row.version, row.stable});
    return out;
}

std::vector<GameVersion> forge_game_versions() {
    // The results are shared with the jobs rather than captured by reference: when one fetch
    // fails, together throws and this frame is gone while the other job may still be writing.
    auto mojang = std::make_shared<std::vector<GameVersion>>();
    auto maven = std::make_shared<std::string>();
    together({
        [mojang](const tasks::Cancel&) { *mojang = mojang_versions(); },
        [maven](const tasks::Cancel& stop) { *maven = get_text(metadata_url(endpoints::FORGE_MAVEN, FORGE_ARTIFACT), stop); },
    });
    std::unordered_set<std::string> games;
    for (const auto& version : maven_versions(*maven))
        if (const auto game = game_of(version)) games.emplace(*game);
    // The order is asked for only after together, when mojang_versions has already handed its
    // release times to mcversion, and one order serves all rows. The bound is inclusive: 1.12.2
    // itself stays. A row also needs at least one Forge build in the Maven metadata.
    return in_mojang_order(*mojang, [&, order = mcversion::order()](const GameVersion& row) {
        return games.contains(row.id) && order->compare(row.id, OLDEST_FORGE_GAME) >= 0;
    });
}

std::vector<GameVersion> neoforge_game_versions() {
    auto mojang = std::make_shared<std::vector<GameVersion>>();
    auto neoforge = std::make_shared<std::string>();
    auto forge = std::make_shared<std::string>();
    together({
        [mojang](const tasks::Cancel&) { *mojang = mojang_versions(); },
        [neoforge](const tasks::Cancel& stop) {
            *neoforge = get_text(metadata_url(endpoints::NEOFORGE_MAVEN, NEOFORGE_ARTIFACT), stop);
        },
        [forge](const tasks::Cancel& stop) {
            // Only the first builds (for 1.20.1) live there: without them the list is still whole.
            try {
                *forge = get_text(metadata_url(endpoints::NEOFORGE_MAVEN, NEOFORGE_FORGE_ARTIFACT), stop);
            } catch (...) {
                // Swallowing the failure keeps together from treating it as one and stopping the
                // other two fetches. The empty text then simply yields no versions.
                forge->clear();
            }
        },
    });
    // Both artifacts feed one set, so a game version found in either of them, or in both, is
    // listed once.
    std::unordered_set<std::string> games;
    for (const auto& version : maven_versions(*neoforge))
        if (auto game = neoforge_mc(version)) games.emplace(std::move(*game));
    for (const auto& version : maven_versions(*forge))
        if (const auto game = game_of(version)) games.emplace(*game);
    return in_mojang_order(*mojang, [&](const GameVersion& row) { return games.contains(row.id); });
}

// Called for "fabric" and "quilt" only. A Fabric row without a stable flag counts as not stable.
// Quilt rows are sorted newest first by finish, while Fabric's stay in place and only get a
// recommendation.
std::vector<LoaderVersion> meta_loader_versions(std::string_view loader, std::string_view mc) {
    const auto rows = net::get_json<std::vector<MetaLoaderEntry>>(detail::meta_loader_list_url(loader, mc));
    std::vector<LoaderVersion> list;
    list.reserve(rows.size());
    for (const auto& row : rows) {
        const std::string& version = row.loader.version;
        // Quilt's own flag isn't trusted: its pre-releases are the versions with a suffix.
        const bool stable = loader == "fabric" ? row.loader.stable.value_or(false)
                                               : version.find('-') == std::string::npos;
        list.push_back({version, stable, false});
    }
    if (loader == "quilt") return finish(std::move(list), std::nullopt);
    recommend_first_stable(list);  // Fabric's order is the service's own
    return list;
}

// Both fetches are required: if either the metadata or the promotions can't be loaded, the whole
// call fails.
std::vector<LoaderVersion> forge_loader_versions(std::string_view mc) {
    auto maven = std::make_shared<std::string>();
    auto promotions = std::make_shared<Json>();
    together({
        [maven](const tasks::Cancel& stop) { *maven = get_text(metadata_url(endpoints::FORGE_MAVEN, FORGE_ARTIFACT), stop); },
        [promotions](const tasks::Cancel& stop) {
            *promotions = net::get_json<Json>(endpoints::url(endpoints::FORGE_PROMOTIONS, PROMOTIONS_PATH), stop);
        },
    });
    return forge_versions_for(maven_versions(*maven), *promotions, mc);
}

std::vector<LoaderVersion> neoforge_loader_versions(const std::string& mc) {
    const std::string neoforge = get_text(metadata_url(endpoints::NEOFORGE_MAVEN, NEOFORGE_ARTIFACT));
    std::string forge;
    // For other game versions the second artifact isn't asked, and `forge` stays empty, which adds
    // no rows. A failure of the first fetch above isn't caught and ends the call.
    if (mc == "1.20.1") {
        try {
            forge = get_text(metadata_url(endpoints::NEOFORGE_MAVEN, NEOFORGE_FORGE_ARTIFACT));
        } catch (...) {
            forge.clear();  // the list of the neoforge artifact stands alone
        }
    }
    return neoforge_versions_for(maven_versions(neoforge), maven_versions(forge), mc);
}

// The text of a member of `object` when it holds a text.
std::optional<std::string> text_member(const Json& object, const std::string& key) {
    // A missing member and one of another type give the same answer, so forge_versions_for moves
    // on to its next key in both cases.
    const Json* value = jsonutil::find_member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

std::vector<GameVersion> mojang_versions() {
    const auto manifest = net::get_json<Manifest>(endpoints::url(endpoints::MOJANG_META, MANIFEST_PATH));
    std::vector<std::pair<std::string, std::string>> releases;
    releases.reserve(manifest.versions.size());
    // Every manifest entry is passed on, including those the filter below drops; an entry without
    // a release time gets an empty text.
    for (const auto& entry : manifest.versions) releases.emplace_back(entry.id, entry.releaseTime.value_or(""));
    mcversion::remember(releases);
    std::vector<GameVersion> out;
    for (const auto& entry : manifest.versions)
        // Only what a profile can be made of: the same rule as creating one.
        if ((entry.type == "release" || entry.type == "snapshot") && gamefiles::valid_version(entry.id))
            out.push_back({entry.id, entry.type == "release"});
    return out;
}

// The ids must match exactly; the command has passed its argument through check_loader before
// coming here.
std::vector<GameVersion> game_versions(std::string_view loader) {
    if (loader == "vanilla") return mojang_versions();
    if (loader == "fabric" || loader == "quilt") return meta_game_versions(loader);
    if (loader == "forge") return forge_game_versions();
    if (loader == "neoforge") return neoforge_game_versions();
    throw errors::UserError("Unknown mod loader.");
}

std::vector<LoaderVersion> loader_versions(std::string_view loader, std::string_view mc_given) {
    // The trimmed copy is what gets checked and used from here on, so " 1.20.1 " works like
    // "1.20.1". The check comes before the loader is looked at, so a malformed version throws even
    // for "vanilla".
    const std::string mc(text::trim_unicode(mc_given));
    // The version goes into addresses as it is.
    if (!gamefiles::valid_version(mc)) throw errors::UserError("That doesn't look like a Minecraft version.");
    if (loader == "vanilla") return {};
    if (loader == "fabric" || loader == "quilt") return meta_loader_versions(loader, mc);
    if (loader == "forge") return forge_loader_versions(mc);
    if (loader == "neoforge") return neoforge_loader_versions(mc);
    throw errors::UserError("Unknown mod loader.");
}

// A plain text scan rather than an XML parser: it returns the trimmed text of each closed version
// element, in document order and with duplicates kept. Text without such elements, the empty text
// included, gives an empty list.
std::vector<std::string> maven_versions(std::string_view text) {
    constexpr std::string_view OPEN = "<version>";
    constexpr std::string_view CLOSE = "</version>";
    std::vector<std::string> out;
    auto at = text.find(OPEN);
    while (at != std::string_view::npos) {
        const auto start = at + OPEN.size();
        // The next opening tag is found before this entry is read, for two reasons: it bounds the
        // piece, so an unclosed entry can't borrow the closing tag of a later one, and it lets the
        // `continue` below move on without looping forever. "<version>1.0<version>2.0</version>"
        // gives just "2.0".
        at = text.find(OPEN, start);
        const std::string_view piece = text.substr(start, at == std::string_view::npos ? at : at - start);
        const auto close = piece.find(CLOSE);
        if (close == std::string_view::npos) continue;
        const std::string_view version = text::trim_unicode(piece.substr(0, close));
        if (!version.empty()) out.emplace_back(version);
    }
    return out;
}

std::vector<LoaderVersion> forge_versions_for(const std::vector<std::string>& versions, const Json& promotions,
                                              std::string_view mc) {
    // The dash belongs to the prefix: for "1.20" it keeps out "1.20.1-46.0.1", which starts with
    // "1.20" but not with "1.20-".
    const std::string prefix = fmt::format("{}-", mc);
    std::vector<LoaderVersion> rows;
    for (const auto& version : versions) {
        if (!version.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(version).substr(prefix.size());
        // Rows hold the loader version alone, "47.2.0" for "1.20.1-47.2.0". A build with a further
        // dash, such as "1.7.10-10.13.4.1614-1.7.10", is left out. All rows count as stable, so
        // without a promotion the newest one is recommended.
        if (rest.find('-') == std::string_view::npos && safe_version(rest)) rows.push_back({std::string(rest), true, false});
    }
    std::optional<std::string> named;
    // "{mc}-recommended" wins over "{mc}-latest". The promotion is compared with the bare loader
    // version, so it must name a row exactly; if it doesn't, or "promos" isn't an object, finish
    // chooses.
    if (const Json* promos = jsonutil::find_member(promotions, "promos"); promos && promos->is_object()) {
        named = text_member(*promos, fmt::format("{}-recommended", mc));
        if (!named) named = text_member(*promos, fmt::format("{}-latest", mc));
    }
    return finish(std::move(rows), named);
}

std::vector<LoaderVersion> neoforge_versions_for(const std::vector<std::string>& neoforge,
                                                 const std::vector<std::string>& forge, std::string_view mc) {
    std::vector<LoaderVersion> rows;
    // A version that neoforge_mc can't place gives an empty optional, which never equals `mc`, so
    // it is skipped.
    for (const auto& version : neoforge)
        if (neoforge_mc(version) == mc && safe_version(version))
            rows.push_back({version, version.find('-') == std::string::npos, false});
    const std::string prefix = fmt::format("{}-", mc);
    // Unlike Forge's rows these keep the game version in front, because installer_url recognises
    // the older artifact by that "{mc}-" prefix. The search for a pre-release dash therefore
    // starts behind the prefix: "1.20.1-47.1.5" is stable, "1.20.1-47.1.5-beta" is not.
    for (const auto& version : forge)
        if (version.starts_with(prefix) && safe_version(version))
            rows.push_back({version, version.find('-', prefix.size()) == std::string::npos, false});
    return finish(std::move(rows), std::nullopt);
}

std::vector<LoaderVersion> finish(std::vector<LoaderVersion> list, const std::optional<std::string>& recommended) {
    // The arguments are swapped to put the newest first: "21.0.10" before "21.0.9", and "21.0.10"
    // before "21.0.10-beta". Versions that compare equal keep their incoming order.
    std::ranges::stable_sort(list, [](const LoaderVersion& x, const LoaderVersion& y) {
        return cmp_version(y.version, x.version) < 0;
    });
    // One row at most gets marked, as callers pass rows with `recommended` false. A name that
    // isn't in the list falls through to the newest stable row, or the newest row of all when none
    // is stable.
    if (recommended) {
        const auto named = std::ranges::find(list, *recommended, &LoaderVersion::version);
        if (named != list.end()) {
            named->recommended = true;
            return list;
        }
    }
    recommend_first_stable(list);
    return list;
}

namespace {

void register_list_commands(commands::Table& table) {
    const commands::Arg<std::string> LOADER{"loader"};
    table.task("profile_game_versions", commands::page::api("profileGameVersions"), LOADER,
               [](const std::string& given) {
        // Outside the try on purpose: "Unknown mod loader." reaches the caller as it is instead of
        // turning into advice about the connection.
        const std::string loader = check_loader(given);
        try {
            return game_versions(loader);
        } catch (...) {
            // The page gets one plain message whatever went wrong, so the full chain of causes is
            // logged first; the original's error code goes along with the new error.
            paths::log(fmt::format("profile_game_versions {}: {}", loader, errors::chain(std::current_exception())));
            throw errors::UserError(
                fmt::format("Couldn't load the Minecraft versions for {}. Check your internet connection.", display_name(loader)),
                errors::code_of(std::current_exception()));
        }
    });
    table.task("profile_loader_versions", commands::page::api("profileLoaderVersions"), LOADER,
               commands::Arg<std::string>{"mc"},
               [](const std::string& given, const std::string& mc) {
                   const std::string loader = check_loader(given);
                   try {
                       return loader_versions(loader, mc);
                   } catch (...) {
                       // Everything loader_versions throws ends here, its complaint about a
                       // malformed game version included; the log line keeps the real cause along
                       // with the `mc` as it was given, untrimmed.
                       paths::log(fmt::format("profile_loader_versions {} {}: {}", loader, mc,
                                              errors::chain(std::current_exception())));
                       throw errors::UserError(
                           fmt::format("Couldn't load the {} versions. Check your internet connection.", display_name(loader)),
                           errors::code_of(std::current_exception()));
                   }
               });
}

// Constructed during static initialisation, which is how the two commands above get registered
// without a direct call here.
const commands::Registration REG_LOADERS_LISTS(register_list_commands);

}  // namespace

}  // namespace loaders
