// Deleting a hosted server, or restoring one, when its folder holds another disk's folder, lies
// on a disk that can't be written, or is being backed up.
#include <gtest/gtest.h>

#include "core/files_tree.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_kit.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"
#include "support/mounts.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::Mount;

// The two tests of a failing delete expect this one sentence whatever stood in the way; the cause
// is looked up in the log.
constexpr const char* SERVER_NOT_ALL_DELETED =
    "Couldn't delete everything in the server folder. Close anything that uses it and try again.";

// The stopped server "srv" with a world.
class ServerDeletes : public hostkit::Hosting {
protected:
    void SetUp() override {
        hostkit::Hosting::SetUp();
        hostkit::add_server("srv");
        testkit::write_file(folder / "world" / "level.dat", "level");
        testkit::write_file(folder / "server.properties", "motd=x\n");
    }
    // Initialized while the fixture is constructed, after its base class but before SetUp, so
    // server_dir must already give the test's own path by then.
    const fs::path folder = hosting::server_dir("srv");

    static bool listed() {
        const Json servers = testkit::call("hosting_list").value();
        return std::any_of(servers.begin(), servers.end(), [](const Json& s) { return s["id"] == "srv"; });
    }
};

TEST_F(ServerDeletes, AMountInsideStaysWholeAndTheServerStaysListed) {
    for (const Mount::Kind kind : {Mount::Kind::bind, Mount::Kind::tmpfs}) {
        SCOPED_TRACE(Mount::name(kind));
        // The second round reuses the server that the first failed delete left behind. A mount
        // that can't be made skips the rest of the test, with the kinds still to come.
        auto mount = Mount::make(kind, folder / "world" / "region", testkit::temp_root() / Mount::name(kind));
        if (!mount) GTEST_SKIP() << mount.error();
        testkit::write_file(folder / "world" / "region" / "r.0.0.mca", "r0");

        EXPECT_EQ(testkit::refusal(testkit::call("hosting_delete", {{"id", "srv"}})), SERVER_NOT_ALL_DELETED);
        // The map is exact, so it also shows that the delete went on around the mount:
        // server.properties and world/level.dat are gone. The record has to stay, because the list
        // is built from it.
        EXPECT_EQ(testkit::tree(folder), (std::map<std::string, std::string>{{"quarven-server.json", hostkit::record_text()},
                                                                             {"world/region/r.0.0.mca", "r0"}}));
        EXPECT_TRUE(listed());
        EXPECT_NE(testkit::log_text().find(fmt::format("Deleting hosted server srv failed: {} is a mount point and stays\n",
                                                       (folder / "world" / "region").string())),
                  std::string::npos);
        // Gives the next round a file beside the mount to delete. server.properties isn't put
        // back, and the map doesn't expect it in either round.
        testkit::write_file(folder / "world" / "level.dat", "level");
    }
}

TEST_F(ServerDeletes, OnADiskThatCantBeWrittenTheLogSaysWhy) {
    const fs::path servers = folder.parent_path();
    // Binding the folder onto itself makes it a mount point of its own, so the next step can turn
    // just this folder read-only and not the disk around it.
    auto mount = Mount::make(Mount::Kind::bind, servers, servers);
    if (!mount) GTEST_SKIP() << mount.error();
    if (auto ro = mount->read_only(); !ro) GTEST_SKIP() << ro.error();
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_delete", {{"id", "srv"}})), SERVER_NOT_ALL_DELETED);
    EXPECT_NE(testkit::log_text().find("Deleting hosted server srv failed: Read-only file system\n"), std::string::npos);
    EXPECT_EQ(testkit::read_file(folder / "world" / "level.dat"), "level");
}

// A backup in the making holds the folder: the delete is refused and removes nothing.
TEST_F(ServerDeletes, ABackupInTheMakingKeepsTheDeleteAway) {
    {
        // The hold lasts as long as backing_up does. The block ends it, and the same delete then
        // succeeds, which shows that nothing else was in its way.
        const auto backing_up = files::share_folder(folder, tasks::Cancel{});
        ASSERT_TRUE(backing_up);
        EXPECT_EQ(testkit::refusal(testkit::call("hosting_delete", {{"id", "srv"}})),
                  "My Server is busy. Try again when it's done.");
        EXPECT_EQ(testkit::read_file(folder / "world" / "level.dat"), "level");
        EXPECT_TRUE(listed());
    }
    EXPECT_EQ(testkit::call("hosting_delete", {{"id", "srv"}}), commands::Answer(Json()));
    EXPECT_FALSE(fs::exists(folder));
}

// A restore would set the old world aside with the mount in it: it leaves the world as it is.
TEST_F(ServerDeletes, ARestoreDoesntSetAMountAside) {
    auto mount = Mount::make(Mount::Kind::tmpfs, folder / "world" / "region");
    if (!mount) GTEST_SKIP() << mount.error();
    testkit::write_file(folder / "world" / "region" / "r.0.0.mca", "mine");
    // The archive carries other contents for both files, one of them under the mount, so a restore
    // that replaced either would show in the two reads below.
    fixtures::write_zip(folder / "backups" / "old.zip", {{"world/level.dat", "old level"}, {"world/region/r.0.0.mca", "old"}});

    EXPECT_EQ(testkit::refusal(testkit::call("hosting_backup_restore", {{"id", "srv"}, {"file", "old.zip"}})),
              "Couldn't replace the server's files.");
    EXPECT_EQ(testkit::read_file(folder / "world" / "region" / "r.0.0.mca"), "mine");
    EXPECT_EQ(testkit::read_file(folder / "world" / "level.dat"), "level");
    // No entry with this prefix may be left in the server folder once the restore is refused.
    for (const std::string& name : testkit::names_in(folder)) EXPECT_FALSE(name.starts_with(".restore-")) << name;
    EXPECT_NE(testkit::log_text().find(fmt::format("Restore of hosted server srv: {} is a mount point and stays\n",
                                                   (folder / "world" / "region").string())),
              std::string::npos);
}

}  // namespace
