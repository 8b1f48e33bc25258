/*
 * Finds the game folders of other Minecraft launchers and answers the import_sources command with
 * a description of each. detect() collects the folders launcher by launcher, using small readers
 * for each launcher's settings, and describe() adds worlds, flags and counts. No list is kept
 * between calls: source_dir() runs detect() again and matches by id, so the id is what ties a
 * listed source to a later request. Unreadable settings and folders turn into missing values or
 * zero counts along the way.
 */
#include "importer/import.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/jsonutil_value.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "world/worlds.hpp"

namespace import {
namespace {

namespace fs = std::filesystem;

// Other launchers' settings files are a few KB; anything far bigger, or no regular file (a FIFO
// would hang the read), is passed over.
constexpr std::uint64_t MAX_SETTINGS_FILE = 1 << 20;

bool is_dir(const fs::path& path) {
    const auto st = files::stat(path);
    return st && st->directory;
}

// (name, path) of the entries of `folder` that are folders themselves (a link to one is not),
// in listing order; names are read with invalid UTF-8 replaced.
std::vector<std::pair<std::string, fs::path>> subfolders(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> out;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        // Kept apart from the loop's own error, so that one unreadable entry is skipped without
        // ending the listing.
        std::error_code entry_error;
        // symlink_status looks at the entry itself, so a link to a folder has the type of a link
        // and is left out.
        const auto type = it->symlink_status(entry_error).type();
        if (entry_error || type != fs::file_type::directory) continue;
        out.emplace_back(text::path_text(it->path().filename()), it->path());
    }
    return out;
}

// The top-level JSON object of a small file; nothing when it is missing or doesn't read.
std::optional<Json> json_object(const fs::path& file) {
    const auto text = files::read_regular(file, MAX_SETTINGS_FILE);
    if (!text) return std::nullopt;
    try {
        Json value = jsonutil::parse(*text);
        if (value.is_object()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// A value of another type counts as absent: a "version" written as a number gives nothing.
std::optional<std::string> string_at(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The version of the first "net.minecraft" component; that element alone decides.
std::optional<std::string> prism_version(const fs::path& instance) {
    const auto pack = json_object(instance / "mmc-pack.json");
    if (!pack) return std::nullopt;
    const auto components = pack->find("components");
    if (components == pack->end() || !components->is_array()) return std::nullopt;
    for (const Json& component : *components) {
        if (!component.is_object()) continue;
        const auto uid = component.find("uid");
        // The type test has to come first, because get_ref throws when the value is no string.
        if (uid == component.end() || !uid->is_string() || uid->get_ref<const std::string&>() != "net.minecraft") continue;
        return string_at(component, "version");
    }
    return std::nullopt;
}

// Sorts only the new group, so the groups appended before it keep their place ahead of it.
void append_sorted(std::vector<FoundFolder>& out, std::vector<FoundFolder> group) {
    sort_by_name(group);
    std::move(group.begin(), group.end(), std::back_inserter(out));
}

}  // namespace

std::optional<std::string> cfg_value(const fs::path& file, std::string_view key) {
    const auto text = files::read_regular(file, MAX_SETTINGS_FILE);
    // Replacing invalid sequences changes the text exactly when there are some, so equality here
    // means the file is valid UTF-8.
    if (!text || text::lossy_utf8(*text) != *text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto eq = line.find('=');
        // Section headers such as "[General]" have no '=' and fall out here. Only the first '='
        // divides the line, so a value may contain more of them.
        if (eq == std::string_view::npos || text::trim_unicode(line.substr(0, eq)) != key) continue;
        const std::string_view value = text::trim_unicode(line.substr(eq + 1));
        // An empty value doesn't end the search: with "name=" followed by "name = My Pack", the
        // result is "My Pack".
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> curseforge_version(const fs::path& instance) {
    const auto manifest = json_object(instance / "minecraftinstance.json");
    if (!manifest) return std::nullopt;
    return string_at(*manifest, "gameVersion");
}

std::vector<FoundFolder> instance_folders(const fs::path& folder, std::string_view kind, VersionReader reader) {
    std::vector<FoundFolder> out;
    for (const auto& [name, path] : subfolders(folder)) {
        if (name.starts_with('.')) continue;
        // Either sign is enough; a folder with neither holds no game data of the kind looked for
        // and isn't offered.
        if (!is_dir(path / "saves") && !files::is_regular(path / "options.txt")) continue;
        out.push_back({fmt::format("{}:{}", kind, name), std::string(kind), name, path,
                       reader ? reader(path) : std::nullopt});
    }
    return out;
}

std::vector<FoundFolder> prism_instances(const fs::path& prism) {
    fs::path instances = prism / "instances";
    if (const auto configured = cfg_value(prism / "prismlauncher.cfg", "InstanceDir")) {
        const fs::path dir(*configured);
        // A relative setting counts from the Prism folder, not from the working directory: "packs"
        // becomes prism/packs, while "/mnt/packs" is used as it is.
        instances = dir.is_absolute() ? dir : prism / dir;
    }
    std::vector<FoundFolder> out;
    for (const auto& [name, path] : subfolders(instances)) {
        if (name.starts_with('.') || name.starts_with('_')) continue;
        fs::path game = path / "minecraft";
        if (!is_dir(game)) game = path / ".minecraft";
        if (!is_dir(game)) continue;
        std::string shown = cfg_value(path / "instance.cfg", "name").value_or(name);
        // The id is built from the folder name, not the shown name, because two instances may be
        // shown under the same name. The version is read from the instance folder, one level above
        // the game folder.
        out.push_back({fmt::format("prism:{}", name), "prism", std::move(shown), game, prism_version(path)});
    }
    return out;
}

// Makes each lower-case key once instead of in every comparison. "beta", "Alpha", "alpha" come out
// as "Alpha", "alpha", "beta", equal keys keeping their order. Digits compare as characters, so
// "Pack 10" stands before "Pack 2".
void sort_by_name(std::vector<FoundFolder>& folders) {
    std::vector<std::pair<std::string, FoundFolder>> keyed;
    keyed.reserve(folders.size());
    // std::move is only a cast here: the key is made from the name before the pair's constructor
    // takes the folder over.
    for (FoundFolder& folder : folders) keyed.emplace_back(text::lower(folder.name), std::move(folder));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    folders.clear();
    for (auto& [key, folder] : keyed) folders.push_back(std::move(folder));
}

std::vector<FoundFolder> detect() {
    std::vector<FoundFolder> out;
    const auto app_data = platform::app_data_dir();
    // This ends the search for every launcher, including CurseForge, whose folder lies under the
    // documents folder.
    if (!app_data) return out;
    // The id "minecraft" has no colon, so it can't clash with the "{kind}:{name}" ids of the other
    // groups.
    if (const auto official = platform::official_game_dir(*app_data); official && is_dir(*official))
        out.push_back({"minecraft", "vanilla", "Minecraft Launcher", *official, std::nullopt});
    append_sorted(out, prism_instances(*app_data / "PrismLauncher"));
    // A profile in both Modrinth App folders is found twice; the first one counts.
    for (const char* app : {"ModrinthApp", "com.modrinth.theseus"})
        append_sorted(out, instance_folders(*app_data / app / "profiles", "modrinth", nullptr));
    if (const auto documents = platform::documents_dir())
        append_sorted(out, instance_folders(*documents / "curseforge" / "minecraft" / "Instances", "curseforge",
                                            curseforge_version));
    return out;
}

// Absent parts need no test of their own: a missing pack or screenshot folder counts as 0 and a
// missing file as false.
ImportSource describe(const FoundFolder& found) {
    const fs::path& game = found.path;
    ImportSource out{.id = found.id, .kind = found.kind, .name = found.name,
                     .path = text::path_text(game), .mcVersion = found.mcVersion};
    for (const worlds::World& world : worlds::list_in(game / "saves"))
        out.worlds.push_back({world.folder, world.name, world.lastPlayed, world.size});
    out.options = files::is_regular(game / "options.txt");
    out.servers = files::is_regular(game / "servers.dat");
    out.resourcepacks = count_entries(game / "resourcepacks", false);
    out.shaderpacks = count_entries(game / "shaderpacks", false);
    out.screenshots = count_entries(game / "screenshots", true);
    return out;
}

std::uint32_t count_entries(const fs::path& folder, bool png_only) {
    std::uint32_t n = 0;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // If the listing breaks off midway, the entries counted up to then stand as the result.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().native();
        if (name.starts_with('.')) continue;
        if (png_only && !text::ends_with_ci(name, ".png")) continue;
        ++n;
    }
    return n;
}

// The caller gives an id instead of a path, so only a folder that detect() finds at this moment
// can come back. Where a profile lies in both Modrinth folders the ids are equal and the
// "ModrinthApp" one wins, as it is listed first.
fs::path source_dir(std::string_view id) {
    for (FoundFolder& found : detect())
        if (found.id == id) return std::move(found.path);
    throw errors::UserError("That launcher folder isn't there anymore. Refresh the list.");
}

namespace {

void register_commands(commands::Table& table) {
    table.task("import_sources", commands::page::instance_api("importSources"), [] {
        try {
            // The disk work runs as a task and get() waits for its result; an exception from it
            // that surfaces there is logged below, and the page receives an empty list instead of
            // an error.
            return tasks::run([] {
                       std::vector<ImportSource> out;
                       for (const FoundFolder& found : detect()) out.push_back(describe(found));
                       return out;
                   })
                .get();
        } catch (const std::exception& e) {
            paths::log(fmt::format("Listing other launchers' folders failed: {}", errors::chain(e)));
            return std::vector<ImportSource>{};
        }
    });
}

// Being a namespace-scope object, it is constructed at static initialization, which is how the
// command gets registered without a call from elsewhere.
const commands::Registration REG_IMPORT(register_commands);

}  // namespace

}  // namespace import
