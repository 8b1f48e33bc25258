/*
 * Holds the table of mod loaders, orders loader versions, folds a loader's profile into a version
 * file and creates custom profiles. merged_for goes through merge_inherited, which leaves the
 * library and argument lists to the two helpers in detail; the Fabric merge uses these as well.
 * profile_create makes all its refusals about the input before it writes the record, and only then
 * creates the mods folder.
 */
#include "loader/loaders.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "account/api.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods_record.hpp"
#include "loader/loaders_lists.hpp"

namespace loaders {

namespace fs = std::filesystem;

namespace {

// Pairs of id and shown name, read by check_loader and display_name. The size has to match the
// rows: with too few, the rest would be empty pairs, and an empty name would pass check_loader.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> LOADERS{{
    {"vanilla", "Vanilla"}, {"fabric", "Fabric"}, {"quilt", "Quilt"}, {"forge", "Forge"}, {"neoforge", "NeoForge"}}};

}  // namespace

// Matches the id byte for byte, so "fabric" passes and "Fabric" is refused.
std::string check_loader(std::string_view name) {
    for (const auto& [id, shown] : LOADERS)
        if (id == name) return std::string(id);
    throw errors::UserError("Unknown mod loader.");
}

// Single dots are allowed, so ".." needs its own test: "0.16.9" passes, while "0..9" and "1/2"
// don't.
bool safe_version(std::string_view version) {
    if (version.empty() || version.size() > 64 || version.find("..") != std::string_view::npos) return false;
    return std::ranges::all_of(version, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.' || c == '_';
    });
}

// An unknown id falls back to "Vanilla" instead of throwing as check_loader does.
std::string_view display_name(std::string_view loader) {
    for (const auto& [id, shown] : LOADERS)
        if (id == loader) return shown;
    return "Vanilla";
}

// Splits at the first dash and lets the part before it decide; the suffixes count only when those
// are equal. So "1.0-beta" comes before "1.0", and "1.0-2-3" is read as "1.0" with the suffix
// "2-3". A bare trailing dash still makes a suffix, an empty one, and sorts "1.0-" before "1.0".
std::strong_ordering cmp_version(std::string_view a, std::string_view b) {
    const auto split = [](std::string_view v) -> std::pair<std::string_view, std::optional<std::string_view>> {
        const auto dash = v.find('-');
        if (dash == std::string_view::npos) return {v, std::nullopt};
        return {v.substr(0, dash), v.substr(dash + 1)};
    };
    const auto [base_a, suffix_a] = split(a);
    const auto [base_b, suffix_b] = split(b);
    if (const auto order = api::compare_mc(base_a, base_b); order != 0) return order;
    // A release is newer than its own pre-releases.
    if (!suffix_a && !suffix_b) return std::strong_ordering::equal;
    if (!suffix_a) return std::strong_ordering::greater;
    if (!suffix_b) return std::strong_ordering::less;
    return api::compare_mc(*suffix_a, *suffix_b);
}

// The rows are copied from the given list in its own order, so the result needs no sorting.
std::vector<GameVersion> in_mojang_order(const std::vector<GameVersion>& mojang,
                                         const std::function<bool(const GameVersion&)>& keep) {
    std::vector<GameVersion> out;
    for (const auto& row : mojang)
        if (keep(row)) out.push_back(row);
    return out;
}

namespace detail {

using jsonutil::find_member;

// The profile's [a] and the version's [b, c] give [a, b, c]; duplicates stay. A list that is
// missing or not an array counts as empty, so merged ends up with an array either way. Its old
// entries can be moved out because the list is replaced right after.
void put_libraries(Json& merged, const Json& profile) {
    const Json* own = find_member(profile, "libraries");
    Json libraries = own && own->is_array() ? *own : Json::array();
    if (const auto it = merged.find("libraries"); it != merged.end() && it->is_array())
        for (auto& library : *it) libraries.push_back(std::move(library));
    merged["libraries"] = std::move(libraries);
}

// Only "game" and "jvm" are carried over, each behind what merged already has: ["x"] and an extra
// ["y"] become ["x", "y"].
void append_arguments(Json& merged, const Json& profile_arguments) {
    for (const char* key : {"game", "jvm"}) {
        const Json* extra = find_member(profile_arguments, key);
        if (!extra || !extra->is_array()) continue;
        auto it = merged.find(key);
        if (it == merged.end()) it = merged.emplace(key, Json::array()).first;
        if (!it->is_array()) continue;  // not ours to repair; it gets nothing
        for (const auto& item : *extra) it->push_back(item);
    }
}

}  // namespace detail

