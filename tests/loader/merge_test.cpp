/*
 * Compares two ways of merging a loader's profile into the game's version file: fabric::merge,
 * which takes over a few keys, and loaders::merged_for, which lets the profile win for most others
 * too. merge_both runs the two on the same input and returns their dumped text, so a table row can
 * state both results side by side. Json keeps its keys in the order they were added, so these
 * texts check the position of keys as well as their values. The last tests read the loader version
 * from a cached profile and parse a list of loader versions.
 */
#include <gtest/gtest.h>

#include "core/jsonutil.hpp"
#include "core/jsonutil_read.hpp"
#include "game/mojang.hpp"
#include "loader/fabric.hpp"
#include "loader/loaders.hpp"
#include "support/testkit.hpp"

namespace {

Json parse(std::string_view text) {
    return jsonutil::parse(text);
}

// Runs both merges of one version file and profile, checking that neither input changes.
struct Merged {
    std::string fabric, inherited;
};
// The game version given to merged_for is fixed at 1.20.1; it shows in the result only for the
// loaders that are named by it.
Merged merge_both(const Json& version, const Json& profile, std::string_view loader = "fabric") {
    const Json version_before = version, profile_before = profile;
    Merged out{fabric::merge(version, profile).dump(), loaders::merged_for(loader, version, &profile, "1.20.1").dump()};
    EXPECT_EQ(version, version_before) << "the version file changed";
    EXPECT_EQ(profile, profile_before) << "the profile changed";
    return out;
}

TEST(Merge, TheTwoMergesKeyByKey) {
    struct Row {
        const char* key;
        const char* version;
        const char* profile;
        const char* fabric;
        const char* inherited;
    };
    // Both merges put the profile's libraries first, join the game and jvm lists with the
    // version's entries first, and let the profile's mainClass and id win, even a null mainClass.
    // Neither takes jar or _comment_. fabric::merge takes minecraftArguments only when it is a
    // text with no arguments beside it, keeps a version's arguments that isn't an object, keeps
    // the version's inheritsFrom and ignores keys such as type. merged_for takes
    // minecraftArguments of any kind, replaces such an arguments value, drops inheritsFrom and
    // copies the other keys.
    const Row rows[] = {
        {"libraries", R"({"libraries":[{"name":"v:a:1"}]})", R"({"libraries":[{"name":"p:b:1"}]})",
         R"({"libraries":[{"name":"p:b:1"},{"name":"v:a:1"}]})", R"({"libraries":[{"name":"p:b:1"},{"name":"v:a:1"}]})"},
        {"mainClass", R"({"libraries":[],"mainClass":"net.minecraft.client.main.Main"})",
         R"({"mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient"})",
         R"({"libraries":[],"mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient"})",
         R"({"libraries":[],"mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient"})"},
        {"mainClass of any kind", R"({"libraries":[]})", R"({"mainClass":null})", R"({"libraries":[],"mainClass":null})",
         R"({"libraries":[],"mainClass":null})"},
        {"id", R"({"id":"1.21.1","libraries":[]})", R"({"id":"fabric-loader-0.16.9-1.21.1"})",
         R"({"id":"fabric-loader-0.16.9-1.21.1","libraries":[]})", R"({"id":"fabric-loader-0.16.9-1.21.1","libraries":[]})"},
        {"arguments", R"({"libraries":[],"arguments":{"game":["g1"],"jvm":["j1"]}})",
         R"({"arguments":{"game":["g2"],"jvm":["j2"]}})", R"({"libraries":[],"arguments":{"game":["g1","g2"],"jvm":["j1","j2"]}})",
         R"({"libraries":[],"arguments":{"game":["g1","g2"],"jvm":["j1","j2"]}})"},
        {"arguments, a list that isn't one", R"({"libraries":[],"arguments":{"game":"x"}})",
         R"({"arguments":{"game":["g2"],"jvm":["j2"]}})", R"({"libraries":[],"arguments":{"game":"x","jvm":["j2"]}})",
         R"({"libraries":[],"arguments":{"game":"x","jvm":["j2"]}})"},
        {"arguments, the version's not an object", R"({"libraries":[],"arguments":"x"})", R"({"arguments":{"game":["g2"]}})",
         R"({"libraries":[],"arguments":"x"})", R"({"libraries":[],"arguments":{"game":["g2"]}})"},
        {"arguments, the profile's not an object", R"({"libraries":[],"arguments":{"game":["g1"]}})", R"({"arguments":[1]})",
         R"({"libraries":[],"arguments":{"game":["g1"]}})", R"({"libraries":[],"arguments":{"game":["g1"]}})"},
        {"minecraftArguments beside arguments", R"({"libraries":[],"minecraftArguments":"--username ${auth_player_name}"})",
         R"({"minecraftArguments":"--tweakClass x","arguments":{"game":["g2"]}})",
         R"({"libraries":[],"minecraftArguments":"--username ${auth_player_name}","arguments":{"game":["g2"]}})",
         R"({"libraries":[],"minecraftArguments":"--tweakClass x","arguments":{"game":["g2"]}})"},
        {"minecraftArguments alone", R"({"libraries":[],"minecraftArguments":"--username ${auth_player_name}"})",
         R"({"minecraftArguments":"--tweakClass x"})", R"({"libraries":[],"minecraftArguments":"--tweakClass x"})",
         R"({"libraries":[],"minecraftArguments":"--tweakClass x"})"},
        {"minecraftArguments, not a text", R"({"libraries":[],"minecraftArguments":"a"})", R"({"minecraftArguments":7})",
         R"({"libraries":[],"minecraftArguments":"a"})", R"({"libraries":[],"minecraftArguments":7})"},
        {"inheritsFrom", R"({"libraries":[],"inheritsFrom":"own"})", R"({"inheritsFrom":"1.21.1"})",
         R"({"libraries":[],"inheritsFrom":"own"})", R"({"libraries":[]})"},
        {"jar, _comment_", R"({"libraries":[],"jar":"1.21"})", R"({"jar":"1.21.1","_comment_":["made by"]})",
         R"({"libraries":[],"jar":"1.21"})", R"({"libraries":[],"jar":"1.21"})"},
        {"any other key",
         R"({"libraries":[],"type":"release","releaseTime":"2024-08-08T08:24:42+00:00","assetIndex":{"id":"17"}})",
         R"({"type":"snapshot","releaseTime":"2025-01-01T00:00:00+00:00","javaVersion":{"majorVersion":21}})",
         R"({"libraries":[],"type":"release","releaseTime":"2024-08-08T08:24:42+00:00","assetIndex":{"id":"17"}})",
         R"({"libraries":[],"type":"snapshot","releaseTime":"2025-01-01T00:00:00+00:00","assetIndex":{"id":"17"},"javaVersion":{"majorVersion":21}})"},
    };
    for (const auto& row : rows) {
        const auto got = merge_both(parse(row.version), parse(row.profile));
        // A key that the version already has keeps its place and a new one goes to the end, as
        // javaVersion does after assetIndex in the last row.
        EXPECT_EQ(got.fabric, row.fabric) << row.key << ", fabric::merge";
        EXPECT_EQ(got.inherited, row.inherited) << row.key << ", loaders::merged_for";
    }
}

TEST(Merge, TheProfilesLibrariesComeFirstAndNoneIsDropped) {
    // asm is in both lists, as 9.6 and as 9.7.1. Both entries stay, the profile's ahead, so code
    // that goes by the first match gets the loader's.
    const Json version = parse(R"({"libraries":[{"name":"org.ow2.asm:asm:9.6"},{"name":"com.mojang:brigadier:1.0.18"}]})");
    const Json profile = parse(R"({"libraries":[{"name":"org.ow2.asm:asm:9.7.1"},{"name":"net.fabricmc:fabric-loader:0.16.9"}]})");
    const std::string both =
        R"({"libraries":[{"name":"org.ow2.asm:asm:9.7.1"},{"name":"net.fabricmc:fabric-loader:0.16.9"},)"
        R"({"name":"org.ow2.asm:asm:9.6"},{"name":"com.mojang:brigadier:1.0.18"}]})";
    const auto merged = merge_both(version, profile);
    EXPECT_EQ(merged.fabric, both);
    EXPECT_EQ(merged.inherited, both);

    const auto no_profile_list = merge_both(version, parse(R"({"mainClass":"K"})"));
    EXPECT_EQ(no_profile_list.fabric, R"({"libraries":[{"name":"org.ow2.asm:asm:9.6"},{"name":"com.mojang:brigadier:1.0.18"}],"mainClass":"K"})");
    EXPECT_EQ(no_profile_list.inherited, no_profile_list.fabric);
    // An object where the list should be counts as no list: the profile's list replaces it, and
    // the key keeps its place after id.
    const auto no_version_list = merge_both(parse(R"({"id":"1.21.1","libraries":{"not":"a list"}})"), profile);
    EXPECT_EQ(no_version_list.fabric,
              R"({"id":"1.21.1","libraries":[{"name":"org.ow2.asm:asm:9.7.1"},{"name":"net.fabricmc:fabric-loader:0.16.9"}]})");
    EXPECT_EQ(no_version_list.inherited, no_version_list.fabric);
    // With no usable list on either side, the result still gets an empty one.
    const auto neither = merge_both(parse(R"({"id":"1.21.1"})"), parse(R"({"libraries":"x"})"));
    EXPECT_EQ(neither.fabric, R"({"id":"1.21.1","libraries":[]})");
    EXPECT_EQ(neither.inherited, neither.fabric);
}

TEST(Merge, ForgeAndNeoForgeAreNamedByTheGameVersion) {
    const Json version = parse(R"({"id":"1.20.1","libraries":[],"inheritsFrom":"x"})");
    const Json profile = parse(R"({"id":"1.20.1-forge-47.2.0","inheritsFrom":"1.20.1","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher"})");
    // Forge and NeoForge get the game version passed by merge_both as their id; for the others the
    // profile's longer id stands, and that includes vanilla once a profile is given.
    const std::pair<const char*, const char*> named[] = {{"forge", "1.20.1"},
                                                         {"neoforge", "1.20.1"},
                                                         {"fabric", "1.20.1-forge-47.2.0"},
                                                         {"quilt", "1.20.1-forge-47.2.0"},
                                                         {"vanilla", "1.20.1-forge-47.2.0"}};
    for (const auto& [loader, id] : named) {
        const auto got = merge_both(version, profile, loader);
        EXPECT_EQ(got.inherited, fmt::format(R"({{"id":"{}","libraries":[],"mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher"}})", id))
            << loader;
    }
    EXPECT_EQ(fabric::merge(version, profile).dump(),
              R"({"id":"1.20.1-forge-47.2.0","libraries":[],"inheritsFrom":"x","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher"})")
        << "the version file's own inheritsFrom stays";
}

TEST(Merge, WithoutAProfileTheVersionComesBackUnchanged) {
    // Without a profile nothing is touched: inheritsFrom isn't dropped, and Forge doesn't turn the
    // id 1.21.1 into the 1.20.1 passed in.
    const Json version = parse(R"({"id":"1.21.1","inheritsFrom":"x","libraries":[{"name":"a:b:1"}],"arguments":{"game":[]}})");
    for (const char* loader : {"vanilla", "fabric", "forge", "neoforge"})
        EXPECT_EQ(loaders::merged_for(loader, version, nullptr, "1.20.1"), version) << loader;
}

TEST(Merge, ValuesThatArentObjectsNeverThrow) {
    const Json profile = parse(R"({"id":"p","libraries":[{"name":"a:b:1"}],"arguments":{"game":["g"]}})");
    // Each odd value is tried on either side. fabric::merge hands back a version that isn't an
    // object as it is, while merged_for returns whichever side is an object.
    for (const Json& odd : {Json("text"), Json(nullptr), Json::array({1, 2}), Json(7)}) {
        EXPECT_EQ(fabric::merge(odd, profile), odd) << odd.dump();
        EXPECT_EQ(loaders::merged_for("fabric", odd, &profile, "1.21"), profile) << odd.dump();
        // Forge still sets its id on what comes back, here the profile, in place of its own id p.
        EXPECT_EQ(loaders::merged_for("forge", odd, &profile, "1.21")["id"], "1.21") << odd.dump();
        EXPECT_EQ(loaders::merged_for("fabric", profile, &odd, "1.21"), profile) << "a profile that isn't an object";
        EXPECT_EQ(loaders::merged_for("quilt", odd, &odd, "1.21"), odd);
    }
    const Json list = Json::array();
    // A profile that isn't an object still counts as given, so the id becomes the game version; a
    // null pointer, as in the test before, leaves the id alone.
    EXPECT_EQ(loaders::merged_for("neoforge", profile, &list, "1.21")["id"], "1.21");
    EXPECT_EQ(fabric::merge(parse(R"({"libraries":[{"name":"v:v:1"}]})"), Json("text")).dump(),
              R"({"libraries":[{"name":"v:v:1"}]})");
    // A null arguments keeps the profile's lists out just as the text "x" did in the table.
    // Libraries and id are added after it, in that order.
    EXPECT_EQ(fabric::merge(parse(R"({"arguments":null})"), profile).dump(),
              R"({"arguments":null,"libraries":[{"name":"a:b:1"}],"id":"p"})")
        << "an arguments value that isn't an object gets nothing";
}

TEST(FabricCache, TheLoaderVersionOfTheCachedProfile) {
    // The folder is named after the game version alone, so the loader version has to be read out
    // of the profile, from the library whose name starts with net.fabricmc:fabric-loader:.
    const auto file = mojang::version_dir("fabric-1.21.1") / "profile.json";
    // The version is whatever follows that prefix, so a name ending in its colon gives an empty
    // text rather than nothing. Entries that aren't objects, or that have no name or a number for
    // one, are passed over, and of two loader entries the first counts: 0.15.0, not 0.16.0. A
    // wrong shape, a text cut short and an empty file give nothing instead of an error.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"libraries":[{"name":"net.fabricmc:intermediary:1.21.1"},{"name":"net.fabricmc:fabric-loader:0.16.9"}]})",
         "0.16.9"},
        {R"({"libraries":[{"name":"net.fabricmc:fabric-loader:"}]})", ""},
        {R"({"libraries":["x",{"name":5},{"url":"u"},{"name":"net.fabricmc:fabric-loader:0.15.0"},{"name":"net.fabricmc:fabric-loader:0.16.0"}]})",
         "0.15.0"},
        {R"({"libraries":[{"name":"net.fabricmc:fabric-loade"},{"name":"net.fabricmc:intermediary:1.21.1"}]})", std::nullopt},
        {R"({"libraries":{"name":"net.fabricmc:fabric-loader:0.16.9"}})", std::nullopt},
        {R"([{"name":"net.fabricmc:fabric-loader:0.16.9"}])", std::nullopt},
        {R"({"libraries":[{"name":"net.fabricmc:fabric-loader:0.16.9"})", std::nullopt},  // cut short
        {"", std::nullopt},
    };
    // This check has to come before the loop, which creates the file.
    EXPECT_EQ(fabric::cached_loader_version("1.21.1"), std::nullopt) << "no file";
    for (const auto& [text, version] : cases) {
        // The same file is rewritten for each case, so an answer remembered from an earlier call
        // would show up as a mismatch.
        testkit::write_file(file, text);
        EXPECT_EQ(fabric::cached_loader_version("1.21.1"), version) << text;
    }
    EXPECT_EQ(fabric::cached_loader_version("1.21"), std::nullopt) << "another version's cache";
}

