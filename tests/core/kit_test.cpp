// The shared kit: JSON reading, files, tasks and timers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <future>
#include <latch>
#include <regex>
#include <thread>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_hooks.hpp"
#include "core/jsonutil_map.hpp"
#include "core/jsonutil_shape.hpp"
#include "core/tasks.hpp"
#include "core/timing.hpp"
#include "support/process.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reading takes two steps: parse builds the document, then read checks it against the C++ type.
// The texts here all parse, so the errors come from the second step.
TEST(JsonRead, IsStrictAboutKindsAndRanges) {
    // An integer out of range is an "invalid value", and anything that isn't an integer is an
    // "invalid type". 4294967296 is 2^32, one more than the largest u32, which is accepted below.
    const std::pair<const char*, const char*> u32_refusals[] = {
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"1.5", "invalid type: floating point `1.5`, expected u32"},
        {"\"7\"", "invalid type: string \"7\", expected u32"},
        {"null", "invalid type: null, expected u32"},
        {"true", "invalid type: boolean `true`, expected u32"},
    };
    for (const auto& [text, why] : u32_refusals) {
        try {
            jsonutil::read<std::uint32_t>(jsonutil::parse(text));
            ADD_FAILURE() << text << " was accepted";
        } catch (const jsonutil::ReadError& e) {
            EXPECT_STREQ(e.what(), why);
        }
    }
    EXPECT_EQ(jsonutil::read<std::uint32_t>(jsonutil::parse("4294967295")), 4294967295u);
    EXPECT_EQ(jsonutil::read<std::int64_t>(jsonutil::parse("-5")), -5);
    // No conversion between kinds: 0 isn't taken for false.
    EXPECT_THROW(jsonutil::read<bool>(jsonutil::parse("0")), jsonutil::ReadError);
    EXPECT_EQ(jsonutil::read<std::optional<std::string>>(jsonutil::parse("null")), std::nullopt);
    EXPECT_EQ(jsonutil::read<std::vector<int>>(jsonutil::parse("[1,2]")), (std::vector<int>{1, 2}));
    // One element of the wrong kind refuses the whole list; it isn't skipped.
    EXPECT_THROW(jsonutil::read<std::vector<int>>(jsonutil::parse("[1,\"2\"]")), jsonutil::ReadError);
}

TEST(JsonRead, StrictParseRefusesKeysGivenTwiceAtAnyDepth) {
    // A key may come back in another object, whether that is nested or a neighbour in a list; what
    // counts is twice within the same one.
    EXPECT_NO_THROW(jsonutil::parse_strict(R"({"a":1,"b":{"a":2},"c":[{"a":1},{"a":2}]})"));
    for (const char* text : {R"({"a":1,"a":2})", R"({"x":{"k":1,"k":1}})", R"([{"a":1,"b":2,"a":3}])"}) {
        try {
            jsonutil::parse_strict(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const jsonutil::ReadError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("duplicate field")) << e.what();
        }
    }
    // The lenient parse keeps the last value, and insertion order is kept when writing.
    EXPECT_EQ(jsonutil::parse(R"({"z":1,"a":2})").dump(), R"({"z":1,"a":2})");
}

// Large objects find their keys another way than small ones: both keep the first place and the
// last value of a key given twice, whether it comes back early or late.
TEST(JsonRead, KeysGivenTwiceKeepTheirPlaceAndTheLastValueInObjectsOfAnySize) {
    for (const int keys : {3, 15, 16, 17, 40, 3000}) {
        std::string text = "{", expected = "{";
        for (int i = 0; i < keys; ++i) {
            // With 3 keys the text is keys 0, 1, 2 with their own numbers, then key 0 as -1 and
            // key 2 as -2. The expected result is -1, 1, -2 in the order 0, 1, 2: the repeats
            // change values and add no places. Key 0 comes back after all the others, the last key
            // just after its first place.
            const std::string key = fmt::format("\"key {}\":", i);
            text += fmt::format("{}{}{}", i ? "," : "", key, i);
            expected += fmt::format("{}{}{}", i ? "," : "", key, i == 0 ? -1 : i == keys - 1 ? -2 : i);
        }
        text += fmt::format(",\"key 0\":-1,\"key {}\":-2}}", keys - 1);
        expected += "}";
        EXPECT_EQ(jsonutil::parse(text).dump(), expected) << keys;
        EXPECT_TRUE(testkit::failure_of([&] { jsonutil::parse_strict(text); }).starts_with("duplicate field")) << keys;
    }
}

// parse_as joins the strict parse and the typed read and answers nullopt when either refuses.
// parses does the same for a reader passed in, and tells only whether it got through without
// throwing.
TEST(JsonRead, ParseAsAndParsesAnswerInsteadOfThrowing) {
    EXPECT_EQ(jsonutil::parse_as<std::vector<int>>("[1,2]"), (std::vector<int>{1, 2}));
    EXPECT_EQ(jsonutil::parse_as<std::vector<int>>("[1,\"2\"]"), std::nullopt) << "read refused";
    EXPECT_EQ(jsonutil::parse_as<Json>(R"({"a":1,"a":2})"), std::nullopt) << "parsed strictly";
    EXPECT_EQ(jsonutil::parse_as<Json>("{"), std::nullopt);
    const auto reader = [](std::string_view text) { return jsonutil::read<int>(jsonutil::parse(text)); };
    EXPECT_TRUE(jsonutil::parses("7", reader));
    EXPECT_FALSE(jsonutil::parses("\"7\"", reader));
}

