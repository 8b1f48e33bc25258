// Searching for modpacks and listing their versions against the Modrinth and proxy fakes, and
// the rules their records are made by.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "pack/modpacks.hpp"
#include "support/calls.hpp"
#include "support/curseforge_fake.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/testkit.hpp"

namespace {

using fake::Reply;
using testkit::log_text;
using testkit::refusal;

// Drives the launcher's modpack_search and modpack_versions commands through testkit::call, with
// local fakes standing in for Modrinth and the CurseForge proxy. The tests look at both ends of a
// call: the request target or query a fake received, and the JSON record or refusal sentence that
// came back. Log text is compared as well, because some outcomes must leave a line and others must
// stay silent. The rules for ids, version order, loader tags, release words and instance names are
// also called directly, without a request.
const Json BROWSE_EMPTY_SEARCH = {{"hits", Json::array()}, {"total_hits", 0}};

// Both catalogues answer with nothing, and every request is kept.
struct BrowseFakes {
    // Gives Modrinth's search route a valid empty page, so a test that looks only at requests gets
    // a successful answer. Tests that need hits register the same route again and rely on the
    // later answer winning.
    BrowseFakes() { modrinth.server().on("GET", "/v2/search", Reply::json(BROWSE_EMPTY_SEARCH)); }
    fake::Modrinth modrinth;
    fake::CurseForgeProxy proxy;

