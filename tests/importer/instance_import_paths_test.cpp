// The path guard every copy into a game folder goes through, folder listings and mod ids.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "importer/instance_import.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// A canonical root of its own, and a folder outside it.
struct PathsRoots {
    // canonical throws on a path that doesn't exist, so make creates the folder before the call.
    // Resolving links in the temp path lets the tests compare results with r.root directly.
    fs::path root = fs::canonical(fs::path(make(testkit::temp_root() / "root")));
    fs::path outside = fs::canonical(fs::path(make(testkit::temp_root() / "outside")));
    static fs::path make(const fs::path& p) {
        fs::create_directories(p);
        return p;
    }
};

std::string paths_refusal(const fs::path& root, std::string_view rel) {
    return testkit::failure_of([&] { instance_import::inside(root, rel); });
}

TEST(ImportPaths, InsideJoinsPlainPathsAndRefusesTheRest) {
    const PathsRoots r;
    // Only the parents of the last part are created: saves exists afterwards, New World doesn't,
    // so the caller still decides whether it becomes a file or a folder.
    EXPECT_EQ(instance_import::inside(r.root, "saves/New World"), r.root / "saves" / "New World");
    EXPECT_TRUE(fs::is_directory(r.root / "saves"));
    EXPECT_FALSE(fs::exists(r.root / "saves" / "New World"));
    // A path compares part by part and "." counts as a part, so this equality shows that inside
    // dropped it.
    EXPECT_EQ(instance_import::inside(r.root, "a/./b"), r.root / "a" / "b");
    EXPECT_EQ(instance_import::inside(r.root, "c//d"), r.root / "c" / "d");
    // The check is on the text: "a/../b" would stay under the root and is still refused, and a
    // leading "./" is refused although one in the middle is dropped. The byte 0xff can't occur in
    // UTF-8.
    for (const std::string_view bad : {"../x", "/abs", "./x", "", "a:b", "a/../b", ".", "a/\xff"})
        EXPECT_EQ(paths_refusal(r.root, bad), "refusing the path " + std::string(bad)) << bad;
}

TEST(ImportPaths, InsideFollowsLinksOnlyWhileTheyStayUnderTheRoot) {
    const PathsRoots r;
    fs::create_directories(r.root / "real");
    fs::create_directory_symlink(r.root / "real", r.root / "in");
    fs::create_directory_symlink(r.outside, r.root / "out");
    testkit::write_file(r.outside / "file", "x");
    fs::create_symlink(r.outside / "file", r.root / "final");

    // A link to a folder inside is accepted and stays a link.
    EXPECT_EQ(instance_import::inside(r.root, "in/x"), r.root / "in" / "x");
    EXPECT_TRUE(fs::is_symlink(r.root / "in"));
    EXPECT_EQ(paths_refusal(r.root, "out/x"), "out/x leads out of the game folder");
    // Nothing is made beyond the outside link, however deep the path.
    EXPECT_EQ(paths_refusal(r.root, "out/deep/er/x"), "out/deep/er/x leads out of the game folder");
    // The link has to be noticed before the parents are created, or "deep/er" would appear in the
    // outside folder.
    EXPECT_FALSE(fs::exists(r.outside / "deep"));
    EXPECT_EQ(paths_refusal(r.root, "final"), "final is a link");
    // The ".." is refused before any link is looked at, so the message differs from the one for
    // plain "final".
    EXPECT_EQ(paths_refusal(r.root, "in/../final"), "refusing the path in/../final");
}

TEST(ImportPaths, EntriesListPlainFilesAndFoldersByTheirLowerCase) {
    const fs::path dir = testkit::temp_root() / "list";
    // The literals are split after the accented letter because a hex escape would take the
    // following "b" or "a" as another digit.
    for (const char* f : {"beta", "Alpha", "ALPHA2", "\xc3\x89" "b", "\xc3\xa9" "a", ".hidden", "bad\x01"})
        testkit::write_file(dir / f, "");
    fs::create_directories(dir / "Folder");
    testkit::write_file(dir / std::string("raw\xff"), "");
    fs::create_symlink(dir / "beta", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    using E = std::vector<std::pair<std::string, bool>>;
    // Lower case decides the order: by raw bytes "ALPHA2" would come before "Alpha", and 0xc3 0x89
    // before 0xc3 0xa9. The hidden, control-character and non-UTF-8 names, the link and the pipe
    // are left out without an error.
    EXPECT_EQ(instance_import::entries(dir), (E{{"Alpha", false},
                                                {"ALPHA2", false},
                                                {"beta", false},
                                                {"Folder", true},
                                                {"\xc3\xa9" "a", false},
                                                {"\xc3\x89" "b", false}}))
        << "\xc3\xa9 sorts by its lower case, after the ASCII letters";
    fs::create_directory_symlink(dir, testkit::temp_root() / "linked");
    // A link to a folder, a missing path and a plain file each give an empty list, not an
    // exception.
    EXPECT_TRUE(instance_import::entries(testkit::temp_root() / "linked").empty());
    EXPECT_TRUE(instance_import::entries(testkit::temp_root() / "none").empty());
    EXPECT_TRUE(instance_import::entries(dir / "beta").empty());
}

TEST(ImportPaths, ModIdsAndEndings) {
    // Dashes and underscores go and ASCII letters are lowered; the accented capital below keeps
    // its case.
    EXPECT_EQ(instance_import::norm_id("Fabric-API_2"), "fabricapi2");
    EXPECT_EQ(instance_import::norm_id("--"), "");
    EXPECT_EQ(instance_import::norm_id("\xc3\x89-x"), "\xc3\x89x");
    const std::tuple<const char*, const char*, bool> rows[] = {
        {"Pack.ZIP", ".zip", true}, {".zip", ".zip", true}, {"zip", ".zip", false}, {"a.jar.disabled", ".jar", false}};
    for (const auto& [text, suffix, want] : rows) EXPECT_EQ(instance_import::ends_with(text, suffix), want) << text;
}

}  // namespace
