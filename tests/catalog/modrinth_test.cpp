// The Modrinth client against the loopback fake: addresses, attempts and the pure helpers.
#include <gtest/gtest.h>

#include "catalog/modrinth.hpp"
#include "catalog/modrinth_records.hpp"
#include "core/errors.hpp"
#include "support/fake_server.hpp"
#include "support/modrinth_fake.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
using fake::Reply;
using Strings = std::vector<std::string>;

// The cast cuts off fractions, so 599.9 ms counts as 599 and fails a check for at least 600.
std::chrono::milliseconds gap(const fake::Request& a, const fake::Request& b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at);
}

// The calls run in a fixed order and their targets are compared as one list at the end. That also
// proves which call sends nothing: seven calls, six targets.
TEST(ModrinthClient, RequestTargetsCarryEncodedJsonLists) {
    fake::Modrinth m;
    m.add_versions("sodium", {fixtures::ModrinthVersion("a", "beta").json()});
    m.add_project({{"id", "AANobbMI"}, {"slug", "sodium"}, {"title", "Sodium"}});

    EXPECT_EQ(modrinth::versions("sodium", {"fabric"}, "1.21.4@Survival").size(), 1u);
    // The stored version is a beta. It is still returned, because a release is preferred but not
    // required.
    EXPECT_EQ(modrinth::best_version_for("sodium", "1.20.1", {"quilt", "fabric"})->id, "a");
    // An empty loader list is sent as [] and not left out. The next call, which takes no game
    // version, drops that parameter altogether.
    EXPECT_EQ(modrinth::versions("sodium", {}, "1.21").size(), 1u);
    EXPECT_EQ(modrinth::newest_any_version("sodium", {})->id, "a");
    // Without loaders this gives no version and sends no request, unlike versions() above. Its
    // target is missing from the list for that reason.
    EXPECT_EQ(modrinth::best_version_for("sodium", "1.21", {}), std::nullopt);
    // The unknown "x y" is just absent from the answer. Its space must be sent as %20, not as a
    // plus sign.
    EXPECT_EQ(modrinth::projects({"sodium", "x y"})[0].id, "AANobbMI");
    // An empty id list does go out, as ids=[], where version_files returns without asking.
    EXPECT_TRUE(modrinth::projects({}).empty());

    Strings targets;
    for (const auto& r : m.server().requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, (Strings{
                           "/v2/project/sodium/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.4%22%5D",
                           "/v2/project/sodium/version?loaders=%5B%22quilt%22%2C%22fabric%22%5D&game_versions=%5B%221.20.1%22%5D",
                           "/v2/project/sodium/version?loaders=%5B%5D&game_versions=%5B%221.21%22%5D",
                           "/v2/project/sodium/version?loaders=%5B%5D",
                           "/v2/projects?ids=%5B%22sodium%22%2C%22x%20y%22%5D",
                           "/v2/projects?ids=%5B%5D",
                       }));
}

TEST(ModrinthClient, ChoosesTheFirstReleaseElseTheFirstVersion) {
    // Order decides among equals: b wins over c because it comes first, and over a because it is a
    // release. The type is compared exactly, so "Release" and "release " are no releases and the
    // first version, a, is taken. An empty list gives none.
    const std::pair<std::vector<std::pair<const char*, const char*>>, std::optional<std::string>> cases[] = {
        {{{"a", "beta"}, {"b", "release"}, {"c", "release"}}, "b"},
        {{{"a", "alpha"}, {"b", "beta"}}, "a"},
        {{{"a", "Release"}, {"b", "release "}}, "a"},
        {{}, std::nullopt},
    };
    for (const auto& [list, want] : cases) {
        std::vector<modrinth::Version> versions;
        for (const auto& [id, type] : list) versions.push_back({.id = id, .version_type = type});
        const auto got = modrinth::choose(versions);
        EXPECT_EQ(got ? std::optional(got->id) : std::nullopt, want);
    }
}

TEST(ModrinthClient, LoaderNamesOfAnInstance) {
    // Loaders come back in order of preference, the instance's own first. Without a loader fabric
    // is assumed. Neoforge also takes forge files on 1.20.1 alone, once the instance name is cut
    // off; 1.20.10 and 1.20 guard against a comparison by prefix. Names match by exact case, and
    // unknown ones give an empty list, for which best_version_for finds nothing.
    const std::tuple<std::optional<std::string>, const char*, Strings> cases[] = {
        {std::nullopt, "1.21", {"fabric"}},
        {"fabric", "1.21", {"fabric"}},
        {"quilt", "1.21", {"quilt", "fabric"}},
        {"forge", "1.20.1", {"forge"}},
        {"neoforge", "1.20.1@My pack", {"neoforge", "forge"}},
        {"neoforge", "1.20.1", {"neoforge", "forge"}},
        {"neoforge", "1.20.10", {"neoforge"}},
        {"neoforge", "1.20", {"neoforge"}},
        {"Fabric", "1.21", {}},
        {"vanilla", "1.21", {}},
    };
    for (const auto& [loader, mc, want] : cases) EXPECT_EQ(modrinth::loaders_of(loader, mc), want) << loader.value_or("none") << " " << mc;
}

