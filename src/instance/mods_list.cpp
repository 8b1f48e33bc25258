// The mod list: one row per mod file in an instance's mods folder, joined with the
// managed-content list.
#include <dirent.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "instance/mods.hpp"
#include "instance/mods_files.hpp"

namespace mods {
namespace {

namespace fs = std::filesystem;

// One readable entry of a folder: its name as text and its path.
struct Listed {
    std::string name;
    fs::path path;
};

// The folder's entries in the order the system lists them; empty when it can't be listed.
std::vector<Listed> list_folder(const fs::path& folder) {
    std::vector<Listed> out;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        out.push_back({text::lossy_utf8(raw), folder / raw});
    }
    return out;
}

constexpr std::size_t READS_IN_FLIGHT = 4;

int rank(Role role) {
    switch (role) {
        case Role::quarven: return 0;
        case Role::required: return 1;
        case Role::optimization: return 2;
        case Role::optional: return 3;
        default: return 4;
    }
}

ModEntry row_of(const Listed& listed, const std::string& base, bool enabled, const ManagedFile* entry,
               const InfoReader& read) {
    const auto info = read ? read(listed.path, enabled) : read_mod_info(listed.path);
    ModEntry row;
    row.file = listed.name;
    row.path = listed.path;
    if (info && !info->name.empty()) row.name = info->name;
    else if (entry && entry->name) row.name = *entry->name;
    else row.name = base.substr(0, base.size() - 4);
    if (info) row.version = info->version;
    if (entry) row.managed = jsonutil::OpenEnum<Role>::of(effective_kind(*entry));
    row.enabled = enabled;
    if (info && !info->id.empty()) row.modId = info->id;
    if (entry) row.iconUrl = entry->icon;
    return row;
}

}  // namespace

std::vector<ModEntry> list_mods_blocking(std::string_view mc, const InfoReader& info) {
    const Managed managed = load_managed(mc);
    const std::vector<Listed> listed = list_folder(mods_dir(mc));
    // Each jar is opened and read on its own; a few at a time, a folder of many small jars
    // waits less on the disk and the system calls.
    std::vector<std::optional<ModEntry>> read(listed.size());
    tasks::for_each_bounded(listed.size(), READS_IN_FLIGHT, [&](std::size_t i) {
        const auto split = split_disabled(listed[i].name);
        if (!split || !files::is_regular(listed[i].path)) return;
        read[i] = row_of(listed[i], split->first, split->second, find_mod_entry(managed.files, split->first), info);
    });
    std::vector<ModEntry> rows;
    for (auto& row : read)
        if (row) rows.push_back(std::move(*row));
    // Sort keys worked out once: the full lower-casing is not cheap.
    std::vector<std::pair<std::string, std::size_t>> keys;
    for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(text::lower(rows[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const int ra = rank(rows[a.second].managed.value()), rb = rank(rows[b.second].managed.value());
        return ra != rb ? ra < rb : a.first < b.first;
    });
    std::vector<ModEntry> sorted;
    sorted.reserve(rows.size());
    for (const auto& key : keys) sorted.push_back(std::move(rows[key.second]));
    return sorted;
}

std::vector<ModEntry> mods_list(std::string_view mc, const InfoReader& info) {
    try {
        return tasks::run([mc = std::string(mc), &info] { return list_mods_blocking(mc, info); }).get();
    } catch (const std::exception&) {
        throw errors::UserError("Couldn't read the mods folder.");
    }
}

std::set<std::string> installed_mod_ids(std::string_view mc) {
    std::set<std::string> out;
    for (const ModEntry& row : list_mods_blocking(mc))
        if (row.modId) out.insert(text::ascii_lower(*row.modId));
    return out;
}

std::vector<std::pair<std::string, fs::path>> unknown_jars(std::string_view mc) {
    const Managed managed = load_managed(mc);
    std::vector<std::pair<std::string, fs::path>> out;
    for (const Listed& listed : list_folder(mods_dir(mc))) {
        const auto split = split_disabled(listed.name);
        if (split && managed_kind_of(managed.files, split->first) == KIND_USER) out.emplace_back(split->first, listed.path);
    }
    return out;
}

}  // namespace mods
