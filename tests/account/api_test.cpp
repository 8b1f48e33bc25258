#include <gtest/gtest.h>

#include <algorithm>

#include "account/api.hpp"

namespace {

TEST(CompareMc, OrdersByDigitRuns) {
    const std::string nines(20, '9');  // beyond 64 bits: counts as 0
    const std::tuple<std::string, std::string, std::strong_ordering> cases[] = {
        {"1.20.1", "1.20", std::strong_ordering::greater},
        {"1.21", "1.9", std::strong_ordering::greater},
        {"1.21", "1.21.0", std::strong_ordering::less},
        {"1.020", "1.20", std::strong_ordering::equal},
        {"1.21.1", "1.21-pre1", std::strong_ordering::equal},
        {"1.21-rc1", "1.21", std::strong_ordering::greater},
        {"24w14a", "1.20.5", std::strong_ordering::greater},
        {"26.1", "1.21.11", std::strong_ordering::greater},
        {"b1.7.3", "1.0", std::strong_ordering::greater},
        {"", "snapshots", std::strong_ordering::equal},
        {"", "0", std::strong_ordering::less},
        {nines, "0", std::strong_ordering::equal},
        {"18446744073709551615", "18446744073709551614", std::strong_ordering::greater},
        {"18446744073709551616", "1", std::strong_ordering::less},
        {"0000000000000000000000001", "1", std::strong_ordering::equal},
        {"1.\u00e92", "1.2", std::strong_ordering::equal},
    };
    for (const auto& [a, b, order] : cases) {
        EXPECT_TRUE(api::compare_mc(a, b) == order) << a << " vs " << b;
        EXPECT_TRUE(api::compare_mc(b, a) == 0 <=> order) << b << " vs " << a;
    }
}

TEST(CompareMc, SortsVersionLists) {
    std::vector<std::string> v{"1.9", "1.20.1", "24w14a", "1.20", "b1.7.3", "1.21"};
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return api::compare_mc(a, b) < 0; });
    EXPECT_EQ(v, (std::vector<std::string>{"b1.7.3", "1.9", "1.20", "1.20.1", "1.21", "24w14a"}));
}

}  // namespace
