/*
 * Checks how the options module edits the game's options.txt, by writing a file, running one
 * operation and comparing the bytes that result. set_values changes plain settings, while
 * update_resource_packs and rename_resource_pack edit the JSON lists kept inside single lines.
 * Lines an operation doesn't concern must survive byte for byte, including ones that aren't UTF-8.
 * Further tests cover the older form of the pack lists, missing files and edits from several
 * threads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <thread>

#include "core/paths.hpp"
#include "game/options.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

// An instance key: the game version, then "@" and a name. The tests on pack lists depend on the
// version being newer than 1.12.2.
const std::string OPTIONS_MC = "1.21@pack";

fs::path options_file() {
    return paths::instance_dir(OPTIONS_MC) / "options.txt";
}

// Renaming a new file over an old one changes the inode number, so this can reveal a rewrite that
// left the bytes the same. A missing file gives 0.
ino_t inode_of(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Options, SetValuesChangesOnlyItsLines) {
    struct Case {
        std::string before;
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string after;
    };
    // A key is compared up to its colon, so fov doesn't match fovEffectScale, and a value may
    // itself hold colons. An existing line is changed where it stands, and of two lines with one
    // key only the first is. A new line goes to the end with the line end the file uses. If one
    // key is given twice, the later value wins. An unfinished last line is closed when a line is
    // added after it, but stays unfinished when only its value changes.
    const Case cases[] = {
        {"version:3700\nfov:0.0\nlang:en_us\nmaxFps:120\nrenderDistance:8\nsimulationDistance:8\n",
         {{"renderDistance", "12"}},
         "version:3700\nfov:0.0\nlang:en_us\nmaxFps:120\nrenderDistance:12\nsimulationDistance:8\n"},
        {"lang:en_us\n", {{"renderDistance", "12"}}, "lang:en_us\nrenderDistance:12\n"},
        {"renderDistance:8\nrenderDistance:9\n", {{"renderDistance", "12"}}, "renderDistance:12\nrenderDistance:9\n"},
        {"fovEffectScale:1.0\n", {{"fov", "0.5"}}, "fovEffectScale:1.0\nfov:0.5\n"},
        {"lastServer:play.example.net:25565\n", {{"particles", "1"}, {"particles", "2"}},
         "lastServer:play.example.net:25565\nparticles:2\n"},
        // Lines the launcher doesn't change keep their bytes: Windows line ends, bytes that
        // aren't UTF-8, blank lines, stray "\r", a missing final line end.
        {"a:1\r\nrenderDistance:8\r\nb:2\r\n", {{"renderDistance", "12"}}, "a:1\r\nrenderDistance:12\r\nb:2\r\n"},
        {"a:1\r\nb:2\r\n", {{"c", "3"}}, "a:1\r\nb:2\r\nc:3\r\n"},
        {"lang:\xff\xfe\x80\nrenderDistance:8\nname:caf\xe9\n", {{"renderDistance", "12"}},
         "lang:\xff\xfe\x80\nrenderDistance:12\nname:caf\xe9\n"},
        {"a:1\nrenderDistance:8", {{"renderDistance", "12"}}, "a:1\nrenderDistance:12"},
        {"renderDistance:8\nb:2", {{"renderDistance", "12"}}, "renderDistance:12\nb:2"},
        {"a:1\nb:2", {{"c", "3"}}, "a:1\nb:2\nc:3\n"},
        {"a:1\n\n\rodd\r\n  \nnot a setting\n", {{"a", "2"}}, "a:2\n\n\rodd\r\n  \nnot a setting\n"},
        {"a:1\r\n", {}, "a:1\r\n"},
    };
    for (const auto& c : cases) {
        write_file(options_file(), c.before);
        options::set_values(OPTIONS_MC, c.pairs);
        EXPECT_EQ(read_file(options_file()), c.after) << c.before;
    }
}

TEST(Options, MissingFileIsCreated) {
    // Even with no values to set, a missing file is created, holding a single line break.
    options::set_values(OPTIONS_MC, {});
    EXPECT_EQ(read_file(options_file()), "\n");
    // Takes the instance folder away too, so the next call has to create the folders as well as
    // the file.
    fs::remove_all(paths::data_dir());
    options::set_values(OPTIONS_MC, {{"renderDistance", "12"}});
    EXPECT_EQ(read_file(options_file()), "renderDistance:12\n");
    // Reading an instance that has no file gives no value and no error.
    EXPECT_EQ(options::Options::load("1.20").value("renderDistance"), std::nullopt);
    EXPECT_EQ(options::Options::load(OPTIONS_MC).value("renderDistance"), "12");
}

// Each case runs one pack operation on a file; an empty `after` means the file isn't written.
TEST(Options, ResourcePackLists) {
    using Op = std::function<void()>;
    // The second argument names a pack to add, if there is one, and the third lists packs to
    // remove. Both are file names; for this game version the list stores them with "file/" in
    // front.
    const Op add_x = [] { options::update_resource_packs(OPTIONS_MC, "x.zip", {}); };
    const Op remove_x = [] { options::update_resource_packs(OPTIONS_MC, std::nullopt, {"x.zip"}); };
    const Op nothing = [] { options::update_resource_packs(OPTIONS_MC, std::nullopt, {}); };
    const Op rename_ab = [] { options::rename_resource_pack(OPTIONS_MC, "a.zip", "b.zip"); };
    struct Case {
        std::string name;
        std::string before;
        Op op;
        std::string after;
    };
    const Case cases[] = {
        {"add", "resourcePacks:[\"vanilla\"]\n", add_x, "resourcePacks:[\"vanilla\",\"file/x.zip\"]\n"},
        {"add again", "resourcePacks:[\"vanilla\",\"file/x.zip\"]\n", add_x, ""},
        {"add escaped", "resourcePacks:[]\n", [] { options::update_resource_packs(OPTIONS_MC, "a\"b \u00e9.zip", {}); },
         "resourcePacks:[\"file/a\\\"b \u00e9.zip\"]\n"},
        {"remove all copies", "a:1\nresourcePacks:[\"vanilla\",\"file/x.zip\",\"file/y.zip\",\"file/x.zip\"]\nb:2\n",
         remove_x, "a:1\nresourcePacks:[\"vanilla\",\"file/y.zip\"]\nb:2\n"},
        {"no line gains one", "a:1\n", nothing, "a:1\nresourcePacks:[\"vanilla\"]\n"},
        {"unparsable with nothing to do", "resourcePacks:[vanilla\n", nothing, ""},
        {"unparsable replaced", "resourcePacks:[vanilla\n", add_x, "resourcePacks:[\"vanilla\",\"file/x.zip\"]\n"},
        {"not texts replaced", "resourcePacks:[1]\n", add_x, "resourcePacks:[\"vanilla\",\"file/x.zip\"]\n"},
        {"escapes read", "resourcePacks: [ \"file/a\\u003db\\/.zip\" , \"file/\\ud83d\\ude00\\t.zip\" ] \n", add_x,
         "resourcePacks:[\"file/a=b/.zip\",\"file/\U0001F600\\t.zip\",\"file/x.zip\"]\n"},
        {"lone surrogate replaced", "resourcePacks:[\"file/\\ud83d.zip\"]\n", add_x, "resourcePacks:[\"vanilla\",\"file/x.zip\"]\n"},
        {"nested replaced", "resourcePacks:[[\"file/x.zip\"]]\n", add_x, "resourcePacks:[\"vanilla\",\"file/x.zip\"]\n"},
        {"rename", "resourcePacks:[\"vanilla\",\"file/a.zip\"]\n", rename_ab, "resourcePacks:[\"vanilla\",\"file/b.zip\"]\n"},
        {"rename onto present", "resourcePacks:[\"file/b.zip\",\"file/a.zip\"]\n", rename_ab, "resourcePacks:[\"file/b.zip\"]\n"},
        {"rename twice listed", "resourcePacks:[\"file/a.zip\",\"vanilla\",\"file/a.zip\"]\n", rename_ab,
         "resourcePacks:[\"file/b.zip\",\"vanilla\",\"file/b.zip\"]\n"},
        {"rename both lists",
         "resourcePacks:[\"vanilla\"]\r\nincompatibleResourcePacks:[\"file/a.zip\"]\r\nlastServer:h:25565\r\n", rename_ab,
         "resourcePacks:[\"vanilla\"]\r\nincompatibleResourcePacks:[\"file/b.zip\"]\r\nlastServer:h:25565\r\n"},
        {"rename absent", "resourcePacks:[\"vanilla\",\"file/c.zip\"]\n", rename_ab, ""},
        {"rename unparsable", "resourcePacks:[\"file/a.zip\"\n", rename_ab, ""},
    };
    for (const auto& c : cases) {
        // Each case starts from a newly made file, whose inode number is taken after writing and
        // before the operation.
        fs::remove(options_file());
        write_file(options_file(), c.before);
        const ino_t before = inode_of(options_file());
        c.op();
        // Both checks are needed: the inode number shows a file swapped for an equal one, the
        // content shows one changed in place.
        if (c.after.empty()) {
            EXPECT_EQ(inode_of(options_file()), before) << c.name << ": written";
            EXPECT_EQ(read_file(options_file()), c.before) << c.name;
        } else {
            EXPECT_EQ(read_file(options_file()), c.after) << c.name;
        }
    }

    fs::remove_all(paths::data_dir());
    // A rename to the same name returns without creating even the instance folder, whereas the
    // update below creates the file with the default list.
    options::rename_resource_pack(OPTIONS_MC, "same.zip", "same.zip");
    EXPECT_FALSE(fs::exists(paths::instance_dir(OPTIONS_MC)));
    options::update_resource_packs(OPTIONS_MC, std::nullopt, {});
    EXPECT_EQ(read_file(options_file()), "resourcePacks:[\"vanilla\"]\n");
}

// Before 1.13 (data version 1519) the game lists pack files by their bare names and keeps its
// default pack out of the list; the file's own version decides, else the instance's.
TEST(Options, ResourcePackListsBefore113) {
    struct Case {
        const char* name;
        std::string mc;
        std::string before;
        std::function<void(const std::string&)> op;
        std::string after;  // empty: not written
    };
    // Unlike in the test above, the operations take the instance key, because the cases run on
    // different game versions.
    const auto add_x = [](const std::string& mc) { options::update_resource_packs(mc, "x.zip", {}); };
    const auto remove_x = [](const std::string& mc) { options::update_resource_packs(mc, std::nullopt, {"x.zip"}); };
    const auto rename_xy = [](const std::string& mc) { options::rename_resource_pack(mc, "x.zip", "y.zip"); };
    // 1343 is below 1519, so bare names are used; 1519 itself already counts as new and gets the
    // default pack and the "file/" prefix. In a new file "x.zip" and "file/x.zip" are different
    // entries: adding the pack keeps the bare one, and so does removing it.
    const Case cases[] = {
        {"1.12.2 file with []", "1.12.2", "version:1343\nresourcePacks:[]\n", add_x,
         "version:1343\nresourcePacks:[\"x.zip\"]\n"},
        {"1.12.2 file without the line", "1.12.2", "version:1343\nlang:ru_ru\n", add_x,
         "version:1343\nlang:ru_ru\nresourcePacks:[\"x.zip\"]\n"},
        {"1.12.2 file naming it already", "1.12.2", "version:1343\nresourcePacks:[\"x.zip\"]\n", add_x, ""},
        {"bare name removed", "1.12.2", "version:1343\nresourcePacks:[\"a.zip\",\"x.zip\"]\n", remove_x,
         "version:1343\nresourcePacks:[\"a.zip\"]\n"},
        {"bare name renamed in both lists", "1.12.2",
         "version:1343\nresourcePacks:[\"x.zip\"]\nincompatibleResourcePacks:[\"x.zip\"]\n", rename_xy,
         "version:1343\nresourcePacks:[\"y.zip\"]\nincompatibleResourcePacks:[\"y.zip\"]\n"},
        {"no version line: the instance's game decides", "1.12.2@atm3", "lang:en_us\n", add_x,
         "lang:en_us\nresourcePacks:[\"x.zip\"]\n"},
        {"the file's version wins over the key", "1.12.2", "version:1519\n", add_x,
         "version:1519\nresourcePacks:[\"vanilla\",\"file/x.zip\"]\n"},
        {"1.13+ unchanged", "1.21.4", "version:4189\nresourcePacks:[\"vanilla\",\"x.zip\"]\n", add_x,
         "version:4189\nresourcePacks:[\"vanilla\",\"x.zip\",\"file/x.zip\"]\n"},
        {"1.13+ keeps a bare id when removing", "1.21.4", "version:4189\nresourcePacks:[\"x.zip\",\"file/x.zip\"]\n",
         remove_x, "version:4189\nresourcePacks:[\"x.zip\"]\n"},
    };
    for (const auto& c : cases) {
        const fs::path file = paths::instance_dir(c.mc) / "options.txt";
        fs::remove(file);
        write_file(file, c.before);
        c.op(c.mc);
        // For a case without an expected text the file must still equal what was written before
        // the operation.
        EXPECT_EQ(read_file(file), c.after.empty() ? c.before : c.after) << c.name;
    }
    // With no file there is no version line, so the key decides: for 1.12.2 the list starts empty
    // and not with "vanilla".
    fs::remove_all(paths::instance_dir("1.12.2"));
    options::update_resource_packs("1.12.2", std::nullopt, {});
    EXPECT_EQ(read_file(paths::instance_dir("1.12.2") / "options.txt"), "resourcePacks:[]\n");
}

// Pack names are file names, which are bytes: a Latin-1 name goes into the list and comes
// back out of it unchanged.
TEST(Options, PackNamesThatArentUtf8KeepTheirBytes) {
    // The byte \xe9 followed by a space isn't valid UTF-8, and the quotes need escaping inside the
    // list, so one name tests both.
    const std::string latin1 = "Caf\xe9 \"1\".zip";
    write_file(options_file(), "resourcePacks:[\"vanilla\"]\n");
    options::update_resource_packs(OPTIONS_MC, latin1, {});
    EXPECT_EQ(read_file(options_file()), "resourcePacks:[\"vanilla\",\"file/Caf\xe9 \\\"1\\\".zip\"]\n");
    // Adding the same name again must recognize the entry already there. The comparison after
    // x.zip is added shows that the list gained no second copy.
    options::update_resource_packs(OPTIONS_MC, latin1, {});
    options::update_resource_packs(OPTIONS_MC, "x.zip", {});
    EXPECT_EQ(read_file(options_file()), "resourcePacks:[\"vanilla\",\"file/Caf\xe9 \\\"1\\\".zip\",\"file/x.zip\"]\n");
    // The old name has to be found by its raw bytes; a replacement character put in for \xe9 would
    // make the rename miss.
    options::rename_resource_pack(OPTIONS_MC, latin1, "Caf\xe9.zip");
    EXPECT_EQ(read_file(options_file()), "resourcePacks:[\"vanilla\",\"file/Caf\xe9.zip\",\"file/x.zip\"]\n");
    options::update_resource_packs(OPTIONS_MC, std::nullopt, {"Caf\xe9.zip"});
    EXPECT_EQ(read_file(options_file()), "resourcePacks:[\"vanilla\",\"file/x.zip\"]\n");
}

TEST(Options, ConcurrentEditsAreNotLost) {
    write_file(options_file(), "resourcePacks:[\"vanilla\"]\nlang:\xff\n");
    // 8 threads with 10 packs each make 80 edits of one line.
    constexpr int THREADS = 8, EACH = 10;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t, &ready] {
            // The threads wait for each other here so that their edits overlap and don't run one
            // after another.
            ++ready;
            while (ready < THREADS) std::this_thread::yield();
            for (int i = 0; i < EACH; ++i) options::update_resource_packs(OPTIONS_MC, fmt::format("p{}-{}.zip", t, i), {});
        });
    for (auto& t : threads) t.join();
    // Every edit reads the file and writes it back. If two could do so at the same time, the later
    // write would drop the other's pack, and one of the 80 names below would be missing.
    const auto value = options::Options::load(OPTIONS_MC).value("resourcePacks");
    ASSERT_TRUE(value);
    for (int t = 0; t < THREADS; ++t)
        for (int i = 0; i < EACH; ++i)
            EXPECT_NE(value->find(fmt::format("\"file/p{}-{}.zip\"", t, i)), std::string::npos) << t << "-" << i;
    // The line next to the list, with its byte that isn't UTF-8, has to come through every
    // rewrite.
    EXPECT_NE(read_file(options_file()).find("\nlang:\xff\n"), std::string::npos);
}

}  // namespace
