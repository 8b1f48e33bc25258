// The sources offered for an instance import, resolving a source id and the preview scan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "launch/state.hpp"
#include "pack/instance_import_sources.hpp"
#include "support/calls.hpp"
#include "support/fixture_home.hpp"
#include "support/nbt_writer.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using instance_import::Item;
using testkit::write_file;

// The mods test counts a source of version 1.20.1 as matching this key, so the part before the @
// and the versions given to sources there have to change together.
constexpr const char* SCAN_TARGET = "1.20.1@fabric";

// Calling this is what makes an instance exist for a test. The folder stays empty, which is still
// enough for an instance to be listed as a source.
fs::path scan_instance(const std::string& key) {
    fs::create_directories(paths::instance_dir(key));
    return paths::instance_dir(key);
}

// The default target suits the tests that only vary the source id. A test about the target itself
// passes its own, as the one with the linked data folder does with 1.21.
std::string scan_refusal(const std::string& id, const std::string& target = SCAN_TARGET) {
    return testkit::failure_of([&] { instance_import::resolve(id, target); });
}

// Each address doubles as the server's name, so "a" and "A" differ by case in both fields and in
// nothing else.
std::string scan_servers(const std::vector<std::string>& addresses) {
    std::vector<nbtw::Server> list;
    for (const auto& a : addresses) list.push_back({.name = a, .ip = a});
    return nbtw::servers_dat(list);
}

// Relies on scan giving one row per Item in the order of the enum; at() throws if the list is too
// short. The result points into rows, so it must not be used after rows is assigned again, and it
// has to be copied when rows is a temporary.
const instance_import::ScanItem& scan_row(const std::vector<instance_import::ScanItem>& rows, Item item) {
    return rows.at(static_cast<std::size_t>(item));
}

// Lets launch::BUSY and the current slot be set by a test and puts them back.
struct ScanBusy {
    // Both values matter to a test of the running flag: busy says that something is launched, and
    // the current slot says which instance it is.
    ScanBusy(const std::string& key) {
        launch::BUSY = true;
        launch::set_current(key);
    }
    // Goes back to idle with no current slot, not to values saved earlier, so guards must not be
    // nested. As a destructor it also runs when a failed ASSERT leaves the test early.
    ~ScanBusy() {
        launch::BUSY = false;
        launch::set_current(std::nullopt);
    }
};

