/*
 * Runs the asset functions of the mojang namespace against a local fake server and checks what
 * they request, what they write to disk and what they refuse. A test adds bodies to the Assets
 * fixture, calls version() to publish the index and its objects, then hands the resulting version
 * document to the functions under test. Changes to the index have to come before version(),
 * because that call fixes the index's text, hash and size. The results are read back from the
 * folders under paths::data_dir(), so tests that loop over cases delete the assets folder between
 * rounds.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/paths.hpp"
#include "core/timing.hpp"
#include "game/gamefiles.hpp"
#include "game/mojang_assets.hpp"
#include "support/fake_server.hpp"
#include "support/mojang_fixtures.hpp"
#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

using testkit::sha1;
using testkit::failure_of;

namespace fs = std::filesystem;
using fake::Reply;
using testkit::read_file;
using testkit::write_file;

// Both are in milliseconds, the unit of the time stamp in a marker file.
constexpr std::uint64_t HOUR = 3'600'000;
constexpr std::uint64_t MINUTE = 60'000;

// Objects are filed by content, under a folder named after the first two digits of the hash:
// bdf48e... goes to objects/bd/bdf48e....
fs::path object_path(const std::string& hash) {
    return paths::assets_dir() / "objects" / hash.substr(0, 2) / hash;
}

// Holds two files for an index: its text as <id>.json and the marker of a finished check as
// <id>.checked.
fs::path indexes() {
    return paths::data_dir() / "assets" / "indexes";
}

// Mojang's asset host and an index host, with objects served by hash.
struct Assets {
    fake::Server server;
    std::map<std::string, std::string> objects;  // hash -> body
    fixtures::AssetIndex index;

    // The last argument makes setenv overwrite the value left by an earlier fixture, so in tests
    // with several fixtures the newest server is the asset host.
    Assets() { ::setenv("QUARVEN_URL_MOJANG_ASSETS", (server.url() + "/objects").c_str(), 1); }

    // The map is keyed by hash, so adding one body under two names leaves two index entries but a
    // single object to serve.
    std::string add(const std::string& name, const std::string& body) {
        const auto hash = index.add(name, body);
        objects[hash] = body;
        return hash;
    }

    std::string object_url(const std::string& hash) const { return "/objects/" + hash.substr(0, 2) + "/" + hash; }

    // Serves the index and answers a version file naming it.
    Json version(const std::string& id = "17") {
        // The hash and size in the version file are made from this text while the route serves
        // index.json(), so both must come to the same bytes or the download would not match its
        // checksum.
        const std::string text = index.text();
        server.on("GET", "/index.json", Reply::json(index.json()));
        // Routes are set at this point, so a test that wants one object to fail has to replace its
        // route after calling version().
        for (const auto& [hash, body] : objects) server.on("GET", object_url(hash), Reply::bytes(body));
        return fixtures::VersionFile("1.21")
            .asset_index(id, fixtures::served(server.url_of("/index.json"), text), index.total_size())
            .json();
    }
};

// The index has five names for four different objects. One object already has the right size on
// disk, which leaves three downloads: the shared body, the resized one and the missing one.
TEST(Assets, FullPassFetchesWhatIsMissingOnceAndWritesIndexAndMarker) {
    Assets a;
    const auto shared = a.add("minecraft/sounds/a.ogg", "shared body");
    a.add("minecraft/sounds/b.ogg", "shared body");  // the same object under a second name
    const auto present = a.add("minecraft/lang/en.json", "present body");
    const auto resized = a.add("minecraft/textures/x.png", "wanted body");
    const auto missing = a.add("icons/icon.png", "missing body");
    const Json version = a.version();
    // Right size, other content: trusted without hashing.
    write_file(object_path(present), std::string(std::string("present body").size(), 'z'));
    // Five bytes where the index says eleven, so the size alone is enough to have it fetched
    // again.
    write_file(object_path(resized), "short");

    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    // The clock is read on both sides of the call, so the stamp in the marker can be checked
    // against a range instead of an exact time.
    const auto before = gamefiles::millis(timing::wall_now());
    EXPECT_EQ(mojang::ensure_assets(version, [&](std::uint64_t k, std::uint64_t n) { calls.emplace_back(k, n); }), "17");
    const auto after = gamefiles::millis(timing::wall_now());

    EXPECT_EQ(a.server.count(a.object_url(shared)), 1u);
    EXPECT_EQ(a.server.count(a.object_url(present)), 0u);
    EXPECT_EQ(a.server.count(a.object_url(resized)), 1u);
    EXPECT_EQ(a.server.count(a.object_url(missing)), 1u);
    // Progress starts with a call at 0 before anything is finished, then counts up by one per
    // object. The total is 3, not 5: the second name of the shared body and the object already
    // present are not counted.
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(read_file(object_path(shared)), "shared body");
    EXPECT_EQ(read_file(object_path(resized)), "wanted body");
    // Still the twelve z's written above, which shows that the file was not replaced although its
    // content does not match its hash.
    EXPECT_EQ(read_file(object_path(present)), std::string(12, 'z'));

    EXPECT_EQ(read_file(indexes() / "17.json"), a.index.text());
    const std::string marker = read_file(indexes() / "17.checked");
    const std::string sha = version["assetIndex"]["sha1"].get<std::string>();
    // This has to stop the test on failure, since the next line parses whatever follows the hash
    // and stoull throws when it finds no number.
    ASSERT_EQ(marker.substr(0, sha.size() + 1), sha + " ");
    const auto stamp = std::stoull(marker.substr(sha.size() + 1));
    // stoull stops quietly at the first character that is no digit, so the marker is built again
    // from the parsed number to catch trailing text.
    EXPECT_EQ(marker, fmt::format("{} {}", sha, stamp));  // no line end, nothing else
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST(Assets, AFreshMarkerSkipsEverythingAndAStaleOneChecksAgain) {
    struct Case {
        const char* what;
        // Subtracted from the current time to get the stamp, so -60,000 puts the marker one minute
        // ahead of the clock.
        std::int64_t age_ms;  // negative: in the future
        bool upper_case_sha1;
        bool fetched;
    };
    // These cases use the running clock and therefore stay a second or more away from the limits.
    // The exact limits are tested in FreshnessOfMarkerTexts, where the time is passed in.
    const Case cases[] = {
        {"23 h 59 min old", static_cast<std::int64_t>(24 * HOUR - MINUTE), false, false},
        {"24 h and a second old", static_cast<std::int64_t>(24 * HOUR + 1000), false, true},
        {"other letter case", 0, true, true},
        {"a minute ahead", -static_cast<std::int64_t>(MINUTE), false, false},
        {"an hour ahead", -static_cast<std::int64_t>(HOUR), false, true},
    };
    for (const auto& c : cases) {
        // Nothing but the marker is put on disk. A case that expects no request therefore shows
        // that a fresh marker is believed without looking for the index or the objects.
        Assets a;
        a.add("a", "body a");
        const Json version = a.version();
        std::string sha = version["assetIndex"]["sha1"].get<std::string>();
        // The hash in the marker is compared letter by letter, so the same hash in capitals counts
        // as a different index.
        if (c.upper_case_sha1) std::transform(sha.begin(), sha.end(), sha.begin(), ::toupper);
        write_file(indexes() / "17.checked",
                   fmt::format("{} {}", sha, timing::now_ms() - c.age_ms));

        EXPECT_EQ(mojang::ensure_assets(version, {}), "17") << c.what;
        EXPECT_EQ(a.server.count() > 0, c.fetched) << c.what;
        fs::remove_all(paths::data_dir() / "assets");
    }
}

TEST(Assets, FreshnessOfMarkerTexts) {
    using u128 = unsigned __int128;
    // The same number as in most of the texts below, so "now" can be written as an offset from the
    // stamp.
    const u128 t = 1'700'000'000'000;
    // All 128 bits set, which is the 3402...1455 of the table. With the clock at the same value
    // the age is zero and the marker is fresh.
    const u128 max = ~u128{0};
    struct Case {
        std::string text;
        u128 now;
        bool fresh;
    };
    // A day is 86,400,000 ms: an age of 86,399,999 is fresh and one more is not. Ahead of the
    // clock, 300,000 ms is accepted and 300,001 is not. A plus sign is allowed, while a minus
    // sign, a line end or a missing number makes the marker stale.
    const Case cases[] = {
        {"abc 1700000000000", t + 86'399'999, true},
        {"abc 1700000000000", t + 86'400'000, false},
        {"abc +1700000000000", t, true},
        {"abc 1700000000000\n", t, false},
        {"abc -1700000000000", t, false},
        {"abc +", t, false},
        {"abc ", t, false},
        {"abc", t, false},
        {"ABC 1700000000000", t, false},
        {"abc 17000000000x0", t, false},
        {"abc 340282366920938463463374607431768211455", max, true},  // the largest 128-bit number
        {"abc 340282366920938463463374607431768211456", max, false},  // one more doesn't fit
        {"abc 1700000300000", t, true},   // 5 minutes ahead of the clock
        {"abc 1700000300001", t, false},  // further ahead: a clock that was wrong
    };
    for (const auto& c : cases) EXPECT_EQ(mojang::assets_fresh(c.text, "abc", c.now), c.fresh) << c.text;
}

TEST(Assets, VersionsWithoutIdOrSha1HaveNoMarker) {
    Assets a;
    a.add("a", "body a");
    Json version = a.version();
    version["assetIndex"].erase("id");
    EXPECT_FALSE(mojang::assets_mark(version));
    // Without an id the index goes by the name "legacy", both in the answer and as a file.
    EXPECT_EQ(mojang::ensure_assets(version, {}), "legacy");
    EXPECT_EQ(read_file(indexes() / "legacy.json"), a.index.text());

    // The id is put back so that the missing hash is the sole reason for having no marker. The
    // answer keeps the space of "pre 1.6", while the file name gets an underscore.
    version["assetIndex"]["id"] = "pre 1.6";
    version["assetIndex"].erase("sha1");
    EXPECT_FALSE(mojang::assets_mark(version));
    EXPECT_EQ(mojang::ensure_assets(version, {}), "pre 1.6");
    EXPECT_TRUE(fs::exists(indexes() / "pre_1.6.json"));

    // Listing the whole folder shows that no marker was written under some other name either.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(indexes())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"legacy.json", "pre_1.6.json"}));
}

TEST(Assets, OnlyRealSha1HashesBecomeFileNames) {
    Assets a;
    const auto good = a.add("good", "good body");
    // A hash becomes a folder and a file name, so these entries must produce no job: one climbs
    // out of the folder, one is too short, and one has the right 40 characters but not hex digits.
    a.index.add_entry("climb", "../../../../../../escape", 1);
    a.index.add_entry("short", "ab", 1);
    a.index.add_entry("not hex", std::string(40, 'g'), 1);
    const auto [id, jobs] = mojang::asset_downloads(a.version());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].target, object_path(good));
    EXPECT_EQ(jobs[0].url, a.server.url_of(a.object_url(good)));
    EXPECT_EQ(jobs[0].hash, good);
    EXPECT_EQ(jobs[0].size, 9u);
}

TEST(Assets, FailuresEndThePassWithoutAMarker) {
    {
        Assets a;
        const auto hash = a.add("a", "body a");
        a.add("b", "body b");
        const Json version = a.version();
        // Replaces the route that version() has just set, so the index arrives and the pass fails
        // at one of its objects.
        a.server.on("GET", a.object_url(hash), Reply::status_only(404));
        EXPECT_NE(failure_of([&] { mojang::ensure_assets(version, {}); }).find("404"), std::string::npos);
        EXPECT_FALSE(fs::exists(indexes() / "17.checked"));
    }
    Assets a;
    Json version = a.version();
    const Json no_index = Json{{"id", "1.21"}};
    EXPECT_EQ(failure_of([&] { mojang::ensure_assets(no_index, {}); }), "The version file has no asset index.");
    Json no_url = version;
    no_url["assetIndex"].erase("url");
    EXPECT_EQ(failure_of([&] { mojang::ensure_assets(no_url, {}); }), "The asset index has no URL.");

    // version() is called again after this so that hash and size fit the changed index. The
    // failure then comes from the missing field and not from a checksum.
    a.index.json() = Json{{"files", Json::object()}};
    version = a.version("other");
    EXPECT_NE(failure_of([&] { mojang::ensure_assets(version, {}); }).find("missing field `objects`"), std::string::npos);
    EXPECT_FALSE(fs::exists(indexes() / "other.checked"));
}

// An asset index, keeping the keys the launcher reads; names in byte order as Mojang lists them.
TEST(AssetRecords, RealisticDocumentsComeBackByteIdentical) {
    using testkit::rewritten;
    // Comparing bytes instead of parsed values also pins the order of the keys and the way numbers
    // are written.
    const testkit::RoundTrip cases[] = {
        {"AssetObject", rewritten<mojang::AssetObject>, R"({"hash":"bdf48ef6b5d0d23bbb02e17d04865216179f510a","size":3665})"},
        {"AssetIndex", rewritten<mojang::AssetIndex>,
         R"({"objects":{"icons/icon_16x16.png":{"hash":"bdf48ef6b5d0d23bbb02e17d04865216179f510a","size":3665},)"
         R"("minecraft/lang/de_de.json":{"hash":"37ac6f8c1ea5ac9d0e7e6f41e8d6c1c8e5e0b93d","size":571184},)"
         R"("minecraft/sounds/ambient/cave/cave1.ogg":{"hash":"7ecd3f0b9e2de0fa2ee1b8f5df3a2e74d5c6b1ab","size":22384},)"
         R"("pack.mcmeta":{"hash":"1e5e9dcfbd4f4f2a0c3b7d6e8a9f0b1c2d3e4f50","size":299}}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.document), c.document) << c.record;
}

}  // namespace

namespace {

// Old versions read their assets by name; the index says where.
TEST(LegacyAssetLayout, ObjectsLaidOutByNameWhereTheIndexSays) {
    struct Case {
        const char* flag;
        bool in_game_dir;
    };
    // The flag decides where the files go: map_to_resources puts them into the game folder's
    // resources, virtual into a folder beside the stored objects.
    for (const Case c : {Case{"map_to_resources", true}, Case{"virtual", false}}) {
        Assets a;
        a.add("sound/step/grass1.ogg", "grass");
        a.add("lang/de_DE.lang", "deutsch");
        a.add("../escape.txt", "out");
        a.add("/abs.txt", "abs");
        a.add("sound\\back.ogg", "back");
        // Set before version(), which would otherwise publish an index without the flag.
        a.index.json()[c.flag] = true;
        const Json version = a.version(c.in_game_dir ? "pre-1.6" : "legacy");
        ASSERT_EQ(mojang::ensure_assets(version, {}), c.in_game_dir ? "pre-1.6" : "legacy");
        const fs::path game = testkit::temp_root() / "game";
        const auto root = mojang::legacy_asset_layout(version, game);
        const fs::path expected = c.in_game_dir ? game / "resources" : paths::assets_dir() / "virtual" / "legacy";
        ASSERT_TRUE(root) << c.flag;
        EXPECT_EQ(*root, expected);
        EXPECT_EQ(read_file(expected / "sound" / "step" / "grass1.ogg"), "grass") << c.flag;
        EXPECT_EQ(read_file(expected / "lang" / "de_DE.lang"), "deutsch");
        // Hostile names are refused: nothing outside, nothing odd inside.
        EXPECT_FALSE(fs::exists(expected.parent_path() / "escape.txt"));
        EXPECT_FALSE(fs::exists(expected / "abs.txt"));
        // Joining a path with an absolute one using operator/ drops the left side, so this name
        // would end up in the root of the file system if it were not refused.
        EXPECT_FALSE(fs::exists("/abs.txt"));
        EXPECT_FALSE(fs::exists(expected / "sound\\back.ogg"));

        // A second launch keeps what is there, even with the index no longer cached.
        const auto links = fs::hard_link_count(expected / "lang" / "de_DE.lang");
        fs::remove(indexes() / (std::string(c.in_game_dir ? "pre-1.6" : "legacy") + ".json"));
        ASSERT_EQ(mojang::legacy_asset_layout(version, game), expected);
        EXPECT_EQ(fs::hard_link_count(expected / "lang" / "de_DE.lang"), links);
        EXPECT_EQ(read_file(expected / "lang" / "de_DE.lang"), "deutsch");
        // A file of the wrong size in its place is replaced.
        fs::remove(expected / "lang" / "de_DE.lang");
        // The name is removed before writing because the file may be a hard link: writing into it
        // would change the stored object too, and there would be no good copy to restore it from.
        write_file(expected / "lang" / "de_DE.lang", "x");
        mojang::legacy_asset_layout(version, game);
        EXPECT_EQ(read_file(expected / "lang" / "de_DE.lang"), "deutsch");
        fs::remove_all(paths::data_dir() / "assets");
        fs::remove_all(game);
    }
}

TEST(LegacyAssetLayout, ModernIndexesHaveNone) {
    Assets a;
    a.add("minecraft/sounds/a.ogg", "a");
    // A flag that is present but false has to count the same as one that is absent.
    a.index.json()["virtual"] = false;
    const Json version = a.version();
    mojang::ensure_assets(version, {});
    EXPECT_FALSE(mojang::legacy_asset_layout(version, testkit::temp_root() / "game"));
    EXPECT_FALSE(fs::exists(paths::assets_dir() / "virtual"));
    EXPECT_FALSE(mojang::legacy_asset_layout(Json{{"id", "x"}}, testkit::temp_root() / "game"));
}

// The body is used for its hash and size alone. No server answers at the URL, as log_config works
// from the version document without fetching anything.
Json log_version(const std::string& argument, const std::string& id, const std::string& body, const std::string& url) {
    const fixtures::Served s = fixtures::served(url, body);
    return Json{{"logging",
                 {{"client",
                   {{"argument", argument}, {"type", "log4j2-xml"},
                    {"file", {{"id", id}, {"sha1", s.sha1}, {"size", s.size}, {"url", s.url}}}}}}}};
}

TEST(LogConfig, TheVersionsFileWithItsArgumentFilled) {
    const Json version = log_version("-Dlog4j.configurationFile=${path}", "client-1.12.xml", "<Configuration/>",
                                     "https://logs.test/client-1.12.xml");
    const auto config = mojang::log_config(version);
    ASSERT_TRUE(config);
    const fs::path file = paths::assets_dir() / "log_configs" / "client-1.12.xml";
    EXPECT_EQ(config->argument, "-Dlog4j.configurationFile=" + file.string());
    EXPECT_EQ(config->download.target, file);
    EXPECT_EQ(config->download.url, "https://logs.test/client-1.12.xml");
    EXPECT_EQ(config->download.hash, testkit::sha1("<Configuration/>"));
    // "<Configuration/>" is 16 bytes long.
    EXPECT_EQ(config->download.size, 16u);

    // None named: nothing, whatever else "logging" holds.
    for (const char* text : {R"({})", R"({"logging":{}})", R"({"logging":{"server":{}}})", R"({"logging":null})"})
        EXPECT_FALSE(mojang::log_config(jsonutil::parse(text))) << text;
    // Named but unusable: refused rather than started with the game's own configuration.
    Json no_sha = version;
    no_sha["logging"]["client"]["file"].erase("sha1");
    EXPECT_NE(failure_of([&] { mojang::log_config(no_sha); }), "no failure");
    Json dots = version;
    dots["logging"]["client"]["file"]["id"] = "..";
    EXPECT_NE(failure_of([&] { mojang::log_config(dots); }), "no failure");
    Json slash = version;
    // Unlike "..", this id is accepted, but the file must still lie directly in log_configs. The
    // test leaves open what name it gets there.
    slash["logging"]["client"]["file"]["id"] = "../../x.xml";
    EXPECT_EQ(fs::path(mojang::log_config(slash)->download.target).parent_path(), paths::assets_dir() / "log_configs");
}

}  // namespace
