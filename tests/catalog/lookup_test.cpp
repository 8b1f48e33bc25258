// Bulk lookups with their cache file, and lookups by file hash.
#include <gtest/gtest.h>

#include <thread>

#include "catalog/modrinth.hpp"
#include "catalog/modrinth_records.hpp"
#include "core/jsonpull.hpp"
#include "core/paths.hpp"
#include "core/timing.hpp"
#include "support/fake_server.hpp"
#include "support/modrinth_fake.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
using fake::Reply;
using Strings = std::vector<std::string>;

constexpr std::uint64_t LOOKUP_NOW = 1'700'000'000'000;  // milliseconds since the epoch
// Six hours in milliseconds, 6 * 3600 * 1000. The age tests sit on both sides of this limit: an
// entry aged SIX_HOURS - 1 is still used, one aged exactly SIX_HOURS is fetched again.
constexpr std::uint64_t SIX_HOURS = 21'600'000;

// The wall clock stands at LOOKUP_NOW for the test.
class Lookups : public ::testing::Test {
protected:
    // The pinned clock makes entry times exact, so tests can compare them with LOOKUP_NOW instead
    // of a range. The data directory has to exist before write_cache or a test puts the cache file
    // in it.
    void SetUp() override {
        timing::set_wall_clock([] { return timing::Wall::time_point(std::chrono::milliseconds(LOOKUP_NOW)); });
        std::filesystem::create_directories(paths::data_dir());
    }
    // The clock is set for the whole process, so an empty function takes the pinned one away
    // before another test runs.
    void TearDown() override { timing::set_wall_clock({}); }

    static std::filesystem::path file() { return paths::data_dir() / "modrinth-lookups.json"; }
    // Path without the query. The fake matches canned answers and counts by this path, while a
    // request's target still carries the query, so tests that care about parameters compare the
    // target.
    static std::string versions_path(const std::string& slug) { return "/v2/project/" + slug + "/version"; }
    // Writes the cache file from (key, at, version id or none).
    static void write_cache(const std::vector<std::tuple<std::string, std::uint64_t, std::optional<std::string>>>& entries) {
        // Starting from an object makes an empty list of entries write {} and not null. An entry
        // without an id gets a null version, which stands for a remembered "no version fits", not
        // for a failure.
        Json out = Json::object();
        for (const auto& [key, at, id] : entries)
            out[key] = id ? Json{{"at", at}, {"version", {{"id", *id}}}} : Json{{"at", at}, {"version", nullptr}};
        testkit::write_file(file(), out.dump(2));  // indented: a rewrite by the launcher would be compact
    }

    fake::Modrinth m;
};

// An Outcome is either an error or an optional version, and both the error and the absent version
// come back as nullopt here. Tests that must tell those two apart compare the whole Outcome or ask
// has_value().
std::optional<std::string> found_id(const modrinth::Outcome& o) {
    if (!o || !*o) return std::nullopt;
    return (*o)->id;
}