// Dates fall from one day ago (1.19.4) to six days ago (1.20.1), followed by the two undated
// instances and then the other launchers.
TEST(ImportSources, OwnInstancesMostRecentFirstThenOtherLaunchersInDetectionOrder) {
    const testkit::FixtureHome home;
    const std::int64_t now = std::time(nullptr);
    scan_instance(SCAN_TARGET);
    // The target gets the newest date of all, so if it were offered it would come first. Its
    // absence from the expected ids shows that it is left out, not merely sorted low.
    write_file(scan_instance(SCAN_TARGET) / "options.txt", "");
    testkit::set_second(paths::instance_dir(SCAN_TARGET) / "options.txt", now);
    write_file(scan_instance("1.19.4") / "logs" / "latest.log", "");
    testkit::set_second(paths::instance_dir("1.19.4") / "logs" / "latest.log", now - 86400);
    write_file(scan_instance("1.20.1") / "options.txt", "");
    testkit::set_second(paths::instance_dir("1.20.1") / "options.txt", now - 7 * 86400);
    // The log decides over options.txt when both are there.
    write_file(paths::instance_dir("1.20.1") / "logs" / "latest.log", "");
    testkit::set_second(paths::instance_dir("1.20.1") / "logs" / "latest.log", now - 6 * 86400);
    // Neither of these has a log or an options.txt, so both count as last played at 0 and tie. The
    // expected order puts 1.18 before 1.16.5, the reverse of the order they are created in here.
    scan_instance("1.16.5");
    scan_instance("1.18");
    write_file(home.official() / "options.txt", "");
    home.curseforge_instance("Pack", "1.20.1");

    // Has to stay alive during the call below. Only the entry for 1.19.4 may then report that it
    // is running.
    const ScanBusy busy("1.19.4");
    const auto answer = testkit::call("instance_import_sources", {{"target", SCAN_TARGET}});
    // Must be an ASSERT, since the lines below dereference the answer.
    ASSERT_TRUE(answer.has_value()) << answer.error();
    std::vector<std::string> ids;
    for (const auto& entry : *answer) ids.push_back(entry["id"].get<std::string>());
    EXPECT_EQ(ids, (std::vector<std::string>{"quarven:1.19.4", "quarven:1.20.1", "quarven:1.18", "quarven:1.16.5",
                                             "minecraft", "curseforge:Pack"}));
    // File times are set in seconds while lastPlayed is in milliseconds, hence the factor of 1000.
    EXPECT_EQ((*answer)[0], (Json{{"id", "quarven:1.19.4"},
                                  {"kind", "quarven"},
                                  {"name", "1.19.4"},
                                  {"mcVersion", "1.19.4"},
                                  {"lastPlayed", (now - 86400) * 1000},
                                  {"running", true}}));
    EXPECT_EQ((*answer)[1]["lastPlayed"], (now - 6 * 86400) * 1000);
    EXPECT_EQ((*answer)[1]["running"], false);
    EXPECT_EQ((*answer)[2]["lastPlayed"], 0);
    // Entry 4 is the official launcher's folder, which has no single version to report, while
    // entry 5 reports the version its CurseForge fixture was made with.
    EXPECT_EQ((*answer)[4]["mcVersion"], nullptr);
    EXPECT_EQ((*answer)[4]["running"], false);
    EXPECT_EQ((*answer)[5]["mcVersion"], "1.20.1");

    EXPECT_EQ(testkit::refusal(testkit::call("instance_import_sources", {{"target", "../x"}})),
              "That doesn't look like a Minecraft version.");
}

// The same-folder sentence covers three relations: the source is the target, lies inside it, or
// contains it. Each is tried by its plain path and again through a link.
TEST(ImportResolve, RefusesEachWayASourceCanBeWrong) {
    const testkit::FixtureHome home;
    home.official();
    const fs::path target = scan_instance(SCAN_TARGET);
    // The saves folder makes "sub" pass as a game folder by itself, so what remains to refuse it
    // is its place inside the target.
    fs::create_directories(target / "sub" / "saves");
    write_file(target / "options.txt", "");
    fs::create_directories(paths::data_dir() / "instances" / "config");  // makes the instances folder look like a game
    // This folder exists but holds no sign of a game, while "gone" below it is never created. The
    // two get different sentences.
    const fs::path empty = testkit::temp_root() / "empty";
    fs::create_directories(empty);
    // The links sit outside the launcher's data folder, so comparing path text would not reveal
    // the overlap; they have to be followed first.
    const fs::path links = testkit::temp_root() / "links";
    fs::create_directories(links);
    fs::create_directory_symlink(target, links / "target");
    fs::create_directory_symlink(target / "sub", links / "sub");
    fs::create_directory_symlink(paths::data_dir() / "instances", links / "holder");

    const std::string same = "That's the same game folder. Pick another one.";
    // "Minecraft" with a capital is refused although "minecraft" resolves at the end of the test,
    // so ids are matched with their exact case.
    const std::pair<std::string, std::string> cases[] = {
        {"quarven:../x", "That doesn't look like a Minecraft version."},
        {"quarven:", "That doesn't look like a Minecraft version."},
        {"quarven:1.12.2", "That instance isn't there anymore. Pick another one."},
        {"folder:.", "That folder isn't there anymore."},
        {"folder:" + (empty / "gone").string(), "That folder isn't there anymore."},
        {"folder:" + empty.string(),
         "That doesn't look like a Minecraft game folder: it has no options.txt, saves, resource packs, mods or configs."},
        {"nope:x", "That launcher folder isn't there anymore. Pick another one."},
        {"Minecraft", "That launcher folder isn't there anymore. Pick another one."},
        {std::string("quarven:") + SCAN_TARGET, same},
        {"folder:" + target.string(), same},
        {"folder:" + (target / "sub").string(), same},
        {"folder:" + (paths::data_dir() / "instances").string(), same},
        {"folder:" + (links / "target").string(), same},
        {"folder:" + (links / "sub").string(), same},
        {"folder:" + (links / "holder").string(), same},
    };
    for (const auto& [id, sentence] : cases) EXPECT_EQ(scan_refusal(id), sentence) << id;
    EXPECT_EQ(instance_import::resolve("minecraft", SCAN_TARGET).dir, home.path() / ".minecraft");
}

