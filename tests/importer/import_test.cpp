// Finding other launchers' game folders in a fixture home.
#include <gtest/gtest.h>

#include "importer/import.hpp"
#include "support/fixture_home.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using import::FoundFolder;
using testkit::write_file;

class Detect : public ::testing::Test {
protected:
    // A Prism Launcher instance folder with a game folder.
    static fs::path prism_instance(const fs::path& instances, const std::string& folder, const std::string& game = "minecraft") {
        fs::create_directories(instances / folder / game);
        return instances / folder;
    }
    fs::path prism() const { return home.data() / "PrismLauncher"; }

    testkit::FixtureHome home;
};

TEST_F(Detect, TheOfficialFolderAndTheGroupsInTheirOrder) {
    EXPECT_TRUE(import::detect().empty());

    write_file(home.path() / ".minecraft", "a file, not the folder");
    EXPECT_TRUE(import::detect().empty());
    fs::remove(home.path() / ".minecraft");
    fs::create_directories(home.path() / ".minecraft");

    prism_instance(prism() / "instances", "p");
    fs::create_directories(home.data() / "com.modrinth.theseus" / "profiles" / "m" / "saves");
    write_file(home.data() / "ModrinthApp" / "profiles" / "m" / "options.txt", "");
    const fs::path curse = home.path() / "Documents" / "curseforge" / "minecraft" / "Instances";
    write_file(curse / "c" / "options.txt", "");
    write_file(curse / "c" / "minecraftinstance.json", R"({"gameVersion":"1.20.1","name":"ignored"})");

    EXPECT_EQ(import::detect(),
              (std::vector<FoundFolder>{
                  {"minecraft", "vanilla", "Minecraft Launcher", home.path() / ".minecraft", std::nullopt},
                  {"prism:p", "prism", "p", prism() / "instances" / "p" / "minecraft", std::nullopt},
                  {"modrinth:m", "modrinth", "m", home.data() / "ModrinthApp" / "profiles" / "m", std::nullopt},
                  {"modrinth:m", "modrinth", "m", home.data() / "com.modrinth.theseus" / "profiles" / "m", std::nullopt},
                  {"curseforge:c", "curseforge", "c", curse / "c", "1.20.1"},
              }));
}

TEST_F(Detect, TheApplicationDataFolderFollowsXdgDataHome) {
    const fs::path elsewhere = testkit::temp_root() / "data";
    prism_instance(elsewhere / "PrismLauncher" / "instances", "p");
    prism_instance(prism() / "instances", "home-one");
    ::setenv("XDG_DATA_HOME", elsewhere.c_str(), 1);
    const auto found = import::detect();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, elsewhere / "PrismLauncher" / "instances" / "p" / "minecraft");
}

TEST_F(Detect, PrismInstanceDirAbsoluteRelativeOrEmpty) {
    const fs::path absolute = testkit::temp_root() / "elsewhere";
    prism_instance(absolute, "abs");
    prism_instance(prism() / "mine", "rel");
    prism_instance(prism() / "instances", "default");
    const std::pair<std::string, std::string> cases[] = {
        {"[General]\nInstanceDir=" + absolute.string() + "\n", "abs"},
        {"InstanceDir = mine \r\n", "rel"},
        {"InstanceDir=\n", "default"},
        {"[Other]\nInstanceDir=  \n[General]\nInstanceDir=mine\n", "rel"},
        {"", "default"},
    };
    for (const auto& [cfg, listed] : cases) {
        write_file(prism() / "prismlauncher.cfg", cfg);
        const auto found = import::prism_instances(prism());
        ASSERT_EQ(found.size(), 1u) << cfg;
        EXPECT_EQ(found[0].id, "prism:" + listed) << cfg;
    }
}

