// The proxy's answer records as the launcher reads them, and what is derived from them.
#include <gtest/gtest.h>

#include "content/curseforge.hpp"
#include "content/curseforge_records.hpp"
#include "core/jsonpull.hpp"
#include "core/jsonutil.hpp"
#include "support/testkit.hpp"

namespace {

using curseforge::BatchAnswer;
using curseforge::BatchFile;
using curseforge::CfFile;
using curseforge::FileList;
using curseforge::RawSearch;

// Turns a refused answer into an empty optional, so a test can compare "refused" like a value.
// Only jsonpull::Error is caught; another exception escapes and fails the test.
template <typename T>
std::optional<T> read(const std::string& text) {
    try {
        return jsonpull::read<T>(text);
    } catch (const jsonpull::Error&) {
        return std::nullopt;
    }
}

// A refused answer has to look different from an empty list, because 0 is a valid count: "{}"
// gives 0 while "null" gives SIZE_MAX.
std::size_t file_count(const std::string& text) {
    const auto list = read<FileList>(text);
    return list ? list->files().size() : SIZE_MAX;
}

constexpr std::size_t INVALID = SIZE_MAX;

TEST(CurseForgeRecords, FileListFormsAndWholeAnswerValidity) {
    // One bad entry refuses the whole answer instead of being skipped, so a good file followed by
    // "x" is INVALID and not 1. Null is accepted for fileName, downloadUrl, manualUrl, hashes and
    // releaseType but refused for name, size and gameVersions. A size has to be written as a plain
    // whole number: 1 passes, while 1.0 and 1e0 don't, although they are equal in value. The
    // largest fileId is 2^64 - 1; one more is refused, not wrapped to 0.
    const std::pair<std::string, std::size_t> cases[] = {
        {R"({"files":[]})", 0},
        {"[]", 0},
        {"{}", 0},
        {R"({"data":[{"fileId":1}],"page":2})", 0},  // other keys aren't read
        {R"({"files":[{},{"fileId":2}],"files2":null})", 2},
        {R"([{"fileId":1},{}])", 2},
        {R"([{"fileId":1},"x"])", INVALID},
        {R"({"files":null})", INVALID},
        {R"({"files":{}})", INVALID},
        {R"("files")", INVALID},
        {"5", INVALID},
        {"null", INVALID},
        {R"([{"dependencies":[{"modId":1,"type":3},{"type":3}]}])", INVALID},  // a dependency without modId
        {R"([{"dependencies":[{"modId":1,"type":null,"x":1,"x":2}]}])", 1},
        {R"([{"name":null}])", INVALID},
        {R"([{"size":null}])", INVALID},
        {R"([{"gameVersions":null}])", INVALID},
        {R"([{"fileName":null,"downloadUrl":null,"manualUrl":null,"hashes":null,"releaseType":null}])", 1},
        {R"([{"size":1}])", 1},
        {R"([{"size":1.0}])", INVALID},
        {R"([{"size":"1"}])", INVALID},
        {R"([{"size":-1}])", INVALID},
        {R"([{"size":1e0}])", INVALID},
        {R"([{"fileId":18446744073709551615}])", 1},
        {R"([{"fileId":18446744073709551616}])", INVALID},
        {R"([{"name":"a","name":"b"}])", INVALID},  // a listed key twice
        {R"([{"extra":1,"extra":[2]}])", 1},          // an unlisted key twice
        {R"([{"loaders":["fabric",null]}])", INVALID},
        {R"({"files":[]} x)", INVALID},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(file_count(text), count) << text;
}

TEST(CurseForgeRecords, FieldsAreReadAsGivenAndJsonValuesKeptAsRead) {
    // The dependency type is a word here and the number 3 in the table above, and the reader takes
    // both. The unlisted key holds a nested value, which has to be skipped as a whole for the
    // reading to go on.
    const auto list = read<FileList>(R"({"files":[{"fileId":7,"name":"Mod 1.2","fileName":"mod.jar","version":"1.2",
        "date":"2024-01-02T03:04:05Z","size":1024,"gameVersions":["1.20.1","Fabric"],"loaders":["Fabric"],
        "downloadUrl":"https://edge.forgecdn.net/files/1/2/mod.jar","manualUrl":null,
        "hashes":[{"algo":1,"value":"x"},{"big":18446744073709551616,"neg":-3,"f":1.0,"t":true,"n":null}],
        "dependencies":[{"modId":9,"type":"required"}],"releaseType":"beta","unknown":{"deep":[1]}}]})");
    // Stops the test on a refused answer, since the next line dereferences the optional. The
    // reference f points into list and is good only as long as list lives.
    ASSERT_TRUE(list);
    const CfFile& f = list->files().at(0);
    EXPECT_EQ(f.fileId, 7u);
    EXPECT_EQ(f.name, "Mod 1.2");
    EXPECT_EQ(f.fileName, "mod.jar");
    EXPECT_EQ(f.date, "2024-01-02T03:04:05Z");
    EXPECT_EQ(f.size, 1024u);
    EXPECT_EQ(f.gameVersions, (std::vector<std::string>{"1.20.1", "Fabric"}));
    EXPECT_EQ(f.manualUrl, std::nullopt);
    EXPECT_EQ(f.dependencies.at(0).modId, 9u);
    EXPECT_EQ(f.releaseType, "beta");
    const Json& kept = f.hashes.at(1);
    // The kind of number has to survive the reading, because sha1() accepts an algo of 1 but not
    // one of 1.0.
    EXPECT_TRUE(f.hashes.at(0).at("algo").is_number_unsigned());
    EXPECT_TRUE(kept.at("big").is_number_float()) << "beyond 64 bits a whole number is a float, as JSON readers have it";
    EXPECT_TRUE(kept.at("neg").is_number_integer());
    EXPECT_TRUE(kept.at("f").is_number_float());
    // The keys come out in the order they were read, not sorted, and 1.0 keeps its fraction. The
    // big number is 2^64, printed in the shortest form that reads back as the same double.
    EXPECT_EQ(kept.dump(), R"({"big":1.8446744073709552e+19,"neg":-3,"f":1.0,"t":true,"n":null})");

    // The nesting limit holds inside kept values too.
    EXPECT_EQ(file_count(R"([{"hashes":)" + testkit::nested_json(100) + "}]"), 1u);
    // Going too deep refuses the whole answer rather than dropping the one hashes value.
    EXPECT_EQ(file_count(R"([{"hashes":)" + testkit::nested_json(200) + "}]"), INVALID);
}