    // Of both fakes, in the order they came.
    std::vector<std::string> targets() {
        std::vector<fake::Request> all = modrinth.server().requests();
        for (auto& r : proxy.requests()) all.push_back(std::move(r));
        // Each fake keeps its own list, so the arrival time is what merges them. The stable sort
        // leaves requests with equal times in the order they were appended, Modrinth's first.
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        std::vector<std::string> out;
        for (const auto& r : all) out.push_back(r.target);
        return out;
    }
    // Gives an empty string when nothing was sent, so a comparison fails with a readable
    // difference instead of calling back() on an empty vector, which is undefined.
    std::string last_target() {
        const auto all = targets();
        return all.empty() ? "" : all.back();
    }
};

// Fills in query and sort only when the key is absent, so a row names just what it tests. A sort
// given as an empty string still reaches the command as it is.
commands::Answer browse_search(Json args) {
    if (!args.contains("query")) args["query"] = "";
    if (!args.contains("sort")) args["sort"] = "relevance";
    return testkit::call("modpack_search", std::move(args));
}

TEST(ModpackBrowse, ArgumentsAreRefusedBeforeAnyRequest) {
    BrowseFakes fakes;
    // Source and loader words are matched with their case, so "Modrinth" and "Fabric" are refused.
    // The blank in "1 .20" sits inside the version, where trimming the ends can't remove it.
    const std::pair<std::string, Json> searches[] = {
        {"Unknown source.", {{"source", "Modrinth"}}},
        {"Unknown mod loader.", {{"source", "modrinth"}, {"loader", "Fabric"}}},
        {"Unknown mod loader.", {{"source", "curseforge"}, {"loader", "vanilla"}}},
        {"That doesn't look like a Minecraft version.", {{"source", "modrinth"}, {"mc", "1 .20"}}},
        {"That doesn't look like a Minecraft version.", {{"source", "curseforge"}, {"mc", "..."}}},
    };
    for (const auto& [sentence, args] : searches) EXPECT_EQ(refusal(browse_search(args)), sentence) << args.dump();

    // Two checks run one after the other. The shape check comes first and refuses an empty id, 65
    // characters, an inner blank and a plus sign. What passes must then be a CurseForge number
    // above zero: "12a" isn't a number, and twenty nines exceed 18446744073709551615, the largest
    // 64-bit value.
    const std::pair<std::string, Json> lists[] = {
        {"Unknown source.", {{"source", "Modrinth"}, {"id", "abc"}}},
        {"That isn't a modpack.", {{"source", "modrinth"}, {"id", ""}}},
        {"That isn't a modpack.", {{"source", "modrinth"}, {"id", std::string(65, 'a')}}},
        {"That isn't a modpack.", {{"source", "curseforge"}, {"id", "a b"}}},
        {"That isn't a modpack.", {{"source", "curseforge"}, {"id", "+7"}}},
        {"That isn't a CurseForge modpack.", {{"source", "curseforge"}, {"id", "0"}}},
        {"That isn't a CurseForge modpack.", {{"source", "curseforge"}, {"id", "12a"}}},
        {"That isn't a CurseForge modpack.", {{"source", "curseforge"}, {"id", std::string(20, '9')}}},
        {"Unknown mod loader.", {{"source", "modrinth"}, {"id", "abc"}, {"loader", "Fabric"}}},
        {"That doesn't look like a Minecraft version.", {{"source", "curseforge"}, {"id", "7"}, {"mc", "1 .20"}}},
    };
    for (const auto& [sentence, args] : lists)
        EXPECT_EQ(refusal(testkit::call("modpack_versions", args)), sentence) << args.dump();

    // The command layer refuses an offset outside 32 bits.
    for (const Json& offset : {Json(-1), Json(4294967296ULL)})
        EXPECT_NE(refusal(browse_search({{"source", "modrinth"}, {"offset", offset}})).find("offset"), std::string::npos);
    // targets() merges both fakes, so this one comparison shows that neither catalogue was
    // contacted by the rows above.
    EXPECT_EQ(fakes.targets(), std::vector<std::string>{});
    // Refused arguments leave no log line, unlike the failed requests tested further down.
    EXPECT_EQ(log_text(), "");
}

TEST(ModpackBrowse, FiltersAreTrimmedAndTheOffsetAndQueryCut) {
    BrowseFakes fakes;
    // 150 characters after the blanks, multibyte ones across the cut.
    std::string long_query = "   ";
    for (int i = 0; i < 50; ++i) long_query += "\u00e9a\u4e16";
    std::string first_100;
    for (int i = 0; i < 33; ++i) first_100 += "\u00e9a\u4e16";
    first_100 += "\u00e9";

    // The maps list only the keys a row cares about. Other keys in the request are not compared,
    // apart from the proxy's two filters, whose absence is checked as well.
    struct Case {
        Json args;
        std::map<std::string, std::string> modrinth;  // keys Modrinth receives
        std::map<std::string, std::string> proxy;     // keys the proxy receives
    };
    // A loader or version that is blank after trimming counts as not given. An offset of 12000 is
    // lowered to 9000 rather than refused, and a missing one is sent as 0.
    const Case cases[] = {
        {{{"loader", " fabric "}, {"mc", "1.20.1 "}},
         {{"facets", R"([["project_type:modpack"],["categories:fabric"],["versions:1.20.1"]])"}},
         {{"loader", "fabric"}, {"gameVersion", "1.20.1"}}},
        {{{"loader", " "}, {"mc", ""}}, {{"facets", R"([["project_type:modpack"]])"}}, {}},
        {{{"offset", 12000}}, {{"offset", "9000"}}, {{"index", "9000"}}},
        {{}, {{"offset", "0"}}, {{"index", "0"}}},
        {{{"query", long_query}}, {{"query", first_100}}, {{"q", first_100}}},
    };
    for (const auto& c : cases) {
        for (const std::string source : {"modrinth", "curseforge"}) {
            Json args = c.args;
            // The row without arguments starts as a null Json, and this assignment turns it into
            // an object. The row's own copy is changed, so the second source starts from the same
            // arguments.
            args["source"] = source;
            const auto answer = browse_search(args);
            // Has to stop the test on a failure, because the next statement takes the last request
            // and would otherwise read an older one or none.
            ASSERT_TRUE(answer) << answer.error();
            // The query is held here already decoded, which is why the expected facets are written
            // as plain JSON without percent signs.
            const auto got = source == "modrinth" ? fakes.modrinth.server().requests().back().query
                                                  : fakes.proxy.requests().back().query;
            for (const auto& [key, value] : source == "modrinth" ? c.modrinth : c.proxy) {
                ASSERT_TRUE(got.contains(key)) << key << " " << args.dump();
                EXPECT_EQ(got.at(key), value) << key << " " << args.dump();
            }
            // The proxy gets each filter as its own parameter, so an unset filter must be left out
            // and not sent empty. Modrinth needs no such check: its filters sit inside facets,
            // which the rows compare as a whole.
            if (source == "curseforge") {
                EXPECT_EQ(got.contains("loader"), c.proxy.contains("loader")) << args.dump();
                EXPECT_EQ(got.contains("gameVersion"), c.proxy.contains("gameVersion")) << args.dump();
            }
        }
    }
}

// Compares whole targets, so the order of the parameters and their escaping are fixed too, not
// just their values. A harmless reordering in the request builder will fail here.
TEST(ModpackBrowse, RequestsAreSentAsTheCataloguesExpectThem) {
    BrowseFakes fakes;
    ASSERT_TRUE(browse_search({{"source", "modrinth"}}));
    EXPECT_EQ(fakes.last_target(),
              "/v2/search?query=&facets=%5B%5B%22project_type%3Amodpack%22%5D%5D&index=relevance&limit=20&offset=0");
    // The blanks around "cave world" go and the inner one becomes a plus. Loader and version each
    // add a group to facets, in that order, after the project type.
    ASSERT_TRUE(browse_search({{"source", "modrinth"}, {"query", " cave world "}, {"loader", "quilt"}, {"mc", "1.20.1"},
                               {"sort", "downloads"}, {"offset", 40}}));
    EXPECT_EQ(fakes.last_target(),
              "/v2/search?query=cave+world&facets=%5B%5B%22project_type%3Amodpack%22%5D%2C%5B%22categories%3Aquilt%22%5D%2C%5B%"
              "22versions%3A1.20.1%22%5D%5D&index=downloads&limit=20&offset=40");
    // The same arguments as for Modrinth, so the two targets can be read side by side: query
    // becomes q, offset becomes index, and the filters are separate parameters with the version
    // before the loader.
    ASSERT_TRUE(browse_search({{"source", "curseforge"}, {"query", " cave world "}, {"loader", "quilt"}, {"mc", "1.20.1"},
                               {"sort", "downloads"}, {"offset", 40}}));
    EXPECT_EQ(fakes.last_target(),
              "/v1/curseforge/search?q=cave+world&classId=4471&index=40&pageSize=20&sort=downloads&gameVersion=1.20.1&loader=quilt");

    // The sort words, both ways.
    const std::tuple<std::string, std::string, std::string> sorts[] = {
        {"relevance", "relevance", "popularity"}, {"name", "relevance", "popularity"}, {"", "relevance", "popularity"},
        {"downloads", "downloads", "downloads"},  {"updated", "updated", "updated"},   {"Downloads", "relevance", "popularity"},
    };
    // A sort word that isn't known exactly is not refused but falls back to the default, which is
    // relevance for Modrinth and popularity for the proxy. "Downloads" with a capital therefore
    // ends up there, while "downloads" is passed on.
    for (const auto& [sort, index, proxy_sort] : sorts) {
        ASSERT_TRUE(browse_search({{"source", "modrinth"}, {"sort", sort}}));
        EXPECT_EQ(fakes.modrinth.server().requests().back().query.at("index"), index) << sort;
        ASSERT_TRUE(browse_search({{"source", "curseforge"}, {"sort", sort}}));
        EXPECT_EQ(fakes.proxy.requests().back().query.at("sort"), proxy_sort) << sort;
    }

    // Version lists: the filters only when given.
    fakes.modrinth.add_versions("AbC-1_x", {});
    fakes.modrinth.add_versions("abc", {});
    // A Modrinth id goes into the path with its case kept, while a CurseForge id is read as a
    // number and written again, so "007" becomes 7. Modrinth takes each filter as a JSON array:
    // %5B%22fabric%22%5D is ["fabric"].
    const std::pair<Json, std::string> lists[] = {
        {{{"source", "modrinth"}, {"id", "AbC-1_x"}}, "/v2/project/AbC-1_x/version"},
        {{{"source", "modrinth"}, {"id", "abc"}, {"loader", "fabric"}}, "/v2/project/abc/version?loaders=%5B%22fabric%22%5D"},
        {{{"source", "modrinth"}, {"id", "abc"}, {"loader", "neoforge"}, {"mc", " 1.21"}},
         "/v2/project/abc/version?loaders=%5B%22neoforge%22%5D&game_versions=%5B%221.21%22%5D"},
        {{{"source", "curseforge"}, {"id", "007"}}, "/v1/curseforge/mod/7/files"},
        {{{"source", "curseforge"}, {"id", "7"}, {"loader", "forge"}, {"mc", "1.20.1"}},
         "/v1/curseforge/mod/7/files?gameVersion=1.20.1&loader=forge"},
    };
    for (const auto& [args, target] : lists) {
        const auto answer = testkit::call("modpack_versions", args);
        // A call that failed before sending would leave the previous row's request as the last
        // target, so the answer is checked first.
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(fakes.last_target(), target);
    }
}

TEST(ModpackBrowse, ModrinthHitsAndVersionsBecomeTheLaunchersRecords) {
    BrowseFakes fakes;
    // The first hit is full of awkward values and the second has hardly any fields. Together they
    // show which values are replaced by a default and which are passed on unchanged.
    fakes.modrinth.server().on(
        "GET", "/v2/search",
        Reply::json({{"hits",
                      {{{"project_id", "P1"},
                        {"slug", ""},
                        {"title", "Caves"},
                        {"description", "Deep"},
                        {"author", " \t"},
                        {"icon_url", "http://icons.test/p1.png"},
                        {"downloads", 12},
                        {"versions", {"1.20.1", "1.9", "1.10", "1.20.1", "a b"}},
                        {"categories", {"Fabric", "adventure"}},
                        {"display_categories", {"quilt", "fabric"}},
                        {"date_modified", "2024-05-01T10:00:00Z"},
                        {"unknown", {1, 2}}},
                       {{"project_id", "P2"}, {"slug", "sky"}, {"author", " Ann "}, {"icon_url", "https://icons.test/p2.png"}}}},
                     {"total_hits", 345}}));
    const auto found = browse_search({{"source", "modrinth"}});
    ASSERT_TRUE(found) << found.error();
    // The total is the catalogue's 345, not the two hits on this page. An empty slug makes the
    // link fall back to the id, a blank author and an http icon become null, and " Ann " keeps its
    // blanks. Loaders come from both category lists, merged without the repeated fabric.
    EXPECT_EQ(*found, Json::parse(R"({"available":true,"total":345,"results":[
        {"source":"modrinth","id":"P1","slug":"","name":"Caves","description":"Deep","author":null,"iconUrl":null,
         "downloads":12,"mcVersions":["1.9","1.10","1.20.1"],"loaders":["fabric","quilt"],
         "url":"https://modrinth.com/modpack/P1","updated":"2024-05-01T10:00:00Z"},
        {"source":"modrinth","id":"P2","slug":"sky","name":"","description":"","author":" Ann ",
         "iconUrl":"https://icons.test/p2.png","downloads":0,"mcVersions":[],"loaders":[],
         "url":"https://modrinth.com/modpack/sky","updated":null}]})"));

