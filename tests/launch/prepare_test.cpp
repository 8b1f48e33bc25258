/*
 * Runs the whole launch preparation against a fake server and checks what it answers, reports and
 * leaves on disk. A test builds GameVersions, bends the served data or the instance's folder where
 * its case needs it, calls launch::prepare with a version or a "version@name" key, then compares
 * the Prepared result, the Recorder's reports, the files and the requests the server counted.
 * Order matters throughout: server replies, records and settings have to be in place before the
 * call, since the preparation reads them as it goes. Failures are compared as the text that
 * chain_of gives for the thrown error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "content/updates.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "game/gamefiles.hpp"
#include "game/java.hpp"
#include "game/mojang.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "launch/launch_kit.hpp"
#include "launch/launch_prepare.hpp"
#include "loader/fabric.hpp"
#include "net/net_download.hpp"
#include "support/fake_server.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/mojang_fixtures.hpp"
#include "support/standin_game.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using fake::GameVersions;
using launchkit::Recorder;
using launchkit::Report;

using testkit::chain_of;

// Takes a path in repository form, such as "fake/lib/1.0/lib-1.0.jar", and gives the place where
// the preparation puts that jar.
fs::path library(const std::string& rel) {
    return mojang::libraries_dir() / rel;
}

// What a fresh preparation of 1.21.1 reports, each run of one message as its first and last.
std::vector<Report> fresh_install_reports() {
    // The order is the order of the steps: java, game, fabric, libraries, assets, mods. A step
    // with a count appears as 0 of n and then n of n, one without a count appears once as 0 of 0.
    // The totals follow the fixtures: 4 libraries are the 4 classpath entries checked below, 3
    // assets are the 3 files under "objects", and 3 mods are the client mod, Fabric API and Mod
    // Menu.
    return {
        {"java", "Checking Quarven", 0, 0},
        {"java", "Reading version info", 0, 0},
        {"java", "Preparing Java (java-runtime-fake)", 0, 0},
        {"java", "Downloading Java (java-runtime-fake)", 0, 2},
        {"java", "Downloading Java (java-runtime-fake)", 2, 2},
        {"game", "Downloading Minecraft 1.21.1", 0, 1},
        {"game", "Downloading Minecraft 1.21.1", 1, 1},
        {"fabric", "Fetching Fabric loader", 0, 0},
        {"libraries", "Downloading libraries", 0, 4},
        {"libraries", "Downloading libraries", 4, 4},
        {"assets", "Checking assets", 0, 0},
        {"assets", "Downloading assets", 0, 3},
        {"assets", "Downloading assets", 3, 3},
        {"mods", "Looking up mods", 0, 0},
        {"mods", "Installing mods", 0, 3},
        {"mods", "Installing mods", 3, 3},
    };
}

TEST(Prepare, AFreshInstallationAndASecondOne) {
    GameVersions g;
    Recorder rec;
    // The first call starts with nothing installed, so every step has to download. Its result p is
    // kept for comparison with the second call's.
    const launch::Prepared p = launch::prepare("1.21.1", rec.sink());

    const std::vector<Report> expected = fresh_install_reports();
    // Counts between a run's first and last report are dropped by the Recorder, so the comparison
    // doesn't depend on how the downloads happened to interleave.
    EXPECT_EQ(rec.runs(), expected);

    // What the preparation answers.
    EXPECT_EQ(p.version, g.version("1.21.1"));
    EXPECT_EQ(p.merged, fabric::merge(g.version("1.21.1"), g.fabric_profile("1.21.1")));
    EXPECT_EQ(p.java, java::java_exe("java-runtime-fake"));
    EXPECT_EQ(p.natives_dir, mojang::version_dir("1.21.1") / "natives");
    EXPECT_EQ(p.asset_index, "17");
    EXPECT_EQ(p.game_dir, paths::instance_dir("1.21.1"));
    // Vectors compare element by element, so this fixes the order too: the Fabric loader's jar
    // comes before the game version's own libraries. The natives jar stays on the classpath
    // although it is also unpacked.
    const std::vector<fs::path> classpath = {library("net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar"),
                                             library("fake/lib/1.0/lib-1.0.jar"),
                                             library("fake/unhashed/1.0/unhashed-1.0.jar"),
                                             library("fake/natives/1.0/natives-1.0-natives-linux.jar")};
    EXPECT_EQ(p.libraries.classpath, classpath);

    // Every file in place, as served.
    EXPECT_EQ(testkit::read_file(mojang::client_jar("1.21.1")), testkit::read_file(fake::standin_file("fake-game.jar")));
    EXPECT_EQ(testkit::read_file(classpath[0]), testkit::read_file(fake::standin_file("fake-loader.jar")));
    EXPECT_EQ(testkit::read_file(classpath[1]), testkit::read_file(fake::standin_file("fake-lib.jar")));
    for (const auto& jar : classpath) EXPECT_TRUE(files::is_regular(jar)) << jar;
    // Each download must carry a hash, even the library whose metadata has none; its hash comes
    // from the ".sha1" request examined further down.
    for (const auto& d : p.libraries.downloads) EXPECT_TRUE(d.hash && net::is_valid(d)) << d.target;
    EXPECT_EQ(testkit::read_file(p.natives_dir / "libfake.so"), testkit::read_file(fake::standin_file("libfake.so")));
    // The natives jar is unpacked without its META-INF folder; only the library itself belongs in
    // natives_dir.
    EXPECT_FALSE(fs::exists(p.natives_dir / "META-INF"));
    EXPECT_EQ(gamefiles::walk_files(paths::assets_dir() / "objects").size(), 3u);
    EXPECT_TRUE(files::is_regular(p.java));
    EXPECT_EQ(jsonutil::parse(testkit::read_file(fabric::profile_cache("1.21.1"))), g.fabric_profile("1.21.1"));
    // The marker in the instance folder holds the version of the client mod, the same 2.3.4 that
    // appears in the mod's file name below.
    EXPECT_EQ(testkit::read_file(p.game_dir / ".quarven-installed"), "2.3.4");
    // The mods, the launcher's own client mod among them.
    EXPECT_EQ(testkit::read_file(p.game_dir / "mods" / "quarven-2.3.4+1.21.1.jar"), g.client_mod_bytes());
    EXPECT_TRUE(files::is_regular(p.game_dir / "mods" / "fabric-api-1.0.jar"));
    EXPECT_TRUE(files::is_regular(p.game_dir / "mods" / "modmenu-1.0.jar"));
    // The library without a SHA-1: its ".sha1" came first.
    const auto sha1_asked = g.server.requests(g.unhashed_path() + ".sha1");
    const auto jar_asked = g.server.requests(g.unhashed_path());
    // Exactly one request each: the hash isn't asked for twice and the jar isn't retried. The
    // assertions also guard the [0] accesses that follow.
    ASSERT_EQ(sha1_asked.size(), 1u);
    ASSERT_EQ(jar_asked.size(), 1u);
    // Less-or-equal rather than less, because two quick requests can carry the same time stamp.
    EXPECT_LE(sha1_asked[0].at, jar_asked[0].at);

    // A second preparation fetches no game file again.
    const auto files_before = g.file_requests();
    Recorder again;
    const launch::Prepared q = launch::prepare("1.21.1", again.sink());
    EXPECT_EQ(g.file_requests(), files_before);
    EXPECT_EQ(q.merged, p.merged);
    EXPECT_EQ(q.libraries.classpath, p.libraries.classpath);
    // The client mod check and the mod lookup still run the second time; only the game files are
    // spared.
    EXPECT_EQ(again.runs().front(), (Report{"java", "Checking Quarven", 0, 0}));
    // Kept in a variable so that begin and end belong to the same vector.
    const auto second = again.runs();
    EXPECT_NE(std::find(second.begin(), second.end(), Report{"mods", "Looking up mods", 0, 0}), second.end());
}

TEST(Prepare, FailingModsFailItAndTheMarkerStays) {
    GameVersions g;
    // The project exists but has no versions, so the lookup in the mods step finds nothing to
    // install for 1.21.1 and the preparation throws.
    g.modrinth.add_versions("fabric-api", {});
    const std::string failure = chain_of([] { launch::prepare("1.21.1@modded", [](auto&&...) {}); });
    EXPECT_EQ(failure, "Fabric API isn't available for Minecraft 1.21.1 yet.");
    // The marker is there although prepare threw: it is written before the mods step. Earlier
    // failures, such as a missing client jar, leave none, as the tests below check.
    EXPECT_EQ(testkit::read_file(paths::instance_dir("1.21.1@modded") / ".quarven-installed"), "2.3.4");
}

TEST(Prepare, StopsAtTheClientModBeforeAnyGameFile) {
    {
        GameVersions g;
        // The only build listed is for 1.21. It must not be taken for 1.21.1: the game version has
        // to match in full, not by its beginning.
        Json latest = {{"version", "2.3.4"},
                       {"assets", Json::array({{{"mc", "1.21"}, {"name", "q.jar"}, {"url", "https://x/q.jar"}, {"sha256", "00"}}})}};
        g.set_latest(latest);
        EXPECT_EQ(chain_of([] { launch::prepare("1.21.1", [](auto&&...) {}); }),
                  "Quarven isn't available for Minecraft 1.21.1.");
        // The refusal comes before any request for game data and before the instance folder is
        // created, so an unsupported version leaves nothing behind.
        EXPECT_EQ(g.game_requests(), 0u);
        EXPECT_FALSE(fs::exists(paths::instance_dir("1.21.1")));
    }
    // A list saved by the first block would let the second preparation go on without the service,
    // and the unreachable case would not be tested.
    fs::remove(api::latest_cache_file());
    {
        // Unreachable, and no saved list.
        GameVersions g;
        ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", "http://127.0.0.1:1", 1);
        Recorder rec;
        const std::string failure = chain_of([&] { launch::prepare("1.21.1", rec.sink()); });
        // Only the beginning is compared, since what follows the address is the detail of the
        // connection failure. The text joins the outer error and its cause with ": ".
        EXPECT_TRUE(failure.starts_with("Couldn't reach the Quarven website: Couldn't reach http://127.0.0.1:1/v1/latest"))
            << failure;
        // Checking the client mod is the first step, so its report is the only one when it fails.
        EXPECT_EQ(rec.runs(), (std::vector<Report>{{"java", "Checking Quarven", 0, 0}}));
        EXPECT_EQ(g.game_requests(), 0u);
    }
}

// The record's loader is used as written. "Fabric" with a capital isn't recognised, so it isn't
// replaced by the usual Fabric setup: the preparation reads the version, reaches the loader step
// and ends there with an error.
TEST(Prepare, ARecordNamingAnyLoaderIsTheLoadersToPrepare) {
    GameVersions g;
    mods::Instance record;
    record.loader = "Fabric";
    record.loaderVersion = "0.16.9";
    // Set on purpose: even with this flag, the client mod isn't looked up for a loader that isn't
    // recognised, which the request count at the end confirms.
    record.quarven = true;
    mods::save_instance("1.21.1", record);
    Recorder rec;
    EXPECT_EQ(chain_of([&] { launch::prepare("1.21.1", rec.sink()); }), "Unknown mod loader.");
    const auto runs = rec.runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front(), (Report{"java", "Reading version info", 0, 0})) << "no client mod for it";
    EXPECT_EQ(runs.back(), (Report{"fabric", "Setting up Vanilla 0.16.9", 0, 0}));
    // No request for the latest client mod, in agreement with the first report being "Reading
    // version info" instead of "Checking Quarven".
    EXPECT_EQ(g.server.count(g.latest_path()), 0u);
}

// The Java component follows the game version: 1.8.9 gets jre-legacy where 1.21.1 gets
// java-runtime-fake. The test also puts a directory where the marker file belongs, so that writing
// the marker fails.
TEST(Prepare, AnOldVersionTakesTheLegacyRuntime) {
    GameVersions g;
    // A marker that can't be written doesn't stop the preparation.
    fs::create_directories(paths::instance_dir("1.8.9") / ".quarven-installed");
    Recorder rec;
    const launch::Prepared p = launch::prepare("1.8.9", rec.sink());
    EXPECT_EQ(p.java, java::java_exe("jre-legacy"));
    // Only the component that the version needs is installed.
    EXPECT_FALSE(fs::exists(java::component_dir("java-runtime-fake")));
    const auto calls = rec.runs();
    // Index 2 follows "Checking Quarven" and "Reading version info", as in the fresh
    // installation's list. at() throws if there are fewer reports, which fails the test instead of
    // reading past the end.
    EXPECT_EQ(calls.at(2), (Report{"java", "Preparing Java (jre-legacy)", 0, 0}));
    EXPECT_EQ(calls.at(3).message, "Downloading Java (jre-legacy)");
    // The old way's natives are unpacked too.
    EXPECT_TRUE(files::is_regular(p.natives_dir / "libfake.so"));
    EXPECT_EQ(p.natives_dir, mojang::version_dir("1.8.9") / "natives");
    EXPECT_EQ(p.asset_index, "1.8");
}

// Versions up to 1.7.2 read their assets by name: the preparation lays them out and the
// command line points the game there; the next preparation finds them in place.
TEST(Prepare, AnIndexReadByNameIsLaidOutOnce) {
    GameVersions g;
    fixtures::AssetIndex index;
    for (const char* name : {"icons/icon_16x16.png", "minecraft/sounds.json", "minecraft/lang/en_us.json"})
        index.add(name, fmt::format("stand-in asset {}", name));
    // This flag in the index is what asks for the layout by name. It has to be set before the text
    // is taken, as the text is what gets served.
    index.json()["virtual"] = true;
    // Taken once and used both as the reply's body and for the version's description of the index,
    // so the two agree.
    const std::string text = index.text();
    g.server.on("GET", "/meta/legacy.json", fake::Reply::bytes(text));
    Json version = g.version("1.8.9");
    version["assetIndex"] = fixtures::to_json(fixtures::served(g.server.url() + "/meta/legacy.json", text));
    // The assignment above replaces the whole assetIndex object, so the id must be set after it.
    // The id also names the folder under "virtual".
    version["assetIndex"]["id"] = "legacy";
    version["assets"] = "legacy";
    g.replace_version(version);

    const launch::Prepared p = launch::prepare("1.8.9", [](auto&&...) {});
    const fs::path folder = paths::assets_dir() / "virtual" / "legacy";
    EXPECT_EQ(p.asset_index, "legacy");
    EXPECT_EQ(p.game_assets, folder);
    const fs::path lang = folder / "minecraft" / "lang" / "en_us.json";
    EXPECT_EQ(testkit::read_file(lang), "stand-in asset minecraft/lang/en_us.json");
    // The time after the first layout. If the second preparation wrote the file again, the
    // comparison below would show a later time.
    const auto placed = fs::last_write_time(lang);

    const launch::Prepared again = launch::prepare("1.8.9", [](auto&&...) {});
    EXPECT_EQ(again.game_assets, folder);
    EXPECT_EQ(fs::last_write_time(lang), placed);
    // A modern version has no such folder.
    EXPECT_EQ(launch::prepare("1.21.1", [](auto&&...) {}).game_assets, fs::path());
}

// The steps' downloads share one pool: the libraries and the assets are fetched while the Java
// runtime's last file is still coming, and their reports still wait for the runtime's.
TEST(Prepare, LaterStepsDownloadWhileTheRuntimeIsStillComingAndReportInTurn) {
    GameVersions g;
    // Atomic because the server's handler sets it while the preparation runs, and the test reads
    // it afterwards.
    std::atomic<bool> others_first{false};
    // Holds back one file of the Java runtime until a library and an asset have been requested. If
    // the steps downloaded strictly one after another, those requests could not come before this
    // reply.
    g.server.on("GET", "/meta/runtime/files/release", [&](const fake::Request&) {
        const auto asked_for_others = [&] {
            bool asset = false;
            for (const auto& r : g.server.requests()) asset |= r.path.starts_with("/assets/");
            // Both are needed: a request under "/assets/" and one for the unhashed library's jar.
            // That jar is asked for only after its ".sha1", so its count shows the library step
            // well under way.
            return asset && g.server.count(g.unhashed_path()) > 0;
        };
        // The limit keeps a preparation without overlapping downloads from hanging: after 10
        // seconds the file is served anyway and the expectation below fails.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!asked_for_others() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Asked again because the loop can also end by running out of time.
        others_first = asked_for_others();
        return fake::Reply::bytes("JAVA_VERSION=\"17\"\n");
    });
    Recorder rec;
    launch::prepare("1.21.1", rec.sink());
    EXPECT_TRUE(others_first) << "a library and an asset were asked for while the runtime waited";
    // The same list as for an undisturbed installation: overlapping downloads must not show in the
    // reports.
    const std::vector<Report> expected = fresh_install_reports();
    EXPECT_EQ(rec.runs(), expected);
}

// The part before "@" selects the game version, the whole key selects the instance folder. The
// client jar, natives and Fabric profile are therefore shared between keys of one version, while
// mods and marker are separate.
TEST(Prepare, ANamedKeySharesTheVersionsGameFiles) {
    GameVersions g;
    Recorder rec;
    const launch::Prepared p = launch::prepare("1.21.1@survival", rec.sink());
    EXPECT_EQ(p.game_dir, paths::instance_dir("1.21.1@survival"));
    EXPECT_EQ(p.game_dir.filename(), "1.21.1@survival");
    EXPECT_EQ(testkit::read_file(p.game_dir / ".quarven-installed"), "2.3.4");
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.21.1")));
    EXPECT_TRUE(files::is_regular(mojang::client_jar("1.21.1")));
    EXPECT_EQ(p.natives_dir, mojang::version_dir("1.21.1") / "natives");
    EXPECT_TRUE(files::is_regular(fabric::profile_cache("1.21.1")));
    // The first five reports, 0 to 4, belong to the java step, so index 5 is the first of the game
    // step. It names the version without "@survival".
    EXPECT_EQ(rec.runs().at(5).message, "Downloading Minecraft 1.21.1");
}

TEST(Prepare, ALibraryWithoutAUsableSha1IsNeverPlaced) {
    struct Case {
        const char* what;
        std::function<void(GameVersions&)> setup;
        std::string failure;  // a part of it
    };
    // The two ways to have no usable hash differ: with a wrong one the jar's download fails its
    // check, with none the library is refused because nothing could confirm it.
    const Case cases[] = {
        {"a wrong .sha1", [](GameVersions& g) { g.publish_wrong_sha1(); }, "Couldn't download unhashed-1.0.jar"},
        {"no .sha1", [](GameVersions& g) { g.server.on("GET", g.unhashed_path() + ".sha1", fake::Reply::status_only(404)); },
         "The library unhashed-1.0.jar can't be checked: its repository publishes no SHA-1 for it."},
    };
    for (const auto& c : cases) {
        GameVersions g;
        c.setup(g);
        const std::string failure = chain_of([] { launch::prepare("1.21.1", [](auto&&...) {}); });
        // A search within the text, because the failure may be wrapped in further messages.
        EXPECT_NE(failure.find(c.failure), std::string::npos) << c.what << ": " << failure;
        EXPECT_FALSE(fs::exists(library("fake/unhashed/1.0/unhashed-1.0.jar"))) << c.what;
        EXPECT_FALSE(fs::exists(paths::instance_dir("1.21.1") / ".quarven-installed")) << c.what;
    }
}

// What a step leaves to the install's shared pool is waited for: a client jar or a log
// configuration that can't be fetched ends the install in that step, with nothing marked.
TEST(Prepare, AFileThePoolFetchesForAStepFailsThatStep) {
    struct Case {
        const char* what;
        std::function<void(GameVersions&)> setup;
        std::string failure;  // a part of it
        // The report the preparation must end on, which shows the step that was waiting for the
        // file.
        Report last;
        fs::path missing;
    };
    const Case cases[] = {
        {"the client jar", [](GameVersions& g) { g.server.on("GET", "/meta/data/client.jar", fake::Reply::status_only(404)); },
         "client.jar", {"game", "Downloading Minecraft 1.21.1", 0, 1}, mojang::client_jar("1.21.1")},
        {"the log configuration",
         [](GameVersions& g) {
             // The entry is consistent in itself: "<Configuration/>" is 16 characters long and the
             // SHA-1 is computed from the same text. Only the 404 reply makes it fail.
             Json version = g.version("1.21.1");
             version["logging"] = {{"client",
                                    {{"argument", "-Dlog4j.configurationFile=${path}"},
                                     {"type", "log4j2-xml"},
                                     {"file", {{"id", "client-1.12.xml"}, {"sha1", testkit::sha1("<Configuration/>")}, {"size", 16},
                                               {"url", g.server.url() + "/meta/log_configs/client-1.12.xml"}}}}}};
             g.replace_version(version);
             g.server.on("GET", "/meta/log_configs/client-1.12.xml", fake::Reply::status_only(404));
         },
         "client-1.12.xml", {"assets", "Checking the log configuration", 0, 0},
         paths::assets_dir() / "log_configs" / "client-1.12.xml"},
    };
    for (const auto& c : cases) {
        GameVersions g;
        c.setup(g);
        Recorder rec;
        const std::string failure = chain_of([&] { launch::prepare("1.21.1", rec.sink()); });
        EXPECT_NE(failure.find(c.failure), std::string::npos) << c.what << ": " << failure;
        ASSERT_FALSE(rec.runs().empty()) << c.what;
        // For the client jar this is 0 of 1: the step had announced its download and never got to
        // report it finished.
        EXPECT_EQ(rec.runs().back(), c.last) << c.what;
        EXPECT_FALSE(fs::exists(c.missing)) << c.what;
        EXPECT_FALSE(fs::exists(paths::instance_dir("1.21.1") / ".quarven-installed")) << c.what;
        // Clears what this case managed to install, so the next one downloads anew and its checks
        // for absent files aren't affected by leftovers.
        fs::remove_all(paths::data_dir());
    }
}

// A mod the player added through the launcher, with a newer build on Modrinth.
void added_mod_with_update(GameVersions& g, const std::string& mc) {
    // The jar on disk and its entry in the managed list go together: the list ties the file
    // "u.jar" to the project "u", which is where the newer build is looked up.
    testkit::write_file(paths::instance_dir(mc) / "mods" / "u.jar", "old u");
    mods::update_managed(mc, [](mods::Managed& list) {
        list.files.push_back({.source = "u", .file = "u.jar", .kind = "user-launcher", .name = "U", .icon = {}, .version = {}});
        return true;
    });
    g.modrinth.add_versions("u", {fixtures::ModrinthVersion("u-v")
                                      .number("2.0")
                                      .files({fixtures::modrinth_file(g.modrinth, "u-2.jar", "new u")})
                                      .dependencies({})
                                      .json()});
}

// Compares the message exactly and ignores the step and the counts.
bool reported(Recorder& rec, const std::string& message) {
    const auto runs = rec.runs();
    return std::any_of(runs.begin(), runs.end(), [&](const Report& r) { return r.message == message; });
}

// Three preparations of one instance in a row: updates off, updates on but another run active,
// updates on and free. The first two must leave u.jar alone, or the third would have nothing to
// update.
TEST(Prepare, TheUpdatePassRunsOnlyWhenModsAreKeptUpdated) {
    const std::string mc = "1.21.1@survival";
    const fs::path mods_dir = paths::instance_dir(mc) / "mods";
    GameVersions g;
    added_mod_with_update(g, mc);

    // Off (the default): no pass, and the synchronisation keeps the old file.
    {
        Recorder rec;
        launch::prepare(mc, rec.sink());
        EXPECT_FALSE(reported(rec, "Checking for mod updates"));
        // No request for the project's versions shows that the pass itself didn't run, not merely
        // that its report was left out.
        EXPECT_EQ(g.modrinth.server().count("/v2/project/u/version"), 0u);
        EXPECT_TRUE(files::is_regular(mods_dir / "u.jar"));
    }
    settings::update([](settings::Settings& s) { s.keepModsUpdated = true; });
    // Skipped while another update run holds the flag.
    {
        // The flag is held by this object until the block ends; the preparation after the block
        // relies on its being free again.
        const auto held = updates::Updating::take();
        ASSERT_TRUE(held);
        Recorder rec;
        launch::prepare(mc, rec.sink());
        EXPECT_FALSE(reported(rec, "Checking for mod updates"));
        EXPECT_TRUE(files::is_regular(mods_dir / "u.jar"));
    }
    // On: the pass runs for the whole key, before the synchronisation, which keeps its result.
    Recorder rec;
    launch::prepare(mc, rec.sink());
    const auto runs = rec.runs();
    const auto checking = std::find(runs.begin(), runs.end(), Report{"mods", "Checking for mod updates", 0, 0});
    const auto looking = std::find(runs.begin(), runs.end(), Report{"mods", "Looking up mods", 0, 0});
    // Asserted first, so that the order is compared only when the pass was reported at all.
    ASSERT_NE(checking, runs.end());
    EXPECT_LT(checking, looking);
    EXPECT_TRUE(reported(rec, "Updating U"));
    EXPECT_EQ(testkit::read_file(mods_dir / "u-2.jar"), "new u");
    // The old jar must go when the new one arrives, otherwise the game would find two builds of
    // one mod.
    EXPECT_FALSE(fs::exists(mods_dir / "u.jar"));
    // The pass works on the named instance and must not create a mods folder for the plain
    // version.
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.21.1") / "mods"));
}

}  // namespace
