// Plugins and mods of hosted servers: listing, Modrinth search and install, toggle, remove.
#include "hosting/hostcontent/hostcontent.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "catalog/modrinth.hpp"
#include "catalog/modrinth_records.hpp"
#include "content/moddetails.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_run.hpp"
#include "hosting/state.hpp"
#include "instance/mods_files.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"

namespace hostcontent {

namespace {

constexpr std::string_view CONTENT_VANILLA = "A Vanilla server can't have plugins or mods.";
constexpr std::string_view CONTENT_GONE = "That server isn't there anymore.";
// The most load_record will take in: 16 << 20 is 16 MiB.
constexpr std::uint64_t CONTENT_RECORD_MAX = 16ull << 20;
constexpr std::string_view CONTENT_JAR[] = {".jar"};
constexpr std::string_view CONTENT_PLUGIN_FILES[] = {"paper-plugin.yml", "plugin.yml"};

// Each command of this page starts here, so an id without a config is refused before its content
// folder is touched.
hosting::ServerConfig content_config(std::string_view id) {
    auto config = hosting::load_config(id);
    if (!config) throw errors::UserError(std::string(CONTENT_GONE));
    return std::move(*config);
}

Kind content_kind_of(const hosting::ServerConfig& config) {
    auto kind = content_kind(config.loader, config.mc);
    if (!kind) throw errors::UserError(std::string(CONTENT_VANILLA));
    return std::move(*kind);
}

// The name with every trailing ".disabled" taken away (exact case).
std::string content_base(std::string_view name) {
    while (name.ends_with(".disabled")) name.remove_suffix(9);
    // This is the key the record uses: "a.jar" and "a.jar.disabled" both give "a.jar", so
    // switching a file off or on needs no change to the record.
    return std::string(name);
}

// The content folder, which must lie in the server folder with links resolved: a link planted
// there never sends a download or a change elsewhere.
bool content_folder_inside(const hosting::ServerConfig& config, const fs::path& folder) {
    // A folder that isn't there yet passes as well; toggle and remove then fail at their own
    // rename or unlink.
    const auto placed = files::place(hosting::server_dir(config.id), folder);
    return placed.where == files::Placed::Where::inside || placed.where == files::Placed::Where::missing;
}

// Refused while the server has a process or is being made; held over the change, so no start
// slips in.
hosting::Busy content_claim(std::string_view id) {
    // The claim lasts as long as the returned object, so callers keep it in a local until their
    // change is finished.
    auto claim = hosting::Busy::claim(id);
    if (claim) return std::move(*claim);
    switch (claim.error()) {
        case hosting::Busy::Refused::process: throw errors::UserError("Stop the server first.");
        case hosting::Busy::Refused::installing: throw errors::UserError("The server is still being set up.");
        // This case only leaves the switch; the general busy sentence below is its message.
        case hosting::Busy::Refused::held: break;
    }
    throw errors::UserError(std::string(hosting::BUSY_TEXT));
}

// One load-change-save of the folder's record under its lock.
template <typename F>
void content_update_record(const fs::path& folder, F&& change) {
    // The record is read inside the lock, not passed in, so entries saved by another change just
    // before are kept. The callback should only edit the record: the lock is held while it runs.
    files::locked(folder / RECORD_FILE, [&] {
        Record record = load_record(folder);
        change(record);
        save_record(folder, record);
    });
}

// Marks hits that are already installed by comparing them with the folder's record, so files the
// user put there by hand don't count unless they are recorded.
std::vector<ContentHit> content_search(std::string_view id, std::string_view query) {
    const auto config = content_config(id);
    const fs::path folder = folder_of(config);
    const Kind kind = content_kind_of(config);
    const auto facets = search_facets(kind.project_type, kind.loaders, config.mc);
    modrinth::SearchResult found;
    try {
        found = modrinth::search_mods(text::trim_unicode(query), facets);
    } catch (const std::exception& e) {
        // The log gets the whole chain of causes, while the user gets one plain sentence that
        // still carries the original error's code.
        paths::log(fmt::format("hosting_content_search: {}", errors::chain(e)));
        throw errors::UserError("Couldn't search Modrinth. Check your internet connection.", errors::code_of(e));
    }
    // Both identifiers go in because the slug field may hold either one: content_add stores a
    // dependency under the project id it was found by.
    std::set<std::string> installed;
    for (const auto& [file, member] : load_record(folder)) {
        installed.insert(member.slug);
        installed.insert(member.project_id);
    }
    return mods::search_hits(found.hits, installed);
}

// What one add does to the record once its files are in.
struct ContentChange {
    // The file name without ".disabled", which is the key in the record.
    std::string file;
    // What the project was looked up by: the slug passed to the add for the first project, a
    // project id for a dependency.
    std::string slug;
    // True only for the project the user chose; only then are the name and icon written too.
    bool requested = false;
};

// A download of a name the record doesn't know: fetched under a temporary name and placed
// without replacing, so a file of the user's that takes the name meanwhile is kept.
struct ContentPlacement {
    fs::path temporary;
    fs::path target;
    // Decides what a taken name means: the whole add fails for the chosen project, while a
    // dependency is just left out.
    bool requested = false;
};

constexpr std::string_view CONTENT_TAKEN = "A file with that name is already there.";

// What one add fetches and how it changes the record.
struct ContentAddPlan {
    // Can be shorter than changes, because a dependency whose file is already there isn't fetched.
    std::vector<net::Download> downloads;
    std::vector<ContentPlacement> placements;
    std::vector<ContentChange> changes;
};

// Walks the project and its required dependencies, choosing each one's file for the server.
ContentAddPlan plan_content_add(const hosting::ServerConfig& config, const Kind& kind, const fs::path& folder,
                                const Record& ours, const std::string& slug) {
    // Grows while it is walked, which is why the loop uses an index and copies each item:
    // push_back may move the strings and would leave a reference or iterator dangling.
    std::vector<std::string> queue{slug};
    // Ends cycles: if B and C require each other, the second B is skipped. The first entry can be
    // a slug while dependencies are ids, so the chosen project may get past this once more under
    // its id; its file name in `names` then stops it.
    std::set<std::string> seen;
    std::set<std::string> names;  // files this add reaches: each fetched and recorded once
    std::vector<net::Download> downloads;
    std::vector<ContentPlacement> placements;
    std::vector<ContentChange> changes;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const std::string item = queue[i];
        const bool requested = i == 0;
        if (!seen.insert(item).second) continue;
        std::optional<modrinth::Version> version;
        try {
            version = modrinth::best_version_for(item, config.mc, kind.loaders);
        } catch (const std::exception& e) {
            // A dependency that can't be looked up is passed over and the add goes on without it;
            // only a failure for the chosen project ends the add.
            if (!requested) continue;
            paths::log(fmt::format("hosting_content_add {}: {}", item, errors::chain(e)));
            throw errors::UserError("Couldn't reach Modrinth. Check your internet connection.", errors::code_of(e));
        }
        if (!version) {
            if (!requested) continue;
            throw errors::UserError(fmt::format("No version for {} / {}.", paths::mc_of(config.mc), hosting::type_name(config.loader)),
                                    errors::codes::NO_VERSION);
        }
        const modrinth::VersionFile* chosen = modrinth::chosen_file(*version);
        // Ends the add for a dependency too. No download has started while the plan is being made,
        // so refusing here leaves the content files as they were.
        if (!chosen) throw errors::UserError("This Modrinth version has no files.");
        // The name comes from Modrinth and is joined to the folder below, so it must go through
        // this check before it is used in a path or as a record key.
        const std::string file = mods::safe_file_name(chosen->filename, CONTENT_JAR);
        // Queued before the check for a repeated file name, so a project's dependencies are walked
        // even when its own file is already planned. A required dependency without a project id is
        // not followed.
        for (const auto& dependency : version->dependencies)
            if (dependency.dependency_type == "required" && dependency.project_id) queue.push_back(*dependency.project_id);
        if (!names.insert(file).second) continue;
        const fs::path target = folder / file;
        // A switched-off copy counts as present, so adding another mod doesn't bring back a
        // dependency the user disabled. The path is copied first because concat changes the path
        // it is called on.
        const bool present = files::lstat(target) || files::lstat(fs::path(target).concat(".disabled"));
        const bool recorded = ours.contains(file);
        if (requested && present && !recorded) throw errors::UserError(std::string(CONTENT_TAKEN));
        // The chosen project is fetched even when its recorded file is there, so adding it again
        // downloads it again. A dependency is fetched only when neither "x.jar" nor
        // "x.jar.disabled" exists.
        if (requested || !present) {
            // Downloaded code is run by the server: only files checked against a digest.
            if (!modrinth::verifiable(*chosen)) throw errors::UserError(std::string(modrinth::UNVERIFIABLE));
            // A recorded name is the launcher's own file and is downloaded straight to its place;
            // an unrecorded one takes the detour through a temporary name.
            fs::path into = target;
            if (!recorded) {
                into = files::temporary_for(target);
                placements.push_back({into, target, requested});
            }
            downloads.push_back(net::Download::sha1(chosen->url, into, chosen->hashes.sha1, std::nullopt));
        }
        // Only noted here. The record itself changes after fetch_content_files has returned, so a
        // failed download leaves it as it was.
        changes.push_back({file, item, requested});
    }

