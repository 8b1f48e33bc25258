/*
 * Publishes a small but complete game installation on one loopback server: runtime, assets,
 * libraries, versions, Fabric loader, launcher release and mods. The constructor points five
 * endpoint variables at path prefixes of that server and calls publish(), which works from the
 * leaves up, because each document holds the URL, hash and size of the files below it. The version
 * documents stay in members, so replace_version can swap one and have the list hashed again. The
 * request counters read the server's log by path prefix, so a new route's prefix decides whether
 * it is counted. The destructor restores the variables.
 */
#include "support/standin_game.hpp"

#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "game/java.hpp"
#include "net/net_hash.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/mojang_fixtures.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace fake {
namespace {

// Pairs an endpoint's name with its path prefix: MOJANG_META becomes QUARVEN_URL_MOJANG_META,
// holding the server's address plus "/meta". Routes must be registered with the prefix, since
// clients append their own paths to it.
const char* const STANDIN_ENDPOINTS[][2] = {{"MOJANG_META", "/meta"},         {"MOJANG_LIBRARIES", "/libraries"},
                                    {"MOJANG_ASSETS", "/assets"},     {"LAUNCHER_SERVICE", "/launcher"},
                                    {"FABRIC_META", "/fabric"}};
// What a preparation downloads, by where the server keeps it.
const char* const FILE_PREFIXES[] = {"/meta/data/", "/libraries/", "/assets/", "/meta/runtime/files/", "/fabric/maven/"};
// Wider than the list above under "/meta/", where it takes in version lists and indexes too, but
// without Fabric.
const char* const GAME_PREFIXES[] = {"/meta/", "/libraries/", "/assets/"};

// The downloaded runtime is a script that hands over to the machine's own Java, so running the
// game needs one at /usr/bin/java. The quoted "$@" keeps arguments with spaces whole, and exec
// keeps the process id.
const std::string JAVA_SCRIPT = "#!/bin/sh\nexec /usr/bin/java \"$@\"\n";
const std::string LIB = "fake:lib:1.0";
// Its entry in the version file has no hash; the checksum is served beside the jar instead.
const std::string UNHASHED = "fake:unhashed:1.0";
const std::string NATIVES = "fake:natives:1.0";
const std::string FABRIC_LOADER = "net.fabricmc:fabric-loader:0.16.9";

std::string file_bytes(const std::string& name) {
    return testkit::read_file(standin_file(name));
}

std::string sha256(std::string_view bytes) {
    net::Hasher h(net::HashKind::Sha256);
    h.update(bytes);
    return *h.finish();
}

// Builds the argument form of newer versions: plain texts that apply in any case, mixed with
// objects whose rules limit them to a feature or a system. The value of such an object is a single
// text or an array, and both forms occur here, so a reader must handle either.
Json modern_arguments() {
    const auto feature = [](const char* name, Json value) {
        return Json{{"rules", Json::array({{{"action", "allow"}, {"features", {{name, true}}}}})}, {"value", std::move(value)}};
    };
    const auto on_os = [](Json os, Json value) {
        return Json{{"rules", Json::array({{{"action", "allow"}, {"os", std::move(os)}}})}, {"value", std::move(value)}};
    };
    Json game = Json::array({"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
                             "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}",
                             "--uuid", "${auth_uuid}", "--accessToken", "${auth_access_token}", "--clientId", "${clientid}",
                             "--xuid", "${auth_xuid}", "--userType", "${user_type}", "--versionType", "${version_type}"});
    // These apply only when the named feature is on, so a normal launch must leave them out along
    // with their placeholders.
    game.push_back(feature("is_demo_user", "--demo"));
    game.push_back(feature("has_custom_resolution", Json::array({"--width", "${resolution_width}", "--height", "${resolution_height}"})));
    game.push_back(feature("is_quick_play_multiplayer", Json::array({"--quickPlayMultiplayer", "${quickPlayMultiplayer}"})));
    Json jvm = Json::array();
    jvm.push_back(on_os({{"name", "osx"}}, Json::array({"-XstartOnFirstThread"})));
    jvm.push_back(on_os({{"name", "windows"}}, "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"));
    // On Linux this is the one that applies of the three chosen by system name, which makes the
    // outcome of the rules visible on the command line.
    jvm.push_back(on_os({{"name", "linux"}}, "-Dfake.os=linux"));
    jvm.push_back(on_os({{"arch", "x86"}}, "-Xss1M"));
    // The order counts for the last two: "-cp" takes the argument right after it as the class
    // path.
    for (const char* t : {"-Djava.library.path=${natives_directory}", "-Djna.tmpdir=${natives_directory}",
                          "-Dminecraft.launcher.brand=${launcher_name}", "-Dminecraft.launcher.version=${launcher_version}",
                          "-cp", "${classpath}"})
        jvm.push_back(t);
    return Json{{"game", std::move(game)}, {"jvm", std::move(jvm)}};
}

}  // namespace

