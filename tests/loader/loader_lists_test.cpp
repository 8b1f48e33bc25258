/*
 * Exercises the version lists behind the loader pickers, from pure parsing and ordering up to
 * whole calls over HTTP. The first tests feed literal lists straight to the loaders functions,
 * while the later ones go through testkit::call and compare the JSON answer. Those later tests
 * build a ListServices first, which points every service address at one loopback server, then
 * register replies per path and make the calls. The server's request counts, peak concurrency and
 * arrival times show what was asked and when, and the captured log shows what was reported.
 * Environment variables, the log and the installed shell are process-wide state, so a ListServices
 * has to exist before the first call and restores the environment when it goes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/jsonutil.hpp"
#include "core/mcversion.hpp"
#include "core/paths.hpp"
#include "hosting/hosting_install.hpp"
#include "loader/loaders_lists.hpp"
#include "support/calls.hpp"
#include "support/recording_shell.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/mojang_fixtures.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
using fake::Reply;
using loaders::GameVersion;
using loaders::LoaderVersion;
using Rows = std::vector<LoaderVersion>;

constexpr const char* FORGE_METADATA = "/net/minecraftforge/forge/maven-metadata.xml";
constexpr const char* PROMOTIONS = "/net/minecraftforge/forge/promotions_slim.json";
constexpr const char* NEOFORGE_METADATA = "/releases/net/neoforged/neoforge/maven-metadata.xml";
// NeoForge publishes under two artifacts. This one carries versions spelled like Forge's, such as
// 1.20.1-47.1.106, while the one above carries its own spelling, such as 20.4.80.
constexpr const char* NEOFORGE_FORGE_METADATA = "/releases/net/neoforged/forge/maven-metadata.xml";

// Builds the part of a maven-metadata.xml that the lists read, keeping the given order, since the
// order of equal versions matters to the sorting. Texts go in unescaped, so they must not contain
// markup characters.
std::string metadata(const std::vector<std::string>& versions) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <versioning>\n    <versions>\n";
    for (const auto& v : versions) xml += "      <version>" + v + "</version>\n";
    return xml + "    </versions>\n  </versioning>\n</metadata>\n";
}

// Entries are (id, type) pairs and keep their order, which the game lists are expected to follow.
// The latest release is a fixed text that does not depend on the entries.
Json manifest(const std::vector<std::pair<std::string, std::string>>& entries) {
    Json versions = Json::array();
    for (const auto& [id, type] : entries)
        versions.push_back({{"id", id}, {"type", type}, {"url", "https://example.invalid/" + id + ".json"}});
    return {{"latest", {{"release", "1.21.1"}}}, {"versions", versions}};
}

// One row of a Fabric or Quilt loader answer. With nullopt the "stable" key is left out
// altogether, which is a different input from an explicit false.
Json meta_loader(const std::string& version, std::optional<bool> stable) {
    Json loader = {{"separator", "."}, {"build", 1}, {"maven", "x:loader:" + version}, {"version", version}};
    if (stable) loader["stable"] = *stable;
    return {{"loader", loader}, {"intermediary", {{"version", "1.20.1"}}}};
}

// Every service of the lists on one loopback server while it lives.
struct ListServices {
    // Suffixes of the QUARVEN_URL_ variables to redirect. A service not named here would keep its
    // configured address and its requests would miss the loopback server.
    static constexpr const char* NAMES[] = {"MOJANG_META", "FABRIC_META", "QUILT_META",
                                            "FORGE_MAVEN", "FORGE_PROMOTIONS", "NEOFORGE_MAVEN"};
    // The server is a member, so it outlives the destructor's body: the variables are put back
    // before it stops, and its url() is ready when the constructor's body runs.
    fake::Server server;
    // The variables as they were before, with nullopt for one that was not set. An empty value and
    // an unset variable are kept apart so that each is restored exactly.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;

    ListServices() {
        for (const char* name : NAMES) {
            const std::string key = std::string("QUARVEN_URL_") + name;
            const char* was = std::getenv(key.c_str());
            // The value is copied into a string because the pointer from getenv may stop being
            // valid once setenv changes the same variable.
            saved.emplace_back(key, was ? std::optional<std::string>(was) : std::nullopt);
            ::setenv(key.c_str(), server.url().c_str(), 1);
        }
    }
    // Restores by the saved list, so a test may point one of these variables elsewhere in between,
    // as LoaderVersionsPerLoader does, and the earlier value still comes back.
    ~ListServices() {
        for (const auto& [key, was] : saved) {
            if (was) ::setenv(key.c_str(), was->c_str(), 1);
            else ::unsetenv(key.c_str());
        }
    }
};

// Fails the test with the refusal's text when the call is refused, then goes on with a null Json.
// The caller's own comparison then fails too instead of reading an empty result.
Json game_versions(const std::string& loader) {
    const auto answer = testkit::call("profile_game_versions", {{"loader", loader}});
    EXPECT_TRUE(answer.has_value()) << testkit::refusal(answer);
    return answer.value_or(Json());
}
Json loader_versions(const std::string& loader, const std::string& mc) {
    const auto answer = testkit::call("profile_loader_versions", {{"loader", loader}, {"mc", mc}});
    EXPECT_TRUE(answer.has_value()) << testkit::refusal(answer);
    return answer.value_or(Json());
}
// For calls expected to fail: gives back the sentence of the refusal, which the tests compare word
// for word.
std::string loader_refusal(const std::string& loader, const std::string& mc) {
    return testkit::refusal(testkit::call("profile_loader_versions", {{"loader", loader}, {"mc", mc}}));
}

// Expected rows go through the same JSON conversion as the real answers, so one comparison covers
// values, field names and order, and a failure prints readable text.
Json games(const std::vector<GameVersion>& rows) { return Json(rows); }
Json rows(const Rows& list) { return Json(list); }

// ---------------------------------------------------------------------------------------------
// Reading and ordering

TEST(LoaderLists, MavenVersionsAreTheClosedTagsTrimmedInOrder) {
    // The second case shows three rules at once: " 1.0 " is trimmed to "1.0", an element holding
    // just a line break is dropped, and the repeated 2.0 stays twice. The later ones show that a
    // latest element and a stray closing tag yield nothing.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {metadata({"1.20.1-47.2.0", "1.20.1-47.1.3"}), {"1.20.1-47.2.0", "1.20.1-47.1.3"}},
        {"<version> 1.0 </version><version>\n</version><version>2.0</version><version>2.0</version>", {"1.0", "2.0", "2.0"}},
        // An opening tag without its closing one gives nothing; the next opening tag starts afresh.
        {"<version>1.0<version>2.0</version><version>3.0", {"2.0"}},
        {"<latest>9.9</latest></version>", {}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(loaders::maven_versions(text), expected) << text;
}

// Row fields are the version, whether it is stable, and whether it is recommended, the last being
// false when left out. The expected choice is the named version if present, otherwise the first
// stable row after sorting, otherwise the first row; an empty list has nothing to mark.
TEST(LoaderLists, FinishSortsNewestFirstStablyAndMarksOneRow) {
    struct Case {
        const char* what;
        Rows in;
        // The version a service recommends, or nullopt when it names none.
        std::optional<std::string> named;
        Rows out;
    };
    const Case cases[] = {
        {"named and present",
         {{"0.25.1", true}, {"0.26.0", true}, {"0.26.0-beta.2", false}},
         "0.25.1",
         {{"0.26.0", true}, {"0.26.0-beta.2", false}, {"0.25.1", true, true}}},
        {"named but missing: the first stable",
         {{"1.0-beta", false}, {"0.9", true}},
         "2.0",
         {{"1.0-beta", false}, {"0.9", true, true}}},
        {"none stable: the first",
         {{"1.0-beta", false}, {"1.1-beta", false}},
         std::nullopt,
         {{"1.1-beta", false, true}, {"1.0-beta", false}}},
        // 0.26.0-rc and 0.26.0-beta compare equal: they keep the service's order.
        {"ties keep their order",
         {{"0.26.0-rc", false}, {"0.26.0-beta", false}, {"0.26.0-alpha", false}},
         std::nullopt,
         {{"0.26.0-rc", false, true}, {"0.26.0-beta", false}, {"0.26.0-alpha", false}}},
        {"duplicates stay, the first is marked",
         {{"1.0", true}, {"1.0", true}},
         "1.0",
         {{"1.0", true, true}, {"1.0", true}}},
        {"empty", {}, "1.0", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(rows(loaders::finish(c.in, c.named)), rows(c.out)) << c.what;

    // Ties in a list long enough that an unstable sort would reorder them: 0.2.0-a, 0.2.0-d, ...
    // compare equal (the letters of a suffix don't count) and keep the service's order.
    Rows served, newest_first;
    // The minor number cycles 0, 1, 2 while the letter advances, so i = 2, 5, 8 give 0.2.0-c,
    // 0.2.0-f, 0.2.0-i. That makes three interleaved groups of eight equal versions.
    for (int i = 0; i < 24; ++i) served.push_back({fmt::format("0.{}.0-{}", i % 3, char('a' + i)), false});
    // Builds the expected order by taking group 2 first, then 1, then 0, and walking each in steps
    // of three, which keeps the served order inside a group.
    for (int group = 2; group >= 0; --group)
        for (int i = group; i < 24; i += 3) newest_first.push_back(served[i]);
    // No row is stable and none is named, so the mark falls to the first row.
    newest_first.front().recommended = true;
    EXPECT_EQ(rows(loaders::finish(served, std::nullopt)), rows(newest_first));
}

TEST(LoaderLists, ForgeRowsMatchTheWholePrefixAndFollowThePromotions) {
    // For 1.20.1 just 47.1.0 and 47.2.0 may remain. 1.20.10-48.0.1 and 1.20-46.0.1 fail the prefix
    // "1.20.1-", the branch build has a further suffix, one entry contains a blank, and the last
    // has nothing after the dash.
    const std::vector<std::string> maven = {"1.20.10-48.0.1", "1.20.1-47.1.3-branch", "1.20.1-47.1.0", "1.20.1-47.2.0",
                                            "1.20.1-47.0.0.1 x", "1.20-46.0.1", "1.20.1-"};
    const auto promos = [](Json entries) { return Json{{"homepage", "x"}, {"promos", std::move(entries)}}; };
    struct Case {
        const char* what;
        Json promotions;
        Rows out;
    };
    // The fallback result: with no usable promotion the newest stable row carries the mark.
    const Rows newest = {{"47.2.0", true, true}, {"47.1.0", true}};
    // A recommended entry wins over latest. Latest steps in when the recommended one is absent or
    // not a text, but not when it names a version that is missing from the list: with 47.9.9
    // recommended, the mark goes to 47.2.0 and not to the 47.1.0 that latest names.
    const Case cases[] = {
        {"recommended", promos({{"1.20.1-recommended", "47.1.0"}, {"1.20.1-latest", "47.2.0"}}),
         {{"47.2.0", true}, {"47.1.0", true, true}}},
        {"latest when none is recommended", promos({{"1.20.1-latest", "47.1.0"}}), {{"47.2.0", true}, {"47.1.0", true, true}}},
        {"a recommendation that isn't a text", promos({{"1.20.1-recommended", 47}, {"1.20.1-latest", "47.1.0"}}),
         {{"47.2.0", true}, {"47.1.0", true, true}}},
        {"a recommended version not in the list", promos({{"1.20.1-recommended", "47.9.9"}, {"1.20.1-latest", "47.1.0"}}), newest},
        {"no entry for the game version", promos({{"1.20-recommended", "46.0.1"}}), newest},
        {"promos not an object", promos(Json::array()), newest},
        {"not an object at all", Json("x"), newest},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rows(loaders::forge_versions_for(maven, c.promotions, "1.20.1")), rows(c.out)) << c.what;
    // The longer game version gets its own row and none of 1.20.1's. A null promotions document is
    // accepted like one without entries.
    EXPECT_EQ(rows(loaders::forge_versions_for(maven, Json(), "1.20.10")), rows({{"48.0.1", true, true}}));
}

TEST(LoaderLists, NeoForgeRowsBelongToTheGameVersion) {
    // The leading "1." of the game version is dropped to find its rows, so 1.20.4 takes those
    // beginning with 20.4. The entry with a blank in it is left out.
    const std::vector<std::string> neoforge = {"20.4.80-beta", "20.4.80", "20.4.70-beta", "20.2.3", "21.1.77", "20.4.9 9"};
    const std::vector<std::string> forge = {"1.20.1-47.1.106", "1.20.1-47.1.3-beta", "1.20.10-1.0", "1.20.1-47.1.7"};
    EXPECT_EQ(rows(loaders::neoforge_versions_for(neoforge, forge, "1.20.4")),
              rows({{"20.4.80", true, true}, {"20.4.80-beta", false}, {"20.4.70-beta", false}}));
    // 1.20.1 takes its rows from the second list and keeps the whole text as the version. Numbers
    // are compared as numbers: 47.1.106 comes before 47.1.7, although as text it would come after.
    EXPECT_EQ(rows(loaders::neoforge_versions_for(neoforge, forge, "1.20.1")),
              rows({{"1.20.1-47.1.106", true, true}, {"1.20.1-47.1.7", true}, {"1.20.1-47.1.3-beta", false}}));
    // With nothing but betas the newest beta is marked, so a list that isn't empty still has a
    // recommendation.
    EXPECT_EQ(rows(loaders::neoforge_versions_for({"20.4.80-beta", "20.4.81-beta"}, {}, "1.20.4")),
              rows({{"20.4.81-beta", false, true}, {"20.4.80-beta", false}}));
    // A game version found in neither list gives an empty list, not a failure.
    EXPECT_EQ(rows(loaders::neoforge_versions_for(neoforge, forge, "1.19.2")), rows({}));
}

// ---------------------------------------------------------------------------------------------
// Game versions

// Real manifests hold ids no profile can be made of; the list offers only those it can make,
// in the manifest's own order.
TEST(LoaderLists, VanillaListOffersWhatCanBeCreated) {
    ListServices s;
    // The two ids with blanks, 1.14 Pre-Release 5 and 3D Shareware v1.34, are the ones expected to
    // drop out. 20w14infinite stays even though it doesn't have the usual form of a weekly
    // snapshot. The flag in the expected rows is true for releases.
    s.server.on("GET", fixtures::MANIFEST_PATH,
                Reply::json(manifest({{"26.2", "release"}, {"26.1-snapshot-11", "snapshot"}, {"26.1.2", "release"},
                                      {"1.21.11", "release"}, {"20w14infinite", "snapshot"}, {"1.14.2", "release"},
                                      {"1.14 Pre-Release 5", "snapshot"}, {"3D Shareware v1.34", "snapshot"},
                                      {"1.14", "release"}})));
    EXPECT_EQ(game_versions("vanilla"),
              games({{"26.2", true}, {"26.1-snapshot-11", false}, {"26.1.2", true}, {"1.21.11", true},
                     {"20w14infinite", false}, {"1.14.2", true}, {"1.14", true}}));
}

// On a new data folder the first fetch of Mojang's manifest, whichever list asks for it, orders
// the instances by release time (20w14infinite, an April-fools snapshot of 2020, between 20w14a
// and 20w13b, below 1.21.11), and tells the page to sort the lists it shows again.
TEST(LoaderLists, EveryFetchOfTheManifestOrdersTheInstances) {
    ListServices s;
    const auto shell = testkit::RecordingShell::install();
    Json versions = Json::array();
    for (const auto& [id, type, released] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"1.21.11", "release", "2025-12-09T12:23:30+00:00"},
             {"20w14a", "snapshot", "2020-04-02T13:38:39+00:00"},
             {"20w14infinite", "snapshot", "2020-04-01T12:47:08+00:00"},
             {"20w13b", "snapshot", "2020-03-26T15:38:47+00:00"}})
        versions.push_back({{"id", id}, {"type", type}, {"url", "https://example.invalid/" + id + ".json"}, {"releaseTime", released}});
    s.server.on("GET", fixtures::MANIFEST_PATH, Reply::json({{"versions", versions}}));
    s.server.on("GET", FORGE_METADATA, Reply::text(metadata({"1.21.11-61.0.1"})));
    // Instance folders are named by game version, "@" and a further part. They are created out of
    // time order, so the expected order can't come from creation.
    for (const char* key : {"20w13b@c", "1.21.11@a", "20w14infinite@b", "20w14a@d"})
        std::filesystem::create_directories(paths::instance_dir(key));
    const Json by_time = {"1.21.11@a", "20w14a@d", "20w14infinite@b", "20w13b@c"};
    const auto order = [] { return testkit::call("instances_list").value_or(Json()); };

    // Each entry reaches the manifest through a different feature. The results are dropped here
    // because the effect on the instance order is what counts.
    const std::pair<const char*, std::function<void()>> fetches[] = {
        {"the game versions of a profile", [] { game_versions("vanilla"); }},
        {"Forge's game versions", [] { game_versions("forge"); }},
        {"a server's versions", [] {
             hosting::test_hooks::clear_versions();
             EXPECT_TRUE(testkit::call("hosting_versions", {{"loader", "vanilla"}}));
         }},
    };
    for (const auto& [what, fetch] : fetches) {
        // Removing the cached manifest brings back the state of a new data folder for each round,
        // and clearing the shell starts its event count at zero. Without both, a later round could
        // pass on what an earlier one left behind.
        std::filesystem::remove(mcversion::manifest_cache_file());
        shell->clear();
        EXPECT_EQ(order().back(), "1.21.11@a") << what << ": by the texts alone, below the snapshots of 2020";
        fetch();
        EXPECT_EQ(order(), by_time) << what;
        EXPECT_EQ(shell->events("versions://order").size(), 1u) << what;
        // The second fetch brings the same release times, so the count must stay at one: the page
        // is told about a changed order, not about every fetch.
        fetch();
        EXPECT_EQ(shell->events("versions://order").size(), 1u) << what << ": the same manifest again changes nothing";
    }
    // Puts a headless shell in place of the recording one, so later tests in this process don't
    // send their events to this test's recorder.
    shell::install(std::make_shared<shell::Headless>());
}

TEST(LoaderLists, GameVersionsPerLoader) {
    ListServices s;
    // Includes the types old_beta, old_alpha and "pending", which the vanilla list is expected to
    // leave out, and versions such as 1.12.1 and 1.7.10 that vanilla offers but Forge's list does
    // not.
    s.server.on("GET", fixtures::MANIFEST_PATH,
                Reply::json(manifest({{"1.21.1", "release"}, {"24w33a", "snapshot"}, {"1.20.10", "release"},
                                      {"1.20.4", "release"}, {"1.20.1", "release"}, {"1.12.2", "release"},
                                      {"1.12.1", "release"}, {"1.7.10", "release"}, {"b1.7.3", "old_beta"},
                                      {"a1.0.4", "old_alpha"}, {"x", "pending"}})));
    // The row without a stable flag must come out as false. The order differs from the manifest's
    // on purpose, to show that Fabric's list follows its own service.
    s.server.on("GET", "/v2/versions/game",
                Reply::json(Json::array({{{"version", "1.20.1"}, {"stable", false}}, {{"version", "24w33a"}},
                                         {{"version", "1.21.1"}, {"stable", true}}})));
    s.server.on("GET", "/v3/versions/game", Reply::json(Json::array({{{"version", "1.20.4"}, {"stable", true}}})));
    // 1.99 is missing from the manifest and "nodash" has no game version in front of a dash, so
    // neither may produce a row. 1.20.1 appears twice but must be offered once.
    s.server.on("GET", FORGE_METADATA,
                Reply::text(metadata({"1.12.2-14.23.5.2860", "1.20.1-47.1.0", "1.7.10-10.13.4.1614", "1.21.1-52.0.1",
                                      "1.20.1-47.2.0", "1.12.1-14.22.1.2478", "b1.7.3-1", "1.99-1.0", "nodash"})));
    // 20.4.80-beta stands for 1.20.4 and 21.1.77 for 1.21.1, so a beta is enough for a game
    // version to be offered. The game version of 26.1.3 isn't in the manifest, and "bad" can't be
    // read as a version.
    s.server.on("GET", NEOFORGE_METADATA, Reply::text(metadata({"20.4.80-beta", "21.1.77", "26.1.3", "bad"})));
    s.server.on("GET", NEOFORGE_FORGE_METADATA, Reply::text(metadata({"1.20.1-47.1.106", "1.20.1-47.1.7"})));

    EXPECT_EQ(game_versions("vanilla"),
              games({{"1.21.1", true}, {"24w33a", false}, {"1.20.10", true}, {"1.20.4", true}, {"1.20.1", true},
                     {"1.12.2", true}, {"1.12.1", true}, {"1.7.10", true}}));
    EXPECT_EQ(game_versions("fabric"), games({{"1.20.1", false}, {"24w33a", false}, {"1.21.1", true}}));
    EXPECT_EQ(game_versions("quilt"), games({{"1.20.4", true}}));
    // Forge's list holds the manifest's versions that have a Forge build, in the manifest's order
    // and not in that of the metadata. 1.12.2 is offered, while 1.12.1 and 1.7.10 are not, in
    // spite of their builds.
    EXPECT_EQ(game_versions("forge"), games({{"1.21.1", true}, {"1.20.1", true}, {"1.12.2", true}}));
    EXPECT_EQ(game_versions("neoforge"), games({{"1.21.1", true}, {"1.20.4", true}, {"1.20.1", true}}));

    // Without the forge artifact the neoforge artifact still answers.
    for (int status : {404, 503}) {
        s.server.on("GET", NEOFORGE_FORGE_METADATA, Reply::status_only(status));
        // 1.20.1 came from the forge artifact alone, so it is the one row that disappears.
        EXPECT_EQ(game_versions("neoforge"), games({{"1.21.1", true}, {"1.20.4", true}})) << status;
    }
    // The tolerated failures of the forge artifact must leave no trace in the log either.
    EXPECT_EQ(testkit::log_text(), "");
}

// ---------------------------------------------------------------------------------------------
// Loader versions

TEST(LoaderLists, LoaderVersionsPerLoader) {
    ListServices s;
    // Neither row has a stable flag, so both count as unstable and the first is marked. 0.16.10 is
    // the higher version, but Fabric's rows are not sorted again.
    s.server.on("GET", "/v2/versions/loader/1.20.1",
                Reply::json(Json::array({meta_loader("0.16.0", std::nullopt), meta_loader("0.16.10", std::nullopt)})));
    s.server.on("GET", "/v2/versions/loader/1.21.1",
                Reply::json(Json::array({meta_loader("0.17.0-beta.1", false), meta_loader("0.16.9", true),
                                         meta_loader("0.16.10", true)})));
    // Quilt's own flags are ignored: its pre-releases are the versions with a suffix.
    s.server.on("GET", "/v3/versions/loader/1.20.1",
                Reply::json(Json::array({meta_loader("0.26.0-beta.2", true), meta_loader("0.26.0", false),
                                         meta_loader("0.25.1", std::nullopt)})));
    s.server.on("GET", FORGE_METADATA,
                Reply::text(metadata({"1.20.1-47.1.0", "1.20.1-47.2.0", "1.20.1-47.1.3-branch", "1.20.10-48.0.1"})));
    // The promotions file has a host of its own.
    fake::Server promotions_host;
    ::setenv("QUARVEN_URL_FORGE_PROMOTIONS", promotions_host.url().c_str(), 1);
    promotions_host.on("GET", PROMOTIONS, Reply::json({{"promos", {{"1.20.1-recommended", "47.1.0"}}}}));
    s.server.on("GET", NEOFORGE_METADATA, Reply::text(metadata({"20.4.80-beta", "20.4.80", "20.4.70", "21.1.77"})));
    s.server.on("GET", NEOFORGE_FORGE_METADATA, Reply::text(metadata({"1.20.1-47.1.106", "1.20.1-47.1.3-beta"})));

    // The vanilla row expects an empty list, since there is no loader to choose a version of.
    const std::tuple<const char*, const char*, Rows> cases[] = {
        // Fabric keeps the service's order.
        {"fabric", "1.20.1", {{"0.16.0", false, true}, {"0.16.10", false}}},
        {"fabric", "1.21.1", {{"0.17.0-beta.1", false}, {"0.16.9", true, true}, {"0.16.10", true}}},
        {"quilt", "1.20.1", {{"0.26.0", true, true}, {"0.26.0-beta.2", false}, {"0.25.1", true}}},
        {"forge", "1.20.1", {{"47.2.0", true}, {"47.1.0", true, true}}},
        {"neoforge", "1.20.4", {{"20.4.80", true, true}, {"20.4.80-beta", false}, {"20.4.70", true}}},
        {"neoforge", "1.20.1", {{"1.20.1-47.1.106", true, true}, {"1.20.1-47.1.3-beta", false}}},
        {"vanilla", "1.20.1", {}},
    };
    for (const auto& [loader, mc, expected] : cases)
        EXPECT_EQ(loader_versions(loader, mc), rows(expected)) << loader << " " << mc;
    // The forge artifact is asked for 1.20.1 alone.
    EXPECT_EQ(s.server.count(NEOFORGE_FORGE_METADATA), 1u);

    // Blanks around the game version are left out of the paths, the prefix and the 1.20.1 test.
    s.server.reset_counters();
    EXPECT_EQ(loader_versions("forge", " 1.20.1\t"), rows({{"47.2.0", true}, {"47.1.0", true, true}}));
    EXPECT_EQ(loader_versions("neoforge", " 1.20.1 "), rows({{"1.20.1-47.1.106", true, true}, {"1.20.1-47.1.3-beta", false}}));
    EXPECT_EQ(loader_versions("fabric", " 1.20.1 ").size(), 2u);
    EXPECT_EQ(s.server.count(NEOFORGE_FORGE_METADATA), 1u);
    // The request is counted under the path without blanks, which shows that the trimming happens
    // before the path is built.
    EXPECT_EQ(s.server.count("/v2/versions/loader/1.20.1"), 1u);

    // Without the forge artifact only the neoforge artifact's rows remain.
    for (int status : {404, 503}) {
        s.server.on("GET", NEOFORGE_FORGE_METADATA, Reply::status_only(status));
        // The neoforge artifact has no rows for 1.20.1, so the answer is an empty list. The call
        // still succeeds, whether the artifact is absent (404) or the service is down (503).
        EXPECT_EQ(loader_versions("neoforge", "1.20.1"), Json::array()) << status;
    }
    EXPECT_EQ(testkit::log_text(), "");
}

TEST(LoaderLists, FailuresGiveTheLoadersSentenceAndLogTheChain) {
    ListServices s;
    const std::string forge_url = s.server.url_of(FORGE_METADATA);
    s.server.on("GET", FORGE_METADATA, Reply::status_only(404));
    s.server.on("GET", PROMOTIONS, Reply::json({{"promos", Json::object()}}));
    s.server.on("GET", fixtures::MANIFEST_PATH, Reply::json(manifest({{"1.20.1", "release"}})));
    // This row has a loader without a version, so the answer is valid JSON that still can't be
    // turned into a list.
    s.server.on("GET", "/v3/versions/loader/1.20.1", Reply::json(Json::array({{{"loader", {{"stable", true}}}}})));
    s.server.on("GET", NEOFORGE_METADATA, Reply::status_only(403));

    // An unknown loader is refused before anything is asked or logged.
    for (const char* bad : {"Forge", "forge ", "paper"}) {
        EXPECT_EQ(testkit::refusal(testkit::call("profile_game_versions", {{"loader", bad}})), "Unknown mod loader.");
        EXPECT_EQ(loader_refusal(bad, "1.20.1"), "Unknown mod loader.");
    }
    EXPECT_EQ(s.server.count(), 0u);
    EXPECT_EQ(testkit::log_text(), "");

    // Vanilla asks nothing, but a game version that isn't one still fails.
    EXPECT_EQ(loader_versions("vanilla", "1.20.1"), Json::array());
    // The same loader answers 1.20.1 with an empty list, so this refusal comes from checking the
    // game version itself. The user sees the general sentence, and the precise reason goes to the
    // log checked below.
    EXPECT_EQ(loader_refusal("vanilla", "1.20/../x"), "Couldn't load the Vanilla versions. Check your internet connection.");
    EXPECT_EQ(s.server.count(), 0u);
    EXPECT_NE(testkit::log_text().find("profile_loader_versions vanilla 1.20/../x: That doesn't look like a Minecraft version.\n"),
              std::string::npos);

    // Unlike NeoForge's forge artifact, Forge's own metadata is required, so a 404 here fails both
    // of its lists. Each call has its own sentence and its own log prefix.
    EXPECT_EQ(loader_refusal("forge", "1.20.1"), "Couldn't load the Forge versions. Check your internet connection.");
    EXPECT_NE(testkit::log_text().find(fmt::format("profile_loader_versions forge 1.20.1: {} answered 404 Not Found\n", forge_url)),
              std::string::npos);
    EXPECT_EQ(testkit::refusal(testkit::call("profile_game_versions", {{"loader", "forge"}})),
              "Couldn't load the Minecraft versions for Forge. Check your internet connection.");
    EXPECT_NE(testkit::log_text().find(fmt::format("profile_game_versions forge: {} answered 404 Not Found\n", forge_url)),
              std::string::npos);

    // An answer that can't be read; the log shows the game version as it was given.
    EXPECT_EQ(loader_refusal("quilt", " 1.20.1 "), "Couldn't load the Quilt versions. Check your internet connection.");
    // The two blanks after "quilt" and the one before the colon belong to the version as given,
    // while the address in the same line has the trimmed one.
    const std::string quilt_line =
        fmt::format("profile_loader_versions quilt  1.20.1 : Unexpected answer from {}: missing field `version`\n",
                    s.server.url_of("/v3/versions/loader/1.20.1"));
    EXPECT_NE(testkit::log_text().find(quilt_line), std::string::npos) << testkit::log_text();

    // The neoforge artifact is the required one of the two: its 403 fails the call, where a
    // failure of the forge artifact would just shorten the list.
    EXPECT_EQ(loader_refusal("neoforge", "1.20.4"), "Couldn't load the NeoForge versions. Check your internet connection.");
    EXPECT_EQ(testkit::refusal(testkit::call("profile_game_versions", {{"loader", "neoforge"}})),
              "Couldn't load the Minecraft versions for NeoForge. Check your internet connection.");
    EXPECT_NE(testkit::log_text().find("profile_game_versions neoforge: " + s.server.url_of(NEOFORGE_METADATA) + " answered 403 Forbidden\n"),
              std::string::npos);
}

TEST(LoaderLists, FetchesOfOneCallRunTogetherAndTheFirstFailureAnswers) {
    ListServices s;
    // Both replies are held for 300 ms, so requests sent together overlap at the server and the
    // peak reaches 2. Sent one after the other, they would peak at 1.
    s.server.on("GET", FORGE_METADATA, Reply::text(metadata({"1.20.1-47.2.0"})).delay(300ms));
    s.server.on("GET", PROMOTIONS, Reply::json({{"promos", Json::object()}}).delay(300ms));
    EXPECT_EQ(loader_versions("forge", "1.20.1"), rows({{"47.2.0", true, true}}));
    EXPECT_EQ(s.server.max_in_flight(), 2);

    s.server.on("GET", fixtures::MANIFEST_PATH, Reply::json(manifest({{"1.20.4", "release"}, {"1.20.1", "release"}})).delay(300ms));
    // The peak is counted anew, so the two requests of the previous call can't satisfy the check
    // below.
    s.server.reset_counters();
    EXPECT_EQ(game_versions("forge"), games({{"1.20.1", true}}));
    EXPECT_EQ(s.server.max_in_flight(), 2);

    // NeoForge's game versions: the manifest and both artifacts at once.
    s.server.on("GET", NEOFORGE_METADATA, Reply::text(metadata({"20.4.80"})).delay(300ms));
    s.server.on("GET", NEOFORGE_FORGE_METADATA, Reply::text(metadata({"1.20.1-47.1.106"})).delay(300ms));
    s.server.reset_counters();
    EXPECT_EQ(game_versions("neoforge"), games({{"1.20.4", true}, {"1.20.1", true}}));
    EXPECT_EQ(s.server.max_in_flight(), 3);

    // One fetch failing answers without waiting for a slow other.
    s.server.on("GET", FORGE_METADATA, Reply::text(metadata({"1.20.1-47.2.0"})).delay(4s));
    s.server.on("GET", PROMOTIONS, Reply::status_only(404));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(loader_refusal("forge", "1.20.1"), "Couldn't load the Forge versions. Check your internet connection.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// For loader versions the two artifacts are asked in sequence, unlike for the game versions in the
// test above, where they are asked together with the manifest.
TEST(LoaderLists, NeoForgeLoaderFetchesRunOneAfterTheOther) {
    ListServices s;
    s.server.on("GET", NEOFORGE_METADATA, Reply::text(metadata({"21.1.77"})).delay(300ms));
    s.server.on("GET", NEOFORGE_FORGE_METADATA, Reply::text(metadata({"1.20.1-47.1.106"})).delay(300ms));
    EXPECT_EQ(loader_versions("neoforge", "1.20.1"), rows({{"1.20.1-47.1.106", true, true}}));
    EXPECT_EQ(s.server.max_in_flight(), 1);
    const auto asked = s.server.requests();
    // Stops the test here if the count is wrong, because the lines below index both requests.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].path, NEOFORGE_METADATA);
    EXPECT_EQ(asked[1].path, NEOFORGE_FORGE_METADATA);
    // The second request may leave once the first reply has arrived, about 300 ms after the first
    // was asked. The limit is 250 ms to leave some slack for timing.
    EXPECT_GE(asked[1].at - asked[0].at, 250ms);
}

}  // namespace