// Covers the parallel fetch, the request's query, the entries read back and the exact bytes of the
// file.
TEST_F(Lookups, FetchesWithAtMostEightInFlightAndRemembersInTheFilesForm) {
    Strings slugs;
    for (int i = 0; i < 30; ++i) {
        slugs.push_back(fmt::format("mod{}", i));
        // With the file list emptied, the version read back equals one that has just an id and a
        // type set, which the comparison with Looked below depends on.
        m.add_versions(slugs.back(), {fixtures::ModrinthVersion(fmt::format("v{}", i)).files({}).json()});
    }
    // The delay holds requests open long enough to pile up. With instant answers the peak might
    // stay under eight and the check on max_in_flight would fail by chance.
    m.delay(200ms);
    // The part from "@" on is an instance name. It must reach neither the query nor the cache key:
    // both checks below show plain 1.21.4.
    const auto got = modrinth::lookup_many(slugs, "1.21.4@Survival", {"fabric"}, {});
    ASSERT_EQ(got.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(found_id(got.at(fmt::format("mod{}", i))), fmt::format("v{}", i));
    EXPECT_EQ(m.server().count(), 30u);
    // Equality checks two things: the limit is not passed, and the lookups really run side by side
    // up to it.
    EXPECT_EQ(m.server().max_in_flight(), 8);
    EXPECT_EQ(m.server().requests(versions_path("mod3"))[0].target,
              "/v2/project/mod3/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.4%22%5D");

    const auto cache = modrinth::load_looked();
    EXPECT_EQ(cache.size(), 30u);
    EXPECT_EQ(cache.at("1.21.4|fabric|mod7"), (modrinth::Looked{LOOKUP_NOW, modrinth::Version{.id = "v7", .version_type = "release"}}));

    // One entry alone shows the file's compact form.
    std::filesystem::remove(file());
    // The answer leaves out most fields, so the file shows their defaults: empty strings, primary
    // false and no dependencies. The sha512 hash is not kept, and the absent sha1 is written as
    // null.
    m.add_versions("one", {{{"id", "x"}, {"files", Json::array({{{"url", "u"}, {"filename", "f.jar"}, {"hashes", {{"sha512", "e"}}}}})}}});
    modrinth::lookup_many({"one"}, "1.21", {"fabric"}, {});
    // Doubled braces are fmt's escape for one brace; the single {} after "at" takes LOOKUP_NOW.
    EXPECT_EQ(testkit::read_file(file()),
              fmt::format(R"({{"1.21|fabric|one":{{"at":{},"version":{{"id":"x","version_number":"","version_type":"",)"
                          R"("files":[{{"url":"u","filename":"f.jar","primary":false,"hashes":{{"sha1":null}}}}],"dependencies":[]}}}}}})",
                          LOOKUP_NOW));
}

// Both answers take 7 seconds. The slug named in the last argument is given up on before that,
// twice, and ends as an error. The other is waited for and needs one request, so its limit must be
// longer than 7 seconds.
TEST_F(Lookups, KnownSlugsGetTheShortLimit) {
    m.server().on("GET", versions_path("known"), Reply::json(Json::array()).delay(7s));
    m.server().on("GET", versions_path("other"), Reply::json(Json::array({{{"id", "v"}}})).delay(7s));
    const auto got = modrinth::lookup_many({"known", "other"}, "1.21", {"fabric"}, {"known"});
    // There is no cache entry to fall back on, so the timeout comes out as an error that names the
    // full address, query included.
    EXPECT_EQ(got.at("known"),
              modrinth::Outcome(std::unexpected("Couldn't reach " + m.api("/project/known/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21%22%5D"))));
    EXPECT_EQ(m.server().count(versions_path("known")), 2u);
    EXPECT_EQ(found_id(got.at("other")), "v");
    EXPECT_EQ(m.server().count(versions_path("other")), 1u);
}

TEST_F(Lookups, EntriesUnderSixHoursOldAreUsedAndOlderOnesFetchedAgain) {
    // Ages against the pinned clock: young is 21,599,999 ms, old is 21,600,000 ms, and future lies
    // 1000 ms ahead. An entry from the future counts as fresh; with unsigned times, a bare now -
    // at would wrap to a huge age and make it stale.
    write_cache({{"1.21|fabric|young", LOOKUP_NOW - (SIX_HOURS - 1), "cached-young"},
                 {"1.21|fabric|old", LOOKUP_NOW - SIX_HOURS, "cached-old"},
                 {"1.21|fabric|future", LOOKUP_NOW + 1000, std::nullopt}});
    m.add_versions("old", {{{"id", "fresh-old"}}});
    const auto got = modrinth::lookup_many({"young", "old", "future"}, "1.21", {"fabric"}, {});
    EXPECT_EQ(found_id(got.at("young")), "cached-young");
    // The null version of a fresh entry is an answer in itself: no request goes out and no error
    // is given.
    EXPECT_EQ(got.at("future"), modrinth::Outcome(std::nullopt));
    EXPECT_EQ(found_id(got.at("old")), "fresh-old");
    EXPECT_EQ(m.server().count(), 1u);
    // The fetched entry gets the current time, but a fresh entry that was merely used keeps its
    // own. Renewing it on each use would let it stay in the cache without ever being checked
    // again.
    EXPECT_EQ(modrinth::load_looked().at("1.21|fabric|old").at, LOOKUP_NOW);
    EXPECT_EQ(modrinth::load_looked().at("1.21|fabric|young").at, LOOKUP_NOW - (SIX_HOURS - 1));
}

TEST_F(Lookups, AFailedFetchFallsBackToAnEntryOfAnyAge) {
    // Times 0 and 5 are far past six hours, so both entries are stale and their slugs are asked
    // for first. The fake has no project for them, and the old entries serve after the 404.
    write_cache({{"1.21|fabric|gone", 0, "ancient"}, {"1.21|fabric|none", 5, std::nullopt}});
    const auto got = modrinth::lookup_many({"gone", "none", "never"}, "1.21", {"fabric"}, {});  // all 404
    EXPECT_EQ(found_id(got.at("gone")), "ancient");
    // Falling back to a remembered "no version" gives that same answer, not the error of the
    // failed fetch.
    EXPECT_EQ(got.at("none"), modrinth::Outcome(std::nullopt));
    EXPECT_EQ(got.at("never"), modrinth::Outcome(std::unexpected(
                                   m.api("/project/never/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21%22%5D") +
                                   " answered 404 Not Found")));
    EXPECT_EQ(m.server().count(), 3u) << "a 404 is final";
    const auto cache = modrinth::load_looked();
    EXPECT_EQ(cache.size(), 2u) << "failures are never remembered";
    // The old times stay as they were, so the next call still sees stale entries and tries the
    // network again.
    EXPECT_EQ(cache.at("1.21|fabric|gone").at, 0u);
    EXPECT_EQ(cache.at("1.21|fabric|none").at, 5u);
}

TEST_F(Lookups, EmptyAnswersAreRememberedAndRepeatsFetchedOnce) {
    m.add_versions("nothing", {});
    // The slug is given twice but yields one result and one request, since results are keyed by
    // slug.
    auto got = modrinth::lookup_many({"nothing", "nothing"}, "1.20.1@Fabric pack", {"fabric"}, {});
    EXPECT_EQ(got.size(), 1u);
    // An empty list from the server is a success without a version. It is stored like any other
    // answer, which is what saves the request in the next call.
    EXPECT_EQ(got.at("nothing"), modrinth::Outcome(std::nullopt));
    EXPECT_EQ(m.server().count(), 1u);
    EXPECT_EQ(modrinth::load_looked().at("1.20.1|fabric|nothing"), (modrinth::Looked{LOOKUP_NOW, std::nullopt}));

    // The same version without an instance name is the same key; another loader order is not.
    got = modrinth::lookup_many({"nothing"}, "1.20.1", {"fabric"}, {});
    EXPECT_EQ(got.at("nothing"), modrinth::Outcome(std::nullopt));
    EXPECT_EQ(m.server().count(), 1u);
    // Loaders join the key in the order given, so "quilt,fabric" and "fabric,quilt" are two keys.
    // Neither is cached yet, which takes the count from 1 to 3.
    modrinth::lookup_many({"nothing"}, "1.20.1", {"quilt", "fabric"}, {});
    modrinth::lookup_many({"nothing"}, "1.20.1", {"fabric", "quilt"}, {});
    EXPECT_EQ(m.server().count(), 3u);
    EXPECT_EQ(modrinth::looked_key("sodium", {"fabric", "quilt"}, "1.20.1@x"), "1.20.1|fabric,quilt|sodium");
}

TEST_F(Lookups, NothingIsSentOrWrittenWithoutLoadersOrWhenAllAreFresh) {
    // The stale entry is for a slug that is not asked for below. It must neither cause a fetch nor
    // be dropped or renewed.
    write_cache({{"1.21|fabric|a", LOOKUP_NOW, "va"}, {"1.21|fabric|stale", 0, "vs"}});
    const auto before = testkit::read_file(file());

    // Without loaders each slug gets "no version" at once. Even "a", which has a fresh entry under
    // fabric, is not answered from the cache, as no loader was named.
    auto got = modrinth::lookup_many({"a", "b"}, "1.21", {}, {});
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got.at("a"), modrinth::Outcome(std::nullopt));
    EXPECT_EQ(got.at("b"), modrinth::Outcome(std::nullopt));

    got = modrinth::lookup_many({"a"}, "1.21", {"fabric"}, {});
    EXPECT_EQ(found_id(got.at("a")), "va");
    EXPECT_EQ(m.server().count(), 0u);
    // The file was written indented, so even a rewrite with the same entries would change its
    // bytes and be caught here.
    EXPECT_EQ(testkit::read_file(file()), before);
}

