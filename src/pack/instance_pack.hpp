// Packs: the documents at a pack's root (modrinth.index.json, the launcher's quarven.json and
// a CurseForge manifest.json), the one pack job at a time with its cancel flags and its
// progress, opening a pack file within its limits, and the file and address helpers that pack
// export and import share.
//
// The documents are read whole and strictly (jsonpull): keys a record doesn't list are
// skipped; a listed key given twice, a value of the wrong type (null included, unless the
// field is optional), a number out of its field's range or text after the document makes it
// unreadable. They are written pretty-printed in one fixed shape.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "content/curseforge_records.hpp"
#include "content/curseforge_requests.hpp"
#include "core/jsonutil.hpp"
#include "core/progress.hpp"
#include "core/tasks.hpp"
#include "core/timing.hpp"
#include "pack/instance_pack_state.hpp"

namespace mods {
struct Instance;
}
namespace net {
enum class HashKind;
struct Download;
}
namespace curseforge {
struct BatchFile;
}
namespace zipfile {
class Reader;
}

namespace instance_pack {

using jsonutil::field;
using jsonutil::Rule;

// --- Documents

// The exportable parts of an instance, written as their names.
enum class PackItem { mods, resourcePacks, shaderPacks, servers, options, keybinds, worlds, screenshots, quarven, configs };
constexpr std::array<std::pair<PackItem, std::string_view>, 10> json_texts(PackItem) {
    return {{{PackItem::mods, "mods"},
             {PackItem::resourcePacks, "resourcePacks"},
             {PackItem::shaderPacks, "shaderPacks"},
             {PackItem::servers, "servers"},
             {PackItem::options, "options"},
             {PackItem::keybinds, "keybinds"},
             {PackItem::worlds, "worlds"},
             {PackItem::screenshots, "screenshots"},
             {PackItem::quarven, "quarven"},
             {PackItem::configs, "configs"}}};
}

// A file's digests in lower-case hexadecimal; {} when neither is known.
struct Hashes {
    std::optional<std::string> sha1;
    std::optional<std::string> sha512;
    bool operator==(const Hashes&) const = default;
    static constexpr std::string_view NAME = "instance_pack::Hashes";
    static constexpr auto FIELDS =
        jsonutil::fields(field("sha1", &Hashes::sha1, Rule::skip_none), field("sha512", &Hashes::sha512, Rule::skip_none));
};

// A file the importer downloads.
struct IndexFile {
    std::string path;  // relative to the instance folder, "/" between parts
    Hashes hashes;
    std::optional<std::map<std::string, std::string>> env;  // "client"/"server" -> "required", ...
    std::vector<std::string> downloads;
    std::uint64_t fileSize = 0;
    bool operator==(const IndexFile&) const = default;
    static constexpr std::string_view NAME = "instance_pack::IndexFile";
    static constexpr auto FIELDS = jsonutil::fields(
        field("path", &IndexFile::path, Rule::required), field("hashes", &IndexFile::hashes),
        field("env", &IndexFile::env, Rule::skip_none), field("downloads", &IndexFile::downloads),
        field("fileSize", &IndexFile::fileSize));
};

// modrinth.index.json. The dependencies hold "minecraft" and the loader's key; their order
// is not kept.
struct Index {
    std::uint32_t formatVersion = 0;
    std::string game;
    std::string versionId;
    std::string name;
    std::optional<std::string> summary;
    std::vector<IndexFile> files;
    std::map<std::string, std::string> dependencies;
    bool operator==(const Index&) const = default;
    static constexpr std::string_view NAME = "instance_pack::Index";
    static constexpr auto FIELDS = jsonutil::fields(
        field("formatVersion", &Index::formatVersion, Rule::required), field("game", &Index::game, Rule::required),
        field("versionId", &Index::versionId), field("name", &Index::name),
        field("summary", &Index::summary, Rule::skip_none), field("files", &Index::files),
        field("dependencies", &Index::dependencies));
};

// A content file the launcher itself supplies to the instance.
struct BuiltinMod {
    std::string source;
    std::string kind;
    std::string file;
    bool enabled = false;
    bool operator==(const BuiltinMod&) const = default;
    static constexpr std::string_view NAME = "instance_pack::BuiltinMod";
    static constexpr auto FIELDS = jsonutil::fields(
        field("source", &BuiltinMod::source, Rule::required), field("kind", &BuiltinMod::kind, Rule::required),
        field("file", &BuiltinMod::file, Rule::required), field("enabled", &BuiltinMod::enabled, Rule::required));
};

// A file the user added through the launcher.
struct AddedMod {
    std::string source;
    std::string file;
    std::optional<std::string> name;
    bool operator==(const AddedMod&) const = default;
    static constexpr std::string_view NAME = "instance_pack::AddedMod";
    static constexpr auto FIELDS =
        jsonutil::fields(field("source", &AddedMod::source, Rule::required), field("file", &AddedMod::file, Rule::required),
                         field("name", &AddedMod::name, Rule::skip_none));
};

// quarven.json: what the index can't carry. Every key is written.
struct Extras {
    std::uint32_t exportVersion = 0;
    std::string launcherVersion;
    std::string name;
    std::string mc;
    std::string fabricLoader;  // the version of the instance's loader, whichever it is
    Json instance;             // the instance record without "name"; null is a value here
    std::vector<BuiltinMod> builtin;
    std::vector<AddedMod> added;
    std::vector<PackItem> items;
    std::vector<std::string> worlds;
    bool operator==(const Extras&) const = default;
    static constexpr std::string_view NAME = "instance_pack::Extras";
    static constexpr auto FIELDS = jsonutil::fields(
        field("exportVersion", &Extras::exportVersion), field("launcherVersion", &Extras::launcherVersion),
        field("name", &Extras::name), field("mc", &Extras::mc), field("fabricLoader", &Extras::fabricLoader),
        field("instance", &Extras::instance), field("builtin", &Extras::builtin), field("added", &Extras::added),
        field("items", &Extras::items), field("worlds", &Extras::worlds));
};

// The text a pack carries: two-space indents, non-ASCII as it is, no final newline.
std::string encode(const Index& index);
std::string encode(const Extras& extras);
// Throws jsonpull::Error with the reader's description of the first problem.
Index decode_index(std::string_view text);
Extras decode_extras(std::string_view text);
// Extras.instance as an instance record; none unless it is an object of that shape.
std::optional<mods::Instance> instance_of(const Extras& extras);

// CurseForge manifest.json, read only. Absent keys take these defaults.
struct CfModLoader {
    std::string id;  // "forge-47.2.0"
    bool primary = false;
    bool operator==(const CfModLoader&) const = default;
    static constexpr std::string_view NAME = "instance_pack::CfModLoader";
    static constexpr auto FIELDS = jsonutil::fields(field("id", &CfModLoader::id), field("primary", &CfModLoader::primary));
};

struct CfMinecraft {
    std::string version;
    std::vector<CfModLoader> modLoaders;
    bool operator==(const CfMinecraft&) const = default;
    static constexpr std::string_view NAME = "instance_pack::CfMinecraft";
    static constexpr auto FIELDS =
        jsonutil::fields(field("version", &CfMinecraft::version), field("modLoaders", &CfMinecraft::modLoaders));
};

struct CfManifestFile {
    std::uint64_t projectID = 0;
    std::uint64_t fileID = 0;
    bool required = true;
    bool operator==(const CfManifestFile&) const = default;
    static constexpr std::string_view NAME = "instance_pack::CfManifestFile";
    static constexpr auto FIELDS =
        jsonutil::fields(field("projectID", &CfManifestFile::projectID), field("fileID", &CfManifestFile::fileID, Rule::required),
                         field("required", &CfManifestFile::required));
};

struct CfManifest {
    std::string manifestType;
    CfMinecraft minecraft;
    std::string name;
    std::string version;
    std::vector<CfManifestFile> files;
    std::optional<std::string> overrides;  // null reads as none
    static constexpr std::string_view NAME = "instance_pack::CfManifest";
    static constexpr auto FIELDS = jsonutil::fields(
        field("manifestType", &CfManifest::manifestType), field("minecraft", &CfManifest::minecraft, Rule::required),
        field("name", &CfManifest::name), field("version", &CfManifest::version), field("files", &CfManifest::files),
        field("overrides", &CfManifest::overrides));
};

// --- Reading a pack

// The limits of a pack, tested before anything of it is written.
inline constexpr std::uint64_t MAX_ENTRIES = 500'000;
inline constexpr std::uint64_t MAX_OVERRIDE_BYTES = std::uint64_t{64} << 30;
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = std::uint64_t{32} << 20;
inline constexpr std::size_t MAX_PATH_BYTES = 1024;

// An archive entry the import unpacks.
struct Override {
    std::uint64_t entry = 0;  // its number in the archive
    std::string path;         // relative to the instance folder, passed by safe_rel
    std::uint64_t size = 0;   // unpacked, as the archive declares it
    bool operator==(const Override&) const = default;
};

// An opened pack; it holds no open file.
struct Pack {
    Index index;  // a CurseForge pack's made from its manifest
    std::optional<Extras> extras;
    // Present exactly for a CurseForge pack: its files whose fileID isn't 0, in order.
    std::optional<std::vector<CfManifestFile>> curseforge_files;
    // A Modrinth pack's overrides/ entries, then its client-overrides/ entries, each in
    // archive order; a CurseForge pack's entries in the folder its manifest names.
    std::vector<Override> overrides;
    std::uint64_t size = 0;  // of the file; 0 when it can't be told
};

// A failure of open_pack: its message, and the cause nested in it when there is one.
class ReadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file the user picked: an absolute path ending in .zip or .mrpack (any case) that is a
// regular file. Throws UserError "Pick a .zip or .mrpack file." or "That file isn't there
// anymore.".
std::filesystem::path pack_path(std::string_view text);
// open_pack on a blocking task. Throws UserError: open_pack's message followed by its causes,
// or "Couldn't read the file." when the task itself fails.
Pack read_pack(const std::filesystem::path& path);
// Reads the pack's documents and lists its overrides, unpacking nothing else and writing
// nothing. Throws ReadFailure. Blocking.
Pack open_pack(const std::filesystem::path& path);
// One JSON document of the archive by exact name: nothing when there is none or it can't be
// opened; throws ReadFailure "{name} is far too big" past MAX_DOCUMENT_BYTES (declared or
// inflated) and "{name} can't be read" (with the cause) when it can't be read or isn't UTF-8.
std::optional<std::string> read_entry_text(zipfile::Reader& archive, std::string_view name);

// The one test of a relative path a pack, a manifest or a CurseForge answer names: 1 to 1024
// bytes, no leading "/", no "\" or ":", each "/"-separated part a plain file name
// (gamefiles::plain_name) whose stem isn't a reserved device name (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, any case). The path itself when it passes.
std::optional<std::string> safe_rel(std::string_view text);
// Paths a pack may never write into an instance: no part at all; a first part naming the
// launcher's or the game's own files (any ASCII case); a first part beginning ".quarven"; a
// part "session.lock" (exact case).
bool never_written(std::string_view rel);
// A CurseForge manifest as an index: its name and version, "minecraft" and the loader of its
// primary (else first) mod loader when that is fabric, quilt, forge or neoforge.
Index index_of_manifest(const CfManifest& manifest);
// The loader a pack names: the first of the dependencies fabric-loader, quilt-loader, forge
// and neoforge, as ("fabric", version), ...; ("vanilla", none) without any.
std::pair<std::string, std::optional<std::string>> loader_of(const Pack& pack);
// The version trimmed; a NeoForge 47.x for Minecraft 1.20.1 gets its "1.20.1-" prefix.
std::string loader_version(std::string_view loader, std::string_view mc, std::string_view version);

// --- Files and addresses

// SHA-1 and SHA-512 of a file in one pass, lower-case hexadecimal. Throws std::system_error.
// Blocking.
std::pair<std::string, std::string> hash_file(const std::filesystem::path& path);
// The host of an https address: ASCII lower case, trailing dots removed, an IP address as
// text; none for another scheme, no host or an address that doesn't parse.
std::optional<std::string> url_host(std::string_view url);
// Whether a pack may link files on this host (as url_host gives it): Modrinth's file CDN,
// github.com, raw.githubusercontent.com, gitlab.com, or CurseForge's edge., media. and
// mediafilez. file hosts. Exact names only.
bool host_allowed(std::string_view host);
// The path with ".part" appended: where a file is written before it takes its name.
std::filesystem::path part_of(const std::filesystem::path& path);

// --- The pack job

// Holds PACK_JOB for as long as it lives, and empties PACK_INSTANCE before releasing it, so a
// new claim never sees the id of the job before. Ends on every way out of the job, a task
// dropped before it ran included.
class PackClaim {
public:
    PackClaim(PackClaim&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    PackClaim& operator=(PackClaim&&) = delete;
    PackClaim(const PackClaim&) = delete;
    ~PackClaim();
    // Stores the id of the instance the import fills (PACK_INSTANCE).
    void filling(const std::string& id) const;

private:
    friend PackClaim claim_pack_job();
    PackClaim() = default;
    bool held_ = true;
};

// Claims PACK_JOB by one exchange. Throws UserError "A modpack is already installing. Wait
// until it's done." while another job holds it.
PackClaim claim_pack_job();

// Set by instance_pack_cancel; each job clears its own when it starts and reads it from then on.
namespace import_cancel {
inline std::atomic<bool> C{false};
}
namespace export_cancel {
inline std::atomic<bool> C{false};
}

// --- Import progress: the payload of "instance-pack://import"

struct ImportProgress {
    std::string step;
    std::string stage;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t netBytes = 0;  // net::NET_BYTES when sent; 0 for "create" and "finish"
    std::optional<std::string> finished;  // always written, null when none
    std::optional<std::string> instance;  // "create" only

