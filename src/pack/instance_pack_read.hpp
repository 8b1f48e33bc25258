// Opening a pack file within its limits, and the file and address helpers that pack export and
// import share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pack/instance_pack.hpp"

namespace zipfile {
class Reader;
}

namespace instance_pack {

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

}  // namespace instance_pack
