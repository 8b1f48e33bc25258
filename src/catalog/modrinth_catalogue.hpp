// The built-in catalogues of optimization mods and extras, looked up on Modrinth for an
// instance's game version, with their commands.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/modrinth_records.hpp"
#include "core/jsonutil_fields.hpp"

namespace commands {
class Table;
}

namespace modrinth {

// --- The built-in catalogues: Modrinth slugs compiled in, in the order they are shown. They are
// also the only slugs an instance's selections keep (the mods:: lists are made from these).

inline constexpr std::array<std::string_view, 8> OPTIMIZATION_SLUGS = {
    "sodium", "lithium", "ferrite-core", "entityculling", "immediatelyfast", "modernfix", "dynamic-fps", "krypton"};
// The first ones of OPTIMIZATION_SLUGS are the recommended ones.
inline constexpr std::size_t RECOMMENDED_OPTIMIZATIONS = 5;

// One fixed row of an extras table.
struct Candidate {
    std::string_view slug;
    std::string_view group;
    std::optional<std::string_view> impact;  // a shader pack's cost; none for the rest
};

inline constexpr std::array<Candidate, 6> EXTRA_MODS = {{
    {"simple-voice-chat", "useful", {}},
    {"mouse-tweaks", "useful", {}},
    {"lambdynamiclights", "looks", {}},
    {"visuality", "looks", {}},
    {"fallingleaves", "looks", {}},
    {"particle-rain", "looks", {}},
}};
inline constexpr std::array<Candidate, 8> EXTRA_SHADERS = {{
    {"makeup-ultra-fast-shaders", "shaders", "low"},
    {"sildurs-vibrant-shaders", "shaders", "low"},  // a second light pack beside Makeup's
    {"solas-shader", "shaders", "medium"},
    {"photon-shader", "shaders", "medium"},
    {"complementary-reimagined", "shaders", "medium"},
    {"bliss-shader", "shaders", "medium"},
    {"rethinking-voxels", "shaders", "heavy"},
    {"pegasus", "shaders", "heavy"},
}};
inline constexpr std::array<Candidate, 10> EXTRA_PACKS = {{
    {"enchant-icons-countxd", "resourcepacks", {}},
    {"enhanced-boss-bars", "resourcepacks", {}},
    {"even-better-enchants", "resourcepacks", {}},
    {"visual-armor-trims", "resourcepacks", {}},
    {"3d-crops", "resourcepacks", {}},
    {"animated-items", "resourcepacks", {}},
    {"crystal-pvp-lt3-essentials", "resourcepacks", {}},
    {"fast-better-grass", "resourcepacks", {}},
    {"new-glowing-ores", "resourcepacks", {}},
    {"bow-and-crossbow-charge-indicator", "resourcepacks", {}},
}};

// The slugs of a table, in its order.
template <std::size_t N>
constexpr std::array<std::string_view, N> slugs_of(const std::array<Candidate, N>& table) {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = table[i].slug;
    return out;
}

// One optimization row as the interface shows it.
struct OptMod {
    std::string slug;
    std::string name;         // the project's title, else the slug
    std::string description;  // empty without a project
    std::optional<std::string> iconUrl;
    bool available = false;   // a Fabric build exists for the key's game version
    bool recommended = false;
    bool operator==(const OptMod&) const = default;
    static constexpr auto FIELDS = jsonutil::fields(
        field("slug", &OptMod::slug), field("name", &OptMod::name), field("description", &OptMod::description),
        field("iconUrl", &OptMod::iconUrl), field("available", &OptMod::available),
        field("recommended", &OptMod::recommended));
};

// One extras row as the interface shows it.
struct Extra {
    std::string slug;
    std::string name;
    std::string description;
    std::optional<std::string> iconUrl;
    bool available = false;
    std::string kind;  // "mod", "shader" or "resourcepack"
    std::string group;
    std::optional<std::string> impact;
    std::optional<std::string> author;
    bool otherVersion = false;  // a resource pack built only for other game versions
    bool operator==(const Extra&) const = default;
    static constexpr auto FIELDS = jsonutil::fields(
        field("slug", &Extra::slug), field("name", &Extra::name), field("description", &Extra::description),
        field("iconUrl", &Extra::iconUrl), field("available", &Extra::available), field("kind", &Extra::kind),
        field("group", &Extra::group), field("impact", &Extra::impact), field("author", &Extra::author),
        field("otherVersion", &Extra::otherVersion));
};

struct Extras {
    std::vector<Extra> mods;
    std::vector<Extra> shaders;
    std::vector<Extra> resourcePacks;
    static constexpr auto FIELDS = jsonutil::fields(field("mods", &Extras::mods), field("shaders", &Extras::shaders),
                                                    field("resourcePacks", &Extras::resourcePacks));
};

// One row per optimization slug, enriched for the game version of `mc`; every failed request
// degrades rows (the slug as name, not available), so it never fails. Nothing is cached.
std::vector<OptMod> optimization_mods(std::string_view mc);
// One row per candidate in table order, looked up with the loaders of `kind` ("shader": iris,
// "resourcepack": minecraft, else fabric). Never fails.
std::vector<Extra> extra_list(std::span<const Candidate> candidates, std::string_view kind, std::string_view mc);
// Author names by project id: an organization's name, else the team's owner (lowest ordering
// first), else the member with the lowest ordering. Projects without a known author have no
// entry; failed requests give none. Never fails.
std::unordered_map<std::string, std::string> authors(const std::vector<Project>& projects);

void register_commands(commands::Table& table);

}  // namespace modrinth