    return {std::move(downloads), std::move(placements), std::move(changes)};
}

// Fetches the plan's files and moves the new ones into place; a dependency's file that the
// user put in meanwhile drops out of the plan's changes.
void fetch_content_files(ContentAddPlan& plan) {
    auto& placements = plan.placements;
    auto& changes = plan.changes;
    const auto drop_temporaries = [&] {
        // The result is ignored on purpose: some temporaries may never have been created, and
        // others have already been moved to their final names.
        for (const auto& p : placements) ::unlink(p.temporary.c_str());
    };
    try {
        // The downloads are moved out, so the plan can't be fetched a second time.
        net::download_all(std::move(plan.downloads), [](std::uint64_t, std::uint64_t) {});
    } catch (const std::exception& e) {
        drop_temporaries();
        paths::log(fmt::format("hosting_content_add: {}", errors::chain(e)));
        throw errors::UserError("The download failed. Check your internet connection.");
    }
    for (const auto& p : placements) {
        const auto moved = files::move_unless_taken(p.temporary, p.target);
        if (moved == files::Moved::done) continue;
        const std::string file = p.target.filename().native();
        // A required project's file that the user put in meanwhile stays theirs, unrecorded.
        if (moved == files::Moved::taken && !p.requested) {
            ::unlink(p.temporary.c_str());
            // Without this, content_add would record the user's file as the launcher's, and a
            // later add could overwrite it. `names` keeps file names unique in the plan, so at
            // most one change goes.
            std::erase_if(changes, [&](const ContentChange& c) { return c.file == file; });
            continue;
        }
        drop_temporaries();
        if (moved == files::Moved::taken) throw errors::UserError(std::string(CONTENT_TAKEN));
        paths::log(fmt::format("hosting_content_add: {} couldn't be moved into place", file));
        // A file name on disk can hold any bytes, so it is made valid UTF-8 before it goes into a
        // message.
        errors::user("Couldn't save {} in the server's folder.", text::lossy_utf8(file));
    }
}

// The order matters: the project text is checked before a folder is made, the folder's place
// before anything is downloaded, and the record is written only once the files are in.
std::vector<ContentItem> content_add(std::string_view id, const std::string& slug, const std::string& name,
                                     const std::optional<std::string>& icon_url) {
    const auto config = content_config(id);
    const fs::path folder = folder_of(config);
    const Kind kind = content_kind_of(config);
    if (!mods::project_text(slug)) throw errors::UserError("That isn't a Modrinth project.");
    std::error_code ec;
    // A folder that already exists is no error here; the placement check after it catches one that
    // leads out of the server folder.
    fs::create_directories(folder, ec);
    if (ec || !content_folder_inside(config, folder)) throw errors::UserError("Couldn't create the folder.");

    files::remove_stale_temporaries(folder);
    // The files the launcher put here; any other of the same name is the user's own.
    const Record ours = load_record(folder);

    ContentAddPlan plan = plan_content_add(config, kind, folder, ours, slug);
    fetch_content_files(plan);
    // Works on a freshly loaded record, not on `ours`: the downloads may have taken a while and
    // another add may have saved in between.
    content_update_record(folder, [&](Record& record) {
        for (const auto& change : plan.changes) {
            // Makes the entry or finds the existing one. A dependency changes only the slug, so a
            // name and icon from an earlier add of that same project stay.
            Recorded& member = record[change.file];
            member.slug = change.slug;
            if (change.requested) {
                member.name = name;
                member.icon_url = icon_url;
            }
        }
    });
    return list(config);
}

// `enabled` sets the direction, not the name passed in: "a.jar" and "a.jar.disabled" lead to the
// same pair. If the file is already in the wanted state, the source name is usually missing and
// the call is refused.
std::vector<ContentItem> content_toggle(std::string_view id, std::string_view file, bool enabled) {
    const auto config = content_config(id);
    const auto claim = content_claim(id);
    const fs::path folder = folder_of(config);
    // clean_file has to come first, since it refuses names with path parts before any path is
    // built from them.
    const std::string base = content_base(clean_file(file));
    const std::string off = base + ".disabled";
    const fs::path from = folder / (enabled ? off : base);
    const fs::path to = folder / (enabled ? base : off);
    // The folder is checked before the rename, and `||` makes sure that nothing is renamed when it
    // lies outside.
    if (!content_folder_inside(config, folder) || std::rename(from.c_str(), to.c_str()) != 0)
        errors::user("Couldn't change {}.", base);
    return list(config);
}

std::vector<ContentItem> content_remove(std::string_view id, const std::string& file) {
    const auto config = content_config(id);
    const auto claim = content_claim(id);
    const fs::path folder = folder_of(config);
    // Called only for its refusal: it returns the name unchanged, and the unlink below must not
    // see a name it hasn't passed.
    clean_file(file);
    // A link goes, not what it leads to.
    if (!content_folder_inside(config, folder) || ::unlink((folder / file).c_str()) != 0)
        errors::user("Couldn't remove {}.", file);
    // Removing "a.jar.disabled" must drop the entry "a.jar". This runs only after the unlink
    // worked, so a file that stays keeps its entry; erasing a key that isn't there does nothing.
    const std::string base = content_base(file);
    content_update_record(folder, [&](Record& record) { record.erase(base); });
    return list(config);
}

void register_content_commands(commands::Table& table) {
    const commands::Arg<std::string> ID{"id"};
    const commands::Arg<std::string> CONTENT_FILE{"file"};
    // list takes a config, not an id, so a small lambda loads the config first.
    table.task("hosting_content_list", commands::page::hosting_api("contentList"), ID,
               [](const std::string& id) { return list(content_config(id)); });
    table.task("hosting_content_search", commands::page::hosting_api("contentSearch"), ID,
               commands::Arg<std::string>{"query"}, content_search);
    table.task("hosting_content_add", commands::page::hosting_api("contentAdd"), ID, commands::Arg<std::string>{"slug"},
               commands::Arg<std::string>{"name"},
               commands::Opt<std::string>{"iconUrl"}, content_add);
    table.task("hosting_content_toggle", commands::page::hosting_api("contentToggle"), ID, CONTENT_FILE,
               commands::Arg<bool>{"enabled"}, content_toggle);
    table.task("hosting_content_remove", commands::page::hosting_api("contentRemove"), ID, CONTENT_FILE,
               content_remove);
}

// Constructing this static object hands in the function above, so nothing else here has to call
// it.
const commands::Registration REG_HOSTCONTENT(register_content_commands);

}  // namespace

