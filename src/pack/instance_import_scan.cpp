/*
 * Turns a source id from the page into a folder to import from, and counts what each item could
 * bring to the target instance. The registered command checks the target key, then in one task
 * runs resolve and hands its Source to scan. resolve refuses an unusable source with a sentence
 * for the page, while scan makes one row per item and counts unreadable files as empty. Servers,
 * options and keybinds are counted inside their files; the other items are counted by going
 * through their units.
 */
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
#include "instance/settingscopy.hpp"
#include "pack/instance_import_sources.hpp"

namespace instance_import {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view SCAN_SAME_FOLDER = "That's the same game folder. Pick another one.";

// The error_code overload makes a path that can't be looked at count as no folder instead of
// throwing.
bool scan_is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The last part of a path, "." parts and trailing "/" passed over; none for a root or "..".
std::optional<std::string> scan_last_name(const fs::path& path) {
    std::optional<std::string> last;
    // For "/games/foo/./" the parts end in "foo", "." and "", so the name is "foo".
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;
        last = part.native();
    }
    if (!last || *last == "/" || *last == "..") return std::nullopt;
    return text::lossy_utf8(*last);
}

// Trailing "/" and "." parts have to go first: parent_path of "/a/b/" is "/a/b", the folder
// itself, while the result here is "/a". The has_relative_path test ends the loop at a root, whose
// parent is the root again.
fs::path scan_parent(const fs::path& path) {
    fs::path p = path;
    while (p.has_relative_path() && (p.filename().empty() || p.filename() == ".")) p = p.parent_path();
    return p.parent_path();
}

Source scan_picked_folder(std::string_view id, std::string_view rest) {
    const fs::path dir{std::string(rest)};
    if (!dir.is_absolute() || !scan_is_folder(dir)) throw errors::UserError("That folder isn't there anymore.");
    bool game = false;
    // One hit is enough, whether it is a file or a folder; a name that can't be looked up counts
    // as absent.
    for (const char* name : {"options.txt", "servers.dat", "saves", "resourcepacks", "shaderpacks", "screenshots", "config", "mods"}) {
        std::error_code ec;
        if (fs::exists(dir / name, ec)) {
            game = true;
            break;
        }
    }
    if (!game)
        throw errors::UserError(
            "That doesn't look like a Minecraft game folder: it has no options.txt, saves, resource packs, mods or configs.");
    std::string name;
    if (const auto own = scan_last_name(dir)) {
        name = *own;
        // Launchers often keep the game in a folder with this generic name, so the parent names it
        // better: "/games/Foo/.minecraft" becomes "Foo". "/.minecraft" keeps its own name, because
        // a root has none to give.
        const std::string lower = text::ascii_lower(name);
        if (lower == "minecraft" || lower == ".minecraft")
            if (const auto parent = scan_last_name(scan_parent(dir))) name = *parent;
    } else {
        name = text::lossy_utf8(rest);
    }
    Source out;
    out.dir = dir;
    out.entry = SourceEntry{
        .id = std::string(id), .kind = SourceKind::folder, .name = std::move(name), .lastPlayed = last_played(dir)};
    return out;
}

