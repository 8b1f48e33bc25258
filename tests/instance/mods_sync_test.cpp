// Synchronising an instance's content with its record: what it wants, what ends a run before
// anything changes, and how a failed lookup keeps what is recorded.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "account/api.hpp"
#include "catalog/modrinth.hpp"
#include "core/paths.hpp"
#include "instance/mods.hpp"
#include "instance/sync_kit.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::modrinth_dependency;
using synckit::Strings;
using testkit::read_file;
using testkit::write_file;

// --- The wanted list

// (source, file, kind, target below the instance folder, "-" without a download) after the
// duplicates are dropped.
std::vector<Strings> wanted_rows(const mods::Wanted& wanted) {
    // The rows keep the order of distinct_wants, and the tests compare whole vectors, so a change
    // in the order of the wanted list fails them as surely as a missing file does.
    std::vector<Strings> rows;
    for (const mods::Want& w : mods::distinct_wants(wanted.wants)) {
        // The path is made relative by text alone, so the target needn't exist on disk: a target
        // of mods/iris.jar inside the instance folder reads "mods/iris.jar". A want without a
        // download has no target to read, hence the "-".
        const std::string target = w.download ? std::filesystem::path(w.download->target).lexically_relative(synckit::dir()).string() : "-";
        rows.push_back({w.source, w.file, w.kind, target});
    }
    return rows;
}

using SyncWants = synckit::Sync;

