// Finding other launchers' game folders in a fixture home.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "importer/import.hpp"
#include "support/calls.hpp"
#include "support/fixture_home.hpp"
#include "support/nbt_writer.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using import::FoundFolder;
using testkit::write_file;

// Gives each test its own home folder, which the test fills with launcher folders before it asks
// the importer what it finds there.
class Detect : public ::testing::Test {
protected:
    testkit::FixtureHome home;
};

TEST_F(Detect, TheOfficialFolderAndTheGroupsInTheirOrder) {
    EXPECT_TRUE(import::detect().empty());

    // The name alone isn't enough: .minecraft has to be a folder to be found.
    write_file(home.path() / ".minecraft", "a file, not the folder");
    EXPECT_TRUE(import::detect().empty());
    fs::remove(home.path() / ".minecraft");
    home.official();

    // The com.modrinth.theseus profile is made before the ModrinthApp one but expected after it,
    // so the order comes from detection and not from when the folders were made.
    home.prism_instance(home.prism() / "instances", "p");
    home.modrinth_profile("com.modrinth.theseus", "m");
    home.modrinth_profile("ModrinthApp", "m");
    home.curseforge_instance("c", "1.20.1");
    const fs::path curse = home.curseforge();

    // Both Modrinth profiles carry the id modrinth:m, so an id isn't unique in this list and the
    // path is what tells the two apart.
    EXPECT_EQ(import::detect(),
              (std::vector<FoundFolder>{
                  {"minecraft", "vanilla", "Minecraft Launcher", home.path() / ".minecraft", std::nullopt},
                  {"prism:p", "prism", "p", home.prism() / "instances" / "p" / "minecraft", std::nullopt},
                  {"modrinth:m", "modrinth", "m", home.data() / "ModrinthApp" / "profiles" / "m", std::nullopt},
                  {"modrinth:m", "modrinth", "m", home.data() / "com.modrinth.theseus" / "profiles" / "m", std::nullopt},
                  {"curseforge:c", "curseforge", "c", curse / "c", "1.20.1"},
              }));
}

TEST_F(Detect, TheApplicationDataFolderFollowsXdgDataHome) {
    const fs::path elsewhere = testkit::temp_root() / "data";
    home.prism_instance(elsewhere / "PrismLauncher" / "instances", "p");
    // This one lies in the data folder used before the variable changes. If that folder were still
    // read as well, two instances would be found.
    home.prism_instance(home.prism() / "instances", "home-one");
    ::setenv("XDG_DATA_HOME", elsewhere.c_str(), 1);
    const auto found = import::detect();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, elsewhere / "PrismLauncher" / "instances" / "p" / "minecraft");
}

TEST_F(Detect, PrismInstanceDirAbsoluteRelativeOrEmpty) {
    // Each of the three folders holds one instance with a name of its own, so the id that comes
    // back tells which folder the setting led to.
    const fs::path absolute = testkit::temp_root() / "elsewhere";
    home.prism_instance(absolute, "abs");
    home.prism_instance(home.prism() / "mine", "rel");
    home.prism_instance(home.prism() / "instances", "default");
    // A relative value is taken from the Prism folder, with blanks and the carriage return cut
    // off: "mine \r\n" gives mine. An empty or missing value falls back to instances. A blank
    // value under [Other] doesn't hide the one under [General], and a file without sections works
    // too.
    const std::pair<std::string, std::string> cases[] = {
        {"[General]\nInstanceDir=" + absolute.string() + "\n", "abs"},
        {"InstanceDir = mine \r\n", "rel"},
        {"InstanceDir=\n", "default"},
        {"[Other]\nInstanceDir=  \n[General]\nInstanceDir=mine\n", "rel"},
        {"", "default"},
    };
    for (const auto& [cfg, listed] : cases) {
        write_file(home.prism() / "prismlauncher.cfg", cfg);
        const auto found = import::prism_instances(home.prism());
        ASSERT_EQ(found.size(), 1u) << cfg;
        EXPECT_EQ(found[0].id, "prism:" + listed) << cfg;
    }
}