std::filesystem::path standin_file(const std::string& name) {
    // The directory is a macro that the build has to define as a string.
    return std::filesystem::path(QUARVEN_STANDIN_DIR) / name;
}

GameVersions::GameVersions() {
    // The variables are set before publish(), and the old values are kept as optionals so that
    // unset and empty can be told apart on the way back.
    for (const auto& [name, prefix] : STANDIN_ENDPOINTS) {
        const std::string var = fmt::format("QUARVEN_URL_{}", name);
        const char* old = std::getenv(var.c_str());
        saved_env_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(var.c_str(), (server.url() + prefix).c_str(), 1);
    }
    publish();
}

GameVersions::~GameVersions() {
    for (const auto& [var, old] : saved_env_) {
        if (old) ::setenv(var.c_str(), old->c_str(), 1);
        else ::unsetenv(var.c_str());
    }
}

// Files come first, then the documents that name them, then the version list. Moving a document
// above its files would leave it without their hashes.
void GameVersions::publish() {
    const std::string base = server.url();
    const auto serve = [&](const std::string& path, std::string body) {
        // Describes the body before the next statement moves it away. The result carries the URL,
        // SHA-1 and size that the documents above this file need.
        auto s = fixtures::served(base + path, body);
        server.on("GET", path, Reply::bytes(std::move(body)));
        return s;
    };
    const auto serve_library = [&](const std::string& name, std::string body) {
        return serve("/libraries/" + fixtures::maven_path(name), std::move(body));
    };

    // The Java runtime: one build serves both components.
    fixtures::RuntimeManifest runtime;
    runtime.dir("bin");
    runtime.file("bin/java", serve("/meta/runtime/files/java", JAVA_SCRIPT), true);
    runtime.file("release", serve("/meta/runtime/files/release", "JAVA_VERSION=\"17\"\n"));
    const auto manifest = serve("/meta/runtime/manifest.json", runtime.text());
    fixtures::RuntimeIndex index;
    // All three entries lead to the same manifest, so which one a client picks shows only in its
    // choice of component.
    index.add("linux", COMPONENT, manifest).add("linux", "jre-legacy", manifest).add("mac-os", COMPONENT, manifest);
    server.on("GET", runtime_index_path(), Reply::json(index.json()));

    // Assets: one index for each version.
    fixtures::AssetIndex assets;
    for (const char* name : {"icons/icon_16x16.png", "minecraft/sounds.json", "minecraft/lang/en_us.json"}) {
        const std::string body = fmt::format("stand-in asset {}", name);
        // Assets are stored by hash: one starting with "ab12" is served at /assets/ab/ab12...,
        // with the first two digits as the directory.
        const std::string hash = assets.add(name, body);
        server.on("GET", fmt::format("/assets/{}/{}", hash.substr(0, 2), hash), Reply::bytes(body));
    }
    const auto modern_index = serve("/meta/v1/packages/indexes/17.json", assets.text());
    // The same text as the index for 17, under the id the old version refers to.
    const auto old_index = serve("/meta/v1/packages/indexes/1.8.json", assets.text());

    // The game and its libraries.
    const auto client = serve("/meta/data/client.jar", file_bytes("fake-game.jar"));
    const auto lib = serve_library(LIB, file_bytes("fake-lib.jar"));
    // Kept in a member, as the jar is needed after this call as well as for the checksum below.
    unhashed_jar_ = fixtures::zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"fake/unhashed.txt", "no hash here"}});
    serve_library(UNHASHED, unhashed_jar_);
    // The only place this library's hash can be found; publish_wrong_sha1 replaces this route.
    server.on("GET", unhashed_path() + ".sha1", Reply::text(testkit::sha1(unhashed_jar_)));
    const std::string natives_jar =
        fixtures::zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"libfake.so", file_bytes("libfake.so")}});
    const auto natives = serve_library(NATIVES + ":natives-linux", natives_jar);
    // Not even a valid archive: what counts is that its entry exists and is skipped by its rule.
    const auto mac_natives = serve_library(NATIVES + ":natives-macos", "never fetched on Linux");

    fixtures::VersionFile modern(MODERN);
    modern.asset_index("17", modern_index, assets.total_size()).client(client).java(COMPONENT, 17);
    modern.library(fixtures::library(LIB, lib));
    // Just a name, so the client must derive the download path from the coordinates and look for
    // the hash beside the jar.
    modern.library(Json{{"name", UNHASHED}});
    modern.library(fixtures::only_on(fixtures::library(NATIVES + ":natives-linux", natives), "linux"));
    modern.library(fixtures::only_on(fixtures::library(NATIVES + ":natives-macos", mac_natives), "osx"));
    modern_ = modern.json();
    const auto server_jar = serve("/meta/data/server.jar", file_bytes("fake-server.jar"));
    // Written into the finished JSON, and for this version only; the old one offers no server
    // download.
    modern_["downloads"]["server"] = {{"url", server_jar.url}, {"sha1", server_jar.sha1}, {"size", server_jar.size}};
    modern_["mainClass"] = "fake.Game";
    modern_["arguments"] = modern_arguments();

    fixtures::VersionFile old(OLD);
    old.asset_index("1.8", old_index, assets.total_size()).client(client);
    old.library(fixtures::library(LIB, lib));
    // The older way to describe natives: the system's name leads to a classifier, and the
    // classifier to a download. The jar does contain a META-INF entry, so the exclude rule has
    // something to act on. macOS is mapped but has no download here.
    Json old_natives = {{"name", NATIVES},
                        {"natives", {{"linux", "natives-linux"}, {"osx", "natives-macos"}}},
                        {"extract", {{"exclude", Json::array({"META-INF/"})}}},
                        {"downloads", {{"classifiers", {{"natives-linux", fixtures::to_json(natives)}}}}}};
    old_natives["downloads"]["classifiers"]["natives-linux"]["path"] = fixtures::maven_path(NATIVES + ":natives-linux");
    old.library(std::move(old_natives));
    old_ = old.json();
    old_["mainClass"] = "fake.Game";
    // One text instead of a list, to be split at the spaces before the placeholders are filled in;
    // a value with a space in it would otherwise break apart.
    old_["minecraftArguments"] =
        "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --assetsDir ${assets_root} "
        "--assetIndex ${assets_index_name} --uuid ${auth_uuid} --accessToken ${auth_access_token} "
        "--userProperties ${user_properties} --userType ${user_type}";

    // Copied once modern_ is complete, so that only the id differs. The version list includes it,
    // but the Fabric and launcher loops below don't, which leaves it without a loader list or a
    // client mod.
    unlisted_ = modern_;
    unlisted_["id"] = UNLISTED;

    publish_versions();

    // The Fabric meta service and its stand-in loader.
    serve("/fabric/maven/" + fixtures::maven_path(FABRIC_LOADER), file_bytes("fake-loader.jar"));
    for (const char* v : {MODERN, OLD}) {
        const auto entry = [&](const std::string& loader, bool stable) {
            return Json{{"loader", {{"separator", "."}, {"build", 1}, {"maven", "net.fabricmc:fabric-loader:" + loader},
                                    {"version", loader}, {"stable", stable}}},
                        {"intermediary", {{"maven", fmt::format("net.fabricmc:intermediary:{}", v)}, {"version", v}, {"stable", true}}}};
        };
        // The unstable loader comes first and an older stable one last, so LOADER is found only by
        // taking the first stable entry.
        server.on("GET", loader_list_path(v), Reply::json(Json::array({entry("0.17.0-beta.1", false), entry(LOADER, true), entry("0.16.8", true)})));
        server.on("GET", profile_path(v), Reply::json(fabric_profile(v)));
    }

    // The launcher service.
    client_mod_ = fixtures::zip_bytes({{"fabric.mod.json", R"({"schemaVersion":1,"id":"quarven","version":"2.3.4"})"}});
    Json latest = {{"version", RELEASE}, {"assets", Json::array()}};
    for (const char* v : {MODERN, OLD}) {
        const std::string name = client_mod_name(v);
        const std::string path = "/launcher/files/" + name;
        server.on("GET", path, Reply::bytes(client_mod_));
        // Both versions get the same bytes and so the same hash; the name and the "mc" field tell
        // them apart.
        latest["assets"].push_back({{"mc", v}, {"name", name}, {"url", base + path}, {"sha256", sha256(client_mod_)}});
    }
    set_latest(latest);

    // The mods every standard instance carries.
    for (const char* project : {"fabric-api", "modmenu"}) {
        const std::string name = fmt::format("{}-1.0.jar", project);
        // Doubled braces are how fmt writes a single one, so modmenu's file reads
        // {"schemaVersion":1,"id":"modmenu"}.
        const std::string bytes = fixtures::zip_bytes({{"fabric.mod.json", fmt::format(R"({{"schemaVersion":1,"id":"{}"}})", project)}});
        modrinth.add_versions(project, {fixtures::ModrinthVersion(fmt::format("{}-v1", project))
                                            .project(project)
                                            .number("1.0")
                                            .files({fixtures::modrinth_file(modrinth, name, bytes)})
                                            .dependencies({})
                                            .json()});
    }
}