TEST(FabricLoaderList, RowsReadStrictly) {
    // Unknown fields such as separator and build are ignored. The second row has no stable, which
    // then reads as false.
    const auto rows = jsonutil::read<std::vector<fabric::LoaderEntry>>(
        parse(R"([{"loader":{"separator":".","build":9,"maven":"m","version":"0.16.9","stable":true},"intermediary":{}},)"
              R"({"loader":{"version":"0.16.10-beta"}}])"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].loader.version, "0.16.9");
    EXPECT_TRUE(rows[0].loader.stable);
    EXPECT_EQ(rows[1].loader.version, "0.16.10-beta");
    EXPECT_FALSE(rows[1].loader.stable);
    // In turn: a row without loader, a loader without version, stable as a text, and an object in
    // place of the list. One bad row fails the whole read, so the good first row of the first text
    // isn't returned either.
    for (const char* broken : {R"([{"loader":{"version":"0.16.9"}},{"intermediary":{}}])", R"([{"loader":{"stable":true}}])",
                               R"([{"loader":{"version":"0.16.9","stable":"yes"}}])", R"({"loader":{"version":"0.16.9"}})"})
        EXPECT_THROW(jsonutil::read<std::vector<fabric::LoaderEntry>>(parse(broken)), jsonutil::ReadError) << broken;
}

}  // namespace
