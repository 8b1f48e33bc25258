// The snapshot before updates, its undo, and the guards both share.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <map>
#include <set>
#include <thread>

#include "content/updates_snapshot.hpp"
#include "core/commands.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/timing.hpp"
#include "instance/mods_managed.hpp"
#include "launch/state.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "support/calls.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/process.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::log_text;
using testkit::read_file;
using testkit::refusal;
using testkit::write_file;
using fake::Reply;

// Exercises the snapshot of an instance's content that precedes updates, and the undo that
// restores it. A test seeds a small instance tree, takes a snapshot into `.quarven-rollback`,
// seals it with a `when` file, alters the live files and then checks what undo brings back,
// refuses or waits for. Take, seal, change, undo is the order that matters, since an unsealed
// snapshot can't be undone. The hooks, the wall clock, the launch flags and the `UPDATING` flag
// belong to the whole process, so tests must leave them cleared. The last tests cover the start-up
// sweep of half-written files and the holder of the flag.
const std::string SNAPSHOT_MC = "1.21.1@upd";
const std::string OTHER = "1.21.1@other";

fs::path dir() {
    return paths::instance_dir(SNAPSHOT_MC);
}
// The snapshot sits inside the instance folder itself, so code that walks the instance has to step
// around it. Below it are `mods`, `resourcepack`, `shader`, `files` and the `when` file.
fs::path rollback() {
    return dir() / ".quarven-rollback";
}

// A snapshot as an update run leaves it once it has changed a file.
void take_sealed() {
    // Taking alone leaves no `when`, and undo would refuse such a snapshot; the seal is what makes
    // it usable.
    updates::take_snapshot(SNAPSHOT_MC);
    updates::seal_snapshot(SNAPSHOT_MC);
}

// Every entry under the instance folder but the snapshot: relative path -> content ("/" for a
// folder).
std::map<std::string, std::string> live_state() {
    // Comparing two of these maps catches added, missing and changed files in one check. It sees
    // names and content but not inodes, so tests about links use `fs::equivalent` instead.
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(dir())) {
        const std::string rel = entry.path().lexically_relative(dir()).generic_string();
        // The walk still descends into the snapshot; the prefix test drops the folder and all that
        // lies beneath it by relative path.
        if (rel.starts_with(".quarven-rollback")) continue;
        state[rel] = entry.is_directory() ? "/" : read_file(entry.path());
    }
    return state;
}

// One level deep, with subfolders listed by name as well. A missing folder makes the iterator
// throw, so it can't pass for an empty one.
std::set<std::string> snapshot_names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The lambda keeps its own copy of `ms`, because the clock is read long after this function has
// returned.
void set_now_ms(std::int64_t ms) {
    timing::set_wall_clock([ms] { return timing::Wall::time_point(std::chrono::milliseconds(ms)); });
}

// The seeded tree covers an enabled mod, a disabled one and a jar in a subfolder. It leaves out
// `shaderpacks` and `options.txt` on purpose of coverage: tests rely on both being absent when the
// snapshot is taken.
class Snapshot : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir() / "mods" / "a.jar", "a1");
        write_file(dir() / "mods" / "b.jar.disabled", "b1");
        write_file(dir() / "mods" / "sub" / "inner.jar", "inner");
        write_file(dir() / "resourcepacks" / "r.zip", "r1");
        write_file(dir() / ".quarven-mods.json", R"({"files":[]})");
        write_file(dir() / "config" / "iris.properties", "shaderPack=x.zip\n");
        // The odd 123 ms at the end would be lost if the time were stored in whole seconds.
        set_now_ms(1'700'000'000'123);
    }
    // Several hooks capture a test's locals by reference. One left in place would be called by the
    // next test with dangling references, and a leftover launch flag would make its undo refuse.
    void TearDown() override {
        updates::test_hooks::before_link = nullptr;
        updates::test_hooks::before_copy = nullptr;
        updates::test_hooks::before_restore = nullptr;
        updates::test_hooks::restore_step = nullptr;
        timing::set_wall_clock({});
        launch::BUSY = false;
        launch::RUNNING = false;
        launch::set_current(std::nullopt);
    }
};

