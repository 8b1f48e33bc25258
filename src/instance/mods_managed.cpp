// The managed-content list: which content files of an instance the launcher placed, and why.
#include <algorithm>
#include <filesystem>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "instance/mods_files.hpp"
#include "instance/mods_managed.hpp"

namespace mods {

namespace fs = std::filesystem;

// Keeps the launcher's record of placed content in one JSON file per instance, which the queries
// that take an instance load afresh and a change rewrites whole. Queries read without the lock and
// work on their own copy, while the changes here go through update_managed, whose lock spans load
// to save so that none loses another's entries. Files are matched by name with ASCII case ignored,
// and mod lookups also pass is_mod_entry, so a shader or resource pack of the same name isn't
// taken for a mod. Some functions judge by the stored kind and others by effective_kind; the two
// differ only where the stored kind is empty.
std::string effective_kind(const ManagedFile& entry) {
    if (!entry.kind.empty()) return entry.kind;
    if (entry.source == "fabric-api") return std::string(KIND_REQUIRED);
    if (entry.source == "quarven") return std::string(KIND_QUARVEN);
    return std::string(KIND_OPTIMIZATION);
}

bool is_mod_entry(const ManagedFile& entry) {
    const std::string kind = effective_kind(entry);
    return kind != KIND_SHADER && kind != KIND_RESOURCEPACK;
}

fs::path managed_file(std::string_view mc) {
    return paths::instance_dir(mc) / ".quarven-mods.json";
}

Managed load_managed(std::string_view mc) {
    const auto text = files::read_regular(managed_file(mc), files::LIST_MAX);
    return text ? jsonutil::parse_as<Managed>(*text).value_or(Managed{}) : Managed{};
}

void save_managed(std::string_view mc, const Managed& managed) {
    const fs::path file = managed_file(mc);
    fs::create_directories(file.parent_path());
    // Has to come before the write: load_managed turns an unreadable file into an empty list, so
    // the write would replace its text with the new entries alone. The check parses the same type
    // under the same size limit as loading does.
    files::keep_broken(file, files::LIST_MAX, [](std::string_view text) { return jsonutil::parse_as<Managed>(text).has_value(); });
    files::write_atomic(file, jsonutil::pretty(Json(managed)));
}

void update_managed(std::string_view mc, const std::function<bool(Managed&)>& change) {
    files::locked(managed_file(mc), [&] {
        // Loaded inside the lock, so `change` sees what the last writer saved. If `change` throws,
        // the save isn't reached and the file stays as it was.
        Managed managed = load_managed(mc);
        if (change(managed)) save_managed(mc, managed);
    });
}

std::vector<ManagedItem> managed_files(std::string_view mc) {
    std::vector<ManagedItem> out;
    for (const ManagedFile& entry : load_managed(mc).files) out.push_back({entry.source, entry.file, effective_kind(entry)});
    return out;
}

std::map<std::string, std::string> managed_names(std::string_view mc) {
    std::map<std::string, std::string> out;
    for (const ManagedFile& entry : load_managed(mc).files)
        if (entry.name) out.insert_or_assign(text::ascii_lower(entry.file), *entry.name);
    return out;
}

std::vector<fs::path> managed_paths(std::string_view mc) {
    static constexpr std::string_view JAR[] = {".jar"};
    static constexpr std::string_view ZIP[] = {".zip"};
    std::vector<fs::path> out;
    for (const ManagedFile& entry : load_managed(mc).files) {
        const std::string kind = effective_kind(entry);
        const bool pack = kind == KIND_SHADER || kind == KIND_RESOURCEPACK;
        std::string name;
        try {
            // The name comes from a file on disk and is about to be joined to a folder, so it is
            // checked first, against the extension its kind calls for. A refused name drops that
            // entry alone.
            name = safe_file_name(entry.file, pack ? ZIP : JAR);
        } catch (const errors::UserError&) {
            continue;
        }
        const fs::path folder = kind_dir(mc, kind);
        const fs::path enabled = folder / name;
        const fs::path disabled = folder / (name + ".disabled");
        // The enabled file wins when both forms exist. With neither there, the enabled path is
        // still given, so a caller can't take a returned path as proof that the file exists.
        if (files::stat(enabled)) out.push_back(enabled);
        else if (files::stat(disabled)) out.push_back(disabled);
        else out.push_back(enabled);
    }
    return out;
}

std::vector<AddedMod> added_files(std::string_view mc) {
    std::vector<AddedMod> out;
    for (const ManagedFile& entry : load_managed(mc).files)
        if (entry.kind == KIND_USER_LAUNCHER) out.push_back({entry.source, entry.file, entry.name});
    return out;
}

std::set<std::string> pack_pinned(std::string_view mc) {
    std::set<std::string> out;
    for (const ManagedFile& entry : load_managed(mc).files)
        if (entry.version) out.insert(text::ascii_lower(entry.file));
    return out;
}

std::set<std::string> installed_sources(std::string_view mc) {
    std::set<std::string> out;
    for (const ManagedFile& entry : load_managed(mc).files) out.insert(entry.source);
    return out;
}

std::set<std::string> launcher_mod_files(std::string_view mc) {
    std::set<std::string> out;
    for (const ManagedFile& entry : load_managed(mc).files) {
        const auto& kind = entry.kind;
        // Excludes three kinds instead of listing the accepted ones, so an entry with a kind not
        // known here counts as the launcher's own.
        if (kind.empty() || (kind != KIND_USER_LAUNCHER && kind != KIND_RESOURCEPACK && kind != KIND_SHADER))
            out.insert(text::ascii_lower(entry.file));
    }
    return out;
}

// The pointer leads into `files` and holds only while that vector lives and isn't changed.
const ManagedFile* find_mod_entry(const std::vector<ManagedFile>& files, std::string_view file) {
    for (const ManagedFile& entry : files)
        if (is_mod_entry(entry) && text::equal_ci(entry.file, file)) return &entry;
    return nullptr;
}

std::string managed_kind_of(const std::vector<ManagedFile>& files, std::string_view file) {
    const ManagedFile* entry = find_mod_entry(files, file);
    return entry ? effective_kind(*entry) : std::string(KIND_USER);
}

void rename_managed(std::string_view mc, std::string_view kind, std::string_view old_name, std::string_view new_name) {
    update_managed(mc, [&](Managed& managed) {
        bool changed = false;
        for (ManagedFile& entry : managed.files) {
            if (effective_kind(entry) != kind || !text::equal_ci(entry.file, old_name)) continue;
            // The match was on the effective kind, so the stored one may be empty; a "fabric-api"
            // entry without a kind gets "required" written out here.
            entry.kind = kind;
            entry.file = new_name;
            // The pin belonged to the old file; without it pack_pinned no longer lists the entry.
            entry.version.reset();
            changed = true;
        }
        return changed;
    });
}

void record_added_mods(std::string_view mc, const std::vector<AddedMod>& added) {
    if (added.empty()) return;
    update_managed(mc, [&](Managed& managed) {
        for (const AddedMod& item : added) {
            // Replaces a mod entry of whatever kind, its icon and version included. When `added`
            // names one file twice, the later item stays.
            std::erase_if(managed.files, [&](const ManagedFile& entry) {
                return is_mod_entry(entry) && text::equal_ci(entry.file, item.file);
            });
            managed.files.push_back({item.source, item.file, std::string(KIND_USER_LAUNCHER), item.name, std::nullopt,
                                     std::nullopt});
        }
        return true;
    });
}

std::size_t record_identified(std::string_view mc, const std::vector<ManagedFile>& entries) {
    std::size_t noted = 0;
    update_managed(mc, [&](Managed& managed) {
        for (const ManagedFile& item : entries) {
            const auto same_mod = [&](const ManagedFile& entry) { return is_mod_entry(entry) && text::equal_ci(entry.file, item.file); };
            // The user's own file, or one of the launcher's, keeps its entry.
            const bool claimed = std::any_of(managed.files.begin(), managed.files.end(), [&](const ManagedFile& entry) {
                // Compares the stored kind, so an entry with an empty kind also counts as claimed.
                return same_mod(entry) && entry.kind != KIND_USER_LAUNCHER;
            });
            if (claimed) continue;
            std::erase_if(managed.files, same_mod);
            ManagedFile added = item;
            // Whatever kind the item came with is overwritten; its source, name, icon and version
            // are kept.
            added.kind = KIND_USER_LAUNCHER;
            managed.files.push_back(std::move(added));
            // Counts items, not entries left: two items for one unclaimed file give 2, though the
            // second replaced the first.
            ++noted;
        }
        return true;
    });
    return noted;
}

}  // namespace mods
