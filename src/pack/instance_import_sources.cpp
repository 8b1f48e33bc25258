/*
 * Finds the places an instance can import from and lists the files and folders each item consists
 * of. list_sources joins this launcher's other instances with the folders detected from other
 * launchers, and the registered command returns that list to the page. units chooses a way of
 * collecting per item: a single config file, a walk through the config folder, a filtered list of
 * mod jars, or a folder whose entries pass a keep function. Each unit pairs a path in the source
 * with a path relative to the game folder, so the same relative path can be looked up in the
 * target. Missing folders and files simply give no units.
 */
#include "pack/instance_import_sources.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "importer/import.hpp"
#include "instance/instances.hpp"
#include "instance/mods_files.hpp"
#include "instance/mods_managed.hpp"
#include "launch/state.hpp"
#include "pack/instance_pack_inspect.hpp"

namespace instance_import {
namespace {

namespace fs = std::filesystem;

// The file items of a folder: which folder, and which of its entries belong.
struct SourcesFolderItem {
    // Serves both as the folder read in the source and as the first part of each unit's relative
    // path.
    std::string_view folder;
    // A plain function pointer with one signature for all items; just the world check needs dir,
    // to look inside the entry.
    bool (*keep)(const fs::path& dir, const std::string& name, bool is_dir);
};

bool sources_keep_resourcepack(const fs::path&, const std::string& name, bool is_dir) {
    return is_dir || ends_with(name, ".zip");
}
// The .txt files are let in because a pack's settings lie next to it under the pack's name;
// sources_mark_owners ties them together afterwards.
bool sources_keep_shaderpack(const fs::path&, const std::string& name, bool is_dir) {
    return is_dir || ends_with(name, ".zip") || ends_with(name, ".txt");
}
// A folder in saves counts as a world only when it holds level.dat as a regular file.
bool sources_keep_world(const fs::path& dir, const std::string& name, bool is_dir) {
    if (!is_dir) return false;
    const auto level = files::lstat(dir / name / "level.dat");
    return level && level->regular;
}
bool sources_keep_screenshot(const fs::path&, const std::string& name, bool is_dir) {
    return !is_dir && ends_with(name, ".png");
}

// No value means the item isn't a plain folder listing; units handles those items before it asks
// here.
std::optional<SourcesFolderItem> sources_folder_item(Item item) {
    switch (item) {
        case Item::resourcePacks: return SourcesFolderItem{"resourcepacks", sources_keep_resourcepack};
        case Item::shaderPacks: return SourcesFolderItem{"shaderpacks", sources_keep_shaderpack};
        case Item::worlds: return SourcesFolderItem{"saves", sources_keep_world};
        case Item::screenshots: return SourcesFolderItem{"screenshots", sources_keep_screenshot};
        default: return std::nullopt;
    }
}

bool sources_is_folder(const fs::path& path) {
    const auto st = files::lstat(path);
    return st && st->directory;
}

// A settings file owned by a pack of the same item: BSL.zip.txt belongs to BSL.zip.
void sources_mark_owners(std::vector<Unit>& list) {
    // All pack names are gathered before any owner is set, so the result doesn't depend on whether
    // a settings file comes before or after its pack.
    std::set<std::string> packs;
    for (const Unit& unit : list)
        if (const std::string name = unit.name(); !ends_with(name, ".txt")) packs.insert(name);
    if (packs.empty()) return;
    for (Unit& unit : list) {
        const std::string name = unit.name();
        if (!name.ends_with(".txt")) continue;
        // "BSL.zip.txt" has 11 characters, so cutting 4 leaves "BSL.zip". A .txt whose pack isn't
        // in the list keeps no owner and counts as an entry of its own.
        if (const std::string pack = name.substr(0, name.size() - 4); packs.contains(pack)) unit.owner = pack;
    }
}

// Gives one unit or none. The file must be a regular one directly in the config folder.
std::vector<Unit> sources_single_config(const fs::path& game, Item item, std::string_view file) {
    const fs::path config = game / "config";
    if (!sources_is_folder(config)) return {};
    const auto st = files::lstat(config / file);
    if (!st || !st->regular) return {};
    return {Unit::make(item, config / file, fs::path("config") / file, false)};
}

// The result has at least one part, even for empty text, which is what lets sources_config_kept
// use front and back without a check. "a//b" gives "a", "" and "b".
std::vector<std::string> sources_split(const std::string& joined) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = joined.find('/', at);
        out.push_back(joined.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return out;
        at = end + 1;
    }
}

bool sources_config_kept(const fs::path& rel) {
    const std::vector<std::string> parts = sources_split(instance_pack::slash(rel));
    // Only the top level is compared: quarven.json and iris.properties there are items of their
    // own and would otherwise be imported twice. A file such as "sub/iris.properties" goes on to
    // the checks below.
    if (parts.size() == 1) {
        const std::string lower = text::ascii_lower(parts.front());
        if (lower == "quarven.json" || lower == "iris.properties" || lower == "quarven-lyrics-cache.json") return false;
    }
    // One hidden or unacceptable part drops the file, so everything under a folder like ".cache"
    // is left out too.
    for (const std::string& part : parts)
        if (part.starts_with('.') || !gamefiles::plain_name(part)) return false;
    const std::string& name = parts.back();
    return !(ends_with(name, ".tmp") || ends_with(name, ".broken") || ends_with(name, ".before-import"));
}

std::vector<Unit> sources_configs(const fs::path& game) {
    const fs::path config = game / "config";
    if (!sources_is_folder(config)) return {};
    std::vector<fs::path> found = gamefiles::walk_files(config);
    std::sort(found.begin(), found.end());  // part by part, each part by its bytes
    std::vector<Unit> out;
    // The walked paths are relative to config, so each is joined once to the source folder for
    // reading and once to "config" for its place in the target.
    for (const fs::path& rel : found)
        if (sources_config_kept(rel)) out.push_back(Unit::make(Item::configs, config / rel, fs::path("config") / rel, false));
    return out;
}

// A jar is taken only if the game versions match, the launcher didn't supply it, its mod info can
// be read and its id is neither excluded nor already present. Disabled source jars fail the ".jar"
// ending and stay behind.
std::vector<Unit> sources_mods(const Source& source, std::string_view target, const fs::path& target_dir) {
    if (!source.entry.mcVersion) return {};
    if (paths::mc_of(target) != *source.entry.mcVersion) return {};
    const std::set<std::string> own = source.instance ? mods::launcher_mod_files(*source.instance) : std::set<std::string>{};
    // Starts with the target's ids, disabled jars included, so a mod the user switched off there
    // isn't brought in a second time.
    std::set<std::string> ids = mod_ids(target_dir / "mods");
    const fs::path folder = source.dir / "mods";
    std::vector<Unit> out;
    for (const auto& [name, is_dir] : entries(folder)) {
        if (is_dir || !ends_with(name, ".jar")) continue;
        if (own.contains(text::ascii_lower(name))) continue;
        const auto info = mods::read_mod_info(folder / name);
        if (!info) continue;
        std::string id = norm_id(info->id);
        if (id.empty() || std::find(EXCLUDED_MOD_IDS.begin(), EXCLUDED_MOD_IDS.end(), id) != EXCLUDED_MOD_IDS.end())
            continue;
        // insert reports false for an id already in the set. With "sodium" in the target a source
        // jar with that id is skipped; with two such source jars and none in the target, the first
        // one listed wins.
        if (!ids.insert(std::move(id)).second) continue;  // the target has it, or an earlier jar gave it
        out.push_back(Unit::make(Item::mods, folder / name, fs::path("mods") / name, false));
    }
    return out;
}

}  // namespace

