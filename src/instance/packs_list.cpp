// The pack list of one kind, switching packs on and off, removing them, and the commands.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_tree.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "game/options.hpp"
#include "instance/mods_managed.hpp"
#include "instance/packs.hpp"
#include "instance/packs_internal.hpp"

namespace packs {
namespace {

namespace fs = std::filesystem;

// The entries options.txt switches on (none when its line is missing or doesn't read), and
// whether they name pack files bare, as the game before 1.13 writes them.
std::pair<std::vector<std::string>, bool> enabled_resource_packs(std::string_view mc) {
    // Both answers come from one load of the file, so the naming style and the list belong to the
    // same state of options.txt.
    const options::Options o = options::Options::load(mc);
    const bool bare = options::bare_pack_names(o, mc);
    const auto value = o.value("resourcePacks");
    if (!value) return {{}, bare};
    return {options::pack_list(*value).value_or(std::vector<std::string>{}), bare};
}

// A folder's own name; a file's name without its ".zip".
std::string shown_name(const std::string& name, bool folder) {
    // Cutting four characters is right only because list_blocking lets through no file without a
    // ".zip" ending, in any case: "Fresh.zip" has 9 characters and gives the first 5, "Fresh".
    return folder ? name : name.substr(0, name.size() - 4);
}

// The selected shader pack stops being used; the selection stays in the file.
void shader_off(std::string_view mc, std::string_view name) {
    const IrisState state = iris_get(mc);
    // Shaders are turned off only when this very pack is the one in use; switching off or removing
    // another pack leaves the current choice running. With no selection the comparison is false.
    if (state.enabled && state.pack == name) iris_set(mc, std::nullopt);
}

// Removes the entry itself: a link goes, never what it leads to, and a mount point inside stays.
bool delete_entry(const fs::path& path) {
    return files::remove_tree(path).whole();
}

void register_list_commands(commands::Table& table) {
    const commands::Arg<std::string> MC{"mc"};
    const commands::Arg<std::string> KIND{"kind"};
    const commands::Arg<std::string> FILE_NAME{"file"};
    table.task("packs_list", commands::page::api("packsList"), MC, KIND,
               [](const std::string& mc, const std::string& kind) { return packs_list(mc, kind); });
    table.task("packs_toggle", commands::page::api("packsToggle"), MC, KIND, FILE_NAME, commands::Arg<bool>{"enabled"},
               [](const std::string& mc, const std::string& kind, const std::string& file, bool enabled) {
                   return packs_toggle(mc, kind, file, enabled);
               });
    table.task("packs_remove", commands::page::api("packsRemove"), MC, KIND, FILE_NAME,
               [](const std::string& mc, const std::string& kind, const std::string& file) {
                   return packs_remove(mc, kind, file);
               });
    table.task("shaders_supported", commands::page::api("shadersSupported"), MC,
               [](const std::string& mc) { return shaders_supported(mc); });
}

const commands::Registration REG_PACKS_LIST(register_list_commands);

}  // namespace

PackList list_blocking(std::string_view mc, std::string_view kind) {
    const fs::path folder = dir(mc, kind);
    const auto managed = mods::managed_paths(mc);
    // Matched by whole path against what the directory iterator gives, so a managed path counts
    // only when it is built from the same folder.
    const std::set<fs::path> extras(managed.begin(), managed.end());
    const Record record = load_record(mc);
    const bool shader = kind == KIND_SHADER;
    // Only the settings that matter for the kind are read: a shader list never opens options.txt,
    // and a resource pack list never opens the Iris settings.
    const auto [on, bare] = shader ? std::pair<std::vector<std::string>, bool>{} : enabled_resource_packs(mc);
    const IrisState iris = shader ? iris_get(mc) : IrisState{};

    PackList out;
    std::error_code error;
    // A folder that is missing or can't be opened sets the error, the loop never starts and the
    // list comes out empty. An error while stepping ends the loop and keeps the entries gathered
    // so far.
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path path = it->path();
        const std::string name = text::path_text(path.filename());
        // `checked` refuses names with a leading dot, so listing one would show a pack that can't
        // be toggled or removed.
        if (name.starts_with('.')) continue;
        const auto st = files::stat(path);
        // An entry can vanish between the folder being read and this look at it; it is skipped
        // rather than failing the list.
        if (!st) continue;
        // Folders count as packs whatever their name, files only with the ending: "notes.txt" is
        // dropped, a folder "notes" is listed.
        if (!st->directory && !text::ends_with_ci(name, ".zip")) continue;
        // The first entry of this kind wins, and case is ignored, so a record of "Fresh.zip" still
        // finds "fresh.ZIP" on disk.
        const auto found = std::find_if(record.packs.begin(), record.packs.end(), [&](const Recorded& entry) {
            return entry.kind == kind && text::equal_ci(entry.file, name);
        });
        const Recorded* recorded = found == record.packs.end() ? nullptr : &*found;
        PackEntry entry;
        entry.file = name;
        entry.name = recorded && !recorded->name.empty() ? recorded->name : shown_name(name, st->directory);
        // A shader pack is on only when shaders are on and the selection equals its name exactly,
        // so at most one is. Several resource packs can be on, and options::names_pack does the
        // matching because the spelling in options.txt depends on the game version.
        entry.enabled = shader ? iris.enabled && iris.pack == name
                               : std::any_of(on.begin(), on.end(), [&, bare = bare](const std::string& e) {
                                     return options::names_pack(e, name, bare);
                                 });
        // The order matters: a managed pack is "extra" even when it is recorded too, in line with
        // packs_remove, which refuses managed packs.
        entry.source = extras.contains(path) ? "extra" : recorded ? "added" : "user";
        if (recorded) entry.iconUrl = recorded->iconUrl;
        entry.folder = st->directory;
        out.items.push_back(std::move(entry));
    }
    std::vector<std::pair<std::string, PackEntry>> keyed;
    // The lower-cased key is made once per entry instead of in every comparison. std::move is only
    // a cast here: the entry is moved inside emplace_back, after text::lower has read its name.
    for (PackEntry& entry : out.items) keyed.emplace_back(text::lower(entry.name), std::move(entry));
    // With "b" on, "A" off and "C" on the result is b, C, A. Entries with equal keys keep the
    // order in which the folder gave them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.enabled != b.second.enabled) return a.second.enabled;
        return a.first < b.first;
    });
    out.items.clear();
    for (auto& [key, entry] : keyed) out.items.push_back(std::move(entry));
    out.iris = shader && iris_installed(mc);
    return out;
}