    // Placed last among v2's files, so it can't be picked for its position, only for being both
    // primary and an .mrpack.
    const Json pack = {{"url", "https://cdn.test/p.mrpack"}, {"filename", "p.mrpack"}, {"size", 20}, {"primary", true}};
    // v1 offers no .mrpack and must drop out of the list. In v2 the primary file is a zip and
    // b.MRPACK isn't primary, so the third file wins with size 20. In v3 the only primary is again
    // a zip, so the choice falls to X.MrPack with size 7; the ending is matched without regard to
    // case.
    fakes.modrinth.add_versions(
        "P1", {{{"id", "v1"}, {"project_id", "P1"}, {"name", "Zip only"}, {"files", {{{"url", "u"}, {"filename", "p.zip"}}}}},
               {{"id", "v2"},
                {"project_id", "P1"},
                {"name", "  "},
                {"version_number", "2.0"},
                {"version_type", ""},
                {"game_versions", {"1.21", "1.20.4", "snapshot x"}},
                {"loaders", {"NeoForge", "forge", "datapack"}},
                {"date_published", "2024-06-01"},
                {"files",
                 {{{"url", "u"}, {"filename", "a.zip"}, {"primary", true}, {"size", 1}},
                  {{"url", "u"}, {"filename", "b.MRPACK"}, {"size", 10}},
                  pack}}},
               {{"id", "v3"},
                {"project_id", "P1"},
                {"name", "Three"},
                {"version_type", "beta"},
                {"files", {{{"url", "u"}, {"filename", "x.zip"}, {"primary", true}}, {{"url", "u"}, {"filename", "X.MrPack"}, {"size", 7}}}}}});
    const auto listed = testkit::call("modpack_versions", {{"source", "modrinth"}, {"id", "P1"}});
    ASSERT_TRUE(listed) << listed.error();
    // A blank name gives way to the version number, an empty release type counts as a release, and
    // "snapshot x" and "datapack" are dropped. A missing date becomes an empty string, not null.
    EXPECT_EQ(*listed, Json::parse(R"([
        {"id":"v2","name":"2.0","mcVersions":["1.20.4","1.21"],"loaders":["forge","neoforge"],"date":"2024-06-01",
         "releaseType":"release","size":20,"manualUrl":null},
        {"id":"v3","name":"Three","mcVersions":[],"loaders":[],"date":"","releaseType":"beta","size":7,"manualUrl":null}])"));
}

