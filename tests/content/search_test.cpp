// Searching CurseForge for an instance against the proxy fake, and the pieces the search is
// built from.
#include <gtest/gtest.h>

#include "content/curseforge.hpp"
#include "content/curseforge_choice.hpp"
#include "content/curseforge_records.hpp"
#include "core/jsonpull.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "instance/packs.hpp"
#include "support/calls.hpp"
#include "support/curseforge_fake.hpp"
#include "support/log_lines.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using curseforge::QueryPairs;
using curseforge::RawHit;
using fake::Reply;
using testkit::log_text;
using testkit::refusal;
using Ids = std::vector<std::uint64_t>;

// The full key names the saved instance, while the proxy is asked only for the part before @,
// 1.20.1.
const std::string SEARCH_MC = "1.20.1@pvp";
const std::string CONNECTION = "Couldn't search CurseForge. Check your internet connection.";

// A search takes its loader from the saved instance and not from the arguments of cf_search, so
// this has to run before the search it should affect.
void set_search_loader(const std::optional<std::string>& loader) {
    mods::Instance record;
    record.loader = loader;
    mods::save_instance(SEARCH_MC, record);
}

// The total isn't worked out from the ids; it stays 0 unless given, so a test can tell it apart
// from the number of rows.
Json hits(const Ids& ids, std::uint64_t total = 0) {
    Json results = Json::array();
    for (const auto id : ids) results.push_back({{"id", id}, {"name", fmt::format("P{}", id)}});
    return {{"results", results}, {"total", total}};
}

Ids ids_of(const Json& found) {
    Ids out;
    for (const auto& row : found.at("results")) out.push_back(row.at("id").get<std::uint64_t>());
    return out;
}

class CfSearch : public ::testing::Test {
protected:
    // Fabric is the starting point of each test here; a test for another loader saves it again
    // before searching.
    void SetUp() override { set_search_loader("fabric"); }

    // Returns the answer unopened, for tests that expect a refusal; found opens it for those that
    // expect success.
    commands::Answer search(const std::string& query, const std::string& kind = "mod", const std::string& mc = SEARCH_MC) {
        return testkit::call("cf_search", {{"mc", mc}, {"kind", kind}, {"query", query}});
    }
    Json found(const std::string& query, const std::string& kind = "mod") {
        const auto answer = search(query, kind);
        // ADD_FAILURE records the failure without returning. The ASSERT macros can't be used in a
        // function that returns a value, so a null Json is handed back instead.
        if (!answer) ADD_FAILURE() << answer.error();
        return answer ? *answer : Json();
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : proxy.requests()) out.push_back(r.target);
        return out;
    }

    fake::CurseForgeProxy proxy;
};

TEST_F(CfSearch, TheQueryIsTrimmedCutAndFormEncoded) {
    found(" sodium ");
    // 150 characters are cut to the first 100.
    found(std::string(150, 'x'));
    found("a b&c");
    // An empty query still sends q=, and a resource pack search leaves the loader out although the
    // instance has one.
    found("", "resourcepack");
    const std::string tail = "&classId=6&index=0&pageSize=20&sort=popularity&gameVersion=1.20.1&loader=fabric";
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "/v1/curseforge/search?q=sodium" + tail,
                             "/v1/curseforge/search?q=" + std::string(100, 'x') + tail,
                             "/v1/curseforge/search?q=a+b%26c" + tail,
                             "/v1/curseforge/search?q=&classId=12&index=0&pageSize=20&sort=popularity&gameVersion=1.20.1",
                         }));
}

TEST_F(CfSearch, KeysKindsAndLoadersAreCheckedFirst) {
    // Both the key and the kind are wrong here, and the complaint is about the key, so that is
    // checked first.
    EXPECT_EQ(refusal(search("x", "Bogus", "..")), "That doesn't look like a Minecraft version.");
    EXPECT_EQ(refusal(search("x", "Mod")), "Unknown kind of content.");
    // search_params does know "modpack", but the command refuses it.
    EXPECT_EQ(refusal(search("x", "modpack")), "Unknown kind of content.");
    // Vanilla rules out only mods; the shader search below goes through with the same instance.
    set_search_loader("vanilla");
    EXPECT_EQ(refusal(search("x")), "A Vanilla profile has no mod loader, so it can't have mods.");
    EXPECT_TRUE(proxy.requests().empty());
    EXPECT_EQ(found("x", "shader")["available"], true);
    EXPECT_EQ(targets(), std::vector<std::string>{
                             "/v1/curseforge/search?q=x&classId=6552&index=0&pageSize=20&sort=popularity&gameVersion=1.20.1"});
}