TEST(ModrinthClient, SearchFacets) {
    using Groups = std::vector<Strings>;
    // Entries within a group are alternatives, and all groups must hold. Quilt and fabric
    // therefore share one group, while the version gets its own; in separate groups a project
    // would need both loaders.
    const std::tuple<const char*, Strings, std::optional<std::string>, Groups> cases[] = {
        {"mod", {}, std::nullopt, {{"project_type:mod"}}},
        {"mod", {}, "1.21", {{"project_type:mod"}, {"versions:1.21"}}},
        {"modpack", {"quilt", "fabric"}, std::nullopt, {{"project_type:modpack"}, {"categories:quilt", "categories:fabric"}}},
        {"shader", {"fabric"}, "1.21", {{"project_type:shader"}, {"categories:iris", "categories:optifine"}, {"versions:1.21"}}},
        {"resourcepack", {"fabric"}, std::nullopt, {{"project_type:resourcepack"}}},
        {"mod", {"fabric"}, "   ", {{"project_type:mod"}, {"categories:fabric"}}},
        {"mod", {}, "  1.20.1@x \t", {{"project_type:mod"}, {"versions:1.20.1"}}},
    };
    // Shaders run on iris or optifine, so those replace the given loader, and resource packs drop
    // it. The version is cut at "@" and trimmed: "  1.20.1@x \t" becomes 1.20.1, and a blank one
    // adds no group, as a facet with an empty version would match nothing useful.
    for (const auto& [kind, loaders, mc, want] : cases)
        EXPECT_EQ(modrinth::search_facets(kind, loaders, mc), want) << kind << " " << mc.value_or("none");
}

TEST(ModrinthClient, EncodesEveryByteButUnreservedOnes) {
    // Encoding goes byte by byte, so the two UTF-8 bytes of one accented letter give two escapes.
    // Bytes above 0x7F must be handled as unsigned, or their hex digits come out wrong. The digits
    // are upper case.
    const std::pair<const char*, const char*> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"}, {"a b", "a%20b"}, {"a/b", "a%2Fb"}, {"\xc3\xa9", "%C3%A9"},
        {"+&=?%\"", "%2B%26%3D%3F%25%22"}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(modrinth::encode(in), out) << in;
}

TEST(ModrinthClient, AttemptsOfTheStandardAndBoundedFetches) {
    fake::Modrinth m;
    const auto url = m.api("/projects?ids=%5B%22a%22%5D");

    m.server().on("GET", "/v2/projects", Reply::text("no", 404));
    // The error names the whole address, query included, so it must match what the client really
    // sent.
    EXPECT_EQ(testkit::failure_of([] { modrinth::projects({"a"}); }), url + " answered 404 Not Found");
    EXPECT_EQ(m.server().count("/v2/projects"), 1u);

    m.server().reset_counters();
    m.server().on("GET", "/v2/projects", Reply::status_only(503));
    EXPECT_EQ(testkit::failure_of([] { modrinth::projects({"a"}); }), url + " answered 503 Service Unavailable");
    auto reqs = m.server().requests("/v2/projects");
    ASSERT_EQ(reqs.size(), 3u);
    // The standard fetch makes three attempts on a 503, and the second wait is at least twice the
    // lower bound of the first: 600 ms, then 1200 ms.
    EXPECT_GE(gap(reqs[0], reqs[1]), 600ms);
    EXPECT_LT(gap(reqs[0], reqs[1]), 1100ms);
    EXPECT_GE(gap(reqs[1], reqs[2]), 1200ms);
    EXPECT_LT(gap(reqs[1], reqs[2]), 2000ms);

    m.server().reset_counters();
    // reset_counters clears the counts but not the canned answers, so this call still meets the
    // 503. The bounded fetch makes two attempts with a shorter wait, to fit the time it is given.
    EXPECT_EQ(testkit::failure_of([] { modrinth::projects_within({"a"}, 2s); }), url + " answered 503 Service Unavailable");
    reqs = m.server().requests("/v2/projects");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_GE(gap(reqs[0], reqs[1]), 400ms);
    EXPECT_LT(gap(reqs[0], reqs[1]), 900ms);

    m.server().reset_counters();
    m.server().on("GET", "/v2/projects", Reply::status_only(429));
    EXPECT_EQ(testkit::failure_of([] { modrinth::projects_within({"a"}, 2s); }), url + " answered 429 Too Many Requests");
    EXPECT_EQ(m.server().count("/v2/projects"), 2u);
}

TEST(ModrinthClient, AnAnswerThatDoesNotReadFailsAtOnceWithTheReadersError) {
    fake::Modrinth m;
    // The slug is left out. In the compact body [{"id":"a","title":"t"}] column 23 is the object's
    // closing brace, the first point at which the reader can know that the key is missing.
    m.server().on("GET", "/v2/projects", Reply::json(Json::array({{{"id", "a"}, {"title", "t"}}})));
    try {
        modrinth::projects({"a"});
        // Reached when the call returns without throwing, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "read";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), ("Unexpected answer from " + m.api("/projects?ids=%5B%22a%22%5D")).c_str());
        // The outer message names just the address. The reader's own error is nested inside it and
        // shows up in the chain.
        EXPECT_NE(errors::chain(e).find("missing key `slug` at line 1 column 23"), std::string::npos) << errors::chain(e);
    }
    // The body was delivered whole, so asking again would bring the same one: a failed read is not
    // retried.
    EXPECT_EQ(m.server().count("/v2/projects"), 1u);

    // A description that is null is refused, although one that is absent reads well, as with the
    // Sodium project in the first test.
    m.server().on("GET", "/v2/projects", Reply::json(Json::array({{{"id", "a"}, {"slug", "s"}, {"title", "t"}, {"description", nullptr}}})));
    EXPECT_THAT(testkit::failure_of([] { modrinth::projects_within({"a"}, 2s); }), testing::StartsWith("Unexpected answer from "));
}

}  // namespace