// Starts from the version and lets the profile's keys replace its own, apart from the lists that
// are joined. When one side isn't an object, the other comes back as it is.
Json merge_inherited(const Json& version, const Json& profile) {
    if (!version.is_object()) return profile;
    if (!profile.is_object()) return version;
    Json merged = version;
    detail::put_libraries(merged, profile);
    std::vector<std::string> keys;
    for (const auto& [key, value] : profile.items()) keys.push_back(key);
    // Sorted so that the keys are applied in the same order however the profile holds them.
    std::ranges::sort(keys);
    for (const auto& key : keys) {
        // The libraries are joined already, and assigning them here would lose the version's. The
        // other three are not taken from the profile, so a "jar" of the version stays.
        if (key == "libraries" || key == "inheritsFrom" || key == "jar" || key == "_comment_") continue;
        const Json& value = profile.at(key);
        if (key == "arguments") {
            if (!value.is_object()) continue;
            Json& arguments = merged["arguments"];
            // Covers both a missing key, which the access above creates as null, and a value of
            // another type, which is replaced. fabric::merge leaves such a value alone.
            if (!arguments.is_object()) arguments = Json::object();
            detail::append_arguments(arguments, value);
        } else {
            merged[key] = value;
        }
    }
    // The copy may have brought the version's own "inheritsFrom"; the result is already merged and
    // names no parent.
    merged.erase("inheritsFrom");
    return merged;
}

// Without a profile the version comes back and id goes unused, even for Forge. With one, Forge and
// NeoForge get the given id, while the other loaders keep what the merge left there.
Json merged_for(std::string_view loader, const Json& version, const Json* profile, std::string_view id) {
    if (!profile) return version;
    Json merged = merge_inherited(version, *profile);
    if ((loader == "forge" || loader == "neoforge") && merged.is_object()) merged["id"] = std::string(id);
    return merged;
}

instances::InstanceEntry profile_create(std::string_view name_given, std::string_view loader_given,
                                        std::string_view mc_given, const std::optional<std::string>& loader_version,
                                        bool quarven_asked) {
    const std::string loader = check_loader(loader_given);
    const std::string mc(text::trim_unicode(mc_given));
    if (!gamefiles::valid_version(mc)) throw errors::UserError("That doesn't look like a Minecraft version.");
    const std::string name = instances::clean_name(name_given);

    std::vector<instances::InstanceEntry> extras;
    try {
        extras = tasks::run([] { return instances::list_extras(); }).get();
    } catch (...) {
        extras.clear();  // a lost listing counts as no instances
    }
    // Compared without regard to case or outer spaces, so a stored " My Pack" clashes with "my
    // pack".
    for (const auto& entry : extras)
        if (text::equal_ci(text::trim_unicode(entry.name), name))
            errors::user("There's already a profile called \"{}\". Pick another name.", name);

    std::optional<std::string> version;
    // For vanilla a given loader version is ignored and none is recorded; for the others a missing
    // one is refused just like a malformed one.
    if (loader != "vanilla") {
        if (loader_version) version = std::string(text::trim_unicode(*loader_version));
        if (!version || !safe_version(*version)) errors::user("Pick a {} version.", display_name(loader));
    }

    // Asked for with another loader, it is dropped without an error.
    const bool quarven = quarven_asked && loader == "fabric";
    if (quarven) {
        bool listed = false;
        try {
            const api::Latest latest = api::latest();
            listed = std::ranges::any_of(latest.assets, [&](const api::LatestAsset& a) { return a.mc == mc; });
        } catch (const std::exception&) {
            listed = false;  // no list is no listing
        }
        if (!listed) errors::user("Quarven isn't available for Minecraft {}.", mc);
    }

    const std::string id = instances::free_id(mc, name);
    mods::Instance record;
    record.name = name;
    record.loader = loader;
    record.loaderVersion = version;
    record.quarven = quarven;
    // No list and an empty list are different values in the record: the first is stored with
    // Quarven, the second without.
    if (quarven) record.optimizations.reset();
    else record.optimizations = std::vector<std::string>{};
    try {
        mods::save_instance(id, record);
    } catch (const std::exception& e) {
        errors::user("Couldn't save the profile: {}", errors::reason(e));
    }
    std::error_code ignored;
    // A failure is ignored, because the record is already saved and the profile exists without the
    // folder.
    fs::create_directories(paths::instance_dir(id) / "mods", ignored);
    paths::log(fmt::format("Created custom profile {} ({}): {} {}{}", id, name, display_name(loader),
                           version.value_or(""), quarven ? " with Quarven" : ""));
    return instances::InstanceEntry{id, mc, name, loader, version, quarven, false};
}

void register_commands(commands::Table& table) {
    // The arguments stand in the order of profile_create's parameters; a change to one needs the
    // same change to the other.
    table.task("profile_create", commands::page::api("profileCreate"), commands::Arg<std::string>{"name"},
               commands::Arg<std::string>{"loader"},
               commands::Arg<std::string>{"mc"}, commands::Opt<std::string>{"loaderVersion"}, commands::Arg<bool>{"quarven"},
               profile_create);
}

namespace {
const commands::Registration REG_LOADERS(register_commands);
}  // namespace

}  // namespace loaders
