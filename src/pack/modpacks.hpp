// The modpack browser: searching Modrinth and CurseForge for modpacks, listing a modpack's
// versions, and downloading a chosen version's pack file into modpack-downloads/ for the pack
// import.
//
// Modrinth's answers are read strictly and whole (jsonpull): keys a record doesn't list are
// skipped; a listed key given twice, a value of the wrong type (null only where a field is
// optional) or a missing required key makes the whole answer unreadable.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace modpacks {

using jsonutil::field;
using jsonutil::Rule;

// --- What the interface gets: every key written, absent values as null.

struct ModpackHit {
    std::string source;  // "modrinth" or "curseforge"
    std::string id;
    std::string slug;
    std::string name;
    std::string description;
    std::optional<std::string> author;
    std::optional<std::string> iconUrl;
    std::uint64_t downloads = 0;
    std::vector<std::string> mcVersions;  // oldest first
    std::vector<std::string> loaders;
    std::string url;
    std::optional<std::string> updated;
    bool operator==(const ModpackHit&) const = default;
    static constexpr auto FIELDS = jsonutil::fields(
        field("source", &ModpackHit::source), field("id", &ModpackHit::id), field("slug", &ModpackHit::slug),
        field("name", &ModpackHit::name), field("description", &ModpackHit::description),
        field("author", &ModpackHit::author), field("iconUrl", &ModpackHit::iconUrl),
        field("downloads", &ModpackHit::downloads), field("mcVersions", &ModpackHit::mcVersions),
        field("loaders", &ModpackHit::loaders), field("url", &ModpackHit::url), field("updated", &ModpackHit::updated));
};

struct ModpackSearch {
    bool available = true;  // false only when the CurseForge proxy is unavailable
    std::uint64_t total = 0;
    std::vector<ModpackHit> results;
    bool operator==(const ModpackSearch&) const = default;
    static constexpr auto FIELDS = jsonutil::fields(field("available", &ModpackSearch::available),
                                                    field("total", &ModpackSearch::total),
                                                    field("results", &ModpackSearch::results));
};

struct ModpackVersion {
    std::string id;
    std::string name;
    std::vector<std::string> mcVersions;
    std::vector<std::string> loaders;
    std::string date;
    std::string releaseType;
    std::uint64_t size = 0;
    std::optional<std::string> manualUrl;
    bool operator==(const ModpackVersion&) const = default;
    static constexpr auto FIELDS = jsonutil::fields(
        field("id", &ModpackVersion::id), field("name", &ModpackVersion::name),
        field("mcVersions", &ModpackVersion::mcVersions), field("loaders", &ModpackVersion::loaders),
        field("date", &ModpackVersion::date), field("releaseType", &ModpackVersion::releaseType),
        field("size", &ModpackVersion::size), field("manualUrl", &ModpackVersion::manualUrl));
};

struct ModpackDownload {
    std::optional<std::string> path;  // none when the pack must be fetched by hand
    std::string name;
    std::optional<std::string> manualUrl;
    bool operator==(const ModpackDownload&) const = default;
    static constexpr auto FIELDS =
        jsonutil::fields(field("path", &ModpackDownload::path), field("name", &ModpackDownload::name),
                         field("manualUrl", &ModpackDownload::manualUrl));
};

// --- Modrinth's answers, in its own keys.

struct MrHashes {
    std::optional<std::string> sha1;
    std::optional<std::string> sha512;
    static constexpr std::string_view NAME = "modpacks::MrHashes";
    static constexpr auto FIELDS =
        jsonutil::fields(field("sha1", &MrHashes::sha1), field("sha512", &MrHashes::sha512));
};

struct MrFile {
    std::string url;
    std::string filename;
    MrHashes hashes;
    std::uint64_t size = 0;
    bool primary = false;
    static constexpr std::string_view NAME = "modpacks::MrFile";
    static constexpr auto FIELDS = jsonutil::fields(
        field("url", &MrFile::url, Rule::required), field("filename", &MrFile::filename, Rule::required),
        field("hashes", &MrFile::hashes), field("size", &MrFile::size), field("primary", &MrFile::primary));
};

struct MrVersion {
    std::string id;
    std::string project_id;
    std::string name;
    std::string version_number;
    std::vector<std::string> game_versions;
    std::vector<std::string> loaders;
    std::string version_type;
    std::string date_published;
    std::vector<MrFile> files;

    // The first file named "*.mrpack" (any ASCII case) that is primary, else the first such
    // file; none without one.
    const MrFile* pack_file() const;

