// The Modrinth and picks records read from answer bodies and cache files.
#include <gtest/gtest.h>

#include "catalog/modrinth_records.hpp"
#include "catalog/picks.hpp"
#include "core/jsonpull.hpp"
#include "core/jsonutil.hpp"

namespace {

using jsonpull::Kind;
using Projects = std::vector<modrinth::Project>;
using Versions = std::vector<modrinth::Version>;
using Looked = modrinth::LookedMap;
using Listing = picks::Listing;
using Cache = picks::Cache;

// Reads the text as a T and drops the result, leaving a throw as the sole sign of failure. The
// signature is the same whatever T is, so one table can hold readers of projects, versions,
// lookups, listings and caches side by side.
template <typename T>
void pull(std::string_view text) {
    (void)jsonpull::read<T>(text);
}

// Pairs a reader and a text it must refuse with the kind, key and place the thrown error has to
// carry. The rows are filled by position, so swapping line and column would still compile.
struct Bad {
    std::string why;
    void (*read)(std::string_view);
    std::string input;
    Kind kind;
    // Empty where the error is expected to name no key, as for text after the value.
    std::string key;
    std::size_t line, column;
};

// A read that returns counts as a failure too. ADD_FAILURE and EXPECT_EQ don't end the test, so
// later rows still run after a bad one. An exception of another type isn't caught here and would
// end the whole test.
void expect_failure(const Bad& row) {
    try {
        row.read(row.input);
        ADD_FAILURE() << row.why << ": was read";
    } catch (const jsonpull::Error& e) {
        EXPECT_EQ(e.kind, row.kind) << row.why << ": " << e.what();
        EXPECT_EQ(e.key, row.key) << row.why << ": " << e.what();
        EXPECT_EQ(e.line, row.line) << row.why << ": " << e.what();
        EXPECT_EQ(e.column, row.column) << row.why << ": " << e.what();
    }
}

// The downloads rows mark the edge of what counts as a number: -1, 1.5, 1e3 and 2^64 are each
// refused as wrong_type instead of being wrapped, rounded or clipped.
TEST(ModrinthRecords, FailuresNameTheirKindKeyAndPlace) {
    // The place depends on the kind. A wrong type points at the first character of the value: in
    // the first row null starts at column 49. A missing key points at the closing brace, column 34
    // in the row with "Slug". A repeated key points at the opening quote of its second use, column
    // 51 for icon_url, even though the first value was null. Input cut short points one past its
    // end: 20 characters give column 21.
    const Bad rows[] = {
    {"a null description", pull<Projects>, "[{\"id\":\"a\",\"slug\":\"s\",\"title\":\"t\",\"description\":null}]", Kind::wrong_type, "description", 1, 49},
    {"a null team", pull<Projects>, "[\n  {\"id\":\"a\",\"slug\":\"s\",\"title\":\"t\",\"team\":null}\n]", Kind::wrong_type, "team", 2, 43},
    {"a file without hashes", pull<Versions>, "[{\"id\":\"v\",\"files\":[{\"url\":\"u\",\"filename\":\"f.jar\"}]}]", Kind::missing_key, "hashes", 1, 50},
    {"downloads -1", pull<Projects>, "[{\"id\":\"a\",\"slug\":\"s\",\"title\":\"t\",\"downloads\":-1}]", Kind::wrong_type, "downloads", 1, 47},
    {"downloads 1.5", pull<Projects>, "[{\"id\":\"a\",\"slug\":\"s\",\"title\":\"t\",\"downloads\":1.5}]", Kind::wrong_type, "downloads", 1, 47},
    {"downloads 1e3", pull<Projects>, "[{\"id\":\"a\",\"slug\":\"s\",\"title\":\"t\",\"downloads\":1e3}]", Kind::wrong_type, "downloads", 1, 47},
    {"downloads 18446744073709551616", pull<Projects>, "[{\"id\":\"a\",\"slug\":\"s\",\"title\":\"t\",\"downloads\":18446744073709551616}]", Kind::wrong_type, "downloads", 1, 47},
    {"a required key in other letter case", pull<Projects>, "[{\"id\":\"a\",\"Slug\":\"s\",\"title\":\"t\"}]", Kind::missing_key, "slug", 1, 34},
    {"a key again after null", pull<Projects>, "[{\"id\":\"a\",\"slug\":\"s\",\"title\":\"t\",\"icon_url\":null,\"icon_url\":\"x\"}]", Kind::duplicate_key, "icon_url", 1, 51},
    {"text after the value", pull<Projects>, "[] \n x", Kind::trailing, "", 2, 2},
    {"invalid UTF-8 in a text", pull<Projects>, "[{\"id\":\"a\",\"slug\":\"s\",\"title\":\"caf\xc3\"}]", Kind::invalid_utf8, "title", 1, 35},
    {"a lookup entry without at", pull<Looked>, "{\"1.20.1|fabric|a\":{\"at\":1},\"1.20.1|fabric|b\":{\"version\":null}}", Kind::missing_key, "at", 1, 62},
    {"items null", pull<Listing>, "{\"items\":null}", Kind::wrong_type, "items", 1, 10},
    {"a null note", pull<Listing>, "{\"items\":[{\"slug\":\"a\",\"kind\":\"mod\",\"note\":null}]}", Kind::wrong_type, "note", 1, 43},
    {"a capital Slug", pull<Listing>, "{\"items\":[{\"Slug\":\"a\",\"kind\":\"mod\"}]}", Kind::missing_key, "slug", 1, 35},
    {"a second pick without kind", pull<Listing>, "{\"items\":[\n {\"slug\":\"a\",\"kind\":\"mod\"},\n {\"slug\":\"b\"}\n]}", Kind::missing_key, "kind", 3, 13},
    {"a cache entry without note", pull<Cache>, "{\"fetched\":1,\"entries\":[{\"slug\":\"a\",\"id\":\"i\",\"kind\":\"mod\",\"name\":\"n\",\"description\":\"d\",\"downloads\":1,\"fabric\":true,\"game_versions\":[]}]}", Kind::missing_key, "note", 1, 134},
    {"fetched as digits in a text", pull<Cache>, "{\"fetched\":\"123\",\"entries\":[]}", Kind::wrong_type, "fetched", 1, 12},
    {"fetched without entries", pull<Cache>, "{\"fetched\":1}", Kind::missing_key, "entries", 1, 13},
    {"two slug keys", pull<Listing>, "{\"items\":[{\"slug\":\"a\",\"kind\":\"mod\",\"slug\":\"b\"}]}", Kind::duplicate_key, "slug", 1, 36},
    {"text after a cache", pull<Cache>, "{\"fetched\":1,\"entries\":[]}{}", Kind::trailing, "", 1, 27},
    {"a body cut short", pull<Versions>, "[{\"id\":\"v\",\"files\":[", Kind::end_of_input, "files", 1, 21},
    {"a comma too many", pull<Versions>, "[{\"id\":\"v\",}]", Kind::malformed, "", 1, 12},
    {"a version list that is an object", pull<Versions>, "{\"id\":\"v\"}", Kind::wrong_type, "", 1, 1},
    {"a record that is a list", pull<Versions>, "[[\"v\"]]", Kind::wrong_type, "", 1, 2},
    };
    for (const auto& row : rows) expect_failure(row);

    std::string many = "[";
    for (int i = 0; i < 100; ++i) {
        if (i > 0) many += ",\n";
        many += i == 57 ? R"({"id":"a","title":"t"})" : fmt::format(R"({{"id":"a{}","slug":"s","title":"t"}})", i);
    }
    expect_failure({"one bad project among 100", pull<Projects>, many + "]", Kind::missing_key, "slug", 58, 22});

    // 42 characters precede the run of brackets, so its first one is at column 43 and column 169
    // is the 127th. With the outer list and the object around them that is level 129: 128 open
    // levels are accepted and the next is refused. The limit holds although the value belongs to a
    // key the record doesn't keep.
    const std::string deep = R"([{"id":"a","slug":"s","title":"t","extra":)" + std::string(10000, '[') + std::string(10000, ']') + "}]";
    expect_failure({"nesting under a skipped key", pull<Projects>, deep, Kind::too_deep, "", 1, 169});
}

TEST(ModrinthRecords, ProjectsTakeTheirDefaultsAndKeepOnlyTheirKeys) {
    // The line break and tab at the end stand in an ordinary literal, since a raw one would keep
    // the backslashes. White space after the value is accepted, while other text there is a
    // trailing error.
    const auto got = jsonpull::read<Projects>(R"([
        {"id":"a","slug":"s","title":"t"},
        {"id":"b","slug":"s2","title":"T","icon_url":null,"organization":null,"Description":"other case",
         "downloads":18446744073709551615,"game_versions":["1.21"],"loaders":["fabric"],"body":{"deep":[1,{"x":null}]}}
    ]  )" "\n\t ");
    ASSERT_EQ(got.size(), 2u);
    // Compares whole records, so the fields whose keys are absent must hold what a freshly built
    // Project holds.
    EXPECT_EQ(got[0], (modrinth::Project{.id = "a", .slug = "s", .title = "t"}));
    EXPECT_EQ(got[1].description, "") << "a key in other letter case is another key";
    EXPECT_EQ(got[1].icon_url, std::nullopt);
    EXPECT_EQ(got[1].organization, std::nullopt);
    // This is 2^64 - 1, the largest value 64 unsigned bits can hold; one more is refused in the
    // failures table.
    EXPECT_EQ(got[1].downloads, 18446744073709551615u);
    EXPECT_EQ(got[1].loaders, std::vector<std::string>{"fabric"});
}