// Asks wanted_content for its list directly, without a sync, so the cases judge the choice of
// files and nothing is installed. Whatever it logs goes to the log file, where the expected lines
// are looked up afterwards.
TEST_F(SyncWants, TheWantedListFollowsTheRecordTheManagedListAndModrinth) {
    // The first three rows open the expected list of each case below, whatever the record selects.
    // Iris and sodium join them where a shader is selected.
    const Strings client{"quarven", "quarven-1.0.jar", "quarven", "mods/quarven-1.0.jar"};
    const Strings fabric{"fabric-api", "fabric-api.jar", "required", "mods/fabric-api.jar"};
    const Strings menu{"modmenu", "modmenu.jar", "required", "mods/modmenu.jar"};
    const Strings iris{"iris", "iris.jar", "required", "mods/iris.jar"};
    const Strings sodium{"sodium", "sodium.jar", "required", "mods/sodium.jar"};
    struct Case {
        const char* what;
        // Runs after fresh() in the loop below, because the cases share one fixture object and the
        // lambdas change it through their captures.
        std::function<void()> setup;
        std::vector<Strings> wants;
        std::vector<std::string> logged;
    };
    // In the first case modmenu names two dependencies. MM-LIB becomes a required row of its own,
    // while MM-OPT, marked optional, gives no row and mustn't even be looked up, which the last
    // check of the loop confirms.
    const std::vector<Case> cases = {
        {"an empty record: the three mods and their required dependencies",
         [&] { simple("modmenu", {modrinth_dependency("MM-LIB"), modrinth_dependency("MM-OPT", "optional")}); simple("MM-LIB"); },
         {client, fabric, menu, {"MM-LIB", "MM-LIB.jar", "required", "mods/MM-LIB.jar"}}, {}},
        {"a shader adds iris and sodium before the optimizations",
         [&] {
             // The record names neither iris nor sodium; the shader alone brings them in. They
             // come ahead of lithium as required mods, and the pack itself comes last, with
             // shaderpacks as its folder.
             record([](mods::Instance& r) {
                 r.shaders = {"photon-shader"};
                 r.optimizations = std::vector<std::string>{"lithium"};
             });
             simple("iris"), simple("sodium"), simple("lithium");
             release("photon-shader", {file_of("photon.zip")});
         },
         {client, fabric, menu, iris, sodium, {"lithium", "lithium.jar", "optimization", "mods/lithium.jar"},
          {"photon-shader", "photon.zip", "shader", "shaderpacks/photon.zip"}}, {}},
        {"a slug both an optimization and an extra mod resolves once, as an optimization",
         [&] {
             // The slug stands in both lists, yet one row is expected and its kind is
             // "optimization". The request count at the end of the loop also shows that Modrinth
             // was asked once, so the second mention is dropped before the lookup and not just
             // from the result.
             record([](mods::Instance& r) {
                 r.optimizations = std::vector<std::string>{"mouse-tweaks"};
                 r.mods = {"mouse-tweaks"};
             });
             simple("mouse-tweaks");
         },
         {client, fabric, menu, {"mouse-tweaks", "mouse-tweaks.jar", "optimization", "mods/mouse-tweaks.jar"}}, {}},
        {"a dependency of an extra mod is required, of an optimization an optimization",
         [&] {
             // Selected projects come first and their dependencies after them: lithium, visuality,
             // then LIB-A, LIB-B. LIB-A takes over the kind "optimization" from lithium, while
             // LIB-B becomes "required", because the "optional" of visuality isn't passed on.
             record([](mods::Instance& r) {
                 r.optimizations = std::vector<std::string>{"lithium"};
                 r.mods = {"visuality"};
             });
             simple("lithium", {modrinth_dependency("LIB-A")}), simple("visuality", {modrinth_dependency("LIB-B")});
             simple("LIB-A"), simple("LIB-B");
         },
         {client, fabric, menu, {"lithium", "lithium.jar", "optimization", "mods/lithium.jar"},
          {"visuality", "visuality.jar", "optional", "mods/visuality.jar"},
          {"LIB-A", "LIB-A.jar", "optimization", "mods/LIB-A.jar"}, {"LIB-B", "LIB-B.jar", "required", "mods/LIB-B.jar"}}, {}},
        {"a switched-off extra mod's new file goes straight to its .disabled name",
         [&] {
             // The switched-off state is read from the old file: the entry names visuality-1.jar
             // and the disk holds visuality-1.jar.disabled. The new row therefore keeps the plain
             // name visuality-2.jar as its file, and just the target gets the suffix, so the
             // update doesn't switch the mod on.
             record([](mods::Instance& r) { r.mods = {"visuality"}; });
             managed(R"({"files":[{"source":"visuality","file":"visuality-1.jar","kind":"optional"}]})");
             write_file(synckit::dir() / "mods/visuality-1.jar.disabled", "old");
             release("visuality", {file_of("visuality-2.jar")});
         },
         {client, fabric, menu, {"visuality", "visuality-2.jar", "optional", "mods/visuality-2.jar.disabled"}}, {}},
        {"a user's launcher install is kept only while its file is there",
         [&] {
             // Both entries are recorded, but just kept.jar has a file, and its .disabled name
             // counts as being there. It is wanted without a download, since the launcher has no
             // source to fetch it from again; gone.jar drops out of the list.
             managed(R"({"files":[{"source":"kept","file":"kept.jar","kind":"user-launcher"},)"
                     R"({"source":"gone","file":"gone.jar","kind":"user-launcher"}]})");
             write_file(synckit::dir() / "mods/kept.jar.disabled", "mine");
         },
         {client, fabric, menu, {"kept", "kept.jar", "user-launcher", "-"}}, {}},
        {"a resource pack without a build for the version falls back to another; a shader doesn't",
         [&] {
             // Both packs list a newer beta first. For 3d-crops the older release r-1 wins over
             // the beta b-2; animated-items has betas alone, so the first one listed, a-2, is
             // taken. An empty version list leaves nothing to fall back to. The shader is skipped
             // although it has a 1.19 build, yet iris and sodium stay wanted.
             record([](mods::Instance& r) {
                 r.shaders = {"photon-shader"};
                 r.resourcePacks = {"3d-crops", "animated-items", "new-glowing-ores"};
             });
             simple("iris"), simple("sodium");
             versions("3d-crops", {version("b-2", "beta", {file_of("crops-b.zip")}, "1.19"),
                                   version("r-1", "release", {file_of("crops-r.zip")}, "1.18")});
             versions("animated-items", {version("a-2", "beta", {file_of("items-2.zip")}, "1.19"),
                                         version("a-1", "beta", {file_of("items-1.zip")}, "1.18")});
             versions("new-glowing-ores", {});
             versions("photon-shader", {version("p-1", "release", {file_of("photon.zip")}, "1.19")});
         },
         {client, fabric, menu, iris, sodium, {"3d-crops", "crops-r.zip", "resourcepack", "resourcepacks/crops-r.zip"},
          {"animated-items", "items-2.zip", "resourcepack", "resourcepacks/items-2.zip"}},
         {"photon-shader has no build for 1.20.1@x; skipped",
          "3d-crops has no build for 1.20.1@x; installing r-1 made for another version (it may not work)",
          "animated-items has no build for 1.20.1@x; installing a-2 made for another version (it may not work)",
          "new-glowing-ores has no build at all; skipped"}},
        {"a pack file that is refused or can't be checked is logged and skipped",
         [&] {
             // Three faults, one for each pack: a folder part in the name, no hash to check
             // against, and a line break in the name. For a mod the same faults end the run, as
             // the next test shows; a pack is merely left out. The line break is logged as U+FFFD,
             // so the message stays on one line.
             record([](mods::Instance& r) { r.resourcePacks = {"enhanced-boss-bars", "visual-armor-trims", "fast-better-grass"}; });
             release("enhanced-boss-bars", {file_of("../bars.zip", true, "bars.zip")});
             Json unchecked = file_of("trims.zip");
             unchecked["hashes"] = Json::object();
             release("visual-armor-trims", {unchecked});
             release("fast-better-grass", {file_of("grass\n.zip", true, "grass.zip")});
         },
         {client, fabric, menu},
         {"enhanced-boss-bars: unexpected file ../bars.zip; skipped", "visual-armor-trims: unexpected file trims.zip; skipped",
          "fast-better-grass: unexpected file grass\uFFFD.zip; skipped"}},
        {"a project reached by slug and again by id gives one file",
         [&] {
             // The shader brings in sodium by its slug, and lithium depends on the same project by
             // its id, which answers with the same sodium.jar. One row must remain, with the
             // source "sodium" and the kind "required" of the first mention.
             record([](mods::Instance& r) {
                 r.shaders = {"photon-shader"};
                 r.optimizations = std::vector<std::string>{"lithium"};
             });
             simple("iris"), simple("sodium"), simple("lithium", {modrinth_dependency("AANobbMI")});
             release("AANobbMI", {file_of("sodium.jar")});
             release("photon-shader", {file_of("photon.zip")});
         },
         {client, fabric, menu, iris, sodium, {"lithium", "lithium.jar", "optimization", "mods/lithium.jar"},
          {"photon-shader", "photon.zip", "shader", "shaderpacks/photon.zip"}}, {}},
    };
    for (const Case& c : cases) {
        fresh();
        c.setup();
        std::vector<Strings> got;
        // The list is assigned inside the guarded call, so if wanted_content throws, got stays
        // empty and the message appears in the next check instead of ending the whole test.
        const std::string failure = testkit::failure_of([&] { got = wanted_rows(mods::wanted_content(MC, asset, sink())); });
        EXPECT_EQ(failure, "no failure") << c.what;
        EXPECT_EQ(got, c.wants) << c.what;
        const std::string log = synckit::log_text();
        // The "] " before and the line break after tie the match to a whole message, so a longer
        // message with the same words doesn't pass. Further lines in the log are not counted as
        // failures.
        for (const auto& line : c.logged) EXPECT_NE(log.find("] " + line + "\n"), std::string::npos) << c.what << ": " << line;
        // Bound to the position of the case with the doubled slug: a case inserted before it
        // shifts the index and this check with it. The other cases never name mouse-tweaks, so
        // they expect no request.
        EXPECT_EQ(asked("mouse-tweaks"), c.what == cases[2].what ? 1u : 0u) << c.what;
        EXPECT_EQ(asked("MM-OPT"), 0u) << c.what;
    }
}

