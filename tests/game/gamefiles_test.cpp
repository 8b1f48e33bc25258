/*
 * Checks the rules for version keys and folder names, how names are cleaned and made unique, which
 * paths count as inside the data folder, and how trees, times and instance folders are read. Three
 * tests are tables run in a loop, with the input streamed so that a failure names its row. The
 * others create real files and links and compare what comes back. InsideData and
 * InstanceVersionsNewestFirst depend on an untouched data folder at their start: one expects the
 * missing-folder error, the other an empty list.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/errors.hpp"
#include "core/paths.hpp"
#include "game/gamefiles.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::temp_root;
using testkit::write_file;

// Turns the outcome into text so that message and success can both be compared with EXPECT_EQ.
// Only UserError is caught; another exception type passes through and fails the test instead of
// being mistaken for a message.
std::string user_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const errors::UserError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(GameFiles, VersionsAndKeys) {
    // The length limit is pinned from both sides: 64 characters pass and 65 fail. Names made only
    // of dots are refused, since as folder names "." and ".." would point elsewhere.
    const std::pair<std::string, bool> versions[] = {
        {"", false},           {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
        {".", false},          {"...", false},               {"1.20.1", true},
        {"24w14a", true},      {"1.20-pre1", true},          {"1.7.10_pre4", true},
        {"1.20 pre", false},   {"1.21\u00e9", false},        {"a+b", true},
        {"1.21@x", false},     {"a/b", false},
    };
    for (const auto& [id, ok] : versions) EXPECT_EQ(gamefiles::valid_version(id), ok) << id;

    // A key is a version, optionally followed by "@" and a pack part. The pack part must not be
    // empty, start with a hyphen or exceed 32 characters, while trailing and doubled hyphens pass.
    // The version half is still checked, so "..@a" fails.
    const std::pair<std::string, bool> keys[] = {
        {"1.21", true},          {"1.21@my-pack", true},    {"1.21@", false},   {"1.21@-a", false},
        {"1.21@A", false},       {"1.21@a_b", false},       {"1.21@a@b", false}, {"@a", false},
        {"1.21@a-", true},       {"1.21@a--b", true},       {"1.21@" + std::string(32, 'a'), true},
        {"1.21@" + std::string(33, 'a'), false},            {"1.21@\u00e9", false}, {"..@a", false},
    };
    for (const auto& [key, ok] : keys) EXPECT_EQ(gamefiles::valid_mc(key), ok) << key;

    EXPECT_EQ(user_error([] { gamefiles::check_mc("1.21@My Pack"); }), "That doesn't look like a Minecraft version.");
    EXPECT_EQ(user_error([] { gamefiles::check_mc("1.21@my-pack"); }), "(no error)");
}

TEST(GameFiles, PlainNames) {
    // The cases cover more than ASCII: U+3000 is a wide space and U+0085 a control character, both
    // refused. A leading dot is fine but a trailing one is not. "CON" passes, so names reserved on
    // Windows are not filtered.
    const std::pair<std::string, bool> cases[] = {
        {" World", false},         {"World ", false},       {"My World", true},       {"World\u3000", false},
        {"World.", false},         {"..", false},           {".", false},             {".hidden", true},
        {"a|b", false},            {"a/b", false},          {"a\tb", false},          {"a\u0085b", false},
        {"a\x7f", false},          {"Caf\u00e9", true},     {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},                     {"", false},              {"CON", true},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(gamefiles::plain_name(name), ok) << name;
}

TEST(GameFiles, FileSafeNames) {
    std::string accented;  // 300 two-byte characters
    for (int i = 0; i < 300; ++i) accented += "\u00e9";
    // Outer spaces go first, then trailing dots, and spaces are not trimmed again: "name ." keeps
    // its inner space and becomes "name ". If nothing is left, the result is "world". The limit
    // counts bytes, so 127 two-byte characters (254 bytes) fit and a 128th would not.
    const std::pair<std::string, std::string> cases[] = {
        {"a/b:c", "a_b_c"},
        {"  Castle.  ", "Castle"},
        {"...", "world"},
        {"   ", "world"},
        {"name .", "name "},
        {"tab\there", "tab_here"},
        {"Caf\u00e9 \u00e0 Paris", "Caf\u00e9 \u00e0 Paris"},
        {std::string(300, 'a'), std::string(255, 'a')},
        {accented, accented.substr(0, 254)},  // cut before the character that would pass 255 bytes
        {std::string(254, 'a') + "...", std::string(254, 'a')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(gamefiles::file_safe(in), out) << in;
}

TEST(GameFiles, UniqueNames) {
    const fs::path dir = temp_root() / "saves";
    fs::create_directories(dir / "World");
    EXPECT_EQ(gamefiles::unique_name(dir, "Other", "restored"), "Other");
    EXPECT_EQ(gamefiles::unique_name(dir, "World", "restored"), "World (restored)");
    // A plain file takes a name just as a folder does. The first suffix carries no number, so the
    // next one tried is 2.
    write_file(dir / "World (restored)", "");
    EXPECT_EQ(gamefiles::unique_name(dir, "World", "restored"), "World (restored 2)");
    // The existence check follows links, so a link whose target is missing leaves its name free.
    fs::create_symlink(dir / "nowhere", dir / "Dangling");
    EXPECT_EQ(gamefiles::unique_name(dir, "Dangling", "imported"), "Dangling");
}

TEST(GameFiles, InsideData) {
    const std::string outside = "Only files in the launcher folder can be used here.";
    const fs::path data = paths::data_dir();
    write_file(temp_root() / "elsewhere.txt", "x");
    // The data folder doesn't exist yet, so this error comes before any question of inside or
    // outside. The write below creates the folder, which is why this check has to stay first.
    EXPECT_EQ(user_error([&] { gamefiles::inside_data(temp_root() / "elsewhere.txt"); }),
              "Couldn't find the launcher folder.");

    write_file(data / "logs" / "a.log", "x");
    EXPECT_EQ(gamefiles::inside_data(data / "logs" / ".." / "logs" / "a.log"), fs::canonical(data / "logs" / "a.log"));
    EXPECT_EQ(gamefiles::inside_data(data), fs::canonical(data));
    EXPECT_EQ(user_error([&] { gamefiles::inside_data(temp_root() / "elsewhere.txt"); }), outside);
    // The link sits inside the data folder, but the path is judged by where it resolves to.
    fs::create_symlink(temp_root() / "elsewhere.txt", data / "escape");
    EXPECT_EQ(user_error([&] { gamefiles::inside_data(data / "escape"); }), outside);
    // A sibling whose name merely starts like the data folder is outside it.
    write_file(data.parent_path() / (data.filename().string() + "2") / "f", "x");
    EXPECT_EQ(user_error([&] { gamefiles::inside_data(data.parent_path() / (data.filename().string() + "2") / "f"); }),
              outside);
    fs::remove(data / "logs" / "a.log");
    EXPECT_EQ(user_error([&] { gamefiles::inside_data(data / "logs" / "a.log"); }), "That file isn't there anymore.");
}

TEST(GameFiles, WalksAndSizes) {
    const fs::path root = temp_root() / "tree";
    write_file(root / "a.txt", "12345");
    write_file(root / "sub" / "b.txt", "123");
    write_file(root / "sub" / "deep" / "c.txt", "1");
    fs::create_directories(root / "empty");
    write_file(temp_root() / "outside" / "big.bin", std::string(1000, 'x'));
    // Both links lead to the 1000-byte file, so following either one would show up in the size as
    // well as in the list.
    fs::create_directory_symlink(temp_root() / "outside", root / "link-dir");
    fs::create_symlink(temp_root() / "outside" / "big.bin", root / "link-file");

    auto files = gamefiles::walk_files(root);
    // Directory iteration has no guaranteed order, so the list is sorted before comparing.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<fs::path>{"a.txt", "sub/b.txt", "sub/deep/c.txt"}));
    // 5 + 3 + 1 bytes, with nothing added for the links or the empty folder.
    EXPECT_EQ(gamefiles::dir_size(root), 9u);
    EXPECT_EQ(gamefiles::dir_size(root / "a.txt"), 0u);
    EXPECT_TRUE(gamefiles::walk_files(temp_root() / "missing").empty());
    EXPECT_EQ(gamefiles::dir_size(temp_root() / "missing"), 0u);
}

TEST(GameFiles, TimeStamps) {
    const fs::path f = temp_root() / "t";
    write_file(f, "");
    // The entries are access and modification time. The 123456789 nanoseconds are cut to 123
    // milliseconds.
    const timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    EXPECT_EQ(gamefiles::modified_ms(f), 1700000000123u);
    EXPECT_EQ(gamefiles::modified_ms(temp_root() / "missing"), 0u);

    using namespace std::chrono;
    EXPECT_EQ(gamefiles::millis(system_clock::time_point(milliseconds(1700000000123))), 1700000000123u);
    // A time before 1970 is clamped to 0; here it would otherwise be -5000.
    EXPECT_EQ(gamefiles::millis(system_clock::time_point(-seconds(5))), 0u);
}

TEST(GameFiles, InstanceVersionsNewestFirst) {
    EXPECT_TRUE(gamefiles::instance_versions().empty());
    const fs::path dir = paths::data_dir() / "instances";
    // Only folders with a valid key are listed, so "My Notes" drops out for its space while
    // "snapshots" passes as a version and sorts last. Parts compare as numbers: 1.20.1 comes
    // before 1.9, which text order would reverse. A bare version precedes its own packs, which run
    // alphabetically.
    for (const char* name : {"1.20.1", "1.21@b", "1.21", "1.21@a", "My Notes", "snapshots", "24w14a@x", "1.9"})
        fs::create_directories(dir / name);
    write_file(dir / "1.19", "not a folder");
    fs::create_directory_symlink(dir / "1.21", dir / "1.22");  // links aren't instances
    EXPECT_EQ(gamefiles::instance_versions(),
              (std::vector<std::string>{"24w14a@x", "1.21", "1.21@a", "1.21@b", "1.20.1", "1.9", "snapshots"}));
}

}  // namespace
