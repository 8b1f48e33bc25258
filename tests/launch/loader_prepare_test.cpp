/*
 * Runs launch::prepare_with_loader against fake game and loader services and checks what a
 * preparation leaves: the reports to its sink, the Prepared value and the files on disk. The table
 * test builds the expected reports from each row, in the order the steps must run, and compares
 * them with the recorder's condensed list. One further test holds an instance's content run while
 * a preparation runs on another thread. The last deletes a generated jar between calls and follows
 * how the loader is set up again.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "game/java.hpp"
#include "game/mojang.hpp"
#include "instance/content_run_state.hpp"
#include "instance/mods_record.hpp"
#include "launch/launch_kit.hpp"
#include "launch/launch_prepare.hpp"
#include "loader/loaders_install.hpp"
#include "support/loader_fakes.hpp"
#include "support/log_lines.hpp"
#include "support/standin_game.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using fake::GameVersions;
using fake::LoaderServices;
using launchkit::Recorder;
using launchkit::Report;
using Reports = std::vector<Report>;

mods::Instance record(std::optional<std::string> loader, std::optional<std::string> version, bool quarven) {
    mods::Instance i;
    i.loader = std::move(loader);
    i.loaderVersion = std::move(version);
    i.quarven = quarven;
    return i;
}

// The Java runtime and the client jar of a stand-in version, as every preparation reports them.
Reports game_files(const std::string& mc) {
    const std::string client = "Downloading Minecraft " + mc;
    // These are the reports Recorder::runs() keeps, the first and last of each message. The
    // runtime's download therefore shows as 0 of 2 and 2 of 2, and a report of 1 of 2 in between
    // would be dropped.
    return {{"java", "Reading version info", 0, 0},
            {"java", "Preparing Java (java-runtime-fake)", 0, 0},
            {"java", "Downloading Java (java-runtime-fake)", 0, 2},
            {"java", "Downloading Java (java-runtime-fake)", 2, 2},
            {"game", client, 0, 1},
            {"game", client, 1, 1}};
}

// What the installer and its processor print while installing `id`, each line as the sink
// gets it: cut to 140 characters.
std::vector<std::string> installer_lines(const std::string& id) {
    // The installer prints the resolved path, so a data folder reached through a symbolic link
    // still has to match. fs::canonical throws for a missing path, so the folder must exist by
    // now.
    const std::string data = fs::canonical(paths::data_dir()).string();
    std::vector<std::string> lines = {
        fmt::format("Installing {} into {}", id, data),
        fmt::format("Processor wrote {}/libraries/net/minecraftforge/forge/{}/forge-{}-client.jar", data, id, id),
        "Successfully installed client into launcher in: " + data};
    // substr returns a shorter line whole. Whether a line is cut depends on the length of the data
    // folder's path, so the final text can't be written into the rows.
    for (auto& line : lines) line = line.substr(0, 140);
    return lines;
}

// One record to prepare and what must come of it. A row without libraries stops before that step,
// and an empty failure means that the fields after it are checked too.
struct PrepareRow {
    std::string name;
    std::optional<std::string> loader, version;
    bool quarven = false;
    std::string mc;
    // The "fabric" reports: the loader's own, then for an installer its output (for this id).
    std::vector<std::string> fabric;
    std::optional<std::string> installs;
    std::size_t libraries = 0;  // downloads of the merged file
    bool client_mod = false;    // asked for, and the mods synchronised
    std::string failure;        // none: the preparation succeeds
    // The two ids differ for the installer loaders: Forge keeps 1.20.1 in the merged file while
    // its natives go under 1.20.1-forge-47.3.0. The marker is loader, space, version, so vanilla
    // without a version ends in a space.
    std::string main_class, merged_id, natives_id, marker;
};
std::ostream& operator<<(std::ostream& o, const PrepareRow& r) {
    return o << r.name;
}

// The services of the game, then the loaders' (the Fabric meta service theirs), and the
// loader profiles the rows ask for.
struct Services {
    // Declaration order is construction order, so swapping these two members would let the game's
    // services claim the Fabric meta service last.
    GameVersions game;
    LoaderServices loaders;
    Services() {
        loaders.serve_profile("fabric", GameVersions::MODERN, "0.16.9");
        loaders.serve_profile("quilt", GameVersions::MODERN, "0.26.0");
    }
};

class PrepareLoader : public ::testing::TestWithParam<PrepareRow> {};

TEST_P(PrepareLoader, ReportsAndLeavesWhatItsRecordAsksFor) {
    const PrepareRow& row = GetParam();
    Services s;
    Recorder rec;
    std::optional<launch::Prepared> p;
    // chain_of turns an exception into text and gives "no failure" when nothing was thrown. On a
    // throw the assignment doesn't happen, so p stays empty.
    const std::string failure =
        testkit::chain_of([&] { p = launch::prepare_with_loader(record(row.loader, row.version, row.quarven), row.mc, rec.sink()); });

    Reports expected;
    if (row.client_mod) expected.push_back({"java", "Checking Quarven", 0, 0});
    // An unlisted version matters just to a record that gets the client mod. The Forge row for the
    // same version, 1.20.1, passes this point although its record has the flag set.
    const bool unlisted = row.client_mod && row.mc == GameVersions::UNLISTED;
    if (!unlisted) {
        for (const auto& r : game_files(row.mc)) expected.push_back(r);
        std::vector<std::string> fabric = row.fabric;
        if (row.installs)
            for (const auto& line : installer_lines(*row.installs)) fabric.push_back(line);
        for (const auto& message : fabric) expected.push_back({"fabric", message, 0, 0});
    }
    // A row without libraries ends with its failure: Forge without a loader version reports its
    // game files and then stops, with no "fabric" report.
    if (row.libraries) {
        expected.push_back({"libraries", "Downloading libraries", 0, row.libraries});
        expected.push_back({"libraries", "Downloading libraries", row.libraries, row.libraries});
        expected.push_back({"assets", "Checking assets", 0, 0});
        expected.push_back({"assets", "Downloading assets", 0, 3});
        expected.push_back({"assets", "Downloading assets", 3, 3});
        if (row.client_mod) {
            expected.push_back({"mods", "Looking up mods", 0, 0});
            expected.push_back({"mods", "Installing mods", 0, 3});
            expected.push_back({"mods", "Installing mods", 3, 3});
        }
    }
    // The raw calls can't be compared, because the throttle passes counts by the clock and their
    // number changes from run to run.
    EXPECT_EQ(rec.runs(), expected);
    EXPECT_EQ(failure, row.failure.empty() ? "no failure" : row.failure);
    // Only a Fabric instance that asks for the client mod asks the launcher service.
    EXPECT_EQ(s.game.server.count(s.game.latest_path()) > 0, row.client_mod);

    if (unlisted) {
        EXPECT_EQ(s.game.game_requests(), 0u) << "before any game file";
        return;
    }
    // Failing or not, the runtime and the client jar are in place.
    EXPECT_TRUE(files::is_regular(java::java_exe(GameVersions::COMPONENT)));
    EXPECT_TRUE(files::is_regular(mojang::client_jar(row.mc)));
    if (!row.failure.empty()) return;

    ASSERT_TRUE(p);
    EXPECT_EQ(p->version, s.game.version(row.mc));
    EXPECT_EQ(p->merged.value("mainClass", ""), row.main_class);
    EXPECT_EQ(p->merged.value("id", ""), row.merged_id);
    if (!row.loader || *row.loader == "vanilla") {
        EXPECT_EQ(p->merged, p->version);
    }
    EXPECT_EQ(p->java, java::java_exe(GameVersions::COMPONENT));
    EXPECT_EQ(p->asset_index, "17");
    EXPECT_EQ(p->game_dir, paths::instance_dir(row.mc));
    for (const auto& jar : p->libraries.classpath) EXPECT_TRUE(files::is_regular(jar)) << jar;
    // The folder follows natives_id and not the merged id, so a Forge setup doesn't share its
    // natives with plain 1.20.1.
    EXPECT_EQ(p->natives_dir, mojang::version_dir(row.natives_id) / "natives");
    EXPECT_TRUE(files::is_regular(p->natives_dir / "libfake.so"));
    EXPECT_EQ(files::try_read(p->game_dir / ".quarven-installed"), row.marker);

    const fs::path mods_dir = p->game_dir / "mods";
    // The folder must exist even when nothing is synchronised, and fs::is_empty below would throw
    // on a missing one.
    ASSERT_TRUE(fs::is_directory(mods_dir));
    if (row.client_mod) {
        EXPECT_EQ(testkit::read_file(mods_dir / s.game.client_mod_name(row.mc)), s.game.client_mod_bytes());
        EXPECT_TRUE(files::is_regular(mods_dir / "fabric-api-1.0.jar"));
    } else {
        EXPECT_TRUE(fs::is_empty(mods_dir)) << "no synchronisation";
        EXPECT_EQ(s.game.modrinth.server().count(), 0u);
    }
}


// GoogleTest builds the test names from the row names, so these must be unique and free of spaces
// and punctuation. The Quilt, Forge and NeoForge rows set the client mod flag but leave client_mod
// false, since the flag takes effect with Fabric alone.
INSTANTIATE_TEST_SUITE_P(
    Records, PrepareLoader,
    ::testing::Values(
        PrepareRow{.name = "FabricWithTheClientMod", .loader = "fabric", .version = "0.16.9", .quarven = true, .mc = GameVersions::MODERN,
            .fabric = {"Setting up Fabric 0.16.9"}, .libraries = 4, .client_mod = true,
            .main_class = "fake.loader.Knot", .merged_id = "fabric-loader-0.16.9-1.21.1",
            .natives_id = "fabric-loader-0.16.9-1.21.1", .marker = "fabric 0.16.9"},
        PrepareRow{.name = "FabricWithoutTheClientMod", .loader = "fabric", .version = "0.16.9", .mc = GameVersions::MODERN,
            .fabric = {"Setting up Fabric 0.16.9"}, .libraries = 4, .main_class = "fake.loader.Knot",
            .merged_id = "fabric-loader-0.16.9-1.21.1", .natives_id = "fabric-loader-0.16.9-1.21.1",
            .marker = "fabric 0.16.9"},
        PrepareRow{.name = "QuiltAskingForTheClientMod", .loader = "quilt", .version = "0.26.0", .quarven = true, .mc = GameVersions::MODERN,
            .fabric = {"Setting up Quilt 0.26.0"}, .libraries = 4, .main_class = "fake.loader.Knot",
            .merged_id = "quilt-loader-0.26.0-1.21.1", .natives_id = "quilt-loader-0.26.0-1.21.1",
            .marker = "quilt 0.26.0"},
        PrepareRow{.name = "ForgeAskingForTheClientMod", .loader = "forge", .version = "47.3.0", .quarven = true, .mc = GameVersions::UNLISTED,
            .fabric = {"Setting up Forge 47.3.0", "Downloading the Forge 47.3.0 installer", "Installing Forge 47.3.0"},
            .installs = "1.20.1-forge-47.3.0", .libraries = 4, .main_class = "fake.ForgeMain", .merged_id = "1.20.1",
            .natives_id = "1.20.1-forge-47.3.0", .marker = "forge 47.3.0"},
        PrepareRow{.name = "NeoForgeAskingForTheClientMod", .loader = "neoforge", .version = "21.1.77", .quarven = true,
            .mc = GameVersions::MODERN,
            .fabric = {"Setting up NeoForge 21.1.77", "Downloading the NeoForge 21.1.77 installer",
                       "Installing NeoForge 21.1.77"},
            .installs = "neoforge-21.1.77", .libraries = 4, .main_class = "fake.ForgeMain", .merged_id = "1.21.1",
            .natives_id = "neoforge-21.1.77", .marker = "neoforge 21.1.77"},
        PrepareRow{.name = "Vanilla", .loader = "vanilla", .mc = GameVersions::MODERN, .libraries = 3, .main_class = "fake.Game",
            .merged_id = "1.21.1", .natives_id = "1.21.1", .marker = "vanilla "},
        PrepareRow{.name = "ForgeWithoutALoaderVersion", .loader = "forge", .mc = GameVersions::UNLISTED,
            .failure = "This profile has no Forge version."},
        PrepareRow{.name = "FabricWithTheClientModForAnUnlistedVersion", .loader = "fabric", .version = "0.16.9", .quarven = true,
            .mc = GameVersions::UNLISTED, .client_mod = true, .failure = "Quarven isn't available for Minecraft 1.20.1."}),
    [](const ::testing::TestParamInfo<PrepareRow>& row) { return row.param.name; });

// Nothing to sync, yet a content run of the instance (an import) ends before the game starts.
TEST(PrepareLoaderWait, AVanillaProfileWaitsWhileItsInstancesContentRunIsHeld) {
    Services s;
    Recorder rec;
    const std::string mc = GameVersions::MODERN;
    std::future<launch::Prepared> prepared;  // goes after the hold, so a failed check can't hang on it
    auto held = mods::content_run(mc, tasks::exiting());
    // The lambda captures by reference. s, rec and mc are declared before the future, so they
    // outlive the thread its destructor waits for.
    prepared = std::async(std::launch::async, [&] { return launch::prepare_with_loader(record("vanilla", std::nullopt, false), mc, rec.sink()); });
    const fs::path marker = paths::instance_dir(mc) / ".quarven-installed";
    // The marker is written before the wait, so its appearance shows how far the thread has come.
    // The loop gives up after 3000 polls of 10 ms, about 30 seconds.
    for (int i = 0; i < 3000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(marker)) << "the steps before the wait ran";
    // A timeout is the wanted result: the preparation hasn't returned 150 ms after the marker was
    // seen.
    EXPECT_EQ(prepared.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    held.reset();
    EXPECT_EQ(prepared.get().game_dir, paths::instance_dir(mc));

    // Another instance's run doesn't hold it.
    auto other = mods::content_run(mc + "@other", tasks::exiting());
    // This call runs on the test's own thread while the other run is still held, so a hold that
    // reached beyond its own key would hang here.
    EXPECT_EQ(launch::prepare_with_loader(record("vanilla", std::nullopt, false), mc, rec.sink()).game_dir, paths::instance_dir(mc));
}

// The id goes in twice: 1.20.1-forge-47.3.0 gives
// forge/1.20.1-forge-47.3.0/forge-1.20.1-forge-47.3.0-client.jar.
fs::path generated_jar(const std::string& id) {
    return mojang::libraries_dir() / fmt::format("net/minecraftforge/forge/{0}/forge-{0}-client.jar", id);
}

// Three preparations of one record: the first installs, the second finds the generated jar gone
// and fails, the third installs afresh.
TEST(PrepareLoaderKey, ANamedForgeKeyAndItsGeneratedJarGoneMissing) {
    Services s;
    // The part before the @ is the game version, while the whole key names the instance folder.
    const std::string key = "1.20.1@modded";
    const std::string id = LoaderServices::id_of(LoaderServices::FORGE);
    const mods::Instance forge = record("forge", LoaderServices::FORGE, false);

    // The game files and the merge under 1.20.1; the marker and mods/ in the whole key's folder.
    const launch::Prepared p = launch::prepare_with_loader(forge, key, [](auto&&...) {});
    EXPECT_EQ(p.merged["id"], "1.20.1");
    EXPECT_TRUE(files::is_regular(mojang::client_jar("1.20.1")));
    EXPECT_EQ(p.game_dir, paths::instance_dir(key));
    EXPECT_EQ(files::try_read(p.game_dir / ".quarven-installed"), "forge 47.3.0");
    EXPECT_TRUE(fs::is_directory(p.game_dir / "mods"));
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.20.1")));
    EXPECT_NE(std::find(p.libraries.classpath.begin(), p.libraries.classpath.end(), generated_jar(id)),
              p.libraries.classpath.end());
    EXPECT_EQ(fake::installer_runs(), 1u);

    // The installer's own jar has no download: only a fresh run puts it back.
    fs::remove(generated_jar(id));
    // While this marker exists the installer isn't run again. A preparation that misses a
    // generated jar has to remove the marker as well, or each later try would fail in the same
    // way.
    const fs::path marker = loaders::loader_marker("forge", "1.20.1", LoaderServices::FORGE);
    ASSERT_TRUE(files::is_regular(marker));
    // The second attempt goes by the marker and fails without an installer run, so the count below
    // stays at 1.
    EXPECT_EQ(testkit::chain_of([&] { launch::prepare_with_loader(forge, key, [](auto&&...) {}); }),
              "A file of Forge is missing. Try again: the launcher sets the loader up again.");
    EXPECT_NE(testkit::log_text().find(
                  fmt::format("1.20.1@modded: library missing after the install: {}\n", generated_jar(id).string())),
              std::string::npos);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(fake::installer_runs(), 1u);

    const launch::Prepared again = launch::prepare_with_loader(forge, key, [](auto&&...) {});
    EXPECT_EQ(fake::installer_runs(), 2u);
    EXPECT_TRUE(files::is_regular(generated_jar(id)));
    EXPECT_TRUE(files::is_regular(marker));
    EXPECT_EQ(again.merged, p.merged);
}

}  // namespace