TEST(JsonRead, NestingPastTheLimitIsRefusedWhileParsing) {
    std::string objects;  // {"k":{"k":...{}...}} 100,000 levels deep
    for (int i = 0; i < 100'000; ++i) objects += "{\"k\":";
    objects += "{}" + std::string(100'000, '}');
    using Parse = Json (*)(std::string_view);
    // jsonutil::parse also has a form that takes bounds. The function pointer type picks the one
    // with a single argument, so both parsers can go through the same loop.
    for (const auto& [name, parse] : {std::pair<const char*, Parse>{"parse", jsonutil::parse}, {"strict", jsonutil::parse_strict}}) {
        const Json deepest = parse(testkit::nested_json(jsonutil::MAX_DEPTH));
        EXPECT_EQ(deepest["b"], 1) << name;
        // One level too many and a hundred thousand too many get the same answer, for arrays and
        // for objects. The text is refused at the level that passes the limit, so its full depth
        // doesn't matter.
        for (const std::string& text : {testkit::nested_json(jsonutil::MAX_DEPTH + 1), testkit::nested_json(100'000), objects})
            EXPECT_EQ(testkit::failure_of([&] { parse(text); }), "nested deeper than 128 levels") << name << " " << text.size();
    }
}

TEST(JsonRead, BoundsStopAParseAtItsValuesOrItsDepth) {
    // Seven values: each array, object and scalar counts, the key doesn't.
    const std::string text = R"([1,[2,"3"],{"a":null}])";
    // The seven are the outer list, 1, the inner list, 2, "3", the object and null. A bound equal
    // to the count lets the text through; one less refuses it.
    EXPECT_EQ(jsonutil::parse(text, {.values = 7}), jsonutil::parse(text));
    EXPECT_EQ(testkit::failure_of([&] { jsonutil::parse(text, {.values = 6}); }), "holds more than 6 values");
    // Depth counts arrays and objects, not the scalar inside: [[1]] has two levels. An empty
    // object counts as a level too, which makes the {"a":{"b":{}}} below three deep.
    EXPECT_EQ(jsonutil::parse("[[1]]", {.depth = 2}), Json::parse("[[1]]"));
    EXPECT_EQ(testkit::failure_of([] { jsonutil::parse("[[[1]]]", {.depth = 2}); }), "nested deeper than 2 levels");
    EXPECT_EQ(testkit::failure_of([] { jsonutil::parse(R"({"a":{"b":{}}})", {.depth = 2}); }), "nested deeper than 2 levels");
    // No bound reaches past the deepest any reader takes.
    EXPECT_EQ(testkit::failure_of([] { jsonutil::parse(testkit::nested_json(jsonutil::MAX_DEPTH + 1), {.depth = 1000}); }),
              "nested deeper than 128 levels");
}

// Read and written flat inside Prefs. An empty width leaves its key out, unlike lastVersion in
// Prefs, which is written as null.
struct Window {
    std::optional<std::uint32_t> width;
    bool fullscreen = false;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("width", &Window::width, jsonutil::Rule::skip_none),
                                                    jsonutil::field("fullscreen", &Window::fullscreen));
};

// Holds one field for each way a key can behave: required, defaulted, nullable, flat, write-only
// and read-only. The defaults differ from the values in the test texts, so a field that was read
// can be told from one left alone.
struct Prefs {
    std::string id;
    std::uint32_t memoryMb = 4096;
    std::optional<std::string> lastVersion;
    Window window;
    std::vector<std::string> tags;
    std::string derived = "worked out";
    std::string secret = "kept";
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &Prefs::id, jsonutil::Rule::required), jsonutil::field("memoryMb", &Prefs::memoryMb),
        jsonutil::field("lastVersion", &Prefs::lastVersion), jsonutil::flat(&Prefs::window),
        jsonutil::field("tags", &Prefs::tags), jsonutil::field("derived", &Prefs::derived, jsonutil::Rule::write_only),
        jsonutil::field("secret", &Prefs::secret, jsonutil::Rule::read_only));
};

// The same record with one more setting: one field line, nothing else.
struct PrefsPlus : Prefs {
    bool showTips = true;
    // A pointer to a member of Prefs also works on a PrefsPlus, so the base list can be joined
    // with the new field. This FIELDS hides the inherited one; without it the record would be read
    // and written without showTips.
    static constexpr auto FIELDS = std::tuple_cat(Prefs::FIELDS, jsonutil::fields(jsonutil::field("showTips", &PrefsPlus::showTips)));
};

TEST(JsonFields, OneListReadsAndWritesARecord) {
    const auto text = R"({"id":"a","memoryMb":2048,"lastVersion":null,"width":800,"fullscreen":true,"tags":["x"],"derived":"worked out"})";
    const auto p = jsonutil::read<Prefs>(jsonutil::parse(std::string(text) + ""));
    EXPECT_EQ(p.memoryMb, 2048u);
    EXPECT_EQ(p.window.width, 800u);
    EXPECT_EQ(Json(p).dump(), text);  // list order, flat keys in place, null kept, read-only left out

    // Defaults for missing keys; the required one refused; kinds checked inside nested lists.
    const auto bare = jsonutil::read<Prefs>(jsonutil::parse(R"({"id":"b","secret":"s","derived":"ignored"})"));
    // The text gives neither memoryMb nor tags, so their defaults stay. It does give secret, which
    // is taken, and derived, which is ignored.
    EXPECT_EQ(bare.memoryMb, 4096u);
    EXPECT_EQ(bare.secret, "s");
    EXPECT_EQ(bare.derived, "worked out");
    // secret was read but isn't written, and the empty width has no key, while the empty
    // lastVersion is still there as null.
    EXPECT_EQ(Json(bare).dump(), R"({"id":"b","memoryMb":4096,"lastVersion":null,"fullscreen":false,"tags":[],"derived":"worked out"})");
    EXPECT_EQ(testkit::failure_of([] { jsonutil::read<Prefs>(jsonutil::parse("{}")); }), "missing field `id`");
    EXPECT_EQ(testkit::failure_of([] { jsonutil::read<Prefs>(jsonutil::parse(R"({"id":"c","tags":[1]})")); }),
              "invalid type: integer `1`, expected a string");
    // The wrong kind of the whole value is reported before any missing field.
    EXPECT_EQ(testkit::failure_of([] { jsonutil::read<Prefs>(jsonutil::parse("[]")); }),
              "invalid type: sequence, expected a map");
    // The JSON library's own get reaches the same field list, so records work wherever that
    // library converts values.
    EXPECT_EQ(Json::parse(R"({"id":"d"})").get<Prefs>().id, "d");

    const auto plus = jsonutil::read<PrefsPlus>(jsonutil::parse(R"({"id":"e","showTips":false})"));
    EXPECT_FALSE(plus.showTips);
    // The added key comes after those of Prefs, because it stands last in the joined list.
    EXPECT_EQ(Json(plus).dump(), R"({"id":"e","memoryMb":4096,"lastVersion":null,"fullscreen":false,"tags":[],"derived":"worked out","showTips":false})");
}

// Keys written only when they say something: zero values, or a condition of the record.
struct SparseRecord {
    std::string type;
    bool executable = false;
    std::uint64_t plays = 0;
    // Asked when writing, to decide whether executable gets a key. It doesn't affect reading: a
    // directory that gives executable is accepted and loses the key when written back.
    bool is_file() const { return type == "file"; }
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("type", &SparseRecord::type, jsonutil::Rule::required),
        jsonutil::field("executable", &SparseRecord::executable).when(&SparseRecord::is_file),
        jsonutil::field("plays", &SparseRecord::plays, jsonutil::Rule::skip_zero));
};

TEST(JsonFields, ConditionalKeys) {
    // In the first case false is still written, since the condition is about type and not about
    // the value. In the last, executable goes because the type isn't file, and plays goes because
    // it is zero.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"file","executable":false})", R"({"type":"file","executable":false})"},
        {R"({"type":"file","executable":true,"plays":3})", R"({"type":"file","executable":true,"plays":3})"},
        {R"({"type":"directory","executable":true,"plays":0})", R"({"type":"directory"})"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Json(jsonutil::read<SparseRecord>(jsonutil::parse(in))).dump(), out) << in;
}

// A record may give its name for the error of a value that isn't an object at all.
struct Named {
    // Used when the value as a whole isn't an object. Other records say "a map" in that place, and
    // an error inside a field doesn't mention the name, as the second check below shows.
    static constexpr std::string_view NAME = "Named";
    std::string id;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("id", &Named::id));
};

TEST(JsonFields, ARecordThatNamesItselfIsNamedWhenTheValueIsNoObject) {
    EXPECT_EQ(testkit::failure_of([] { jsonutil::read<Named>(jsonutil::parse(R"("x")")); }),
              R"(invalid type: string "x", expected struct Named)");
    EXPECT_EQ(testkit::failure_of([] { jsonutil::read<Named>(jsonutil::parse(R"({"id":1})")); }),
              "invalid type: integer `1`, expected a string");
}

enum class Shade { light, dark };
// The field lists and text_of get an enum's texts from this function. Its unnamed parameter picks
// the overload by type, and the order of the pairs is the order of the texts in the error message.
constexpr std::array<std::pair<Shade, std::string_view>, 2> json_texts(Shade) {
    return {{{Shade::light, "light"}, {Shade::dark, "dark"}}};
}

struct Theme {
    Shade shade = Shade::light;
    std::vector<Shade> history;
    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("shade", &Theme::shade), jsonutil::field("history", &Theme::history));
};

TEST(JsonFields, EnumsAreTheirTexts) {
    const auto theme = jsonutil::read<Theme>(jsonutil::parse(R"({"shade":"dark","history":["light","dark"]})"));
    EXPECT_EQ(theme.shade, Shade::dark);
    EXPECT_EQ(Json(theme).dump(), R"({"shade":"dark","history":["light","dark"]})");
    EXPECT_EQ(jsonutil::text_of(Shade::light), "light");
    // A text that isn't listed and a value that isn't a text fail differently: the first names the
    // choices, the second is the usual error for a wrong kind.
    EXPECT_EQ(testkit::failure_of([] { jsonutil::read<Shade>(jsonutil::parse(R"("dim")")); }),
              "unknown variant `dim`, expected one of `light`, `dark`");
    EXPECT_EQ(testkit::failure_of([] { jsonutil::read<Theme>(jsonutil::parse(R"({"shade":1})")); }),
              "invalid type: integer `1`, expected a string");
}