std::vector<Unit> units(const Source& source, std::string_view target, const fs::path& target_dir, Item item) {
    switch (item) {
        // These live as entries inside a file, not as files to copy, so they have no units; the
        // scan counts them by reading servers.dat and options.txt.
        case Item::servers:
        case Item::options:
        case Item::keybinds: return {};
        case Item::quarven: return sources_single_config(source.dir, item, "quarven.json");
        case Item::iris: return sources_single_config(source.dir, item, "iris.properties");
        case Item::configs: return sources_configs(source.dir);
        case Item::mods: return sources_mods(source, target, target_dir);
        default: break;
    }
    const auto folder_item = sources_folder_item(item);
    if (!folder_item) return {};
    const fs::path dir = source.dir / folder_item->folder;
    std::vector<Unit> out;
    for (const auto& [name, is_dir] : entries(dir))
        if (folder_item->keep(dir, name, is_dir))
            out.push_back(Unit::make(item, dir / name, fs::path(folder_item->folder) / name, is_dir));
    // Runs once the list is complete, since owners are looked up among its own names.
    if (item == Item::shaderPacks) sources_mark_owners(out);
    return out;
}

std::set<std::string> mod_ids(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& [name, is_dir] : entries(folder)) {
        if (is_dir || !(ends_with(name, ".jar") || ends_with(name, ".jar.disabled"))) continue;
        // A jar without readable info or with an empty id is passed over, so it can't block a
        // source mod from being imported.
        if (const auto info = mods::read_mod_info(folder / name))
            if (std::string id = norm_id(info->id); !id.empty()) out.insert(std::move(id));
    }
    return out;
}