    bool operator==(const ImportProgress&) const = default;
    static constexpr auto FIELDS = jsonutil::fields(
        field("step", &ImportProgress::step), field("stage", &ImportProgress::stage), field("done", &ImportProgress::done),
        field("total", &ImportProgress::total), field("bytesDone", &ImportProgress::bytesDone),
        field("bytesTotal", &ImportProgress::bytesTotal), field("netBytes", &ImportProgress::netBytes),
        field("finished", &ImportProgress::finished), field("instance", &ImportProgress::instance, Rule::skip_none));

    // The steps, each with the values its row gives.
    // Before the instance folder is made.
    static ImportProgress create(std::string id);
    // The game's install: its stage word and counts, with the current download batch's bytes.
    static ImportProgress minecraft(std::string stage, std::uint64_t done, std::uint64_t total);
    // The pack's downloads; the bytes held to the total.
    static ImportProgress files(std::uint64_t done, std::uint64_t total, std::uint64_t bytes_done, std::uint64_t bytes_total,
                                std::optional<std::string> finished);
    // Unpacking the overrides, the stage being the entry's content group; bytes held to the total.
    static ImportProgress overrides(std::string stage, std::uint64_t done, std::uint64_t total, std::uint64_t bytes_done,
                                    std::uint64_t bytes_total);
    // After the overrides.
    static ImportProgress finish();
    // A modpack download: the bytes received, held to the size when it is known.
    static ImportProgress download(std::uint64_t received, std::optional<std::uint64_t> size);
};

inline constexpr std::string_view IMPORT_EVENT = "instance-pack://import";

// Emits the record as "instance-pack://import"; a failure to emit is ignored.
void send(const ImportProgress& progress);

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

// --- The import's downloads and overrides

// What the downloads leave the import: the hand downloads of a CurseForge pack (those it
// doesn't know included) and its batch records.
struct ImportFiles {
    std::vector<ManualFile> manual;
    std::vector<curseforge::BatchFile> batch;
};
// A CurseForge pack's files looked up and listed first, then the index files the client wants
// that the launcher doesn't supply, each with its digest (digest_of) and its target inside the
// canonical `folder`; all fetched as one pool, reporting "files" progress. The first file that
// can't be listed ends it before anything is fetched. Throws std::runtime_error. Blocking.
ImportFiles import_downloads(const std::string& id, const std::filesystem::path& folder, const Pack& pack,
                             const std::vector<std::string>& allow_hosts, const std::set<std::string>& links,
                             const tasks::Cancel& cancel);
// The pack's override entries written into the canonical `folder`, each through its ".part"
// and one rename onto its target; "overrides" progress at most every 100 ms and for the last
// entry. `limit` bounds the bytes all entries unpack to. Stops before an entry once cancelled.
// Throws "cancelled", "the pack has a link in it", "the pack unpacks to far too much data", or
// the reader's or system's error. Blocking.
void unpack_overrides(const std::filesystem::path& pack, const std::filesystem::path& folder,
                      const std::vector<Override>& overrides, const tasks::Cancel& cancel,
                      std::uint64_t limit = MAX_OVERRIDE_BYTES);

// --- The import

// The launcher's install of an imported instance (the launch module's install_with): claims the
// launcher, prepares the installation with the sink and the cancel, releases. Filled before
// main by the launch module, which this one can't call; null until then.
using Installer = void (*)(const std::string& mc, const progress::Sink& sink, const tasks::Cancel& cancel);
inline std::atomic<Installer> INSTALLER{nullptr};

// The answer of an import.
struct ImportDone {
    std::string id;
    std::string name;
    std::string mc;
    std::vector<std::string> duplicates;
    std::vector<ManualFile> manual;
    bool operator==(const ImportDone&) const = default;
    static constexpr std::string_view NAME = "instance_pack::ImportDone";
    static constexpr auto FIELDS =
        jsonutil::fields(field("id", &ImportDone::id), field("name", &ImportDone::name), field("mc", &ImportDone::mc),
                         field("duplicates", &ImportDone::duplicates), field("manual", &ImportDone::manual));
};

// What an import returns: the duplicates dropped and every hand-download entry.
struct ImportResult {
    std::vector<std::string> duplicates;
    std::vector<ManualFile> manual;
};

// The instance record an import writes: the pack's own (or the default one) made fit for the
// target, named `name`; the pack never chooses what runs, so its Java program and arguments
// are dropped, and its memory, icon and notes kept only as the instance settings would take
// them.
mods::Instance import_record(const Pack& pack, const Target& target, const std::string& name);

// The import into instance `id` (a folder free_id reserved, or one being resumed), stopping
// at its next wait once `cancel` is cancelled. Throws std::runtime_error (or UserError) with
// the failure. Blocking.
ImportResult run_import(const std::filesystem::path& path, const std::string& id, const std::string& name,
                        const std::vector<std::string>& allow_hosts, const Target& target, const tasks::Cancel& cancel);

// The command's work. Throws UserError with the answer's sentence.
ImportDone import_pack(const std::string& path, const std::string& name, const std::vector<std::string>& allow_hosts,
                       const std::optional<std::string>& resume, bool as_profile);

// --- Modpack downloads

// Told the byte count of each chunk a download receives.
using OnBytes = std::function<void(std::uint64_t)>;
// The entry's download_of fetched to target with up to 4 attempts, 500 ms back-off: the file
// takes its name only once its size and hash were right. The transfer stops at the next chunk
// once import_cancel::C is set, leaving no ".part". Throws the last attempt's error. Blocking.
void fetch_verified(const std::string& url, const std::filesystem::path& target, const IndexFile& entry,
                    const OnBytes& on_bytes);
// A modpack's pack file fetched by fetch_verified, reporting "download" progress on the import
// event: one at once, at most one per 100 ms while bytes come, one once it is in place. A file
// without a usable digest (digest_of) throws "The modpack file has no checksum, so it can't be
// checked." before anything is fetched; `size` 0 is unknown. Blocking.
void download_pack(const std::string& url, const std::filesystem::path& target, const std::optional<std::string>& sha1,
                   const std::optional<std::string>& sha512, std::uint64_t size);
inline constexpr std::chrono::milliseconds PACK_RETRY_BASE{500};
namespace test_hooks {
// The back-off fetch_verified starts from, in place of PACK_RETRY_BASE.
inline std::atomic<std::chrono::milliseconds::rep> pack_retry_base{PACK_RETRY_BASE.count()};
// Called before each override entry is unpacked, with its path.
inline std::function<void(const std::string&)> before_override;
}  // namespace test_hooks

// --- Hand downloads

// The answer of placing files by hand.
struct ManualPlaced {
    std::vector<std::string> placed;     // the entries' fileNames, in placing order
    std::vector<std::string> unmatched;  // the given files not used, by their names
    std::vector<ManualFile> left;        // still to fetch, missing ones left out
    bool operator==(const ManualPlaced&) const = default;
    static constexpr auto FIELDS =
        jsonutil::fields(field("placed", &ManualPlaced::placed), field("unmatched", &ManualPlaced::unmatched),
                         field("left", &ManualPlaced::left));
};

// mc's .quarven-manual.json.
std::filesystem::path manual_file(std::string_view mc);
// The list; empty when the file is missing or doesn't read. Never fails.
std::vector<ManualFile> load_manual(std::string_view mc);
// Writes the list, or deletes the file when no entry is left that isn't missing. A file that
// doesn't read is kept as .broken first. Throws std::system_error.
void save_manual(std::string_view mc, const std::vector<ManualFile>& list);
// Matches each file (a full path) to an entry by its SHA-1 and copies it into the instance,
// verified again as it is copied, then notes it; under mc's content run. Throws UserError.
// Blocking.
ManualPlaced place_manual(std::string_view mc, const std::vector<std::string>& paths);
// Deletes an instance whose import didn't finish, under its content run. Throws UserError.
// Blocking.
void discard(std::string_view mc);

// --- Inspection

// The confirm dialog's summary of a pack; every key always written, in this order.
struct PackInfo {
    std::string path;
    std::string fileName;
    std::uint64_t size = 0;
    std::string name;
    std::string mc;
    std::string loader;
    std::optional<std::string> loaderVersion;
    std::optional<std::string> problem;  // "version", "quarven" or "loader"
    std::string format;                  // "modrinth" or "curseforge"
    bool profile = false;
    bool quarven = false;
    std::uint32_t mods = 0;
    std::uint32_t downloads = 0;
    std::uint64_t downloadSize = 0;
    std::vector<std::string> customJars;
    std::uint32_t worlds = 0;
    std::uint64_t overrideSize = 0;
    std::vector<std::string> foreignHosts;
    bool operator==(const PackInfo&) const = default;
    static constexpr auto FIELDS = jsonutil::fields(
        field("path", &PackInfo::path), field("fileName", &PackInfo::fileName), field("size", &PackInfo::size),
        field("name", &PackInfo::name), field("mc", &PackInfo::mc), field("loader", &PackInfo::loader),
        field("loaderVersion", &PackInfo::loaderVersion), field("problem", &PackInfo::problem),
        field("format", &PackInfo::format), field("profile", &PackInfo::profile), field("quarven", &PackInfo::quarven),
        field("mods", &PackInfo::mods), field("downloads", &PackInfo::downloads),
        field("downloadSize", &PackInfo::downloadSize), field("customJars", &PackInfo::customJars),
        field("worlds", &PackInfo::worlds), field("overrideSize", &PackInfo::overrideSize),
        field("foreignHosts", &PackInfo::foreignHosts));
};

// Whether the launcher service's latest release has the launcher's mod for the pack's version;
// none when it wasn't asked or gave no answer.
using ModAvailable = std::optional<bool>;

PackInfo info_for(const std::filesystem::path& path, const Pack& pack, bool asProfile, ModAvailable mod_available);
// Asks the launcher service only for a Fabric pack that isn't a CurseForge one; none when it
// gives no answer.
ModAvailable mod_available_of(const Pack& pack);
// A relative path as text: its components joined by "/", each made valid UTF-8 (U+FFFD for
// bytes that aren't), a root written "/", "." and ".." as they are.
std::string slash(const std::filesystem::path& rel);

// The content group of an override path: "mods", "resourcepacks", "shaderpacks", "worlds",
// "screenshots", "config", "settings" or "other".
std::string group_of(std::string_view rel);
// The command's work: reads the pack, asks the launcher service only for a Fabric Modrinth
// pack. Throws UserError.
PackInfo inspect(std::string_view path, bool asProfile);

// --- Export scan

// One row of the scan: how many things an item holds and their bytes.
struct ExportItem {
    PackItem item = PackItem::mods;
    std::uint32_t count = 0;
    std::uint64_t size = 0;
    bool operator==(const ExportItem&) const = default;
    static constexpr std::string_view NAME = "instance_pack::ExportItem";
    static constexpr auto FIELDS = jsonutil::fields(field("item", &ExportItem::item), field("count", &ExportItem::count),
                                                    field("size", &ExportItem::size));
};

struct WorldInfo {
    std::string folder;
    std::uint64_t size = 0;
    bool operator==(const WorldInfo&) const = default;
    static constexpr std::string_view NAME = "instance_pack::WorldInfo";
    static constexpr auto FIELDS = jsonutil::fields(field("folder", &WorldInfo::folder), field("size", &WorldInfo::size));
};

// What an instance holds, item by item (always ten rows, in PackItem order).
struct ExportScan {
    std::string id;
    std::string name;
    std::string mc;
    std::vector<ExportItem> items;
    std::vector<WorldInfo> worlds;
    std::uint32_t builtin = 0;
    bool operator==(const ExportScan&) const = default;
    static constexpr std::string_view NAME = "instance_pack::ExportScan";
    static constexpr auto FIELDS = jsonutil::fields(
        field("id", &ExportScan::id), field("name", &ExportScan::name), field("mc", &ExportScan::mc),
        field("items", &ExportScan::items), field("worlds", &ExportScan::worlds), field("builtin", &ExportScan::builtin));
};

// One file chosen for export.
struct Entry {
    std::string path;  // relative to the instance folder, "/" between parts
    std::optional<std::filesystem::path> source;
    std::optional<std::string> data;  // held in memory (the filtered options.txt)
    std::uint64_t size = 0;
    bool custom = false;   // could be linked to a Modrinth download
    bool builtin = false;  // launcher-supplied: listed, never carried
    PackItem item = PackItem::mods;
    bool operator==(const Entry&) const = default;
};

// A file the pack links instead of carrying.
struct Linked {
    std::string path;
    std::string sha1;
    std::string sha512;
    std::string url;
    std::uint64_t size = 0;
    bool operator==(const Linked&) const = default;
};

// Indexes into the entries, in entry order.
struct Split {
    std::vector<Linked> linked;
    std::vector<std::size_t> packed;
    std::vector<std::size_t> custom;  // marked custom and not linked
    bool operator==(const Split&) const = default;
};

// A launcher-supplied content file of the managed-content list.
struct BuiltinFile {
    std::string source;
    std::string file;
    std::string kind;
    bool operator==(const BuiltinFile&) const = default;
};
// (folder name, ASCII lower-cased file name) of each launcher-supplied file.
using BuiltinSet = std::set<std::pair<std::string, std::string>>;

// The SHA-1 of each linkable entry's file, by the entry's index.
using Sha1ByIndex = std::map<std::size_t, std::string>;
// A lower-case SHA-1 -> (download URL as Modrinth gave it, lower-case SHA-512).
using LookupMap = std::map<std::string, std::pair<std::string, std::string>>;

// The first test of every export command. Throws UserError "That doesn't look like a Minecraft
// version." or "That instance isn't there anymore.".
void check_instance(std::string_view id);
// The scan's work; never fails. Blocking.
ExportScan scan_blocking(std::string_view id);
// The command's work: check_instance, then scan_blocking on a blocking task. Throws UserError.
ExportScan scan(std::string_view id);
// The files of the chosen items, in a fixed item order whatever the order given; `worlds`
// names the world folders taken (exact names). Follows no link. Never fails. Blocking.
std::vector<Entry> collect(std::string_view id, const std::vector<PackItem>& items, const std::vector<std::string>& worlds);
// The managed-content entries the launcher supplies (kinds other than "user" and
// "user-launcher"), in list order.
std::vector<BuiltinFile> builtin_files(std::string_view id);
BuiltinSet builtin_set(const std::vector<BuiltinFile>& files);
// Whether the set holds (folder, name ASCII lower-cased without one ".disabled").
bool is_builtin(const BuiltinSet& set, std::string_view folder, std::string_view name);
// Linked first (whatever the marks), then builtin in no list, custom to `custom` (and to
// `packed` when include_custom), the rest to `packed`.
Split split_entries(const std::vector<Entry>& entries, const Sha1ByIndex& sha1s, const LookupMap& lookup,
                    bool include_custom);

// --- Export plan

struct CustomFile {
    std::string path;
    PackItem item = PackItem::mods;
    std::uint64_t size = 0;
    bool operator==(const CustomFile&) const = default;
    static constexpr std::string_view NAME = "instance_pack::CustomFile";
    static constexpr auto FIELDS =
        jsonutil::fields(field("path", &CustomFile::path), field("item", &CustomFile::item), field("size", &CustomFile::size));
};

struct ExportPlan {
    std::uint32_t linked = 0;
    std::vector<CustomFile> custom;
    bool lookupFailed = false;
    std::uint64_t size = 0;  // carried under overrides/ with custom files included
    bool operator==(const ExportPlan&) const = default;
    static constexpr std::string_view NAME = "instance_pack::ExportPlan";
    static constexpr auto FIELDS =
        jsonutil::fields(field("linked", &ExportPlan::linked), field("custom", &ExportPlan::custom),
                         field("lookupFailed", &ExportPlan::lookupFailed), field("size", &ExportPlan::size));
};

// Modrinth's answer to a lookup by hash: a version's files.
struct RemoteFile {
    std::string url;
    Hashes hashes;
    std::uint64_t size = 0;
    static constexpr std::string_view NAME = "instance_pack::RemoteFile";
    static constexpr auto FIELDS = jsonutil::fields(field("url", &RemoteFile::url, Rule::required),
                                                    field("hashes", &RemoteFile::hashes), field("size", &RemoteFile::size));
};
struct RemoteVersion {
    std::vector<RemoteFile> files;
    static constexpr std::string_view NAME = "instance_pack::RemoteVersion";
    static constexpr auto FIELDS = jsonutil::fields(field("files", &RemoteVersion::files));
};

// What plan hands its caller.
struct Planned {
    std::vector<Entry> entries;
    Sha1ByIndex sha1s;
    ExportPlan plan;
};

// The lookup of each installation key, failed ones included; kept for the process's life.
namespace lookups {
struct Cached {
    LookupMap map;
    bool failed = false;
};
struct Table {
    std::mutex lock;  // held only to copy or replace one entry
    std::map<std::string, Cached> by_key;
};
inline Table L;
}  // namespace lookups

inline constexpr std::chrono::milliseconds LOOKUP_LIMIT{30'000};

// Collects and hashes on a blocking task, then looks the hashes up on Modrinth (always with
// `refresh`, else only when the key has no cached lookup) and splits with custom files
// included. Throws UserError "Couldn't read the instance." when the blocking work fails.
Planned plan(const std::string& id, const std::vector<PackItem>& items, const std::vector<std::string>& worlds,
             bool refresh, std::chrono::milliseconds limit = LOOKUP_LIMIT);
// The SHA-1 of each linkable entry with a file; a file that can't be read is left out. Blocking.
Sha1ByIndex hash_linkable(const std::vector<Entry>& entries);
// Asks Modrinth for the hashes, 400 to a request, one request after another, no retry. Throws
// std::runtime_error "Couldn't reach Modrinth", "Modrinth didn't answer" or "Unexpected answer
// from Modrinth" with the cause nested.
LookupMap lookup_sha1(const std::vector<std::string>& hashes, std::chrono::milliseconds limit = LOOKUP_LIMIT);

// --- Export writing

// The answer of an export.
struct ExportDone {
    std::string path;        // as the caller gave it
    std::uint64_t size = 0;  // of the finished file; 0 when it can't be read back
    std::uint32_t linked = 0;
    std::uint32_t files = 0;  // entries written below overrides/
    bool operator==(const ExportDone&) const = default;
    static constexpr std::string_view NAME = "instance_pack::ExportDone";
    static constexpr auto FIELDS = jsonutil::fields(field("path", &ExportDone::path), field("size", &ExportDone::size),
                                                    field("linked", &ExportDone::linked), field("files", &ExportDone::files));
};

// The payload of "instance-pack://export": bytes of carried files written so far.
struct ExportProgress {
    std::string name;  // the entry path being written; "" in the last report
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const ExportProgress&) const = default;
    static constexpr std::string_view NAME = "instance_pack::ExportProgress";
    static constexpr auto FIELDS = jsonutil::fields(field("name", &ExportProgress::name),
                                                    field("done", &ExportProgress::done), field("total", &ExportProgress::total));
};

inline constexpr std::string_view EXPORT_EVENT = "instance-pack://export";

// The destination of the last export that succeeded in this run; never saved.
namespace last_export {
struct Slot {
    std::mutex lock;  // held only to read or replace the path
    std::optional<std::filesystem::path> path;
};
inline Slot L;
}  // namespace last_export

// The index of an export: the linked files in order, "minecraft" and "fabric-loader" as its
// dependencies.
Index build_index(const std::string& name, const std::string& version_id, const std::string& mc,
                  const std::string& loader_version, const std::vector<Linked>& linked);

using ExportReport = std::function<void(const ExportProgress&)>;
// Writes the archive through part_of(destination), holding the destination's lock, and moves it
// over whatever file is there in one rename; answers the file's size (0 when it can't be read).
// Progress comes with the first block read, then at most once per 100 ms of `now`, and once at
// the end. Throws an internal error: "Couldn't create {}", "Couldn't read {}", "cancelled",
// "Couldn't replace the file that was there", a system or zip error. Nothing is left of the
// temporary file after a failure before the rename. Blocking.
std::uint64_t write_zip(const std::filesystem::path& destination, const Index& index, const Extras& extras,
                        const std::vector<Entry>& carried, const ExportReport& report,
                        timing::Now now = timing::steady_now());
// The command's work: checks, plan, documents, then write_zip on a blocking task with its
// progress emitted. Throws UserError.
ExportDone instance_pack_export(const std::string& id, const std::vector<PackItem>& items,
                                const std::vector<std::string>& worlds, bool include_custom, const std::string& path,
                                timing::Now now = timing::steady_now());

namespace test_hooks {
// Run on the scan's blocking task first; a throw stands for that task failing.
inline std::function<void()> during_scan;
// Called before an entry's file is hashed; a throw stands for a file that can't be read.
inline std::function<void(const std::filesystem::path&)> before_hash;
}  // namespace test_hooks

}  // namespace instance_pack