TEST(CurseForgeRecords, SearchAndBatchAnswers) {
    // The authors mix a string, an object and a number, and all three are kept as they are; it is
    // hit_of that later picks out the usable names.
    const auto search = read<RawSearch>(R"({"results":[{"id":5,"downloads":12.5,"authors":["a",{"name":"b"},3]},
        {"id":6,"downloads":-2e3}],"total":57,"index":0})");
    ASSERT_TRUE(search);
    EXPECT_EQ(search->total, 57u);
    EXPECT_EQ(search->results.at(0).downloads, 12.5);
    // A negative count passes the reader. Turning it into 0 is left to hit_of.
    EXPECT_EQ(search->results.at(1).downloads, -2000.0);
    EXPECT_EQ(Json(search->results.at(0).authors).dump(), R"(["a",{"name":"b"},3])");
    EXPECT_FALSE(read<RawSearch>(R"({"results":[{"id":5},{"name":"no id"}]})")) << "a hit without id";
    EXPECT_FALSE(read<RawSearch>(R"({"results":[{"id":5,"downloads":"12"}]})"));
    // 1e999 is beyond the largest double, about 1.8e308, and is refused instead of becoming
    // infinity.
    EXPECT_FALSE(read<RawSearch>(R"({"results":[{"id":5,"downloads":1e999}]})"));
    EXPECT_TRUE(read<RawSearch>(R"({"results":[{"id":5,"downloads":null,"icon":null}]})"));

    // Both lists may be absent, which means empty and not unreadable.
    const auto empty = read<BatchAnswer>("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->files.empty());
    EXPECT_TRUE(empty->missing.empty());
    // The classId here is 2^32 - 1, the largest that fits 32 bits. The next number up is refused
    // below, where a plain narrowing would have made it 0.
    const auto batch = read<BatchAnswer>(R"({"files":[{"fileId":1,"classId":4294967295}],"missing":[2,3]})");
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->files.at(0).classId, 4294967295u);
    EXPECT_EQ(batch->missing, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_FALSE(read<BatchAnswer>(R"({"files":[{"fileId":1,"classId":4294967296}]})"));
    // A batch file can't do without its fileId, unlike an entry of the file list, where even {}
    // counts as a file.
    EXPECT_FALSE(read<BatchAnswer>(R"({"files":[{"modId":1}]})")) << "a batch file without fileId";
    EXPECT_FALSE(read<BatchAnswer>(R"({"missing":[1,"2"]})"));
}

