// Deleting a world that holds another disk's folder, or that lies on a disk that can't be
// written.
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "support/calls.hpp"
#include "support/mounts.hpp"
#include "support/testkit.hpp"
#include "world/world_kit.hpp"
#include "world/worlds.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::Mount;

// Both tests work on this one instance, and its name reappears in the log lines they expect.
constexpr const char* DELETE_MC = "1.21@pack";
// The player gets this one sentence whatever the cause. The cause itself goes to the log, so each
// test checks both.
constexpr const char* NOT_ALL_DELETED =
    "Couldn't delete everything in the world folder. Close anything that uses it and try again.";

std::vector<std::string> listed_folders() {
    std::vector<std::string> out;
    const Json worlds = testkit::call("worlds_list", {{"mc", DELETE_MC}}).value();
    for (const auto& w : worlds) out.push_back(w["folder"]);
    return out;
}

// Runs the same deletion with a bind mount and with a tmpfs over the world's region folder. The
// world's own data may go, but what lies on the other disk has to survive.
TEST(WorldDeletes, AMountInsideAWorldStaysWholeAndTheWorldKeepsItsName) {
    for (const Mount::Kind kind : {Mount::Kind::bind, Mount::Kind::tmpfs}) {
        SCOPED_TRACE(Mount::name(kind));
        const fs::path saves = worlds::saves_dir(DELETE_MC);
        const fs::path w = saves / "W";
        testkit::write_file(w / "level.dat", "not read");
        testkit::write_file(w / "data" / "raids.dat", "raids");
        auto mount = Mount::make(kind, w / "region", testkit::temp_root() / Mount::name(kind));
        if (!mount) GTEST_SKIP() << mount.error();
        // Written after mounting, so these files land on the mounted disk and not in the folder
        // beneath it.
        testkit::write_file(w / "region" / "r.0.0.mca", "r0");
        testkit::write_file(w / "region" / "deep" / "r.1.0.mca", "r1");

        EXPECT_EQ(testkit::refusal(testkit::call("world_delete", {{"mc", DELETE_MC}, {"folder", "W"}})), NOT_ALL_DELETED);
        // Only data/raids.dat is gone: the deletion had begun, yet level.dat is still there and
        // the folder still counts as a world.
        EXPECT_EQ(testkit::tree(w), (std::map<std::string, std::string>{
                                        {"level.dat", "not read"}, {"region/deep/r.1.0.mca", "r1"}, {"region/r.0.0.mca", "r0"}}));
        EXPECT_EQ(testkit::names_in(saves), std::vector<std::string>{"W"});  // nothing set aside
        EXPECT_EQ(listed_folders(), std::vector<std::string>{"W"});
        EXPECT_EQ(worldkit::log_lines().back(),
                  fmt::format("Deleting {}/W failed: {} is a mount point and stays", DELETE_MC, (w / "region").string()));
    }
}

TEST(WorldDeletes, OnADiskThatCantBeWrittenTheLogSaysWhy) {
    const fs::path instances = paths::data_dir() / "instances";
    const fs::path w = worlds::saves_dir(DELETE_MC) / "W";
    testkit::write_file(w / "level.dat", "level");
    testkit::write_file(w / "region" / "r.0.0.mca", "r0");
    // Binding the folder onto itself makes it a mount of its own, which can turn read-only without
    // touching the rest of the disk. The world has to be written before that.
    auto mount = Mount::make(Mount::Kind::bind, instances, instances);
    if (!mount) GTEST_SKIP() << mount.error();
    if (auto ro = mount->read_only(); !ro) GTEST_SKIP() << ro.error();

    EXPECT_EQ(testkit::refusal(testkit::call("world_delete", {{"mc", DELETE_MC}, {"folder", "W"}})), NOT_ALL_DELETED);
    EXPECT_EQ(worldkit::log_lines().back(), fmt::format("Deleting {}/W failed: Read-only file system", DELETE_MC));
    // Nothing was removed, not even in part.
    EXPECT_EQ(testkit::tree(w), (std::map<std::string, std::string>{{"level.dat", "level"}, {"region/r.0.0.mca", "r0"}}));
}

}  // namespace
