// What an import makes of a pack: the kind of instance, the files it downloads or leaves to the
// user's hand, and how each download is checked.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "pack/instance_pack_read.hpp"

namespace net {
enum class HashKind;
struct Download;
}
namespace curseforge {
struct BatchFile;
}

namespace instance_pack {

using jsonutil::field;
using jsonutil::Rule;

// --- Import rules

// The kind of instance an import makes.
struct Target {
    // The standard instance: Fabric with the launcher's own mod and its base mods.
    struct Quarven {
        bool operator==(const Quarven&) const = default;
    };
    // A profile with this loader and loader version.
    struct Profile {
        std::string loader;
        std::optional<std::string> version;
        bool operator==(const Profile&) const = default;
    };
    std::variant<Quarven, Profile> kind;

    const Profile* profile() const { return std::get_if<Profile>(&kind); }
    // For the log: Quarven, or Profile { loader: "forge", version: Some("47.2.0") } (None
    // without a version).
    std::string text() const;
    bool operator==(const Target&) const = default;
};

// What an import makes of the pack. `listed`: the launcher service lists the pack's Minecraft
// version. An instance record in the extras that names a loader wins; one exported from a
// standard instance stays one unless asked for a profile; else only a listed Fabric Modrinth
// pack, not asked for a profile, becomes a standard instance.
Target target_of(const Pack& pack, bool asProfile, bool listed);
// False only for a file whose env maps "client" to exactly "unsupported".
bool client_wants(const IndexFile& file);
// "mods/{file}", ASCII lower-cased, of every launcher-supplied file of the extras that isn't a
// resource or shader pack: the index files the launcher installs itself.
std::set<std::string> launcher_links(const std::optional<Extras>& extras);
// Switches off again (".disabled") the launcher-supplied mods the exported instance had off.
// Never fails: a missing file or a failed move is passed over. Blocking.
void apply_disabled(std::string_view mc, const std::vector<BuiltinMod>& builtin);
// Deletes the jars of mc's mods folder whose mod id (norm_id) is that of one of the launcher's
// own mods, never one of those; answers the names deleted, in listing order. Never fails.
// Blocking.
std::vector<std::string> drop_duplicate_mods(std::string_view mc);

// A file to download: from url to path (relative to the instance folder), as `file` says.
struct DownloadJob {
    std::string url;
    std::string path;
    IndexFile file;
    bool operator==(const DownloadJob&) const = default;
};

// One file the user has to fetch by hand; the entries of .quarven-manual.json.
struct ManualFile {
    std::uint64_t fileId = 0;
    std::uint64_t modId = 0;  // 0 when unknown
    std::string name;
    std::string fileName;  // empty for a missing entry
    std::string url;       // the page to fetch it from
    std::optional<std::string> sha1;
    std::optional<std::string> folder;  // "mods", "resourcepacks" or "shaderpacks"; none is mods
    std::uint64_t size = 0;
    bool missing = false;  // CurseForge doesn't know it; never matched, never left
    bool operator==(const ManualFile&) const = default;
    static constexpr std::string_view NAME = "instance_pack::ManualFile";
    static constexpr auto FIELDS = jsonutil::fields(
        field("fileId", &ManualFile::fileId, Rule::required), field("modId", &ManualFile::modId, Rule::required),
        field("name", &ManualFile::name, Rule::required), field("fileName", &ManualFile::fileName, Rule::required),
        field("url", &ManualFile::url, Rule::required), field("sha1", &ManualFile::sha1),
        field("folder", &ManualFile::folder), field("size", &ManualFile::size, Rule::required),
        field("missing", &ManualFile::missing));
};

struct CfJobs {
    std::vector<DownloadJob> jobs;
    std::vector<ManualFile> manual;
};
// The downloads and hand downloads of a CurseForge pack's required files, in manifest order,
// each fileID once. Throws UserError for the first file without a known folder, with an unsafe
// path, or with an allowed link but no SHA-1; nothing gathered is kept then.
CfJobs cf_jobs(const std::vector<CfManifestFile>& manifest, const std::vector<curseforge::BatchFile>& batch);

// The digest a download is checked against: the SHA-512 when it is 128 hexadecimal digits,
// else the SHA-1 when it is 40, lower-cased; none otherwise.
struct Digest {
    net::HashKind kind;
    std::string hex;
};
std::optional<Digest> digest_of(const Hashes& hashes);
// The download of one pack file: its digest_of, its size unless 0. Callers that need a
// checksum refuse a file without one before they come here.
net::Download download_of(const std::string& url, const std::filesystem::path& target, const IndexFile& file);

}  // namespace instance_pack
