#include <gtest/gtest.h>

#include <algorithm>

#include "core/mcversion.hpp"
#include "core/paths.hpp"
#include "core/timing.hpp"
#include "support/testkit.hpp"

namespace {

using Strings = std::vector<std::string>;

// Release times as Mojang's manifest gives them.
const std::vector<std::pair<std::string, std::string>> RELEASES = {
    {"26.1", "2026-03-24T12:11:04+00:00"},          {"26.1-snapshot-1", "2025-12-16T12:42:29+00:00"},
    {"1.21.11", "2025-12-09T12:23:30+00:00"},       {"25w14craftmine", "2025-04-01T15:50:09+00:00"},
    {"1.21", "2024-06-13T08:24:03+00:00"},          {"1.20.5", "2024-04-23T11:54:12+00:00"},
    {"24w14a", "2024-04-03T11:49:39+00:00"},        {"20w14infinite", "2020-04-01T12:47:08+00:00"},
    {"1.0", "2011-11-17T22:00:00+00:00"},           {"b1.7.3", "2011-07-07T22:00:00+00:00"},
};

mcversion::Order order_of(const std::vector<std::pair<std::string, std::string>>& releases) {
    std::vector<std::pair<std::string, std::int64_t>> times;
    for (const auto& [id, released] : releases) times.emplace_back(id, *timing::parse_millis(released));
    return mcversion::Order(std::move(times));
}

TEST(VersionOrder, ReleaseTimesWhereTheManifestKnowsAnId) {
    const auto order = order_of(RELEASES);
    // Ids the manifest doesn't know sit after the newest it knows at or below them by
    // compare_mc: a later 1.21.x and an unknown weekly snapshot after 1.21.11, a newer
    // numbering at the top, a text without digits at the bottom.
    const Strings oldest_first = {"custom", "b1.7.3", "1.0", "20w14infinite", "24w14a", "1.20.5", "1.21", "25w14craftmine",
                                  "1.21.11", "1.21.12", "25w50a", "26.1-snapshot-1", "26.1", "26.3"};
    Strings sorted(oldest_first.rbegin(), oldest_first.rend());
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) { return order.compare(a, b) < 0; });
    EXPECT_EQ(sorted, oldest_first);

    // A consistent ranking over every pair and triple, so any sort may use it.
    for (const auto& a : oldest_first)
        for (const auto& b : oldest_first) {
            EXPECT_TRUE(order.compare(a, b) == (0 <=> order.compare(b, a))) << a << " " << b;
            for (const auto& c : oldest_first) {
                const bool chained = order.compare(a, b) <= 0 && order.compare(b, c) <= 0;
                EXPECT_TRUE(!chained || order.compare(a, c) <= 0) << a << " " << b << " " << c;
            }
        }

    // Without release times it is compare_mc.
    const mcversion::Order plain;
    EXPECT_TRUE(plain.compare("20w14infinite", "1.21.11") > 0);
    EXPECT_TRUE(plain.compare("b1.7.3", "1.0") > 0);
    EXPECT_TRUE(plain.compare("1.020", "1.20") == 0);
}

TEST(VersionOrder, TheOrderOfTheManifestKeptOnDisk) {
    EXPECT_TRUE(mcversion::order()->compare("20w14infinite", "1.21.11") > 0) << "no manifest kept yet";
    auto releases = RELEASES;
    releases.emplace_back("rd-132211", "");
    mcversion::remember(releases);
    const std::string kept = testkit::read_file(mcversion::manifest_cache_file());
    EXPECT_EQ(mcversion::manifest_cache_file(), paths::data_dir() / "version-manifest-cache.json");
    EXPECT_TRUE(kept.starts_with(R"({"versions":[{"id":"26.1","releaseTime":"2026-03-24T12:11:04+00:00"},)")) << kept;
    EXPECT_EQ(kept.find("rd-132211"), std::string::npos);
    EXPECT_TRUE(mcversion::order()->compare("20w14infinite", "1.21.11") < 0);

    // The same list again leaves the file alone.
    testkit::set_second(mcversion::manifest_cache_file(), 1000);
    mcversion::remember(releases);
    const auto written = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(mcversion::manifest_cache_file()));
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(written).time_since_epoch().count(), 1000);

    // A damaged file orders as compare_mc does.
    testkit::write_file(mcversion::manifest_cache_file(), R"({"versions":[{"id":"20w14infinite")");
    EXPECT_TRUE(mcversion::order()->compare("20w14infinite", "1.21.11") > 0);
}

}  // namespace
