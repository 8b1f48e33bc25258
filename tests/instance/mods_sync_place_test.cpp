// Synchronising an instance's content with its record: placing the wanted files, removing what
// is no longer wanted, following renamed packs, and the run's downloads, lock and progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "instance/packs.hpp"
#include "instance/sync_kit.hpp"
#include "net/net_download.hpp"
#include "support/calls.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using synckit::Call;
using synckit::dir;
using synckit::Strings;
using testkit::read_file;
using testkit::write_file;

using SyncPlace = synckit::Sync;

// The names in a content folder, sorted.
Strings names_in(const std::string& folder) {
    // A folder that doesn't exist gives an empty list, because iterating over it would throw.
    Strings out;
    if (fs::exists(dir() / folder))
        for (const auto& e : fs::directory_iterator(dir() / folder)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so sorting is what makes the comparisons stable.
    std::sort(out.begin(), out.end());
    return out;
}

// The release offered for modmenu has the client mod's own file name in other letter case, so both
// would claim one place in the mods folder. The client mod keeps it, the copy isn't even
// downloaded, and modmenu gets no entry.
TEST_F(SyncPlace, TheClientModBeatsAModrinthCopyOfTheSameJar) {
    release("modmenu", {file_of("QUARVEN-1.0.jar", true, "copy.jar")});
    ASSERT_EQ(sync(), "no failure");
    EXPECT_EQ(read_file(dir() / "mods/quarven-1.0.jar"), synckit::CLIENT_BYTES);
    EXPECT_EQ(fetched("copy.jar"), 0u);
    EXPECT_EQ(names_in("mods"), (Strings{"fabric-api.jar", "quarven-1.0.jar"}));
    EXPECT_EQ(entries(), (std::vector<Strings>{{"quarven", "quarven-1.0.jar", "quarven"}, {"fabric-api", "fabric-api.jar", "required"}}));
}

// A file's identity includes its folder, so equal names in shaderpacks and resourcepacks don't
// collide.
TEST_F(SyncPlace, AShaderPackAndAResourcePackOfOneNameBothStay) {
    record([](mods::Instance& r) {
        r.shaders = {"photon-shader"};
        r.resourcePacks = {"3d-crops"};
    });
    // A selected shader brings Iris and Sodium with it, so both need a release to be found.
    simple("iris"), simple("sodium");
    release("photon-shader", {file_of("same.zip")});
    release("3d-crops", {file_of("same.zip")});
    ASSERT_EQ(sync(), "no failure");
    EXPECT_EQ(read_file(dir() / "shaderpacks/same.zip"), "bytes of same.zip");
    EXPECT_EQ(read_file(dir() / "resourcepacks/same.zip"), "bytes of same.zip");
    const auto list = entries();
    // Packs come after the mods in the list, so its last two entries are enough to check.
    EXPECT_EQ(std::vector<Strings>(list.end() - 2, list.end()),
              (std::vector<Strings>{{"photon-shader", "same.zip", "shader"}, {"3d-crops", "same.zip", "resourcepack"}}));
}

// The switched-off state follows the source and not the file name: lithium-1.jar.disabled is
// replaced by lithium-2.jar.disabled. For a required mod that state is dropped, and the file's
// contents show that it was downloaded anew.
TEST_F(SyncPlace, RequiredModsEndEnabledWhileSwitchedOffOptimizationsStayOffAcrossUpdates) {
    record([](mods::Instance& r) { r.optimizations = std::vector<std::string>{"lithium"}; });
    managed(R"({"files":[{"source":"fabric-api","file":"fabric-api.jar","kind":"required"},)"
            R"({"source":"lithium","file":"lithium-1.jar","kind":"optimization"}]})");
    write_file(dir() / "mods/fabric-api.jar.disabled", "switched off");
    write_file(dir() / "mods/lithium-1.jar.disabled", "switched off");
    release("lithium", {file_of("lithium-2.jar")});
    ASSERT_EQ(sync(), "no failure");
    EXPECT_EQ(read_file(dir() / "mods/fabric-api.jar"), "bytes of fabric-api.jar");
    EXPECT_EQ(read_file(dir() / "mods/lithium-2.jar.disabled"), "bytes of lithium-2.jar");
    EXPECT_EQ(names_in("mods"), (Strings{"fabric-api.jar", "lithium-2.jar.disabled", "modmenu.jar", "quarven-1.0.jar"}));
}

TEST_F(SyncPlace, ADeselectedOptimizationGoesInEitherFormWhileHandPlacedJarsStay) {
    // Krypton's entry has no kind: an optimization. A refused name is dropped, its file kept.
    managed(R"({"files":[{"source":"lithium","file":"lithium.jar","kind":"optimization"},)"
            R"({"source":"krypton","file":"krypton.jar","kind":""},)"
            R"({"source":"odd","file":"../outside.jar","kind":"optimization"}]})");
    write_file(dir() / "mods/lithium.jar", "managed");
    write_file(dir() / "mods/krypton.jar.disabled", "managed");
    write_file(dir() / "mods/handmade.jar", "mine");
    // From the mods folder, "../outside.jar" leads exactly here, so following the refused name
    // would delete this file.
    write_file(dir() / "outside.jar", "not in mods");
    ASSERT_EQ(sync(), "no failure");
    EXPECT_EQ(names_in("mods"), (Strings{"fabric-api.jar", "handmade.jar", "modmenu.jar", "quarven-1.0.jar"}));
    EXPECT_TRUE(fs::exists(dir() / "outside.jar"));
    EXPECT_EQ(entries(), (std::vector<Strings>{{"quarven", "quarven-1.0.jar", "quarven"}, {"fabric-api", "fabric-api.jar", "required"},
                                               {"modmenu", "modmenu.jar", "required"}}));
}

// The renamed pack keeps its position in options.txt, and its new name also goes into the
// incompatible list. The deselected bars.zip leaves both the folder and the options, while
// mine.zip, which isn't managed, stays. The CRLF line endings and the other lines must survive the
// edit.
TEST_F(SyncPlace, ResourcePacksFollowTheirNewNamesAndLeaveOptionsWhenDeselected) {
    // Two selected packs: one renamed, one new; neither is switched on by the run.
    record([](mods::Instance& r) { r.resourcePacks = {"3d-crops", "animated-items"}; });
    managed(R"({"files":[{"source":"3d-crops","file":"crops-1.zip","kind":"resourcepack"},)"
            R"({"source":"enhanced-boss-bars","file":"bars.zip","kind":"resourcepack"}]})");
    write_file(dir() / "resourcepacks/crops-1.zip", "old");
    write_file(dir() / "resourcepacks/bars.zip", "old");
    write_file(dir() / "options.txt", "lang:en_us\r\nresourcePacks:[\"vanilla\",\"file/crops-1.zip\",\"file/bars.zip\",\"file/mine.zip\"]\r\n"
                                      "incompatibleResourcePacks:[\"file/crops-1.zip\"]\r\n");
    release("3d-crops", {file_of("crops-2.zip")});
    release("animated-items", {file_of("items.zip")});
    ASSERT_EQ(sync(), "no failure");
    EXPECT_EQ(names_in("resourcepacks"), (Strings{"crops-2.zip", "items.zip"}));
    EXPECT_EQ(read_file(dir() / "options.txt"),
              "lang:en_us\r\nresourcePacks:[\"vanilla\",\"file/crops-2.zip\",\"file/mine.zip\"]\r\n"
              "incompatibleResourcePacks:[\"file/crops-2.zip\"]\r\n");
}

// With a single selected pack the choice is plain, so a newly placed one is added after the packs
// already switched on.
TEST_F(SyncPlace, OneSelectedResourcePackIsSwitchedOnTwoAreNot) {
    record([](mods::Instance& r) { r.resourcePacks = {"3d-crops"}; });
    release("3d-crops", {file_of("crops.zip")});
    release("animated-items", {file_of("items.zip")});
    write_file(dir() / "options.txt", "resourcePacks:[\"vanilla\"]\n");
    ASSERT_EQ(sync(), "no failure");
    EXPECT_EQ(read_file(dir() / "options.txt"), "resourcePacks:[\"vanilla\",\"file/crops.zip\"]\n");

    // Puts the options back to the state before the first run; otherwise crops.zip would still be
    // switched on from there and hide what the second run does.
    write_file(dir() / "options.txt", "resourcePacks:[\"vanilla\"]\n");
    record([](mods::Instance& r) { r.resourcePacks = {"3d-crops", "animated-items"}; });
    ASSERT_EQ(sync(), "no failure");
    EXPECT_EQ(read_file(dir() / "options.txt"), "resourcePacks:[\"vanilla\"]\n");
    EXPECT_EQ(names_in("resourcepacks"), (Strings{"crops.zip", "items.zip"}));
}

// Only the shaderPack value changes. Shaders that were switched off must stay off, and unrelated
// settings keep their text.
TEST_F(SyncPlace, IrisFollowsARenamedSelectedShader) {
    record([](mods::Instance& r) { r.shaders = {"photon-shader"}; });
    simple("iris"), simple("sodium");
    managed(R"({"files":[{"source":"photon-shader","file":"photon-1.zip","kind":"shader"}]})");
    write_file(dir() / "shaderpacks/photon-1.zip", "old");
    write_file(dir() / "config/iris.properties", "maxShadowRenderDistance=8\nshaderPack=photon-1.zip\nenableShaders=false\n");
    release("photon-shader", {file_of("photon-2.zip")});
    ASSERT_EQ(sync(), "no failure");
    EXPECT_EQ(names_in("shaderpacks"), (Strings{"photon-2.zip"}));
    EXPECT_EQ(packs::iris_get(MC).pack, std::optional<std::string>("photon-2.zip"));
    EXPECT_FALSE(packs::iris_get(MC).enabled);
    EXPECT_NE(read_file(dir() / "config/iris.properties").find("maxShadowRenderDistance=8\n"), std::string::npos);
}

// Name, icon and version carry over only when both source and file name match, the latter without
// regard to letter case. Fabric API qualifies and gets the new spelling and an explicit kind. The
// modmenu.jar entry belongs to another source, and lithium's entry names another file, so neither
// passes its name on.
TEST_F(SyncPlace, TheManagedListIsWrittenWholeWithNamesIconsAndVersionsOfMatchingEntries) {
    record([](mods::Instance& r) { r.optimizations = std::vector<std::string>{"lithium"}; });
    managed(R"({"files":[{"source":"fabric-api","file":"FABRIC-API.JAR","kind":"","name":"Fabric API","icon":"i.png","version":"0.9"},)"
            R"({"source":"other","file":"modmenu.jar","kind":"optimization","name":"Not Mod Menu"},)"
            R"({"source":"lithium","file":"lithium-old.jar","kind":"optimization","name":"Lithium"}]})");
    simple("lithium");
    ASSERT_EQ(sync(), "no failure");
    EXPECT_EQ(read_file(mods::managed_file(MC)), R"({
  "files": [
    {
      "source": "quarven",
      "file": "quarven-1.0.jar",
      "kind": "quarven"
    },
    {
      "source": "fabric-api",
      "file": "fabric-api.jar",
      "kind": "required",
      "name": "Fabric API",
      "icon": "i.png",
      "version": "0.9"
    },
    {
      "source": "modmenu",
      "file": "modmenu.jar",
      "kind": "required"
    },
    {
      "source": "lithium",
      "file": "lithium.jar",
      "kind": "optimization"
    }
  ]
})");
}

