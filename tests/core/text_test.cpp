#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace {

// Limits on user texts count characters (scalar values), so a cut never splits one.
TEST(Text, CountingAndCuttingByCharacters) {
    const std::string mixed = "a\u00e9\u65e5\U0001F600b";  // 1, 2, 3, 4 and 1 bytes
    EXPECT_EQ(text::scalar_count(mixed), 5u);
    EXPECT_EQ(text::scalar_count("\xff\xfe"), 2u);  // a byte that isn't UTF-8 is one
    EXPECT_EQ(text::scalar_count(""), 0u);
    const std::pair<std::size_t, std::string> firsts[] = {
        {0, ""}, {1, "a"}, {2, "a\u00e9"}, {4, "a\u00e9\u65e5\U0001F600"}, {5, mixed}, {50, mixed}};
    for (const auto& [n, out] : firsts) EXPECT_EQ(text::first_scalars(mixed, n), out) << n;
    EXPECT_EQ(text::last_scalars(mixed, 2), "\U0001F600b");
    EXPECT_EQ(text::last_scalars(mixed, 9), mixed);
    // Bounded by bytes: the cut falls before a character that would pass the bound.
    const std::pair<std::size_t, std::string> bytes[] = {
        {0, ""}, {2, "a"}, {3, "a\u00e9"}, {9, "a\u00e9\u65e5"}, {10, "a\u00e9\u65e5\U0001F600"}, {11, mixed}, {50, mixed}};
    for (const auto& [n, out] : bytes) EXPECT_EQ(text::first_bytes(mixed, n), out) << n;
    EXPECT_EQ(text::first_bytes("a\xff\xfe", 2), "a\xff");  // a byte that isn't UTF-8 is one
}

TEST(Text, ControlCharacters) {
    const std::pair<char32_t, bool> cases[] = {{0x00, true}, {0x09, true}, {0x1F, true}, {0x20, false}, {0x7E, false},
                                               {0x7F, true}, {0x85, true}, {0x9F, true}, {0xA0, false}, {0x2028, false}};
    for (const auto& [c, control] : cases) EXPECT_EQ(text::is_control(c), control) << static_cast<unsigned>(c);
}

// File names, header names and hashes compare this way: only A-Z meet a-z, so neighbours in
// the code table ("@" and "`", "[" and "{") and other scripts stay apart.
TEST(Text, AsciiCaseInsensitiveComparisons) {
    const std::tuple<std::string, std::string, bool> equal[] = {
        {"Fabric", "fABRIC", true}, {"", "", true},   {"a", "", false},          {"abc", "abcd", false},
        {"@", "`", false},          {"[", "{", false}, {"\u00c4", "\u00e4", false}, {"\u212a", "k", false},
        {"A\xff", "a\xff", true},
    };
    for (const auto& [a, b, same] : equal) {
        EXPECT_EQ(text::equal_ci(a, b), same) << a << " / " << b;
        EXPECT_EQ(text::equal_ci(b, a), same) << b << " / " << a;
    }
    EXPECT_TRUE(text::starts_with_ci("HTTPS://host", "https:"));
    EXPECT_FALSE(text::starts_with_ci("http", "https:"));
    EXPECT_TRUE(text::ends_with_ci("Mod.JAR", ".jar"));
    EXPECT_FALSE(text::ends_with_ci("jar", ".jar"));
    EXPECT_FALSE(text::ends_with_ci("mod.jar.disabled", ".jar"));
}

// The mod list sorts by this: full mappings, not one character for one.
TEST(Text, LowerCasingIsFullUnicodeInNoParticularLanguage) {
    const std::pair<std::string, std::string> cases[] = {
        {"İ", "i̇"},                          // capital I with dot: two characters
        {"ΟΔΟΣ", "οδος"},  // a final sigma
        {"ΣA", "σa"},                         // not final
        {"K", "k"},                                // Kelvin sign
        {"Mod Menu ÉTÉ", "mod menu été"},
        {"", ""},
        {"a\xff" "B", "a\uFFFDb"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(text::lower(in), out) << in;
}

TEST(Text, SplittingAtNul) {
    using Parts = std::vector<std::string_view>;
    const std::pair<std::string, Parts> cases[] = {
        {std::string(), Parts{}},
        {std::string("java\0", 5), Parts{"java"}},
        {std::string("java\0-cp\0a b\0", 13), Parts{"java", "-cp", "a b"}},
        {std::string("a\0\0b", 4), Parts{"a", "", "b"}},
        {std::string("a\0\0", 3), Parts{"a", ""}},
        {std::string("no end"), Parts{"no end"}},
    };
    for (const auto& [raw, parts] : cases) EXPECT_EQ(text::split_nul(raw), parts) << raw;
}

TEST(Text, APathShownAsTextKeepsItsBytesAndMarksThoseThatArentUtf8) {
    EXPECT_EQ(text::path_text(std::filesystem::path("/saves/Welt \u00e4/level.dat")), "/saves/Welt \u00e4/level.dat");
    EXPECT_EQ(text::path_text(std::filesystem::path("/saves/a\xff" "b")), "/saves/a\uFFFDb");
}

// Java writes a character beyond U+FFFF as two surrogate halves of 3 bytes each; only such a
// pair is read as more than lossy_utf8 reads.
TEST(Text, JavasModifiedUtf8JoinsSurrogatePairs) {
    const std::string high = "\xed\xa0\xbd", low = "\xed\xb8\x80";  // U+D83D, U+DE00: U+1F600
    const std::string three = "\uFFFD\uFFFD\uFFFD";
    const std::pair<std::string, std::string> cases[] = {
        {"Caf\u00e9 " + high + low + " Base", "Caf\u00e9 \U0001F600 Base"},
        {high + low + high + low, "\U0001F600\U0001F600"},
        {"\xed\xaf\xbf\xed\xbf\xbf", "\U0010FFFF"},
        {"\U0001F600", "\U0001F600"},               // already UTF-8
        {high + " " + low, three + " " + three},      // apart
        {low + high, three + three},                  // the wrong order
        {high, three},                                // cut after the first half
        {high + "\xed\xb8", three + "\uFFFD\uFFFD"},  // the second half cut short
        {high + high + low, three + "\U0001F600"},
        {"a\xc0\x80" "b", "a\uFFFD\uFFFDb"},  // Java's NUL stays invalid
        {"\xff" + high + low + "\xfe", "\uFFFD\U0001F600\uFFFD"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::lossy_java_utf8(in), out) << testing::PrintToString(in);
}

}  // namespace
