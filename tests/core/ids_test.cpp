// Random identifiers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/ids.hpp"

namespace {

TEST(Ids, UuidV4IsThirtyTwoLowerHexDigitsWithItsVersionAndVariant) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = ids::uuid_v4_hex();
        ASSERT_EQ(id.size(), 32u) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        // Without hyphens, digit 12 is the version; digit 16 starts with the variant bits 10, so
        // it is 8, 9, a or b.
        EXPECT_EQ(id[12], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
        seen.insert(id);
    }
    // A repeated identifier would leave the set smaller.
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