TEST_F(Lookups, ACorruptFileIsReplacedByThisCallsEntries) {
    // The JSON itself is valid, but x lacks "version" and y lacks "at". Entries that don't read
    // make the file count as empty and do not fail the lookup.
    testkit::write_file(file(), R"({"1.21|fabric|x":{"at":1},"1.21|fabric|y":{"version":null}})");
    EXPECT_TRUE(modrinth::load_looked().empty());
    m.add_versions("x", {{{"id", "vx"}}});
    const auto got = modrinth::lookup_many({"x", "y"}, "1.21", {"fabric"}, {});
    EXPECT_EQ(found_id(got.at("x")), "vx");
    // The fake doesn't know y, and the broken entry can't serve as a fallback, so the error
    // stands. The file then holds x alone.
    EXPECT_FALSE(got.at("y").has_value());
    const auto cache = modrinth::load_looked();
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.at("1.21|fabric|x").version->id, "vx");
}

// Two calls write the same file. If each wrote back just what it had read at the start plus its
// own results, the later write would drop the four entries of the earlier one. All 4 + 4 = 8 must
// survive, so a writer has to merge with what is in the file by then.
TEST_F(Lookups, OverlappingLookupsKeepEachOthersEntries) {
    Strings first, second;
    for (int i = 0; i < 4; ++i) {
        first.push_back(fmt::format("first{}", i));
        second.push_back(fmt::format("second{}", i));
        m.add_versions(first.back(), {{{"id", first.back()}}});
        m.add_versions(second.back(), {{{"id", second.back()}}});
    }
    m.delay(150ms);  // both calls read the empty file before either writes
    std::thread other([&] { modrinth::lookup_many(second, "1.21", {"fabric"}, {}); });
    modrinth::lookup_many(first, "1.21", {"fabric"}, {});
    // The other call has to be finished before the file is read, and before the vector its thread
    // refers to goes out of scope.
    other.join();
    const auto cache = modrinth::load_looked();
    EXPECT_EQ(cache.size(), 8u);
    for (const auto& slug : first) EXPECT_TRUE(cache.contains("1.21|fabric|" + slug)) << slug;
    for (const auto& slug : second) EXPECT_TRUE(cache.contains("1.21|fabric|" + slug)) << slug;
}