TEST_F(SyncPlace, AnOldSpellingInAnotherLetterCaseGoesAndItsPackFollows) {
    // Identities ignore letter case, this file system doesn't: the old spelling would be a
    // second copy of the mod.
    record([](mods::Instance& r) {
        r.shaders = {"photon-shader"};
        // Two packs are selected so that the run switches none on by itself. The "file/crops.zip"
        // expected in the options can then only come from following the old spelling.
        r.resourcePacks = {"3d-crops", "animated-items"};
    });
    managed(R"({"files":[{"source":"sodium","file":"Sodium.jar","kind":"required"},)"
            R"({"source":"3d-crops","file":"Crops.zip","kind":"resourcepack"}]})");
    write_file(dir() / "mods/Sodium.jar", "old");
    // Both forms of the old spelling have to go. The enabled one is there too, so sodium.jar ends
    // enabled.
    write_file(dir() / "mods/Sodium.jar.disabled", "old");
    write_file(dir() / "resourcepacks/Crops.zip", "old");
    write_file(dir() / "options.txt", "resourcePacks:[\"vanilla\",\"file/Crops.zip\"]\n");
    simple("iris"), simple("sodium");
    release("photon-shader", {file_of("photon.zip")});
    release("3d-crops", {file_of("crops.zip")});
    release("animated-items", {file_of("items.zip")});
    ASSERT_EQ(sync(), "no failure");
    EXPECT_EQ(names_in("mods"), (Strings{"fabric-api.jar", "iris.jar", "modmenu.jar", "quarven-1.0.jar", "sodium.jar"}));
    EXPECT_EQ(names_in("resourcepacks"), (Strings{"crops.zip", "items.zip"}));
    EXPECT_EQ(read_file(dir() / "options.txt"), "resourcePacks:[\"vanilla\",\"file/crops.zip\"]\n");
}