TEST_F(Detect, PrismInstancesTheirGameFolderNameAndVersion) {
    const fs::path instances = home.prism() / "instances";
    // Names that start with an underscore or a dot, a folder without a game folder, and a link to
    // an instance elsewhere must all stay out of the list.
    home.prism_instance(instances, "_hidden");
    home.prism_instance(instances, ".dot");
    fs::create_directories(instances / "no-game" / "mods");
    fs::create_symlink(home.prism_instance(testkit::temp_root(), "linked"), instances / "link");
    const fs::path both = home.prism_instance(instances, "both", ".minecraft");
    // With both game folders present, minecraft wins over .minecraft.
    fs::create_directories(both / "minecraft");
    const fs::path dotted = home.prism_instance(instances, "dotted", ".minecraft");
    const fs::path named = home.prism_instance(instances, "named");
    // The empty name is passed over for the next one, which loses its outer blanks and carriage
    // return but keeps the blank inside.
    write_file(named / "instance.cfg", "[General]\nname=\nname=  My World \r\n");
    write_file(dotted / "instance.cfg", "name=\xff\n");  // not UTF-8: the folder name stays

    // The version counts if it is a string in the first net.minecraft component. In the third pack
    // that first entry has no version, and the second entry isn't used in its place. A pack of the
    // wrong shape or cut short costs the version, while the instance is still listed.
    const std::pair<std::string, std::optional<std::string>> packs[] = {
        {R"({"components":[{"uid":"org.lwjgl3","version":"3"},{"uid":"net.minecraft","version":"1.20.4"}]})", "1.20.4"},
        {R"({"components":[{"uid":"net.minecraft","version":1204}]})", std::nullopt},
        {R"({"components":[{"uid":"net.minecraft"},{"uid":"net.minecraft","version":"1.20.4"}]})", std::nullopt},
        {R"({"components":{"uid":"net.minecraft","version":"1.20.4"}})", std::nullopt},
        {R"({"components":[{"uid":"net.minecraft","version":"1.20.4"})", std::nullopt},
    };
    for (const auto& [pack, version] : packs) {
        write_file(named / "mmc-pack.json", pack);
        auto found = import::prism_instances(home.prism());
        import::sort_by_name(found);
        // Sorted first, because a directory is read in no set order. The sort goes by the shown
        // name in lower case, so "My World" comes after "dotted", although its capital M is the
        // smaller byte.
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
    // A mods folder alone doesn't make a profile, nor does a folder that happens to be called
    // options.txt. A saves folder does, even when it is a link, unlike a Prism instance that is
    // itself a link.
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
    // A folder without a manifest is still listed, just without a version. Here at(0) throws if
    // the list is empty, which fails the test.
    EXPECT_EQ(import::instance_folders(curse, "curseforge", import::curseforge_version).at(0).mcVersion, std::nullopt);
    // The same folder gets each manifest in turn. A number, an unclosed object and an array all
    // leave the version unset and the folder listed.
    for (const auto& [manifest, version] : manifests) {
        write_file(curse / "pack" / "minecraftinstance.json", manifest);
        const auto listed = import::instance_folders(curse, "curseforge", import::curseforge_version);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].mcVersion, version) << manifest;
    }
}

// A world whose level.dat names it and the time it was last played; answers its size.
std::uint64_t import_world(const fs::path& world, std::string_view name, std::int64_t played) {
    nbtw::Writer w;
    w.compound("").compound("Data").string("LevelName", name).int64("LastPlayed", played).end().end();
    const std::string level = nbtw::gzip(w.bytes());
    write_file(world / "level.dat", level);
    write_file(world / "region" / "r.0.0.mca", std::string(100, 'r'));
    // The gzipped length is what lies on disk, and the 100 is the region file written above.
    return level.size() + 100;
}

