// The pack list and the commands that switch packs on and off and remove them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "instance/packs.hpp"
#include "launch/state.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;
using Strings = std::vector<std::string>;

// Checks how an instance's resource and shader packs are listed, switched on and off, and removed.
// The tests put files straight into the pack folders and go through the packs_list, packs_toggle
// and packs_remove commands; the two changing commands answer with the updated list, which rows
// shortens for comparison. Whether a pack is on isn't stored with the pack: it is read from
// options.txt for resource packs and from iris.properties for shader packs. The pack record adds
// names, icons and sources. Comparing inodes shows whether a settings file was really rewritten or
// left alone.
const std::string PACKS_LIST_MC = "1.21.1";

fs::path options_path() {
    return paths::instance_dir(PACKS_LIST_MC) / "options.txt";
}
fs::path resource(const std::string& name) {
    return packs::dir(PACKS_LIST_MC, "resourcepack") / name;
}
fs::path shader(const std::string& name) {
    return packs::dir(PACKS_LIST_MC, "shader") / name;
}

// Changes of a file show as a new inode: every writer replaces it whole.
ino_t inode(const fs::path& path) {
    // Gives 0 when the path can't be read, which sets a missing file apart from a replaced one.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Clears the global launch flags after each test; left set, they would make every toggle and
// removal in the next test refuse.
class Packs : public ::testing::Test {
protected:
    void TearDown() override {
        launch::BUSY = false;
        launch::RUNNING = false;
    }
};

commands::Answer list(const std::string& kind, const std::string& mc = PACKS_LIST_MC) {
    return testkit::call("packs_list", {{"mc", mc}, {"kind", kind}});
}
commands::Answer toggle(const std::string& kind, const std::string& file, bool enabled, const std::string& mc = PACKS_LIST_MC) {
    return testkit::call("packs_toggle", {{"mc", mc}, {"kind", kind}, {"file", file}, {"enabled", enabled}});
}
commands::Answer remove_pack(const std::string& kind, const std::string& file, const std::string& mc = PACKS_LIST_MC) {
    return testkit::call("packs_remove", {{"mc", mc}, {"kind", kind}, {"file", file}});
}

// "file:name:on|off" of each row, in order.
Strings rows(const commands::Answer& answer) {
    // A refusal becomes a row of its own, so a failed comparison prints the reason instead of an
    // empty list.
    if (!answer) return {"refused: " + answer.error()};
    Strings out;
    for (const auto& row : (*answer)["items"])
        out.push_back(fmt::format("{}:{}:{}", row["file"].get<std::string>(), row["name"].get<std::string>(),
                                  row["enabled"].get<bool>() ? "on" : "off"));
    return out;
}

// Two zips whose names differ in letter case show that sorting and the extension check ignore it.
// The text file and .DS_Store must never be listed, while the folder counts as a pack.
void resource_fixture() {
    write_file(resource("B.zip"), "");
    write_file(resource("a.ZIP"), "");
    write_file(resource("notes.txt"), "");
    write_file(resource(".DS_Store"), "");
    write_file(resource("Pack Folder") / "pack.mcmeta", "");
}

TEST_F(Packs, ListsZipsAndFoldersSortedOnFirstThenByName) {
    resource_fixture();
    const auto answer = list("resourcepack");
    ASSERT_TRUE(answer) << answer.error();
    // Names are ordered without regard to case: "a", then "B", then "Pack Folder". In plain byte
    // order "B" would come before "a". The folder keeps its full name, while the zips lose their
    // extension.
    EXPECT_EQ(answer->dump(),
              R"({"items":[{"file":"a.ZIP","name":"a","enabled":false,"source":"user","iconUrl":null,"folder":false},)"
              R"({"file":"B.zip","name":"B","enabled":false,"source":"user","iconUrl":null,"folder":false},)"
              R"({"file":"Pack Folder","name":"Pack Folder","enabled":false,"source":"user","iconUrl":null,"folder":true}],"iris":false})");

    // B.zip moves ahead of a.ZIP because packs that are on come first; within each group the order
    // by name remains.
    write_file(options_path(), "lang:en_us\nresourcePacks:[\"vanilla\",\"file/B.zip\"]\n");
    EXPECT_EQ(rows(list("resourcepack")), (Strings{"B.zip:B:on", "a.ZIP:a:off", "Pack Folder:Pack Folder:off"}));
    // This list is cut off and names "b.zip" in the wrong letter case. Nothing is shown as on, and
    // the listing doesn't fail.
    write_file(options_path(), "resourcePacks:[\"file/b.zip\",\n");
    EXPECT_EQ(rows(list("resourcepack")), (Strings{"a.ZIP:a:off", "B.zip:B:off", "Pack Folder:Pack Folder:off"}));

    EXPECT_EQ(rows(list("Shader")), (Strings{"refused: Unknown kind of pack."}));
    // An instance that was never created has an empty list and is not an error.
    EXPECT_EQ(list("shader", "1.20@nothing-here")->dump(), R"({"items":[],"iris":false})");
}

TEST_F(Packs, RecordedNamesIconsAndSources) {
    resource_fixture();
    // The record says "b.zip" while the disk has "B.zip". Record entries are matched without
    // regard to letter case, and the answer keeps the spelling on disk.
    packs::record_added(PACKS_LIST_MC, "resourcepack", "b.zip", "bee", "Bee Pack", "https://cdn.example/bee.png");
    // An empty recorded name falls back to the file name without its extension, "a", not to the
    // slug "ay".
    packs::record_added(PACKS_LIST_MC, "resourcepack", "a.zip", "ay", "", std::nullopt);
    // Same file name but the other kind, so the resource pack "Pack Folder" remains the user's
    // own.
    packs::record_added(PACKS_LIST_MC, "shader", "Pack Folder", "other-kind", "Shader Name", "https://cdn.example/s.png");
    auto answer = list("resourcepack");
    ASSERT_TRUE(answer) << answer.error();
    const Json items = (*answer)["items"];
    EXPECT_EQ(items[0]["name"], "a");
    EXPECT_EQ(items[0]["source"], "added");
    EXPECT_EQ(items[1]["file"], "B.zip");
    EXPECT_EQ(items[1]["name"], "Bee Pack");
    EXPECT_EQ(items[1]["source"], "added");
    EXPECT_EQ(items[1]["iconUrl"], "https://cdn.example/bee.png");
    EXPECT_EQ(items[2]["name"], "Pack Folder");
    EXPECT_EQ(items[2]["source"], "user");
    EXPECT_TRUE(items[2]["iconUrl"].is_null());

    // Placed for the instance's extras: "extra", also while the record holds it.
    mods::save_managed(PACKS_LIST_MC, {{{.source = "bee", .file = "B.zip", .kind = "resourcepack"}}});
    answer = list("resourcepack");
    EXPECT_EQ((*answer)["items"][1]["source"], "extra");
    EXPECT_EQ((*answer)["items"][1]["name"], "Bee Pack");
}

TEST_F(Packs, ShaderStatesAndTheIrisFlag) {
    write_file(shader("X.zip"), "");
    write_file(shader("y.zip"), "");
    const fs::path iris = paths::instance_dir(PACKS_LIST_MC) / "config" / "iris.properties";
    // A pack is on only if it is the selected one and shaders aren't disabled. Unlike the pack
    // record, the selection is compared with exact letter case, so "x.zip" doesn't select X.zip.
    // The last case shows the selected pack moving to the front.
    const std::pair<std::optional<std::string>, Strings> cases[] = {
        {std::nullopt, {"X.zip:X:off", "y.zip:y:off"}},
        {"shaderPack=X.zip\n", {"X.zip:X:on", "y.zip:y:off"}},
        {"shaderPack=y.zip\nenableShaders=false\n", {"X.zip:X:off", "y.zip:y:off"}},
        {"shaderPack=x.zip\n", {"X.zip:X:off", "y.zip:y:off"}},
        {"shaderPack=y.zip\n", {"y.zip:y:on", "X.zip:X:off"}},
    };
    for (const auto& [settings, want] : cases) {
        // Each case overwrites the file of the one before, so the case without a file has to run
        // first.
        if (settings) write_file(iris, *settings);
        EXPECT_EQ(rows(list("shader")), want) << settings.value_or("no file");
    }
    // The "iris" flag is about the mod and not its settings: iris.properties exists by now, and
    // the flag is still false until the jar is there. Lists of resource packs leave it false even
    // then.
    EXPECT_FALSE((*list("shader"))["iris"].get<bool>());
    write_file(paths::instance_dir(PACKS_LIST_MC) / "mods" / "iris-1.8.jar", "");
    EXPECT_TRUE((*list("shader"))["iris"].get<bool>());
    EXPECT_FALSE((*list("resourcepack"))["iris"].get<bool>());
}

TEST_F(Packs, SwitchingResourcePacksRewritesOptionsOnlyWhenTheListChanges) {
    resource_fixture();
    // Spaces around the file name are trimmed. As there was no options.txt, one is created with
    // "vanilla" ahead of the pack.
    EXPECT_EQ(rows(toggle("resourcepack", " B.zip ", true)), (Strings{"B.zip:B:on", "a.ZIP:a:off", "Pack Folder:Pack Folder:off"}));
    EXPECT_EQ(read_file(options_path()), "resourcePacks:[\"vanilla\",\"file/B.zip\"]\n");

    const ino_t before = inode(options_path());
    // The pack is already on, so the list wouldn't change and the file must not be replaced.
    EXPECT_TRUE(toggle("resourcepack", "B.zip", true));
    EXPECT_EQ(inode(options_path()), before);

    write_file(options_path(),
               "resourcePacks:[\"vanilla\",\"file/B.zip\",\"file/a.ZIP\"]\r\nincompatibleResourcePacks:[\"file/B.zip\"]\r\n");
    // Switching off takes the pack out of both lists. The "\r\n" endings stay here, unlike in a
    // rewritten Iris file.
    EXPECT_TRUE(toggle("resourcepack", "B.zip", false));
    EXPECT_EQ(read_file(options_path()), "resourcePacks:[\"vanilla\",\"file/a.ZIP\"]\r\nincompatibleResourcePacks:[]\r\n");

    // The pack is already missing from resourcePacks, so it counts as off. The leftover in the
    // second list is no reason to rewrite the file.
    const std::string only_incompatible = "resourcePacks:[\"vanilla\"]\nincompatibleResourcePacks:[\"file/B.zip\"]\n";
    write_file(options_path(), only_incompatible);
    const ino_t kept = inode(options_path());
    EXPECT_TRUE(toggle("resourcepack", "B.zip", false));
    EXPECT_EQ(inode(options_path()), kept);
    EXPECT_EQ(read_file(options_path()), only_incompatible);
}

// A 1.12.2 file lists pack files bare, as the game writes them there.
TEST_F(Packs, PacksOfAGameBefore113AreListedByBareName) {
    const std::string old = "1.12.2@old";
    write_file(packs::dir(old, "resourcepack") / "Faithful.zip", "");
    write_file(packs::dir(old, "resourcepack") / "Other.zip", "");
    const fs::path file = paths::instance_dir(old) / "options.txt";
    write_file(file, "version:1343\nresourcePacks:[\"Faithful.zip\"]\n");
    EXPECT_EQ(rows(list("resourcepack", old)), (Strings{"Faithful.zip:Faithful:on", "Other.zip:Other:off"}));
    // The added entry has no "file/" prefix and no "vanilla" is put in front, which matches the
    // entries already there. The version line has to survive both changes.
    EXPECT_TRUE(toggle("resourcepack", "Other.zip", true, old));
    EXPECT_EQ(read_file(file), "version:1343\nresourcePacks:[\"Faithful.zip\",\"Other.zip\"]\n");
    EXPECT_TRUE(toggle("resourcepack", "Faithful.zip", false, old));
    EXPECT_EQ(read_file(file), "version:1343\nresourcePacks:[\"Other.zip\"]\n");
}

TEST_F(Packs, SwitchingShaderPacksGoesThroughTheIrisSettings) {
    write_file(shader("a.zip"), "");
    write_file(shader("b.zip"), "");
    const fs::path iris = paths::instance_dir(PACKS_LIST_MC) / "config" / "iris.properties";
    EXPECT_EQ(rows(toggle("shader", "a.zip", true)), (Strings{"a.zip:a:on", "b.zip:b:off"}));
    EXPECT_EQ(read_file(iris), "shaderPack=a.zip\nenableShaders=true\n");

    const ino_t before = inode(iris);
    // Only one shader pack can be selected, so switching off another one has nothing to change and
    // must not disable a.zip.
    EXPECT_EQ(rows(toggle("shader", "b.zip", false)), (Strings{"a.zip:a:on", "b.zip:b:off"}));
    EXPECT_EQ(inode(iris), before);

    // Only enableShaders changes. The name stays in shaderPack, and the list still shows the pack
    // as off.
    EXPECT_EQ(rows(toggle("shader", "a.zip", false)), (Strings{"a.zip:a:off", "b.zip:b:off"}));
    EXPECT_EQ(read_file(iris), "shaderPack=a.zip\nenableShaders=false\n");
    const ino_t off = inode(iris);
    EXPECT_TRUE(toggle("shader", "a.zip", false));  // already off
    EXPECT_EQ(inode(iris), off);
}

TEST_F(Packs, ChangesAreRefusedWhileAnyGameStartsOrRunsAndForBadInput) {
    resource_fixture();
    write_file(options_path(), "resourcePacks:[\"vanilla\",\"file/B.zip\"]\n");
    // The middle state has both flags set: a running game decides the message even while the
    // starting flag is still true.
    const std::tuple<bool, bool, std::string> states[] = {
        {true, false, "Wait until the game has started, then try again."},
        {true, true, "Close the game first, then try again."},
        {false, true, "Close the game first, then try again."},
    };
    for (const auto& [busy, running, want] : states) {
        launch::BUSY = busy;
        launch::RUNNING = running;
        // The flags aren't tied to an instance, so changes to a different one are refused as well,
        // before anyone looks whether its pack exists.
        for (const std::string& mc : {PACKS_LIST_MC, std::string("1.20.1@other")}) {
            EXPECT_EQ(testkit::refusal(toggle("resourcepack", "B.zip", false, mc)), want) << mc;
            EXPECT_EQ(testkit::refusal(remove_pack("resourcepack", "B.zip", mc)), want) << mc;
        }
    }
    launch::BUSY = false;
    launch::RUNNING = false;
    EXPECT_TRUE(fs::exists(resource("B.zip")));
    EXPECT_EQ(read_file(options_path()), "resourcePacks:[\"vanilla\",\"file/B.zip\"]\n");

    EXPECT_EQ(testkit::refusal(toggle("resourcepack", "B.zip", false, "not a key")), "That doesn't look like a Minecraft version.");
    EXPECT_EQ(testkit::refusal(remove_pack("Shader", "B.zip")), "Unknown kind of pack.");
    // B.zip exists only as a resource pack. The kind chooses the folder, so for shaders it isn't
    // there.
    EXPECT_EQ(testkit::refusal(toggle("shader", "B.zip", true)), "That pack isn't there anymore.");
    // The name must be a plain entry of the pack folder; a path leading out of it is refused as
    // such and not looked up.
    EXPECT_EQ(testkit::refusal(remove_pack("resourcepack", "../B.zip")), "That isn't a pack.");
    EXPECT_TRUE(fs::exists(resource("B.zip")));
}

TEST_F(Packs, ALauncherPlacedPackIsKeptButCanBeSwitchedOff) {
    write_file(resource("extra.zip"), "");
    write_file(options_path(), "resourcePacks:[\"vanilla\",\"file/extra.zip\"]\n");
    // The managed list marks this pack as placed by the launcher. That blocks its removal, but not
    // the toggle at the end, which only edits options.txt.
    mods::save_managed(PACKS_LIST_MC, {{{.source = "extra", .file = "extra.zip", .kind = "resourcepack"}}});
    EXPECT_EQ(testkit::refusal(remove_pack("resourcepack", "extra.zip")),
              "This one is chosen in the version's \"Extra mods and packs\". Take it out there.");
    EXPECT_TRUE(fs::exists(resource("extra.zip")));
    EXPECT_EQ(rows(toggle("resourcepack", "extra.zip", false)), (Strings{"extra.zip:extra:off"}));
}

TEST_F(Packs, RemovingDeletesTheEntrySwitchesItOffAndDropsItsRecord) {
    resource_fixture();
    write_file(options_path(), "resourcePacks:[\"vanilla\",\"file/Pack Folder\"]\n");
    // Recorded in lower case and removed as "Pack Folder": the entry still goes. The shader entry
    // with the same name belongs to the other kind and has to remain.
    packs::record_added(PACKS_LIST_MC, "resourcepack", "pack folder", "pf", "PF", std::nullopt);
    packs::record_added(PACKS_LIST_MC, "shader", "Pack Folder", "pf-shader", "", std::nullopt);
    EXPECT_EQ(rows(remove_pack("resourcepack", "Pack Folder")), (Strings{"a.ZIP:a:off", "B.zip:B:off"}));
    EXPECT_FALSE(fs::exists(resource("Pack Folder")));
    // The entry is taken out of options.txt as well, so the game isn't left with a pack that no
    // longer exists.
    EXPECT_EQ(read_file(options_path()), "resourcePacks:[\"vanilla\"]\n");
    EXPECT_EQ(packs::added_slugs(PACKS_LIST_MC), (std::set<std::string>{"pf-shader"}));
    EXPECT_NE(read_file(paths::log_file()).find("] Removed the resourcepack Pack Folder from 1.21.1\n"), std::string::npos);

    // The selected shader pack goes with its selection switched off.
    write_file(shader("s.zip"), "");
    toggle("shader", "s.zip", true);
    EXPECT_EQ(rows(remove_pack("shader", "s.zip")), Strings{});
    // The file is gone, but its name stays in the settings with shaders switched off, the same
    // result as a toggle.
    EXPECT_EQ(packs::iris_get(PACKS_LIST_MC), (packs::IrisState{"s.zip", false}));
}

TEST_F(Packs, RemovingALinkNeverTouchesWhereItLeads) {
    const fs::path outside = testkit::temp_root() / "outside";
    write_file(outside / "keep.txt", "mine");
    // The link calls below don't create parent folders, so the pack folder has to exist first.
    fs::create_directories(packs::dir(PACKS_LIST_MC, "resourcepack"));
    fs::create_directory_symlink(outside, resource("Linked"));
    fs::create_symlink(outside / "keep.txt", resource("file.zip"));
    // Links are listed by what they lead to: one to a file whose own name ends in .zip, and one to
    // a folder.
    EXPECT_EQ(rows(list("resourcepack")), (Strings{"file.zip:file:off", "Linked:Linked:off"}));
    EXPECT_EQ(rows(remove_pack("resourcepack", "Linked")), (Strings{"file.zip:file:off"}));
    EXPECT_EQ(rows(remove_pack("resourcepack", "file.zip")), Strings{});
    // symlink_status looks at the link itself and doesn't follow it, so a link left behind would
    // be noticed whatever its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(resource("Linked"))));
    // Deleting a linked folder by its contents would have emptied the target. The file outside
    // must still hold its text after both removals.
    EXPECT_EQ(read_file(outside / "keep.txt"), "mine");
}

}  // namespace