TEST_F(Snapshot, LinksTheContentFilesAndCopiesTheInstanceFilesBeforeItsTime) {
    std::vector<std::string> copied;
    // The hook sees each instance file just before it is copied, which gives both the order of the
    // copies and a moment to check that no time exists yet.
    updates::test_hooks::before_copy = [&](const fs::path& from) {
        EXPECT_FALSE(fs::exists(rollback() / "when")) << "the time is written last";
        copied.push_back(from.lexically_relative(dir()).generic_string());
    };
    updates::take_snapshot(SNAPSHOT_MC);
    EXPECT_FALSE(fs::exists(rollback() / "when")) << "not sealed until a file changes";
    // The folders are already in place here, yet the answer is null: `when` decides whether there
    // is a snapshot to undo.
    EXPECT_EQ(testkit::call("updates_undo_info", {{"mc", SNAPSHOT_MC}}), commands::Answer(Json(nullptr)));
    updates::seal_snapshot(SNAPSHOT_MC);

    EXPECT_EQ(snapshot_names_in(rollback() / "mods"), (std::set<std::string>{"a.jar", "b.jar.disabled"})) << "no subfolders";
    EXPECT_EQ(snapshot_names_in(rollback() / "resourcepack"), std::set<std::string>{"r.zip"});
    EXPECT_TRUE(fs::is_directory(rollback() / "shader")) << "no shaderpacks folder gives an empty one";
    EXPECT_TRUE(fs::is_empty(rollback() / "shader"));
    // The snapshot names its folders in the singular, `resourcepack` for the live `resourcepacks`.
    // A copy with equal bytes would fail this check, since `equivalent` holds only for the same
    // file on disk.
    for (const auto& [kept, live] : {std::pair{"mods/a.jar", "mods/a.jar"}, std::pair{"mods/b.jar.disabled", "mods/b.jar.disabled"},
                                     std::pair{"resourcepack/r.zip", "resourcepacks/r.zip"}})
        EXPECT_TRUE(fs::equivalent(rollback() / kept, dir() / live)) << kept << " shares its inode with the live file";

    EXPECT_EQ(copied, (std::vector<std::string>{".quarven-mods.json", "config/iris.properties"})) << "missing ones skipped";
    EXPECT_EQ(read_file(rollback() / "files" / "config" / "iris.properties"), "shaderPack=x.zip\n");
    // These files need an inode of their own: a later write in place to the live file would
    // otherwise change the snapshot too.
    EXPECT_FALSE(fs::equivalent(rollback() / "files" / ".quarven-mods.json", dir() / ".quarven-mods.json"));
    EXPECT_EQ(read_file(rollback() / "when"), "1700000000123");
}

TEST_F(Snapshot, AFailedLinkFallsBackToACopyAndAFailedCopyEndsIt) {
    // Stands in for a file system that can't make hard links. The bytes must still arrive, only
    // under a separate inode.
    updates::test_hooks::before_link = [](const fs::path& p) { throw std::runtime_error("no link for " + p.string()); };
    take_sealed();
    EXPECT_FALSE(fs::equivalent(rollback() / "mods" / "a.jar", dir() / "mods" / "a.jar"));
    EXPECT_EQ(read_file(rollback() / "mods" / "a.jar"), "a1");

    updates::test_hooks::before_copy = [](const fs::path&) { throw std::runtime_error("disk full"); };
    // The earlier snapshot was sealed, so the missing `when` below also shows that a failed retake
    // doesn't leave the old time standing over half-replaced content.
    EXPECT_EQ(testkit::failure_of([] { updates::take_snapshot(SNAPSHOT_MC); }), "disk full");
    EXPECT_FALSE(fs::exists(rollback() / "when")) << "an incomplete snapshot has no time";
}

