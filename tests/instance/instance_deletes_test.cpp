// Deleting an instance (or uninstalling it) that holds another disk's folder, that lies on a
// disk that can't be written, or that something writes into at the same time.
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "core/files_hooks.hpp"
#include "core/paths.hpp"
#include "instance/content_run_state.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"
#include "support/mounts.hpp"
#include "support/testkit.hpp"
#include "world/worlds.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Mount;

// The last line of the launcher log, without its time.
std::string last_logged() {
    std::string last;
    std::istringstream in(testkit::log_text());
    // Empty lines are passed over, so the newline at the end of the log doesn't hide the last
    // message.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) last = line;
    // Cuts after the first "] ", so "[time] text" gives "text". A line without that mark comes
    // back whole, and an empty log gives an empty string.
    const auto end = last.find("] ");
    return end == std::string::npos ? last : last.substr(end + 2);
}

// Asks through the command, as the launcher's window would see it. value() throws on a refusal, so
// a failed command isn't mistaken for an instance that is gone.
bool instance_listed(const std::string& id) {
    const Json ids = testkit::call("instances_list").value();
    return std::find(ids.begin(), ids.end(), Json(id)) != ids.end();
}

// Both ways an instance folder goes as a whole, with the sentence each answers when some of it
// stays and the start of its log line.
struct WholeDelete {
    const char* command;
    Json args;
    std::string sentence;
    std::string logged;
};

std::vector<WholeDelete> whole_deletes(const std::string& id) {
    // The same id goes in as "id" for one command and as "mc" for the other. The log text stops
    // right before the reason, which each test appends for the case it sets up.
    return {
        {"instance_delete", {{"id", id}},
         "Couldn't delete everything in the instance folder. Close anything that uses it and try again.",
         fmt::format("Deleting instance {} failed: ", id)},
        {"uninstall", {{"mc", id}},
         fmt::format("Couldn't delete everything in the {} folder. Close anything that uses it (an open file or folder) "
                     "and try again.", id),
         fmt::format("Uninstall of {} failed: ", id)},
    };
}

TEST(InstanceDeletes, AMountInsideStaysWholeAndTheInstanceStaysListed) {
    const std::string id = "1.21@shots";
    const fs::path folder = paths::instance_dir(id);
    for (const Mount::Kind kind : {Mount::Kind::bind, Mount::Kind::tmpfs}) {
        for (const WholeDelete& d : whole_deletes(id)) {
            SCOPED_TRACE(fmt::format("{}, {}", Mount::name(kind), d.command));
            // Written anew in each pass, since the delete before has already taken mods/a.jar.
            testkit::write_file(folder / "instance.json", R"({"name":"Shots"})");
            testkit::write_file(folder / "mods" / "a.jar", "jar");
            auto mount = Mount::make(kind, folder / "screenshots", testkit::temp_root() / "source");
            // A machine that doesn't allow mounts skips the test, as nothing can be learned there.
            if (!mount) GTEST_SKIP() << mount.error();
            // Written only after the mount is made, so the files lie on the mounted disk and not
            // in the folder beneath it.
            testkit::write_file(folder / "screenshots" / "a.png", "png");
            testkit::write_file(folder / "screenshots" / "old" / "b.png", "old");

            EXPECT_EQ(testkit::refusal(testkit::call(d.command, d.args)), d.sentence);
            // mods/a.jar is gone while instance.json stays beside the mount. The delete takes what
            // it can but keeps the record, and the instance keeps its name in the list.
            EXPECT_EQ(testkit::tree(folder), (std::map<std::string, std::string>{{"instance.json", R"({"name":"Shots"})"},
                                                                                  {"screenshots/a.png", "png"},
                                                                                  {"screenshots/old/b.png", "old"}}));
            EXPECT_TRUE(instance_listed(id));
            EXPECT_EQ(last_logged(), d.logged + (folder / "screenshots").string() + " is a mount point and stays");
        }
        // The bind mount wrote its pictures through to this folder. It goes once both commands
        // have run, so the next kind starts without them.
        fs::remove_all(testkit::temp_root() / "source");
    }
}

TEST(InstanceDeletes, OnADiskThatCantBeWrittenTheLogSaysWhy) {
    const std::string id = "1.21@stuck";
    const fs::path instances = paths::data_dir() / "instances";
    testkit::write_file(paths::instance_dir(id) / "mods" / "a.jar", "jar");
    // Bound onto itself, the instances folder becomes a mount of its own. It can then be made
    // read-only while the log, outside it, can still be written. The jar has to be there before
    // that.
    auto mount = Mount::make(Mount::Kind::bind, instances, instances);
    if (!mount) GTEST_SKIP() << mount.error();
    if (auto ro = mount->read_only(); !ro) GTEST_SKIP() << ro.error();
    for (const WholeDelete& d : whole_deletes(id)) {
        EXPECT_EQ(testkit::refusal(testkit::call(d.command, d.args)), d.sentence) << d.command;
        // The reason is the system's own text for the error, not the sentence the user gets.
        EXPECT_EQ(last_logged(), d.logged + "Read-only file system");
        // Nothing was taken, so the second command meets the same folder as the first.
        EXPECT_EQ(testkit::read_file(paths::instance_dir(id) / "mods" / "a.jar"), "jar");
    }
}