// Turns a failed read into no value, which lets the preview go on with the other rows.
std::optional<std::string> scan_read(const fs::path& path) {
    try {
        return read_small(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Without a source file the row stays at zero. Without a target file the count still runs, with
// nothing to compare against.
ScanItem scan_servers(const fs::path& game, const fs::path& target_dir) {
    ScanItem row;
    const auto source = scan_read(game / "servers.dat");
    if (!source) return row;
    const auto target = scan_read(target_dir / "servers.dat");
    const ServerCount counted =
        count_servers(*source, target ? std::optional<std::string_view>(*target) : std::nullopt);
    row.count = counted.count;
    row.conflicts = counted.present;
    return row;
}

// Called once with keys false and once with true, so a setting that isn't excluded lands in
// exactly one of the two rows: "key_key.jump" under keybinds, "fov" under options.
ScanItem scan_options(const fs::path& game, bool keys) {
    ScanItem row;
    const auto bytes = scan_read(game / "options.txt");
    if (!bytes) return row;
    for (const auto& [key, value] : settingscopy::parse(text::lossy_utf8(*bytes))) {
        if (!settingscopy::excluded(key) && key.starts_with("key_") == keys) ++row.count;
    }
    return row;
}

ScanItem scan_units(const Source& source, std::string_view target, const fs::path& target_dir, Item item) {
    ScanItem row;
    for (const Unit& unit : units(source, target, target_dir, item)) {
        row.size += unit.size;
        // An owned unit adds its size but is no entry of its own: a 5000 byte BSL.zip with a 300
        // byte BSL.zip.txt gives count 1 and size 5300.
        if (unit.owner) continue;
        ++row.count;
        // Whatever already sits at the same relative path is a conflict; the contents aren't
        // compared.
        if (files::lstat(target_dir / unit.rel_path)) ++row.conflicts;
    }
    return row;
}

}  // namespace

Source resolve(std::string_view id, std::string_view target) {
    Source source;
    if (id.starts_with("quarven:")) {
        // 8 is the length of "quarven:", the prefix quarven_source puts before the key. The key
        // goes through check_mc before a folder path is built from it.
        const std::string_view key = id.substr(8);
        gamefiles::check_mc(key);
        if (!scan_is_folder(paths::instance_dir(key)))
            throw errors::UserError("That instance isn't there anymore. Pick another one.");
        source = quarven_source(key);
    } else if (id.starts_with("folder:")) {
        source = scan_picked_folder(id, id.substr(7));
    } else {
        bool found = false;
        // Detection runs afresh for each call, so a folder that has gone since the list was shown
        // isn't found. The loop must stop after the move, as that element no longer holds its
        // source.
        for (Source& external : external_sources()) {
            if (external.entry.id != id) continue;
            source = std::move(external);
            found = true;
            break;
        }
        if (!found) throw errors::UserError("That launcher folder isn't there anymore. Pick another one.");
    }
    // Links are resolved as far as each path exists, so a target not made yet but reached through
    // a link is still seen inside (or around) the source.
    const fs::path target_dir = paths::instance_dir(target);
    // Both directions are tested, because either way the import would read from a folder tree it
    // also writes to.
    if (files::is_within(source.dir, target_dir) || files::is_within(target_dir, source.dir))
        throw errors::UserError(std::string(SCAN_SAME_FOLDER));
    return source;
}

std::vector<std::string> modes_of(Item item) {
    switch (item) {
        case Item::servers: return {"merge", "replace"};
        case Item::resourcePacks:
        case Item::shaderPacks:
        case Item::screenshots: return {"skip", "rename"};
        case Item::options:
        case Item::keybinds: return {"merge"};
        case Item::worlds: return {"rename", "skip"};
        case Item::quarven:
        case Item::iris: return {"replace", "skip"};
        case Item::configs: return {"skip", "replace"};
        case Item::mods: return {"skip"};
    }
    return {};
}

std::vector<ScanItem> scan(const Source& source, std::string_view target, const fs::path& target_dir) {
    std::vector<ScanItem> rows;
    for (const auto& [item, wire] : json_texts(Item{})) {
        ScanItem row;
        switch (item) {
            case Item::servers: row = scan_servers(source.dir, target_dir); break;
            case Item::options: row = scan_options(source.dir, false); break;
            case Item::keybinds: row = scan_options(source.dir, true); break;
            default: row = scan_units(source, target, target_dir, item); break;
        }
        // sources_mods gives no units under these same two conditions, so the row is empty and the
        // note tells why. Change the conditions in both places together.
        if (item == Item::mods) {
            if (!source.entry.mcVersion) row.note = "versionUnknown";
            else if (paths::mc_of(target) != *source.entry.mcVersion) row.note = "versionDiffers";
        }
        row.item = item;
        row.available = row.count > 0 && !row.note;
        row.modes = modes_of(item);
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {
const commands::Registration REG_INSTANCE_IMPORT_SCAN([](commands::Table& table) {
    table.task("instance_import_scan", commands::page::instance_api("instanceImportScan"),
               commands::Arg<std::string>{"source"}, commands::Arg<std::string>{"target"},
               [](const std::string& id, const std::string& target) {
                   gamefiles::check_mc(target);
                   try {
                       return tasks::run([id, target] {
                                  Source source = resolve(id, target);
                                  // The target folder is derived from the key just as in resolve,
                                  // so the scan looks at the folder that was checked against the
                                  // source.
                                  return Scan{.source = source.entry,
                                              .items = scan(source, target, paths::instance_dir(target))};
                              }).get();
                   } catch (const errors::UserError&) {
                       // resolve's sentences are meant for the page and pass through unchanged;
                       // other failures are logged in detail and replaced by a general sentence
                       // below.
                       throw;
                   } catch (const std::exception& e) {
                       paths::log(fmt::format("Scanning an import source failed: {}", errors::chain(e)));
                       throw errors::UserError("Couldn't look into that folder.");
                   }
               });
});
}  // namespace

}  // namespace instance_import
