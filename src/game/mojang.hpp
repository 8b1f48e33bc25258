// Mojang's version files, and what they name for this machine: the libraries and native jars
// in the shared libraries folder, the client jar, and the flat natives folder of a version.
// A version file is handed around as a generic JSON value; readers treat a missing key as
// absent.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/tasks.hpp"
#include "net/net_download.hpp"

namespace mojang {

namespace fs = std::filesystem;

// --- version manifest and version files

struct ManifestVersion {
    std::string id;
    std::string url;
    std::optional<std::string> releaseTime;  // kept for the order of versions (mcversion::order)
    std::optional<std::string> sha1;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &ManifestVersion::id, jsonutil::Rule::required),
        jsonutil::field("url", &ManifestVersion::url, jsonutil::Rule::required),
        jsonutil::field("releaseTime", &ManifestVersion::releaseTime, jsonutil::Rule::skip_none),
        jsonutil::field("sha1", &ManifestVersion::sha1, jsonutil::Rule::skip_none));
};

struct VersionManifest {
    std::vector<ManifestVersion> versions;  // in Mojang's order

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("versions", &VersionManifest::versions, jsonutil::Rule::required));
};

// data folder / "versions" / sanitised id. Creates nothing.
fs::path version_dir(std::string_view id);
// A version file is tens of KB, a loader's profile or a saved list of versions not much more:
// bigger than this is none of them.
inline constexpr std::uint64_t VERSION_FILE_MAX = std::uint64_t{16} << 20;

// The parsed version file of `id`, downloaded or replaced when the manifest's SHA-1 says so.
// With Mojang out of reach a saved copy is used unchecked. The manifest's release times are
// kept for the order of versions. Blocking.
Json version_json(std::string_view id, const tasks::Cancel& cancel = tasks::exiting());

// --- libraries, natives and client jar

// One library coordinate.
struct Maven {
    std::string group;
    std::string artifact;
    std::string version;
    std::string extension = "jar";
    std::optional<std::string> classifier;
};

// One file a version file describes: address, path relative to the libraries folder, and
// what it is expected to be.
struct LibraryFile {
    std::string url;
    std::string path;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
};

// A native jar to unpack, with the entry-name prefixes left out.
struct NativeJar {
    fs::path jar;
    std::vector<std::string> exclude;
};

struct Libraries {
    std::vector<net::Download> downloads;  // in the order found
    std::vector<fs::path> classpath;       // in the order of first appearance
    std::vector<NativeJar> natives;
};

// data folder / "libraries".
fs::path libraries_dir();

// Relative path of a library file in Maven layout; `classifier` overrides the coordinate's.
std::string maven_path(const Maven& coordinate, const std::optional<std::string>& classifier);

LibraryFile artifact_download(const Json& file, std::string_view fallback_path, std::string_view base);

// What this machine needs of the version's "libraries". Unusable entries are passed over;
// an entry whose file path isn't a plain relative path is refused with a UserError.
Libraries libraries(const Json& version);

// Gives every download without an expected SHA-1 (whose file isn't on disk yet) the SHA-1
// its repository publishes beside it, in "<address>.sha1". Refuses, with a UserError naming
// the file, an address that isn't https or a repository that publishes none, so no library
// is fetched unchecked. Call before downloading Libraries::downloads. Blocking.
void add_published_sha1(std::vector<net::Download>& downloads, const tasks::Cancel& cancel = tasks::exiting());

// version_dir(id) / (sanitised id + ".jar").
fs::path client_jar(std::string_view id);
// Throws UserError when the version file has no usable client download.
net::Download client_download(const Json& version, std::string_view id);

// --- natives folder

inline constexpr std::string_view NATIVES_MARKER = ".quarven-natives";

// "{path}:{size}:{modified ms}" for every jar, joined with "|".
std::string natives_key(const std::vector<NativeJar>& natives);

// Fills `folder` with this machine's native libraries from the jars, flattened, unless the
// marker shows the same jars and an untouched folder. Extractions of one folder run one at
// a time. Blocking; throws on the first failure.
void extract_natives(const std::vector<NativeJar>& natives, const fs::path& folder);

}  // namespace mojang
