// Mods from Modrinth: the search of mods that fit an instance, the install of a project with
// the projects it requires.
#include <unistd.h>

#include <algorithm>
#include <set>

#include "catalog/modrinth.hpp"
#include "catalog/modrinth_records.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "instance/mods.hpp"
#include "instance/mods_files.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"

namespace mods {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view JAR[] = {".jar"};

void skip_dependency(std::string_view entry, std::string_view mc) {
    paths::log(fmt::format("mods_add: dependency {} not available for {}; skipped", entry, mc));
}

// A dependency the player already has under a file name of their own (fabric-api-0.110.0.jar
// beside Modrinth's fabric-api-0.110.0+1.21.4.jar) would be a second copy of one mod: the jar
// carries the mod id, which is the project's slug on Modrinth. Drops those from the fetch; the
// lookup runs only when there are dependencies to fetch and jars with ids, and failing it
// fetches as before.
void drop_present_dependencies(std::string_view mc, std::vector<net::Download>& downloads, std::vector<ManagedFile>& added,
                               const std::vector<bool>& dependency) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < added.size(); ++i)
        if (dependency[i]) ids.push_back(added[i].source);
    if (ids.empty()) return;
    const std::set<std::string> present = installed_mod_ids(mc);
    if (present.empty()) return;
    std::set<std::string> have;
    try {
        for (const modrinth::Project& project : modrinth::projects(ids))
            if (present.contains(text::ascii_lower(project.slug))) {
                have.insert(project.id);
                have.insert(project.slug);
            }
    } catch (const std::exception& e) {
        paths::log(fmt::format("mods_add: the dependencies' projects: {}", errors::chain(e)));
        return;
    }
    std::vector<net::Download> kept_downloads;
    std::vector<ManagedFile> kept_added;
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (dependency[i] && have.contains(added[i].source)) {
            paths::log(fmt::format("mods_add: dependency {} is in {} already as a jar of its own; not fetched", added[i].source, mc));
            continue;
        }
        kept_downloads.push_back(std::move(downloads[i]));
        kept_added.push_back(std::move(added[i]));
    }
    downloads = std::move(kept_downloads);
    added = std::move(kept_added);
}

// What one add fetches: each download beside the list entry it makes.
struct AddFetch {
    std::vector<net::Download> downloads;
    std::vector<ManagedFile> added;
    std::vector<bool> of_dependency;  // per entry of added
};

// The version of `entry` to fetch; nothing for a dependency without one (skipped). Throws for
// the requested project.
std::optional<modrinth::Version> add_version_of(const std::string& entry, bool requested, std::string_view mc,
                                                const Instance& record, const std::vector<std::string>& loaders) {
    std::optional<modrinth::Version> version;
    try {
        version = modrinth::best_version_for(entry, mc, loaders);
    } catch (const std::exception& e) {
        if (!requested) {
            skip_dependency(entry, mc);
            return std::nullopt;
        }
        paths::log(fmt::format("mods_add {}: {}", entry, errors::chain(e)));
        throw errors::UserError("Couldn't reach Modrinth. Check your internet connection.", errors::code_of(e));
    }
    if (!version) {
        if (requested) throw errors::UserError(no_version_text(mc, record.loader.value_or("fabric")), errors::codes::NO_VERSION);
        skip_dependency(entry, mc);
    }
    return version;
}

// The project and the projects it requires, each fetched once unless the folder has it.
// Decisions use the list as it was at the start.
AddFetch add_resolve(std::string_view mc, const Instance& record, const std::string& slug, const fs::path& folder) {
    const Managed managed = load_managed(mc);
    std::vector<std::string> queue{slug};
    std::set<std::string> seen;
    const auto loaders = modrinth::loaders_of(record.loader, mc);
    AddFetch fetch;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const std::string entry = queue[i];
        const bool requested = i == 0;
        if (!seen.insert(entry).second) continue;
        const std::optional<modrinth::Version> version = add_version_of(entry, requested, mc, record, loaders);
        if (!version) continue;
        const modrinth::VersionFile* chosen = modrinth::chosen_file(*version);
        if (!chosen) throw errors::UserError("This Modrinth version has no files.");
        const modrinth::VersionFile& file = *chosen;
        const std::string name = safe_file_name(file.filename, JAR);
        // Dependencies are resolved even for a project that is already installed.
        for (const modrinth::Dependency& dependency : version->dependencies)
            if (dependency.dependency_type == "required" && dependency.project_id) queue.push_back(*dependency.project_id);

        // A project reached under its slug and again under its id names one file: fetched once.
        const auto in_added = [&](const ManagedFile& a) { return text::equal_ci(a.file, name); };
        if (std::any_of(fetch.added.begin(), fetch.added.end(), in_added)) continue;
        if (find_mod_entry(managed.files, name)) continue;
        const bool present = files::lstat(folder / name) || files::lstat(folder / (name + ".disabled"));
        if (present && !requested) continue;
        if (!modrinth::verifiable(file)) throw errors::UserError(std::string(modrinth::UNVERIFIABLE));
        fetch.downloads.push_back(net::Download::sha1(file.url, folder / name, file.hashes.sha1, file.size));
        // Under its project ID whether asked for by slug or reached as a dependency, so every
        // reader finds the mod and its dependencies alike.
        fetch.added.push_back({version->project_id.value_or(entry), name, std::string(KIND_USER_LAUNCHER), std::nullopt,
                               std::nullopt, std::nullopt});
        fetch.of_dependency.push_back(!requested);
    }
    return fetch;
}

