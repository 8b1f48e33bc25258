// Loader version lists (loaders_lists.cpp): what the services offer at the moment of the call.
// Nothing is cached; the choice is checked again when the profile is created.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace loaders {

// One Minecraft version a loader can be installed for.
struct GameVersion {
    std::string id;
    bool stable = false;
    bool operator==(const GameVersion&) const = default;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &GameVersion::id, jsonutil::Rule::required),
        jsonutil::field("stable", &GameVersion::stable, jsonutil::Rule::required));
};

// The rows of Mojang's list that `keep` accepts, in Mojang's order: a version Mojang doesn't
// list never appears.
std::vector<GameVersion> in_mojang_order(const std::vector<GameVersion>& mojang,
                                         const std::function<bool(const GameVersion&)>& keep);

// One version of a loader for a game version; `recommended` is set on exactly one row of a
// list that isn't empty.
struct LoaderVersion {
    std::string version;
    bool stable = false;
    bool recommended = false;
    bool operator==(const LoaderVersion&) const = default;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("version", &LoaderVersion::version, jsonutil::Rule::required),
        jsonutil::field("stable", &LoaderVersion::stable, jsonutil::Rule::required),
        jsonutil::field("recommended", &LoaderVersion::recommended, jsonutil::Rule::required));
};

// Mojang's version manifest, as far as the lists read it.
struct ManifestEntry {
    std::string id;
    std::string type;  // "release" and "snapshot" are listed, anything else is dropped
    std::optional<std::string> releaseTime;  // kept for the order of versions

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("id", &ManifestEntry::id, jsonutil::Rule::required),
                         jsonutil::field("type", &ManifestEntry::type, jsonutil::Rule::required),
                         jsonutil::field("releaseTime", &ManifestEntry::releaseTime, jsonutil::Rule::skip_none));
};
struct Manifest {
    std::vector<ManifestEntry> versions;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("versions", &Manifest::versions, jsonutil::Rule::required));
};

// A row of a meta service's /versions/game.
struct MetaGame {
    std::string version;
    bool stable = false;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("version", &MetaGame::version, jsonutil::Rule::required),
                         jsonutil::field("stable", &MetaGame::stable));
};

// The loader of a row of a meta service's /versions/loader/{mc}; a missing `stable` isn't false.
struct MetaLoader {
    std::string version;
    std::optional<bool> stable;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("version", &MetaLoader::version, jsonutil::Rule::required),
                         jsonutil::field("stable", &MetaLoader::stable));
};
struct MetaLoaderEntry {
    MetaLoader loader;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("loader", &MetaLoaderEntry::loader, jsonutil::Rule::required));
};

// The game versions the loader (a canonical id) can be installed for. Vanilla: Mojang's list;
// Fabric and Quilt: their meta service's list as served; Forge: Mojang's rows from 1.12.2 on that
// the Forge maven has versions for; NeoForge: Mojang's rows that the NeoForge maven's artifacts
// neoforge or forge (the latter when it can be had) have versions for. Fetches that the loader
// needs together run at once, and the first failure is thrown without waiting for the others.
// Blocking.
std::vector<GameVersion> game_versions(std::string_view loader);

// The loader's versions for the game version `mc` (trimmed), newest first but for Fabric (the
// service's order), one of them recommended; none for Vanilla, without a request. Throws
// UserError "That doesn't look like a Minecraft version." before any fetch, or the fetch's
// failure. Blocking.
std::vector<LoaderVersion> loader_versions(std::string_view loader, std::string_view mc);

// Mojang's releases (stable) and snapshots (not stable), in the manifest's order. Blocking.
std::vector<GameVersion> mojang_versions();

// The texts between "<version>" and "</version>" in a maven metadata file, trimmed, in the
// document's order, duplicates kept; empty ones and an opening tag without a closing one give
// nothing.
std::vector<std::string> maven_versions(std::string_view text);

// Forge's rows for `mc` from the maven's versions "{mc}-{forge version}" (the Forge version
// without a further "-" and safe), all stable; recommended: the promotions' "{mc}-recommended",
// else "{mc}-latest", when the list has it, else as finish marks one.
std::vector<LoaderVersion> forge_versions_for(const std::vector<std::string>& versions, const Json& promotions,
                                              std::string_view mc);

// NeoForge's rows for `mc`: the neoforge artifact's versions that belong to it, then the forge
// artifact's "{mc}-…" versions whole; safe versions only, stable when the part after the game
// version has no "-"; finished without a named recommendation.
std::vector<LoaderVersion> neoforge_versions_for(const std::vector<std::string>& neoforge,
                                                 const std::vector<std::string>& forge, std::string_view mc);

// The list sorted newest first (stable: equal versions keep their order), with `recommended`
// set on the first row of that version; when none has it (or none is named), on the first
// stable row, else the first row.
std::vector<LoaderVersion> finish(std::vector<LoaderVersion> list, const std::optional<std::string>& recommended);

}  // namespace loaders