TEST(ModpackBrowse, CurseForgeHitsAndFilesBecomeTheLaunchersRecords) {
    BrowseFakes fakes;
    fakes.proxy.set_search("forge", {{"results",
                                      {{{"id", 5},
                                        {"slug", "deep"},
                                        {"name", "Deep"},
                                        {"summary", "Caves"},
                                        {"authors", {{{"name", "Ann"}}, {{"name", "Bo"}}}},
                                        {"downloads", 99},
                                        {"icon", "https://media.test/i.png"},
                                        {"updated", "2024-01-02"},
                                        {"url", "https://www.curseforge.test/minecraft/modpacks/deep"}},
                                       {{"id", 6}, {"name", "Bare"}, {"icon", "http://media.test/i.png"}}}},
                                     {"total", 4321}});
    // These hits carry no versions or loaders of their own, so the first record's mcVersions and
    // loaders are the filters given here.
    const auto found = browse_search({{"source", "curseforge"}, {"loader", "forge"}, {"mc", "1.20.1"}});
    ASSERT_TRUE(found) << found.error();
    // Stops on a wrong count, since the records below are read by their position.
    ASSERT_EQ((*found)["results"].size(), 2u);
    EXPECT_EQ((*found)["total"], 4321);
    // The numeric id becomes a string, the summary becomes the description, and of the two authors
    // only the first is kept.
    EXPECT_EQ((*found)["results"][0], Json::parse(R"({"source":"curseforge","id":"5","slug":"deep","name":"Deep",
        "description":"Caves","author":"Ann","iconUrl":"https://media.test/i.png","downloads":99,"mcVersions":["1.20.1"],
        "loaders":["forge"],"url":"https://www.curseforge.test/minecraft/modpacks/deep","updated":"2024-01-02"})"));
    // Without a link of its own a hit gets one built from its id, here projects/6. An icon that
    // isn't https is dropped, as it is for Modrinth.
    const Json& bare = (*found)["results"][1];
    EXPECT_EQ(bare["author"], nullptr);
    EXPECT_EQ(bare["iconUrl"], nullptr);
    EXPECT_EQ(bare["url"], "https://www.curseforge.com/projects/6");

    // File 11 can be downloaded directly, so its manual link is left out of the record. File 12
    // has only an https manual link, which is kept. File 13 has only an http one, which is
    // dropped, leaving the record without a link.
    fakes.proxy.add_files(7, {{{"fileId", 11},
                               {"name", ""},
                               {"fileName", "pack-1.zip"},
                               {"date", "2024-02-03"},
                               {"size", 500},
                               {"gameVersions", {"1.20.1", "Forge", "1.19.2"}},
                               {"loaders", {"Forge", "NeoForge"}},
                               {"downloadUrl", "https://edge.forgecdn.test/pack-1.zip"},
                               {"manualUrl", "https://www.curseforge.test/download/11"},
                               {"releaseType", 2}},
                              {{"fileId", 12}, {"name", " Two "}, {"manualUrl", "https://www.curseforge.test/download/12"}, {"releaseType", "Beta"}},
                              {{"fileId", 13}, {"name", "Three"}, {"manualUrl", "http://www.curseforge.test/download/13"}, {"releaseType", nullptr}}});
    const auto listed = testkit::call("modpack_versions", {{"source", "curseforge"}, {"id", "7"}});
    ASSERT_TRUE(listed) << listed.error();
    // "Forge" has the shape of a version, so it stays in mcVersions and sorts ahead of the
    // numbers. An empty name is replaced by the file name, yet " Two " keeps its blanks.
    EXPECT_EQ(*listed, Json::parse(R"([
        {"id":"11","name":"pack-1.zip","mcVersions":["Forge","1.19.2","1.20.1"],"loaders":["forge","neoforge"],"date":"2024-02-03",
         "releaseType":"beta","size":500,"manualUrl":null},
        {"id":"12","name":" Two ","mcVersions":[],"loaders":[],"date":"","releaseType":"beta","size":0,
         "manualUrl":"https://www.curseforge.test/download/12"},
        {"id":"13","name":"Three","mcVersions":[],"loaders":[],"date":"","releaseType":"release","size":0,"manualUrl":null}])"));
}

