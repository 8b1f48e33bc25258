// What each import item of a game folder is made of, and path components as text.
#include <gtest/gtest.h>

#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "pack/instance_import_sources.hpp"
#include "pack/instance_pack_inspect.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using instance_import::Item;
using testkit::write_file;

// A jar that names its mod id in fabric.mod.json.
void units_jar(const fs::path& path, const std::string& id) {
    // The id goes into the JSON unescaped, so it must not contain quotes or backslashes.
    fixtures::write_zip(path, {{"fabric.mod.json", R"({"schemaVersion":1,"id":")" + id + R"(","version":"1"})"}});
}

// Keeps the order of the units, since the tests compare it. A unit with an owner reads like
// "shaderpacks/BSL.zip.txt <- BSL.zip".
std::vector<std::string> units_rels(const std::vector<instance_import::Unit>& units) {
    std::vector<std::string> out;
    for (const auto& unit : units) out.push_back(unit.rel_path.string() + (unit.owner ? " <- " + *unit.owner : ""));
    return out;
}

// One game folder holding every case of every folder item.
fs::path units_game_folder() {
    const fs::path g = testkit::temp_root() / "game";
    // The 3 bytes here and the 7 of the image below add up to the folder size of 10 that the test
    // expects.
    write_file(g / "resourcepacks" / "Stay True" / "pack.mcmeta", "123");
    write_file(g / "resourcepacks" / "Stay True" / "assets" / "a.png", "1234567");
    write_file(g / "resourcepacks" / "Faithful.ZIP", "zip");
    write_file(g / "resourcepacks" / "notes.txt", "n");
    write_file(g / "resourcepacks" / ".DS_Store", "d");
    // The link points to a good zip, so only its being a link can keep it out.
    fs::create_symlink(g / "resourcepacks" / "Faithful.ZIP", g / "resourcepacks" / "Linked.zip");

    // Two near misses follow for worlds: one without a level.dat, and one whose level.dat is a
    // link to a real file.
    fs::create_directories(g / "saves" / "No Level" / "region");
    write_file(g / "level-elsewhere.dat", "x");
    fs::create_directories(g / "saves" / "Linked Level");
    fs::create_symlink(g / "level-elsewhere.dat", g / "saves" / "Linked Level" / "level.dat");
    write_file(g / "saves" / "Real" / "level.dat", "lvl");
    fs::create_directory_symlink(g / "saves" / "Real", g / "saves" / "Link World");

    // Only PNG files directly in the folder are expected, whatever the case of their ending, so
    // c.jpg and old/d.png drop out.
    for (const char* f : {"a.PNG", "b.png", "c.jpg", "old/d.png"}) write_file(g / "screenshots" / f, "p");

    // A settings file has an owner only if the pack is there: "Lone.txt" and "Odd.zip.TXT" have
    // none and stand as units of their own.
    for (const char* f : {"BSL.zip", "BSL.zip.txt", "Lone.txt", "Odd.zip.TXT", "Complementary/shaders.properties",
                          "Complementary.txt"})
        write_file(g / "shaderpacks" / f, "s");

    // Just three of these end up under configs. The quarven.json and iris.properties at the top
    // are items of their own, but extra/quarven.json one level down is an ordinary config. The
    // rest are caches, leftovers, hidden names or names with a colon, in a file or a folder.
    for (const char* f : {"quarven.json", "iris.properties", "a.json", "a/b.json", "extra/quarven.json",
                          "QUARVEN-LYRICS-CACHE.JSON", "a.json.tmp", "b.broken", "c.toml.before-import", ".cache/x.json",
                          ".hidden.json", "odd:dir/x.json", "sub/odd:name.json"})
        write_file(g / "config" / f, "{}");
    return g;
}

TEST(ImportUnits, EachFolderItemKeepsItsOwnEntriesInOrder) {
    const instance_import::Source source{.dir = units_game_folder()};
    const fs::path target = testkit::temp_root() / "target";
    const struct {
        Item item;
        std::vector<std::string> rels;
    } cases[] = {
        {Item::resourcePacks, {"resourcepacks/Faithful.ZIP", "resourcepacks/Stay True"}},
        {Item::worlds, {"saves/Real"}},
        {Item::screenshots, {"screenshots/a.PNG", "screenshots/b.png"}},
        {Item::shaderPacks,
         {"shaderpacks/BSL.zip", "shaderpacks/BSL.zip.txt <- BSL.zip", "shaderpacks/Complementary",
          "shaderpacks/Complementary.txt <- Complementary", "shaderpacks/Lone.txt", "shaderpacks/Odd.zip.TXT"}},
        {Item::quarven, {"config/quarven.json"}},
        {Item::iris, {"config/iris.properties"}},
        {Item::configs, {"config/a/b.json", "config/a.json", "config/extra/quarven.json"}},
        {Item::servers, {}},
        {Item::options, {}},
        {Item::keybinds, {}},
        {Item::mods, {}},  // a source without a version
    };
    // Paths are ordered component by component: "a" sorts before "a.json", so config/a/b.json
    // comes first. Plain text order would reverse them, as "." sorts before "/".
    for (const auto& c : cases)
        EXPECT_EQ(units_rels(instance_import::units(source, "1.20.1", target, c.item)), c.rels)
            << jsonutil::text_of(c.item);

    const auto packs = instance_import::units(source, "1.20.1", target, Item::resourcePacks);
    EXPECT_EQ(packs[1].size, 10u);  // the folder's files
    EXPECT_TRUE(packs[1].is_dir);
    EXPECT_EQ(packs[1].source_path, source.dir / "resourcepacks" / "Stay True");
    EXPECT_EQ(packs[0].size, 3u);
    EXPECT_FALSE(packs[0].is_dir);
}

