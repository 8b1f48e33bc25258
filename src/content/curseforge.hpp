// CurseForge through the launcher service's proxy: the records of its answers and of what the
// CurseForge commands hand the interface, the proxy requests, and the choice of a project's
// file for an instance with the rules every CurseForge download shares (allowed hosts, the
// "cf:{id}" source, the hand-download page), the search and the install of content.
//
// Answers are read strictly and whole (jsonpull): keys a record doesn't list are skipped and may
// repeat; a listed key given twice, null where no value is optional, a whole number in another
// form or out of range, or a missing required key makes the whole answer invalid.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors.hpp"
#include "core/jsonpull.hpp"
#include "core/jsonutil.hpp"

namespace mods {
class ContentRun;
}

namespace curseforge {

using jsonutil::field;
using jsonutil::Rule;

// --- Answer records

namespace detail {
// The value of a JSON number written as a non-negative whole number (no fraction or exponent).
std::optional<std::uint64_t> whole_of(const Json& j);

// An absolute URL as libcurl reads it (the client that fetches it): the scheme and host with
// their ASCII letters lower-cased, the path as written (percent escapes kept; "/" at least).
struct UrlParts {
    std::string scheme;
    std::string host;  // empty when the URL has none
    std::string path;
};
std::optional<UrlParts> parse_url(const std::string& url);
}  // namespace detail

struct CfDependency {
    std::uint64_t modId = 0;
    Json type;  // 3 or "required" (any letter case) means required
    // The dependency must be installed with the file.
    bool required() const;
    static constexpr std::string_view NAME = "curseforge::CfDependency";
    static constexpr auto FIELDS = jsonutil::fields(field("modId", &CfDependency::modId, Rule::required),
                                                    field("type", &CfDependency::type));
};

// One file of a project's file list; every key has a default, so {} is a file.
struct CfFile {
    std::uint64_t fileId = 0;
    std::string name;
    std::optional<std::string> fileName;
    std::string version;
    std::string date;  // compared as plain text only
    std::uint64_t size = 0;
    std::vector<std::string> gameVersions;
    std::vector<std::string> loaders;
    std::optional<std::string> downloadUrl;
    std::optional<std::string> manualUrl;
    Json hashes;  // read only through sha1()
    std::vector<CfDependency> dependencies;
    Json releaseType;  // 1 or "release", 2 or "beta", 3 or "alpha" (release_rank)

    // 40 lower-case hexadecimal characters from `hashes`, or none.
    std::optional<std::string> sha1() const;
    // The name to store the file under: the trimmed fileName, else the last segment of the
    // download address percent-decoded, else the display name (possibly empty).
    std::string file_name() const;

    static constexpr std::string_view NAME = "curseforge::CfFile";
    static constexpr auto FIELDS = jsonutil::fields(
        field("fileId", &CfFile::fileId), field("name", &CfFile::name), field("fileName", &CfFile::fileName),
        field("version", &CfFile::version), field("date", &CfFile::date), field("size", &CfFile::size),
        field("gameVersions", &CfFile::gameVersions), field("loaders", &CfFile::loaders),
        field("downloadUrl", &CfFile::downloadUrl), field("manualUrl", &CfFile::manualUrl), field("hashes", &CfFile::hashes),
        field("dependencies", &CfFile::dependencies), field("releaseType", &CfFile::releaseType));
};

// A project's file list: an object holding "files" (absent: none; its other keys are not
// read), or a bare list. Read by trying the object form first, then the list.
struct FileList {
    struct Paged {
        std::vector<CfFile> files;
        static constexpr std::string_view NAME = "curseforge::FileList";
        static constexpr auto FIELDS = jsonutil::fields(field("files", &Paged::files));
    };
    using Plain = std::vector<CfFile>;

    std::variant<Paged, Plain> form;

    // The files of either form, in answer order.
    const std::vector<CfFile>& files() const;
    std::vector<CfFile> take_files() &&;
};

}  // namespace curseforge

