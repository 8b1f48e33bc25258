/*
 * Runs the real launcher as a child process, kills it in the middle of a backup or a restore,
 * starts it again and checks what the new run makes of the leftovers. Requests go through
 * testkit::BridgeLauncher: call waits for an answer, while start leaves the request running so the
 * kill can land during it. Each kill waits for a sign on disk that the work has begun, and later
 * checks confirm that it hadn't ended. The server folder is the state both launcher runs share,
 * and the tests compare its files before and after.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <random>

#include "core/files.hpp"
#include "hosting/hostadmin/hostadmin.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_install.hpp"
#include "hosting/hosting_kit.hpp"
#include "hosting/hosting_props.hpp"
#include "hosting/job.hpp"
#include "importer/adopt.hpp"
#include "support/bridge_launcher.hpp"
#include "support/log_lines.hpp"
#include "support/server_vendors.hpp"
#include "support/standin_game.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fixed seed gives the same bytes on every run. Random bytes hardly compress, which keeps the
// backup large and slow enough to be caught half way.
std::string bridge_random(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

// Takes the text of a pid file as it is: stoul stops at the line break that ends it, but throws on
// an empty text.
bool bridge_alive(const std::string& pid_text) {
    return ::adopt::start_time(static_cast<std::uint32_t>(std::stoul(pid_text))).has_value();
}

// The launcher as a child killed half way through a backup with its server running, then
// started again, then asked to quit.
TEST(AdminBridge, AKilledLauncherLeavesNoPartialBackupAndItsServerIsEndedAtTheNextStart) {
    fake::GameVersions games;
    fake::ServerVendors vendors;
    hosting::ServerConfig r;
    r.id = "big";
    r.name = "Big";
    r.loader = "vanilla";
    r.mc = fake::ServerVendors::MC;
    r.ramMb = 1024;
    r.port = hosting::free_port(33000, std::nullopt);
    const fs::path folder = hosting::server_dir("big");
    fs::create_directories(folder);
    hosting::install_software(r);
    hosting::save_config(r);
    testkit::write_file(folder / "eula.txt", "eula=true\n");
    // It outlives the end of its input, as a server busy saving would.
    testkit::write_file(folder / "fake-mode.txt", "child\nignore-stop\n");
    testkit::write_file(folder / "world/level.dat", "level");
    // Taken before the large files exist, so it is quick. This is the earlier backup that has to
    // come through the kill unchanged.
    ASSERT_EQ(hostadmin::write_backup(folder, "auto-"), std::vector<std::string>{});
    // 40 files of 1'000'000 bytes make about 40 MB for the next backup to work through.
    for (int i = 0; i < 40; ++i) testkit::write_file(folder / fmt::format("world/region/r.{}.mca", i), bridge_random(1'000'000, i));
    const auto earlier = hostadmin::list_backups(folder);
    ASSERT_EQ(earlier.size(), 1u);
    const std::string earlier_bytes = testkit::read_file(folder / "backups" / earlier[0].file);

    const auto backups_named = [&](std::string_view part) {
        for (const auto& e : fs::directory_iterator(folder / "backups"))
            if (e.path().filename().string().find(part) != std::string::npos) return true;
        return false;
    };
    std::string server_pid, child_pid;
    {
        testkit::BridgeLauncher launcher(QUARVEN_LAUNCHER_EXE);
        const Json started = launcher.call("hosting_start", {{"id", "big"}});
        ASSERT_TRUE(started.contains("ok")) << started;
        // The closing line break shows that the pid was written completely; a missing file reads
        // as an empty text and the wait goes on.
        ASSERT_TRUE(testkit::eventually([&] { return files::try_read(folder / "fake-child.txt").value_or("").ends_with('\n'); }, 30s));
        server_pid = testkit::read_file(folder / "fake-pid.txt");
        child_pid = testkit::read_file(folder / "fake-child.txt");
        auto backup = launcher.start("hosting_backup_create", {{"id", "big"}});
        // A name with ".part." means the backup is being written. SIGKILL can't be handled, so the
        // launcher gets no chance to tidy up.
        ASSERT_TRUE(testkit::eventually([&] { return backups_named(".part."); }, 30s));
        launcher.process.signal(SIGKILL);
        launcher.process.wait(10s);
        backup.wait();
    }
    // These checks make sure the test met the situation it is about: a partial file left over and
    // the server still running.
    EXPECT_TRUE(backups_named(".part")) << "killed after the backup ended";
    EXPECT_TRUE(bridge_alive(server_pid)) << "the server outlived its launcher";
    EXPECT_TRUE(fs::exists(hosting::job::children_file()));

    testkit::BridgeLauncher launcher(QUARVEN_LAUNCHER_EXE);
    // Both processes must end, the server and the child it started, although the launcher that
    // started them is gone.
    EXPECT_TRUE(testkit::eventually([&] { return !bridge_alive(server_pid) && !bridge_alive(child_pid); }, 20s));
    EXPECT_TRUE(testkit::eventually([&] {
        return testkit::count_of(testkit::log_text(),
                                 fmt::format("Ending process {} a previous launcher run left behind", std::stoul(server_pid))) == 1;
    }));
    EXPECT_FALSE(backups_named(".part"));
    const auto now = hostadmin::list_backups(folder);
    // The list must hold just the earlier backup, under its old name and with its old bytes.
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].file, earlier[0].file);
    EXPECT_EQ(testkit::read_file(folder / "backups" / earlier[0].file), earlier_bytes);

    // The quit stops the server it started before the launcher ends.
    fs::remove(folder / "fake-input.txt");
    // Without the mode file the next server no longer ignores a stop, so it can end when the
    // launcher quits.
    fs::remove(folder / "fake-mode.txt");
    // Tests running beside this one may hold the first port by now.
    hosting::update_config("big", [](hosting::ServerConfig& c) { c.port = hosting::free_port(33000, "big"); });
    const Json again = launcher.call("hosting_start", {{"id", "big"}});
    ASSERT_TRUE(again.contains("ok")) << again;
    // The pid file still holds the first server's pid until the new server writes its own, so the
    // wait is for a different pid that ends in a line break.
    ASSERT_TRUE(testkit::eventually([&] {
        const auto pid = files::try_read(folder / "fake-pid.txt").value_or(server_pid);
        return pid != server_pid && pid.ends_with('\n');
    }, 30s));
    const std::string second_pid = testkit::read_file(folder / "fake-pid.txt");
    // The quit must meet a server the launcher already lists as running.
    ASSERT_TRUE(testkit::eventually([&] {
        return launcher.call("hosting_list", Json::object()).dump().find("\"running\"") != std::string::npos;
    }, 30s));
    // Unlike SIGKILL, SIGTERM can be handled: the launcher stops its server and ends with exit
    // code 0.
    launcher.process.signal(SIGTERM);
    EXPECT_EQ(launcher.process.wait(30s), 0);
    // The input file was removed before this start, so the text comes from this run and shows that
    // the server was told to stop exactly once.
    EXPECT_EQ(files::try_read(folder / "fake-input.txt"), "stop\n");
    EXPECT_FALSE(bridge_alive(second_pid));
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Stopping 1 hosted server(s) before quitting"), 1u);
}

// --- A restore killed half way

// Every file of a server folder but the record and the backups, by relative path.
std::map<std::string, std::string> bridge_server_files(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), folder).generic_string();
        // The depth check limits this to the top level; a file or folder of the same name further
        // down is still compared. Turning recursion off keeps the walk out of the backups.
        if (it.depth() == 0 && (rel == "quarven-server.json" || rel == "backups")) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) out[rel] = testkit::read_file(it->path());
    }
    return out;
}

// A restore works in a folder named .restore- and the launcher's pid, so an empty result means no
// leftovers of one remain.
std::vector<std::string> bridge_workspaces(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".restore-")) out.push_back(e.path().filename().string());
    return out;
}

// Waits for entries moved out of (IN_MOVED_FROM) or into (IN_MOVED_TO) one folder, as they
// happen: a kill on the twentieth of thousands lands while the rest are still to come.
class BridgeMoves {
public:
    // The watch starts with the object, so one made before the restore misses no move. Without
    // IN_NONBLOCK a read could hang, and IN_CLOEXEC keeps the descriptor out of programs started
    // later.
    BridgeMoves(const fs::path& folder, std::uint32_t mask) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), mask), 0);
    }
    ~BridgeMoves() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    BridgeMoves(const BridgeMoves&) = delete;
    BridgeMoves& operator=(const BridgeMoves&) = delete;

    // Whether `count` entries whose names begin with `prefix` moved within a minute.
    bool wait_for(std::string_view prefix, int count) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        // The events are read in place through a cast, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[64 * 1024];
        while (std::chrono::steady_clock::now() < end) {
            // Waits at most 100 ms at a time so that the deadline is looked at again even when
            // nothing moves.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            // One read can return many events, each a header followed by len bytes of name, so the
            // step is the sum of both. A failed read gives -1 and skips the loop.
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0 && std::string_view(e->name).starts_with(prefix) && ++seen_ >= count) return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return false;
    }

private:
    int fd_;
    // Kept across reads, since the wanted number of moves may arrive in several batches.
    int seen_ = 0;
};

TEST(AdminBridge, ARestoreKilledAtAnyPointLeavesTheOldServerOrTheRestoredOneAfterTheNextStart) {
    hostkit::add_server("big");
    const fs::path folder = hosting::server_dir("big");
    // Thousands of entries at the top, so each phase of the moves lasts a while.
    constexpr int N = 3000;
    testkit::write_file(folder / "world/level.dat", "old level");
    testkit::write_file(folder / "server.properties", "motd=old\n");
    for (int i = 0; i < N; ++i) testkit::write_file(folder / fmt::format("o{}.dat", i), fmt::format("old {}", i));
    // Old files at the top begin with "o" and new ones with "n", so the first letter tells how far
    // the moves got. The level and the properties exist on both sides with different content.
    fixtures::ZipEntries entries{{"world/level.dat", "new level"}, {"server.properties", "motd=new\n"}};
    for (int i = 0; i < N; ++i) entries.emplace_back(fmt::format("n{}.dat", i), fmt::format("new {}", i));
    fixtures::write_zip(folder / "backups/restore-me.zip", entries, fixtures::Compression::stored);
    const auto old_files = bridge_server_files(folder);
    // The entries are pairs of name and content, so they also serve as the expected folder: after
    // a full restore none of the old files may be left.
    const std::map<std::string, std::string> new_files(entries.begin(), entries.end());
    const auto count_top = [&](char first) {
        int n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().front() == first) ++n;
        return n;
    };

    enum class At { unpacking, moving_aside, moving_in };
    struct Case {
        const char* what;
        At at;
        bool restored;  // what the next start makes of it
    };
    // Until the new files start to move in, the next start goes back to the old server. From then
    // on the old files are all aside, and the next start completes the restore. That case has to
    // come last, because the other two leave the old files in place for the case after them.
    const Case cases[] = {
        {"unpacking the backup", At::unpacking, false},
        {"moving the old files aside", At::moving_aside, false},
        {"moving the new files in", At::moving_in, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            testkit::BridgeLauncher launcher(QUARVEN_LAUNCHER_EXE);
            // The workspace lies inside the server folder, so setting a file aside shows as a move
            // out of the watched folder and bringing one in as a move into it. The watch has to
            // exist before the restore is requested.
            BridgeMoves moves(folder, c.at == At::moving_in ? IN_MOVED_TO : IN_MOVED_FROM);
            auto restore = launcher.start("hosting_backup_restore", {{"id", "big"}, {"file", "restore-me.zip"}});
            const fs::path workspace = folder / fmt::format(".restore-{}", launcher.process.pid());
            // The file n100.dat appears after roughly 100 of the 3000 entries, so most of the
            // unpacking is still to come.
            const bool reached = c.at == At::unpacking ? testkit::eventually([&] { return fs::exists(workspace / "n100.dat"); }, 60s)
                                 : c.at == At::moving_aside ? moves.wait_for("o", 20)
                                                            : moves.wait_for("n", 20);
            launcher.process.signal(SIGKILL);
            launcher.process.wait(10s);
            restore.wait();
            // Checked only after the launcher was killed and waited for, so a failure here leaves
            // no launcher running.
            ASSERT_TRUE(reached);
        }
        // The kill came half way.
        EXPECT_FALSE(bridge_workspaces(folder).empty());
        // Confirms the phase the kill landed in: old files still complete, partly moved, or gone
        // with the new ones not all there yet.
        switch (c.at) {
            case At::unpacking: EXPECT_EQ(count_top('o'), N); break;
            case At::moving_aside: EXPECT_LT(count_top('o'), N) << "killed after the old files were aside"; break;
            case At::moving_in:
                EXPECT_EQ(count_top('o'), 0);
                EXPECT_LT(count_top('n'), N) << "killed after the restore ended";
                break;
        }

        testkit::BridgeLauncher again(QUARVEN_LAUNCHER_EXE);
        // There is no waiting here, so the cleanup has to be done by the time the new launcher is
        // ready.
        EXPECT_EQ(bridge_workspaces(folder), std::vector<std::string>{});
        const auto now = bridge_server_files(folder);
        EXPECT_TRUE(now == (c.restored ? new_files : old_files))
            << now.size() << " files, " << count_top('o') << " old and " << count_top('n') << " new at the top";
        // This launcher has to be gone before the next case starts its own on the same folder.
        again.process.signal(SIGTERM);
        EXPECT_EQ(again.process.wait(30s), 0);
    }
}

}  // namespace