// --- lookups by hash

TEST_F(Lookups, VersionFilesAsksFourHundredAtATime) {
    Strings hashes;
    // The number padded to 40 hex digits gives distinct hashes that are lower case already, so
    // they match the result's keys unchanged.
    for (int i = 0; i < 401; ++i) hashes.push_back(fmt::format("{:040x}", i));
    m.add_hash(hashes[0], {{"id", "v0"}, {"project_id", "p0"}});
    // Index 400 is the 401st hash, the first one past a full request. Known hashes in both
    // requests show that the answers are merged; the 399 unknown ones are simply absent from the
    // result.
    m.add_hash(hashes[400], {{"id", "v400"}, {"project_id", "p400"}});
    const auto got = modrinth::version_files(hashes, "sha512");
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got.at(hashes[400]), (modrinth::HashVersion{"v400", "p400"}));
    const auto reqs = m.server().requests("/v2/version_files");
    ASSERT_EQ(reqs.size(), 2u);
    // 401 hashes split into 400 and 1, sent in that order. Each request has to repeat the
    // algorithm, since it is answered on its own.
    for (const auto& [r, n] : {std::pair{reqs[0], 400u}, std::pair{reqs[1], 1u}}) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        const auto body = Json::parse(r.body);
        EXPECT_EQ(body.at("hashes").size(), n);
        EXPECT_EQ(body.at("algorithm"), "sha512");
    }
    EXPECT_EQ(Json::parse(reqs[1].body).at("hashes")[0], hashes[400]);

    m.server().reset_counters();
    // An empty list must return before any request is built.
    EXPECT_TRUE(modrinth::version_files({}, "sha512").empty());
    EXPECT_EQ(m.server().count(), 0u);
}