enum class Tint { warm, cool, other };
// other is left out of the list on purpose of the type: it has no text and is what an unlisted
// text reads as.
constexpr std::array<std::pair<Tint, std::string_view>, 2> json_texts(Tint) {
    return {{{Tint::warm, "warm"}, {Tint::cool, "cool"}}};
}

struct Paint {
    jsonutil::OpenEnum<Tint> tint;
    std::vector<jsonutil::OpenEnum<Tint>> mixed;
    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("tint", &Paint::tint), jsonutil::field("mixed", &Paint::mixed));
};

TEST(JsonFields, AnOpenEnumKeepsATextItDoesntListUnchanged) {
    // Near misses belong to the unlisted texts as well: another case, the empty text and one with
    // a blank in it.
    const auto paint = jsonutil::read<Paint>(jsonutil::parse(R"({"tint":"cool","mixed":["warm","Warm","",". x"]})"));
    EXPECT_EQ(paint.tint, Tint::cool);
    EXPECT_EQ(paint.mixed[0].value(), Tint::warm);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(paint.mixed[i].value(), Tint::other) << i;
    EXPECT_EQ(paint.mixed[1].text(), "Warm");
    // Comparing looks past the enumerator to the text: "Warm" is not the listed warm, and below,
    // two unlisted values with the same text are equal.
    EXPECT_NE(paint.mixed[1], jsonutil::OpenEnum<Tint>::of("warm"));
    EXPECT_EQ(paint.mixed[3], jsonutil::OpenEnum<Tint>::of(". x"));
    EXPECT_EQ(Json(paint).dump(), R"({"tint":"cool","mixed":["warm","Warm","",". x"]})");
    // A Paint nobody filled in writes "warm", so a default OpenEnum already has a text to write.
    EXPECT_EQ(Json(Paint{}).dump(), R"({"tint":"warm","mixed":[]})");
    EXPECT_EQ(testkit::failure_of([] { jsonutil::read<Paint>(jsonutil::parse(R"({"tint":2})")); }),
              "invalid type: integer `2`, expected a string");
    // The shape names the listed texts and marks the set as open; other doesn't appear, since it
    // isn't a text anyone could send.
    EXPECT_EQ(jsonutil::shape<jsonutil::OpenEnum<Tint>>(), Json::parse(R"({"enum": ["warm", "cool"], "open": true})"));
}

// Two required fields with an optional one between them, so that a missing key, an explicit null
// and a given note can be told apart in a map of records.
struct Stamp {
    std::uint64_t size = 0;
    std::optional<std::string> note;
    std::string hash;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("size", &Stamp::size, jsonutil::Rule::required),
                                                    jsonutil::field("note", &Stamp::note),
                                                    jsonutil::field("hash", &Stamp::hash, jsonutil::Rule::required));
};

TEST(JsonFields, BigMapsOfRecordsAreReadFromTextAsStrictly) {
    std::unordered_map<std::string, Stamp> map;
    // The entries give their keys in different orders, and the first has an unknown key with
    // nested contents that must be skipped as a whole. Four entries make three keys, because "/a"
    // comes twice.
    ASSERT_TRUE(jsonutil::read_record_map<Stamp>(
        R"({"/a":{"size":1,"hash":"h","extra":{"deep":[1,{"k":null}]}},"/b":{"hash":"g","note":null,"size":2},)"
        R"("/c":{"note":"kept","size":0,"hash":""},"/a":{"size":3,"hash":"i"}})",
        map));
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("/a").size, 3u) << "a key given twice: the last entry";
    EXPECT_EQ(map.at("/b").note, std::nullopt);
    EXPECT_EQ(map.at("/c").note, "kept");
    // Written in the order of the field list, not in that of the text, which had note first.
    EXPECT_EQ(Json(map.at("/c")).dump(), R"({"size":0,"note":"kept","hash":""})");

    // In turn: a required key missing, a key given twice within one record, an optional field of
    // the wrong kind, an object where a number belongs, an entry that isn't a record, text after
    // the end, and a list instead of a map. A repeated key is allowed among the entries but not
    // inside a record.
    const char* refused[] = {
        R"({"/a":{"size":1}})",
        R"({"/a":{"size":1,"hash":"h","hash":"h"}})",
        R"({"/a":{"size":1,"hash":"h","note":7}})",
        R"({"/a":{"size":{"n":1},"hash":"h"}})",
        R"({"/a":{"size":1,"hash":"h"},"/b":2})",
        R"({"/a":{"size":1,"hash":"h"}} x)",
        R"([])",
    };
    for (const char* text : refused) {
        std::unordered_map<std::string, Stamp> out;
        // Failure is told by the return value here, not by an exception as in the document reader.
        EXPECT_FALSE(jsonutil::read_record_map<Stamp>(text, out)) << text;
    }
    // The same entries through the document reader.
    const auto read = jsonutil::read<std::unordered_map<std::string, Stamp>>(jsonutil::parse(R"({"/x":{"size":5,"hash":"z"}})"));
    EXPECT_EQ(read.at("/x").size, 5u);
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    const fs::path dir = testkit::temp_root() / "w";
    fs::create_directories(dir);
    files::write_atomic(dir / "f.json", "old");
    files::write_atomic(dir / "f.json", "new contents");
    EXPECT_EQ(files::read(dir / "f.json"), "new contents");
    // One entry in the folder is the file itself, so both writes cleaned up after themselves.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A missing parent folder is an error and isn't created along the way.
    EXPECT_THROW(files::write_atomic(dir / "missing" / "f.json", "x"), std::system_error);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // A folder in the way of the rename: the old entry stays, the temporary file is gone.
    fs::create_directories(dir / "taken");
    fs::create_directories(dir / "taken" / "inner");
    EXPECT_THROW(files::write_atomic(dir / "taken", "x"), std::system_error);
    // The two entries are f.json and the folder taken. A third would be the temporary file of the
    // failed write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// One load-change-save of a file at a time, however its path is spelled; other files don't wait.
TEST(Files, ChangesOfOneFileTakeTurns) {
    const fs::path dir = testkit::temp_root() / "l";
    fs::create_directories(dir / "sub");
    // Three spellings of one path. Threads use them in turn by t % 3, so two threads share each
    // spelling, and the lock has to recognise the file behind them.
    const fs::path spellings[] = {dir / "count", dir / "." / "count", dir / "sub" / ".." / "count"};
    files::write_atomic(spellings[0], "0");
    constexpr int THREADS = 6, EACH = 40;
    // Holds the threads back until the last one is there, so that they compete from the first
    // round on.
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < EACH; ++i)
                files::locked(spellings[t % 3], [&] {
                    const int n = std::stoi(files::read(spellings[t % 3]));
                    // Gives up the core between reading and writing. If two threads were in here
                    // at once, both would read the same number and one of the additions would be
                    // lost.
                    std::this_thread::yield();
                    files::write_atomic(spellings[t % 3], std::to_string(n + 1));
                });
        });
    for (auto& t : threads) t.join();
    // Six threads with 40 additions each must give 240; any smaller number means a lost change.
    EXPECT_EQ(files::read(spellings[0]), std::to_string(THREADS * EACH));

    // While one file's lock is held, another's is free; the answer of the change comes back.
    files::locked(dir / "count", [&] {
        // Runs on another thread while this one is still inside its own change. The value returned
        // by the inner function must come out of locked unchanged.
        auto other = std::async(std::launch::async, [&] { return files::locked(dir / "other", [] { return 7; }); });
        EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(other.get(), 7);
    });
}

