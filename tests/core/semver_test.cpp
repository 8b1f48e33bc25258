// Semantic versions: read strictly, and told apart in every part, as the updater offers.
#include <gtest/gtest.h>

#include "core/semver.hpp"

TEST(Semver, ReadsOnlyWellFormedVersions) {
    const auto v = semver::parse("1.20.3-beta.1+build.05");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (semver::Version{1, 20, 3, "beta.1", "build.05"}));
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.x",
                            "v1.2.3", "1.2.3 ", "-1.2.3", "1.2.3+a_b"})
        EXPECT_FALSE(semver::parse(bad)) << bad;
}

TEST(Semver, DiffersInAnyPartLowerVersionsToo) {
    const auto running = *semver::parse("0.7.32");
    const std::pair<const char*, bool> cases[] = {
        {"0.7.32", false}, {"0.7.31", true}, {"0.7.33", true}, {"0.8.32", true},
        {"1.7.32", true},  {"0.7.32-rc.1", true}, {"0.7.32+1", true}};
    for (const auto& [text, differs] : cases) EXPECT_EQ(semver::differs(*semver::parse(text), running), differs) << text;
}
