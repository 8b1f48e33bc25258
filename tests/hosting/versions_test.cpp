#include <gtest/gtest.h>

#include <atomic>

#include "hosting/hosting_install.hpp"
#include "hosting/hosting_kit.hpp"
#include "support/calls.hpp"
#include "support/fake_server.hpp"
#include "support/loader_fakes.hpp"
#include "support/log_lines.hpp"
#include "support/server_vendors.hpp"
#include "support/standin_game.hpp"

namespace {

using namespace std::chrono_literals;
using fake::Reply;
using fake::ServerVendors;
using Versions = std::vector<std::string>;

constexpr const char* VERSIONS_FAILED = "Couldn't load the Minecraft versions for that server type. Check your internet connection.";
constexpr const char* VERSIONS_MANIFEST = "/meta/mc/game/version_manifest_v2.json";

class VersionsTest : public hostkit::Hosting {
protected:
    void SetUp() override {
        hostkit::Hosting::SetUp();
        hosting::test_hooks::clear_versions();
    }
    void TearDown() override {
        hosting::test_hooks::clear_versions();
        hostkit::Hosting::TearDown();
    }
};

TEST_F(VersionsTest, EachTypeListsItsReleasesNewestFirstOnce) {
    fake::GameVersions games;
    fake::LoaderServices loaders;
    ServerVendors vendors;
    games.server.on("GET", VERSIONS_MANIFEST,
                    Reply::json({{"versions", Json::array({{{"id", "1.21"}, {"type", "release"}},
                                                           {{"id", "1.21.10"}, {"type", "release"}},
                                                           {{"id", "24w14a"}, {"type", "snapshot"}},
                                                           {{"id", "1.21.9"}, {"type", "Release"}},
                                                           {{"id", "1.21-pre1"}, {"type", "release"}},
                                                           {{"id", 5}, {"type", "release"}},
                                                           {{"id", "1.21.1"}, {"type", "release"}}})}}));
    fake::neoforge_list(loaders.server, {"21.1.77", "21.1.78", "21.0.1-beta", "20.4.237", "x.y"});

    const std::pair<const char*, Versions> cases[] = {
        {"vanilla", {"1.21.10", "1.21.1", "1.21"}},
        {"fabric", {"1.21.10", "1.21.9", "1.21.1"}},
        {"paper", {"1.21.10", "1.21.9", "1.21.1", "1.21", "1.20.6"}},
        {"purpur", {"1.21.10", "1.21.1", "1.21", "1.20.6"}},
        {"neoforge", {"1.21.1", "1.21", "1.20.4"}},
    };
    for (const auto& [loader, expected] : cases) {
        const auto answer = testkit::call("hosting_versions", {{"loader", loader}});
        ASSERT_TRUE(answer.has_value()) << loader << ": " << testkit::refusal(answer);
        EXPECT_EQ(answer->get<Versions>(), expected) << loader;
    }
    for (const char* bad : {"Vanilla", "forge", ""})
        EXPECT_EQ(testkit::refusal(testkit::call("hosting_versions", {{"loader", bad}})), "Unknown server type.") << bad;
}

TEST_F(VersionsTest, ListsAreKeptTenMinutesAndFailuresNotAtAll) {
    ServerVendors vendors;
    testkit::FakeClock clock;
    const auto now = clock.now();
    std::atomic<int> phase = 0;  // 0 no "versions", 1 failing, 2 one version
    vendors.server.on("GET", ServerVendors::purpur_project_path(), [&phase](const fake::Request&) {
        if (phase == 0) return Reply::json({{"builds", Json::array()}});
        if (phase == 1) return Reply::status_only(503);
        return Reply::json({{"versions", {"1.21"}}});
    });

    EXPECT_EQ(hosting::versions("purpur", now), Versions{});
    clock.advance(599s);
    EXPECT_EQ(hosting::versions("purpur", now), Versions{});
    EXPECT_EQ(vendors.server.count(ServerVendors::purpur_project_path()), 1u);

    clock.advance(1s);
    phase = 1;
    EXPECT_EQ(testkit::failure_of([&] { hosting::versions("purpur", now); }), VERSIONS_FAILED);
    phase = 2;
    const auto asked = vendors.server.count(ServerVendors::purpur_project_path());
    EXPECT_GE(asked, 2u);
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "hosting_versions purpur: "), 1u);
    // Nothing was stored: the next call asks again.
    EXPECT_EQ(hosting::versions("purpur", now), Versions{"1.21"});
    EXPECT_EQ(hosting::versions("purpur", now), Versions{"1.21"});
    EXPECT_EQ(vendors.server.count(ServerVendors::purpur_project_path()), asked + 1);
}

}  // namespace