Source quarven_source(std::string_view key) {
    Source out;
    out.dir = paths::instance_dir(key);
    // resolve takes the key back out of this id by cutting the "quarven:" prefix, so the two must
    // keep the same form.
    out.entry = SourceEntry{.id = fmt::format("quarven:{}", key),
                            .kind = SourceKind::quarven,
                            .name = text::lossy_utf8(instances::label(key)),
                            .mcVersion = std::string(paths::mc_of(key)),
                            .lastPlayed = last_played(out.dir),
                            .running = launch::busy_with(key)};
    // Lets sources_mods ask which jars the launcher supplied. external_sources doesn't set it, so
    // no jar is left out on that ground there.
    out.instance = std::string(key);
    return out;
}

std::vector<Source> external_sources() {
    std::vector<Source> out;
    for (const import::FoundFolder& found : import::detect()) {
        Source source;
        source.dir = found.path;
        source.entry = SourceEntry{.id = found.id,
                                   .kind = jsonutil::OpenEnum<SourceKind>::of(found.kind),
                                   .name = found.name,
                                   .mcVersion = found.mcVersion,
                                   .lastPlayed = last_played(found.path),
                                   .running = false};
        out.push_back(std::move(source));
    }
    return out;
}

std::vector<SourceEntry> list_sources(std::string_view target) {
    std::vector<SourceEntry> out;
    for (const std::string& key : gamefiles::instance_versions())
        if (key != target) out.push_back(quarven_source(key).entry);
    // Sorting happens before the external folders are added, which keeps those at the end.
    // Instances with equal times stay in the order instance_versions gave.
    std::stable_sort(out.begin(), out.end(),
                     [](const SourceEntry& a, const SourceEntry& b) { return a.lastPlayed > b.lastPlayed; });
    // Only the entry goes to the page, not the folder path, so a chosen source comes back as an id
    // for resolve to look up again.
    for (Source& source : external_sources()) out.push_back(std::move(source.entry));
    return out;
}

namespace {
const commands::Registration REG_INSTANCE_IMPORT_SOURCES([](commands::Table& table) {
    table.task("instance_import_sources", commands::page::instance_api("instanceImportSources"),
               commands::Arg<std::string>{"target"}, [](const std::string& target) {
        // Stands outside the try, so a rejected key reaches the caller as an error and isn't
        // turned into an empty list.
        gamefiles::check_mc(target);
        try {
            return tasks::run([target] { return list_sources(target); }).get();
        } catch (const std::exception& e) {
            paths::log(fmt::format("Listing the import sources failed: {}", errors::chain(e)));
            // A failed listing shows as no sources, with the cause in the log.
            return std::vector<SourceEntry>{};
        }
    });
});
}  // namespace

}  // namespace instance_import