TEST(ModrinthRecords, VersionsFilesHashesAndDependencies) {
    const auto got = jsonpull::read<Versions>(R"([
        {"id":"v1","game_versions":["1.21"],"dependencies":[{"project_id":null},{"project_id":"p","dependency_type":"required"}],
         "files":[{"url":"u1","filename":"a.jar","hashes":{}},
                  {"url":"u2","filename":"b.jar","primary":true,"size":5,"hashes":{"sha512":"ff","sha1":"aa"}}]},
        {"id":"v2"}])");
    ASSERT_EQ(got.size(), 2u);
    const auto& files = got[0].files;
    ASSERT_EQ(files.size(), 2u);
    // An empty hashes object is enough for a file, but leaving the key out is a missing_key error.
    EXPECT_EQ(files[0].hashes.sha1, std::nullopt);
    EXPECT_FALSE(files[0].primary);
    EXPECT_EQ(files[1].hashes.sha1, "aa");
    EXPECT_TRUE(files[1].primary);
    EXPECT_EQ(files[0].size, std::nullopt);
    EXPECT_EQ(files[1].size, 5u) << "kept to bound the download";
    // A null project_id becomes nullopt and an absent dependency_type an empty text; neither makes
    // the version fail.
    EXPECT_EQ(got[0].dependencies,
              (std::vector<modrinth::Dependency>{{std::nullopt, ""}, {"p", "required"}}));
    EXPECT_EQ(got[1], modrinth::Version{.id = "v2"});
}

