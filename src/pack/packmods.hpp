// Which content files of an instance belong to a Modrinth project: files looked up by their
// digests, and the records that note them in the instance's managed-content list.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/modrinth.hpp"
#include "core/jsonutil.hpp"

namespace mods {
class ContentRun;
}

namespace packmods {

// One file of the instance to identify; in memory only.
struct PackFile {
    std::string path;  // relative to the instance folder, "/" between parts: "mods/x.jar"
    std::optional<std::string> sha1;    // hexadecimal, in its source's letter case
    std::optional<std::string> sha512;  // likewise
    std::optional<std::string> url;     // a download address of the file
    bool operator==(const PackFile&) const = default;
};

// The folders whose files are noted.
inline constexpr std::string_view KIND_MODS = "mods";
inline constexpr std::string_view KIND_RESOURCEPACKS = "resourcepacks";
inline constexpr std::string_view KIND_SHADERPACKS = "shaderpacks";

// One identified file, ready to be noted; in memory only.
struct Record {
    std::string kind;  // one of the KIND_ words
    std::string file;  // the name in that folder; a disabled mod's without ".disabled"
    std::string source;  // the Modrinth project id
    std::optional<std::string> version;  // the Modrinth version id
    std::optional<std::string> name;
    std::optional<std::string> icon;
    bool operator==(const Record&) const = default;
};

// Where a relative path lies: (kind, file) when it is exactly one folder and one file name: a
// ".jar" (or ".jar.disabled", named without ".disabled") in mods, a ".zip" in resourcepacks or
// shaderpacks; folder and endings compared in ASCII lower case, the name kept as written.
std::optional<std::pair<std::string, std::string>> place_of(std::string_view path);

// Versions found, by lower-case digest.
using FoundVersions = modrinth::VersionFiles;

// A project's display name and icon.
struct ProjectInfo {
    std::string title;
    std::optional<std::string> icon;
};
using ProjectInfos = std::unordered_map<std::string, ProjectInfo>;  // by project id

// The hash lookups: files with a place, by SHA-512 when they have one, else by SHA-1. A failed
// pass is logged ("Couldn't look up the pack's files on Modrinth: ...") and keeps nothing;
// `complete` answers whether every pass succeeded.
FoundVersions lookup(const std::vector<PackFile>& files, bool& complete);
// Names and icons of the records' projects, 100 ids a request; a failed request is logged
// ("Couldn't look up mod names: ...") and its projects stay without.
ProjectInfos project_infos(const std::vector<std::string>& project_ids);
// One record per placed file whose digest (SHA-512 first, then SHA-1, lower-cased) is found,
// in the files' order; name and icon from `infos` when the project is there.
std::vector<Record> modrinth_records(const std::vector<PackFile>& files, const FoundVersions& found,
                                     const ProjectInfos& infos);

struct Identified {
    std::vector<Record> records;
    bool complete = true;  // every hash lookup was answered
};
// lookup, then project_infos, then modrinth_records. Never fails: failures are logged.
Identified identify_files(const std::vector<PackFile>& files);

// The jars of mc's mods folder no entry claims (or one of kind "user"), as pack files
// "mods/{name without .disabled}" with their SHA-1; a jar that can't be read is left out.
// Blocking.
std::vector<PackFile> identify_unknown(std::string_view mc);

// What `apply` did: how many records were noted, and whether every one that should have been
// was saved (a caller that remembers the files as handled must not when one wasn't).
struct Applied {
    std::size_t noted = 0;
    bool saved = true;
};

// Notes the records whose file is in its folder and answers how many were noted; the caller
// holds mc's content run. Packs go into the pack record one by one, named by the record or by
// the file without its ".zip"; mods (their file or its ".disabled" form in mods/) in one go
// with mods::record_identified. Never fails: a pack that can't be noted is logged ("Couldn't
// note {file} in {mc}: ...") and a mod list that can't be written too ("Couldn't note the
// mods of {}: ..."); neither counts.
Applied apply(std::string_view mc, const std::vector<Record>& records, const mods::ContentRun& held);

// The command mods_identify: looks the jars of mc's mods folder that no entry claims up on
// Modrinth, once per instance, and notes the known ones; answers the mod list when it noted
// any, else null.
Json mods_identify(std::string_view mc);

}  // namespace packmods
