// Java runtimes installed by the launcher from Mojang's runtime index: one folder per component
// under runtime/ in the data folder, ready once its Java program and its marker are in place.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "net/net_download.hpp"

namespace java {

namespace fs = std::filesystem;

// The marker written last into a component folder, holding the build it came from.
inline constexpr std::string_view MARKER = ".quarven-manifest";
// The runtime index on Mojang's metadata host.
inline constexpr std::string_view INDEX_PATH =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

struct ManifestRef {
    std::string sha1;  // the build's identity, and the marker's text
    std::string url;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("sha1", &ManifestRef::sha1, jsonutil::Rule::required),
        jsonutil::field("url", &ManifestRef::url, jsonutil::Rule::required));
};
struct RuntimeEntry {
    ManifestRef manifest;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("manifest", &RuntimeEntry::manifest, jsonutil::Rule::required));
};
// Platform key -> component -> builds (the first one counts).
using RuntimeIndex = std::map<std::string, std::map<std::string, std::vector<RuntimeEntry>>>;

struct RawDownload {
    std::string sha1;
    std::uint64_t size = 0;
    std::string url;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("sha1", &RawDownload::sha1, jsonutil::Rule::required),
        jsonutil::field("size", &RawDownload::size, jsonutil::Rule::required),
        jsonutil::field("url", &RawDownload::url, jsonutil::Rule::required));
};
struct RuntimeDownloads {
    std::optional<RawDownload> raw;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("raw", &RuntimeDownloads::raw, jsonutil::Rule::skip_none));
};
// Keys in the order Mojang's manifests write them; only files carry "executable".
struct RuntimeFile {
    std::string type;  // "directory", "file" or "link"; anything else is ignored
    bool executable = false;
    std::optional<std::string> target;
    std::optional<RuntimeDownloads> downloads;

    bool is_file() const { return type == "file"; }
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("downloads", &RuntimeFile::downloads, jsonutil::Rule::skip_none),
        jsonutil::field("executable", &RuntimeFile::executable).when(&RuntimeFile::is_file),
        jsonutil::field("target", &RuntimeFile::target, jsonutil::Rule::skip_none),
        jsonutil::field("type", &RuntimeFile::type, jsonutil::Rule::required));
};
struct RuntimeManifest {
    std::map<std::string, RuntimeFile> files;  // by path relative to the component folder

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("files", &RuntimeManifest::files, jsonutil::Rule::required));
};

// What a repair needs to check an installed build file by file.
struct RuntimeFiles {
    std::vector<net::Download> downloads;
    std::vector<fs::path> executables;
    std::string sha1;  // the build's marker text
};

// Installs the component when it isn't current and answers its Java program. With a ready
// copy and no answer from the index within 4 s, the copy is used. Blocking; throws. Installs
// of one component run one at a time.
fs::path ensure_runtime(std::string_view component, const net::Progress& progress);
// Downloads the files of an install as net::download_all does, or through a pool the install's
// other files share; throws as download_all.
using Fetch = std::function<void(std::vector<net::Download>)>;
// ensure_runtime, with the runtime's files handed to `fetch`.
fs::path ensure_runtime_via(std::string_view component, const Fetch& fetch);
// The downloadable files of the component's current build. Blocking; throws.
RuntimeFiles runtime_files(std::string_view component);
// Sets the executable bits, then writes the marker (the folder must exist). Throws.
void mark_ready(std::string_view component, std::string_view marker, const std::vector<fs::path>& executables);

// data folder / "runtime" / sanitised component.
fs::path component_dir(std::string_view component);
// The component's Java program, whether or not it exists.
fs::path java_exe(std::string_view component);
// The first build of the component for this platform; throws when there is none.
const RuntimeEntry& runtime_entry(const RuntimeIndex& index, std::string_view component);
// Creates each link (path, target) below `root`, replacing a file or link in its place. A link
// whose target is absolute, or would lead out of `root`, isn't made; failures are logged.
void make_links(const fs::path& root, const std::vector<std::pair<fs::path, std::string>>& links);
// Adds rwxr-xr-x to each file; failures are logged.
void set_executable(const std::vector<fs::path>& paths);
// Names of the components whose Java program and marker are regular files, in byte order.
std::vector<std::string> ready_components();

}  // namespace java
