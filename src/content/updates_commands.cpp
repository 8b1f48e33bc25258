// The update list and the update command, the update run they share with the pass before a
// launch, and taking the last batch of updates back.
#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "catalog/modrinth.hpp"
#include "catalog/modrinth_records.hpp"
#include "content/curseforge_choice.hpp"
#include "content/updates.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonpull.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods_files.hpp"
#include "instance/mods_managed.hpp"
#include "net/net_client.hpp"
#include "net/net_download.hpp"

namespace updates {
namespace {

// Has to equal the folder name apply stages its downloads in: apply_all deletes this folder after
// a run, and the start sweep cleans it when a run was killed.
constexpr std::string_view STAGING = ".quarven-updates";
constexpr std::string_view UNREADABLE = "Couldn't read the mods folder.";
constexpr std::string_view UNDO_FAILED = "Couldn't put the old files back.";

// The targets, listed on a blocking thread. A failed listing is logged with its cause; the
// user gets the sentence.
std::vector<Target> listed_targets(std::string_view mc) {
    // get() rethrows in the caller whatever the task threw, so one catch covers it all.
    // update_before_launch relies on the UserError thrown here and simply gives up on it.
    try {
        return tasks::run([mc = std::string(mc)] { return targets(mc); }).get();
    } catch (const std::exception& e) {
        paths::log(fmt::format("Listing the content files of {} failed: {}", mc, errors::chain(e)));
        throw errors::UserError(std::string(UNREADABLE));
    }
}

// The Modrinth projects of the sources that are Modrinth references: one request, none for no
// ids, and none found when it fails.
std::vector<modrinth::Project> known_projects(const std::vector<std::string>& sources) {
    const std::vector<std::string> ids = modrinth_ids(sources);
    if (ids.empty()) return {};
    // Titles and icons only dress up the rows, so a failed lookup must not fail the caller; names
    // then fall back to the target's own name or its source.
    try {
        return modrinth::projects(ids);
    } catch (const std::exception&) {
        return {};
    }
}

// The first project whose id or slug is the source; none for a CurseForge source.
const modrinth::Project* project_for(const std::vector<modrinth::Project>& projects, std::string_view source) {
    if (curseforge::id_of(source)) return nullptr;
    // A source may hold either form, so both are compared, exactly and with case. The returned
    // pointer points into the caller's vector, which has to outlive it.
    const auto found = std::ranges::find_if(projects, [&](const modrinth::Project& p) { return p.id == source || p.slug == source; });
    return found == projects.end() ? nullptr : &*found;
}

// Reads only, so it takes neither the Updating guard nor a content run. Targets are listed, three
// lookups run side by side, and each plan becomes a row; a target without a plan gives no row.
std::vector<UpdateItem> updates_check(const std::string& mc) {
    gamefiles::check_mc(mc);
    std::vector<Target> found = listed_targets(mc);
    if (found.empty()) return {};

    // Copied out now because the targets themselves are moved into plans below. A file that
    // couldn't be hashed adds no hash but still gets looked up by its source.
    std::vector<std::string> sources;
    std::vector<std::string> hashes;
    for (const Target& target : found) {
        sources.push_back(target.source);
        if (target.sha1) hashes.push_back(*target.sha1);
    }
    // The three lookups at once: the list waits for the slowest, not for their sum.
    auto projects = tasks::run([sources = std::move(sources)] { return known_projects(sources); });
    auto versions = tasks::run([hashes = std::move(hashes)] { return current_versions(hashes); });
    // Runs on this thread while the two tasks above work; their results are collected only
    // afterwards. From here on the targets exist only inside the plans.
    const std::vector<Plan> planned = plans(mc, std::move(found));
    const std::vector<modrinth::Project> known = projects.get();
    const std::unordered_map<std::string, std::string> current = versions.get();

    std::vector<UpdateItem> rows;
    for (const Plan& plan : planned) {
        const Target& target = plan.target;
        const modrinth::Project* project = project_for(known, target.source);
        UpdateItem row{.key = row_key(target),
                       .kind = target.kind,
                       .name = project ? project->title : target.name.value_or(target.source),
                       .iconUrl = project ? project->icon_url : std::nullopt,
                       .file = target.file,
                       .from = {},
                       .to = plan.version.version_number,
                       .enabled = !target.disabled};
        // The answer's map is keyed by hash as Modrinth wrote it, so the file's hash is
        // lower-cased to meet it. Without a hash the search counts as not found.
        const auto named = target.sha1 ? current.find(text::ascii_lower(*target.sha1)) : current.end();
        // The installed version comes from Modrinth's name for the hash, else from the jar's own
        // metadata. An unknown or empty name leads to the second; a shader or resource pack has no
        // second, so its "from" stays empty.
        if (named != current.end() && !named->second.empty()) row.from = named->second;
        else if (target.kind == KIND_MOD)
            if (const auto info = mods::read_mod_info(target.path(mc))) row.from = info->version;
        rows.push_back(std::move(row));
    }
    // Plans arrive in the order their lookups finished, which varies between runs; sorting
    // steadies the list. Kinds compare as text, so "mod" comes before "resourcepack" and that
    // before "shader", then names ignoring case.
    std::stable_sort(rows.begin(), rows.end(), [](const UpdateItem& a, const UpdateItem& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        return text::lower(a.name) < text::lower(b.name);
    });
    if (!rows.empty()) paths::log(fmt::format("{} update(s) for {} on Modrinth", rows.size(), mc));
    return rows;
}

// Lists and plans afresh instead of relying on an earlier updates_check, so a key whose file is
// gone or already current drops out silently. No keys means every target; an empty list matches
// none and gives an empty result.
UpdateResult updates_apply(const std::string& mc, const std::optional<std::vector<std::string>>& keys) {
    gamefiles::check_mc(mc);
    check_not_busy(mc);
    // Kept in a local so that it lasts until the function returns, across the lookups as well as
    // the run itself.
    const auto updating = Updating::take();
    if (!updating) throw errors::UserError("Updates are already being installed.");
    std::vector<Target> found = listed_targets(mc);
    if (keys) std::erase_if(found, [&](const Target& t) { return std::ranges::find(*keys, row_key(t)) == keys->end(); });
    std::vector<Plan> planned = plans(mc, std::move(found));

    std::vector<std::string> sources;
    for (const Plan& plan : planned) sources.push_back(plan.target.source);
    const std::vector<modrinth::Project> known = known_projects(sources);
    std::map<std::string, std::string> names;
    // Only targets with a known project get an entry; for the others apply_all picks the name
    // itself.
    for (const Plan& plan : planned)
        if (const modrinth::Project* project = project_for(known, plan.target.source))
            names.emplace(row_key(plan.target), project->title);

    check_not_busy(mc);  // a launch or an install may have started during the lookups
    // The command shows no progress, yet apply_all calls the function unconditionally, and an
    // empty std::function would throw, hence a lambda that does nothing.
    return apply_all(mc, std::move(planned), names, [](std::size_t, std::size_t, std::string_view) {});
}

// The checks stand outside the try so their own messages reach the user; whatever goes wrong after
// them is logged and replaced by one general sentence.
void updates_undo(const std::string& mc) {
    gamefiles::check_mc(mc);
    check_not_busy(mc);
    const auto updating = Updating::take();
    if (!updating) throw errors::UserError("Updates are being installed.");
    try {
        // Held for the whole restore, so a synchronisation of the same folders waits for it.
        const auto run = mods::content_run(mc, tasks::exiting());
        // Caught just below, so the log gets this cause and the user the general sentence.
        if (!run) throw std::runtime_error("the launcher is closing");
        tasks::run([mc] { restore_snapshot(mc); }).get();
    } catch (const std::exception& e) {
        paths::log(fmt::format("Undoing an update failed: {}", errors::chain(e)));
        throw errors::UserError(std::string(UNDO_FAILED));
    }
}

std::optional<std::int64_t> updates_undo_info(const std::string& mc) {
    gamefiles::check_mc(mc);
    const auto text = files::read_regular(paths::instance_dir(mc) / ROLLBACK / ROLLBACK_WHEN, files::RECORD_MAX);
    if (!text) return std::nullopt;
    return read_when(*text);
}

void register_commands(commands::Table& table) {
    const commands::Arg<std::string> MC{"mc"};
    table.task("updates_check", commands::page::api("updatesCheck"), MC, updates_check);
    // A call without "keys" arrives as nullopt, which updates_apply takes as every target.
    table.task("updates_apply", commands::page::api("updatesApply"), MC,
               commands::Or<std::optional<std::vector<std::string>>>{"keys", std::nullopt}, updates_apply);
    table.task("updates_undo", commands::page::api("updatesUndo"), MC, updates_undo);
    table.task("updates_undo_info", commands::page::api("updatesUndoInfo"), MC, updates_undo_info);
}

const commands::Registration REG_UPDATES_COMMANDS(register_commands);

// What a killed download, mod add or update left in the instances' content folders: part files
// no writer holds and temporaries whose process is gone.
void sweep_content_leftovers() {
    std::error_code ec;
    // The error_code overloads keep a missing instances folder from throwing: ec is set and the
    // loop never starts. A failed increment ends the sweep early.
    for (fs::directory_iterator it(paths::data_dir() / "instances", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // symlink_status doesn't follow links, so an instance folder that is itself a link is
        // skipped and nothing behind it is touched.
        if (it->symlink_status(type_ec).type() != fs::file_type::directory || type_ec) continue;
        for (const std::string_view folder : {std::string_view("mods"), std::string_view("resourcepacks"),
                                              std::string_view("shaderpacks"), STAGING}) {
            const fs::path dir = it->path() / folder;
            net::remove_abandoned_parts(dir);
            files::remove_stale_temporaries(dir);
        }
    }
}

const commands::StepRegistration SWEEP(commands::Phase::start, 36, "content leftovers", sweep_content_leftovers);

}  // namespace

// For kind "mod" and file "a.jar" this gives "mod:a.jar", whether the mod is enabled or not,
// because the file name leaves out ".disabled".
std::string row_key(const Target& target) {
    return fmt::format("{}:{}", target.kind, target.file);
}

std::vector<std::string> modrinth_ids(const std::vector<std::string>& sources) {
    std::vector<std::string> ids;
    for (const std::string& source : sources)
        if (!curseforge::id_of(source)) ids.push_back(source);
    return ids;
}

std::unordered_map<std::string, std::string> current_versions(const std::vector<std::string>& hashes) {
    if (hashes.empty()) return {};
    Json body = Json::object();
    body["algorithm"] = "sha1";
    body["hashes"] = hashes;
    try {
        int status = 0;
        std::string answer;
        // The body is dumped with invalid UTF-8 replaced, so odd text in a hash can't make the
        // dump throw.
        net::client().send(
            net::Request{.method = "POST",
                         .url = modrinth::base() + "/version_files",
                         .headers = {{"Content-Type", "application/json"}},
                         .body = body.dump(-1, ' ', false, Json::error_handler_t::replace)},
            [&](const net::Head& head) {
                status = head.status;
                return status >= 200 && status <= 299;
            },
            [&](std::string_view piece) {
                // Tested before appending, so the collected answer never grows past the limit.
                if (answer.size() + piece.size() > net::MAX_JSON_BYTES) throw std::runtime_error("the answer is too large");
                answer.append(piece);
                return true;
            });
        // Status starts at 0, so a request whose head never arrived ends here too, just like a
        // 404.
        if (status < 200 || status > 299) return {};
        std::unordered_map<std::string, std::string> known;
        for (auto& [hash, version] : jsonpull::read<KnownVersions>(answer)) known.emplace(hash, std::move(version.version_number));
        return known;
    } catch (const std::exception&) {
        return {};  // the list shows the jars' own versions instead
    }
}

// One snapshot covers the whole batch, and each plan is applied on its own: a failure is logged,
// its name goes to failed, and the next plan still runs.
UpdateResult apply_all(std::string_view mc, std::vector<Plan> plans, const std::map<std::string, std::string>& names,
                       const RunProgress& progress) {
    // Held for the whole run: a synchronisation of the same folders waits instead of working
    // beside it.
    const auto run = mods::content_run(mc, tasks::exiting());
    bool kept = false;
    if (!plans.empty()) {
        try {
            take_snapshot(mc);
            kept = true;
        } catch (const std::exception& e) {
            paths::log(fmt::format("Couldn't keep the files before an update: {}", errors::chain(e)));
        }
    }
    // Sealed only once a file is about to change: a run stopped before that (a kill, failed
    // downloads) leaves no undo that would change nothing.
    const auto seal = [&] {
        // Every apply gets this as before_change, but only the first call does anything. If plan 1
        // fails its download, plan 2 seals and plan 3 finds kept already false. A failed seal
        // isn't retried and doesn't stop the update.
        if (!std::exchange(kept, false)) return;
        try {
            seal_snapshot(mc);
        } catch (const std::exception& e) {
            paths::log(fmt::format("Couldn't keep the files before an update: {}", errors::chain(e)));
        }
    };
    UpdateResult result;
    const std::size_t total = plans.size();
    for (std::size_t i = 0; i < total; ++i) {
        const Target& target = plans[i].target;
        const auto named = names.find(row_key(target));
        const std::string name = named != names.end() ? named->second : target.name.value_or(target.source);
        progress(i, total, name);
        try {
            // Thrown inside the loop's try, so when the launcher is closing each plan is reported
            // as failed instead of vanishing from the result.
            if (!run) throw std::runtime_error("the launcher is closing");
            apply(mc, plans[i], *run, seal);
            result.updated.push_back(name);
        } catch (const std::exception& e) {
            paths::log(fmt::format("Update of {} in {} failed: {}", target.source, mc, errors::chain(e)));
            result.failed.push_back(name);
        }
    }
    std::error_code ignored;
    // Also drops builds that were downloaded but never moved into place. Must come after the last
    // apply, which stages its file here.
    fs::remove_all(paths::instance_dir(mc) / STAGING, ignored);
    progress(total, total, "");
    return result;
}

void update_before_launch(std::string_view mc, const Sink& progress) {
    if (!settings::load().keepModsUpdated) return;
    const auto updating = Updating::take();
    if (!updating) return;  // an update run or an undo is under way; the launch doesn't wait for it
    std::vector<Target> found;
    try {
        found = listed_targets(mc);
    } catch (const errors::UserError&) {
        return;
    }
    const std::set<std::string> pinned = mods::pack_pinned(mc);
    // Pins apply to mods alone and are looked up by lower-cased file name; shaders and resource
    // packs pass on user_added alone.
    std::erase_if(found, [&](const Target& t) {
        return !t.user_added || (t.kind == KIND_MOD && pinned.contains(text::ascii_lower(t.file)));
    });
    // Returning before the first progress call keeps the update stage from appearing when there is
    // nothing to check.
    if (found.empty()) return;
    progress("mods", "Checking for mod updates", 0, 0);
    std::vector<Plan> planned = plans(mc, std::move(found));
    if (planned.empty()) return;
    // No display names are passed, which spares the launch a project lookup; messages use the
    // target's name or source.
    const UpdateResult result =
        apply_all(mc, std::move(planned), {}, [&](std::size_t done, std::size_t total, std::string_view name) {
            // With two plans the sink sees 0 of 2, 1 of 2, then 2 of 2 with an empty name, which
            // becomes the general "Updating mods".
            progress("mods", name.empty() ? std::string("Updating mods") : fmt::format("Updating {}", name), done, total);
        });
    paths::log(fmt::format("Kept mods up to date in {}: {} updated, {} failed", mc, result.updated.size(), result.failed.size()));
}

}  // namespace updates