// Serves each document and lists it with the hash of exactly that text. It runs again after any
// replacement, because a changed document under the old hash would be rejected as corrupt.
void GameVersions::publish_versions() {
    fixtures::VersionList list;
    list.latest(MODERN, MODERN);
    for (const Json* v : {&modern_, &old_, &unlisted_}) {
        const std::string id = (*v)["id"];
        const std::string path = fmt::format("/meta/v1/packages/{}.json", id);
        const auto file = fixtures::served(server.url() + path, v->dump());
        server.on("GET", path, Reply::bytes(v->dump()));
        list.add(id, file.url, file.sha1);
    }
    server.on("GET", "/meta/mc/game/version_manifest_v2.json", Reply::json(list.json()));
}

// The id inside the document chooses which version is replaced. It is copied out before the move,
// and an unknown one throws before anything is changed or published.
void GameVersions::replace_version(Json version) {
    const std::string id = version.at("id");
    if (id == MODERN) modern_ = std::move(version);
    else if (id == OLD) old_ = std::move(version);
    else if (id == UNLISTED) unlisted_ = std::move(version);
    else throw std::invalid_argument("no stand-in version " + id);
    publish_versions();
}

// Gives a reference to the stored document, so a later replace_version shows through it. Copy it
// to edit it, then pass the copy to replace_version.
const Json& GameVersions::version(const std::string& id) const {
    if (id == MODERN) return modern_;
    if (id == OLD) return old_;
    if (id == UNLISTED) return unlisted_;
    throw std::invalid_argument("no stand-in version " + id);
}