PackList packs_list(std::string_view mc, std::string_view kind) {
    // Checked outside the try, so its own sentence reaches the caller instead of the one about the
    // folder.
    const std::string checked_kind = kind_of(kind);
    try {
        // The task owns copies of both texts, since it runs on another thread. get() waits for it
        // and rethrows what it threw.
        return tasks::run([mc = std::string(mc), checked_kind] { return list_blocking(mc, checked_kind); }).get();
    } catch (const std::exception&) {
        throw errors::UserError("Couldn't read the packs folder.");
    }
}

void set_pack_enabled(std::string_view mc, std::string_view name, bool enabled) {
    try {
        if (enabled) {
            options::update_resource_packs(mc, std::string(name), {});
            return;
        }
        options::edit(mc, [&](options::Options& o) {
            const bool bare = options::bare_pack_names(o, mc);
            const auto is_this = [&](const std::string& entry) { return options::names_pack(entry, name, bare); };
            const auto value = o.value("resourcePacks");
            auto packs = value ? options::pack_list(*value) : std::nullopt;
            // Leaves before anything is set when the line is missing, doesn't read or doesn't name
            // the pack, so a line that can't be understood is never replaced by an emptied one.
            if (!packs || std::none_of(packs->begin(), packs->end(), is_this)) return false;
            // Takes out every entry that names the pack, so a duplicate can't keep it switched on.
            std::erase_if(*packs, is_this);
            o.set("resourcePacks", options::pack_list_text(*packs));
            if (const auto other = o.value("incompatibleResourcePacks")) {
                // An incompatible-packs line that doesn't read is left as it is; the pack is still
                // taken out of the main line.
                if (auto incompatible = options::pack_list(*other)) {
                    std::erase_if(*incompatible, is_this);
                    o.set("incompatibleResourcePacks", options::pack_list_text(*incompatible));
                }
            }
            return true;
        });
    } catch (const std::exception&) {
        throw errors::UserError("Couldn't update options.txt.");
    }
}

PackList packs_toggle(std::string_view mc, std::string_view kind, std::string_view file, bool enabled) {
    gamefiles::check_mc(mc);
    kind_of(kind);
    not_busy();
    // The settings are compared with and given the name of the entry found, without the white
    // space that `file` may carry.
    const std::string name = checked(mc, kind, file).filename().native();
    if (kind == KIND_RESOURCEPACK) {
        set_pack_enabled(mc, name, enabled);
    } else if (enabled) {
        iris_set(mc, name);
    } else {
        shader_off(mc, name);
    }
    return packs_list(mc, kind);
}

PackList packs_remove(std::string_view mc, std::string_view kind, std::string_view file) {
    gamefiles::check_mc(mc);
    kind_of(kind);
    not_busy();
    // Taken before the path and the managed files are looked up, so those checks and the deletion
    // happen within the same run.
    const auto run = mods::content_run(mc, tasks::exiting());
    if (!run) throw std::runtime_error("the launcher is closing");
    const fs::path path = checked(mc, kind, file);
    const std::string name = path.filename().native();
    const auto managed = mods::managed_paths(mc);
    if (std::find(managed.begin(), managed.end(), path) != managed.end())
        throw errors::UserError("This one is chosen in the version's \"Extra mods and packs\". Take it out there.");
    // Deleting comes before the settings and the record: if it fails, the pack is still switched
    // on and recorded as before.
    if (!delete_entry(path)) throw errors::UserError("Couldn't delete it. Close the game first, then try again.");
    try {
        if (kind == KIND_RESOURCEPACK) set_pack_enabled(mc, name, false);
        else shader_off(mc, name);
    } catch (const errors::UserError&) {
        // The pack is gone already; a setting naming it is harmless.
    }
    update_record(mc, [&](Record& record) {
        // The number of erased entries decides about saving: a pack the user put there by hand has
        // none, so the record isn't rewritten. Names are compared as in list_blocking, so the
        // entry that the list showed is the one that goes.
        return std::erase_if(record.packs, [&](const Recorded& entry) {
                   return entry.kind == kind && text::equal_ci(entry.file, name);
               }) > 0;
    });
    paths::log(fmt::format("Removed the {} {} from {}", kind, name, mc));
    return packs_list(mc, kind);
}

}  // namespace packs
