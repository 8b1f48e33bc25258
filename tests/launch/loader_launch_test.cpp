// Loader instances launched through the launch command, from the installer's or the meta
// service's files to the stand-in game.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "game/mojang.hpp"
#include "instance/mods_record.hpp"
#include "launch/launch_kit.hpp"
#include "support/loader_fakes.hpp"

namespace {

using namespace launchkit;
using fake::LoaderServices;

struct Row {
    std::string name;
    std::string loader, version, mc;
    std::string loader_line;  // what the game's loader noted: ForgeMain "forge" with its library, Knot its own
    std::string classpath;    // the loader's jar, under libraries/
    std::string version_name;
    std::string installer;    // the installer's path on the mavens; none for a meta profile
};
std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << r.name;
}

// What fake-args.txt says, by its keys: each "arg" in order under "arg".
std::map<std::string, std::vector<std::string>> game_notes(const std::string& mc) {
    std::istringstream in(testkit::read_file(paths::instance_dir(mc) / "fake-args.txt"));
    std::map<std::string, std::vector<std::string>> out;
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
    return out;
}

struct LoaderLaunch : Launching, ::testing::WithParamInterface<Row> {
    LoaderServices services;  // after the game's services: the Fabric and Quilt meta services are these
    Watched watched;
    int runs = 0;

    void play(const std::string& mc) {
        set_mode(mc, "exit 0");
        ASSERT_EQ(answer("launch", {{"mc", mc}}), "null");
        ASSERT_TRUE(watched.wait(++runs)) << (states(*shell, "error").empty() ? "" : states(*shell, "error").back().dump());
    }
};

TEST_P(LoaderLaunch, StartsTheGameFromTheLoadersFilesAndInstallsOnce) {
    const Row& row = GetParam();
    services.serve_profile("quilt", fake::GameVersions::MODERN, "0.26.0");
    mods::Instance record;
    record.loader = row.loader;
    record.loaderVersion = row.version;
    mods::save_instance(row.mc, record);

    play(row.mc);
    auto notes = game_notes(row.mc);
    EXPECT_EQ(notes["loader"], std::vector<std::string>{row.loader_line});
    const std::string classpath = notes["classpath"].empty() ? "" : notes["classpath"].front();
    EXPECT_NE(classpath.find((mojang::libraries_dir() / row.classpath).string()), std::string::npos) << classpath;
    const auto& args = notes["arg"];
    const auto version = std::find(args.begin(), args.end(), "--version");
    ASSERT_TRUE(version != args.end() && version + 1 != args.end());
    EXPECT_EQ(*(version + 1), row.version_name);
    EXPECT_EQ(fake::installer_runs(), row.installer.empty() ? 0u : 1u);
    if (!row.installer.empty()) {
        EXPECT_EQ(services.server.count(row.installer), 1u);
    }

    // Again: the installed loader serves, without a run or a request to the mavens.
    const std::size_t maven = services.maven_requests();
    fs::remove(paths::instance_dir(row.mc) / "fake-args.txt");
    play(row.mc);
    EXPECT_EQ(game_notes(row.mc)["loader"], std::vector<std::string>{row.loader_line});
    EXPECT_EQ(fake::installer_runs(), row.installer.empty() ? 0u : 1u);
    EXPECT_EQ(services.maven_requests(), maven);
    expect_idle("after the games");
}

INSTANTIATE_TEST_SUITE_P(
    Loaders, LoaderLaunch,
    ::testing::Values(
        Row{.name = "Forge", .loader = "forge", .version = "47.3.0", .mc = "1.20.1", .loader_line = "forge",
            .classpath = "net/minecraftforge/forge/1.20.1-forge-47.3.0/forge-1.20.1-forge-47.3.0-client.jar",
            .version_name = "1.20.1",
            .installer = "/forge/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-installer.jar"},
        Row{.name = "NeoForge", .loader = "neoforge", .version = "21.1.77", .mc = "1.21.1", .loader_line = "forge",
            .classpath = "net/minecraftforge/forge/neoforge-21.1.77/forge-neoforge-21.1.77-client.jar",
            .version_name = "1.21.1",
            .installer = "/neoforge/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar"},
        Row{.name = "Quilt", .loader = "quilt", .version = "0.26.0", .mc = "1.21.1", .loader_line = "0.16.9",
            .classpath = "org/quiltmc/quilt-loader/0.26.0/quilt-loader-0.26.0.jar",
            .version_name = "quilt-loader-0.26.0-1.21.1"}),
    [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