TEST_F(Detect, ImportSourcesDescribesEachFolderInDetectionOrder) {
    const fs::path official = home.official();
    const auto first = import_world(official / "saves" / "first", "First", 1'700'000'000'000);
    const auto older = import_world(official / "saves" / "older", "Older", 5'000);
    write_file(testkit::temp_root() / "options.txt", "fov:1\n");
    fs::create_symlink(testkit::temp_root() / "options.txt", official / "options.txt");
    // A folder in the place of servers.dat doesn't count as a server list, so servers stays false
    // for the official folder.
    fs::create_directories(official / "servers.dat");
    // Three of these four count as resource packs: a.zip, notes.txt and the folder unpacked. The
    // extension isn't looked at, but a leading dot leaves an entry out.
    for (const char* entry : {"a.zip", ".hidden", "notes.txt"}) write_file(official / "resourcepacks" / entry, "");
    fs::create_directories(official / "resourcepacks" / "unpacked");
    // Two count: the .png extension is matched in either case, while the .jpg and the dot file are
    // left out.
    for (const char* entry : {"A.PNG", "b.png", "c.jpg", ".d.png"}) write_file(official / "screenshots" / entry, "");

    const fs::path prism = home.prism_instance(home.prism() / "instances", "p", ".minecraft");
    // A server list with no servers in it still counts as having one, as the check is for the
    // file.
    write_file(prism / ".minecraft" / "servers.dat", nbtw::servers_dat({}));
    home.modrinth_profile("ModrinthApp", "m");
    home.modrinth_profile("com.modrinth.theseus", "m");
    const fs::path curse = home.curseforge_instance("c", "1.20.1");

    // Builds the answer for a folder with nothing to import. The lines after the list then change
    // just the fields that differ.
    const auto source = [](std::string id, std::string kind, std::string name, const fs::path& path,
                           std::optional<std::string> version) {
        return Json{{"id", id}, {"kind", kind}, {"name", name}, {"path", path.string()}, {"mcVersion", version},
                    {"worlds", Json::array()}, {"options", false}, {"servers", false},
                    {"resourcepacks", 0}, {"shaderpacks", 0}, {"screenshots", 0}};
    };
    Json want = Json::array({
        source("minecraft", "vanilla", "Minecraft Launcher", official, std::nullopt),
        source("prism:p", "prism", "p", prism / ".minecraft", std::nullopt),
        source("modrinth:m", "modrinth", "m", home.data() / "ModrinthApp" / "profiles" / "m", std::nullopt),
        source("modrinth:m", "modrinth", "m", home.data() / "com.modrinth.theseus" / "profiles" / "m", std::nullopt),
        source("curseforge:c", "curseforge", "c", curse, "1.20.1"),
    });
    want[0]["worlds"] = Json::array({
        Json{{"folder", "first"}, {"name", "First"}, {"lastPlayed", 1'700'000'000'000}, {"size", first}},
        Json{{"folder", "older"}, {"name", "Older"}, {"lastPlayed", 5'000}, {"size", older}},
    });
    want[0]["options"] = true;  // a link to a file
    want[0]["resourcepacks"] = 3;
    want[0]["screenshots"] = 2;
    want[1]["servers"] = true;
    want[4]["options"] = true;

    const auto answer = testkit::call("import_sources");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, want) << answer->dump(1);
}

TEST_F(Detect, SettingsThatAreFifosOrHugeAreNotWaitedOnNorReadWhole) {
    const fs::path prism = home.prism_instance(home.prism() / "instances", "p");
    const fs::path curse = home.curseforge_instance("c", "1.20.1");
    // The order matters: starts further down pairs its contents with these files by index.
    const fs::path settings[] = {home.prism() / "prismlauncher.cfg", prism / "instance.cfg", prism / "mmc-pack.json",
                                 curse / "minecraftinstance.json"};
    // Boils each source down to id, name and version. The version is dumped as JSON, so a missing
    // one reads null and a present one keeps its quotes.
    const auto listed = [&] {
        std::vector<std::string> out;
        const Json sources = testkit::call("import_sources").value();
        for (const Json& source : sources)
            out.push_back(fmt::format("{} {} {}", source["id"].get<std::string>(), source["name"].get<std::string>(),
                                      source["mcVersion"].dump()));
        return out;
    };
    // What is expected when no setting can be read: the folder name stands in for the name, and
    // there is no version.
    const std::vector<std::string> unread{"prism:p p null", "curseforge:c c null"};

    for (const fs::path& file : settings) {
        // mkfifo fails when the path already exists, so any file the fixture made has to go first.
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    // Opening a FIFO to read blocks until a writer comes, so the call runs on another thread and
    // gets 20 seconds.
    auto answer = std::async(std::launch::async, listed);
    const bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "a FIFO was waited on";
    // A reader stuck on one is let go: a writer comes and goes, and it reads an empty file.
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const fs::path& file : settings) {
            // Without a reader a non-blocking open for writing fails at once, so this loop can't
            // get stuck itself. The loop is needed because the future from std::async waits for
            // its thread when destroyed, and a stuck reader would hang the whole test.
            if (const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
        }
    }
    // A late answer isn't compared: the failure is already recorded, and the reader had to be
    // helped along.
    if (answered) {
        EXPECT_EQ(answer.get(), unread);
    }

    // 2 GiB files of holes, but for settings at their start that would name the instances.
    const std::string starts[] = {"InstanceDir=instances\n", "name=Named\n",
                                  R"({"components":[{"uid":"net.minecraft","version":"1.20.4"}],"x":")",
                                  R"({"gameVersion":"1.19.2","x":")"};
    for (std::size_t i = 0; i < std::size(settings); ++i) {
        // The path is still a FIFO here, and opening that for writing would block with no reader,
        // so it is removed before the plain file is written.
        fs::remove(settings[i]);
        write_file(settings[i], starts[i]);
        fs::resize_file(settings[i], 2ULL << 30);
    }
    std::vector<std::string> got;
    // The bound is 64 MiB, a small part of even one 2 GiB file, so reading any of them whole would
    // go over it.
    EXPECT_LT(testkit::peak_growth([&] { got = listed(); }), 64u << 20);
    EXPECT_EQ(got, unread);
    // The same settings in files of their own size are read.
    write_file(settings[1], starts[1]);
    // The JSON is closed this time. prismlauncher.cfg stays huge, yet p is found, since instances
    // is also the default folder.
    write_file(settings[2], R"({"components":[{"uid":"net.minecraft","version":"1.20.4"}]})");
    write_file(settings[3], R"({"gameVersion":"1.19.2"})");
    EXPECT_EQ(listed(), (std::vector<std::string>{"prism:p Named \"1.20.4\"", "curseforge:c c \"1.19.2\""}));
}

TEST_F(Detect, SourceDirTakesTheFirstExactId) {
    home.modrinth_profile("ModrinthApp", "m");
    const fs::path second = home.modrinth_profile("com.modrinth.theseus", "m");
    const fs::path only = home.modrinth_profile("com.modrinth.theseus", "only");
    // Two profiles share this id, and the one that detection lists first is taken.
    EXPECT_EQ(import::source_dir("modrinth:m"), home.data() / "ModrinthApp" / "profiles" / "m");
    EXPECT_EQ(import::source_dir("modrinth:only"), only);

    const std::string gone = "That launcher folder isn't there anymore. Refresh the list.";
    // Neither the kind nor the name is matched without regard to case, and an unknown id fails
    // with the same message as a folder that has gone.
    EXPECT_EQ(testkit::failure_of([] { import::source_dir("Modrinth:m"); }), gone);
    EXPECT_EQ(testkit::failure_of([] { import::source_dir("modrinth:M"); }), gone);
    fs::remove_all(only);
    EXPECT_EQ(testkit::failure_of([] { import::source_dir("modrinth:only"); }), gone);
    // Folders are looked up anew on each call, so once the first is gone the same id leads to the
    // second one.
    fs::remove_all(home.data() / "ModrinthApp");
    EXPECT_EQ(import::source_dir("modrinth:m"), second);
}

TEST(ImportSort, LowerCaseFormsAsBytesStableForEqualOnes) {
    std::vector<FoundFolder> folders;
    // "Alpha" and "alpha" are equal in lower case and must keep this order.
    for (const char* name : {"beta", "Alpha", "alpha", "ALPHA-2", "\u00c9t\u00e9", "Zed", "alph"})
        folders.push_back({name, "prism", name, {}, std::nullopt});
    import::sort_by_name(folders);
    std::vector<std::string> names;
    for (const auto& f : folders) names.push_back(f.name);
    // "alph" comes first as a prefix of the others, and "ALPHA-2" follows "alpha" because it is
    // longer. The accented name comes after "Zed" because its first UTF-8 byte, 0xC3, is larger
    // than that of z, 0x7A.
    EXPECT_EQ(names, (std::vector<std::string>{"alph", "Alpha", "alpha", "ALPHA-2", "beta", "Zed", "\u00c9t\u00e9"}));
}

}  // namespace