    static constexpr std::string_view NAME = "modpacks::MrVersion";
    static constexpr auto FIELDS = jsonutil::fields(
        field("id", &MrVersion::id, Rule::required), field("project_id", &MrVersion::project_id, Rule::required),
        field("name", &MrVersion::name), field("version_number", &MrVersion::version_number),
        field("game_versions", &MrVersion::game_versions), field("loaders", &MrVersion::loaders),
        field("version_type", &MrVersion::version_type), field("date_published", &MrVersion::date_published),
        field("files", &MrVersion::files));
};

struct MrHit {
    std::string project_id;
    std::string slug;
    std::string title;
    std::string description;
    std::optional<std::string> author;
    std::optional<std::string> icon_url;
    std::uint64_t downloads = 0;
    std::vector<std::string> versions;
    std::vector<std::string> categories;
    std::vector<std::string> display_categories;
    std::optional<std::string> date_modified;
    static constexpr std::string_view NAME = "modpacks::MrHit";
    static constexpr auto FIELDS = jsonutil::fields(
        field("project_id", &MrHit::project_id, Rule::required), field("slug", &MrHit::slug),
        field("title", &MrHit::title), field("description", &MrHit::description), field("author", &MrHit::author),
        field("icon_url", &MrHit::icon_url), field("downloads", &MrHit::downloads), field("versions", &MrHit::versions),
        field("categories", &MrHit::categories), field("display_categories", &MrHit::display_categories),
        field("date_modified", &MrHit::date_modified));
};

struct MrSearch {
    std::vector<MrHit> hits;
    std::uint64_t total_hits = 0;
    static constexpr std::string_view NAME = "modpacks::MrSearch";
    static constexpr auto FIELDS =
        jsonutil::fields(field("hits", &MrSearch::hits), field("total_hits", &MrSearch::total_hits));
};

// Where a Modrinth modpack's page is: this, "/modpack/" and its slug (or id).
inline constexpr std::string_view MODRINTH_SITE = "https://modrinth.com";
inline constexpr std::size_t QUERY_LIMIT = 100;
inline constexpr std::uint32_t OFFSET_LIMIT = 9000;
inline constexpr std::size_t NAME_LIMIT = 32;

// --- The small rules. Each throws UserError with its sentence.

// None for an absent or blank loader; else exactly "fabric", "quilt", "forge" or "neoforge"
// once trimmed, or "Unknown mod loader.".
std::optional<std::string> check_loader(const std::optional<std::string>& loader);
// None for an absent or blank value; else the trimmed text when it is a valid Minecraft
// version, or "That doesn't look like a Minecraft version.".
std::optional<std::string> check_mc_filter(const std::optional<std::string>& mc);
// An optional "+" and digits, above 0 and within 64 bits; else "That isn't a CurseForge
// modpack.". Nothing is trimmed.
std::uint64_t cf_id(std::string_view id);
// 1 to 64 ASCII letters, digits, "-" and "_"; else "That isn't a modpack.".
void safe_id(std::string_view id);

// Modrinth's index of a sort word: "downloads", "updated", else "relevance".
std::string modrinth_index(std::string_view sort);
// The proxy's sort of a sort word: "downloads", "updated", else "popularity".
std::string curseforge_sort(std::string_view sort);
// 2 "beta", 3 "alpha", the texts alpha and beta in any ASCII case; anything else "release".
std::string release_word(const Json& release_type);
// Valid Minecraft versions only, oldest first (a stable sort), neighbours that are equal once.
std::vector<std::string> sorted_versions(std::vector<std::string> versions);
// The loader words any of the texts names (ASCII case ignored), each once, in the order
// fabric, quilt, forge, neoforge.
std::vector<std::string> loader_tags(const std::vector<std::string>& texts);

// --- The commands' work. Blocking; each throws UserError with the sentence for the user.

ModpackSearch search(std::string_view source, std::string_view query, const std::optional<std::string>& mc,
                     const std::optional<std::string>& loader, std::string_view sort, std::uint32_t offset);
std::vector<ModpackVersion> versions(std::string_view source, std::string_view id, const std::optional<std::string>& mc,
                                     const std::optional<std::string>& loader);

// The data folder's modpack-downloads/.
std::filesystem::path downloads_dir();
// The names of the instances listed (the one an import fills left out). Blocking.
std::vector<std::string> taken_names();
// The name proposed for a new instance: control characters dropped, white space runs made one
// blank, "Modpack" when nothing is left, at most 32 characters; when an instance has it
// (trimmed, ASCII case ignored), numbered " 2" to " 999" within the 32.
std::string unique_name(std::string_view name, const std::vector<std::string>& taken);
// Fetches the pack file of a version into downloads_dir() under the pack job's claim, or finds
// the page to fetch it by hand.
ModpackDownload modpack_download(std::string_view source, std::string_view id, std::string_view version_id,
                                 std::string_view name);
// Deletes the file when it is a regular file directly in downloads_dir() (both resolved);
// anything else is left alone. Never fails.
void forget_download(std::string_view path);

}  // namespace modpacks
