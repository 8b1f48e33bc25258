// CurseForge content for an instance: what the CurseForge commands hand the interface, the
// search and the install. The answers' records are in content/curseforge_records.hpp, the proxy
// requests in content/curseforge_requests.hpp, the choice of a file in
// content/curseforge_choice.hpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace mods {
class ContentRun;
}

namespace curseforge {

struct RawHit;  // content/curseforge_records.hpp
template <typename T>
struct Answer;  // content/curseforge_requests.hpp

using jsonutil::field;

// --- Records for the interface: every key written, absent texts as null.

struct CfHit {
    std::uint64_t id = 0;
    std::string slug;
    std::string name;
    std::string description;
    std::optional<std::string> iconUrl;
    std::uint64_t downloads = 0;
    std::vector<std::string> authors;
    std::optional<std::string> updated;
    std::string url;
    bool installed = false;
    static constexpr auto FIELDS = jsonutil::fields(
        field("id", &CfHit::id), field("slug", &CfHit::slug), field("name", &CfHit::name),
        field("description", &CfHit::description), field("iconUrl", &CfHit::iconUrl), field("downloads", &CfHit::downloads),
        field("authors", &CfHit::authors), field("updated", &CfHit::updated), field("url", &CfHit::url),
        field("installed", &CfHit::installed));
};

struct CfSearch {
    bool available = false;
    std::uint64_t total = 0;
    std::vector<CfHit> results;
    static constexpr auto FIELDS = jsonutil::fields(field("available", &CfSearch::available),
                                                    field("total", &CfSearch::total), field("results", &CfSearch::results));
};

struct CfManual {
    std::uint64_t modId = 0;
    std::string url;
    static constexpr auto FIELDS = jsonutil::fields(field("modId", &CfManual::modId), field("url", &CfManual::url));
};

struct CfInstall {
    std::vector<std::string> added;
    std::vector<CfManual> manual;
    static constexpr auto FIELDS =
        jsonutil::fields(field("added", &CfInstall::added), field("manual", &CfInstall::manual));
};

// --- Search

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The query of a proxy search, in this order: "q" (the query trimmed, cut to 100 characters),
// "classId", "index" (at most 9000), "pageSize" 20, "sort" (name, updated, downloads or
// popularity; anything else is popularity), "gameVersion" (the trimmed key before its "@",
// when one is given) and "loader" (required for "mod", sent for "modpack" when not empty).
// Throws UserError "Unknown kind of content." or, for a mod without a loader, "A Vanilla
// profile has no mod loader, so it can't have mods.".
QueryPairs search_params(std::string_view kind, const std::optional<std::string>& loader, const std::optional<std::string>& mc,
                         std::string_view query, std::string_view sort, std::uint32_t index);
// One page of a proxy search with these keys (form-encoded): its hits as rows, none marked
// installed, and its total; unavailable for a 503. Errors of get pass through. Blocking.
Answer<CfSearch> search_raw(const QueryPairs& keys);
// Round-robin over the lists (the first hit of each, then the second...), each project once,
// at its first place.
std::vector<RawHit> interleave(std::vector<std::vector<RawHit>> lists);
// The sources of .quarven-mods.json and the slugs of .quarven-packs.json: a project is
// installed when "cf:{id}" is among them.
std::set<std::string> added_sources(std::string_view mc);
// The interface's row of a hit: https icon and page only (else none and the project page),
// downloads as a whole number (negative 0, too large the largest), the authors' names.
CfHit hit_of(RawHit hit, const std::set<std::string>& installed);
// A plain name, or the "name" of an object, when it holds more than white space.
std::optional<std::string> author_name(const Json& value);
// The first page of CurseForge's mods, shader packs or resource packs for an instance, asked
// once per loader at the same time and merged into at most 20 rows with installed marks.
// A 503 answers available false. Throws UserError with the sentence; a failed request is
// logged as "cf_search: {error}".
CfSearch cf_search(std::string_view mc, std::string_view kind, std::string_view query);

inline constexpr std::size_t SEARCH_ROWS = 20;
inline constexpr std::size_t QUERY_LIMIT = 100;
inline constexpr std::uint32_t INDEX_LIMIT = 9000;

// --- Install

// The display name recorded with an install: trimmed, cut to 80 characters; empty is none.
std::optional<std::string> normalised_name(const std::optional<std::string>& name);
// Installs a CurseForge mod with the mods it requires, or a shader or resource pack, into the
// instance, holding its content run from the busy check to the end. Logs "Added CurseForge
// project {id} ({kind}) to {mc}: {n} file(s), {m} by hand". Throws UserError with the
// sentence.
CfInstall cf_install(std::string_view mc, std::string_view kind, std::uint64_t id, const std::optional<std::string>& name,
                     const std::optional<std::string>& icon_url);
// The mod and its required dependencies, breadth first; each file is checked (SHA-1, a .jar
// name) before anything is fetched and recorded as "user-launcher" once all are in place.
// Runs under the caller's content run of mc.
CfInstall install_mod(const std::optional<std::string>& name, std::string_view mc, std::uint64_t id, const mods::ContentRun& held);
// One pack file into its folder, recorded in .quarven-packs.json and followed up
// (packs::after_added). Runs under the caller's content run of mc.
CfInstall install_pack(const std::optional<std::string>& name, const std::optional<std::string>& icon_url, std::string_view mc,
                       std::string_view kind, std::uint64_t id, const mods::ContentRun& held);

inline constexpr std::size_t NAME_LIMIT = 80;

}  // namespace curseforge
