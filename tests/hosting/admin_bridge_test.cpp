#include <gtest/gtest.h>

#include <signal.h>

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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string bridge_random(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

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
    ASSERT_EQ(hostadmin::write_backup(folder, "auto-"), std::vector<std::string>{});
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
        ASSERT_TRUE(testkit::eventually([&] { return files::try_read(folder / "fake-child.txt").value_or("").ends_with('\n'); }, 30s));
        server_pid = testkit::read_file(folder / "fake-pid.txt");
        child_pid = testkit::read_file(folder / "fake-child.txt");
        auto backup = launcher.start("hosting_backup_create", {{"id", "big"}});
        ASSERT_TRUE(testkit::eventually([&] { return backups_named(".part."); }, 30s));
        launcher.process.signal(SIGKILL);
        launcher.process.wait(10s);
        backup.wait();
    }
    EXPECT_TRUE(backups_named(".part")) << "killed after the backup ended";
    EXPECT_TRUE(bridge_alive(server_pid)) << "the server outlived its launcher";
    EXPECT_TRUE(fs::exists(hosting::job::children_file()));

    testkit::BridgeLauncher launcher(QUARVEN_LAUNCHER_EXE);
    EXPECT_TRUE(testkit::eventually([&] { return !bridge_alive(server_pid) && !bridge_alive(child_pid); }, 20s));
    EXPECT_TRUE(testkit::eventually([&] {
        return testkit::count_of(testkit::log_text(),
                                 fmt::format("Ending process {} a previous launcher run left behind", std::stoul(server_pid))) == 1;
    }));
    EXPECT_FALSE(backups_named(".part"));
    const auto now = hostadmin::list_backups(folder);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].file, earlier[0].file);
    EXPECT_EQ(testkit::read_file(folder / "backups" / earlier[0].file), earlier_bytes);

    // The quit stops the server it started before the launcher ends.
    fs::remove(folder / "fake-input.txt");
    fs::remove(folder / "fake-mode.txt");
    // Tests running beside this one may hold the first port by now.
    hosting::update_config("big", [](hosting::ServerConfig& c) { c.port = hosting::free_port(33000, "big"); });
    const Json again = launcher.call("hosting_start", {{"id", "big"}});
    ASSERT_TRUE(again.contains("ok")) << again;
    ASSERT_TRUE(testkit::eventually([&] {
        const auto pid = files::try_read(folder / "fake-pid.txt").value_or(server_pid);
        return pid != server_pid && pid.ends_with('\n');
    }, 30s));
    const std::string second_pid = testkit::read_file(folder / "fake-pid.txt");
    ASSERT_TRUE(testkit::eventually([&] {
        return launcher.call("hosting_list", Json::object()).dump().find("\"running\"") != std::string::npos;
    }, 30s));
    launcher.process.signal(SIGTERM);
    EXPECT_EQ(launcher.process.wait(30s), 0);
    EXPECT_EQ(files::try_read(folder / "fake-input.txt"), "stop\n");
    EXPECT_FALSE(bridge_alive(second_pid));
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Stopping 1 hosted server(s) before quitting"), 1u);
}

}  // namespace
