// The launcher's client of the Modrinth API (version 2): projects and versions with the choice
// of a version, the loader names of an instance, search facets and query encoding; bulk
// lookups by slug with a six-hour cache in modrinth-lookups.json, and lookups by file hash.
// The answer records are in catalog/modrinth_records.hpp, the built-in catalogues in
// catalog/modrinth_catalogue.hpp.
#pragma once
#include <chrono>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/modrinth_records.hpp"

namespace modrinth {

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

}  // namespace modrinth
