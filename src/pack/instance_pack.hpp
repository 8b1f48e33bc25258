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
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil.hpp"
#include "pack/instance_pack_state.hpp"

namespace mods {
struct Instance;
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

}  // namespace instance_pack