TEST(Files, OutsidePathsMustBePlainAndContained) {
    // Names are judged part by part: "." and ".." are refused as whole parts, but "..." and "a..b"
    // are ordinary names. An empty part is refused wherever it stands, as in "a//b", "a/" and the
    // empty path, and so is a backslash.
    const std::pair<const char*, bool> cases[] = {
        {"mods/a.jar", true},  {"a", true},         {"a/b/c.txt", true}, {"../a", false},   {"a/../b", false},
        {"/etc/passwd", false}, {"a//b", false},     {"./a", false},      {"a/.", false},    {"a\\b", false},
        {"", false},           {"a/", false},        {"..", false},       {"...", true},     {"a..b", true}};
    for (const auto& [rel, ok] : cases) EXPECT_EQ(files::is_plain_relative(rel), ok) << rel;
    EXPECT_EQ(files::safe_join("/base", "x/y"), fs::path("/base/x/y"));
    EXPECT_EQ(files::safe_join("/base", "../y"), std::nullopt);

    const fs::path base = testkit::temp_root() / "base";
    fs::create_directories(base / "in");
    // The link leads to the parent of base, so a path through it lies below base by its spelling
    // but outside once resolved.
    fs::create_symlink(testkit::temp_root(), base / "escape");
    // The last part doesn't exist yet, and the question must still have an answer, since it is
    // asked before a file is created.
    EXPECT_TRUE(files::is_within(base, base / "in" / "not-yet"));
    EXPECT_TRUE(files::is_within(base, base));
    EXPECT_FALSE(files::is_within(base, base / "escape" / "x"));
    EXPECT_FALSE(files::is_within(base, base / ".." / "base2"));
    // "inner" begins with "in" but is another folder: comparing the paths as plain text would get
    // this wrong.
    EXPECT_FALSE(files::is_within(base / "in", base / "inner"));
}

// Spells out the name layout by hand: target, process id, 16 hex digits and .tmp. The tests can so
// make names of other writers, which temporary_for can't, as it uses the id of this process.
std::string temporary(const std::string& target, int pid, const char* unique = "0123456789abcdef") {
    return fmt::format("{}.{}.{}.tmp", target, pid, unique);
}

TEST(Files, TemporariesNameTheirTargetAndWriter) {
    const fs::path a = files::temporary_for("/d/config.json");
    const fs::path b = files::temporary_for("/d/config.json");
    // Two writes to the same target at once need a name each, or they would write into the same
    // temporary.
    EXPECT_NE(a, b);
    // The temporary lies beside its target. A rename replaces a file in one step only within one
    // file system.
    EXPECT_EQ(a.parent_path(), "/d");
    const auto t = files::temporary_of(a.filename().native());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->target, "config.json");
    EXPECT_EQ(t->pid, ::getpid());

    // The name is taken apart from its end, so the target may itself hold dots and numbers: in
    // a.b.1.2.7 the id is 7 and the rest is the target. An id must be a positive number without
    // leading zeros that fits an int, and the target can't be empty. A library's suffix after .tmp
    // is six letters or digits, no fewer and no others.
    const std::pair<std::string, std::optional<std::pair<std::string, int>>> cases[] = {
        {"a.b.1.2.7.0123456789abcdef.tmp", std::pair<std::string, int>{"a.b.1.2", 7}},
        {"config.json.7.0123456789abcdef.tmp", std::pair<std::string, int>{"config.json", 7}},
        {"config.json.7.0123456789ABCDEF.tmp", std::nullopt},  // ours are lower case
        {"config.json.7.0123456789abcde.tmp", std::nullopt},   // 15 digits
        {"config.json.07.0123456789abcdef.tmp", std::nullopt},
        {"config.json.0.0123456789abcdef.tmp", std::nullopt},
        {"config.json.-7.0123456789abcdef.tmp", std::nullopt},
        {"config.json.x7.0123456789abcdef.tmp", std::nullopt},
        {"config.json.99999999999.0123456789abcdef.tmp", std::nullopt},
        {".7.0123456789abcdef.tmp", std::nullopt},
        {"7.0123456789abcdef.tmp", std::nullopt},
        {"config.json.7.0123456789abcdef.part", std::nullopt},
        // the zip library's copy of a temporary it writes an archive to
        {"pack.mrpack.7.0123456789abcdef.tmp.q0UfD9", std::pair<std::string, int>{"pack.mrpack", 7}},
        {"pack.mrpack.7.0123456789abcdef.tmp.q0ufd", std::nullopt},
        {"pack.mrpack.7.0123456789abcdef.tmp.q0u-d9", std::nullopt},
        {"pack.mrpack.7.0123456789abcdef.tmp.q0ufd9.tmp", std::nullopt},
        {"pack.mrpack.q0ufd9", std::nullopt},
        {"config.json", std::nullopt},
    };
    for (const auto& [name, want] : cases) {
        const auto got = files::temporary_of(name);
        // Stops the test at a difference, so that want surely holds a value where it is
        // dereferenced below.
        ASSERT_EQ(got.has_value(), want.has_value()) << name;
        if (got) {
            EXPECT_EQ(std::pair(got->target, got->pid), *want) << name;
        }
    }
}

TEST(Files, AWriteRemovesItsTargetsTemporariesOfGoneWriters) {
    const fs::path dir = testkit::temp_root() / "w";
    // The id of a process that has ended; its temporaries can't belong to a write still going on.
    const int gone = testkit::ended_pid();
    const std::string stale[] = {temporary("f.json", gone), temporary("f.json", gone, "fedcba9876543210"),
                                 temporary("f.json", gone) + ".Xy12ab"};
    const std::string kept[] = {temporary("f.json", ::getpid()),  // a write of ours in flight
                                temporary("f.json", 1),           // a live process we may not signal
                                temporary("g.json", gone),        // another target's
                                "f.json.notes.tmp"};
    for (const auto& name : stale) testkit::write_file(dir / name, "half");
    for (const auto& name : kept) testkit::write_file(dir / name, "other");
    // Its name fits the pattern of a stale temporary exactly, but it is a folder and so must
    // survive the write.
    fs::create_directory(dir / temporary("f.json", gone, "0000000000000001"));  // not a file of ours

    // Cleaning up is a side effect of this write and is limited to names whose target is f.json.
    files::write_atomic(dir / "f.json", "whole");
    EXPECT_EQ(files::read(dir / "f.json"), "whole");
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / temporary("f.json", gone, "0000000000000001")));

    // Without a target, every stale temporary of the folder goes.
    files::remove_stale_temporaries(dir);
    EXPECT_FALSE(fs::exists(dir / temporary("g.json", gone)));
    // The temporary of this living process stays even in the cleanup of the whole folder.
    EXPECT_TRUE(fs::exists(dir / temporary("f.json", ::getpid())));
    files::remove_stale_temporaries(dir / "missing");  // nothing to do, no failure
}

TEST(Files, PlaceResolvesLinksBeforeComparing) {
    const fs::path root = testkit::temp_root() / "root";
    const fs::path other = testkit::temp_root() / "root2";
    testkit::write_file(root / "in" / "a.txt", "a");
    testkit::write_file(other / "b.txt", "b");
    fs::create_symlink(other / "b.txt", root / "out-link");
    fs::create_symlink(root / "in" / "a.txt", other / "in-link");
    using W = files::Placed::Where;
    // Spelling and place disagree in both directions: in-link is reached through the other folder
    // but leads into root, and out-link lies in root but leads out. The last case has a path that
    // exists below a root that doesn't, and the missing root is what gets reported. A resolved
    // path is given for inside and outside, and is empty otherwise.
    const std::tuple<fs::path, fs::path, W, fs::path> cases[] = {
        {root, root / "in" / ".." / "in" / "a.txt", W::inside, fs::canonical(root / "in" / "a.txt")},
        {root, root, W::inside, fs::canonical(root)},
        {root, other / "in-link", W::inside, fs::canonical(root / "in" / "a.txt")},
        {root, root / "out-link", W::outside, fs::canonical(other / "b.txt")},
        {root, root / ".." / "root2" / "b.txt", W::outside, fs::canonical(other / "b.txt")},  // shares a prefix
        {root, root / "missing", W::missing, fs::path()},
        {root / "gone", root / "in", W::no_root, fs::path()},
    };
    for (const auto& [base, path, where, resolved] : cases) {
        const auto placed = files::place(base, path);
        EXPECT_EQ(placed.where, where) << path;
        EXPECT_EQ(placed.path, resolved) << path;
        EXPECT_EQ(placed.inside(), where == W::inside) << path;
    }
}

