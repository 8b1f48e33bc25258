// Mojang's documents as its hosts serve them, built small at test time: version files, the
// version list, asset indexes, Java runtime indexes and runtime manifests. The tests and the
// install benchmark serve what these build.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsonutil_value.hpp"

namespace fixtures {

// Where a fake server serves Mojang's version manifest.
inline constexpr const char* MANIFEST_PATH = "/mc/game/version_manifest_v2.json";

// A file as Mojang's documents point at it: {"sha1", "size", "url"}.
struct Served {
    std::string url;
    std::string sha1;
    std::uint64_t size = 0;
};
// The entry of `body` served at `url`.
Served served(std::string url, std::string_view body);
Json to_json(const Served& s);

// "group:artifact:version[:classifier]" as a path in a Maven repository, a ".jar".
std::string maven_path(std::string_view name);

// A library entry whose artifact is `jar`, at the Maven path of its name.
Json library(const std::string& name, const Served& jar);
// The entry for one operating system only ("linux", "windows", "osx").
Json only_on(Json library, const std::string& os);

// A version file: {"id", "type", "mainClass", "libraries"} and what is set below.
class VersionFile {
public:
    explicit VersionFile(std::string id, std::string type = "release");
    // The asset index `id` as "assetIndex" (with the total size of its objects) and "assets".
    VersionFile& asset_index(const std::string& id, const Served& index, std::uint64_t total_size);
    VersionFile& client(const Served& jar);
    VersionFile& java(const std::string& component, int major);
    VersionFile& library(Json entry);
    const Json& json() const { return j_; }
    std::string text() const { return j_.dump(); }

private:
    Json j_;
};

// The version list: {"latest": {"release", "snapshot"}, "versions": [...]}.
class VersionList {
public:
    VersionList& latest(const std::string& release, const std::string& snapshot);
    // An entry; without a SHA-1 it has none, as the oldest entries of real lists.
    VersionList& add(const std::string& id, const std::string& url, std::optional<std::string> sha1,
                     std::string type = "release", std::optional<std::string> release_time = std::nullopt);
    const Json& json() const { return j_; }

private:
    Json j_ = Json{{"latest", Json::object()}, {"versions", Json::array()}};
};

// An asset index: {"objects": {name: {"hash", "size"}}}.
class AssetIndex {
public:
    // Lists `body` under `name`; answers its hash. Two names may share one object.
    std::string add(const std::string& name, std::string_view body);
    // Lists an entry as given, for hashes that aren't a body's.
    void add_entry(const std::string& name, const std::string& hash, std::uint64_t size);
    // The sum of the sizes of its entries, as a version file's "totalSize".
    std::uint64_t total_size() const;
    // Open for tests that damage it.
    Json& json() { return j_; }
    const Json& json() const { return j_; }
    std::string text() const { return j_.dump(); }

private:
    Json j_ = Json{{"objects", Json::object()}};
};

// A Java runtime's manifest: {"files": {path: entry}} with files, folders and links.
class RuntimeManifest {
public:
    void dir(const std::string& path);
    void link(const std::string& path, const std::string& target);
    // A file fetched from `raw`, with an "lzma" download beside it as real manifests have.
    void file(const std::string& path, const Served& raw, bool executable = false);
    // Open for entries of other shapes.
    Json& files() { return j_["files"]; }
    const Json& json() const { return j_; }
    std::string text() const { return j_.dump(); }

private:
    Json j_ = Json{{"files", Json::object()}};
};

// The runtime index: every platform key, each listing the components built for it.
class RuntimeIndex {
public:
    RuntimeIndex();
    // A build of `component` for `platform` ("linux", "mac-os", ...) whose manifest is `manifest`.
    RuntimeIndex& add(const std::string& platform, const std::string& component, const Served& manifest,
                      const std::string& version = "21.0.3");
    const Json& json() const { return j_; }

private:
    Json j_;
};

}  // namespace fixtures
