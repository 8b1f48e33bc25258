// The content sources an instance already has, as the picks mark them.
#include <gtest/gtest.h>

#include <algorithm>

#include "instance/mods_managed.hpp"
#include "instance/packs.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"

namespace {

using Strings = std::vector<std::string>;

const std::string PICKS_MC = "1.21.1";

TEST(PicksInstalled, PicksInstalledJoinsModSourcesAndPackSlugs) {
    // "both" is a managed mod source here and a shader slug below, so the joined answer has to
    // name it once.
    mods::save_managed(PICKS_MC, {{{.source = "sodium", .file = "sodium.jar", .kind = "optimization"},
                             {.source = "both", .file = "b.jar", .kind = "user-launcher"}}});
    packs::record_added(PICKS_MC, "shader", "x.zip", "both", "", std::nullopt);
    packs::record_added(PICKS_MC, "resourcepack", "y.zip", "cf:42", "", std::nullopt);
    auto answer = testkit::call("picks_installed", {{"mc", PICKS_MC}});
    ASSERT_TRUE(answer) << answer.error();
    Strings got = answer->get<Strings>();
    // Sorted first, so the test doesn't depend on the order of the answer.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Strings{"both", "cf:42", "sodium"}));
    // An instance with neither record gives an empty array rather than null or an error.
    answer = testkit::call("picks_installed", {{"mc", "1.20@empty"}});
    EXPECT_EQ(*answer, Json::array());
}

}  // namespace
