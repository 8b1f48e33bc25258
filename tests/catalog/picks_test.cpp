// The curated picks against the launcher-service and Modrinth fakes: the listing and its reuse,
// the join, the stored picks in memory and in picks-cache.json, and the views for a key.
#include <gtest/gtest.h>

#include <future>

#include "catalog/picks.hpp"
#include "core/jsonpull.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "support/calls.hpp"
#include "support/launcher_fake.hpp"
#include "support/modrinth_fake.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
using fake::Reply;
namespace fs = std::filesystem;

// Seconds, not milliseconds, because the picks file stores its "fetched" time in seconds.
constexpr std::int64_t NOW_SECONDS = 1'700'000'000;  // the wall clock's seconds in these tests
// The texts a user gets to see. Address and status go to the log instead, which the failure tests
// check separately.
constexpr const char* NO_PICKS = "Couldn't load the picks. Check your internet connection.";
constexpr const char* NO_MODRINTH = "Couldn't reach Modrinth. Check your internet connection.";

// An empty note is left out of the JSON, so the listing also has to cope with picks that lack the
// key; it reports them with "".
Json pick(const std::string& slug, const std::string& kind, const std::string& note = "") {
    Json p = {{"slug", slug}, {"kind", kind}};
    if (!note.empty()) p["note"] = note;
    return p;
}

const Json SODIUM = {{"id", "AANobbMI"},
                     {"slug", "sodium"},
                     {"title", "Sodium"},
                     {"description", "Fast"},
                     {"icon_url", "https://cdn/sodium.png"},
                     {"downloads", 5},
                     {"loaders", {"fabric", "quilt"}},
                     {"game_versions", {"1.21", "1.21.1"}}};
// Has no description, icon, downloads or game versions. The join must fill in defaults, and
// without any game version the mod is available for none.
const Json FABRIC_API = {{"id", "P7dR8mSH"}, {"slug", "fabric-api"}, {"title", "Fabric API"}, {"loaders", {"fabric"}}};
const Json LITHIUM = {{"id", "gvQqBUqZ"}, {"slug", "lithium"}, {"title", "Lithium"}};
const Json IRIS = {{"id", "YL57xq9U"}, {"slug", "iris"}, {"title", "Iris"}};

// Runs the picks commands against two fakes and two clocks. The steady clock decides how long a
// listing is reused, the wall clock stamps the stored picks and gives their age. Tests move them
// separately, so a change in one can't hide a mistake in the other.
class Picks : public ::testing::Test {
protected:
    void SetUp() override {
        // Setting the clock also makes the module forget the listing and picks it holds in memory,
        // as after a fresh start. Without this, a test would begin with the picks of the one
        // before.
        picks::test_hooks::set_clock(clock.now());
        // The function holds its own shared pointer to the counter, so the counter outlives the
        // fixture if the function is still called. It is atomic because refreshes can read the
        // time from other threads.
        timing::set_wall_clock([s = wall] { return timing::Wall::time_point(std::chrono::seconds(s->load())); });
        for (const auto& p : {SODIUM, FABRIC_API, LITHIUM, IRIS}) modrinth.add_project(p);
    }
    void TearDown() override {
        // Takes the test's clock out before the fixture destroys it, and clears the memory once
        // more.
        picks::test_hooks::set_clock(timing::steady_now());
        timing::set_wall_clock({});
    }

    void list(const std::vector<Json>& items) { service.server.on("GET", "/v1/picks", Reply::json({{"items", items}})); }
    std::size_t listings() const { return service.server.count("/v1/picks"); }
    std::size_t project_requests() { return modrinth.server().count("/v2/projects"); }

    static commands::Answer call(const std::string& name, const std::string& mc = "1.21.1") {
        return testkit::call(name, {{"mc", mc}});
    }
    // Turns a refusal into an exception with the refusal's text, so an unexpected one fails the
    // test and says why. On another thread the exception travels through the future to get().
    static Json value_of(const std::string& name, const std::string& mc = "1.21.1") {
        const auto answer = call(name, mc);
        if (!answer) throw std::runtime_error(answer.error());
        return *answer;
    }
    static std::optional<std::string> cache_text() { return files_read(picks::cache_file()); }
    // Returns nullopt for a file that doesn't exist, which keeps "no file" distinct from "empty
    // file" when two states are compared.
    static std::optional<std::string> files_read(const fs::path& p) {
        if (!fs::exists(p)) return std::nullopt;
        return testkit::read_file(p);
    }
    static std::string log_text() { return files_read(paths::log_file()).value_or(""); }

    testkit::FakeClock clock;
    std::shared_ptr<std::atomic<std::int64_t>> wall = std::make_shared<std::atomic<std::int64_t>>(NOW_SECONDS);
    fake::LauncherService service;
    fake::Modrinth modrinth;
};