TEST_F(Lookups, VersionFilesKeysComeBackLowerCase) {
    // The hash is asked for in upper case but found under lower case, so callers must look results
    // up by the lower-case form.
    m.add_hash("ABCDEF", {{"id", "v"}, {"project_id", "p"}});
    const auto got = modrinth::version_files({"ABCDEF"}, "sha512");
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(got.at("abcdef").project_id, "p");
}

TEST_F(Lookups, VersionFilesRetriesBusyAnswersWithBackOff) {
    // A 429 is tried three times in all. The waits start at 500 ms and grow to at least 1000 ms;
    // the upper bounds leave room for a slow machine and still catch a wait that is much too long.
    m.server().on("POST", "/v2/version_files", Reply::status_only(429));
    EXPECT_EQ(testkit::failure_of([] { modrinth::version_files({"aa"}, "sha512"); }), "Modrinth answered 429 Too Many Requests");
    const auto reqs = m.server().requests("/v2/version_files");
    ASSERT_EQ(reqs.size(), 3u);
    const auto gap = [](const fake::Request& a, const fake::Request& b) { return b.at - a.at; };
    EXPECT_GE(gap(reqs[0], reqs[1]), 500ms);
    EXPECT_LT(gap(reqs[0], reqs[1]), 1000ms);
    EXPECT_GE(gap(reqs[1], reqs[2]), 1000ms);
    EXPECT_LT(gap(reqs[1], reqs[2]), 1800ms);

    m.server().reset_counters();
    // The replies are given in turn: the 408 is retried, and the second attempt succeeds, which
    // makes two requests.
    m.server().on("POST", "/v2/version_files",
                  std::vector<Reply>{Reply::status_only(408), Reply::json({{"aa", {{"id", "v"}, {"project_id", "p"}}}})});
    EXPECT_EQ(modrinth::version_files({"aa"}, "sha512").at("aa").id, "v");
    EXPECT_EQ(m.server().count(), 2u);

    m.server().reset_counters();
    // A 404 won't change by asking again, so it fails after one request.
    m.server().on("POST", "/v2/version_files", Reply::text("no", 404));
    EXPECT_EQ(testkit::failure_of([] { modrinth::version_files({"aa"}, "sha512"); }), "Modrinth answered 404 Not Found");
    EXPECT_EQ(m.server().count(), 1u);

    // The status is fine but the entry has no project_id. The whole call fails then, rather than
    // returning a version with an empty project.
    m.server().on("POST", "/v2/version_files", Reply::json({{"aa", {{"id", "v"}}}}));
    EXPECT_THAT(testkit::failure_of([] { modrinth::version_files({"aa"}, "sha512"); }), testing::HasSubstr("missing key `project_id`"));
}

}  // namespace
