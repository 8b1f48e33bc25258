// The content files of an instance that updates may replace, and what each is looked up by.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "content/updates.hpp"
#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "instance/packs.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::write_file;
using Strings = std::vector<std::string>;

// The tests below share this one instance, and the last of them expects no records at its start,
// so records must not carry over from one test to the next.
const std::string TARGETS_MC = "1.20.1@targets";

fs::path targets_file(const std::string& rel) {
    return paths::instance_dir(TARGETS_MC) / rel;
}

// A small jar or zip at `rel` in the instance folder; gives its bytes.
std::string put(const std::string& rel) {
    const auto path = targets_file(rel);
    // The zip's one entry holds its own path, so files at different paths differ in bytes and
    // checksum. That lets a checksum tell lithium.jar from lithium.jar.disabled.
    fixtures::write_zip(path, {{"name.txt", rel}});
    return testkit::read_file(path);
}

// One row per target: every field, the optional ones as "-" when absent.
Strings row(const updates::Target& t) {
    // The file name comes without the ".disabled" ending, so a disabled target shows only in the
    // flag further down.
    return {t.source,
            t.file,
            t.managed_kind.value_or("-"),
            t.name.value_or("-"),
            t.kind,
            t.disabled ? "disabled" : "enabled",
            t.user_added ? "user" : "launcher"};
}

// Targets keep the order of their records, managed entries first and then packs. A name already
// listed, compared without regard to case, isn't listed again, so the managed entry wins over the
// recorded pack.
TEST(UpdateTargets, ManagedEntriesThenRecordedPacksQualifyByKindNameAndFile) {
    mods::Instance record;
    // The loader names checked at the end come from this: "quilt" gives quilt and then fabric for
    // a mod.
    record.loader = "quilt";
    mods::save_instance(TARGETS_MC, record);

    // Left out are quarven.jar and q2.jar by their source (the kind "optional" alone would pass),
    // hand.jar by its kind "user", zipmod.zip because a mod must be a .jar, nope.zip because it
    // isn't on disk, and Lithium.JAR as a repeat of lithium.jar. An empty or absent kind is filled
    // in: lithium becomes "optimization", fabric-api "required". "  spaced.jar " is trimmed, and
    // Pack.ZIP passes despite its capitals.
    write_file(mods::managed_file(TARGETS_MC), R"({"files":[)"
        R"({"source":"quarven","file":"quarven.jar","kind":"quarven"},)"
        R"({"source":"handmade","file":"hand.jar","kind":"user","name":"From managed"},)"
        R"({"source":"quarven","file":"q2.jar","kind":"optional"},)"
        R"({"source":"sodium","file":"sodium.jar","kind":"optimization","name":"Sodium"},)"
        R"({"source":"lithium","file":"lithium.jar","kind":""},)"
        R"({"source":"fabric-api","file":"fabric-api.jar"},)"
        R"({"source":"gone","file":"gone.jar","kind":"optional"},)"
        R"({"source":"zipmod","file":"zipmod.zip","kind":"optimization"},)"
        R"({"source":"bright","file":"Pack.ZIP","kind":"resourcepack"},)"
        R"({"source":"spaced","file":"  spaced.jar ","kind":"user-launcher"},)"
        R"({"source":"complementary","file":"Shader.zip","kind":"shader"},)"
        R"({"source":"nope","file":"nope.zip","kind":"shader"},)"
        R"({"source":"twice","file":"Lithium.JAR","kind":"optional"},)"
        R"({"source":"cf:7","file":"recorded-named.zip","kind":"user","name":"Named in managed"})"
        R"(]})");
    // shader.zip repeats the managed Shader.zip, m.zip has a kind that is no pack, and missing.zip
    // isn't on disk, so three of the six remain. recorded-named.zip has an empty name here and
    // takes "Named in managed" from the managed entry for the same file, though that entry is no
    // target itself. noname.zip has no such entry and stays without a name.
    write_file(packs::record_file(TARGETS_MC), R"({"packs":[)"
        R"({"kind":"shader","file":"shader.zip","slug":"complementary-again","name":"Again"},)"
        R"({"kind":"shader","file":"user-shader.zip","slug":"bsl","name":"BSL"},)"
        R"({"kind":"mod","file":"m.zip","slug":"x","name":"X"},)"
        R"({"kind":"resourcepack","file":"recorded-named.zip","slug":"rp","name":""},)"
        R"({"kind":"resourcepack","file":"noname.zip","slug":"rp2","name":""},)"
        R"({"kind":"resourcepack","file":"missing.zip","slug":"rp3","name":"Missing"})"
        R"(]})");
    // lithium.jar lies here both enabled and disabled; the enabled one must win.
    for (const std::string rel : {"mods/quarven.jar", "mods/hand.jar", "mods/q2.jar", "mods/lithium.jar", "mods/lithium.jar.disabled",
                                  "mods/Lithium.JAR", "mods/fabric-api.jar", "mods/zipmod.zip", "resourcepacks/Pack.ZIP", "mods/spaced.jar",
                                  "shaderpacks/Shader.zip", "shaderpacks/shader.zip", "shaderpacks/user-shader.zip", "mods/m.zip",
                                  "resourcepacks/recorded-named.zip", "resourcepacks/noname.zip"})
        put(rel);
    // Only the disabled file exists while the record says sodium.jar, so the lookup has to try
    // both names.
    const std::string sodium = put("mods/sodium.jar.disabled");
    // The path exists under the recorded name, so a check for mere existence would list it.
    fs::create_directories(targets_file("mods/gone.jar"));  // a folder is no file

    const auto list = updates::targets(TARGETS_MC);
    std::vector<Strings> rows;
    for (const auto& t : list) rows.push_back(row(t));
    const std::vector<Strings> expected = {
        {"sodium", "sodium.jar", "optimization", "Sodium", "mod", "disabled", "launcher"},
        {"lithium", "lithium.jar", "optimization", "-", "mod", "enabled", "launcher"},
        {"fabric-api", "fabric-api.jar", "required", "-", "mod", "enabled", "launcher"},
        {"bright", "Pack.ZIP", "resourcepack", "-", "resourcepack", "enabled", "launcher"},
        {"spaced", "spaced.jar", "user-launcher", "-", "mod", "enabled", "user"},
        {"complementary", "Shader.zip", "shader", "-", "shader", "enabled", "launcher"},
        {"bsl", "user-shader.zip", "-", "BSL", "shader", "enabled", "user"},
        {"rp", "recorded-named.zip", "-", "Named in managed", "resourcepack", "enabled", "user"},
        {"rp2", "noname.zip", "-", "-", "resourcepack", "enabled", "user"},
    };
    // This has to stop the test on a mismatch, since the lines below index into the list up to 7.
    ASSERT_EQ(rows, expected);

    // Paths, folders and checksums of the files as they lie.
    EXPECT_EQ(list[0].path(TARGETS_MC), targets_file("mods/sodium.jar.disabled"));
    EXPECT_EQ(list[0].sha1, testkit::sha1(sodium));
    EXPECT_EQ(list[1].path(TARGETS_MC), targets_file("mods/lithium.jar"));
    EXPECT_EQ(list[3].folder(TARGETS_MC), targets_file("resourcepacks"));
    EXPECT_EQ(list[5].path(TARGETS_MC), targets_file("shaderpacks/Shader.zip"));
    for (const auto& t : list) {
        // The checksum is optional, so it must be known to be there before the next line
        // dereferences it.
        ASSERT_TRUE(t.sha1) << t.file;
        EXPECT_EQ(*t.sha1, testkit::sha1(testkit::read_file(t.path(TARGETS_MC)))) << t.file;
    }

    // Loader names: the instance's for mods, Iris alone for the launcher's shader pack, Iris or
    // OptiFine for the user's, "minecraft" for resource packs.
    EXPECT_EQ(list[0].loaders(TARGETS_MC), (Strings{"quilt", "fabric"}));
    EXPECT_EQ(list[3].loaders(TARGETS_MC), (Strings{"minecraft"}));
    EXPECT_EQ(list[5].loaders(TARGETS_MC), (Strings{"iris"}));
    EXPECT_EQ(list[6].loaders(TARGETS_MC), (Strings{"iris", "optifine"}));
    EXPECT_EQ(list[7].loaders(TARGETS_MC), (Strings{"minecraft"}));
}

