// The one-pass reader: the same field lists as the tree reader, and its own rules for
// numbers, texts and nesting.
#include <gtest/gtest.h>

#include "core/jsonpull.hpp"
#include "core/jsonutil.hpp"

namespace {

using jsonpull::Kind;

struct Size {
    std::uint32_t width = 0;
    std::optional<std::uint32_t> height;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("width", &Size::width, jsonutil::Rule::required),
                                                    jsonutil::field("height", &Size::height, jsonutil::Rule::skip_none));
};

// Shot and the Size inside it share one JSON object, so width and height sit beside name. The two
// defaulted texts show what a read touched: derived must keep its default, while kept must be
// replaced when its key is given.
struct Shot {
    std::string name;
    Size size;
    std::vector<std::string> tags;
    std::string derived = "worked out";
    std::string kept = "default";
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("name", &Shot::name, jsonutil::Rule::required), jsonutil::flat(&Shot::size),
        jsonutil::field("tags", &Shot::tags), jsonutil::field("derived", &Shot::derived, jsonutil::Rule::write_only),
        jsonutil::field("kept", &Shot::kept, jsonutil::Rule::read_only));
};

// Runs f and hands back the kind of the jsonpull::Error it throws. When nothing is thrown,
// ADD_FAILURE has already failed the test, so the malformed returned after it can't make a case
// expecting malformed pass. An exception of another type isn't caught here.
Kind kind_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const jsonpull::Error& e) {
        return e.kind;
    }
    ADD_FAILURE() << "no failure";
    return Kind::malformed;
}

TEST(JsonPull, ReadsThroughTheSameFieldListAsTheTreeReader) {
    const std::string text = R"({"tags":["a"],"width":3,"name":"n","derived":"ignored","kept":"k","height":4})";
    const auto pulled = jsonpull::read<Shot>(text);
    const auto tree = jsonutil::read<Shot>(jsonutil::parse(text));
    // Both results are written back to JSON for the comparison. A read-only field isn't written,
    // so a difference in kept wouldn't show here and is checked on its own below.
    EXPECT_EQ(Json(pulled), Json(tree));
    EXPECT_EQ(pulled.derived, "worked out") << "a written-only field isn't read";
    EXPECT_EQ(pulled.kept, "k");
    EXPECT_EQ(pulled.size.height, 4u);

    // A flat member's keys are checked like the record's own.
    EXPECT_EQ(kind_of([] { jsonpull::read<Shot>(R"({"name":"n"})"); }), Kind::missing_key);
    EXPECT_EQ(kind_of([] { jsonpull::read<Shot>(R"({"name":"n","width":1,"width":2})"); }), Kind::duplicate_key);
    // One derived is a number and the other a list, though the member is a text: neither the type
    // nor the repetition is looked at for a write-only field.
    EXPECT_EQ(jsonpull::read<Shot>(R"({"name":"n","width":1,"derived":1,"derived":[]})").size.width, 1u)
        << "keys it doesn't read are skipped, twice too";
}