TEST_F(Snapshot, ASecondSnapshotReplacesTheFirst) {
    take_sealed();
    fs::remove(dir() / "mods" / "a.jar");
    write_file(dir() / "mods" / "c.jar", "c1");
    set_now_ms(1'700'000'000'999);
    take_sealed();
    // The exact set matters: had the second snapshot been merged into the first, `a.jar` would
    // still be listed and undo would bring back a mod the user no longer had.
    EXPECT_EQ(snapshot_names_in(rollback() / "mods"), (std::set<std::string>{"b.jar.disabled", "c.jar"}));
    EXPECT_EQ(read_file(rollback() / "when"), "1700000000999");
}

TEST_F(Snapshot, TheUndoPutsTheFoldersBackAsTheyWere) {
    take_sealed();
    write_file(dir() / "mods" / "a-2.jar", "a2");  // an update moved in, the old one removed
    fs::remove(dir() / "mods" / "a.jar");
    fs::remove(dir() / "mods" / "b.jar.disabled");
    write_file(dir() / "resourcepacks" / "new.zip", "n");
    write_file(dir() / ".quarven-mods.json", R"({"files":[{"source":"a","file":"a-2.jar"}]})");
    write_file(dir() / "options.txt", "lang:de_de\n");  // there was none at snapshot time

    ASSERT_EQ(testkit::call("updates_undo", {{"mc", SNAPSHOT_MC}}), commands::Answer(Json(nullptr)));
    // Undo has to work in both directions: `a.jar` and `b.jar.disabled` return, while `a-2.jar`
    // goes because the snapshot doesn't hold it. `sub` was never part of the snapshot, so its
    // absence there must not count as a reason to remove it.
    EXPECT_EQ(snapshot_names_in(dir() / "mods"), (std::set<std::string>{"a.jar", "b.jar.disabled", "sub"}));
    EXPECT_EQ(read_file(dir() / "mods" / "a.jar"), "a1");
    EXPECT_EQ(read_file(dir() / "mods" / "sub" / "inner.jar"), "inner") << "a subfolder stays";
    EXPECT_EQ(snapshot_names_in(dir() / "resourcepacks"), std::set<std::string>{"r.zip"});
    EXPECT_TRUE(fs::is_directory(dir() / "shaderpacks")) << "the restore creates it";
    EXPECT_EQ(read_file(dir() / ".quarven-mods.json"), R"({"files":[]})");
    EXPECT_EQ(read_file(dir() / "options.txt"), "lang:de_de\n") << "not in the snapshot: left as it is now";
    // A successful undo uses the snapshot up, which is why the info command answers null again.
    EXPECT_FALSE(fs::exists(rollback()));
    EXPECT_EQ(testkit::call("updates_undo_info", {{"mc", SNAPSHOT_MC}}), commands::Answer(Json(nullptr)));
    EXPECT_FALSE(updates::UPDATING);
}

TEST_F(Snapshot, TheInstanceFilesComeBackWholeUnderTheirLocks) {
    write_file(dir() / "options.txt", "lang:en_us\n");
    take_sealed();
    write_file(dir() / "options.txt", "lang:de_de\n");
    const fs::path options = dir() / "options.txt";
    // This second name keeps the old inode reachable. If undo wrote into `options.txt` in place,
    // `reader` would change to en_us as well.
    fs::create_hard_link(options, dir() / "reader");  // someone still reading the replaced file

    // Declared outside the block so that the lock is released before this future is destroyed. The
    // destructor of a `std::async` future waits for its thread, which would hang if that thread
    // were still waiting for the lock.
    std::future<commands::Answer> undo;
    {
        const files::PathLock hold(options);
        undo = std::async(std::launch::async, [] { return testkit::call("updates_undo", {{"mc", SNAPSHOT_MC}}); });
        EXPECT_EQ(undo.wait_for(150ms), std::future_status::timeout) << "waits for the file's lock";
    }
    ASSERT_EQ(undo.get(), commands::Answer(Json(nullptr)));
    EXPECT_EQ(read_file(options), "lang:en_us\n");
    EXPECT_EQ(read_file(dir() / "reader"), "lang:de_de\n") << "a new file renamed into place, not a rewrite";
}