// Lets the reader's exception out, unlike read, so a mistake in a test's own JSON shows up as an
// error instead of an empty result.
CfFile file_from(const std::string& text) {
    return jsonpull::read<CfFile>(text);
}

TEST(CurseForgeRecords, Sha1ComesFromTheFirstUsableEntry) {
    // A SHA-1 in hex has 40 digits, and both samples have that length, so the rows below fail only
    // for the reason each one gives.
    const std::string lower(40, 'a'), upper = "0123456789ABCDEF0123456789ABCDEF01234567";
    const std::string lowered = "0123456789abcdef0123456789abcdef01234567";
    // The algo is pasted in as raw JSON, so a row chooses its type: 1 is a number and R"("1")" a
    // string. The value is put in quotes here.
    const auto entry = [](const std::string& algo, const std::string& value) {
        return R"({"algo":)" + algo + R"(,"value":")" + value + R"("})";
    };
    // An entry counts when its algo is the number 1 or the word sha1, in small or capital letters,
    // and its value is 40 hex digits. The first row passes over algo 2 although the value would
    // fit, and the second passes over a 39-digit value to reach the next entry. The result is in
    // lower case. In the object form the key has to be exactly "sha1", so "SHA1" finds nothing.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"[" + entry("2", lower) + "," + entry(R"("SHA1")", upper) + "]", lowered},
        {"[" + entry("1", std::string(39, 'b')) + "," + entry(R"("sha1")", lower) + "]", lower},
        {"[" + entry("1", lower) + "]", lower},
        {"[" + entry("1.0", lower) + "]", std::nullopt},
        {"[" + entry(R"("1")", lower) + "]", std::nullopt},
        {"[" + entry(R"("sha-1")", lower) + "]", std::nullopt},
        {"[" + entry("1", std::string(39, 'a') + "g") + "]", std::nullopt},
        {"[" + entry("1", lower + "a") + "]", std::nullopt},
        {R"([5,null,{"algo":1},{"value":")" + lower + R"("}])", std::nullopt},
        {R"({"sha1":")" + upper + R"("})", lowered},
        {R"({"SHA1":")" + lower + R"("})", std::nullopt},
        {R"({"sha1":5})", std::nullopt},
        {"null", std::nullopt},
        {R"(")" + lower + R"(")", std::nullopt},
        {"1", std::nullopt},
    };
    for (const auto& [hashes, expected] : cases) {
        // Both record types have to agree on every row. A BatchFile also needs a fileId, or the
        // reading would fail before sha1() is reached.
        EXPECT_EQ(file_from(R"({"hashes":)" + hashes + "}").sha1(), expected) << hashes;
        EXPECT_EQ(jsonpull::read<BatchFile>(R"({"fileId":1,"hashes":)" + hashes + "}").sha1(), expected) << hashes;
    }
}

TEST(CurseForgeRecords, FileNameFallsBackFromFileNameToTheAddressToTheDisplayName) {
    struct Case {
        std::optional<std::string> file_name, url;
        std::string expected;
    };
    // A fileName is trimmed first, and the second row's no-break space and blank leave nothing, so
    // the address is used. Its last path segment is percent-decoded: %2B becomes +, while the
    // broken %zz and the cut-off %2 stay as written. Bytes that aren't valid UTF-8 become U+FFFD.
    // The query and fragment are cut off before the last slash is looked for, otherwise
    // "mod.jar?x=1/y.jar#z/w.jar" would give "w.jar". An address without a scheme or without a
    // last segment leads to the display name.
    const Case cases[] = {
        {"  Mod-1.2.jar \t", std::nullopt, "Mod-1.2.jar"},
        {"\u00a0 ", "https://edge.forgecdn.net/files/1/2/Some%20Mod%2B.jar", "Some Mod+.jar"},
        {std::nullopt, "https://edge.forgecdn.net/files/1/2/a%zzb.jar", "a%zzb.jar"},
        {std::nullopt, "https://edge.forgecdn.net/files/a%2", "a%2"},
        {std::nullopt, "https://edge.forgecdn.net/files/%FF.jar", "\uFFFD.jar"},
        {std::nullopt, "https://edge.forgecdn.net/files/%E2%82.jar", "\uFFFD.jar"},  // one sequence, one mark
        {std::nullopt, "https://edge.forgecdn.net/files/%E2%82%AC%C3.jar", "\u20AC\uFFFD.jar"},
        {std::nullopt, "https://edge.forgecdn.net/files/mod.jar?x=1/y.jar#z/w.jar", "mod.jar"},
        {std::nullopt, "https://edge.forgecdn.net/files/", "Display"},
        {std::nullopt, "https://edge.forgecdn.net", "Display"},
        {std::nullopt, "files/mod.jar", "Display"},
        {std::nullopt, "/files/mod.jar", "Display"},
        {std::nullopt, "not a url at all", "Display"},
        {"", std::nullopt, "Display"},
    };
    for (const auto& c : cases) {
        CfFile f;
        f.name = "Display";
        f.fileName = c.file_name;
        f.downloadUrl = c.url;
        EXPECT_EQ(f.file_name(), c.expected) << c.file_name.value_or("-") << " " << c.url.value_or("-");
    }
    // With no source at all the name is empty; nothing is thrown.
    EXPECT_EQ(CfFile{}.file_name(), "");
}

