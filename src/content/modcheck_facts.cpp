// Mod facts: read from a jar's metadata (and one level of nested jars), cached per file.
#include <algorithm>
#include <exception>
#include <utility>

#include "content/modcheck.hpp"
#include "content/moddetails.hpp"
#include "core/jsonutil.hpp"
#include "core/text.hpp"
#include "core/zipfile.hpp"
#include "instance/mods_files.hpp"

namespace modcheck {
namespace {

// Becomes the folder name that cache_file puts under the data directory. moddetails uses a
// different kind, which matters because both entries of one jar get the same digest as their file
// name.
constexpr std::string_view CACHE_KIND = "mod-facts";

// The keys of an object whose value passes `keep`, in byte order of the keys.
template <typename Keep>
std::vector<std::string> sorted_keys(const Json& object, Keep keep) {
    std::vector<std::string> keys;
    // Anything but an object gives an empty list, so a malformed field counts as nothing declared.
    if (!object.is_object()) return keys;
    for (const auto& [key, value] : object.items())
        if (keep(value)) keys.push_back(key);
    std::ranges::sort(keys);
    return keys;
}

// The string members `key` of an array's object elements, or its string elements when `key`
// is empty.
std::vector<std::string> paths_in(const Json& array, std::string_view key) {
    std::vector<std::string> out;
    if (!array.is_array()) return out;
    for (const Json& element : array) {
        // An empty key takes the element itself, as for fabric's "provides" and quilt's "jars";
        // "file" or "path" takes that member of each object. Elements without a string there are
        // skipped.
        const Json& value = key.empty() ? element : jsonutil::member(element, key);
        if (value.is_string()) out.push_back(value.get<std::string>());
    }
    return out;
}

// Quilt's id list: an object's "id", else a plain string; the part after the last ":".
std::vector<std::string> quilt_ids(const Json& array) {
    std::vector<std::string> out;
    if (!array.is_array()) return out;
    for (const Json& element : array) {
        const Json& id = jsonutil::member(element, "id");
        // Both forms may be mixed in one array: {"id": "org.example:lib"} and "org.example:lib"
        // each give "lib", and a text without a colon is kept whole.
        const Json& value = id.is_string() ? id : element;
        if (!value.is_string()) continue;
        const std::string& text = value.get_ref<const std::string&>();
        const std::size_t colon = text.rfind(':');
        out.push_back(colon == std::string::npos ? text : text.substr(colon + 1));
    }
    return out;
}

// A missing entry and one that can't be parsed look the same to the caller: both give nothing.
std::optional<Json> json_entry(zipfile::Reader& archive, std::string_view name) {
    if (auto text = entry_text(archive, name)) return json_of(*text);
    return std::nullopt;
}

// The text of neoforge.mods.toml, or only when it gives none, mods.toml; with its loader.
std::optional<std::pair<std::string, std::string>> toml_entry(zipfile::Reader& archive) {
    // A jar with both files counts as neoforge alone, since one pair is returned for the whole
    // jar.
    if (auto text = entry_text(archive, "META-INF/neoforge.mods.toml")) return std::pair{std::move(*text), std::string("neoforge")};
    if (auto text = entry_text(archive, "META-INF/mods.toml")) return std::pair{std::move(*text), std::string("forge")};
    return std::nullopt;
}

void append(std::vector<std::string>& to, std::vector<std::string> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The ids one nested jar makes present; its own nested jars aren't looked at.
std::vector<std::string> inner_ids(zipfile::Reader& inner) {
    std::vector<std::string> out;
    const auto own = [&out](Facts facts) {
        out.push_back(std::move(facts.id));
        append(out, std::move(facts.provides));
    };
    // The first metadata that can be read decides and the rest is ignored, unlike read_facts,
    // which gathers from several. A descriptor that is present but doesn't parse lets the next one
    // have its turn.
    if (auto value = json_entry(inner, "fabric.mod.json")) own(fabric_facts(*value));
    else if (auto quilt = json_entry(inner, "quilt.mod.json")) own(quilt_facts(*quilt));
    else if (auto toml = toml_entry(inner))
        if (auto info = mods::mods_toml_info(toml->first)) out.push_back(std::move(info->id));
    return out;
}

}  // namespace

std::optional<std::string> entry_text(zipfile::Reader& archive, std::string_view name) {
    return moddetails::zip_text(archive, name);
}

std::optional<Json> json_of(std::string_view text) {
    return moddetails::described(text);
}

Facts fabric_facts(const Json& value) {
    Facts facts;
    facts.id = jsonutil::text_or_empty(jsonutil::member(value, "id"));
    facts.provides = paths_in(jsonutil::member(value, "provides"), "");
    // The version asked for is dropped and the id alone is kept: {"lib-a": ">=2"} gives "lib-a".
    // The check thus asks whether a mod is there, not which version it has.
    facts.depends = sorted_keys(jsonutil::member(value, "depends"), [](const Json&) { return true; });
    // Only a break with every version of the other mod counts.
    facts.breaks = sorted_keys(jsonutil::member(value, "breaks"), [](const Json& v) { return v.is_string() && v.get_ref<const std::string&>() == "*"; });
    facts.loader = "fabric";
    return facts;
}

// Everything is read from under "quilt_loader". No breaks are taken from this format, so the list
// stays empty and these facts raise no "breaks" issue. Nested jars are added by read_facts, not
// here.
Facts quilt_facts(const Json& value) {
    const Json& loader = jsonutil::member(value, "quilt_loader");
    Facts facts;
    facts.id = jsonutil::text_or_empty(jsonutil::member(loader, "id"));
    facts.provides = quilt_ids(jsonutil::member(loader, "provides"));
    facts.depends = quilt_ids(jsonutil::member(loader, "depends"));
    facts.loader = "quilt";
    return facts;
}

// A line scanner rather than a TOML parser. It gathers the keys of one [[dependencies...]] table
// and decides on it when the next header or the end of the text comes, so the keys may stand in
// any order. For example, modId="bar" followed by mandatory=true under [[dependencies.foo]] gives
// "bar".
std::vector<std::string> toml_depends(std::string_view text) {
    std::vector<std::string> out;
    bool in_dependency = false;
    bool required = false;
    std::string mod_id;
    const auto end_dependency = [&] {
        // A table that says neither "mandatory" nor "type" counts as optional, because required
        // starts out false and is reset after each table.
        if (required && !mod_id.empty()) out.push_back(mod_id);
        required = false;
        mod_id.clear();
    };
    for (std::string_view line : text::split_lines(text)) {
        line = text::trim_unicode(line);
        if (line.starts_with('[')) {
            // The table before must be closed first: its id and flag would otherwise leak into the
            // one that starts here.
            end_dependency();
            in_dependency = line.starts_with("[[dependencies");
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!in_dependency || eq == std::string_view::npos) continue;
        const std::string_view key = text::trim_unicode(line.substr(0, eq));
        std::string_view value = line.substr(eq + 1);
        // Drops a trailing comment, then the loops below strip the quotes: ' "bar" # note' becomes
        // 'bar'. Without a '#', find gives npos and the whole rest of the line is kept.
        value = text::trim_unicode(value.substr(0, value.find('#')));
        while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
        // "mandatory" must be exactly true, while "type" matches "required" in any case. If a
        // table has both, the later line wins.
        if (key == "modId") mod_id = value;
        else if (key == "mandatory") required = value == "true";
        else if (key == "type") required = text::equal_ci(value, "required");
    }
    // No header follows the last table, so it is closed here.
    end_dependency();
    return out;
}

std::vector<std::string> nested_ids(zipfile::Reader& archive, const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& path : paths) {
        // The try sits inside the loop so that one bad nested jar costs only its own ids, not
        // those of the others.
        try {
            const auto entry = archive.find(path);
            if (!entry || entry->size > MAX_NESTED_BYTES) continue;
            // Counted while inflating as well: the declared size may lie.
            auto bytes = archive.read(path, MAX_NESTED_BYTES);
            if (!bytes) continue;
            const auto inner = zipfile::Reader::in_memory(std::move(*bytes));
            append(out, inner_ids(*inner));
        } catch (const std::exception&) {
            // Unreadable, too large or not a zip archive: it adds nothing.
        }
    }
    return out;
}

// The order of the blocks matters: the first loader found fills the top-level fields and the
// others go to `also` in the same order. for_loaders falls back on that first one.
std::optional<Facts> read_facts(zipfile::Reader& archive) {
    // A jar may be made for several loaders at once: each metadata file read counts.
    std::vector<Facts> found;
    if (auto value = json_entry(archive, "fabric.mod.json")) {
        Facts facts = fabric_facts(*value);
        // Ids of bundled jars count as provided, so a dependency shipped inside the jar isn't
        // reported as missing.
        append(facts.provides, nested_ids(archive, paths_in(jsonutil::member(*value, "jars"), "file")));
        found.push_back(std::move(facts));
    }
    if (auto value = json_entry(archive, "quilt.mod.json")) {
        Facts facts = quilt_facts(*value);
        append(facts.provides, nested_ids(archive, paths_in(jsonutil::member(jsonutil::member(*value, "quilt_loader"), "jars"), "")));
        found.push_back(std::move(facts));
    }
    if (auto toml = toml_entry(archive)) {
        Facts facts;
        // The facts are kept even when no id can be read, since the dependencies and the loader
        // still count; the id is then empty.
        if (auto info = mods::mods_toml_info(toml->first)) facts.id = std::move(info->id);
        facts.depends = toml_depends(toml->first);
        facts.loader = std::move(toml->second);
        if (auto jarjar = json_entry(archive, "META-INF/jarjar/metadata.json"))
            facts.provides = nested_ids(archive, paths_in(jsonutil::member(*jarjar, "jars"), "path"));
        found.push_back(std::move(facts));
    } else if (auto text = entry_text(archive, mods::MCMOD_INFO)) {
        // Forge mods up to 1.12.
        if (auto info = mods::mcmod_info(std::move(*text)))
            found.push_back(Facts{std::move(info->id), {}, std::move(info->required), {}, "forge"});
    }
    if (found.empty()) return std::nullopt;
    Facts first = std::move(found.front());
    // `also` stays absent for a jar of one loader, and so its key is left out of the cache form.
    if (found.size() > 1) {
        first.also.emplace();
        for (auto it = found.begin() + 1; it != found.end(); ++it)
            first.also->push_back({std::move(it->id), std::move(it->provides), std::move(it->depends),
                                   std::move(it->breaks), std::move(it->loader)});
    }
    return first;
}

namespace {

// Looks only at whether the entries exist. A jar whose metadata is present but unreadable gives
// false, so mods_check counts it as an enabled mod without facts and the missing rule doesn't run.
// The list has to cover the names read_facts looks for.
bool holds_no_metadata(zipfile::Reader& archive) {
    constexpr std::string_view KNOWN[] = {"fabric.mod.json", "quilt.mod.json", "META-INF/neoforge.mods.toml",
                                          "META-INF/mods.toml", mods::MCMOD_INFO};
    for (const std::string_view name : KNOWN)
        if (archive.find(name)) return false;
    return true;
}

// An entry that doesn't parse is treated like a missing one, so the callers read the jar again and
// overwrite it.
std::optional<Facts> cached_facts(const std::optional<fs::path>& cache) {
    if (cache)
        if (auto text = moddetails::read_cache(*cache)) return facts_from_text(*text);
    return std::nullopt;
}

}  // namespace

bool without_metadata(const fs::path& path) {
    try {
        zipfile::Reader archive(path);
        return holds_no_metadata(archive);
    } catch (const std::exception&) {
        // A file that can't be opened may still be a mod, so it isn't reported as lacking
        // metadata.
        return false;
    }
}

std::vector<std::string> loaders_of(const Facts& facts) {
    std::vector<std::string> out{facts.loader};
    if (facts.also)
        for (const LoaderFacts& other : *facts.also) out.push_back(other.loader);
    return out;
}

Facts for_loaders(const Facts& facts, const std::vector<std::string>& loaders) {
    const auto accepted = [&](const std::string& loader) { return std::ranges::find(loaders, loader) != loaders.end(); };
    // The jar's order decides, not the order of `loaders`: a jar for fabric then quilt gives its
    // quilt facts when only "quilt" is accepted, but its fabric facts when both are. When none
    // fits, the first loader stays, which lets issues report it as wrong.
    if (loaders.empty() || !facts.also || accepted(facts.loader)) return facts;
    for (const LoaderFacts& other : *facts.also)
        if (accepted(other.loader)) return Facts{other.id, other.provides, other.depends, other.breaks, other.loader, facts.also};
    return facts;
}

std::optional<Facts> facts_from_text(std::string_view text) {
    return jsonutil::parse_as<Facts>(text);
}

std::string facts_text(const Facts& facts) {
    // Invalid UTF-8 is replaced instead of making dump throw, so odd metadata can't break the
    // caching.
    return Json(facts).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Facts> facts_of(const fs::path& path) {
    const auto cache = moddetails::cache_file(path, CACHE_KIND);
    if (auto cached = cached_facts(cache)) return cached;
    std::optional<Facts> facts;
    try {
        zipfile::Reader archive(path);
        facts = read_facts(archive);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // `cache` is empty when the file gave no usable key; the facts are then returned without being
    // stored. Failures aren't stored either, so the next call tries the jar again.
    if (facts && cache) moddetails::store_cache(*cache, facts_text(*facts));
    return facts;
}

std::optional<mods::ModInfo> read_with_facts(const fs::path& path, JarRead& out) {
    const auto cache = moddetails::cache_file(path, CACHE_KIND);
    // The assignment is the test: cached facts end the work here, and `without_metadata` keeps its
    // default of false.
    if ((out.facts = cached_facts(cache))) return mods::read_mod_info(path);
    std::optional<zipfile::Reader> archive;
    try {
        archive.emplace(path);
    } catch (const std::exception&) {
        return std::nullopt;  // no facts, and not known to lack metadata
    }
    // Has a try of its own so that a failure in the facts still lets the list row be read from the
    // open archive below.
    try {
        out.facts = read_facts(*archive);
    } catch (const std::exception&) {
        out.facts.reset();
    }
    if (out.facts && cache) moddetails::store_cache(*cache, facts_text(*out.facts));
    // Asked only when there are no facts, as it tells a plain library from a mod whose metadata
    // couldn't be read.
    if (!out.facts) out.without_metadata = holds_no_metadata(*archive);
    return mods::read_mod_info(*archive);
}

}  // namespace modcheck
