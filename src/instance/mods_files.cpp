// The rules content files share: acceptable names, the ".disabled" form, content folders, the
// role of a mod file, and what a mod jar says of itself.
#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/zipfile.hpp"
#include "instance/mods_files.hpp"
#include "instance/mods_managed.hpp"

namespace mods {
namespace {

namespace fs = std::filesystem;

// Written in lower case because names are lowered before they are compared with it; its length,
// nine bytes, is what gets cut from a switched-off file's name.
constexpr std::string_view DISABLED = ".disabled";

// Walks by code point, not by byte, so a character of several bytes is judged whole.
// next_codepoint moves `i` on, which is why the loop has no step of its own.
bool has_control(std::string_view name) {
    for (std::size_t i = 0; i < name.size();)
        if (text::is_control(text::next_codepoint(name, i))) return true;
    return false;
}

// Two dots are refused anywhere, not only as a whole component, so "a..b.jar" counts as having a
// folder part too.
bool has_folder_part(std::string_view name) {
    return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
           name.find("..") != std::string_view::npos;
}

// The identifier and version of `root`, the name of `metadata` (the identifier when it has none).
ModInfo descriptor_info(const Json& root, const Json& metadata) {
    ModInfo info;
    info.id = jsonutil::text_or_empty(jsonutil::member(root, "id"));
    const Json& name = jsonutil::member(metadata, "name");
    // Only a JSON string is taken as the name; a missing name or one of another type falls back to
    // the identifier, while an empty string is kept.
    info.name = name.is_string() ? name.get<std::string>() : info.id;
    info.version = jsonutil::text_or_empty(jsonutil::member(root, "version"));
    // A descriptor straight from the sources still holds its build's template.
    if (info.version.find("${") != std::string::npos) info.version.clear();
    return info;
}

// The order of `names` is the order of preference. An entry that is absent, too large or not UTF-8
// is passed over, so a later name can still answer.
std::optional<std::string> first_text(zipfile::Reader& zip, std::span<const std::string_view> names) {
    for (const std::string_view name : names)
        if (auto text = zip_entry_text(zip, name)) return text;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> zip_entry_text(zipfile::Reader& zip, std::string_view name) {
    try {
        auto text = zip.read(name, MAX_METADATA_BYTES);
        // lossy_utf8 changes text that isn't valid UTF-8, so getting the same bytes back shows
        // that the entry was valid and can be handed on unaltered.
        if (text && text::lossy_utf8(*text) == *text) return text;
    } catch (const std::exception&) {
        // Damaged, encrypted or too large: the caller tries its next source.
    }
    return std::nullopt;
}

std::string printable_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        // The start is kept because next_codepoint advances `i`; the bytes between the two are the
        // character as it was written, copied without encoding it again.
        const std::size_t start = i;
        const char32_t c = text::next_codepoint(name, i);
        if (text::is_control(c)) out += "\uFFFD";
        else out.append(name.substr(start, i - start));
    }
    return out;
}

std::string safe_file_name(std::string_view name, std::span<const std::string_view> extensions) {
    // Length is counted in bytes after trimming and tested first, so a name of 201 bytes gets the
    // length message even when it also holds a slash.
    const std::string_view trimmed = text::trim_unicode(name);
    // Room is left for the working names made from it (".disabled", ".part", temporaries).
    if (trimmed.size() > FILE_NAME_MAX)
        errors::user("That file's name is too long to save: {}…", printable_name(text::first_scalars(trimmed, 60)));
    if (!trimmed.empty() && !has_folder_part(trimmed) && !has_control(trimmed)) {
        // Only the comparison uses the lowered copy: " Foo.JAR " is accepted for ".jar" and
        // returned as "Foo.JAR".
        const std::string lower = text::ascii_lower(trimmed);
        for (const std::string_view extension : extensions)
            if (lower.ends_with(extension)) return std::string(trimmed);
    }
    errors::user("Refusing an unexpected file name: {}", printable_name(name));
}

// Lowering ASCII letters keeps the length, so the cut can be made on the original:
// "Foo.JAR.Disabled" gives "Foo.JAR" and false. Any other ending gives nothing.
std::optional<std::pair<std::string, bool>> split_disabled(std::string_view name) {
    const std::string lower = text::ascii_lower(name);
    if (lower.ends_with(".jar")) return std::pair{std::string(name), true};
    if (lower.ends_with(".jar.disabled")) return std::pair{std::string(name.substr(0, name.size() - DISABLED.size())), false};
    return std::nullopt;
}

fs::path mods_dir(std::string_view mc) {
    return paths::instance_dir(mc) / "mods";
}

fs::path kind_dir(std::string_view mc, std::string_view kind) {
    const fs::path folder = paths::instance_dir(mc);
    if (kind == KIND_RESOURCEPACK) return folder / "resourcepacks";
    if (kind == KIND_SHADER) return folder / "shaderpacks";
    return mods_dir(mc);
}

ModFile file_kind(std::string_view mc, std::string_view file) {
    // The name is checked before the disk is touched, so text with a folder part never reaches the
    // lookup in mods/.
    const auto split = split_disabled(file);
    if (!split || has_folder_part(file)) throw errors::UserError("That isn't a mod file.");
    auto found = files::shown_entry(mods_dir(mc), file, files::is_regular);
    if (!found) throw errors::UserError("That mod isn't there anymore.");
    // The role goes by the name as the list shows it, as the list's own does.
    ModFile out{std::move(*found), {}, managed_kind_of(load_managed(mc).files, split->first)};
    // Cut from the name on the disk rather than taken from `split`, whose text is the name as
    // shown. The two can differ in bytes when the name isn't valid UTF-8, and mods_toggle builds
    // the paths it renames from this one.
    out.base = split->second ? out.file : out.file.substr(0, out.file.size() - DISABLED.size());
    return out;
}

bool has_mod_file(std::string_view mc, std::string_view file) {
    // Only names inside mods/ are looked at.
    if (file.empty() || has_folder_part(file)) return false;
    const fs::path folder = mods_dir(mc);
    // The disk is asked first, and the managed list is loaded only when neither form is there. A
    // file that is recorded but gone from the folder therefore still counts as present.
    if (files::stat(folder / file) || files::stat(folder / (std::string(file) + std::string(DISABLED)))) return true;
    return find_mod_entry(load_managed(mc).files, file) != nullptr;
}

std::string no_version_text(std::string_view mc, const std::optional<std::string>& loader) {
    const std::string_view version = paths::mc_of(mc);
    if (!loader) return fmt::format("No version for {}.", version);
    // Stays as it is for every loader text not matched below; the comparisons are exact, so
    // "Fabric" with a capital would also be shown as Vanilla.
    std::string_view shown_loader = "Vanilla";
    if (*loader == "forge") shown_loader = "Forge";
    else if (*loader == "quilt") shown_loader = "Quilt";
    else if (*loader == "neoforge") shown_loader = "NeoForge";
    else if (*loader == "fabric") shown_loader = "Fabric";
    return fmt::format("No version for {} / {}.", version, shown_loader);
}

// JSON forbids raw line breaks and tabs inside strings but treats them as blanks between tokens,
// so turning each into a space mends the strings and leaves the structure alone. The text is taken
// by value because it is edited in place.
Json parse_descriptor(std::string text) {
    // Descriptors in the wild hold raw line breaks and tabs inside their strings.
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return jsonutil::parse(text);
}

// Opening the archive can itself throw, before the other overload's own handler is in force, so
// this one needs a handler too.
std::optional<ModInfo> read_mod_info(const fs::path& jar) {
    try {
        zipfile::Reader zip(jar);
        return read_mod_info(zip);
    } catch (const std::exception&) {
        // Not a zip or unreadable: no metadata.
    }
    return std::nullopt;
}

std::optional<ModInfo> read_mod_info(zipfile::Reader& zip) {
    try {
        static constexpr std::string_view FABRIC[] = {"fabric.mod.json"};
        if (auto text = first_text(zip, FABRIC)) {
            // The inner handler takes parse errors only, and lets the search go on to the Quilt,
            // TOML and mcmod.info entries. Any other exception reaches the outer handler and ends
            // it.
            try {
                const Json root = parse_descriptor(std::move(*text));
                return descriptor_info(root, root);
            } catch (const jsonutil::ReadError&) {
                // A broken fabric.mod.json doesn't end the search.
            }
        }
        static constexpr std::string_view QUILT[] = {"quilt.mod.json"};
        if (auto text = first_text(zip, QUILT)) {
            // A broken one ends the search (caught below).
            const Json root = parse_descriptor(std::move(*text));
            const Json& loader = jsonutil::member(root, "quilt_loader");
            // Quilt nests its data: the identifier and version come from "quilt_loader", the name
            // from the "metadata" object inside it.
            return descriptor_info(loader, jsonutil::member(loader, "metadata"));
        }
        static constexpr std::string_view TOML[] = {"META-INF/neoforge.mods.toml", "META-INF/mods.toml"};
        // The TOML answer is final: a readable file without a usable [[mods]] table gives no
        // metadata, and mcmod.info isn't tried after it.
        if (auto text = first_text(zip, TOML)) return mods_toml_info(*text);
        static constexpr std::string_view MCMOD[] = {MCMOD_INFO};
        if (auto text = first_text(zip, MCMOD))
            if (auto info = mcmod_info(std::move(*text))) return ModInfo{info->name, info->version, info->id};
    } catch (const std::exception&) {
        // Unreadable, or a broken quilt.mod.json: no metadata.
    }
    return std::nullopt;
}

std::optional<std::string> read_zip_text(const fs::path& zip, std::span<const std::string_view> names) {
    try {
        zipfile::Reader reader(zip);
        return first_text(reader, names);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A line scanner for the few keys needed, not a TOML parser. `in_mods` says whether the current
// line belongs to a [[mods]] table, and `info` gathers that table's values until the next header
// or the end of the text.
std::optional<ModInfo> mods_toml_info(std::string_view text) {
    ModInfo info;
    bool in_mods = false;
    // Without an identifier there is no answer, even if a name or version was read; a missing name
    // is replaced by the identifier.
    const auto answer = [&]() -> std::optional<ModInfo> {
        if (info.id.empty()) return std::nullopt;
        if (info.name.empty()) info.name = info.id;
        return info;
    };
    for (std::string_view line : text::split_lines(text)) {
        line = text::trim_unicode(line);
        if (line.starts_with('[')) {
            // Any header closes the table before it. Returning here, before `info` is reset, is
            // what makes the first table with a modId win over later ones.
            if (in_mods && !info.id.empty()) return answer();
            // Forge's example file writes "[[mods]] #mandatory"; the comment is no part of the header.
            std::string_view header = line;
            if (const std::size_t comment = header.find(" #"); comment != std::string_view::npos)
                header = text::trim_unicode(header.substr(0, comment));
            // Other headers, such as "[[dependencies.foo]]", switch reading off, so the modId of a
            // dependency isn't mistaken for the mod's own.
            in_mods = header == "[[mods]]";
            // A table without a modId lends nothing to the next one.
            if (in_mods) info = ModInfo{};
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!in_mods || eq == std::string_view::npos) continue;
        const std::string_view key = text::trim_unicode(line.substr(0, eq));
        std::string_view value = text::trim_unicode(line.substr(eq + 1));
        // The comment goes before the quotes do: `"foo" #mandatory` becomes `"foo"` and then foo.
        // A "#" with no space before it stays part of the value.
        if (const std::size_t comment = value.find(" #"); comment != std::string_view::npos) value = value.substr(0, comment);
        value = text::trim_unicode(value);
        while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
        if (key == "modId") info.id = value;
        else if (key == "displayName") info.name = value;
        else if (key == "version") info.version = value.find("${") == std::string_view::npos ? std::string(value) : "";
    }
    // Answers for a [[mods]] table that runs to the end of the text, with no later header to close
    // it.
    return answer();
}

std::optional<McmodInfo> mcmod_info(std::string text) {
    // Declared outside the try block because `list` and the views taken below point into it and
    // need it alive until the return.
    Json root;
    try {
        root = parse_descriptor(std::move(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // An object must hold the list under "modList", and a missing one gives null; any other root
    // is taken as the list itself and has to pass the array test next.
    const Json* list = root.is_object() ? jsonutil::find_member(root, "modList") : &root;
    if (!list || !list->is_array()) return std::nullopt;
    for (const Json& mod : *list) {
        const std::string id = jsonutil::text_or_empty(jsonutil::member(mod, "modid"));
        // Entries without a text "modid" are skipped, so the result describes the first mod that
        // has one, not necessarily the first in the list.
        if (id.empty()) continue;
        McmodInfo info;
        info.id = id;
        const Json& name = jsonutil::member(mod, "name");
        // Unlike in descriptor_info, an empty name also falls back to the identifier.
        info.name = name.is_string() && !name.get_ref<const std::string&>().empty() ? name.get<std::string>() : id;
        info.version = jsonutil::text_or_empty(jsonutil::member(mod, "version"));
        if (info.version.find("${") != std::string::npos) info.version.clear();
        info.description = jsonutil::text_or_empty(jsonutil::member(mod, "description"));
        info.logo = jsonutil::text_or_empty(jsonutil::member(mod, "logoFile"));
        const Json& uses = jsonutil::member(mod, "useDependencyInformation");
        const Json& required = jsonutil::member(mod, "requiredMods");
        // Only the JSON value true counts; the text "true" leaves the required list empty.
        if (uses.is_boolean() && uses.get<bool>() && required.is_array()) {
            for (const Json& entry : required) {
                if (!entry.is_string()) continue;
                std::string_view dep = entry.get_ref<const std::string&>();
                // "Foo@[1.0,)" becomes "Foo". Without an "@", find gives npos and substr keeps the
                // whole text.
                dep = text::trim_unicode(dep.substr(0, dep.find('@')));
                const std::string lower = text::ascii_lower(dep);
                // The empty test catches an entry such as "@[1.0,)". The lowered copy serves only
                // these comparisons; the name is stored in its own case.
                if (dep.empty() || lower == "forge" || lower == "fml" || lower == "minecraft" || lower == "mcp") continue;
                info.required.emplace_back(dep);
            }
        }
        return info;
    }
    return std::nullopt;
}

}  // namespace mods
