// What follows a pack's arrival: switching it on, and the shader mod and selection for shaders.
#include <gtest/gtest.h>

#include <future>

#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "instance/packs.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::log_text;
using testkit::read_file;
using testkit::write_file;

const std::string ADDED_MC = "1.21.1@shade";

fs::path iris_path() {
    return paths::instance_dir(ADDED_MC) / "config" / "iris.properties";
}

// after_added under a content run the test holds, as an installer would; a call that waited
// for the run itself would never end.
void added(const std::string& kind, const std::string& file) {
    // Held until the function returns, so the call under test has to work with the run it is given
    // and can't start one of its own.
    auto held = mods::content_run(ADDED_MC, tasks::exiting());
    ASSERT_TRUE(held);
    // Runs on another thread so that the wait below can time out and report a blocked call.
    auto done = std::async(std::launch::async, [&] { packs::after_added(ADDED_MC, kind, file, *held); });
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "after_added waited for its caller's run";
    // Passes on an exception thrown by after_added, which would otherwise stay unseen in the
    // future.
    done.get();
}

class AfterAdded : public ::testing::Test {
protected:
    // Saves a record with the Fabric loader, as the shader mod is fetched here for a modded
    // instance; the vanilla case further down replaces it.
    void SetUp() override {
        mods::Instance record;
        record.loader = "fabric";
        mods::save_instance(ADDED_MC, record);
    }
    fake::Modrinth m;
};

TEST_F(AfterAdded, AResourcePackIsSwitchedOn) {
    // There is no resourcePacks line yet, so one has to be added, with "vanilla" ahead of the new
    // pack and the existing line kept.
    write_file(paths::instance_dir(ADDED_MC) / "options.txt", "lang:en_us\n");
    added("resourcepack", "B.zip");
    EXPECT_EQ(read_file(paths::instance_dir(ADDED_MC) / "options.txt"), "lang:en_us\nresourcePacks:[\"vanilla\",\"file/B.zip\"]\n");
    EXPECT_TRUE(m.server().requests().empty());
}

TEST_F(AfterAdded, AShaderPackBringsTheShaderModUnderTheCallersRunAndIsSelected) {
    const std::string bytes = "iris jar";
    m.add_versions("iris", {fixtures::ModrinthVersion("iris-v1")
                                .files({fixtures::modrinth_file(m, "iris-1.8.jar", bytes)})
                                .dependencies({})
                                .json()});
    // A pack is named but shaders are switched off, so the new pack may take its place. An enabled
    // selection is left alone, as a later test shows.
    write_file(iris_path(), "shaderPack=old.zip\nenableShaders=false\n");
    added("shader", "s.zip");
    EXPECT_EQ(read_file(paths::instance_dir(ADDED_MC) / "mods" / "iris-1.8.jar"), bytes);
    EXPECT_EQ(mods::installed_sources(ADDED_MC), (std::set<std::string>{"iris"}));
    EXPECT_EQ(read_file(iris_path()), "shaderPack=s.zip\nenableShaders=true\n");
}

TEST_F(AfterAdded, AShaderModThatCantBeInstalledIsOnlyLogged) {
    // The fake has no answer for iris, so the lookup fails. The pack must be selected all the
    // same.
    added("shader", "s.zip");
    EXPECT_NE(log_text().find("] Adding iris for a shader pack failed: Couldn't reach Modrinth. Check your internet connection.\n"),
              std::string::npos)
        << log_text();
    EXPECT_EQ(packs::iris_get(ADDED_MC), (packs::IrisState{"s.zip", true}));
}

TEST_F(AfterAdded, AnEnabledSelectionAndAPresentShaderModStay) {
    write_file(paths::instance_dir(ADDED_MC) / "mods" / "Iris-1.8.jar", "");
    const std::string mine = "shaderPack=mine.zip\n";
    // Without an enableShaders line the selection counts as enabled, so the new pack doesn't
    // replace it.
    write_file(iris_path(), mine);
    added("shader", "s.zip");
    EXPECT_EQ(read_file(iris_path()), mine);

    // A vanilla instance gets no shader mod even with the jar gone, but the pack is still
    // selected.
    mods::Instance vanilla;
    vanilla.loader = "vanilla";
    mods::save_instance(ADDED_MC, vanilla);
    fs::remove(paths::instance_dir(ADDED_MC) / "mods" / "Iris-1.8.jar");
    fs::remove(iris_path());
    added("shader", "s.zip");
    EXPECT_EQ(packs::iris_get(ADDED_MC), (packs::IrisState{"s.zip", true}));
    // Covers both halves: neither the present mod nor the vanilla loader may lead to a request.
    EXPECT_TRUE(m.server().requests().empty());
}

}  // namespace