// Loader names are matched in exact case. Anything not listed gives no kind, which callers turn
// into the Vanilla refusal. For NeoForge the accepted loaders also depend on the game version.
std::optional<Kind> content_kind(std::string_view loader, std::string_view mc) {
    if (loader == "paper") return Kind{"plugins", "plugin", {"paper", "purpur", "spigot", "bukkit"}};
    if (loader == "purpur") return Kind{"plugins", "plugin", {"purpur", "paper", "spigot", "bukkit"}};
    if (loader == "fabric") return Kind{"mods", "mod", {"fabric"}};
    if (loader == "neoforge") return Kind{"mods", "mod", modrinth::loaders_of(std::string("neoforge"), mc)};
    return std::nullopt;
}

fs::path folder_of(const hosting::ServerConfig& config) {
    const auto kind = content_kind(config.loader, config.mc);
    if (!kind) throw errors::UserError(std::string(CONTENT_VANILLA));
    return hosting::server_dir(config.id) / kind->folder;
}

// Keeps the name a single path component ending in .jar or .jar.disabled, and returns it with its
// spelling unchanged: "A.JAR" passes, "x/a.jar" and even "a..jar" are refused.
std::string clean_file(std::string_view file) {
    const std::string lower = text::ascii_lower(file);
    if (file.find('/') != std::string_view::npos || file.find('\\') != std::string_view::npos ||
        file.find("..") != std::string_view::npos || file.size() < 4 ||
        !(lower.ends_with(".jar") || lower.ends_with(".jar.disabled")))
        throw errors::UserError("Unknown file.");
    return std::string(file);
}