TEST(Files, FoldersAreMadeAndLinksFollowedOnlyInsideTheRoot) {
    const fs::path root = testkit::temp_root() / "tree";
    const fs::path outside = testkit::temp_root() / "outside";
    fs::create_directories(root / "a");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "a" / "b");  // left where a folder belongs
    // The link at b gives way to a real folder, and c is made in that. Had the link been followed,
    // c would now be in outside, which must still be empty.
    files::make_dirs_unlinked(root, "a/b/c");
    EXPECT_FALSE(fs::is_symlink(root / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_empty(outside));
    testkit::write_file(root / "file", "x");
    // A plain file in the way isn't removed as the link was; the call fails.
    EXPECT_THROW(files::make_dirs_unlinked(root, "file/d"), std::system_error);

    // From a, "../.." is the parent of root, so this link climbs out. The next one, "b/c", stays
    // inside.
    fs::create_symlink("../..", root / "a" / "up");
    fs::create_symlink("b/c", root / "a" / "down");
    // Targets are followed from the folder in the first column. "..", from a, is root itself and
    // still inside; one more step is outside. "down/../c" goes to a/b/c through the link, up to
    // a/b and down to a/b/c again. "new" doesn't exist, yet its steps still count: a/new, a, root,
    // and then out.
    const std::tuple<fs::path, std::string, bool> cases[] = {
        {"a", "b/c", true},       {"a", "..", true},          {"a", "../..", false},
        {"", "a/./b//c", true},   {"a", "/etc", false},       {"a", "up", false},  // through a link that climbs out
        {"a", "down/../c", true}, {"a", "new/../../..", false}, {"", "", true},
    };
    for (const auto& [from, target, inside] : cases) EXPECT_EQ(files::leads_inside(root, from, target), inside) << target;
    fs::create_symlink("loop", root / "loop");
    EXPECT_FALSE(files::leads_inside(root, "", "loop")) << "a link cycle is no way in";
}

// Opened beneath a folder: links followed while they stay in it (with openat2), or none at
// all (without it, or when asked); anything that leads out is EXDEV, its target there or not.
TEST(Files, OpenBeneathKeepsEveryPathInsideItsFolder) {
    const fs::path root = testkit::temp_root() / "root";
    const fs::path outside = testkit::temp_root() / "outside";
    testkit::write_file(root / "a/file.txt", "in");
    testkit::write_file(outside / "file.txt", "out");
    fs::create_symlink("a/file.txt", root / "same.txt");
    fs::create_directory_symlink("a", root / "alias");
    fs::create_symlink(outside / "file.txt", root / "out.txt");
    fs::create_symlink(outside / "missing.txt", root / "gone.txt");
    fs::create_symlink("../outside/missing.txt", root / "climb.txt");
    fs::create_directory_symlink(outside, root / "out");
    const files::Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());

    constexpr int LINK = -1;  // answered as with openat2, but EXDEV where no link is followed
    const std::pair<std::string, int> cases[] = {
        {"a/file.txt", 0},   {"", 0},        {"same.txt", LINK}, {"alias/file.txt", LINK}, {"a/missing.txt", ENOENT},
        {"out.txt", EXDEV}, {"gone.txt", EXDEV}, {"climb.txt", EXDEV}, {"out/file.txt", EXDEV},  {"out/missing.txt", EXDEV},
        {"../outside/file.txt", EXDEV}, {"a/../../outside", EXDEV},
    };
    // Four passes: with and without openat2, and in both with links allowed and not. Results may
    // differ between them only for the cases marked LINK.
    for (const bool without : {false, true}) {
        files::test_hooks::without_openat2(without);
        for (const bool links : {true, false}) {
            for (const auto& [rel, want] : cases) {
                const auto opened = files::open_beneath(dir.get(), rel, O_RDONLY, links);
                // same.txt, for example, opens when links are allowed and openat2 is there, and is
                // EXDEV in the other three passes. The other cases keep their own number
                // throughout.
                const int expected = want == LINK ? (links && !without ? 0 : EXDEV) : want;
                EXPECT_EQ(opened ? 0 : opened.error(), expected) << rel << (without ? " without openat2" : "") << (links ? "" : " no links");
                // The empty path opens the folder itself, which has no contents to read.
                if (opened && !rel.empty()) {
                    EXPECT_EQ(testkit::read_file(files::reopen_path(opened->get())), "in") << rel;
                    EXPECT_EQ(files::path_beneath(dir.get(), opened->get()), fs::path("a/file.txt")) << rel;
                }
            }
        }
    }
    // The switch outlives this test, so it is put back for the tests after it.
    files::test_hooks::without_openat2(false);
    // The folder beneath itself is the empty path, while a folder elsewhere has no path at all:
    // two answers a caller must keep apart.
    EXPECT_EQ(files::path_beneath(dir.get(), dir.get()), fs::path());
    const files::Fd other(::open(outside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(files::path_beneath(dir.get(), other.get()), std::nullopt);
}

TEST(Files, ReplaceAtWritesThroughATemporaryAndReplacesALinkNotItsTarget) {
    const fs::path root = testkit::temp_root() / "root";
    const fs::path outside = testkit::temp_root() / "outside.txt";
    testkit::write_file(root / "keep.txt", "old");
    testkit::write_file(outside, "untouched");
    fs::create_symlink(outside, root / "planted.txt");
    const files::Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The callback fills the temporary through its descriptor and answers 0 or an error number.
    // The temporary takes the target's name only after a 0.
    files::replace_at(dir.get(), "keep.txt", 0640, [](int fd) { return files::write_all(fd, "new"); });
    // A write that went through the link would change outside.txt. Here the link itself is
    // replaced, and planted.txt becomes a file of its own.
    files::replace_at(dir.get(), "planted.txt", 0600, [](int fd) { return files::write_all(fd, "mine"); });
    EXPECT_EQ(testkit::read_file(root / "keep.txt"), "new");
    EXPECT_EQ(fs::status(root / "keep.txt").permissions(), fs::perms(0640));
    EXPECT_FALSE(fs::is_symlink(root / "planted.txt"));
    EXPECT_EQ(testkit::read_file(outside), "untouched");
    // An error number from the callback becomes an exception, and the target keeps the contents of
    // the last good write.
    EXPECT_THROW(files::replace_at(dir.get(), "keep.txt", 0640, [](int) { return ENOSPC; }), std::system_error);
    EXPECT_EQ(testkit::read_file(root / "keep.txt"), "new");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"keep.txt", "planted.txt"})) << "no temporary is left";
}