// While something writes into the instance its delete is refused; a write that waited for the
// delete, or comes after it, makes nothing again. A main instance's folder is still made.
TEST(InstanceDeletes, WritersHoldTheFolderAndNoWriteBringsItBack) {
    const std::string id = "1.21@held";
    const fs::path folder = paths::instance_dir(id);
    testkit::write_file(folder / "instance.json", R"({"name":"Held"})");
    testkit::write_file(folder / "mods" / "a.jar", "jar");
    const fs::path picked = testkit::temp_root() / "picked" / "b.jar";
    testkit::write_file(picked, "b");
    const auto add = [&](const std::string& mc) {
        return testkit::call("mods_add_files", {{"mc", mc}, {"paths", Json::array({picked.string()})}});
    };
    {
        // Holds the instance until the end of this block. Without the braces it would still be
        // held further down, and the delete there would be refused too.
        const auto run = mods::content_run(id, tasks::Cancel{});  // a mod install in flight
        EXPECT_EQ(testkit::refusal(testkit::call("instance_delete", {{"id", id}})), "Held is busy. Try again when it's done.");
        EXPECT_EQ(testkit::read_file(folder / "mods" / "a.jar"), "jar");
    }

    // These two promises fix the order: removing tells the test that the delete has reached its
    // first removal, and go_on lets that removal continue.
    std::promise<void> removing;
    std::promise<void> go_on;
    auto released = go_on.get_future().share();
    bool first = true;
    files::test_hooks::before_remove([&](const fs::path&) {
        // exchange gives true once and false from then on, so only the first removal stops. A
        // second set_value on the same promise would throw.
        if (std::exchange(first, false)) {
            removing.set_value();
            released.wait();
        }
        return 0;
    });
    auto deleted = std::async(std::launch::async, [&] { return testkit::call("instance_delete", {{"id", id}}); });
    // Past this point the delete is under way, so the add below can't get in ahead of it.
    removing.get_future().wait();
    auto waiting = std::async(std::launch::async, [&] { return add(id); });
    // Still unfinished after 100 ms means the add waits; a refusal would have come back at once.
    // The delete can't end meanwhile, because it stands in the hook until go_on is set.
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    go_on.set_value();
    EXPECT_EQ(deleted.get(), commands::Answer(Json()));
    // The hook refers to locals of this test, so it's cleared before they go, and only after
    // deleted.get() has shown that the delete no longer calls it.
    files::test_hooks::before_remove({});
    EXPECT_EQ(testkit::refusal(waiting.get()), "That instance isn't there anymore.");
    // The add above was already waiting during the delete; this one starts after it. Both get the
    // same answer.
    EXPECT_EQ(testkit::refusal(add(id)), "That instance isn't there anymore.");
    // symlink_status doesn't follow links, so even a dangling link left at this path would fail
    // the check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));

    // "1.21" has no "@" part, so it's the main instance: after the uninstall an add makes its
    // folder again instead of being refused.
    testkit::write_file(paths::instance_dir("1.21") / "options.txt", "");
    ASSERT_EQ(testkit::call("uninstall", {{"mc", "1.21"}}), commands::Answer(Json()));
    EXPECT_TRUE(add("1.21").has_value());
    EXPECT_EQ(testkit::read_file(paths::instance_dir("1.21") / "mods" / "b.jar"), "b");
}

// A restore into a profile instance and the instance's delete a moment later: the delete waits
// for nothing and takes nothing half, so no folder of the instance is ever left behind.
TEST(InstanceDeletes, ARestoreRacingTheDeleteNeverLeavesAHalfInstance) {
    const std::string id = "1.21@race";
    const fs::path folder = paths::instance_dir(id);
    const auto make_instance = [&] {
        std::error_code ec;
        fs::remove_all(folder, ec);
        testkit::write_file(folder / "instance.json", R"({"name":"Race"})");
    };
    make_instance();
    // A fixed seed gives the same world on each run. Random bytes hardly compress, so the 80
    // regions of 64 KiB keep the archive near 5 MiB and the restore busy long enough to be met
    // halfway.
    std::mt19937 random(7);
    std::map<std::string, std::string> world{{"level.dat", "level"}};
    for (int i = 0; i < 80; ++i) {
        std::string bytes(64 * 1024, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        world[fmt::format("region/r.{}.0.mca", i)] = std::move(bytes);
    }
    for (const auto& [rel, bytes] : world) testkit::write_file(folder / "saves" / "W" / rel, bytes);
    const auto backup = testkit::call("world_backup", {{"mc", id}, {"folder", "W"}});
    ASSERT_TRUE(backup.has_value()) << testkit::refusal(backup);
    // Taken once and restored in each round, though make_instance clears the instance folder every
    // time.
    const std::string archive = backup.value()["file"];

    // Spread out so that the delete can arrive before, during or after the restore. Which one
    // happens depends on the machine, so both outcomes are accepted below.
    for (const int delay_ms : {0, 2, 5, 10, 20, 30, 40, 60}) {
        SCOPED_TRACE(fmt::format("delete {} ms after the restore", delay_ms));
        make_instance();
        auto restored = std::async(std::launch::async,
                                   [&] { return testkit::call("world_restore", {{"mc", id}, {"file", archive}}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        const auto deleted = testkit::call("instance_delete", {{"id", id}});
        // Both commands have ended before the disk is looked at.
        const auto restore = restored.get();
        // If the delete won, the folder is gone: the restore either finished first and its world
        // went too, or it was refused.
        if (deleted.has_value()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << testkit::names_in(folder).size();
            if (!restore.has_value()) {
                EXPECT_EQ(testkit::refusal(restore), "That instance isn't there anymore.");
            }
        } else {
            // If the restore held the instance, the delete is refused and the world must be
            // complete.
            EXPECT_EQ(testkit::refusal(deleted), "Race is busy. Try again when it's done.");
            ASSERT_TRUE(restore.has_value()) << testkit::refusal(restore);
            // Compared inside EXPECT_TRUE, so a difference prints the short sentence and not
            // megabytes of region bytes.
            EXPECT_TRUE(testkit::tree(folder / "saves" / "W") == world) << "the restored world isn't whole";
        }
    }
}

}  // namespace