TEST(ModpackBrowse, TheSmallRules) {
    // Both the type and the value count: the integer 2 is a beta, but 2.0 and the string "2" are
    // releases. Words are matched without regard to case, and an unknown number or word falls back
    // to release.
    const std::pair<Json, std::string> releases[] = {
        {2, "beta"}, {3, "alpha"}, {"Beta", "beta"}, {"ALPHA", "alpha"}, {1, "release"}, {nullptr, "release"},
        {2.0, "release"}, {"2", "release"}, {4, "release"}, {"gamma", "release"},
    };
    for (const auto& [value, word] : releases) EXPECT_EQ(modpacks::release_word(value), word) << value.dump();

    // Parts are compared as numbers, so 1.9 comes before 1.10, which plain text order would
    // reverse. Repeats and entries that don't look like a version disappear.
    EXPECT_EQ(modpacks::sorted_versions({"1.20.1", "1.9", "1.10", "1.20.1", "a b", "...", "1.9"}),
              (std::vector<std::string>{"1.9", "1.10", "1.20.1"}));
    // The result follows a fixed order of loaders, not the input and not the alphabet, which would
    // put neoforge before quilt. The unknown liteloader is dropped.
    EXPECT_EQ(modpacks::loader_tags({"NEOFORGE", "quilt", "Fabric", "liteloader", "quilt"}),
              (std::vector<std::string>{"fabric", "quilt", "neoforge"}));
    // The parser itself takes a leading plus, although the commands refuse such an id earlier by
    // its shape. The number is the largest that fits in 64 bits.
    EXPECT_EQ(modpacks::cf_id("+18446744073709551615"), 18446744073709551615ULL);
    // The long number is one above that limit. Blanks are refused here rather than trimmed, and
    // zero is refused even with a sign.
    for (const std::string bad : {"", "+", " 7", "7 ", "-7", "18446744073709551616", "0x10", "+0"})
        EXPECT_THROW(modpacks::cf_id(bad), errors::UserError) << bad;
    // 64 characters is the longest id accepted; the first test shows 65 being refused.
    EXPECT_NO_THROW(modpacks::safe_id(std::string(64, 'Z')));
}