namespace jsonpull {
// A file list by its first token: an object is the paged form, a list the plain one.
template <>
struct Pull<curseforge::FileList> {
    static void into(Reader& r, curseforge::FileList& out) {
        if (r.peek() == Reader::Token::array) out.form = read_value<curseforge::FileList::Plain>(r);
        else if (r.peek() == Reader::Token::object) out.form = read_value<curseforge::FileList::Paged>(r);
        else r.wrong_type("a file list (an object or a list)");
    }
};
}  // namespace jsonpull

namespace curseforge {

struct RawHit {
    std::uint64_t id = 0;
    std::string slug;
    std::string name;
    std::string summary;
    std::vector<Json> authors;
    std::optional<double> downloads;  // any JSON number, fractions included
    std::optional<std::string> icon;
    std::optional<std::string> updated;
    std::optional<std::string> url;
    static constexpr std::string_view NAME = "curseforge::RawHit";
    static constexpr auto FIELDS = jsonutil::fields(
        field("id", &RawHit::id, Rule::required), field("slug", &RawHit::slug), field("name", &RawHit::name),
        field("summary", &RawHit::summary), field("authors", &RawHit::authors), field("downloads", &RawHit::downloads),
        field("icon", &RawHit::icon), field("updated", &RawHit::updated), field("url", &RawHit::url));
};

struct RawSearch {
    std::vector<RawHit> results;
    std::uint64_t total = 0;
    static constexpr std::string_view NAME = "curseforge::RawSearch";
    static constexpr auto FIELDS =
        jsonutil::fields(field("results", &RawSearch::results), field("total", &RawSearch::total));
};

// One file of the batch lookup.
struct BatchFile {
    std::uint64_t fileId = 0;
    std::uint64_t modId = 0;
    std::string modName;
    std::string fileName;
    std::uint64_t size = 0;
    std::optional<std::string> downloadUrl;
    std::optional<std::string> manualUrl;
    std::optional<std::string> projectUrl;
    Json hashes;
    std::optional<std::uint32_t> classId;  // 6 mod, 12 resource pack, 6552 shader pack

    // By the rule of CfFile::sha1.
    std::optional<std::string> sha1() const;
    // Where the user fetches the file by hand: an https manualUrl (else, when there is no
    // manualUrl, an https projectUrl), otherwise the project's page on the website.
    std::string page() const;
    // "mods", "resourcepacks" or "shaderpacks" by classId, else by the file name's ending.
    std::optional<std::string> folder() const;