Json GameVersions::fabric_profile(const std::string& version) const {
    const std::string loader_jar = file_bytes("fake-loader.jar");
    // Called for the hash and size alone, hence the empty address. The library entry names the
    // repository root instead, and the client adds the path made from the coordinates, where
    // publish() put the jar.
    const auto served = fixtures::served("", loader_jar);
    // Builds on the game's own version through "inheritsFrom" and adds just the main class, one
    // JVM argument and the loader library. The spaces within that argument belong to it, so the
    // list must not be joined and split again.
    return Json{{"id", fmt::format("fabric-loader-{}-{}", LOADER, version)},
                {"inheritsFrom", version},
                {"releaseTime", "2024-11-28T12:00:00+0000"},
                {"time", "2024-11-28T12:00:00+0000"},
                {"type", "release"},
                {"mainClass", "fake.loader.Knot"},
                {"arguments", {{"game", Json::array()}, {"jvm", Json::array({"-DFabricMcEmu= net.minecraft.client.main.Main "})}}},
                {"libraries", Json::array({{{"name", FABRIC_LOADER},
                                            {"url", server.url() + "/fabric/maven/"},
                                            {"sha1", served.sha1},
                                            {"size", served.size}}})}};
}

std::string GameVersions::loader_list_path(const std::string& version) const {
    return "/fabric/v2/versions/loader/" + version;
}

std::string GameVersions::profile_path(const std::string& version, const std::string& loader) const {
    return fmt::format("/fabric/v2/versions/loader/{}/{}/profile/json", version, loader);
}

// Uses the constant from the Java code under test, with the prefix its endpoint variable carries,
// so the route follows if the path changes.
std::string GameVersions::runtime_index_path() const {
    return "/meta" + std::string(java::INDEX_PATH);
}

std::string GameVersions::unhashed_path() const {
    return "/libraries/" + fixtures::maven_path(UNHASHED);
}

void GameVersions::set_latest(const Json& latest) {
    server.on("GET", latest_path(), Reply::json(latest));
}

// The jar stays as it was and the checksum is well formed but for other bytes, so a client sees a
// mismatch and not a missing hash.
void GameVersions::publish_wrong_sha1() {
    server.on("GET", unhashed_path() + ".sha1", Reply::text(testkit::sha1("other bytes")));
}

// No prefix in the list begins another, so a request counts once at most. The ".sha1" file under
// "/libraries/" counts, while the runtime manifest and the asset indexes don't.
std::size_t GameVersions::file_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
        for (const char* prefix : FILE_PREFIXES)
            if (r.path.starts_with(prefix)) ++n;
    return n;
}

// A fetch of /meta/runtime/manifest.json counts here and not in file_requests; one from
// /fabric/maven/ is the other way round.
std::size_t GameVersions::game_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
        for (const char* prefix : GAME_PREFIXES)
            if (r.path.starts_with(prefix)) ++n;
    return n;
}

// publish() uses this for both the route and the asset's name, so a test can build the expected
// file name from the version alone.
std::string GameVersions::client_mod_name(const std::string& version) const {
    return fmt::format("quarven-{}+{}.jar", RELEASE, version);
}

}  // namespace fake