TEST_F(CfSearch, AQuiltInstanceAsksBothLoadersAtOnceAndMergesRoundRobin) {
    set_search_loader("quilt");
    // Project 1 is in both lists and must appear once. Taking turns gives 1, 4, then 2, then 3, 5,
    // with the second 1 dropped. The total is the greater of 57 and 310.
    proxy.set_search("quilt", hits({1, 2, 3}, 57));
    proxy.set_search("fabric", hits({4, 1, 5}, 310));
    // Holds the first request open until the second has arrived; with instant answers two parallel
    // requests might never overlap, and the count in flight could stay at 1.
    proxy.delay(300ms);
    const Json answer = found("x");
    EXPECT_EQ(ids_of(answer), (Ids{1, 4, 2, 3, 5}));
    EXPECT_EQ(answer["total"], 310) << "the greatest total, not a sum";
    EXPECT_EQ(answer["available"], true);
    // A set, because the two requests may arrive in either order.
    std::set<std::string> loaders;
    for (const auto& r : proxy.requests()) loaders.insert(r.query.at("loader"));
    EXPECT_EQ(loaders, (std::set<std::string>{"quilt", "fabric"}));
    EXPECT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(proxy.server().max_in_flight(), 2) << "both were asked at once";

    // Two full pages give one page of 20, alternating.
    Ids first, second, alternating;
    // The two ranges share no id, so nothing is dropped as a duplicate and the 40 hits are cut to
    // 20 by the page size alone, ten from each loader.
    for (std::uint64_t i = 0; i < 20; ++i) {
        first.push_back(100 + i);
        second.push_back(200 + i);
    }
    for (std::uint64_t i = 0; i < 10; ++i) alternating.insert(alternating.end(), {100 + i, 200 + i});
    proxy.set_search("quilt", hits(first));
    proxy.set_search("fabric", hits(second));
    proxy.delay(0ms);
    EXPECT_EQ(ids_of(found("x")), alternating);
}

TEST_F(CfSearch, OutcomesAreTakenInRequestOrder) {
    set_search_loader("quilt");
    // The handler captures the replies by value, since it runs after this lambda has returned and
    // its parameters are gone.
    const auto route = [&](Reply quilt, Reply fabric) {
        proxy.server().on("GET", "/v1/curseforge/search", [=](const fake::Request& r) {
            return r.query.at("loader") == "quilt" ? quilt : fabric;
        });
    };
    // Quilt's outcome is looked at first, so its 500 makes the search fail even though Fabric's
    // 503 alone would have meant "unavailable".
    route(Reply::text("broken", 500), Reply::text("", 503));
    EXPECT_EQ(refusal(search("x")), CONNECTION);
    const std::string log = log_text();
    // The first and the last match are the same place, so exactly one line was logged. The
    // comparison would also hold if neither were found, which the check after it rules out.
    EXPECT_EQ(log.find("] cf_search: /v1/curseforge/search answered 500 Internal Server Error\n"), log.rfind("] cf_search: "))
        << log;
    EXPECT_NE(log.find("] cf_search: "), std::string::npos);

    // The same outcomes swapped: now the 503 comes first, and the result is an ordinary answer
    // marked unavailable. The later 500 doesn't turn it into a refusal.
    route(Reply::text("", 503), Reply::text("broken", 500));
    EXPECT_EQ(found("x"), Json({{"available", false}, {"total", 0}, {"results", Json::array()}}));

    // A hit without an id makes the answer unreadable.
    route(Reply::json({{"results", {{{"name", "no id"}}}}}), Reply::json(hits({1})));
    EXPECT_EQ(refusal(search("x")), CONNECTION);
}