    static constexpr std::string_view NAME = "curseforge::BatchFile";
    static constexpr auto FIELDS = jsonutil::fields(
        field("fileId", &BatchFile::fileId, Rule::required), field("modId", &BatchFile::modId),
        field("modName", &BatchFile::modName), field("fileName", &BatchFile::fileName), field("size", &BatchFile::size),
        field("downloadUrl", &BatchFile::downloadUrl), field("manualUrl", &BatchFile::manualUrl),
        field("projectUrl", &BatchFile::projectUrl), field("hashes", &BatchFile::hashes),
        field("classId", &BatchFile::classId));
};

struct BatchAnswer {
    std::vector<BatchFile> files;         // the files CurseForge knows
    std::vector<std::uint64_t> missing;  // the asked ids it doesn't
    static constexpr std::string_view NAME = "curseforge::BatchAnswer";
    static constexpr auto FIELDS =
        jsonutil::fields(field("files", &BatchAnswer::files), field("missing", &BatchAnswer::missing));
};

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

// --- Proxy requests. Nothing is retried; each request has one limit on its whole exchange
// (30 s for a GET, 60 s for the batch POST) and an answer body of at most net::MAX_JSON_BYTES.
// Failures carry the address: "Couldn't reach {url}" (no answer), "Couldn't read the answer
// from {url}" (the body broke off) and "Unexpected answer from {url}" (too large or not the
// record), each with its cause.

// The launcher service's base address followed by "/v1/curseforge".
std::string proxy_base();
// The proxy base, `path`, and the pairs as a form-encoded query (none: no "?").
std::string proxy_url(std::string_view path, const std::vector<std::pair<std::string, std::string>>& query = {});

// A GET's outcome: the decoded 2xx body, or the proxy's 503 (CurseForge is unavailable
// through it), whose body isn't read.
template <typename T>
struct Answer {
    std::optional<T> ready;
    bool unavailable() const { return !ready; }
};

namespace detail {
// The body of a 2xx answer; none for a 503. Any other status throws "{path} answered {status}".
std::optional<std::string> get_body(const std::string& url);

// The body read as T, or "Unexpected answer from {url}" with the reader's error as its cause.
template <typename T>
T decode(const std::string& url, std::string_view body) {
    try {
        return jsonpull::read<T>(body);
    } catch (...) {
        errors::rethrow_with(fmt::format("Unexpected answer from {}", url));
    }
}
}  // namespace detail

// GET a complete proxy address and read a 2xx answer as T (FileList or RawSearch). Blocking.
template <typename T>
Answer<T> get(const std::string& url) {
    const auto body = detail::get_body(url);
    if (!body) return {};
    return {detail::decode<T>(url, *body)};
}

// The files of project `id` for the game version of `mc` (the key before its first "@") and,
// when given, the loader. A 503 is "CurseForge isn't available yet."; other errors of get pass
// through. Blocking.
std::vector<CfFile> files(std::uint64_t id, std::string_view mc, const std::optional<std::string>& loader);

// The files of these ids, asked 400 at a time in order, one request after another; an empty
// list asks nothing. A 503 is "CurseForge isn't available right now.", another status outside
// 2xx "The website answered {status} for the modpack's files."; the first failure ends the
// lookup. Blocking.
BatchAnswer batch_files(const std::vector<std::uint64_t>& ids);

inline constexpr std::size_t BATCH_SIZE = 400;
inline constexpr std::chrono::seconds GET_LIMIT{30};
inline constexpr std::chrono::seconds BATCH_LIMIT{60};

// --- File choice

// The Modrinth loader names an instance's mods must fit (modrinth::loaders_of over its record);
// none for an instance without a mod loader.
std::optional<std::vector<std::string>> cf_loaders(std::string_view mc);
// The CurseForge class of a content kind: "mod" 6, "shader" 6552, "modpack" 4471,
// "resourcepack" 12; anything else throws UserError "Unknown kind of content.".
std::uint32_t class_of(std::string_view kind);
// 1 release, 2 beta, 3 alpha or anything else.
unsigned release_rank(const Json& release_type);
// The best file for the game version (exact) and the wanted loaders (ASCII case ignored; an
// empty list asks nothing of loaders, and a file without loaders fits when "forge" is wanted):
// the most stable channel, then the greatest date text, then the earliest. Null for none.
const CfFile* pick_file(const std::vector<CfFile>& files, std::string_view version, const std::vector<std::string>& wanted);
// The file to install of project `id` for kind "mod" (asked loader by loader in cf_loaders'
// order until one gives a choice) or any other kind (asked without a loader); none when no
// file fits. A mod for an instance without a loader throws UserError "A Vanilla profile can't
// have mods."; errors of files() pass through. Blocking.
std::optional<CfFile> best_file(std::string_view mc, std::string_view kind, std::uint64_t id);
// Whether a download address may be fetched: https on the file CDN's domain or the website's
// domain, or a subdomain of either.
bool allowed_download(std::string_view url);
// The project id of a "cf:{decimal}" source.
std::optional<std::uint64_t> id_of(std::string_view source);
// The file's https manualUrl, else the project's page on the website.
std::string page_of(std::uint64_t id, const CfFile* file);
// The website's page of a project: CURSEFORGE_PAGES followed by "/projects/{id}".
std::string project_page(std::uint64_t id);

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

// For tests: the limits of the GET and batch requests in place of GET_LIMIT and BATCH_LIMIT
// (none restores them).
namespace test_hooks {
void set_limits(std::optional<std::chrono::milliseconds> get, std::optional<std::chrono::milliseconds> batch);
}  // namespace test_hooks

}  // namespace curseforge