TEST(ModrinthRecords, OtherAnswerShapes) {
    EXPECT_EQ(jsonpull::read<modrinth::SearchResult>(R"({})").hits.size(), 0u);
    const auto search = jsonpull::read<modrinth::SearchResult>(
        R"({"hits":[{"project_id":"p","slug":"s","title":"t","downloads":3}],"offset":0,"limit":10,"total_hits":1})");
    ASSERT_EQ(search.hits.size(), 1u);
    EXPECT_EQ(search.hits[0].downloads, 3u);

    const auto files = jsonpull::read<modrinth::VersionFiles>(
        R"({"abc":{"id":"1","project_id":"p"},"def":{"id":"2","project_id":"q"},"abc":{"id":"3","project_id":"r"}})");
    // Three members give two entries. Here the keys are data, so a repeat replaces the earlier
    // value, whereas a repeated field of a record is a duplicate_key error.
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at("abc"), (modrinth::HashVersion{"3", "r"})) << "the later of two equal hashes";

    const auto teams = jsonpull::read<modrinth::Teams>(
        R"([[],[{"team_id":"t","user":{"username":"u"},"ordering":-9223372036854775808}]])");
    ASSERT_EQ(teams.size(), 2u);
    EXPECT_TRUE(teams[0].empty());
    ASSERT_EQ(teams[1].size(), 1u);
    EXPECT_EQ(teams[1][0].user.username, "u");
    EXPECT_EQ(teams[1][0].ordering, std::numeric_limits<std::int64_t>::min());

    EXPECT_EQ(jsonpull::read<std::vector<modrinth::Organization>>(R"([{"id":"o","name":"Org"}])")[0].name, "Org");
}