TEST_F(Snapshot, AnIncompleteSnapshotIsRefusedWithEverythingLiveUntouched) {
    // Each entry damages a snapshot that was complete and sealed, so the refusal comes from that
    // one defect.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"no time", [] { fs::remove(rollback() / "when"); }},
        {"a time that isn't one", [] { write_file(rollback() / "when", "soon"); }},
        {"no shader folder", [] { fs::remove_all(rollback() / "shader"); }},
    };
    for (const auto& [label, spoil] : cases) {
        take_sealed();
        spoil();
        // The live tree now differs from the snapshot in both directions. A restore that began
        // before noticing the damage would drop `added.jar` or bring `r.zip` back, and the
        // comparison would show it.
        write_file(dir() / "mods" / "added.jar", "x");
        fs::remove(dir() / "resourcepacks" / "r.zip");
        const auto before = live_state();
        EXPECT_EQ(refusal(testkit::call("updates_undo", {{"mc", SNAPSHOT_MC}})), "Couldn't put the old files back.") << label;
        EXPECT_EQ(live_state(), before) << label;
        EXPECT_NE(log_text().find("Undoing an update failed: "), std::string::npos) << label;
        EXPECT_FALSE(updates::UPDATING) << label;
        // Puts the live tree back to the fixture's state; the next round's `take_sealed` replaces
        // the damaged snapshot.
        fs::remove(dir() / "mods" / "added.jar");
        write_file(dir() / "resourcepacks" / "r.zip", "r1");
    }
}

TEST_F(Snapshot, AFailedRestoreIsLoggedWithItsCause) {
    take_sealed();
    // The user gets one general sentence, while the exception's own text goes to the log, so the
    // cause is checked there.
    updates::test_hooks::before_restore = [] { throw std::runtime_error("the disk went away"); };
    EXPECT_EQ(refusal(testkit::call("updates_undo", {{"mc", SNAPSHOT_MC}})), "Couldn't put the old files back.");
    EXPECT_NE(log_text().find("Undoing an update failed: the disk went away"), std::string::npos);
    EXPECT_FALSE(updates::UPDATING);
}