TEST(ModpackBrowse, FailuresAnswerTheSentenceAndLogTheCause) {
    BrowseFakes fakes;
    const std::string search_url = fakes.modrinth.api("/search");
    // The target that a search without arguments sends, put after the fake's own address, because
    // the log line quotes the full URL.
    const std::string first_url = search_url + "?query=&facets=%5B%5B%22project_type%3Amodpack%22%5D%5D&index=relevance&limit=20&offset=0";

    // A hit without its id spoils the page.
    fakes.modrinth.server().on("GET", "/v2/search",
                               Reply::json({{"hits", {{{"project_id", "P1"}}, {{"slug", "no-id"}}}}, {"total_hits", 2}}));
    // The first hit is valid, but the search fails as a whole instead of returning a shorter page.
    EXPECT_EQ(refusal(browse_search({{"source", "modrinth"}})), "Couldn't search Modrinth. Check your internet connection.");
    // An answer that arrived but can't be read is not asked for again.
    EXPECT_EQ(fakes.modrinth.server().count("/v2/search"), 1u);
    // The first 22 characters stand before the message and are skipped. Column 45 is the closing
    // brace of the second hit: nine characters open the body, the first hit takes 19, the comma
    // one and the second hit 16.
    EXPECT_EQ(log_text().substr(22),
              "modpack_search modrinth: Unexpected answer from " + first_url + ": missing key `project_id` at line 1 column 45\n");

    // 404 is final; the versions' line names the id.
    fakes.modrinth.server().on("GET", "/v2/project/gone/version", Reply::status_only(404));
    // The log keeps growing during the test, so its length is remembered here and only the text
    // after it is compared.
    const std::string before_404 = log_text();
    EXPECT_EQ(refusal(testkit::call("modpack_versions", {{"source", "modrinth"}, {"id", "gone"}})),
              "Couldn't load the versions from Modrinth. Check your internet connection.");
    EXPECT_EQ(fakes.modrinth.server().count("/v2/project/gone/version"), 1u);
    EXPECT_EQ(log_text().substr(before_404.size()).substr(22),
              fmt::format("modpack_versions modrinth gone: {} answered 404 Not Found\n", fakes.modrinth.api("/project/gone/version")));

    // The proxy: a 503 is no failure for a search and a failure for a version list.
    fakes.proxy.set_unavailable(true);
    const std::string before = log_text();
    // For a search the missing service is an ordinary answer with available set to false, and
    // nothing is logged. The version list below has no such form and must fail.
    EXPECT_EQ(*browse_search({{"source", "curseforge"}}), Json::parse(R"({"available":false,"total":0,"results":[]})"));
    EXPECT_EQ(log_text(), before);
    // Refused by its shape and without a log line, so the next line in the log belongs to the call
    // after it.
    EXPECT_EQ(refusal(testkit::call("modpack_versions", {{"source", "curseforge"}, {"id", "+0012"}})), "That isn't a modpack.");
    EXPECT_EQ(refusal(testkit::call("modpack_versions", {{"source", "curseforge"}, {"id", "0012"}})),
              "Couldn't load the versions from CurseForge. Check your internet connection.");
    // The log repeats the id as it was given, 0012, not the number read from it.
    EXPECT_EQ(log_text().substr(before.size()).substr(22), "modpack_versions curseforge 0012: CurseForge isn't available yet.\n");
    // Switched back so that the search below meets the 500 and not the unavailable answer.
    fakes.proxy.set_unavailable(false);

    fakes.proxy.server().on("GET", "/v1/curseforge/search", Reply::status_only(500));
    const std::string before_search = log_text();
    EXPECT_EQ(refusal(browse_search({{"source", "curseforge"}})), "Couldn't search CurseForge. Check your internet connection.");
    // For the proxy the line names only the path, whereas the Modrinth lines above carry the full
    // URL.
    EXPECT_EQ(log_text().substr(before_search.size()).substr(22),
              "modpack_search curseforge: /v1/curseforge/search answered 500 Internal Server Error\n");
}