// The page gets the chain up to the first failed system call, told in plain words.
// The codes the page is generated from are every constant of errors::codes, once each, and each
// is named as its text (in capitals, "_" for "-"), so the page's names are the back end's.
TEST(Errors, TheListOfCodesHoldsEveryCodeOnceNamedAsItsText) {
    // Reads the header's source text while the test runs, because a program can't list the
    // constants of a namespace by itself.
    const std::string header = testkit::read_file(fs::path(QUARVEN_SOURCE_DIR) / "src/core/errors.hpp");
    // Cut off at the namespace, so constants declared earlier in the header aren't taken for
    // codes.
    const std::string codes = header.substr(header.find("namespace codes {"));
    // The first group is the constant's name, the second its text. The pattern needs the
    // declarations in exactly this form, spaces included. The "re" delimiter is there because the
    // pattern contains a parenthesis followed by a quote, which would end a plain raw string.
    const std::regex constant(R"re(inline constexpr std::string_view (\w+) = "([^"]*)";)re");
    std::vector<std::string> declared;
    for (std::sregex_iterator it(codes.begin(), codes.end(), constant), end; it != end; ++it) {
        std::string name = (*it)[2];
        // toupper is undefined for negative values, which a plain char may hold, so the character
        // goes through unsigned char first.
        for (char& c : name) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ((*it)[1], name) << (*it)[2];
        declared.push_back((*it)[2]);
    }
    // A pattern that finds nothing would otherwise be compared as an empty list, with a far less
    // clear message.
    ASSERT_FALSE(declared.empty());
    const std::vector<std::string> listed(errors::codes::ALL.begin(), errors::codes::ALL.end());
    // The comparison includes the order: ALL must list the codes in the order they are declared.
    EXPECT_EQ(listed, declared);
}

TEST(Errors, ShownWordsTheSystemsFailuresAndKeepsTheContextBeforeThem) {
    // Wraps cause in context as the program does: the cause is thrown again, and rethrow_with is
    // called while it is being handled. The exception that comes out of that is kept as a pointer
    // for the table below.
    const auto nested = [](const std::string& context, const std::exception_ptr& cause) {
        try {
            std::rethrow_exception(cause);
        } catch (...) {
            try {
                errors::rethrow_with(context);
            } catch (...) {
                return std::current_exception();
            }
        }
        return std::exception_ptr();
    };
    const auto os = [](int err, const std::string& what) {
        return std::make_exception_ptr(std::system_error(err, std::generic_category(), what));
    };
    // For a system error the path or file name in its text disappears, and plain words for the
    // error number take its place. Context added around it is kept, followed by a colon. A failure
    // without an error number, like the HTTP status, keeps its own text. EXDEV shows the general
    // sentence for a number without words of its own.
    const std::pair<std::exception_ptr, std::string> cases[] = {
        {os(ENOTDIR, "/home/me/x.txt.part"), "A file is where a folder should be"},
        {nested("Couldn't copy data.real/f1180.dat", std::make_exception_ptr(errors::OsError(ENOENT))),
         "Couldn't copy data.real/f1180.dat: A file or folder isn't there anymore"},
        {nested("Paper isn't available", std::make_exception_ptr(std::runtime_error("HTTP status 500"))),
         "Paper isn't available: HTTP status 500"},
        {std::make_exception_ptr(fs::filesystem_error("cannot create", "/a/b", std::make_error_code(std::errc::no_space_on_device))),
         "The disk is full"},
        {nested("Couldn't open the template file", os(EACCES, "t.zip")),
         "Couldn't open the template file: The launcher isn't allowed to use that file or folder"},
        {os(EXDEV, "x"), "A file couldn't be read or written"},
    };
    for (const auto& [failure, text] : cases) EXPECT_EQ(errors::shown(failure), text);
}

TEST(Files, DescriptorsKindsAndTimes) {
    const fs::path f = testkit::temp_root() / "f";
    testkit::write_file(f, "12345");
    // The number is kept outside the scope, to ask the system about it after its owner is gone.
    int raw = -1;
    {
        files::Fd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        raw = fd.get();
        files::Fd moved(std::move(fd));
        // A moved-from Fd owns nothing. If it kept the number, two destructors would close the
        // same descriptor.
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(moved.get(), raw);
        files::Fd assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.get(), raw);
        EXPECT_EQ(::fcntl(raw, F_GETFD), FD_CLOEXEC);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "closed when it went";
    files::Fd twice(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(twice.close(), 0);
    // The second close has nothing left to close and answers 0 as well.
    EXPECT_EQ(twice.close(), 0);
    EXPECT_FALSE(twice.valid());

    fs::last_write_time(f, std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(1'700'000'000'123'456'789ns)));
    fs::create_symlink(f, testkit::temp_root() / "link");
    fs::create_symlink("nowhere", testkit::temp_root() / "dangling");
    // stat looks through the link at the file: its size, kind and time. lstat below answers for
    // the link itself, which isn't a regular file.
    const auto st = files::stat(testkit::temp_root() / "link");
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->regular);
    EXPECT_EQ(st->size, 5u);
    // The nanoseconds below a millisecond are cut off: 1,700,000,000,123,456,789 ns become
    // 1,700,000,000,123 ms.
    EXPECT_EQ(st->modified_ms, 1'700'000'000'123u);
    EXPECT_EQ(st->modified, std::chrono::system_clock::time_point(1'700'000'000'123'456'789ns));
    const auto link = files::lstat(testkit::temp_root() / "link");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->link);
    EXPECT_FALSE(link->regular);

    // A link counts as what it leads to. One that leads nowhere is answered with false, like a
    // missing file, and not with an exception.
    const std::pair<fs::path, bool> regular[] = {
        {f, true}, {testkit::temp_root() / "link", true}, {testkit::temp_root(), false},
        {testkit::temp_root() / "dangling", false}, {testkit::temp_root() / "missing", false}};
    for (const auto& [p, want] : regular) EXPECT_EQ(files::is_regular(p), want) << p;
    EXPECT_EQ(files::modified_ms(testkit::temp_root() / "link"), 1'700'000'000'123u);
    // 0 stands for a time that can't be had, so callers can't tell it from the epoch itself.
    EXPECT_EQ(files::modified_ms(testkit::temp_root() / "dangling"), 0u);
    // Five seconds before 1970 would be a negative count. The result is unsigned, so it is held at
    // 0 and doesn't wrap to a huge number.
    fs::last_write_time(f, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(-5s)));
    EXPECT_EQ(files::modified_ms(f), 0u) << "before the epoch";
}

// A whole file comes back byte for byte whatever its size says: an empty one, one far past any
// buffer, a file of the kernel's whose size reads 0, a pipe; what can't be read throws its error.
TEST(Files, ReadGivesWholeFilesAndThrowsWhatCantBeRead) {
    const fs::path dir = testkit::temp_root();
    std::string big(300 * 1024 + 7, '\0');
    // The pattern repeats after 251 bytes, a prime, so it is out of step with buffers sized in
    // powers of two: a block lost, doubled or out of place changes the contents.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    const std::pair<std::string, std::string> cases[] = {{"empty", ""}, {"small", "one line\n"}, {"big", big}};
    for (const auto& [name, bytes] : cases) {
        testkit::write_file(dir / name, bytes);
        EXPECT_EQ(files::read(dir / name), bytes) << name;
    }
    const std::string status = files::read("/proc/self/status");
    EXPECT_TRUE(status.starts_with("Name:")) << "a size of 0 says nothing of the contents";
    EXPECT_NE(status.find("\nPid:"), std::string::npos);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The text is larger than a pipe holds by default, so writing it waits for the reader and
    // needs a thread of its own. Closing the end afterwards is what tells the reader that the
    // contents are over.
    std::thread writer([&] {
        EXPECT_EQ(files::write_all(ends[1], big), 0);
        ::close(ends[1]);
    });
    EXPECT_EQ(files::read(fmt::format("/proc/self/fd/{}", ends[0])), big);
    writer.join();
    ::close(ends[0]);

    // Answers the error number of the failed read, or 0 when the read went through.
    const auto error_of = [](const fs::path& p) {
        try {
            (void)files::read(p);
        } catch (const std::system_error& e) {
            return e.code().value();
        }
        return 0;
    };
    EXPECT_EQ(error_of(dir / "missing"), ENOENT);
    EXPECT_EQ(error_of(dir), EISDIR);
    EXPECT_EQ(files::try_read(dir / "missing"), std::nullopt);
}