// Removing and renaming wait until the downloads have succeeded. A failed run may leave new files
// behind, but it must not take away or alter what was there before, even files that are
// deselected.
TEST_F(SyncPlace, AFailedDownloadEndsTheRunAfterAllOthersWithNothingRemoved) {
    record([](mods::Instance& r) { r.optimizations = std::vector<std::string>{"lithium", "krypton"}; });
    managed(R"({"files":[{"source":"fabric-api","file":"fabric-api.jar","kind":"required"},)"
            R"({"source":"ferrite-core","file":"ferrite-core.jar","kind":"optimization"},)"
            R"({"source":"photon-shader","file":"photon.zip","kind":"shader"},)"
            R"({"source":"3d-crops","file":"crops.zip","kind":"resourcepack"}]})");
    write_file(dir() / "mods/fabric-api.jar.disabled", "switched off");
    write_file(dir() / "mods/ferrite-core.jar", "deselected");
    write_file(dir() / "shaderpacks/photon.zip", "deselected");
    write_file(dir() / "resourcepacks/crops.zip", "deselected");
    write_file(dir() / "options.txt", "resourcePacks:[\"vanilla\",\"file/crops.zip\"]\n");
    write_file(dir() / "config/iris.properties", "shaderPack=photon.zip\n");
    simple("lithium"), simple("krypton");
    // Replaces the served bytes after the release was set up, so they no longer match what it
    // announces. Only this download fails, and krypton, which comes after it in the selection,
    // must still arrive.
    m.add_file("lithium.jar", "not the bytes Modrinth vouches for");
    const auto kept = synckit::snapshot();

    const std::string failure = sync();
    EXPECT_TRUE(failure.starts_with("Couldn't download lithium.jar")) << failure;
    const auto progress = calls();
    ASSERT_FALSE(progress.empty());
    // The five are the client mod, Fabric API, Mod Menu, lithium and krypton. A failed download
    // also counts as done, so progress reaches its total even in a failing run.
    EXPECT_EQ(progress.back(), (Call{"mods", "Installing mods", 5, 5}));
    const auto now = synckit::snapshot();
    // Goes through the earlier files only, because new ones are allowed. A file that has vanished
    // makes at() throw, which fails the test too.
    for (const auto& [file, bytes] : kept) EXPECT_EQ(now.at(file), bytes) << file;
    for (const char* file : {"quarven-1.0.jar", "fabric-api.jar", "modmenu.jar", "krypton.jar"})
        EXPECT_TRUE(fs::exists(dir() / "mods" / file)) << file;
    EXPECT_FALSE(fs::exists(dir() / "mods/lithium.jar"));
}