// Not a YAML parser: it finds a key at the very start of a line, so indented keys don't match.
// With key "name", the line "name: 'Foo'" gives Foo. The first matching line decides, even when
// its value is unusable.
std::optional<std::string> yaml_value(std::string_view text, std::string_view key) {
    for (const std::string_view line : text::split_lines(text)) {
        // The character after the key must be a colon, so "names: x" doesn't answer for "name".
        // For a line that is just the key, the inner substr is empty and the line is skipped.
        if (!line.starts_with(key) || line.substr(key.size()).substr(0, 1) != ":") continue;
        std::string_view value = text::trim_unicode(line.substr(key.size() + 1));
        while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
        // A "${" marks a build placeholder that was never filled in; giving nothing lets the
        // listing fall back to another name.
        if (value.empty() || value.find("${") != std::string_view::npos) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

// A missing file, bad JSON or one entry that can't be read all give an empty record. content_add
// then treats every file in the folder as the user's own.
Record load_record(const fs::path& folder) {
    const auto bytes = files::read_regular(folder / RECORD_FILE, CONTENT_RECORD_MAX);
    if (!bytes) return {};
    try {
        const Json j = jsonutil::parse_strict(*bytes);
        if (!j.is_object()) return {};
        Record out;
        for (const auto& [file, value] : j.items()) out[file] = jsonutil::read<Recorded>(value);
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

// A failed save is logged and not thrown, because the content files have already changed by then
// and the caller still has to return the new list.
void save_record(const fs::path& folder, const Record& record) {
    try {
        files::write_atomic(folder / RECORD_FILE, jsonutil::pretty(Json(record)));
    } catch (const std::exception& e) {
        paths::log(fmt::format("Couldn't save {}: {}", (folder / RECORD_FILE).string(), errors::chain(e)));
    }
}

// Modrinth requires every outer group to match, and any one entry within a group is enough. For a
// Fabric mod on 1.21 the groups are project_type:mod, categories:fabric, versions:1.21 and the two
// server_side values.
std::vector<std::vector<std::string>> search_facets(std::string_view project_type, const std::vector<std::string>& loaders,
                                                    std::string_view mc) {
    std::vector<std::vector<std::string>> out;
    out.push_back({fmt::format("project_type:{}", project_type)});
    std::vector<std::string> categories;
    for (const auto& loader : loaders) categories.push_back("categories:" + loader);
    out.push_back(std::move(categories));
    out.push_back({fmt::format("versions:{}", mc)});
    // Leaves out mods that don't run on a server; plugins need no such group.
    if (project_type == "mod") out.push_back({"server_side:required", "server_side:optional"});
    return out;
}

// Reads inside every jar of the folder, so the work can be slow; list runs it as a task.
std::vector<ContentItem> list_blocking(const hosting::ServerConfig& config) {
    const fs::path folder = folder_of(config);
    const Record record = load_record(folder);
    const bool plugins = folder.filename() == "plugins";
    std::vector<std::pair<std::string, ContentItem>> rows;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing folder sets ec at once and gives an empty list; an error midway ends the loop and
    // keeps the rows found so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        ContentItem item;
        item.file = text::path_text(path.filename());
        const std::string lower = text::ascii_lower(item.file);
        if (!lower.ends_with(".jar") && !lower.ends_with(".jar.disabled")) continue;
        // Any upper or lower case of the extension counts, as in clean_file.
        item.enabled = lower.ends_with(".jar");
        const std::string base = content_base(item.file);
        const auto details = moddetails::details_of(path);

        std::optional<std::pair<std::string, std::string>> facts;  // name, version
        if (plugins) {
            // The version is taken only along with a name, so a descriptor without a usable name
            // supplies neither.
            if (const auto yml = mods::read_zip_text(path, CONTENT_PLUGIN_FILES))
                if (auto found = yaml_value(*yml, "name")) facts.emplace(std::move(*found), yaml_value(*yml, "version").value_or(""));
        } else if (auto info = mods::read_mod_info(path)) {
            facts.emplace(std::move(info->name), std::move(info->version));
        }
        const auto member = record.find(base);
        // The name comes from the jar first, then from the record, and last from the file name.
        // Only the jar can supply a version.
        if (facts && !facts->first.empty()) {
            item.name = std::move(facts->first);
            item.version = std::move(facts->second);
        } else if (member != record.end() && !member->second.name.empty()) {
            item.name = member->second.name;
        } else {
            // "foo.jar.disabled" has the base "foo.jar" and is shown as "foo".
            std::string_view stem(base);
            while (stem.ends_with(".jar")) stem.remove_suffix(4);
            item.name = std::string(stem);
        }
        item.iconUrl = details.icon;
        // The icon inside the jar wins; the recorded address is used only when there is none.
        if (!item.iconUrl && member != record.end()) item.iconUrl = member->second.icon_url;
        item.description = details.description;
        // Made before the item is moved into the row, since the name is gone from `item` after
        // that.
        std::string key = text::lower(item.name);
        rows.emplace_back(std::move(key), std::move(item));
    }
    // Directory order is unspecified, so the rows are sorted by lowercased name for a steady list.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ContentItem> out;
    out.reserve(rows.size());
    for (auto& [key, item] : rows) out.push_back(std::move(item));
    return out;
}

std::vector<ContentItem> list(const hosting::ServerConfig& config) {
    // The config is captured by copy so the task has its own and doesn't lean on the caller's
    // reference.
    return tasks::run([config] { return list_blocking(config); }).get();
}

}  // namespace hostcontent
