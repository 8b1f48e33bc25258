// The stand-in game (tests/java) published as a Minecraft version: one loopback server plays
// Mojang's hosts (version list, version files, client jar, libraries, asset index and objects,
// the Java runtime index with a runtime whose bin/java runs the machine's Java 17), the
// launcher service's "/v1/latest" and the client mod it names, and the Fabric meta service
// with the stand-in loader; a Modrinth fake serves Fabric API and Mod Menu. Every SHA-1 and size is worked out from what is served. The
// endpoints point at it while it lives.
//
// Three versions: MODERN ("arguments" with os rules and feature-gated entries, a javaVersion of
// the test component, a library with a SHA-1, one without whose ".sha1" the repository
// publishes, a natives-linux jar), OLD ("minecraftArguments" only, no javaVersion, natives
// the old way) and UNLISTED (MODERN's files under another id, with no client mod in
// "/v1/latest": the loaders' version).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/jsonutil_value.hpp"
#include "support/fake_server.hpp"
#include "support/modrinth_fake.hpp"

namespace fake {

// A file of tests/java as built: "fake-game.jar", "fake-lib.jar", "fake-loader.jar", "libfake.so".
std::filesystem::path standin_file(const std::string& name);

class GameVersions {
public:
    static constexpr const char* MODERN = "1.21.1";
    static constexpr const char* OLD = "1.8.9";
    static constexpr const char* UNLISTED = "1.20.1";
    static constexpr const char* COMPONENT = "java-runtime-fake";  // MODERN's javaVersion
    static constexpr const char* LOADER = "0.16.9";                  // the stable loader listed
    static constexpr const char* RELEASE = "2.3.4";                  // the client mod's version in /v1/latest

    GameVersions();
    ~GameVersions();  // the endpoints go back to what they were
    GameVersions(const GameVersions&) = delete;
    GameVersions& operator=(const GameVersions&) = delete;

    Server server;
    // Modrinth with Fabric API and Mod Menu, for the instance's mods.
    Modrinth modrinth;

    // The version file served for MODERN (with a "server" download of the stand-in server,
    // fake-server.jar), OLD or UNLISTED.
    const Json& version(const std::string& id) const;
    // The Fabric profile served for a game version, and the stand-in loader's library in it.
    Json fabric_profile(const std::string& version) const;

    // Paths on the server.
    std::string latest_path() const { return "/launcher/v1/latest"; }
    std::string loader_list_path(const std::string& version) const;
    std::string profile_path(const std::string& version, const std::string& loader = LOADER) const;
    std::string runtime_index_path() const;
    // The library published without a SHA-1 in its entry, and its ".sha1" beside it.
    std::string unhashed_path() const;

    // Serves `version` (its "id" is MODERN, OLD or UNLISTED) in place of the stand-in's, the
    // version list naming its new SHA-1.
    void replace_version(Json version);
    // "/v1/latest" answers this (it lists MODERN and OLD by default).
    void set_latest(const Json& latest);
    // The ".sha1" of the unhashed library names other bytes.
    void publish_wrong_sha1();

    // Requests for the files a preparation downloads: client jars, libraries (their ".sha1"
    // included), natives, the Fabric loader, asset objects and runtime files.
    std::size_t file_requests() const;
    // Requests for anything of the Mojang, library and asset hosts, the runtime included.
    std::size_t game_requests() const;

    // The jar of the launcher's own client mod that "/v1/latest" names for a version.
    std::string client_mod_name(const std::string& version) const;
    const std::string& client_mod_bytes() const { return client_mod_; }

private:
    void publish();
    void publish_versions();

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    std::string client_mod_;
    Json modern_, old_, unlisted_;
    std::string unhashed_jar_;
};

}  // namespace fake