TEST(CurseForgeRecords, PageFolderAndRequiredDependency) {
    // The extra text goes straight after modId, so it has to begin with a comma unless it is
    // empty.
    const auto batch = [](const std::string& extra) { return jsonpull::read<BatchFile>(R"({"fileId":1,"modId":42)" + extra + "}"); };
    const std::string project = "https://www.curseforge.com/projects/42";
    EXPECT_EQ(batch(R"(,"manualUrl":"http://m.example/x","projectUrl":"https://p.example/x")").page(), project);
    EXPECT_EQ(batch(R"(,"projectUrl":"https://p.example/x")").page(), "https://p.example/x");
    EXPECT_EQ(batch(R"(,"manualUrl":"https://m.example/x","projectUrl":"https://p.example/x")").page(), "https://m.example/x");
    EXPECT_EQ(batch(R"(,"projectUrl":"HTTPS://p.example/x")").page(), project);
    EXPECT_EQ(batch("").page(), project);

    // A classId of 6, 12 or 6552 decides alone, so an a.zip with 6 still goes to mods. With
    // another classId or none the extension decides, in any mix of case: "X.ZIP" gives
    // resourcepacks and "Mod.Jar" gives mods. The name "jar" has no dot and so no extension.
    const std::pair<std::string, std::optional<std::string>> folders[] = {
        {R"(,"classId":6,"fileName":"a.zip")", "mods"},
        {R"(,"classId":12,"fileName":"a.jar")", "resourcepacks"},
        {R"(,"classId":6552)", "shaderpacks"},
        {R"(,"classId":4471,"fileName":"X.ZIP")", "resourcepacks"},
        {R"(,"fileName":"Mod.Jar")", "mods"},
        {R"(,"fileName":"notes.txt")", std::nullopt},
        {R"(,"classId":5,"fileName":"jar")", std::nullopt},
    };
    for (const auto& [extra, folder] : folders) EXPECT_EQ(batch(extra).folder(), folder) << extra;

    // As with algo, the number has to be a whole 3: neither the string "3" nor 3.0 counts.
    const std::pair<std::string, bool> types[] = {
        {R"("Required")", true}, {"3", true}, {R"("3")", false}, {"3.0", false},
        {"2", false}, {"null", false}, {R"("optional")", false},
    };
    for (const auto& [type, required] : types)
        EXPECT_EQ(jsonpull::read<curseforge::CfDependency>(R"({"modId":1,"type":)" + type + "}").required(), required) << type;
}

TEST(CurseForgeRecords, InterfaceRecordsWriteEveryKey) {
    // The members left out here keep their defaults and are still written, as null, 0, false or an
    // empty list, so the reader of this JSON finds each key in place. The total is separate from
    // the number of rows, 310 against one.
    curseforge::CfSearch search{true, 310, {{.id = 5, .slug = "s", .name = "N", .url = "https://u"}}};
    EXPECT_EQ(Json(search).dump(),
              R"({"available":true,"total":310,"results":[{"id":5,"slug":"s","name":"N","description":"","iconUrl":null,)"
              R"("downloads":0,"authors":[],"updated":null,"url":"https://u","installed":false}]})");
    const curseforge::CfInstall install{{"a.jar"}, {{7, "https://m"}}};
    EXPECT_EQ(Json(install).dump(), R"({"added":["a.jar"],"manual":[{"modId":7,"url":"https://m"}]})");
}

}  // namespace