// During the lookup the total isn't known yet and is reported as 0. It becomes 3 once the wanted
// files are settled, and that step is announced with 0 done before the first download ends.
TEST_F(SyncPlace, ProgressCountsTheDownloadsAndTheBatchIsGoneAfterwards) {
    ASSERT_EQ(sync(), "no failure");
    EXPECT_EQ(calls(), (std::vector<Call>{{"mods", "Looking up mods", 0, 0},
                                          {"mods", "Installing mods", 0, 3},
                                          {"mods", "Installing mods", 1, 3},
                                          {"mods", "Installing mods", 2, 3},
                                          {"mods", "Installing mods", 3, 3}}));
    // The byte counters must be back at zero, or a later batch would start from this run's
    // figures.
    EXPECT_EQ(net::batch_bytes(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

// Both operations rewrite the managed list, so overlapping them could lose the install's entry.
// The test stops the run in the middle of a download, starts the install, sees it wait, and then
// lets the run go on.
TEST_F(SyncPlace, AModInstallDuringARunWaitsForItAndIsKept) {
    mods::Instance standard;
    mods::save_instance(MC, standard);
    simple("mouse-tweaks");
    // The run holds Fabric API's download until the install has been asked for.
    std::promise<void> asked_install;
    auto install_asked = asked_install.get_future().share();
    // The handler takes its own copy of the shared future, since it runs on the server's side of
    // the test. The wait is limited to ten seconds so that a test that fails early doesn't hang.
    m.server().on("GET", "/files/fabric-api.jar", [install_asked](const fake::Request&) {
        install_asked.wait_for(10s);
        return fake::Reply::bytes("bytes of fabric-api.jar");
    });
    std::chrono::steady_clock::time_point last_progress;
    on_progress = [&](std::uint64_t done, std::uint64_t total) {
        // The lookup reports 0 of 0, which would pass as finished without the check on the total.
        // The time is read only after run.get(), so the two threads don't touch it at once.
        if (total > 0 && done == total) last_progress = std::chrono::steady_clock::now();
    };
    auto run = std::async(std::launch::async, [&] { return sync(); });
    while (fetched("fabric-api.jar") == 0) std::this_thread::sleep_for(5ms);
    // Started only after the download request has arrived, so the run is certain to be under way
    // by then.
    auto install = std::async(std::launch::async, [&] { return testkit::call("mods_add", {{"mc", MC}, {"slug", "mouse-tweaks"}}); });
    // A timeout is the wanted result here: the install is still blocked. This has to be checked
    // before the download is released, since the run could finish right after that.
    EXPECT_EQ(install.wait_for(200ms), std::future_status::timeout);
    asked_install.set_value();
    EXPECT_EQ(run.get(), "no failure");
    const auto answer = install.get();
    ASSERT_TRUE(answer) << answer.error();
    // Has to be an ASSERT, because front() on an empty list of requests is undefined.
    ASSERT_EQ(asked("mouse-tweaks"), 1u);
    // The install doesn't even look up its mod until the run has placed its last file, so it works
    // from the finished state and not from one read before the wait.
    EXPECT_GT(m.server().requests("/v2/project/mouse-tweaks/version").front().at, last_progress);
    EXPECT_EQ(entries(), (std::vector<Strings>{{"quarven", "quarven-1.0.jar", "quarven"}, {"fabric-api", "fabric-api.jar", "required"},
                                               {"modmenu", "modmenu.jar", "required"},
                                               {"mouse-tweaks", "mouse-tweaks.jar", "user-launcher"}}));
}

// The test holds the content run itself, so the sync would have to wait for it. "held" must live
// to the end of the test, or the sync would find the run free. With the cancel already given, the
// sync fails before any request or progress report.
TEST_F(SyncPlace, ACancelledWaitForTheContentRunChangesNothing) {
    const auto held = mods::content_run(MC, tasks::Cancel{});
    const tasks::Cancel cancel;
    cancel.cancel();
    EXPECT_NE(sync(cancel), "no failure");
    EXPECT_EQ(m.server().count(), 0u);
    EXPECT_TRUE(calls().empty());
}

}  // namespace