TEST(ImportUnits, TheTwoSettingsFilesAreNeverTakenThroughALink) {
    const fs::path real = units_game_folder();
    const fs::path linked_file = testkit::temp_root() / "linked-file", linked_config = testkit::temp_root() / "linked-config";
    // A real file makes this config folder a genuine one, so here only the two settings files are
    // links. In the second layout the files are real and the folder is the link.
    write_file(linked_file / "config" / "other.json", "{}");
    fs::create_symlink(real / "config" / "quarven.json", linked_file / "config" / "quarven.json");
    fs::create_symlink(real / "config" / "iris.properties", linked_file / "config" / "iris.properties");
    fs::create_directories(linked_config);
    fs::create_directory_symlink(real / "config", linked_config / "config");
    for (const fs::path& dir : {linked_file, linked_config}) {
        const instance_import::Source source{.dir = dir};
        for (const Item item : {Item::quarven, Item::iris})
            EXPECT_TRUE(instance_import::units(source, "1.20.1", dir, item).empty()) << dir;
    }
    // Other configs are not collected through a linked config folder either.
    EXPECT_TRUE(instance_import::units({.dir = linked_config}, "1.20.1", linked_config, Item::configs).empty());
}

TEST(ImportUnits, ModsOfTheSameVersionLeaveOutWhatTheTargetOrTheLauncherHas) {
    const std::string target = "1.20.1@fabric";
    const fs::path target_dir = paths::instance_dir(target);
    // Disabled in the target and written in capitals, this still keeps the source's "jei" from
    // being offered.
    units_jar(target_dir / "mods" / "jei-0.5.jar.disabled", "JEI");
    const fs::path mods = paths::instance_dir("1.20.1") / "mods";
    // The target has neither this mod nor mod_menu, yet both are expected to be left out, as mods
    // the launcher brings itself.
    units_jar(mods / "fabric-api.jar", "Fabric-API");
    units_jar(mods / "menu.jar", "mod_menu");
    fixtures::write_zip(mods / "nometa.jar", {{"a.txt", "x"}});
    // Two jars share one id and only the first is kept. With case ignored, create-1.0.jar sorts
    // before Create-1.1.jar; in byte order the capital would win.
    units_jar(mods / "create-1.0.jar", "create");
    units_jar(mods / "Create-1.1.jar", "create");
    units_jar(mods / "jei.jar", "jei");
    // The target lacks this mod, but the source's .quarven-mods.json lists the file as
    // "managed.JAR", which matches without regard to case.
    units_jar(mods / "Managed.jar", "sodiumextra");
    units_jar(mods / "extra.jar.disabled", "extra");
    units_jar(mods / "zoom.jar", "zoomify");
    // A folder with a jar's name must not be taken for a mod.
    fs::create_directories(mods / "folder.jar");
    write_file(paths::instance_dir("1.20.1") / ".quarven-mods.json",
               R"({"files":[{"source":"sodium-extra","file":"managed.JAR"}]})");

    const instance_import::Source same = instance_import::quarven_source("1.20.1");
    const auto found = instance_import::units(same, target, target_dir, Item::mods);
    EXPECT_EQ(units_rels(found), (std::vector<std::string>{"mods/create-1.0.jar", "mods/zoom.jar"}));

    // The copies differ from the matching source only in their version, so the empty results below
    // come from that alone.
    instance_import::Source other = same, unknown = same;
    other.entry.mcVersion = "1.20.2";
    unknown.entry.mcVersion.reset();
    EXPECT_TRUE(instance_import::units(other, target, target_dir, Item::mods).empty());
    EXPECT_TRUE(instance_import::units(unknown, target, target_dir, Item::mods).empty());

    // Ids are compared in lower case without "-" and "_", so "Fabric-API" becomes "fabricapi".
    // Unlike the units, this set includes the disabled jar; nometa.jar adds nothing, and the two
    // "create" jars give one entry.
    EXPECT_EQ(instance_import::mod_ids(mods),
              (std::set<std::string>{"fabricapi", "modmenu", "create", "jei", "sodiumextra", "extra", "zoomify"}));
}

TEST(ImportUnits, ItemsReadOnlyTheirExactWireNames) {
    EXPECT_EQ(Json("resourcePacks").get<Item>(), Item::resourcePacks);
    EXPECT_EQ(Json(Item::iris), Json("iris"));
    // Only the start of the list of expected names is checked, so adding an item at the end does
    // not break this.
    EXPECT_NE(testkit::failure_of([] { (void)Json("ResourcePacks").get<Item>(); })
                  .find("unknown variant `ResourcePacks`, expected one of `servers`, `resourcePacks`"),
              std::string::npos);
}

TEST(PackSlash, WritesComponentsAsText) {
    // Leading "./" and "../" are kept, not resolved. A lone \xff is not valid UTF-8 and turns into
    // the replacement character U+FFFD, the bytes ef bf bd.
    const std::pair<fs::path, std::string> cases[] = {
        {"a/b", "a/b"}, {"./a", "./a"}, {"../x", "../x"}, {"c/a\xff/b", "c/a\xef\xbf\xbd/b"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(instance_pack::slash(in), out) << in;
}

}  // namespace