TEST(ModrinthRecords, LookupEntriesWithoutAVersionAndRepeatedKeys) {
    const auto got = jsonpull::read<Looked>(
        R"({"k1":{"at":5},"k2":{"at":6,"version":null},"k3":{"at":1,"version":{"id":"x"}},"k3":{"at":7,"version":{"id":"y"}}})");
    // An absent version and a null one read alike, but at is required in each entry.
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(got.at("k1"), (modrinth::Looked{5, std::nullopt}));
    EXPECT_EQ(got.at("k2"), (modrinth::Looked{6, std::nullopt}));
    EXPECT_EQ(got.at("k3"), (modrinth::Looked{7, modrinth::Version{.id = "y"}})) << "the later of two equal keys";
}

TEST(ModrinthRecords, ACachedVersionIsWrittenCompactlyAndReadsBackTheSame) {
    const modrinth::Version v{
        .id = "v1",
        .version_number = "1.0",
        .version_type = "release",
        .files = {{.url = "https://cdn.example/x.jar", .filename = "x.jar", .primary = true, .hashes = {}}},
        .dependencies = {{.project_id = std::nullopt, .dependency_type = "required"}},
    };
    const std::string text = Json(v).dump();
    // Compares exact text, which fixes the order of the members as well. The file's unset size is
    // left out, while the unset sha1 and project_id are written as null and must read back as
    // nullopt.
    EXPECT_EQ(text,
              R"({"id":"v1","version_number":"1.0","version_type":"release",)"
              R"("files":[{"url":"https://cdn.example/x.jar","filename":"x.jar","primary":true,"hashes":{"sha1":null}}],)"
              R"("dependencies":[{"project_id":null,"dependency_type":"required"}]})");
    EXPECT_EQ(jsonpull::read<modrinth::Version>(text), v);
    const modrinth::Looked entry{42, v};
    EXPECT_EQ(jsonpull::read<modrinth::Looked>(Json(entry).dump()), entry);
    EXPECT_EQ(Json(modrinth::Looked{1, std::nullopt}).dump(), R"({"at":1,"version":null})");
}

TEST(PicksRecords, ListingsAndCaches) {
    EXPECT_TRUE(jsonpull::read<Listing>(R"({"items":[]})").items.empty());
    EXPECT_TRUE(jsonpull::read<Listing>("{}").items.empty());
    // The unknown next is skipped, and an absent note becomes an empty text. A null note is
    // refused, and a cache entry can't go without one.
    EXPECT_EQ(jsonpull::read<Listing>(R"({"items":[{"slug":"a","kind":"mod"}],"next":null})").items,
              (std::vector<picks::Listed>{{"a", "mod", ""}}));

    const auto cache = jsonpull::read<Cache>(R"({"fetched":10,"entries":[
        {"slug":"a","id":"i","kind":"mod","note":"","name":"n","description":"d","icon_url":null,"downloads":1,"fabric":true,"game_versions":["1.21"]},
        {"slug":"b","id":"j","kind":"shader","note":"x","name":"m","description":"","downloads":2,"fabric":false,"game_versions":[]}]})");
    ASSERT_EQ(cache.entries.size(), 2u);
    EXPECT_EQ(cache.entries[0].icon_url, std::nullopt);
    EXPECT_EQ(cache.entries[1].icon_url, std::nullopt);
    EXPECT_EQ(jsonpull::read<Cache>(R"({"fetched":1,"entries":[]})"), (Cache{1, {}}));
    // The same list writes the file's form, icon_url always present.
    EXPECT_EQ(jsonpull::read<Cache>(Json(cache).dump()), cache);
    EXPECT_EQ(Json(cache.entries[1]).dump(),
              R"({"slug":"b","id":"j","kind":"shader","note":"x","name":"m","description":"","icon_url":null,"downloads":2,"fabric":false,"game_versions":[]})");
}

}  // namespace