// The bounded readers open regular files only, without waiting on a FIFO, and read no more
// than asked: a folder, a FIFO, a link to a device and a missing file each answer at once with
// their own error, a file one byte past the bound is refused, and a tail or head is only that.
TEST(Files, BoundedReadsTakeRegularFilesOnlyAndNoMoreThanTheirBound) {
    const fs::path dir = testkit::temp_root();
    const fs::path file = dir / "six", fifo = dir / "fifo", device = dir / "zero", missing = dir / "missing";
    testkit::write_file(file, "abcdef");
    // Nobody opens this FIFO for writing, so an ordinary open for reading would wait here without
    // end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/zero gives bytes for as long as it is read. The link to it has to be refused by the
    // kind of its target, since waiting for its end wouldn't finish.
    fs::create_symlink("/dev/zero", device);

    const auto error_of = [](const fs::path& p, std::uint64_t cap) {
        try {
            (void)files::read(p, cap);
        } catch (const std::system_error& e) {
            return e.code().value();
        }
        return 0;
    };
    const auto open_error = [](const fs::path& p, bool links) {
        const auto opened = files::open_regular(p, links);
        return opened ? 0 : opened.error();
    };
    // A folder has its own error, EISDIR, and the two other kinds that aren't regular files share
    // EINVAL. The bounded readers that answer with an optional result give none for these four.
    const std::pair<fs::path, int> refused[] = {{missing, ENOENT}, {dir, EISDIR}, {fifo, EINVAL}, {device, EINVAL}};
    for (const auto& [path, error] : refused) {
        EXPECT_EQ(error_of(path, 100), error) << path;
        EXPECT_EQ(open_error(path, true), error) << path;
        EXPECT_EQ(files::read_regular(path, 100), std::nullopt) << path;
        EXPECT_EQ(files::read_tail(path, 100), std::nullopt) << path;
        EXPECT_EQ(files::read_head(path, 100), std::nullopt) << path;
    }
    EXPECT_EQ(files::read_regular(missing, 100, true).error, ENOENT) << "missing told from unreadable";
    // The same path is EINVAL when links are followed, since then the device behind it is judged.
    // Here the link itself ends the attempt.
    EXPECT_EQ(open_error(device, false), ELOOP) << "a link not followed";

    // The bound is the largest size accepted: six bytes pass with 6 and are EFBIG with 5, instead
    // of being cut short.
    EXPECT_EQ(files::read(file, 6), "abcdef");
    EXPECT_EQ(error_of(file, 5), EFBIG);
    // Tail and head do cut: the last four bytes of six, or the first two below. A bound larger
    // than the file gives the whole file.
    EXPECT_EQ(files::read_tail(file, 4), "cdef");
    EXPECT_EQ(files::read_tail(file, 100), "abcdef");
    EXPECT_EQ(files::read_head(file, 2), "ab");
    EXPECT_EQ(files::read_head(file, 100), "abcdef");
}