TEST(ModpackBrowse, ModrinthIsAskedAgainAfterBusyAnswers) {
    BrowseFakes fakes;
    // The replies are handed out in turn: two busy answers, then a page with one hit.
    fakes.modrinth.server().on("GET", "/v2/search",
                               std::vector<Reply>{Reply::status_only(429), Reply::status_only(429),
                                                  Reply::json({{"hits", {{{"project_id", "P1"}}}}, {"total_hits", 1}})});
    const auto found = browse_search({{"source", "modrinth"}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["results"][0]["id"], "P1");
    const auto requests = fakes.modrinth.server().requests("/v2/search");
    // Guards the indexing below, and shows that both busy answers were followed by another
    // attempt.
    ASSERT_EQ(requests.size(), 3u);
    // Covers the two waits together. Only a lower bound is set, so a slow machine can't fail the
    // test.
    EXPECT_GE(requests[2].at - requests[0].at, std::chrono::milliseconds(1750));
    // Retries that end in success leave no trace in the log.
    EXPECT_EQ(log_text(), "");
}

TEST(ModpackBrowse, UniqueNames) {
    const std::vector<std::string> none;
    std::vector<std::string> all_taken = {"Base"};
    // Together with "Base" this takes every number up to 999. The lower case also shows that taken
    // names are compared without regard to case.
    for (int n = 2; n <= 999; ++n) all_taken.push_back(fmt::format("base {}", n));
    const std::string forty = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    // The first 32 characters are 29 a's, the blank and two b's. Making room for " 2" cuts to 30,
    // which ends on the blank; that is dropped, so the result has 31 characters and no double
    // blank.
    const std::string spaced = std::string(29, 'a') + " " + std::string(10, 'b');
    const std::tuple<std::string, std::vector<std::string>, std::string> cases[] = {
        {" \t\x01\x7f\u0085\u00a0 ", none, "Modpack"},
        {"\x01", {" modpack "}, "Modpack 2"},
        {"  Deep \n\u2003 Caves\x02 ", none, "Deep Caves"},
        {"Caves", {"caves", "Caves 2"}, "Caves 3"},
        {"Caf\u00e9", {"CAF\u00c9"}, "Caf\u00e9"},
        {"Caf\u00e9", {"CAF\u00e9"}, "Caf\u00e9 2"},
        {forty, none, forty.substr(0, 32)},
        {forty, {forty.substr(0, 32)}, forty.substr(0, 30) + " 2"},
        {spaced, {spaced.substr(0, 32)}, std::string(29, 'a') + " 2"},
        {"Base", all_taken, "Base"},
    };
    for (const auto& [name, taken, want] : cases) EXPECT_EQ(modpacks::unique_name(name, taken), want) << name;
    // Multibyte characters count as one each.
    const std::string wide = std::string(31, 'x') + "\u4e16\u4e16";
    // 31 letters and two wide characters make 33, so one wide character goes. The result is 34
    // bytes long, which a limit counted in bytes would not allow.
    EXPECT_EQ(modpacks::unique_name(wide, {}), std::string(31, 'x') + "\u4e16");
}

}  // namespace
