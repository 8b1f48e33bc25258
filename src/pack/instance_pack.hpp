// The documents at a pack's root: modrinth.index.json, the launcher's quarven.json and a
// CurseForge manifest.json.
//
// The documents are read whole and strictly (jsonpull): keys a record doesn't list are
// skipped; a listed key given twice, a value of the wrong type (null included, unless the
// field is optional), a number out of its field's range or text after the document makes it
// unreadable. They are written pretty-printed in one fixed shape.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/jsonutil_value.hpp"

namespace mods {
struct Instance;
}

namespace instance_pack {

using jsonutil::field;
using jsonutil::Rule;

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

}  // namespace instance_pack