// Writes to a full pipe block; a signal then breaks the write off (EINTR, or a short count once
// some bytes went in), and the rest must still go out in order.
TEST(Files, WriteAllGoesOnAfterSignalsAndShortWrites) {
    int ends[2];
    // Not blocking at first, so that filling the pipe ends with an error once it is full instead
    // of waiting for a reader.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const files::Fd in(ends[0]);
    files::Fd out(ends[1]);
    std::string filler;
    // Fills the pipe and remembers what went in, because the reader will get these bytes before
    // the payload. A write to a pipe of at most 4096 bytes goes in whole or not at all on Linux,
    // so a full chunk is recorded for each success.
    for (char chunk[4096] = {}; ::write(out.get(), chunk, sizeof chunk) > 0;) filler.append(chunk, sizeof chunk);
    ASSERT_EQ(::fcntl(out.get(), F_SETFL, 0), 0) << "blocking from here on";
    ASSERT_EQ(::fcntl(in.get(), F_SETFL, 0), 0);

    // Static because a signal handler is a plain function pointer: its lambda can't capture a
    // local variable.
    static std::atomic<int> signals{0};
    struct sigaction on_signal{}, before{};
    on_signal.sa_handler = [](int) { ++signals; };  // no SA_RESTART: the write is broken off
    ASSERT_EQ(::sigaction(SIGUSR1, &on_signal, &before), 0);
    // Far more than a pipe holds by default, so the writer has to wait for room many times. The
    // running alphabet makes a gap or a repeat visible.
    std::string payload(256 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    // The kernel's id of the writer thread, needed for its folder in /proc. It is 0 until the
    // thread has started, which the main thread waits for.
    std::atomic<pid_t> writer_tid{0};
    std::atomic<bool> done{false};
    int result = -1;
    // The writer's end closes when it is done, so a writer that gives up ends the reading too.
    std::thread writer([&, mine = std::move(out)] {
        writer_tid = static_cast<pid_t>(::gettid());
        result = files::write_all(mine.get(), payload);
        done = true;
    });
    // Tells whether the writer is blocked in its write. The state letter follows the command name,
    // which stands in parentheses and may contain some itself, so the last closing one is searched
    // for. "S" means sleeping.
    const auto sleeping = [&] {
        try {
            const auto stat = testkit::read_file(fmt::format("/proc/self/task/{}/stat", writer_tid.load()));
            return stat.substr(stat.rfind(')') + 2, 1) == "S";
        } catch (const std::exception&) {
            return false;  // gone
        }
    };
    while (writer_tid == 0) std::this_thread::yield();
    // Interrupted three times while it waits for room, then again now and then as the pipe drains.
    for (int round = 0; round < 3 && !done; ++round) {
        // Waits up to two seconds for the writer to block, so that the signal meets a write in
        // progress.
        for (int n = 0; n < 400 && !done && !sleeping(); ++n) std::this_thread::sleep_for(5ms);
        const int seen = signals;
        ::pthread_kill(writer.native_handle(), SIGUSR1);
        // Waits for the handler to run before the next round. Signals of the same number that are
        // still pending merge into one, and the count would then fall short of three.
        for (int n = 0; n < 400 && signals == seen; ++n) std::this_thread::sleep_for(1ms);
    }
    std::string got;
    char buffer[1000];
    while (got.size() < filler.size() + payload.size()) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        // An interrupted read isn't the end of the data, so it is tried again. A result of 0 means
        // the writer has closed its end, and the loop stops even if bytes are missing.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
        // True about once in 50,000 bytes, when a read has just carried the total past a multiple.
        // Reads take at most 1000 bytes, so the remainder is then below the buffer's size.
        if (got.size() % 50'000 < sizeof buffer) ::pthread_kill(writer.native_handle(), SIGUSR1);
    }
    writer.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_GE(signals.load(), 3);
    // Compared inside EXPECT_TRUE so that a failure doesn't print several hundred thousand
    // characters.
    EXPECT_TRUE(got == filler + payload) << "every byte once, in order";
}

// A file size limit cuts a write short, and the next one fails: the error comes back.
TEST(Files, WriteAllAnswersTheErrorOfTheWriteThatFailed) {
    const fs::path f = testkit::temp_root() / "limited";
    // The limit holds for a whole process, and a lowered hard limit can't be raised again without
    // privileges. A child takes it on, so the test program keeps its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Ten bytes, as soft and as hard limit. SIGXFSZ is ignored before this, since its default
        // action would kill the child before write could return the error.
        const rlimit limit{10, 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child's exit status carries the answer: 255 when the open failed, otherwise the
        // error number from write_all. _exit leaves at once, without running the exit handlers the
        // child shares with the test program.
        const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        ::_exit(fd < 0 ? 255 : files::write_all(fd, "0123456789abcdefghijklmnopqrstuvwxyz"));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The first write takes 10 of the 36 bytes without an error. Only the next one, for the
    // remaining 26, fails, so write_all must go on after a short count to learn the reason.
    EXPECT_EQ(WEXITSTATUS(status), EFBIG);
    EXPECT_EQ(testkit::read_file(f), "0123456789") << "the short write went in";

    const files::Fd read_only(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(files::write_all(read_only.get(), "x"), EBADF);
    // This descriptor can't be written to, as the line above shows, so 0 means that no write was
    // tried.
    EXPECT_EQ(files::write_all(read_only.get(), ""), 0) << "nothing to write: no call";
}

TEST(Tasks, RunCarriesResultsAndExceptions) {
    EXPECT_EQ(tasks::run([] { return 42; }).get(), 42);
    // The exception stays in the future and comes out of get, on the thread that asks for the
    // result.
    auto failing = tasks::run([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Tasks, PoolGrowsForBlockingWork) {
    // Every task blocks until all have started: a fixed-size pool would never finish.
    constexpr int N = 64;
    // Each task waits here until 64 have arrived, so the first can't finish before the last has a
    // thread to run on.
    std::latch all_started(N);
    std::vector<std::future<void>> done;
    for (int i = 0; i < N; ++i) done.push_back(tasks::run([&] { all_started.arrive_and_wait(); }));
    // Waits with a limit, so that a pool that stops growing is reported as a failure here.
    for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
}

TEST(Tasks, SpawnedPanicsReachThePanicHandler) {
    std::promise<std::string> got;
    // The handler gets the place where the task was spawned and the exception's text. The folder
    // is cut off, so that the expected text doesn't depend on where the sources lie.
    errors::set_panic_handler([&](const std::source_location& where, const std::string& msg) {
        got.set_value(fmt::format("{}:{}", fs::path(where.file_name()).filename().string(), msg));
    });
    tasks::spawn([] { throw std::runtime_error("lost task"); });
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), "kit_test.cpp:lost task");
    // The handler holds a reference to got, a local of this test, so it has to be taken out before
    // the test returns.
    errors::set_panic_handler(nullptr);
}

TEST(Tasks, CancelEndsWaitsEarlyAndStopsTimers) {
    tasks::Cancel c;
    const auto start = tasks::Clock::now();
    // The thread has its own copy of c, and cancelling that copy ends the sleep of the original:
    // copies share one flag.
    std::thread([c] {
        std::this_thread::sleep_for(20ms);
        c.cancel();
    }).detach();
    // sleep answers false when it was cut off and true when the time ran out. The check below
    // allows 5 of the 10 seconds, plenty for a busy machine and still proof of an early end.
    EXPECT_FALSE(c.sleep(10s));
    EXPECT_LT(tasks::Clock::now() - start, 5s);
    EXPECT_FALSE(c.sleep(1ms)) << "a cancelled flag stays cancelled";
    EXPECT_TRUE(tasks::Cancel().sleep(1ms));

    // Under load this thread may lose its core for longer than a timer's delay: the cancelled
    // timer is judged only when its cancel returned before its time, and the other is awaited.
    std::atomic<int> fired{0};
    constexpr auto DELAY = 100ms;
    const auto created = tasks::Clock::now();
    auto stopped = tasks::after(DELAY, [&] { ++fired; });
    stopped.cancel();
    const bool cancelled_in_time = tasks::Clock::now() - created < DELAY;
    // The handle returned is dropped at once and the timer still has to run, so dropping a handle
    // doesn't cancel it.
    tasks::after(10ms, [&] { fired += 10; });
    ASSERT_TRUE(testkit::eventually([&] { return fired >= 10; }));
    // Waits until three delays after the start, when the first timer would have run long ago if
    // its cancel had failed.
    std::this_thread::sleep_until(created + 3 * DELAY);
    if (cancelled_in_time) {
        EXPECT_EQ(fired, 10);
    }
}

TEST(Tasks, AStopReceiverCompletesOnASendOrADroppedSender) {
    // Asks once, without waiting, whether the receiver's descriptor can be read. That is how a
    // loop that polls other descriptors as well would learn of the stop.
    const auto readable = [](const tasks::StopReceiver& r) {
        pollfd p{r.fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    {
        auto [sender, receiver] = tasks::stop_channel();
        EXPECT_FALSE(receiver.completed());
        EXPECT_FALSE(readable(receiver));
        const auto start = tasks::Clock::now();
        EXPECT_FALSE(receiver.wait_for(30ms)) << "nothing sent yet";
        EXPECT_GE(tasks::Clock::now() - start, 30ms);
        // The sender moves into the thread, which sends and then drops it. The lambda is mutable
        // because send changes the captured sender.
        std::thread later([s = std::move(sender)]() mutable {
            std::this_thread::sleep_for(20ms);
            s.send();
        });
        EXPECT_TRUE(receiver.wait_for(10s));
        later.join();
        EXPECT_TRUE(receiver.completed());
        EXPECT_TRUE(readable(receiver)) << "and stays so for a poll beside a process";
        // Returns at once, since the receiver has already completed; receiving doesn't use up the
        // message.
        receiver.wait();
    }
    {
        // Declared outside the inner scope, so the receiver is still there when both senders are
        // gone.
        std::optional<tasks::StopReceiver> receiver;
        {
            auto [sender, r] = tasks::stop_channel();
            receiver.emplace(std::move(r));
            tasks::StopSender moved = std::move(sender);
            EXPECT_FALSE(receiver->completed()) << "a moved-from sender completes nothing";
        }
        EXPECT_TRUE(receiver->completed()) << "the sender was dropped unsent";
        EXPECT_TRUE(readable(*receiver));
    }
    {
        auto [first, first_rx] = tasks::stop_channel();
        auto [second, second_rx] = tasks::stop_channel();
        // first gives up its own channel, which completes as if the sender had been dropped, and
        // takes over that of second. second_rx therefore waits until first sends.
        first = std::move(second);
        EXPECT_TRUE(first_rx.completed()) << "a sender assigned over is dropped";
        EXPECT_FALSE(second_rx.completed());
        first.send();
        EXPECT_TRUE(second_rx.completed());
    }
}

TEST(WallTimes, Rfc3339WritesTheFractionInGroupsOfThreeOrUpToItsLastDigitThatIsntZero) {
    using namespace std::chrono;
    using timing::Fraction;
    const timing::Wall::time_point base{seconds(1'714'557'600)};  // 2024-05-01T10:00:00Z
    // The clock's own duration may be coarser than a nanosecond, so the conversion has to be
    // spelled out.
    const auto ns = [](std::int64_t n) { return duration_cast<timing::Wall::duration>(nanoseconds(n)); };
    struct Case {
        timing::Wall::duration offset;
        std::string grouped, trimmed;
    };
    // Grouped writes 0, 3, 6 or 9 digits, the fewest that lose nothing: 632,235,820 ns needs nine.
    // Trimmed drops the zeros at the end, so the same value has eight. Zeros at the front stay in
    // both, as for 7 ns. With no fraction the point goes too. The last two cases step back into
    // the second before, where the fraction still counts forward.
    const Case cases[] = {
        {0s, "2024-05-01T10:00:00+00:00", "2024-05-01T10:00:00+00:00"},
        {120ms, "2024-05-01T10:00:00.120+00:00", "2024-05-01T10:00:00.12+00:00"},
        {500ms, "2024-05-01T10:00:00.500+00:00", "2024-05-01T10:00:00.5+00:00"},
        {ns(123'456'000), "2024-05-01T10:00:00.123456+00:00", "2024-05-01T10:00:00.123456+00:00"},
        {ns(632'235'820), "2024-05-01T10:00:00.632235820+00:00", "2024-05-01T10:00:00.63223582+00:00"},
        {ns(100), "2024-05-01T10:00:00.000000100+00:00", "2024-05-01T10:00:00.0000001+00:00"},
        {ns(7), "2024-05-01T10:00:00.000000007+00:00", "2024-05-01T10:00:00.000000007+00:00"},
        {-1s, "2024-05-01T09:59:59+00:00", "2024-05-01T09:59:59+00:00"},
        {-1s + 10ms, "2024-05-01T09:59:59.010+00:00", "2024-05-01T09:59:59.01+00:00"},
    };
    for (const auto& c : cases) {
        // Without a second argument the fraction is grouped, so this line and the next must agree.
        EXPECT_EQ(timing::rfc3339(base + c.offset), c.grouped);
        EXPECT_EQ(timing::rfc3339(base + c.offset, Fraction::grouped), c.grouped);
        EXPECT_EQ(timing::rfc3339(base + c.offset, Fraction::trimmed), c.trimmed);
    }
}

TEST(WallTimes, LocalTextIsInTheLocalZone) {
    const char* was = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be good once setenv has
    // changed the variable.
    const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("TZ", "XST-5", 1);  // five hours east of UTC
    ::tzset();
    const std::time_t t = 1'714'557'600;  // 2024-05-01T10:00:00Z
    // 10:00 UTC and five hours make 15:00 on the same day.
    EXPECT_EQ(timing::local_text(t, "%Y-%m-%d_%H-%M-%S"), "2024-05-01_15-00-00");
    EXPECT_EQ(timing::local_time(t).tm_hour, 15);
    // Puts the zone back for the tests that follow, or removes the variable if there was none.
    // tzset afterwards makes the C library take up the change.
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