TEST_F(Snapshot, UndoInfoReadsTheTimeAsAnInteger) {
    EXPECT_EQ(testkit::call("updates_undo_info", {{"mc", SNAPSHOT_MC}}), commands::Answer(Json(nullptr))) << "no snapshot";
    // Surrounding whitespace and a single sign are accepted, anything else that isn't a whole
    // number gives null. The 64-bit limits are tried from both sides: 9223372036854775807 is
    // returned as it is, and one more gives null instead of wrapping or being clamped.
    const std::pair<std::string, Json> cases[] = {
        {"123\n", 123},   {"+5", 5},    {"-5", -5},        {"abc", nullptr},
        {"", nullptr},    {"+-5", nullptr}, {" 7 ", 7},    {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", nullptr},   {"-9223372036854775808", INT64_MIN}, {"1.5", nullptr},
    };
    for (const auto& [text, answer] : cases) {
        // `when` is the sole content of the snapshot here, so the info command doesn't check the
        // folders that undo itself insists on.
        write_file(rollback() / "when", text);
        EXPECT_EQ(testkit::call("updates_undo_info", {{"mc", SNAPSHOT_MC}}), commands::Answer(answer)) << '"' << text << '"';
    }
    // `..` would lead out of the instance's own folder, so both commands must reject it as a
    // version key.
    for (const char* command : {"updates_undo_info", "updates_undo"})
        EXPECT_EQ(refusal(testkit::call(command, {{"mc", ".."}})), "That doesn't look like a Minecraft version.");
}

TEST_F(Snapshot, TheUndoGivesWayToInstallsAndGames) {
    struct Case {
        const char* label;
        bool busy, running;
        std::optional<std::string> current;
        const char* answer;  // null: it proceeds
    };
    // While `RUNNING` is false, a set `BUSY` blocks undo whichever instance it is for. Once the
    // game runs, only the current instance matters: OTHER is refused in the first row but proceeds
    // in the last.
    const Case cases[] = {
        {"an install of another instance", true, false, OTHER, "Wait until the game has started or the install is done, then try again."},
        {"an install with no key yet", true, false, std::nullopt, "Wait until the game has started or the install is done, then try again."},
        {"this instance's launch", true, false, SNAPSHOT_MC, "Wait until the game has started or the install is done, then try again."},
        {"this instance's game", true, true, SNAPSHOT_MC, "Close the game first, then update."},
        {"another instance's game", true, true, OTHER, nullptr},
    };
    for (const Case& c : cases) {
        // Taken anew each round, because a case that proceeds consumes the snapshot.
        take_sealed();
        launch::BUSY = c.busy;
        launch::RUNNING = c.running;
        launch::set_current(c.current);
        const auto got = testkit::call("updates_undo", {{"mc", SNAPSHOT_MC}});
        if (c.answer) {
            EXPECT_EQ(refusal(got), c.answer) << c.label;
            EXPECT_TRUE(fs::exists(rollback() / "when")) << c.label;
            // The guard is also called directly, since updates share it; it must throw the same
            // text that the command returns.
            EXPECT_EQ(testkit::failure_of([&] { updates::check_not_busy(SNAPSHOT_MC); }), c.answer) << c.label;
        } else {
            EXPECT_EQ(got, commands::Answer(Json(nullptr))) << c.label;
            EXPECT_FALSE(fs::exists(rollback())) << c.label;
        }
    }
}

TEST_F(Snapshot, ASecondUndoDuringASlowOneIsRefused) {
    take_sealed();
    std::promise<void> release;
    std::promise<void> started;
    // Holds the first undo at a point where it has claimed the flag but restored nothing.
    // `share()` makes the future copyable, so the lambda can be copied into the hook. A second
    // call of the hook would throw at `set_value`, so the refused undos must stop before reaching
    // it.
    updates::test_hooks::before_restore = [&, waited = release.get_future().share()] {
        started.set_value();
        waited.wait();
    };
    auto first = std::async(std::launch::async, [] { return testkit::call("updates_undo", {{"mc", SNAPSHOT_MC}}); });
    // Without this wait the second undo could start first and take the flag itself.
    started.get_future().wait();
    EXPECT_EQ(refusal(testkit::call("updates_undo", {{"mc", SNAPSHOT_MC}})), "Updates are being installed.");
    EXPECT_EQ(refusal(testkit::call("updates_undo", {{"mc", OTHER}})), "Updates are being installed.") << "one for all instances";
    // Has to precede `first.get()`, or both threads would wait for each other.
    release.set_value();
    EXPECT_EQ(first.get(), commands::Answer(Json(nullptr)));
    EXPECT_FALSE(updates::UPDATING);
}

TEST_F(Snapshot, TheUndoWaitsForTheInstancesContentRun) {
    take_sealed();
    // Outside the block for the same reason as in the lock test: the held run must end before this
    // future's destructor can wait on the undo.
    std::future<commands::Answer> undo;
    {
        auto held = mods::content_run(SNAPSHOT_MC, tasks::Cancel{});
        ASSERT_TRUE(held);
        undo = std::async(std::launch::async, [] { return testkit::call("updates_undo", {{"mc", SNAPSHOT_MC}}); });
        EXPECT_EQ(undo.wait_for(150ms), std::future_status::timeout);
        EXPECT_TRUE(fs::exists(rollback() / "when")) << "nothing restored while the run is held";
    }
    EXPECT_EQ(undo.get(), commands::Answer(Json(nullptr)));
}

// The restore run in a child that kills itself at its `at`-th change on disk; whether it got
// that far. Nothing else runs in this process meanwhile, so the child holds no one's lock.
bool restore_killed_at(int at) {
    // The child gets a copy of this process's memory, so the hook it installs and the steps it
    // counts never reach the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int steps = 0;
        updates::test_hooks::restore_step = [&] {
            // SIGKILL can't be caught, so no destructor or handler tidies up, and the disk stays
            // exactly as the last step left it.
            if (++steps == at) ::raise(SIGKILL);
        };
        // No exception may escape, or the child would carry on running the test suite. `_exit`
        // also skips exit handlers and the flushing of output buffers inherited from the parent.
        try {
            updates::restore_snapshot(SNAPSHOT_MC);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit status means something only when the child wasn't killed by a signal, hence the
    // order of the two tests. Status 2 marks a restore that threw; 0 means it finished in fewer
    // than `at` steps, and the function returns false.
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << "the restore failed by itself";
    return WIFSIGNALED(status);
}

TEST_F(Snapshot, AnUndoKilledAnywhereAndRunAgainPutsEverythingBack) {
    // Five of the user's own jars and two the launcher manages, one of which an update replaced;
    // a pack added and one removed since.
    const auto prepare = [] {
        // Clears the snapshot and whatever a killed restore left along with the live files, so the
        // rounds don't affect each other.
        fs::remove_all(dir());
        for (int i = 1; i <= 5; ++i) write_file(dir() / "mods" / fmt::format("user{}.jar", i), fmt::format("u{}", i));
        write_file(dir() / "mods" / "a.jar", "a1");
        write_file(dir() / "mods" / "b.jar.disabled", "b1");
        write_file(dir() / "mods" / "sub" / "inner.jar", "inner");
        write_file(dir() / "resourcepacks" / "r.zip", "r1");
        write_file(dir() / "shaderpacks" / "s.zip", "s1");
        write_file(dir() / ".quarven-mods.json", R"({"files":[{"file":"a.jar"}]})");
        take_sealed();
        // Read after the snapshot but before the changes below, so this is the state that undo
        // must reproduce.
        auto taken = live_state();
        fs::remove(dir() / "mods" / "a.jar");
        write_file(dir() / "mods" / "a-2.jar", "a2");
        for (const char* name : {"user2.jar", "user4.jar"}) {  // rewritten whole since, as the game's mods do
            // Removed first so that the new content gets an inode of its own. Writing through the
            // existing one could change the snapshot's hard link too.
            fs::remove(dir() / "mods" / name);
            write_file(dir() / "mods" / name, "changed");
        }
        write_file(dir() / "resourcepacks" / "new.zip", "n");
        fs::remove(dir() / "shaderpacks" / "s.zip");
        write_file(dir() / ".quarven-mods.json", R"({"files":[{"file":"a-2.jar"}]})");
        return taken;
    };
    const auto wanted = prepare();

    // Every point of a whole restore, each once alone and once with the run after it killed too.
    int steps = 0;
    prepare();
    // An uninterrupted restore is counted first, which gives the loop its range of kill points.
    updates::test_hooks::restore_step = [&] { ++steps; };
    updates::restore_snapshot(SNAPSHOT_MC);
    // Must be cleared before the loop: the undo there runs in this process, and a hook still
    // counting would keep raising `steps`, the loop's own bound.
    updates::test_hooks::restore_step = nullptr;
    // Keeps the test from passing with next to no kill points, as it would if the hook were no
    // longer called.
    ASSERT_GT(steps, 10);
    int rounds = 0, bad = 0;
    for (int first = 1; first <= steps; ++first) {
        // 0 means no second kill, 1 kills the next run at its first step, and the last value lands
        // about half as far as the first kill: 8 gives 5.
        for (const int second : {0, 1, first / 2 + 1}) {
            prepare();
            ASSERT_TRUE(restore_killed_at(first)) << first;
            // The result is ignored on purpose: the second run may have fewer steps left than
            // `second` and simply finish, which uses the snapshot up.
            if (second && fs::exists(rollback() / "when")) restore_killed_at(second);  // else nothing to run
            // A run killed after its last change left no snapshot to undo: that undo is refused.
            const bool spent = !fs::exists(rollback() / "when");
            const auto undo = testkit::call("updates_undo", {{"mc", SNAPSHOT_MC}});
            ++rounds;
            const bool answered = spent ? !undo : undo == commands::Answer(Json(nullptr));
            const auto got = live_state();
            // The live tree must match in either case. Remains of the snapshot folder count as bad
            // only after an undo that succeeded, since a refused one isn't expected to remove
            // them.
            if (!answered || got != wanted || (!spent && fs::exists(rollback()))) {
                // Counted instead of stopping, so one run reports all the kill points that go
                // wrong.
                ++bad;
                ADD_FAILURE() << "killed at " << first << " then " << second << ": "
                              << (undo ? std::string() : undo.error()) << " mods/ holds " << ::testing::PrintToString(snapshot_names_in(dir() / "mods"));
            }
        }
    }
    std::printf("kill -9 undo rounds: %d, bad states after the next undo: %d\n", rounds, bad);
}

// The start-up sweep takes what killed downloads, adds and updates left in content folders, but
// not a part file a download is still writing.
TEST(ContentLeftovers, TheStartRemovesPartFilesWhoseWriterIsGone) {
    const std::string body(20'000, 'b');
    fake::Server server;
    // 20,000 bytes in pieces of 500 make 40 pieces, and 100 ms for each gives the 4 s during which
    // the sweep has to run.
    server.on("GET", "/live.jar", Reply::bytes(body).slow(500, 100ms));  // 4 s
    const fs::path mods = dir() / "mods";
    auto writing = std::async(std::launch::async, [&] {
        net::download(net::Download::sha1(server.url_of("/live.jar"), mods / "live.jar", testkit::sha1(body), body.size()));
    });
    const auto t0 = std::chrono::steady_clock::now();
    while (!fs::exists(mods / "live.jar.part") && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(mods / "live.jar.part"));

    // The temporary file's name carries a process id. One from a process that has already ended
    // marks the file as abandoned.
    const std::string dead = fmt::format("{}", testkit::ended_pid());
    const std::vector<std::string> left = {"mods/killed.jar.part", "resourcepacks/r.zip.part", "shaderpacks/s.zip.part",
                                           ".quarven-updates/new.jar.part", "mods/added.jar." + dead + ".0123456789abcdef.tmp"};
    for (const auto& rel : left) write_file(dir() / rel, "half");
    write_file(mods / "kept.jar", "k");
    write_file(mods / "sub" / "inner.jar.part", "not directly in a content folder");
    // Runs just the one start-up step under test. If no step had that name nothing would be swept,
    // and the checks on `left` would fail.
    for (const auto* step : commands::steps(commands::Phase::start))
        if (step->name == "content leftovers") step->run();

    // Shows that the sweep met a live download. Had it already finished, the surviving part file
    // would prove nothing.
    ASSERT_EQ(writing.wait_for(0s), std::future_status::timeout) << "the download was still being written";
    for (const auto& rel : left) EXPECT_FALSE(fs::exists(dir() / rel)) << rel;
    EXPECT_TRUE(fs::exists(mods / "live.jar.part")) << "its writer still holds it";
    EXPECT_TRUE(fs::exists(mods / "kept.jar"));
    EXPECT_TRUE(fs::exists(mods / "sub" / "inner.jar.part"));
    writing.get();
    // The complete body shows that the sweep didn't disturb the writer, not merely that its file
    // still existed at the time.
    EXPECT_EQ(read_file(mods / "live.jar"), body);
}

TEST(Updating, TheHolderClearsTheFlagOnEveryWayOut) {
    {
        auto held = updates::Updating::take();
        ASSERT_TRUE(held);
        EXPECT_FALSE(updates::Updating::take()) << "one holder at a time";
        EXPECT_TRUE(updates::UPDATING) << "a refused take leaves it set";
        auto moved = std::move(*held);
        // Destroys the moved-from holder, which must no longer clear the flag now that `moved` is
        // responsible for it.
        held.reset();
        EXPECT_TRUE(updates::UPDATING) << "handed on, still held";
    }
    EXPECT_FALSE(updates::UPDATING);
    // Here the holder is destroyed by stack unwinding, so a failed update can't leave later ones
    // refused.
    EXPECT_THROW(
        {
            const auto held = updates::Updating::take();
            throw std::runtime_error("failed half way");
        },
        std::runtime_error);
    EXPECT_FALSE(updates::UPDATING);
}

}  // namespace
