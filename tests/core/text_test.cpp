#include <gtest/gtest.h>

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
}

TEST(Text, ControlCharacters) {
    const std::pair<char32_t, bool> cases[] = {{0x00, true}, {0x09, true}, {0x1F, true}, {0x20, false}, {0x7E, false},
                                               {0x7F, true}, {0x85, true}, {0x9F, true}, {0xA0, false}, {0x2028, false}};
    for (const auto& [c, control] : cases) EXPECT_EQ(text::is_control(c), control) << static_cast<unsigned>(c);
}

}  // namespace