TEST(ImportResolve, AMissingTargetBehindALinkedDataFolderIsStillSeenInside) {
    // The variable has to be set before this test starts, because a path cannot be built from the
    // null that getenv returns for an unset one.
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    const fs::path linked = testkit::temp_root() / "linked-config";
    // The saves folder lets "instances" pass as a game folder, so the refusal cannot come from
    // that check. The target 1.21 is deliberately not created.
    fs::create_directories(config / "QuarvenLauncher" / "instances" / "saves");
    fs::create_directory_symlink(config, linked);
    ::setenv("XDG_CONFIG_HOME", linked.c_str(), 1);
    // The target is reached through the link while the source is given by its real path. As 1.21
    // does not exist, its path cannot simply be made canonical as a whole. The refusal is stored
    // and checked only after the variable is back, so a failed check cannot leave later tests on
    // the linked folder.
    const std::string refusal = scan_refusal("folder:" + (config / "QuarvenLauncher" / "instances").string(), "1.21");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Guards the premise of the test: the target was missing, and resolving did not create it.
    EXPECT_FALSE(fs::exists(config / "QuarvenLauncher" / "instances" / "1.21"));
    EXPECT_EQ(refusal, "That's the same game folder. Pick another one.");
}

// A folder called "minecraft", in any of the spellings tried, says nothing useful as a name, so
// "Packs/.minecraft" is shown as "Packs". A folder with another name, such as "game", keeps it.
TEST(ImportResolve, PickedFoldersAreNamedAfterTheGameOrItsParent) {
    const fs::path root = testkit::temp_root();
    const std::pair<fs::path, std::string> cases[] = {
        {root / "Packs" / ".minecraft", "Packs"}, {root / "Other" / "MINECRAFT", "Other"}, {root / "game", "game"}};
    for (const auto& [dir, name] : cases) {
        // A screenshots folder alone is enough to be accepted, even though the refusal sentence
        // for other folders does not mention screenshots.
        fs::create_directories(dir / "screenshots");
        const auto source = instance_import::resolve("folder:" + dir.string(), SCAN_TARGET);
        EXPECT_EQ(Json(source.entry), (Json{{"id", "folder:" + dir.string()},
                                            {"kind", "folder"},
                                            {"name", name},
                                            {"mcVersion", nullptr},
                                            {"lastPlayed", 0},
                                            {"running", false}}));
        EXPECT_EQ(source.dir, dir);
        // Stays empty for a picked folder and holds the key for one of the launcher's own
        // instances, as checked further down.
        EXPECT_FALSE(source.instance);
    }
    scan_instance("1.20.1");
    const auto own = instance_import::resolve("quarven:1.20.1", SCAN_TARGET);
    EXPECT_EQ(own.dir, paths::instance_dir("1.20.1"));
    EXPECT_EQ(own.instance, "1.20.1");
    EXPECT_EQ(own.entry.mcVersion, "1.20.1");
}