TEST_F(Picks, ListingKeepsTheThreeKindsAndIsReusedForSixtySeconds) {
    // Five picks go in and three come out: "Mod" fails on its case and "modpack" is not a kind
    // that is kept. Sodium may appear twice, as its kinds differ.
    list({pick("sodium", "mod", "Fast"), pick("lithium", "Mod"), pick("fabric-api", "modpack"), pick("iris", "shader"),
          pick("sodium", "resourcepack")});

    EXPECT_EQ(value_of("picks_listing").dump(), R"([{"slug":"sodium","kind":"mod","note":"Fast"},)"
                                                R"({"slug":"iris","kind":"shader","note":""},)"
                                                R"({"slug":"sodium","kind":"resourcepack","note":""}])");
    // At 59 seconds the refresh still uses the listing fetched by picks_listing, so both commands
    // share it. At 60 seconds exactly it is too old and is fetched again.
    clock.advance(59s);
    const Json view = value_of("picks_refresh");
    EXPECT_EQ(listings(), 1u);
    std::vector<std::string> kinds;
    for (const auto& p : view.at("picks")) kinds.push_back(p.at("kind").get<std::string>() + " " + p.at("slug").get<std::string>());
    EXPECT_EQ(kinds, (std::vector<std::string>{"mod sodium", "shader iris", "resourcepack sodium"}));
    EXPECT_EQ(cache_text()->find("lithium"), std::string::npos);

    clock.advance(1s);
    value_of("picks_listing");
    EXPECT_EQ(listings(), 2u);
}

TEST_F(Picks, AFailedListingIsRefusedAndLeavesTheStoredPicks) {
    list({pick("sodium", "mod")});
    const Json stored = value_of("picks_refresh");
    const auto file = cache_text();
    ASSERT_TRUE(file);

    // Makes the good listing expire; otherwise it would be reused and the 503 never met.
    clock.advance(60s);
    service.server.on("GET", "/v1/picks", Reply::status_only(503));
    EXPECT_EQ(testkit::refusal(call("picks_listing")), NO_PICKS);
    EXPECT_EQ(listings(), 3u);  // one, then two attempts
    EXPECT_NE(log_text().find("picks list: " + service.server.url() + "/v1/picks answered 503"), std::string::npos) << log_text();
    EXPECT_EQ(testkit::refusal(call("picks_refresh")), NO_PICKS);
    EXPECT_EQ(cache_text(), file);
    // Equality includes ageSecs, which holds because the wall clock has not moved.
    EXPECT_EQ(value_of("picks_cached"), stored);
}