TEST_F(Detect, PrismInstancesTheirGameFolderNameAndVersion) {
    const fs::path instances = prism() / "instances";
    prism_instance(instances, "_hidden");
    prism_instance(instances, ".dot");
    fs::create_directories(instances / "no-game" / "mods");
    fs::create_symlink(prism_instance(testkit::temp_root(), "linked"), instances / "link");
    const fs::path both = prism_instance(instances, "both", ".minecraft");
    fs::create_directories(both / "minecraft");
    const fs::path dotted = prism_instance(instances, "dotted", ".minecraft");
    const fs::path named = prism_instance(instances, "named");
    write_file(named / "instance.cfg", "[General]\nname=\nname=  My World \r\n");
    write_file(dotted / "instance.cfg", "name=\xff\n");  // not UTF-8: the folder name stays

    const std::pair<std::string, std::optional<std::string>> packs[] = {
        {R"({"components":[{"uid":"org.lwjgl3","version":"3"},{"uid":"net.minecraft","version":"1.20.4"}]})", "1.20.4"},
        {R"({"components":[{"uid":"net.minecraft","version":1204}]})", std::nullopt},
        {R"({"components":[{"uid":"net.minecraft"},{"uid":"net.minecraft","version":"1.20.4"}]})", std::nullopt},
        {R"({"components":{"uid":"net.minecraft","version":"1.20.4"}})", std::nullopt},
        {R"({"components":[{"uid":"net.minecraft","version":"1.20.4"})", std::nullopt},
    };
    for (const auto& [pack, version] : packs) {
        write_file(named / "mmc-pack.json", pack);
        auto found = import::prism_instances(prism());
        import::sort_by_name(found);
        EXPECT_EQ(found, (std::vector<FoundFolder>{
                             {"prism:both", "prism", "both", both / "minecraft", std::nullopt},
                             {"prism:dotted", "prism", "dotted", dotted / ".minecraft", std::nullopt},
                             {"prism:named", "prism", "My World", named / "minecraft", version},
                         }))
            << pack;
    }
}

TEST_F(Detect, ModrinthAndCurseForgeFolders) {
    const fs::path profiles = home.data() / "ModrinthApp" / "profiles";
    fs::create_directories(profiles / "only-mods" / "mods");
    fs::create_directories(profiles / ".hidden" / "saves");
    write_file(profiles / "a-file", "");
    fs::create_directories(profiles / "saves-only" / "saves");
    fs::create_directories(profiles / "options-dir" / "options.txt");
    fs::create_directories(testkit::temp_root() / "real-saves");
    fs::create_directories(profiles / "linked-saves");
    fs::create_symlink(testkit::temp_root() / "real-saves", profiles / "linked-saves" / "saves");
    auto found = import::instance_folders(profiles, "modrinth", nullptr);
    import::sort_by_name(found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, "modrinth:linked-saves");
    EXPECT_EQ(found[1].id, "modrinth:saves-only");

    const fs::path curse = testkit::temp_root() / "Instances";
    const std::pair<std::string, std::optional<std::string>> manifests[] = {
        {R"({"gameVersion":"1.19.2"})", "1.19.2"},
        {R"({"gameVersion":1192})", std::nullopt},
        {R"({"gameVersion":"1.19.2")", std::nullopt},
        {R"(["1.19.2"])", std::nullopt},
    };
    fs::create_directories(curse / "pack" / "saves");
    EXPECT_EQ(import::instance_folders(curse, "curseforge", import::curseforge_version).at(0).mcVersion, std::nullopt);
    for (const auto& [manifest, version] : manifests) {
        write_file(curse / "pack" / "minecraftinstance.json", manifest);
        const auto listed = import::instance_folders(curse, "curseforge", import::curseforge_version);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].mcVersion, version) << manifest;
    }
}

TEST(ImportSort, LowerCaseFormsAsBytesStableForEqualOnes) {
    std::vector<FoundFolder> folders;
    for (const char* name : {"beta", "Alpha", "alpha", "ALPHA-2", "\u00c9t\u00e9", "Zed", "alph"})
        folders.push_back({name, "prism", name, {}, std::nullopt});
    import::sort_by_name(folders);
    std::vector<std::string> names;
    for (const auto& f : folders) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alph", "Alpha", "alpha", "ALPHA-2", "beta", "Zed", "\u00c9t\u00e9"}));
}

}  // namespace