TEST(ImportScan, AnEmptyFolderGivesElevenEmptyRowsWithTheirModes) {
    const fs::path dir = testkit::temp_root() / "game";
    // An empty config folder is enough for the source to be accepted, yet gives no item anything
    // to count.
    fs::create_directories(dir / "config");
    scan_instance(SCAN_TARGET);
    const auto answer =
        testkit::call("instance_import_scan", {{"source", "folder:" + dir.string()}, {"target", SCAN_TARGET}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["source"]["name"], "game");
    // The order of the rows and the order of the modes within each row are both checked, so this
    // table changes together with the enum.
    const std::pair<const char*, std::vector<std::string>> want[] = {
        {"servers", {"merge", "replace"}}, {"resourcePacks", {"skip", "rename"}}, {"shaderPacks", {"skip", "rename"}},
        {"options", {"merge"}},           {"keybinds", {"merge"}},               {"worlds", {"rename", "skip"}},
        {"screenshots", {"skip", "rename"}}, {"quarven", {"replace", "skip"}},   {"iris", {"replace", "skip"}},
        {"configs", {"skip", "replace"}}, {"mods", {"skip"}}};
    const Json& items = (*answer)["items"];
    ASSERT_EQ(items.size(), 11u);
    for (std::size_t i = 0; i < 11; ++i) {
        // Row 10 is mods. A picked folder has no known version, so that row carries its note even
        // with no mods there.
        const Json note = i == 10 ? Json("versionUnknown") : Json(nullptr);
        // Comparing the dumped text is stricter than comparing values: a count written as 0.0
        // would not pass for 0.
        EXPECT_EQ(items[i].dump(), (Json{{"item", want[i].first},
                                         {"count", 0},
                                         {"size", 0},
                                         {"conflicts", 0},
                                         {"available", false},
                                         {"note", note},
                                         {"modes", want[i].second}})
                                       .dump());
    }
    // Source and target are both wrong here, and the target's sentence is the one expected, so the
    // target is checked first. With a good target, the next call gets as far as the source.
    EXPECT_EQ(testkit::refusal(testkit::call("instance_import_scan", {{"source", "nope"}, {"target", "bad key"}})),
              "That doesn't look like a Minecraft version.");
    EXPECT_EQ(testkit::refusal(testkit::call("instance_import_scan", {{"source", "nope"}, {"target", SCAN_TARGET}})),
              "That launcher folder isn't there anymore. Pick another one.");
}

TEST(ImportScan, CountsSettingsServersPacksAndConflicts) {
    const fs::path g = testkit::temp_root() / "game";
    const fs::path t = scan_instance(SCAN_TARGET);
    // Of the six lines, fov and gamma count as options and the two key_ lines as keybinds; version
    // and lastServer count as neither. The fov line ends in \r\n to cover mixed line endings.
    write_file(g / "options.txt",
               "version:3465\nlastServer:x\nfov:0.0\r\ngamma:1.0\nkey_key.jump:key.keyboard.space\n"
               "key_key.sneak:key.keyboard.left.shift\n");
    // Six entries give a count of 5, because "A" repeats "a" when case is ignored. Of those five,
    // "b" and "e" are also in the target's list, which makes 2 conflicts.
    write_file(g / "servers.dat", scan_servers({"a", "b", "c", "d", "e", "A"}));
    write_file(t / "servers.dat", scan_servers({"b", "e", "z"}));
    write_file(g / "shaderpacks" / "BSL.zip", std::string(2'000'000, 's'));
    // The settings file belongs to the pack of the same name: one unit of 2,000,000 + 1,000 =
    // 2,001,000 bytes, not two.
    write_file(g / "shaderpacks" / "BSL.zip.txt", std::string(1'000, 't'));
    write_file(g / "saves" / "My World" / "level.dat", "l");
    fs::create_directories(t / "saves");
    // "nowhere" is never created. fs::exists follows links and would report this name as free, so
    // the conflict check must look at the link itself.
    fs::create_symlink(t / "nowhere", t / "saves" / "My World");
    // Built by hand instead of through resolve, so only the folder is set and the source has no
    // version.
    const instance_import::Source source{.dir = g};

    auto rows = instance_import::scan(source, SCAN_TARGET, t);
    EXPECT_EQ(scan_row(rows, Item::options).count, 2u);
    EXPECT_TRUE(scan_row(rows, Item::options).available);
    EXPECT_EQ(scan_row(rows, Item::keybinds).count, 2u);
    const auto& servers = scan_row(rows, Item::servers);
    EXPECT_EQ(std::tuple(servers.count, servers.conflicts, servers.size, servers.available), std::tuple(5u, 2u, 0ull, true));
    const auto& shaders = scan_row(rows, Item::shaderPacks);
    EXPECT_EQ(std::tuple(shaders.count, shaders.size, shaders.conflicts), std::tuple(1u, 2'001'000ull, 0u));
    EXPECT_EQ(scan_row(rows, Item::worlds).conflicts, 1u);  // a dangling link in the target counts

    // One file of the pack's two in the target is enough for the whole unit to count as 1
    // conflict.
    write_file(t / "shaderpacks" / "BSL.zip", "old");
    // A target list that cannot be read counts as having no servers: the source's 5 remain and the
    // conflicts drop from 2 to 0 without the scan failing.
    write_file(t / "servers.dat", "damaged");
    rows = instance_import::scan(source, SCAN_TARGET, t);
    EXPECT_EQ(scan_row(rows, Item::shaderPacks).conflicts, 1u);
    EXPECT_EQ(std::tuple(scan_row(rows, Item::servers).count, scan_row(rows, Item::servers).conflicts), std::tuple(5u, 0u));

    fs::rename(g / "servers.dat", g / "real-servers.dat");
    // The list is intact behind the link, but a linked servers.dat is not read, so the row equals
    // one for a source without servers.
    fs::create_symlink(g / "real-servers.dat", g / "servers.dat");
    rows = instance_import::scan(source, SCAN_TARGET, t);
    EXPECT_EQ(scan_row(rows, Item::servers), (instance_import::ScanItem{.item = Item::servers, .modes = {"merge", "replace"}}));
}

TEST(ImportScan, ModsOfAnotherOrUnknownVersionCarryANoteAndNothingElse) {
    // Both sources hold a jar that would otherwise be offered, so a count of 0 comes from the
    // version and not from a lack of mods.
    fixtures::write_zip(scan_instance("1.20.2") / "mods" / "zoom.jar", {{"fabric.mod.json", R"({"id":"zoomify"})"}});
    fixtures::write_zip(testkit::temp_root() / "game" / "mods" / "zoom.jar", {{"fabric.mod.json", R"({"id":"zoomify"})"}});
    const fs::path t = scan_instance(SCAN_TARGET);
    const std::pair<instance_import::Source, std::string> cases[] = {
        {instance_import::quarven_source("1.20.2"), "versionDiffers"},
        {{.dir = testkit::temp_root() / "game"}, "versionUnknown"},
    };
    for (const auto& [source, note] : cases) {
        // Has to be a copy: the rows are a temporary that is gone after this statement.
        const auto mods = scan_row(instance_import::scan(source, SCAN_TARGET, t), Item::mods);
        EXPECT_EQ(mods.note, note);
        EXPECT_EQ(std::tuple(mods.count, mods.available), std::tuple(0u, false));
    }
    instance_import::Source same = instance_import::quarven_source("1.20.2");
    // Only the version in the entry changes; the folder is still that of 1.20.2. The same jar is
    // now offered, so the entry decides and not the folder's name.
    same.entry.mcVersion = "1.20.1";
    const auto offered = scan_row(instance_import::scan(same, SCAN_TARGET, t), Item::mods);
    EXPECT_EQ(std::tuple(offered.count, offered.available, offered.note), std::tuple(1u, true, std::optional<std::string>()));
}

}  // namespace
