/*
 * Merges the files in an instance's mods folder with its managed list and checks the rows that
 * come out, and which jars count as unknown. The tests write real files and raw list JSON, then
 * call the listing directly and once through the "mods_list" command. Jar metadata supplies id,
 * name and version, while the list entry matched by file name supplies role and icon. All tests
 * share one instance id, so the exact counts need a start without another test's files.
 */
#include <gtest/gtest.h>

#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "instance/mods.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::write_file;

const std::string LIST_MC = "1.21@list";

fs::path mods_dir() {
    return paths::instance_dir(LIST_MC) / "mods";
}

void jar(const std::string& file, const std::string& fabric_json) {
    fixtures::write_zip(mods_dir() / file, {{"fabric.mod.json", fabric_json}});
}

// A missing folder counts as no mods, not as a failure, and the command answers with an empty
// array instead of null.
TEST(ModList, NoModsFolderIsAnEmptyList) {
    EXPECT_TRUE(mods::list_mods_blocking(LIST_MC).empty());
    EXPECT_EQ(testkit::call("mods_list", {{"mc", LIST_MC}}), Json::array());
    EXPECT_TRUE(mods::unknown_jars(LIST_MC).empty());
}

TEST(ModList, RowsOfModFilesOnly) {
    jar("Sodium.JAR", R"({"id":"sodium","name":"Sodium","version":"0.6.0"})");
    jar("sodium.jar.DISABLED", R"({"id":"sodium","name":"Sodium","version":"0.5.0"})");
    // These must give no row: other extensions, a suffix after ".disabled", a folder named like a
    // jar, and a jar in a subfolder.
    write_file(mods_dir() / "notes.txt", "");
    write_file(mods_dir() / "x.zip", "");
    write_file(mods_dir() / "a.jar.disabled.bak", "");
    fs::create_directories(mods_dir() / "old.jar");
    write_file(mods_dir() / "sub/inner.jar", "");
    write_file(mods::managed_file(LIST_MC),
               R"({"files":[{"source":"sodium","file":"SODIUM.jar","kind":"optional","icon":"https://i/s.png"}]})");

    const auto rows = mods::list_mods_blocking(LIST_MC);
    ASSERT_EQ(rows.size(), 2u);
    // Both rows are named Sodium, so the test tells them apart by the enabled flag instead of
    // relying on their order.
    const auto off = rows[0].enabled ? rows[1] : rows[0];
    const auto on = rows[0].enabled ? rows[0] : rows[1];
    EXPECT_EQ(Json(on).dump(),
              R"({"file":"Sodium.JAR","name":"Sodium","version":"0.6.0","managed":"optional","enabled":true,"modId":"sodium","iconUrl":"https://i/s.png"})");
    EXPECT_EQ(off.file, "sodium.jar.DISABLED");
    EXPECT_EQ(off.version, "0.5.0");
    EXPECT_EQ(off.managed, mods::Role::optional) << "matched by its base name sodium.jar";
}

// The jar's own name comes first, then the entry's, then the file name without ".jar". An entry's
// empty name still counts, so empty.jar shows "", but a blank name inside a jar is passed over:
// blank.jar becomes "From List" and its blank id becomes null.
TEST(ModList, NamesFallBackToTheEntryThenTheFile) {
    write_file(mods_dir() / "sodium.jar", "not a zip");
    write_file(mods_dir() / "named.jar", "");
    write_file(mods_dir() / "empty.jar", "");
    write_file(mods_dir() / "pack.jar", "");
    jar("blank.jar", R"({"id":"","name":"","version":"1"})");
    write_file(mods::managed_file(LIST_MC),
               R"({"files":[{"source":"p","file":"pack.jar","kind":"resourcepack","name":"Pack"},)"
               R"({"source":"n","file":"NAMED.JAR","kind":"user-launcher","name":"Named Mod"},)"
               R"({"source":"e","file":"empty.jar","kind":"user-launcher","name":""},)"
               R"({"source":"b","file":"blank.jar","kind":"user-launcher","name":"From List"}]})");
    std::map<std::string, Json> rows;
    for (const auto& row : mods::list_mods_blocking(LIST_MC)) rows[row.file] = Json(row);
    EXPECT_EQ(rows["sodium.jar"].dump(),
              R"({"file":"sodium.jar","name":"sodium","version":"","managed":"user","enabled":true,"modId":null,"iconUrl":null})");
    EXPECT_EQ(rows["named.jar"]["name"], "Named Mod");
    EXPECT_EQ(rows["empty.jar"]["name"], "");
    EXPECT_EQ(rows["pack.jar"]["name"], "pack") << "a resource-pack entry isn't the jar's";
    EXPECT_EQ(rows["pack.jar"]["managed"], "user");
    EXPECT_EQ(rows["blank.jar"]["name"], "From List");
    EXPECT_EQ(rows["blank.jar"]["version"], "1");
    EXPECT_EQ(rows["blank.jar"]["modId"], nullptr);
}

// Entries without a kind get their role from the source: q.jar, fa.jar and o.jar become quarven,
// required and optimization. Role outranks name, which puts Zed first. Names compare without
// letter case (Apple, banana, Beta), a prefix precedes the longer name (Mod, Mod Menu), and the
// accented name follows the ASCII ones.
TEST(ModList, LaunchersOwnFirstThenByName) {
    const std::pair<std::string, std::string> files[] = {
        {"u1.jar", "banana"}, {"u2.jar", "Mod Menu"}, {"u3.jar", "Apple"}, {"u4.jar", "Mod"}, {"u5.jar", "\u00c9clair"},
        {"q.jar", "Zed"},     {"fa.jar", "Fabric API"}, {"o.jar", "Sodium"},  {"x.jar", "Extra"}, {"l.jar", "Added"},
        {"r.jar", "Menu"},    {"e.jar", "Beta"}};
    for (const auto& [file, name] : files) jar(file, Json{{"id", "i"}, {"name", name}}.dump());
    write_file(mods::managed_file(LIST_MC),
               R"({"files":[{"source":"quarven","file":"q.jar"},{"source":"fabric-api","file":"fa.jar"},)"
               R"({"source":"sodium","file":"o.jar"},{"source":"extra","file":"x.jar","kind":"optional"},)"
               R"({"source":"l","file":"l.jar","kind":"user-launcher"},{"source":"modmenu","file":"r.jar","kind":"required"},)"
               R"({"source":"e","file":"e.jar","kind":"experiment"}]})");
    // A kind no role lists shows as stored, placed among the user's own.
    std::vector<std::string> order;
    for (const auto& row : mods::list_mods_blocking(LIST_MC)) order.push_back(row.name + "/" + std::string(row.managed.text()));
    EXPECT_EQ(order, (std::vector<std::string>{"Zed/quarven", "Fabric API/required", "Menu/required", "Sodium/optimization",
                                               "Extra/optional", "Added/user-launcher", "Apple/user", "banana/user",
                                               "Beta/experiment", "Mod/user", "Mod Menu/user", "\u00c9clair/user"}));
}

// An entry of kind "user" or "resourcepack" doesn't make a jar known, so a.jar and d.jar are
// reported while c.jar, a user-launcher mod, is not. A switched-off jar is reported under its base
// name with its real path. Unlike in the listing, a folder named like a jar is included.
TEST(ModList, UnknownJars) {
    for (const char* file : {"a.jar", "b.jar.disabled", "c.jar", "d.jar", "e.txt"}) write_file(mods_dir() / file, "");
    fs::create_directories(mods_dir() / "f.jar");
    write_file(mods::managed_file(LIST_MC),
               R"({"files":[{"source":"x","file":"A.JAR","kind":"user"},{"source":"y","file":"c.jar","kind":"user-launcher"},)"
               R"({"source":"z","file":"d.jar","kind":"resourcepack"}]})");
    std::set<std::pair<std::string, fs::path>> found;
    for (auto& item : mods::unknown_jars(LIST_MC)) found.insert(item);
    EXPECT_EQ(found, (std::set<std::pair<std::string, fs::path>>{{"a.jar", mods_dir() / "a.jar"},
                                                                 {"b.jar", mods_dir() / "b.jar.disabled"},
                                                                 {"d.jar", mods_dir() / "d.jar"},
                                                                 {"f.jar", mods_dir() / "f.jar"}}));
}

}  // namespace