// --- Errors that end the run before anything changes

TEST_F(SyncWants, ARunThatEndsEarlyLeavesTheInstanceAsItWas) {
    // Serves both as the address of a Modrinth file and as that of the client mod. The refusal has
    // to come from looking at the address, since the test expects that no file is fetched.
    const std::string offsite = "http://127.0.0.1:1/x.jar";
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::string error;  // a whole sentence, or its start followed by "..."
    };
    // For the failed Fabric API lookup just the start of the sentence is fixed, up to the address
    // asked; the cause that follows is left open. The three client mod cases at the end change the
    // shared asset in place instead of an answer of the fake service.
    const std::vector<Case> cases = {
        {"Fabric API without a build", [&] { versions("fabric-api", {}); }, "Fabric API isn't available for Minecraft 1.20.1 yet."},
        {"Fabric API lookup failing, none recorded", [&] { fail("fabric-api"); },
         "Couldn't look up Fabric API on Modrinth: " + m.api("/project/fabric-api/version") + "..."},
        {"a version without files", [&] { release("modmenu", {}); }, "This Modrinth version has no files."},
        {"a mod file name with a folder part", [&] { release("modmenu", {file_of("../x.jar", true, "x.jar")}); },
         "Refusing an unexpected file name: ../x.jar"},
        {"a mod file name with a line break", [&] { release("modmenu", {file_of("a\nb.jar", true, "ab.jar")}); },
         "Refusing an unexpected file name: a\uFFFDb.jar"},
        {"a mod file without SHA-1",
         [&] {
             Json file = file_of("modmenu.jar");
             file["hashes"] = Json::object();
             release("modmenu", {file});
         },
         std::string(modrinth::UNVERIFIABLE)},
        {"a mod file at a plain address off the service",
         [&] {
             Json file = file_of("modmenu.jar");
             file["url"] = offsite;
             release("modmenu", {file});
         },
         std::string(modrinth::UNVERIFIABLE)},
        {"a client mod that isn't a jar", [&] { asset.name = "x.zip"; }, "Refusing an unexpected file name: x.zip"},
        {"a client mod without a full SHA-256", [&] { asset.sha256.pop_back(); },
         "The launcher's own mod can't be verified, so it isn't installed."},
        {"a client mod at a plain address off the service", [&] { asset.url = offsite; },
         "The launcher's own mod can't be verified, so it isn't installed."},
    };
    for (const Case& c : cases) {
        // Has to come before the setup, so that a case is judged by its own fault and not by an
        // asset or answer changed for an earlier one.
        fresh();
        // Content a successful run would change: a deselected optimization, a switched-off
        // required mod, a recorded pack that is no longer selected.
        managed(R"({"files":[{"source":"lithium","file":"lithium.jar","kind":"optimization"},)"
                R"({"source":"3d-crops","file":"crops.zip","kind":"resourcepack"}]})");
        write_file(synckit::dir() / "mods/lithium.jar", "lithium");
        write_file(synckit::dir() / "mods/fabric-api.jar.disabled", "old");
        write_file(synckit::dir() / "resourcepacks/crops.zip", "crops");
        // The recorded pack is also switched on in the game's options, so a run that began to
        // remove it could show here as well as in the resourcepacks folder.
        write_file(synckit::dir() / "options.txt", "resourcePacks:[\"vanilla\",\"file/crops.zip\"]\n");
        c.setup();
        // Taken after the setup and just before the sync, so a difference can come from the run
        // alone.
        const auto before = synckit::snapshot();
        const std::string failure = sync();
        // The three dots are cut off before comparing, and what follows them in the real message
        // is printed on a failure but not checked.
        if (c.error.ends_with("...")) EXPECT_TRUE(failure.starts_with(c.error.substr(0, c.error.size() - 3))) << c.what << ": " << failure;
        else EXPECT_EQ(failure, c.error) << c.what;
        EXPECT_EQ(synckit::snapshot(), before) << c.what;
        // The faults have to be found while the list is being built. Had the run started
        // downloading the sound files first, this count would be above zero even with the folder
        // unchanged.
        EXPECT_EQ(files_fetched(), 0u) << c.what;
    }
}