TEST_F(CfSearch, InstalledMarksComeFromCurseForgeRecordsOnly) {
    // One record has a CurseForge id and the other doesn't. Hit 3 is given the slug "sodium" below
    // to show that a matching slug isn't enough to mark it installed.
    mods::save_managed(SEARCH_MC, {{{"cf:1", "a.jar", "user-launcher", std::nullopt, std::nullopt, std::nullopt},
                             {"sodium", "sodium.jar", "optimization", std::nullopt, std::nullopt, std::nullopt}}});
    // A shader pack record counts as well, although the search is for mods, so hit 2 is marked
    // too.
    packs::record_added(SEARCH_MC, "shader", "s.zip", "cf:2", "S", std::nullopt);
    Json answer = hits({1, 2, 3});
    answer["results"][2]["slug"] = "sodium";
    proxy.set_search("fabric", answer);
    const Json rows = found("x")["results"];
    Json marks = Json::array();
    for (const auto& row : rows) marks.push_back(row["installed"]);
    EXPECT_EQ(marks, Json({true, true, false}));
}

TEST(CfSearchParts, HitOfAndAuthorName) {
    // The raw row is written out as text and read again, so hit_of gets what the reader would make
    // of a real answer.
    const auto row = [](const Json& raw, const std::set<std::string>& installed = {}) {
        return Json(curseforge::hit_of(jsonpull::read<RawHit>(raw.dump()), installed));
    };
    // Author names come from strings and from the name of an object. Blank names, the object
    // without a name and the number 5 are dropped, leaving two of six. Downloads lose their
    // fraction, 1234.9 giving 1234, without rounding up.
    const Json full = row({{"id", 7},
                           {"slug", "s"},
                           {"name", "N"},
                           {"summary", "D"},
                           {"authors", {"Ann", {{"name", "Bo"}}, {{"id", 1}}, " ", 5, {{"name", " "}}}},
                           {"downloads", 1234.9},
                           {"icon", "https://img.test/i.png"},
                           {"updated", "2024-05-01"},
                           {"url", "https://www.curseforge.com/minecraft/mc-mods/s"}},
                          {"cf:7"});
    EXPECT_EQ(full, Json({{"id", 7},
                          {"slug", "s"},
                          {"name", "N"},
                          {"description", "D"},
                          {"iconUrl", "https://img.test/i.png"},
                          {"downloads", 1234},
                          {"authors", {"Ann", "Bo"}},
                          {"updated", "2024-05-01"},
                          {"url", "https://www.curseforge.com/minecraft/mc-mods/s"},
                          {"installed", true}}));

    // Addresses that aren't https are not passed on: the icon becomes null, and the page is
    // replaced by one built from the id. The installed set is matched on the exact text "cf:8", so
    // neither "8" nor "cf:08" counts.
    const Json bare = row({{"id", 8}, {"icon", "http://img.test/i.png"}, {"url", "http://www.curseforge.com/x"}}, {"8", "cf:08"});
    EXPECT_EQ(bare["iconUrl"], nullptr);
    EXPECT_EQ(bare["updated"], nullptr);
    EXPECT_EQ(bare["url"], curseforge::project_page(8));
    EXPECT_EQ(bare["downloads"], 0);
    EXPECT_EQ(bare["installed"], false);
    EXPECT_EQ(row({{"id", 9}})["url"], curseforge::project_page(9));

    // Converting a double outside the target's range is undefined in C++, so the count has to be
    // clamped before the conversion: -5 gives 0 and 1e30 the largest 64-bit value. As a double,
    // 18446744073709551615 rounds up to 2^64, just past the range, and the clamp brings it back.
    const std::pair<Json, std::uint64_t> downloads[] = {
        {-5, 0}, {12.5, 12}, {0.99, 0}, {1e30, std::numeric_limits<std::uint64_t>::max()}, {18446744073709551615ull, 18446744073709551615ull}};
    for (const auto& [given, whole] : downloads) EXPECT_EQ(row({{"id", 1}, {"downloads", given}})["downloads"], whole) << given;
}

