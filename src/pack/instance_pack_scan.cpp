// What an instance holds for a pack, and which of its files make up each part of one.
#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "importer/instance_import.hpp"
#include "instance/instances.hpp"
#include "instance/mods_managed.hpp"
#include "pack/instance_import_sources.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_inspect.hpp"
#include "pack/instance_pack_scan.hpp"

namespace instance_pack {
namespace {

namespace fs = std::filesystem;
using instance_import::Item;
using instance_import::Unit;

// Turns an instance folder into a flat list of entries, one per file an export can take, and into
// rows of counts and sizes for display. collect tests the requested items one after another and
// lets the scan_add_ helpers append to one shared vector, so the order of the result doesn't
// follow the order of the request. scan_blocking gets its file items from collect and works out
// servers, options, key bindings and worlds separately. scan checks the id first, then runs
// scan_blocking on a task and waits for it.
std::uint64_t scan_size_of(const fs::path& path) {
    const auto st = files::stat(path);
    // A file that can't be examined counts as 0 bytes instead of stopping the scan.
    return st ? st->size : 0;
}

// The lines of options.txt as (line, key), lines without ":" left out; none when it can't be
// read.
std::optional<std::vector<std::pair<std::string, std::string>>> scan_option_lines(const fs::path& dir) {
    std::string text;
    try {
        // The decoding is lossy so that a stray invalid byte doesn't cost the whole file. A failed
        // read gives nullopt, while a readable file without usable lines gives an empty vector.
        text = text::lossy_utf8(instance_import::read_small(dir / "options.txt"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> lines;
    for (const std::string_view line : text::split_lines(text)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // Both parts are copied because the views point into the local text, which is gone after
        // the return. The key ends at the first colon: "key_key.jump:key.keyboard.space" gives
        // "key_key.jump".
        lines.emplace_back(std::string(line), std::string(line.substr(0, colon)));
    }
    return lines;
}

bool scan_is_keybind(std::string_view key) {
    return key.starts_with("key_");
}

// The words that mark a configuration file as holding sign-in data.
constexpr std::array<std::string_view, 7> SCAN_SECRET_WORDS{"token", "secret", "password", "credential", "session",
                                                            "account", "auth"};

// Tests folder names as well as the file name, by substring and in any ASCII case. One hit in any
// part is enough, so config/author.json is left out too, because it contains "auth".
bool scan_looks_secret(const fs::path& rel) {
    for (const auto& part : rel) {
        const std::string lower = text::ascii_lower(text::path_text(part));
        for (const auto word : SCAN_SECRET_WORDS)
            if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

// Units become entries: a pack folder gives one entry per file below it (session locks left
// out); a launcher-supplied pack file gives none.
void scan_add_units(std::vector<Entry>& out, const std::vector<Unit>& units, std::optional<std::string_view> folder,
                    const BuiltinSet& builtin, PackItem item) {
    for (const Unit& unit : units) {
        if (!unit.is_dir) {
            bool custom = false;
            // Passing no folder turns off both the launcher-supplied test and the custom mark.
            // With a folder, a zip is marked custom, while other loose files are listed unmarked.
            if (folder) {
                if (is_builtin(builtin, *folder, unit.name())) continue;
                custom = instance_import::ends_with(unit.name(), ".zip");
            }
            out.push_back(Entry{.path = slash(unit.rel_path),
                                .source = unit.source_path,
                                .size = unit.size,
                                .custom = custom,
                                .item = item});
            continue;
        }
        std::vector<fs::path> found = gamefiles::walk_files(unit.source_path);
        // Sorted so that the entries of a folder come out in the same order whatever order the
        // walk gives.
        std::sort(found.begin(), found.end());
        for (const fs::path& rel : found) {
            // Minecraft uses this file to mark a world as open on this machine, so a copy has no
            // meaning in another instance. It is skipped at any depth.
            if (text::ascii_lower(rel.filename().native()) == "session.lock") continue;
            const fs::path source = unit.source_path / rel;
            // The path in the pack and the place on disk are built separately from the same
            // relative part. A unit at resourcepacks/Foo with the file pack.mcmeta gives
            // "resourcepacks/Foo/pack.mcmeta", read from below the unit's source_path.
            out.push_back(Entry{.path = slash(unit.rel_path / rel), .source = source, .size = scan_size_of(source), .item = item});
        }
    }
}

bool scan_has(const std::vector<PackItem>& items, PackItem item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Cuts each path after its second part and counts the distinct results.
// "resourcepacks/Foo/pack.mcmeta" and "resourcepacks/Foo/assets/a.png" both become
// "resourcepacks/Foo", and "resourcepacks/Bar.zip" has no second slash and stays whole, so the
// three entries count as 2.
std::uint32_t scan_count_packs(const std::vector<Entry>& entries, bool shaders) {
    std::set<std::string> packs;
    for (const Entry& e : entries) {
        // Entries under config/ can share the shader item without being packs; they add to the
        // row's size but not to its count.
        if (e.path.starts_with("config/")) continue;
        // Shader settings are kept in a text file beside the pack, so Foo.zip with Foo.zip.txt
        // must count once. A folder pack is still counted through its other files.
        if (shaders && e.path.ends_with(".txt")) continue;
        const auto first = e.path.find('/');
        const auto second = first == std::string::npos ? std::string::npos : e.path.find('/', first + 1);
        packs.insert(e.path.substr(0, second));
    }
    return static_cast<std::uint32_t>(packs.size());
}

}  // namespace

void check_instance(std::string_view id) {
    // The version is checked before the id is used to build a path.
    gamefiles::check_mc(id);
    std::error_code ec;
    // With the error_code overload a file system error doesn't throw; it reads as "not a
    // directory" and ends in the same UserError.
    if (!fs::is_directory(paths::instance_dir(id), ec)) throw errors::UserError("That instance isn't there anymore.");
}

std::vector<BuiltinFile> builtin_files(std::string_view id) {
    std::vector<BuiltinFile> out;
    for (auto& item : mods::managed_files(id)) {
        if (item.kind == "user" || item.kind == "user-launcher") continue;
        out.push_back({std::move(item.source), std::move(item.file), std::move(item.kind)});
    }
    return out;
}

BuiltinSet builtin_set(const std::vector<BuiltinFile>& files) {
    BuiltinSet set;
    for (const auto& f : files) {
        // Any kind other than the two named here is filed under mods. A "shader" named Foo.zip
        // becomes ("shaderpacks", "foo.zip").
        const char* folder = f.kind == "resourcepack" ? "resourcepacks" : f.kind == "shader" ? "shaderpacks" : "mods";
        set.emplace(folder, text::ascii_lower(f.file));
    }
    return set;
}

bool is_builtin(const BuiltinSet& set, std::string_view folder, std::string_view name) {
    std::string lower = text::ascii_lower(name);
    // Lower-casing comes first so that the suffix is found in any case: "Foo.jar.DISABLED" is
    // looked up as "foo.jar". builtin_set must lower-case names the same way, or nothing would
    // match.
    if (lower.ends_with(".disabled")) lower.resize(lower.size() - std::string_view(".disabled").size());
    return set.contains({std::string(folder), lower});
}

namespace {

// The mod jars, switched off or on; a launcher-supplied one only when on.
void scan_add_mods(std::vector<Entry>& out, const fs::path& dir, const BuiltinSet& builtin) {
    for (const auto& [name, is_dir] : instance_import::entries(dir / "mods")) {
        if (is_dir) continue;
        if (!instance_import::ends_with(name, ".jar") && !instance_import::ends_with(name, ".jar.disabled")) continue;
        const bool b = is_builtin(builtin, "mods", name);
        // A launcher-supplied jar that is on still gets an entry, so callers must look at its
        // builtin mark before treating it as a file to carry.
        if (b && instance_import::ends_with(name, ".disabled")) continue;
        const fs::path file = dir / "mods" / name;
        // The name is kept as found, ".disabled" included, so a switched-off mod stays switched
        // off in the pack.
        out.push_back(Entry{.path = fmt::format("mods/{}", name),
                            .source = file,
                            .size = scan_size_of(file),
                            .custom = true,
                            .builtin = b,
                            .item = PackItem::mods});
    }
}

void scan_add_servers(std::vector<Entry>& out, const fs::path& dir) {
    const fs::path file = dir / "servers.dat";
    // lstat describes a link itself and not its target, so a linked servers.dat is skipped, as is
    // anything else that isn't a regular file.
    const auto st = files::lstat(file);
    if (st && st->regular && !st->link)
        out.push_back(Entry{.path = "servers.dat", .source = file, .size = st->size, .item = PackItem::servers});
}

// The settings file cut to the settings, the key bindings or both (its version line always).
void scan_add_options(std::vector<Entry>& out, const fs::path& dir, bool options, bool keybinds) {
    const auto lines = scan_option_lines(dir);
    if (!lines) return;
    std::string kept;
    for (const auto& [line, key] : *lines) {
        // With key bindings alone, "version" and "key_key.jump" lines stay and "fov" goes; with
        // settings alone, "fov" stays and "key_key.jump" goes. Minecraft reads the version line to
        // upgrade older settings, so a cut file needs it as well.
        const bool keep = key == "version" || (scan_is_keybind(key) ? keybinds : options);
        if (keep) kept += line + "\n";
    }
    // Taken before kept is moved into the entry, since a moved-from string no longer has a
    // dependable size.
    const std::uint64_t size = kept.size();
    // The entry has data and no source, because the cut text exists nowhere on disk. When both
    // items are chosen it is filed under options.
    out.push_back(Entry{.path = "options.txt",
                        .data = std::move(kept),
                        .size = size,
                        .item = options ? PackItem::options : PackItem::keybinds});
}

}  // namespace

// An item listed twice has no further effect, because the list is only searched for each item.
std::vector<Entry> collect(std::string_view id, const std::vector<PackItem>& items, const std::vector<std::string>& worlds) {
    const fs::path dir = paths::instance_dir(id);
    const auto source = instance_import::quarven_source(id);
    const BuiltinSet builtin = builtin_set(builtin_files(id));
    const auto units = [&](Item item) { return instance_import::units(source, id, dir, item); };
    std::vector<Entry> out;

    if (scan_has(items, PackItem::mods)) scan_add_mods(out, dir, builtin);
    if (scan_has(items, PackItem::resourcePacks))
        scan_add_units(out, units(Item::resourcePacks), "resourcepacks", builtin, PackItem::resourcePacks);
    if (scan_has(items, PackItem::shaderPacks)) {
        scan_add_units(out, units(Item::shaderPacks), "shaderpacks", builtin, PackItem::shaderPacks);
        // These units go under the shader item too, but without a folder, so they are neither
        // matched against the launcher's files nor marked custom.
        scan_add_units(out, units(Item::iris), std::nullopt, builtin, PackItem::shaderPacks);
    }
    if (scan_has(items, PackItem::servers)) scan_add_servers(out, dir);
    const bool options = scan_has(items, PackItem::options);
    const bool keybinds = scan_has(items, PackItem::keybinds);
    // Both items come from options.txt and so share one call; two calls would give two entries
    // with the same path.
    if (options || keybinds) scan_add_options(out, dir, options, keybinds);
    if (scan_has(items, PackItem::worlds)) {
        std::vector<Unit> chosen;
        // A requested name that matches no world is passed over without an error.
        for (auto& unit : units(Item::worlds))
            if (std::find(worlds.begin(), worlds.end(), unit.name()) != worlds.end()) chosen.push_back(std::move(unit));
        scan_add_units(out, chosen, std::nullopt, builtin, PackItem::worlds);
    }
    if (scan_has(items, PackItem::screenshots))
        scan_add_units(out, units(Item::screenshots), std::nullopt, builtin, PackItem::screenshots);
    if (scan_has(items, PackItem::quarven)) scan_add_units(out, units(Item::quarven), std::nullopt, builtin, PackItem::quarven);
    if (scan_has(items, PackItem::configs)) {
        std::vector<Unit> kept;
        for (auto& unit : units(Item::configs))
            if (!scan_looks_secret(unit.rel_path)) kept.push_back(std::move(unit));
        scan_add_units(out, kept, std::nullopt, builtin, PackItem::configs);
    }
    return out;
}

ExportScan scan_blocking(std::string_view id) {
    ExportScan out{.id = std::string(id), .name = instances::label(id), .mc = std::string(paths::mc_of(id))};
    const fs::path dir = paths::instance_dir(id);
    // The file items are collected once, and each row counts its own entries.
    std::vector<Entry> files = collect(id,
                                       {PackItem::mods, PackItem::resourcePacks, PackItem::shaderPacks,
                                        PackItem::screenshots, PackItem::quarven, PackItem::configs},
                                       {});
    // Launcher-supplied mods must not add to the mods row; they are reported through the builtin
    // number instead.
    std::erase_if(files, [](const Entry& e) { return e.builtin; });
    const auto lines = scan_option_lines(dir);
    // Rows are added in the order of this table. The lookup of the worlds row after the loop needs
    // that order to match the enum's values.
    for (const auto& [item, word] : json_texts(PackItem{})) {
        ExportItem row{.item = item};
        switch (item) {
            case PackItem::servers:
                // If servers.dat can't be read or counted, the row stays at 0 and the scan goes
                // on. The size is set last, so a failed count leaves no size behind.
                try {
                    const std::string bytes = instance_import::read_small(dir / "servers.dat");
                    row.count = instance_import::count_servers(bytes).count;
                    row.size = bytes.size();
                } catch (const std::exception&) {
                }
                break;
            case PackItem::options:
            case PackItem::keybinds:
                // The version line belongs to neither row. A file with version, fov, key_key.jump
                // and key_key.sneak gives 1 for options and 2 for keybinds; both sizes stay 0.
                if (lines)
                    for (const auto& [line, key] : *lines)
                        if (key != "version" && scan_is_keybind(key) == (item == PackItem::keybinds)) ++row.count;
                break;
            // Left at 0 here and filled after the loop, together with the list of worlds.
            case PackItem::worlds: break;
            default: {
                std::vector<Entry> entries;
                std::copy_if(files.begin(), files.end(), std::back_inserter(entries),
                             [wanted = item](const Entry& e) { return e.item == wanted; });
                for (const Entry& e : entries) row.size += e.size;
                // Packs are counted as packs, however many files they have. The quarven item
                // counts as one thing if it has any file, and the remaining items count files.
                if (item == PackItem::resourcePacks || item == PackItem::shaderPacks)
                    row.count = scan_count_packs(entries, item == PackItem::shaderPacks);
                else if (item == PackItem::quarven)
                    row.count = entries.empty() ? 0 : 1;
                else
                    row.count = static_cast<std::uint32_t>(entries.size());
            }
        }
        out.items.push_back(row);
    }
    // The enum value serves as the index. The reference stays valid because no row is added after
    // this point.
    ExportItem& worlds = out.items[static_cast<std::size_t>(PackItem::worlds)];
    for (const Unit& unit : instance_import::units(instance_import::quarven_source(id), id, dir, Item::worlds)) {
        out.worlds.push_back({unit.name(), unit.size});
        ++worlds.count;
        worlds.size += unit.size;
    }
    // Counted from the managed list and not from the folder, for the same kinds that builtin_set
    // files under mods.
    for (const auto& f : builtin_files(id))
        if (f.kind != "resourcepack" && f.kind != "shader") ++out.builtin;
    return out;
}

ExportScan scan(std::string_view id) {
    // Stays outside the try block so that its own messages reach the user; whatever fails inside
    // is replaced by the general one.
    check_instance(id);
    try {
        // The id is copied into the task because the view's text belongs to the caller. get waits
        // for the result and rethrows what the task threw.
        return tasks::run([key = std::string(id)] {
                   if (test_hooks::during_scan) test_hooks::during_scan();
                   return scan_blocking(key);
               }).get();
    } catch (...) {
        throw errors::UserError("Couldn't read the instance.");
    }
}

namespace {
const commands::Registration REG_INSTANCE_PACK_SCAN([](commands::Table& table) {
    table.task("instance_pack_scan", commands::page::instance_api("packScan"), commands::Arg<std::string>{"id"}, scan);
});
}  // namespace

}  // namespace instance_pack
