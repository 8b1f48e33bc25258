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

#include "catalog/modrinth_records.hpp"
#include "core/jsonutil_fwd.hpp"

namespace mods {
class ContentRun;
struct ModEntry;
}
namespace curseforge {
struct BatchFile;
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
    // The Modrinth project id, "cf:" and the CurseForge project id, or the source a pack's
    // added list gives.
    std::string source;
    std::optional<std::string> version;  // the Modrinth version id, or the CurseForge file id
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
// The project and version a Modrinth file CDN address names:
// /data/{project}/versions/{version}/..., the host compared without trailing dots in ASCII
// lower case, both ids made only of ASCII letters, digits and "+-._".
std::optional<std::pair<std::string, std::string>> ids_from_url(std::string_view url);

// One record per placed file whose digest (SHA-512 first, then SHA-1, lower-cased) is found,
// else whose address names its project (ids_from_url), in the files' order; name and icon from
// `infos` when the project is there.
std::vector<Record> modrinth_records(const std::vector<PackFile>& files, const FoundVersions& found,
                                     const ProjectInfos& infos);

// One record per file of a CurseForge batch answer that has a project (modId not 0) and a
// place in its folder: source "cf:{modId}", version the file id, name the trimmed modName.
std::vector<Record> curseforge_records(const std::vector<curseforge::BatchFile>& files);

// The record of one entry of a pack's added list: a mod file ("mods/{file}" has a place) whose
// source is letters, digits, "-" and "_", or "cf:" and a whole number of 64 bits ("+" allowed).
std::optional<Record> record_of_added(std::string_view source, std::string_view file, const std::optional<std::string>& name);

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

// Everything that follows a pack import, under the import's content run: notes the pack's
// added list and its CurseForge files first, then looks the pack's files up, then the jars
// still unmanaged. Writes .quarven-identified when every lookup succeeded (and every note was
// saved) and logs "Import into {mc}: {n} file(s) identified". Never fails.
void after_import(std::string_view mc, const std::vector<Record>& added, const std::vector<curseforge::BatchFile>& batch,
                  const std::vector<PackFile>& files, const mods::ContentRun& held);

// The command mods_identify: looks the jars of mc's mods folder that no entry claims up on
// Modrinth, once per instance, and notes the known ones; answers the mod list when it noted
// any, else null.
std::optional<std::vector<mods::ModEntry>> mods_identify(std::string_view mc);

}  // namespace packmods
