// Server templates: zips of template.json and the server's files under server/, from the
// launcher service's list or a file, and moving a template-made server to its template's newest
// version before a start.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/jsonutil_value.hpp"
#include "hosting/hosting.hpp"

namespace hosting {

namespace fs = std::filesystem;

// What a template's entry in the service's list and its own template.json both say of it.
struct TemplateFacts {
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    std::string mc;
    std::string loader;
    std::optional<std::uint32_t> java;
    std::optional<std::uint32_t> minRamMb;
    std::optional<std::uint32_t> recommendedRamMb;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &TemplateFacts::id, jsonutil::Rule::required),
        jsonutil::field("name", &TemplateFacts::name, jsonutil::Rule::required),
        jsonutil::field("version", &TemplateFacts::version, jsonutil::Rule::required),
        jsonutil::field("description", &TemplateFacts::description),
        jsonutil::field("mc", &TemplateFacts::mc, jsonutil::Rule::required),
        jsonutil::field("loader", &TemplateFacts::loader, jsonutil::Rule::required),
        jsonutil::field("java", &TemplateFacts::java),
        jsonutil::field("minRamMb", &TemplateFacts::minRamMb),
        jsonutil::field("recommendedRamMb", &TemplateFacts::recommendedRamMb));
};

struct TemplateListing : TemplateFacts {
    static constexpr std::string_view NAME = "TemplateListing";
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;
    std::optional<Json> updated;

    static constexpr auto FIELDS = std::tuple_cat(TemplateFacts::FIELDS, jsonutil::fields(
        jsonutil::field("size", &TemplateListing::size),
        jsonutil::field("sha256", &TemplateListing::sha256),
        jsonutil::field("updated", &TemplateListing::updated)));
};

struct TemplateList {
    static constexpr std::string_view NAME = "TemplateList";
    std::vector<TemplateListing> templates;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("templates", &TemplateList::templates));
};

struct TemplateDownload {
    static constexpr std::string_view NAME = "TemplateDownload";
    std::string url;
    std::string path;
    std::optional<std::string> sha512;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("url", &TemplateDownload::url, jsonutil::Rule::required),
        jsonutil::field("path", &TemplateDownload::path, jsonutil::Rule::required),
        jsonutil::field("sha512", &TemplateDownload::sha512));
};

struct TemplateMeta : TemplateFacts {
    static constexpr std::string_view NAME = "TemplateMeta";
    std::vector<TemplateDownload> downloads;
    std::map<std::string, Json> properties;  // by key, byte order

    static constexpr auto FIELDS = std::tuple_cat(TemplateFacts::FIELDS, jsonutil::fields(
        jsonutil::field("downloads", &TemplateMeta::downloads),
        jsonutil::field("properties", &TemplateMeta::properties)));
};

// What one template may write in all: reaching it fails the extraction.
inline constexpr std::uint64_t TEMPLATE_LIMIT = std::uint64_t{1} << 33;  // 8 GiB

// 2 to 40 characters, each a-z, 0-9 or "-".
bool valid_template_id(std::string_view id);
// "vanilla", "paper", "purpur", "fabric" or "neoforge", exactly.
bool known_loader(std::string_view loader);

// The checked template.json of a template zip. Throws the failure with its causes (messages
// the page shows with their chain); blocking.
TemplateMeta read_template(const fs::path& zip);
// Version a newer than b: the first three pieces split at "." and "-" compared as numbers;
// false when either isn't readable.
bool template_newer(std::string_view a, std::string_view b);
// The text as a relative path of plain components ("." dropped, "/" repeated or trailing
// ignored); nothing for an empty text, one with ":", a leading "/", a ".." or no component.
std::optional<fs::path> safe_rel(std::string_view rel);

// Writes the files under server/ of the zip into `dest`, each through the zip reader's safe
// extraction; links, unsafe names and a top-level eula.txt are skipped. Reaching `limit` bytes
// in all throws UserError "The template is too large.". Blocking.
void extract_template(const fs::path& zip, const fs::path& dest, std::uint64_t limit = TEMPLATE_LIMIT);
// Lays the template's files over a server: jar files replace the server's, other files are
// added only where nothing is (a link counts); nothing is deleted. Staged in
// ".template-update", which is gone afterwards either way. Blocking.
void apply_template_files(const fs::path& zip, const fs::path& server, std::uint64_t limit = TEMPLATE_LIMIT);
// Fetches url once into dest (through dest's ".part", renamed only when whole and matching)
// with its SHA-512 checked against `sha512` (any letter case; none or empty: no check).
// Throws "{file} didn't match its checksum", or the transfer's failure. Blocking.
void download_sha512(const std::string& url, const fs::path& dest, const std::optional<std::string>& sha512);

// The launcher service's template list, as it sends it.
std::string template_list_url();
// The first listing whose "id" is `id`, byte for byte; none when there is no such listing.
const TemplateListing* find_listing(const TemplateList& list, std::string_view id);
// Fetches the listing's template zip from the launcher service into `zip`, checked against the
// listing's SHA-256 when that has 64 digits, else its size. Blocking; throws.
void download_listed_template(const TemplateListing& listing, const fs::path& zip);
// Fetches each of the template's "downloads" into the server folder with download_sha512, in
// order; `before` is told of each (position, count) first. The first failure ends it, files
// fetched before it stay; UserError "A template download has an invalid path." for a path
// safe_rel refuses. Blocking.
void fetch_template_downloads(const TemplateMeta& meta, const fs::path& server,
                              const std::function<void(std::size_t, std::size_t, const TemplateDownload&)>& before = {});

// --- Moving a template-made server to its template's newest version before a start

// How long the template list may take before a start goes on without the update.
inline constexpr std::chrono::milliseconds TEMPLATE_LIST_LIMIT = std::chrono::seconds(5);

// The record as saved after laying the service's newer version of its template over the
// server; nothing when there is nothing to change. Throws the failure with its causes, which
// never stops the start. Blocking.
std::optional<ServerConfig> update_template(const ServerConfig& config,
                                            std::chrono::milliseconds list_limit = TEMPLATE_LIST_LIMIT);

}  // namespace hosting