// --- The safety net of a failed lookup

std::mutex HEARD_M;
// Global because the listener is a plain function that carries no state of its own. The mutex
// guards it, as log lines may come from other threads than the one running the test. It is never
// emptied, so it suits a single test.
std::vector<std::string> HEARD;
void hear(std::string_view line) {
    const std::lock_guard lock(HEARD_M);
    HEARD.emplace_back(line);
}

// Starts from a full record with its files, makes each Modrinth lookup fail, syncs twice, and then
// lets the lookups work again. The second failing run matters: it starts from the record the first
// one wrote, so an entry lost there would cost its file now.
TEST_F(SyncWants, FailedLookupsKeepEveryRecordedFileAndTheNextGoodRunCatchesUp) {
    record([](mods::Instance& r) {
        r.optimizations = std::vector<std::string>{"lithium"};
        r.mods = {"visuality"};
        r.shaders = {"photon-shader"};
        r.resourcePacks = {"3d-crops"};
    });
    // The fabric-api entry has an empty kind, which must come out as "required" in the rewritten
    // record. The entry for quarven has no file on disk below, which is what makes the first run
    // fetch it.
    const std::string recorded =
        R"({"files":[{"source":"quarven","file":"quarven-1.0.jar","kind":"quarven"},)"
        R"({"source":"fabric-api","file":"fabric-api.jar","kind":""},{"source":"modmenu","file":"modmenu.jar","kind":"required"},)"
        R"({"source":"iris","file":"iris.jar","kind":"required"},{"source":"sodium","file":"sodium.jar","kind":"required"},)"
        R"({"source":"lithium","file":"lithium.jar","kind":"optimization"},{"source":"visuality","file":"visuality.jar","kind":"optional"},)"
        R"({"source":"mine","file":"mine.jar","kind":"user-launcher"},{"source":"photon-shader","file":"photon.zip","kind":"shader"},)"
        R"({"source":"3d-crops","file":"crops.zip","kind":"resourcepack"}]})";
    managed(recorded);
    // Modmenu and visuality lie under their .disabled names while the record uses the plain ones,
    // so a kept file has to be recognised in either state.
    const std::vector<std::string> on_disk = {"mods/fabric-api.jar", "mods/modmenu.jar.disabled", "mods/iris.jar", "mods/sodium.jar",
                                              "mods/lithium.jar", "mods/visuality.jar.disabled", "mods/mine.jar",
                                              "shaderpacks/photon.zip", "resourcepacks/crops.zip"};
    // The content names its own path, so a file that was downloaded again or swapped with another
    // shows up by its bytes.
    for (const auto& file : on_disk) write_file(synckit::dir() / file, "recorded " + file);
    const std::vector<std::string> slugs = {"fabric-api", "modmenu", "iris", "sodium", "lithium", "visuality", "photon-shader", "3d-crops"};
    // Good answers are prepared first and the failures laid over them, so that healing a slug
    // later is enough to get its answer back.
    simple("iris"), simple("sodium"), simple("lithium"), simple("visuality");
    release("photon-shader", {file_of("photon.zip")});
    release("3d-crops", {file_of("crops.zip")});
    for (const auto& slug : slugs) fail(slug);

    // Listens during the two failing runs alone and is detached straight after them, before the
    // checks read what it heard.
    paths::set_log_listener(hear);
    const std::string first = sync();
    const std::string second = sync();
    paths::set_log_listener(nullptr);
    EXPECT_EQ(first, "no failure");
    EXPECT_EQ(second, "no failure");
    // Only the client mod was fetched, and only while it was missing.
    EXPECT_EQ(files_fetched(), 1u);
    EXPECT_EQ(fetched("quarven-1.0.jar"), 1u);
    for (const auto& file : on_disk) EXPECT_EQ(read_file(synckit::dir() / file), "recorded " + file) << file;
    // A required mod is normally switched on again, but without an answer from Modrinth the
    // switched-off copy stays as it is and no enabled one appears beside it.
    EXPECT_FALSE(fs::exists(synckit::dir() / "mods/modmenu.jar"));
    // The user's own install first, as kept files come before what the failure kept.
    EXPECT_EQ(entries(), (std::vector<Strings>{{"quarven", "quarven-1.0.jar", "quarven"}, {"mine", "mine.jar", "user-launcher"},
                                               {"fabric-api", "fabric-api.jar", "required"}, {"modmenu", "modmenu.jar", "required"},
                                               {"iris", "iris.jar", "required"}, {"sodium", "sodium.jar", "required"},
                                               {"lithium", "lithium.jar", "optimization"}, {"visuality", "visuality.jar", "optional"},
                                               {"photon-shader", "photon.zip", "shader"}, {"3d-crops", "crops.zip", "resourcepack"}}));
    // Quiet lines: logged, never passed on to the error reports.
    const std::string log = synckit::log_text();
    EXPECT_NE(log.find("] Modrinth lookup for lithium failed: "), std::string::npos);
    EXPECT_NE(log.find("] Modrinth lookup for 3d-crops failed: "), std::string::npos);
    {
        // The block limits the lock to the loop, so it is released before the next sync writes to
        // the log.
        const std::lock_guard lock(HEARD_M);
        for (const auto& line : HEARD) EXPECT_EQ(line.find("Modrinth lookup for"), std::string::npos) << line;
    }

    // Modrinth answers again: the required mod comes back enabled, its switched-off copy goes,
    // and the switched-off extra mod stays off.
    for (const auto& slug : slugs) heal(slug);
    ASSERT_EQ(sync(), "no failure");
    // These are the bytes served by the fake, not the "recorded" ones, so the mod was downloaded
    // and the old copy wasn't simply renamed.
    EXPECT_EQ(read_file(synckit::dir() / "mods/modmenu.jar"), "bytes of modmenu.jar");
    EXPECT_FALSE(fs::exists(synckit::dir() / "mods/modmenu.jar.disabled"));
    EXPECT_EQ(read_file(synckit::dir() / "mods/visuality.jar.disabled"), "bytes of visuality.jar");
    EXPECT_FALSE(fs::exists(synckit::dir() / "mods/visuality.jar"));
}

// The counterpart of the case above where the same lookup fails with nothing recorded and ends the
// run. Here the recorded file stands in for the answer. Its entry is written back with the kind
// "required" and follows modmenu, as entries kept after a failure come behind those that were
// resolved.
TEST_F(SyncWants, AFailedFabricApiLookupWithFabricApiRecordedGoesOn) {
    // An old entry without a kind still counts as Fabric API's.
    managed(R"({"files":[{"source":"fabric-api","file":"fabric-api.jar"}]})");
    write_file(synckit::dir() / "mods/fabric-api.jar", "recorded");
    fail("fabric-api");
    ASSERT_EQ(sync(), "no failure");
    EXPECT_EQ(read_file(synckit::dir() / "mods/fabric-api.jar"), "recorded");
    EXPECT_EQ(entries(), (std::vector<Strings>{{"quarven", "quarven-1.0.jar", "quarven"}, {"modmenu", "modmenu.jar", "required"},
                                               {"fabric-api", "fabric-api.jar", "required"}}));
}

}  // namespace
