// The launcher's client of the Modrinth API (version 2): the answer records and their readers,
// projects and versions with the choice of a version, the loader names of an instance, search
// facets and query encoding; bulk lookups by slug with a six-hour cache in
// modrinth-lookups.json, and lookups by file hash; the built-in catalogues of optimization
// mods and extras with their commands.
//
// Records read from answers with jsonpull::read<T>(body), T being one of the answer shapes:
// std::vector<Project>, std::vector<Version>, SearchResult, VersionFiles, Teams,
// std::vector<Organization>, and LookedMap for the lookup file.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/commands.hpp"
#include "core/jsonutil.hpp"

namespace modrinth {

using jsonutil::field;
using jsonutil::Rule;

struct Project {
    std::string id;
    std::string slug;
    std::string title;
    std::string description;
    std::optional<std::string> icon_url;
    std::string team;
    std::optional<std::string> organization;
    std::uint64_t downloads = 0;
    std::vector<std::string> game_versions;
    std::vector<std::string> loaders;
    bool operator==(const Project&) const = default;
    static constexpr std::string_view NAME = "modrinth::Project";
    static constexpr auto FIELDS = jsonutil::fields(
        field("id", &Project::id, Rule::required), field("slug", &Project::slug, Rule::required),
        field("title", &Project::title, Rule::required), field("description", &Project::description),
        field("icon_url", &Project::icon_url), field("team", &Project::team), field("organization", &Project::organization),
        field("downloads", &Project::downloads), field("game_versions", &Project::game_versions),
        field("loaders", &Project::loaders));
};

// A file's digests: SHA-1 only, the one the program checks downloads against.
struct Hashes {
    std::optional<std::string> sha1;
    bool operator==(const Hashes&) const = default;
    static constexpr std::string_view NAME = "modrinth::Hashes";
    static constexpr auto FIELDS = jsonutil::fields(field("sha1", &Hashes::sha1));
};

struct VersionFile {
    std::string url;
    std::string filename;
    bool primary = false;
    Hashes hashes;
    std::optional<std::uint64_t> size;  // bounds the download; not written when absent
    bool operator==(const VersionFile&) const = default;
    static constexpr std::string_view NAME = "modrinth::VersionFile";
    static constexpr auto FIELDS =
        jsonutil::fields(field("url", &VersionFile::url, Rule::required), field("filename", &VersionFile::filename, Rule::required),
                         field("primary", &VersionFile::primary), field("hashes", &VersionFile::hashes, Rule::required),
                         field("size", &VersionFile::size, Rule::skip_none));
};

struct Dependency {
    std::optional<std::string> project_id;
    std::string dependency_type;
    bool operator==(const Dependency&) const = default;
    static constexpr std::string_view NAME = "modrinth::Dependency";
    static constexpr auto FIELDS =
        jsonutil::fields(field("project_id", &Dependency::project_id), field("dependency_type", &Dependency::dependency_type));
};

// Also the cached form: written compactly with all its keys, a missing digest or project as null.
struct Version {
    std::string id;
    std::string version_number;
    std::string version_type;
    std::vector<VersionFile> files;
    std::vector<Dependency> dependencies;
    bool operator==(const Version&) const = default;
    static constexpr std::string_view NAME = "modrinth::Version";
    static constexpr auto FIELDS =
        jsonutil::fields(field("id", &Version::id, Rule::required), field("version_number", &Version::version_number),
                         field("version_type", &Version::version_type), field("files", &Version::files),
                         field("dependencies", &Version::dependencies));
};

// The file of a version that is fetched: its first primary file, else its first; null for none.
const VersionFile* chosen_file(const Version& version);

struct SearchHitRaw {
    std::string project_id;
    std::string slug;
    std::string title;
    std::string description;
    std::optional<std::string> icon_url;
    std::uint64_t downloads = 0;
    bool operator==(const SearchHitRaw&) const = default;
    static constexpr std::string_view NAME = "modrinth::SearchHitRaw";
    static constexpr auto FIELDS = jsonutil::fields(
        field("project_id", &SearchHitRaw::project_id, Rule::required), field("slug", &SearchHitRaw::slug, Rule::required),
        field("title", &SearchHitRaw::title, Rule::required), field("description", &SearchHitRaw::description),
        field("icon_url", &SearchHitRaw::icon_url), field("downloads", &SearchHitRaw::downloads));
};

struct SearchResult {
    std::vector<SearchHitRaw> hits;
    bool operator==(const SearchResult&) const = default;
    static constexpr std::string_view NAME = "modrinth::SearchResult";
    static constexpr auto FIELDS = jsonutil::fields(field("hits", &SearchResult::hits));
};

// The version a file hash belongs to.
struct HashVersion {
    std::string id;
    std::string project_id;
    bool operator==(const HashVersion&) const = default;
    static constexpr std::string_view NAME = "modrinth::HashVersion";
    static constexpr auto FIELDS =
        jsonutil::fields(field("id", &HashVersion::id, Rule::required), field("project_id", &HashVersion::project_id, Rule::required));
};

struct TeamUser {
    std::string username;
    bool operator==(const TeamUser&) const = default;
    static constexpr std::string_view NAME = "modrinth::TeamUser";
    static constexpr auto FIELDS = jsonutil::fields(field("username", &TeamUser::username, Rule::required));
};

struct TeamMember {
    std::string team_id;
    std::string role;
    std::int64_t ordering = 0;
    TeamUser user;
    bool operator==(const TeamMember&) const = default;
    static constexpr std::string_view NAME = "modrinth::TeamMember";
    static constexpr auto FIELDS =
        jsonutil::fields(field("team_id", &TeamMember::team_id, Rule::required), field("role", &TeamMember::role),
                         field("ordering", &TeamMember::ordering), field("user", &TeamMember::user, Rule::required));
};

struct Organization {
    std::string id;
    std::string name;
    bool operator==(const Organization&) const = default;
    static constexpr std::string_view NAME = "modrinth::Organization";
    static constexpr auto FIELDS =
        jsonutil::fields(field("id", &Organization::id, Rule::required), field("name", &Organization::name, Rule::required));
};

// One remembered lookup: when it was made (milliseconds since the Unix epoch) and what it
// found (none when no version fitted).
struct Looked {
    std::uint64_t at = 0;
    std::optional<Version> version;
    bool operator==(const Looked&) const = default;
    static constexpr std::string_view NAME = "modrinth::Looked";
    static constexpr auto FIELDS = jsonutil::fields(field("at", &Looked::at, Rule::required), field("version", &Looked::version));
};

// Answer shapes that aren't one record or a list of one.
using VersionFiles = std::unordered_map<std::string, HashVersion>;  // by hash as written
using Teams = std::vector<std::vector<TeamMember>>;
using LookedMap = std::unordered_map<std::string, Looked>;  // by lookup key

// The API's base address, without a trailing "/".
std::string base();

// Percent-encodes a query value or path segment: letters, digits and "-._~" stay, every
// other byte becomes "%XX".
std::string encode(std::string_view text);

// The Modrinth loader names whose files fit an instance with `loader` (none for the standard
// instance) on the Minecraft version of key `mc`.
std::vector<std::string> loaders_of(const std::optional<std::string>& loader, std::string_view mc);

// Facet groups of a search: the project type, the shader categories or one group of loader
// categories, then the game version of `mc` when it holds more than white space.
std::vector<std::vector<std::string>> search_facets(std::string_view kind, const std::vector<std::string>& loaders,
                                                    const std::optional<std::string>& mc);

// The first release of the list, else its first version, else none.
std::optional<Version> choose(const std::vector<Version>& versions);

// Projects by id or slug, as the answer lists them: 3 attempts, 600 ms and 1,200 ms apart.
std::vector<Project> projects(const std::vector<std::string>& ids);
// The same with `timeout` on each attempt, and 2 attempts 400 ms apart.
std::vector<Project> projects_within(const std::vector<std::string>& ids, std::chrono::milliseconds timeout);

// A project's versions for those loaders and the game version of `mc`, as the answer lists them.
std::vector<Version> versions(std::string_view project, const std::vector<std::string>& loaders, std::string_view mc);
// The version to install: choose() over versions(); none at once when there are no loaders.
std::optional<Version> best_version_for(std::string_view project, std::string_view mc, const std::vector<std::string>& loaders);
// choose() over the project's versions for those loaders, whatever their game version.
std::optional<Version> newest_any_version(std::string_view project, const std::vector<std::string>& loaders);

// A bulk lookup's answer for one slug: a version, none (nothing fits), or a failure sentence.
using Outcome = std::expected<std::optional<Version>, std::string>;

// "{game version}|{loaders joined by ,}|{slug}".
std::string looked_key(std::string_view slug, const std::vector<std::string>& loaders, std::string_view mc);
// modrinth-lookups.json; empty when it is missing or unreadable as a whole.
LookedMap load_looked();

// Each distinct slug's version for the game version of `mc` and those loaders. Lookups younger
// than six hours are taken from modrinth-lookups.json; the rest are fetched 8 at a time (6 s
// limits for slugs in `known`, 25 s for others, 2 attempts) and remembered. A slug whose fetch
// failed keeps its remembered answer of any age. Never fails as a whole.
std::unordered_map<std::string, Outcome> lookup_many(const std::vector<std::string>& slugs, std::string_view mc,
                                                     const std::vector<std::string>& loaders, const std::set<std::string>& known);

// The versions Modrinth knows those digests of, by lower-case digest; asked 400 at a time.
VersionFiles version_files(const std::vector<std::string>& hashes, std::string_view algorithm);

// One page of 20 projects for the words and facet groups, in Modrinth's order; the words go
// as given (callers trim them). Retried as net::get_json does.
SearchResult search_mods(std::string_view query, const std::vector<std::vector<std::string>>& facets);

// Whether a file may be installed: it carries a SHA-1 of 40 hexadecimal digits to check the
// download against, and its address is one that endpoints::secure_address accepts.
bool verifiable(const VersionFile& file);
// The refusal of a file that isn't verifiable.
inline constexpr std::string_view UNVERIFIABLE = "This Modrinth file can't be verified, so it can't be installed safely.";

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
