// The records of the Modrinth API's answers (version 2), read with jsonpull::read<T>(body), T
// being one of the answer shapes: std::vector<Project>, std::vector<Version>, SearchResult,
// VersionFiles, Teams, std::vector<Organization>, and LookedMap for the lookup file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/jsonutil_fields.hpp"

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
    std::optional<std::string> project_id;  // not written when absent
    bool operator==(const Version&) const = default;
    static constexpr std::string_view NAME = "modrinth::Version";
    static constexpr auto FIELDS =
        jsonutil::fields(field("id", &Version::id, Rule::required), field("version_number", &Version::version_number),
                         field("version_type", &Version::version_type), field("files", &Version::files),
                         field("dependencies", &Version::dependencies),
                         field("project_id", &Version::project_id, Rule::skip_none));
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

}  // namespace modrinth
