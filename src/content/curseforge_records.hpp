// The records of the answers of CurseForge through the launcher service's proxy.
//
// Answers are read strictly and whole (jsonpull): keys a record doesn't list are skipped and may
// repeat; a listed key given twice, null where no value is optional, a whole number in another
// form or out of range, or a missing required key makes the whole answer invalid.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/jsonpull_reader.hpp"
#include "core/jsonutil_fields.hpp"
#include "core/jsonutil_value.hpp"

namespace curseforge {

using jsonutil::field;
using jsonutil::Rule;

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
    static void into(Reader& r, curseforge::FileList& out);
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

}  // namespace curseforge