TEST(CfSearchParts, SearchParams) {
    using Pairs = QueryPairs;
    // The key is trimmed as well as cut at @, the unknown sort "relevance" becomes popularity, and
    // an index of 20000 is held at 9000.
    EXPECT_EQ(curseforge::search_params("mod", "fabric", " 1.20.1@pvp ", "  q  ", "relevance", 20000),
              (Pairs{{"q", "q"}, {"classId", "6"}, {"index", "9000"}, {"pageSize", "20"}, {"sort", "popularity"},
                     {"gameVersion", "1.20.1"}, {"loader", "fabric"}}));
    // The sort is the fifth pair, which works only because the pairs keep a fixed order.
    for (const std::string sort : {"name", "updated", "downloads", "popularity"})
        EXPECT_EQ(curseforge::search_params("shader", std::nullopt, std::nullopt, "", sort, 3).at(4).second, sort);
    // An empty loader and a blank version are left out rather than sent empty. Sort names are
    // compared exactly, so "Name" becomes popularity.
    EXPECT_EQ(curseforge::search_params("modpack", "", "  ", "x", "Name", 40),
              (Pairs{{"q", "x"}, {"classId", "4471"}, {"index", "40"}, {"pageSize", "20"}, {"sort", "popularity"}}));
    // The loader comes last when it is sent, so the last pair tells whether it was: a modpack
    // search keeps it, and a shader search ends at gameVersion.
    EXPECT_EQ(curseforge::search_params("modpack", "forge", "1.21", "x", "name", 0).back(), (std::pair<std::string, std::string>{"loader", "forge"}));
    EXPECT_EQ(curseforge::search_params("shader", "iris", "1.21", "x", "name", 0).back(),
              (std::pair<std::string, std::string>{"gameVersion", "1.21"}));
    // Characters, not bytes.
    std::string long_query;
    // Each of these characters takes two bytes in UTF-8, so the limit of 100 characters is 200
    // bytes out of 202. Counting bytes would leave only 50 characters.
    for (int i = 0; i < 101; ++i) long_query += "\u00e9";
    EXPECT_EQ(curseforge::search_params("resourcepack", std::nullopt, std::nullopt, long_query, "name", 0)[0].second,
              long_query.substr(0, 200));
    // A missing loader and an empty one both mean Vanilla, and a mod search refuses both.
    for (const auto& loader : {std::optional<std::string>(), std::optional<std::string>("")})
        EXPECT_EQ(testkit::failure_of([&] { curseforge::search_params("mod", loader, "1.21", "", "name", 0); }),
                  "A Vanilla profile has no mod loader, so it can't have mods.");
    EXPECT_EQ(testkit::failure_of([] { curseforge::search_params("Mod", "fabric", "1.21", "", "name", 0); }),
              "Unknown kind of content.");
}

TEST(CfSearchParts, InterleaveKeepsEachProjectAtItsFirstPlace) {
    // The hits carry only an id, which is all that interleave's results are compared by here.
    const auto lists = [](std::vector<Ids> ids) {
        std::vector<std::vector<RawHit>> out;
        for (const auto& list : ids) {
            out.emplace_back();
            for (const auto id : list) out.back().push_back(RawHit{.id = id});
        }
        return out;
    };
    const auto merged = [&](std::vector<Ids> ids) {
        Ids out;
        for (const auto& hit : curseforge::interleave(lists(std::move(ids)))) out.push_back(hit.id);
        return out;
    };
    // A dropped duplicate uses up its list's turn. In the second round the repeated 1 adds nothing
    // and 5 waits for the third; were it moved up at once, the result would be 1, 4, 2, 5, 3.
    EXPECT_EQ(merged({{1, 2, 3}, {4, 1, 5}}), (Ids{1, 4, 2, 3, 5}));
    // Duplicates within one list are dropped as well, and an empty list is passed over without
    // ending the round: 1 and 3, then nothing new, then 2.
    EXPECT_EQ(merged({{1, 1, 2}, {}, {3}}), (Ids{1, 3, 2}));
    EXPECT_EQ(merged({}), Ids{});
}

}  // namespace
