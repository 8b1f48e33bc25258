/*
 * Builds Mojang's documents in memory, each class filling one JSON value that tests then serve. A
 * body is first turned into a Served entry (address, digest, size), and the other builders embed
 * that entry wherever one document points at another. So documents are built from the inside out:
 * objects before their asset index, that index before the version file, and the version file
 * before the list that names it. The setters check nothing, which lets a test write entries that
 * disagree with the bytes.
 */
#include "support/mojang_fixtures.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "net/net_hash.hpp"

namespace fixtures {

Served served(std::string url, std::string_view body) {
    return Served{std::move(url), net::sha1(body), body.size()};
}

Json to_json(const Served& s) {
    return Json{{"sha1", s.sha1}, {"size", s.size}, {"url", s.url}};
}

std::string maven_path(std::string_view name) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const auto colon = name.find(':', start);
        // For the last part colon is npos, and substr cuts the oversized count at the end of the
        // name. Empty parts are kept, so "a::1" still counts as three.
        parts.emplace_back(name.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 3) throw std::invalid_argument("not a library name: " + std::string(name));
    std::string group = parts[0];
    // Only the group's dots become folders; the version keeps its own.
    // "org.lwjgl:lwjgl:3.3.3:natives-linux" gives
    // org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar. Parts after the fourth are ignored.
    std::replace(group.begin(), group.end(), '.', '/');
    const std::string& artifact = parts[1];
    const std::string& version = parts[2];
    const std::string file = parts.size() > 3 ? fmt::format("{}-{}-{}.jar", artifact, version, parts[3])
                                              : fmt::format("{}-{}.jar", artifact, version);
    return fmt::format("{}/{}/{}/{}", group, artifact, version, file);
}

Json library(const std::string& name, const Served& jar) {
    Json artifact = to_json(jar);
    artifact["path"] = maven_path(name);
    return Json{{"downloads", {{"artifact", std::move(artifact)}}}, {"name", name}};
}

// Works on its own copy of the entry, so the one passed in can be reused for another system. Rules
// already in the entry are replaced, not extended.
Json only_on(Json library, const std::string& os) {
    library["rules"] = Json::array({{{"action", "allow"}, {"os", {{"name", os}}}}});
    return library;
}

VersionFile::VersionFile(std::string id, std::string type)
    : j_{{"id", std::move(id)},
         {"type", std::move(type)},
         {"mainClass", "net.minecraft.client.main.Main"},
         {"libraries", Json::array()}} {}

VersionFile& VersionFile::asset_index(const std::string& id, const Served& index, std::uint64_t total_size) {
    // The "size" from the entry is that of the index document itself, while "totalSize" is that of
    // the objects it lists.
    Json entry = to_json(index);
    entry["id"] = id;
    entry["totalSize"] = total_size;
    j_["assetIndex"] = std::move(entry);
    j_["assets"] = id;
    return *this;
}

VersionFile& VersionFile::client(const Served& jar) {
    // The first access to "downloads" creates it as an object; other keys in it would stay.
    j_["downloads"]["client"] = to_json(jar);
    return *this;
}

VersionFile& VersionFile::java(const std::string& component, int major) {
    j_["javaVersion"] = {{"component", component}, {"majorVersion", major}};
    return *this;
}

VersionFile& VersionFile::library(Json entry) {
    j_["libraries"].push_back(std::move(entry));
    return *this;
}

VersionList& VersionList::latest(const std::string& release, const std::string& snapshot) {
    j_["latest"] = {{"release", release}, {"snapshot", snapshot}};
    return *this;
}

VersionList& VersionList::add(const std::string& id, const std::string& url, std::optional<std::string> sha1,
                              std::string type, std::optional<std::string> release_time) {
    Json entry{{"id", id}, {"type", std::move(type)}, {"url", url}};
    // An absent value leaves the key out altogether; it isn't written as null.
    if (sha1) entry["sha1"] = std::move(*sha1);
    if (release_time) entry["releaseTime"] = std::move(*release_time);
    j_["versions"].push_back(std::move(entry));
    return *this;
}

std::string AssetIndex::add(const std::string& name, std::string_view body) {
    // The address is empty because only the digest and size go into the index.
    const Served s = served("", body);
    add_entry(name, s.sha1, s.size);
    return s.sha1;
}

void AssetIndex::add_entry(const std::string& name, const std::string& hash, std::uint64_t size) {
    j_["objects"][name] = {{"hash", hash}, {"size", size}};
}

std::uint64_t AssetIndex::total_size() const {
    std::uint64_t total = 0;
    const auto objects = j_.find("objects");
    if (objects == j_.end() || !objects->is_object()) return 0;  // a damaged index
    // Counts by name, not by distinct object: two names for one 10-byte body add 20. An entry
    // without "size" adds nothing.
    for (const auto& [name, object] : objects->items()) total += object.value("size", std::uint64_t{0});
    return total;
}

void RuntimeManifest::dir(const std::string& path) {
    files()[path] = {{"type", "directory"}};
}

void RuntimeManifest::link(const std::string& path, const std::string& target) {
    files()[path] = {{"type", "link"}, {"target", target}};
}

void RuntimeManifest::file(const std::string& path, const Served& raw, bool executable) {
    // The packed copy is never fetched: it points nowhere.
    const Json lzma{{"sha1", std::string(40, '0')}, {"size", 1}, {"url", "http://127.0.0.1:1/lzma"}};
    files()[path] = {{"type", "file"}, {"executable", executable}, {"downloads", {{"lzma", lzma}, {"raw", to_json(raw)}}}};
}

RuntimeIndex::RuntimeIndex() : j_(Json::object()) {
    // Each platform starts as an empty object, so a reader finds the key even when no build was
    // added for it.
    for (const char* platform :
         {"gamecore", "linux", "linux-i386", "mac-os", "mac-os-arm64", "windows-arm64", "windows-x64", "windows-x86"})
        j_[platform] = Json::object();
}

RuntimeIndex& RuntimeIndex::add(const std::string& platform, const std::string& component, const Served& manifest,
                                const std::string& version) {
    // The first build of a component turns the missing value into an array; later ones are
    // appended behind it, so the order of calls is the order of builds.
    j_[platform][component].push_back({{"availability", {{"group", 1}, {"progress", 100}}},
                                       {"manifest", to_json(manifest)},
                                       {"version", {{"name", version}, {"released", "2024-04-23T00:00:00+00:00"}}}});
    return *this;
}

}  // namespace fixtures