// A failure on one file costs only that file its checksum: the target stays in the list and the
// one after it is still hashed.
TEST(UpdateTargets, AFileThatCantBeReadHasNoChecksum) {
    write_file(mods::managed_file(TARGETS_MC), R"({"files":[{"source":"a","file":"locked.jar","kind":"optional"},)"
                                       R"({"source":"b","file":"open.jar","kind":"optional"}]})");
    put("mods/locked.jar");
    put("mods/open.jar");
    const auto locked = targets_file("mods/locked.jar");
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    } else {
        // Mode 0 doesn't stop root from reading, so under root the hook throws for this one path
        // instead. The exception must not leave targets().
        updates::test_hooks::before_hash = [&](const fs::path& p) {
            if (p == locked) throw std::runtime_error("Permission denied");
        };
    }
    const auto list = updates::targets(TARGETS_MC);
    // The hook outlives this test and its lambda refers to the local `locked`, so it must be
    // cleared before the test ends.
    updates::test_hooks::before_hash = nullptr;
    ::chmod(locked.c_str(), 0644);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].file, "locked.jar");
    EXPECT_EQ(list[0].sha1, std::nullopt) << "listed, without a checksum";
    EXPECT_TRUE(list[1].sha1);
}

// Files on disk alone make no targets; a record has to name them.
TEST(UpdateTargets, AnInstanceWithoutRecordsHasNone) {
    put("mods/sodium.jar");
    put("resourcepacks/pack.zip");
    EXPECT_TRUE(updates::targets(TARGETS_MC).empty());
    EXPECT_TRUE(updates::targets("1.20.1@nothing-at-all").empty());
    write_file(mods::managed_file(TARGETS_MC), "not json");
    // Unlike the managed record this one parses, but its only pack names no file.
    write_file(packs::record_file(TARGETS_MC), R"({"packs":[{"kind":"resourcepack"}]})");
    EXPECT_TRUE(updates::targets(TARGETS_MC).empty()) << "unreadable records give none";
}

}  // namespace