std::vector<ModEntry> add_held(std::string_view mc, std::string_view given) {
    const Instance record = get_instance(mc);
    if (record.loader == "vanilla") throw errors::UserError("A Vanilla profile has no mod loader, so it can't have mods.");
    const std::string slug(text::trim_unicode(given));
    if (!project_text(slug)) throw errors::UserError("That isn't a Modrinth project.");
    const fs::path folder = mods_dir(mc);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw errors::UserError("Couldn't create the mods folder.");

    AddFetch fetch = add_resolve(mc, record, slug, folder);
    drop_present_dependencies(mc, fetch.downloads, fetch.added, fetch.of_dependency);

    // What this add places where nothing was: taken back when the add fails, so no file it
    // fetched stays unrecorded (a "user" jar that removing the mod would leave behind).
    std::vector<fs::path> placing;
    for (const auto& d : fetch.downloads)
        if (!files::lstat(d.target)) placing.push_back(d.target);
    try {
        net::download_all(std::move(fetch.downloads), [](std::uint64_t, std::uint64_t) {});
    } catch (const std::exception& e) {
        paths::log(fmt::format("mods_add download: {}", errors::chain(e)));
        for (const auto& target : placing) ::unlink(target.c_str());
        if (errors::disk_full(e)) throw errors::UserError(errors::no_space("the mod couldn't be downloaded."));
        throw errors::UserError("Couldn't download the mod. Try again in a moment.");
    }
    // What is written joins the list as it is then.
    try {
        update_managed(mc, [&](Managed& now) {
            now.files.insert(now.files.end(), fetch.added.begin(), fetch.added.end());
            return true;
        });
    } catch (const std::exception& e) {
        errors::user("Couldn't save the mod list: {}", errors::reason(e));
    }
    return mods_list(mc);
}

void register_install_commands(commands::Table& table) {
    const commands::Arg<std::string> MC{"mc"};
    table.task("mods_search", commands::page::api("modsSearch"), MC, commands::Arg<std::string>{"query"},
               [](const std::string& mc, const std::string& query) { return mods_search(mc, query); });
    table.task("mods_add", commands::page::api("modsAdd"), MC, commands::Arg<std::string>{"slug"},
               [](const std::string& mc, const std::string& slug) { return mods_add(mc, slug); });
}

const commands::Registration REG_MODS_INSTALL(register_install_commands);

}  // namespace

bool project_text(std::string_view slug) {
    if (slug.empty()) return false;
    for (const char c : slug) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::vector<SearchHit> search_hits(const std::vector<modrinth::SearchHitRaw>& hits, const std::set<std::string>& recorded,
                                   const std::set<std::string>& mod_ids) {
    std::vector<SearchHit> rows;
    rows.reserve(hits.size());
    for (const auto& hit : hits) {
        const bool installed = recorded.contains(hit.slug) || recorded.contains(hit.project_id) ||
                               mod_ids.contains(text::ascii_lower(hit.slug));
        rows.push_back({hit.slug, hit.title, hit.description, hit.icon_url, hit.downloads, installed});
    }
    return rows;
}

std::vector<SearchHit> mods_search(std::string_view mc, std::string_view query) {
    const auto loaders = modrinth::loaders_of(get_instance(mc).loader, mc);
    if (loaders.empty()) return {};
    const auto facets = modrinth::search_facets("mod", loaders, std::string(mc));
    // The jars are read while Modrinth answers.
    auto mod_ids = tasks::run([mc = std::string(mc)] { return installed_mod_ids(mc); });
    modrinth::SearchResult found;
    try {
        found = modrinth::search_mods(text::trim_unicode(query), facets);
    } catch (const std::exception& e) {
        paths::log(fmt::format("mods_search: {}", errors::chain(e)));
        throw errors::UserError("Couldn't search Modrinth. Check your internet connection.", errors::code_of(e));
    }
    return search_hits(found.hits, installed_sources(mc), mod_ids.get());
}

std::vector<ModEntry> mods_add(std::string_view mc, std::string_view slug) {
    const ContentRun run = content_change(mc);
    return add_held(mc, slug);
}

std::vector<ModEntry> mods_add(std::string_view mc, std::string_view slug, const ContentRun&) {
    check_content_change(mc);
    return add_held(mc, slug);
}

}  // namespace mods