TEST(JsonPull, WholeNumbersAndLiterals) {
    // The magnitude here is one more than the largest int64, so this value can't be had by reading
    // a positive int64 and negating it.
    EXPECT_EQ(jsonpull::read<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(jsonpull::read<std::int64_t>("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(jsonpull::read<std::uint8_t>(" 255 "), 255u);
    // A minus sign alone doesn't rule out an unsigned target: negative zero is still zero.
    EXPECT_EQ(jsonpull::read<std::uint64_t>("-0"), 0u);
    EXPECT_EQ(jsonpull::read<std::vector<std::optional<bool>>>("[true,null,false]"),
              (std::vector<std::optional<bool>>{true, std::nullopt, false}));
    EXPECT_EQ(jsonpull::read<std::optional<bool>>("null"), std::nullopt);
    // The kinds tell apart where reading stops. A well-formed value that doesn't fit the target is
    // wrong_type; text that ends too early is end_of_input; a character that can't stand there is
    // malformed. "01" is a complete 0 with a 1 left over, hence trailing. "nul" and "nulL" fail as
    // literals before the string target matters, while a whole null reaches the type check.
    const std::pair<std::function<void()>, Kind> cases[] = {
        {[] { jsonpull::read<std::int64_t>("9223372036854775808"); }, Kind::wrong_type},
        {[] { jsonpull::read<std::int64_t>("-9223372036854775809"); }, Kind::wrong_type},
        {[] { jsonpull::read<std::uint8_t>("256"); }, Kind::wrong_type},
        {[] { jsonpull::read<std::uint64_t>("99999999999999999999999"); }, Kind::wrong_type},
        {[] { jsonpull::read<std::int32_t>("1.0"); }, Kind::wrong_type},
        {[] { jsonpull::read<std::int32_t>("2E-1"); }, Kind::wrong_type},
        {[] { jsonpull::read<std::int32_t>("true"); }, Kind::wrong_type},
        {[] { jsonpull::read<std::int32_t>("01"); }, Kind::trailing},
        {[] { jsonpull::read<std::int32_t>("-"); }, Kind::end_of_input},
        {[] { jsonpull::read<std::int32_t>("1."); }, Kind::end_of_input},
        {[] { jsonpull::read<std::string>("nul"); }, Kind::end_of_input},
        {[] { jsonpull::read<std::string>("nulL"); }, Kind::malformed},
        {[] { jsonpull::read<std::string>("null"); }, Kind::wrong_type},
        {[] { jsonpull::read<bool>("True"); }, Kind::malformed},
        {[] { jsonpull::read<std::vector<int>>("[1,]"); }, Kind::malformed},
        {[] { jsonpull::read<std::vector<int>>("[1 2]"); }, Kind::malformed},
        {[] { jsonpull::read<std::vector<int>>(""); }, Kind::end_of_input},
    };
    // The index goes into the message because the cases hold functions, which have no readable
    // form of their own.
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(kind_of(cases[i].first), cases[i].second) << "case " << i;
}

TEST(JsonPull, TextsAreUnescapedAndValidUtf8) {
    // The last two escapes are one surrogate pair: 0xd83d gives 0x3d << 10 = 0xf400, 0xde00 gives
    // 0x200, and with 0x10000 added the sum is U+1F600.
    EXPECT_EQ(jsonpull::read<std::string>(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"), "a\"\\/\b\f\n\r\t\u00e9\U0001F600");
    EXPECT_EQ(jsonpull::read<std::string>("\"caf\xc3\xa9 \xf0\x9f\x98\x80\""), "caf\xc3\xa9 \xf0\x9f\x98\x80");
    // Escaped keys are compared after unescaping.
    EXPECT_EQ(jsonpull::read<Shot>(R"({"n\u0061me":"x","width":1})").name, "x");
    // The texts of skipped values are only scanned.
    EXPECT_EQ(jsonpull::read<Shot>("{\"name\":\"x\",\"width\":1,\"other\":\"\xff\"}").name, "x");
    // The byte cases are a byte UTF-8 doesn't use, an overlong form of U+0000, an encoded
    // surrogate, a code point past U+10FFFF and a three-byte sequence cut off by the closing
    // quote. Surrogates written as escapes are malformed instead when they stand alone or in the
    // wrong order, as is a raw line break inside a text.
    const std::pair<const char*, Kind> cases[] = {
        {"\"\xff\"", Kind::invalid_utf8},           {"\"\xc0\x80\"", Kind::invalid_utf8},
        {"\"\xed\xa0\x80\"", Kind::invalid_utf8},   {"\"\xf4\x90\x80\x80\"", Kind::invalid_utf8},
        {"\"\xe2\x82\"", Kind::invalid_utf8},       {R"("\ud800")", Kind::malformed},
        {R"("\udc00\ud800")", Kind::malformed},     {R"("\x")", Kind::malformed},
        {R"("\u12g4")", Kind::malformed},           {"\"a\nb\"", Kind::malformed},
        {"\"abc", Kind::end_of_input},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(kind_of([t = text] { jsonpull::read<std::string>(t); }), kind) << text;
    // The bad key isn't one of Shot's, yet it fails, unlike the skipped value above: a key has to
    // be decoded before it can be compared with the field names.
    EXPECT_EQ(kind_of([] { jsonpull::read<Shot>("{\"na\xffme\":1}"); }), Kind::invalid_utf8) << "keys are checked too";
}

TEST(JsonPull, NestingHasOneLimitForReadAndSkippedValues) {
    // The brackets add depth levels to the one of the surrounding object. MAX_DEPTH - 1 of them
    // therefore reach the limit exactly, and MAX_DEPTH of them pass it by one.
    const auto nested = [](std::size_t depth) {
        return R"({"name":"x","width":1,"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    // The record is one level; its skipped value may hold the rest.
    EXPECT_EQ(jsonpull::read<Shot>(nested(jsonutil::MAX_DEPTH - 1)).name, "x");
    EXPECT_EQ(kind_of([&] { jsonpull::read<Shot>(nested(jsonutil::MAX_DEPTH)); }), Kind::too_deep);
    using Lists = std::vector<std::vector<std::vector<int>>>;
    EXPECT_EQ(jsonpull::read<Lists>("[[[1]],[]]").size(), 2u);
}

TEST(JsonPull, MapsKeepTheLaterOfTwoEqualKeys) {
    // A map takes a repeated key where a record refuses it with duplicate_key: "a" is first 1,
    // then overwritten with 3.
    const auto m = jsonpull::read<std::map<std::string, int>>(R"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(m, (std::map<std::string, int>{{"a", 3}, {"b", 2}}));
    EXPECT_EQ(kind_of([] { jsonpull::read<std::map<std::string, int>>(R"({"a":1,"b":"2"})"); }), Kind::wrong_type);
}

enum class PullShade { light, dark };
// The unnamed parameter only selects the overload for this enum. The order of the pairs is also
// the order in which an error lists the accepted texts.
constexpr std::array<std::pair<PullShade, std::string_view>, 2> json_texts(PullShade) {
    return {{{PullShade::light, "light"}, {PullShade::dark, "dark"}}};
}

TEST(JsonPull, EnumsReadAsOneOfTheirTexts) {
    EXPECT_EQ(jsonpull::read<std::vector<PullShade>>(R"(["dark","light"])"), (std::vector<PullShade>{PullShade::dark, PullShade::light}));
    try {
        jsonpull::read<std::map<std::string, PullShade>>("{\"a\": \"Dark\"}");
        // Without this line a read that accepts "Dark" would pass the test silently, since the
        // expectations stand in the catch block.
        ADD_FAILURE() << "no failure";
    } catch (const jsonpull::Error& e) {
        EXPECT_EQ(e.kind, Kind::wrong_type);
        // Column 7 is the opening quote of the value: the brace, the three characters of the key,
        // the colon and the space take columns 1 to 6.
        EXPECT_STREQ(e.what(), "unknown variant `Dark`, expected one of `light`, `dark` (key `a`) at line 1 column 7");
    }
    EXPECT_EQ(kind_of([] { jsonpull::read<PullShade>("1"); }), Kind::wrong_type);
}

enum class PullTint { warm, other };
// One pair for two enumerators: other has no text of its own and stands for whatever isn't listed.
constexpr std::array<std::pair<PullTint, std::string_view>, 1> json_texts(PullTint) {
    return {{{PullTint::warm, "warm"}}};
}

TEST(JsonPull, OpenEnumsReadAnyText) {
    const auto tints = jsonpull::read<std::vector<jsonutil::OpenEnum<PullTint>>>(R"(["warm","Cold"])");
    ASSERT_EQ(tints.size(), 2u);
    EXPECT_EQ(tints[0], PullTint::warm);
    // An unlisted text reads as other but keeps its spelling, so both halves are compared.
    EXPECT_EQ(std::pair(tints[1].value(), tints[1].text()), std::pair(PullTint::other, std::string_view("Cold")));
    EXPECT_EQ(kind_of([] { jsonpull::read<jsonutil::OpenEnum<PullTint>>("1"); }), Kind::wrong_type);
}

TEST(JsonPull, RawValuesAreKeptAsReadAndRealsTakeAnyNumber) {
    // The number cases sit at the edges of the integer types: u is 2^64 - 1, the largest unsigned
    // value, and big is one more, so it becomes a float. A fraction or an exponent makes a float
    // too, even when the value is whole, as in 1.0 and 2e3.
    const Json v = jsonpull::read<Json>(R"({"u":18446744073709551615,"i":-9223372036854775808,"f":1.0,"e":2e3,
        "big":18446744073709551616,"s":"\u00e9","a":[true,null,{}],"k":1,"k":2,"z":0})");
    EXPECT_TRUE(v["u"].is_number_unsigned());
    EXPECT_EQ(v["u"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_TRUE(v["i"].is_number_integer() && !v["i"].is_number_unsigned());
    EXPECT_TRUE(v["f"].is_number_float());
    EXPECT_TRUE(v["e"].is_number_float());
    EXPECT_TRUE(v["big"].is_number_float());
    EXPECT_EQ(v.dump(), "{\"u\":18446744073709551615,\"i\":-9223372036854775808,\"f\":1.0,\"e\":2000.0,"
                        "\"big\":1.8446744073709552e+19,\"s\":\"\u00e9\",\"a\":[true,null,{}],\"k\":2,\"z\":0}")
        << "the later of two equal keys stays, at the first one's place";
    // The opening and closing brackets balance at MAX_DEPTH + 1, so the depth is the one thing
    // wrong with this text.
    EXPECT_EQ(kind_of([] { jsonpull::read<Json>("[" + std::string(jsonutil::MAX_DEPTH, '[') + std::string(jsonutil::MAX_DEPTH + 1, ']')); }),
              Kind::too_deep);
    EXPECT_EQ(kind_of([] { jsonpull::read<Json>("[\"\xff\"]"); }), Kind::invalid_utf8);
    // Too large for a double is refused, while too small, as in 1e-400 below, is rounded to zero.
    EXPECT_EQ(kind_of([] { jsonpull::read<Json>("1e999"); }), Kind::wrong_type);

    EXPECT_EQ(jsonpull::read<double>("-12.5e1"), -125.0);
    EXPECT_EQ(jsonpull::read<double>("1e-400"), 0.0) << "too small is the nearest double";
    EXPECT_EQ(jsonpull::read<std::optional<double>>("null"), std::nullopt);
    EXPECT_EQ(kind_of([] { jsonpull::read<double>(R"("1")"); }), Kind::wrong_type);
    EXPECT_EQ(kind_of([] { jsonpull::read<double>("01"); }), Kind::trailing);
}

}  // namespace