TEST_F(Picks, RefreshJoinsByAnyCaseSlugOrIdAndStoresCompactBytes) {
    // The first pick matches the slug in another case and the second matches by project id. The
    // third is the same project and kind as the first, so it is dropped and the first note,
    // "Fast", stays. As a resource pack Sodium counts separately, and "ghost" has no project and
    // is skipped.
    list({pick("SoDiUm", "mod", "Fast"), pick("P7dR8mSH", "mod"), pick("sodium", "mod", "again"), pick("sodium", "resourcepack"),
          pick("ghost", "shader")});
    const Json view = value_of("picks_refresh", "1.21.1@My pack");

    // The file is compared byte for byte, so key order and the snake_case names are fixed. A
    // resource pack stores fabric as false and no game versions although the project has both,
    // since its availability doesn't depend on them.
    EXPECT_EQ(*cache_text(),
              R"({"fetched":1700000000,"entries":[)"
              R"({"slug":"sodium","id":"AANobbMI","kind":"mod","note":"Fast","name":"Sodium","description":"Fast",)"
              R"("icon_url":"https://cdn/sodium.png","downloads":5,"fabric":true,"game_versions":["1.21","1.21.1"]},)"
              R"({"slug":"fabric-api","id":"P7dR8mSH","kind":"mod","note":"","name":"Fabric API","description":"",)"
              R"("icon_url":null,"downloads":0,"fabric":true,"game_versions":[]},)"
              R"({"slug":"sodium","id":"AANobbMI","kind":"resourcepack","note":"","name":"Sodium","description":"Fast",)"
              R"("icon_url":"https://cdn/sodium.png","downloads":5,"fabric":false,"game_versions":[]}]})");
    // The view uses iconUrl and replaces the fabric flag and game versions with one answer for the
    // given key. Sodium lists 1.21.1 and is available; Fabric API lists no version and is not.
    EXPECT_EQ(view.dump(),
              R"({"picks":[{"slug":"sodium","id":"AANobbMI","kind":"mod","note":"Fast","name":"Sodium","description":"Fast",)"
              R"("iconUrl":"https://cdn/sodium.png","downloads":5,"available":true},)"
              R"({"slug":"fabric-api","id":"P7dR8mSH","kind":"mod","note":"","name":"Fabric API","description":"",)"
              R"("iconUrl":null,"downloads":0,"available":false},)"
              R"({"slug":"sodium","id":"AANobbMI","kind":"resourcepack","note":"","name":"Sodium","description":"Fast",)"
              R"("iconUrl":"https://cdn/sodium.png","downloads":5,"available":true}],"ageSecs":0})");
    EXPECT_EQ(project_requests(), 1u);  // nothing stored: no warm-up
}

TEST_F(Picks, StoredPicksWarmUpAndOnlyMissingProjectsAreAsked) {
    list({pick("sodium", "mod"), pick("fabric-api", "mod")});
    value_of("picks_refresh");
    const auto requests_before = modrinth.server().requests().size();

    // Every listed project came with the warm-up: no further request.
    clock.advance(60s);
    // With picks stored, a refresh asks for their projects up front, before it knows whether the
    // new listing still holds them. Here it does, so that one request is enough.
    value_of("picks_refresh");
    auto asked = modrinth.server().requests();
    ASSERT_EQ(asked.size(), requests_before + 1);
    EXPECT_EQ(asked.back().target, "/v2/projects?ids=%5B%22sodium%22%2C%22fabric-api%22%5D");

    // A new pick is asked for alone, after the warm-up.
    clock.advance(60s);
    list({pick("iris", "shader"), pick("sodium", "mod")});
    // The listing's expiry ran on the steady clock above; this moves the wall clock, which must
    // show up in the new "fetched" time.
    wall->store(NOW_SECONDS + 30);
    const Json view = value_of("picks_refresh");
    asked = modrinth.server().requests();
    // Three more than at the start: one from the refresh before, then the warm-up for the two
    // stored picks and a request for iris alone. The view still has the two listed picks, without
    // fabric-api.
    ASSERT_EQ(asked.size(), requests_before + 3);
    EXPECT_EQ(asked.back().target, "/v2/projects?ids=%5B%22iris%22%5D");
    EXPECT_EQ(view.at("picks").size(), 2u);
    EXPECT_EQ(jsonpull::read<picks::Cache>(*cache_text()).fetched, static_cast<std::uint64_t>(NOW_SECONDS + 30));
}

TEST_F(Picks, FailedDetailsAreRefusedAndLeaveFileAndMemory) {
    list({pick("sodium", "mod")});
    const Json stored = value_of("picks_refresh");
    const auto file = cache_text();

    clock.advance(60s);
    // The new listing differs from the stored picks, so a refresh that stored anything before the
    // details arrived would show iris in the file or in the view.
    list({pick("iris", "shader")});
    modrinth.server().on("GET", "/v2/projects", Reply::status_only(503));
    EXPECT_EQ(testkit::refusal(call("picks_refresh")), NO_MODRINTH);
    EXPECT_NE(log_text().find("picks details: "), std::string::npos) << log_text();
    EXPECT_EQ(cache_text(), file);
    // With the file gone, the answer can come from memory alone, which proves the failed refresh
    // left that intact too.
    fs::remove(picks::cache_file());
    EXPECT_EQ(value_of("picks_cached"), stored);
}

TEST_F(Picks, AnEmptyListingForgetsThePicks) {
    list({pick("sodium", "mod")});
    value_of("picks_refresh");
    ASSERT_TRUE(cache_text());

    clock.advance(60s);
    list({});
    EXPECT_EQ(value_of("picks_refresh").dump(), R"({"picks":[],"ageSecs":0})");
    // The file is deleted, not written with an empty list, but memory keeps the empty result and
    // its time: five seconds later the age is 5. Once memory is cleared nothing is left, and the
    // answer turns to null.
    EXPECT_FALSE(fs::exists(picks::cache_file()));
    wall->store(NOW_SECONDS + 5);
    EXPECT_EQ(value_of("picks_cached").dump(), R"({"picks":[],"ageSecs":5})");

    picks::test_hooks::set_clock(clock.now());  // as in a new run
    EXPECT_EQ(value_of("picks_cached"), Json(nullptr));
}

TEST_F(Picks, CachedReadsTheFileOnceAndNeverTheNetwork) {
    EXPECT_EQ(value_of("picks_cached"), Json(nullptr));

    // Stamped 42 seconds before the pinned time, which the view must report as its age. The null
    // answer just before must not be remembered, or this file would go unread.
    const picks::Cache cache{.fetched = NOW_SECONDS - 42,
                             .entries = {{.slug = "iris", .id = "YL57xq9U", .kind = "shader", .note = "", .name = "Iris", .description = ""}}};
    testkit::write_file(picks::cache_file(), Json(cache).dump());
    const Json first = value_of("picks_cached");
    EXPECT_EQ(first.at("ageSecs"), 42);
    EXPECT_EQ(first.at("picks").size(), 1u);
    fs::remove(picks::cache_file());
    // The second answer comes from memory, as the file no longer exists.
    EXPECT_EQ(value_of("picks_cached"), first);
    EXPECT_EQ(listings() + modrinth.server().count(), 0u);

    // Files that give no picks.
    for (const char* text : {"{", R"({"fetched":1,"entries":[]})", R"({"entries":[]})", "[]"}) {
        // Clearing memory in each round is needed, because the picks read above would otherwise
        // answer for every bad file. The texts are broken JSON, a list without entries, a missing
        // "fetched" and the wrong outer type.
        picks::test_hooks::set_clock(clock.now());
        testkit::write_file(picks::cache_file(), text);
        EXPECT_EQ(value_of("picks_cached"), Json(nullptr)) << text;
    }
}

TEST_F(Picks, OverlappingRefreshesLeaveOneWholeCache) {
    std::atomic<int> n{0};
    // The notes differ in length, 4000 and 9000 characters, so two writes mixed into one file
    // would leave text that doesn't parse or a blend of both lists.
    const Json a = Json::array({pick("sodium", "mod", std::string(4000, 'a')), pick("iris", "shader")});
    const Json b = Json::array({pick("lithium", "mod", std::string(9000, 'b'))});
    service.server.on("GET", "/v1/picks", [&](const fake::Request&) {
        // The counter hands each refresh a different listing, and the delay keeps both under way
        // at once. It is atomic since the fake may answer on more than one thread.
        return Reply::json({{"items", n++ % 2 ? b : a}}).delay(150ms);
    });
    auto one = std::async(std::launch::async, [] { return value_of("picks_refresh"); });
    const Json two = value_of("picks_refresh");
    const Json first = one.get();
    // Each caller gets the view of its own listing, whichever of them is stored last.
    EXPECT_NE(first, two);
    EXPECT_EQ(listings(), 2u);

    const auto stored = jsonpull::read<picks::Cache>(*cache_text());
    std::vector<std::string> slugs;
    for (const auto& e : stored.entries) slugs.push_back(e.slug);
    // Either refresh may win, so both results are accepted, but not a mixture of the two.
    EXPECT_TRUE(slugs == std::vector<std::string>({"sodium", "iris"}) || slugs == std::vector<std::string>({"lithium"}));
    // A leftover named after the cache file with a further suffix would be a temporary file that
    // was never moved into place or removed.
    for (const auto& entry : fs::directory_iterator(paths::data_dir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("picks-cache.json.")) << entry.path();
}

TEST(PicksView, AvailabilityForAKey) {
    timing::set_wall_clock([] { return timing::Wall::time_point(std::chrono::seconds(NOW_SECONDS)); });
    const auto entry = [](const char* kind, bool fabric, std::vector<std::string> versions) {
        return picks::Entry{.slug = "x", .id = "x", .kind = kind, .fabric = fabric, .game_versions = std::move(versions)};
    };
    // A mod needs fabric and the exact game version: 1.21 and 1.21.1 don't stand for each other,
    // and "@My pack" is cut off first. Shaders and resource packs are available without either.
    const std::tuple<picks::Entry, const char*, bool> cases[] = {
        {entry("mod", true, {"1.21.1"}), "1.21.1", true},
        {entry("mod", true, {"1.21.1"}), "1.21.1@My pack", true},
        {entry("mod", true, {"1.21.1"}), "1.21", false},
        {entry("mod", true, {"1.21"}), "1.21.1", false},
        {entry("mod", false, {"1.21.1"}), "1.21.1", false},
        {entry("shader", false, {}), "1.21.1", true},
        {entry("resourcepack", false, {}), "1.0", true},
    };
    for (const auto& [e, mc, available] : cases)
        EXPECT_EQ(picks::view({.fetched = NOW_SECONDS, .entries = {e}}, mc).picks.at(0).available, available) << e.kind << " " << mc;

    EXPECT_EQ(picks::view({.fetched = NOW_SECONDS - 7}, "1.21").ageSecs, 7u);
    EXPECT_EQ(picks::view({.fetched = NOW_SECONDS + 100}, "1.21").ageSecs, 0u);  // the clock went back
    // Five seconds before the epoch. A negative time turned into an unsigned number would give an
    // enormous age, so it has to end as 0 as well.
    timing::set_wall_clock([] { return timing::Wall::time_point(-std::chrono::seconds(5)); });
    EXPECT_EQ(picks::view({.fetched = 0}, "1.21").ageSecs, 0u);
    timing::set_wall_clock({});
}

}  // namespace
