// Removing and setting aside whole folders, and the holds their writers and removals take.
#include <gtest/gtest.h>

#include <future>

#include "core/files_hooks.hpp"
#include "core/files_tree.hpp"
#include "support/mounts.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::Mount;

TEST(FileTrees, ATreeGoesWithItsLinksButNotWhatTheyLeadTo) {
    const fs::path root = testkit::temp_root();
    const fs::path outside = root / "outside";
    testkit::write_file(outside / "keep.txt", "keep");
    const fs::path tree = root / "tree";
    testkit::write_file(tree / "a" / "b" / "c.txt", "c");
    testkit::write_file(tree / "top.txt", "t");
    fs::create_directories(tree / "empty");
    fs::create_directory_symlink(outside, tree / "a" / "to-folder");
    fs::create_symlink(outside / "keep.txt", tree / "to-file");
    fs::create_symlink(root / "nowhere", tree / "dangling");
    fs::create_directory_symlink(outside, root / "link-root");

    EXPECT_TRUE(files::remove_tree(tree).whole());
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    // A root that is a link goes as the link.
    EXPECT_TRUE(files::remove_tree(root / "link-root").whole());
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link-root")));
    EXPECT_EQ(testkit::tree(outside), (std::map<std::string, std::string>{{"keep.txt", "keep"}}));
    EXPECT_TRUE(files::remove_tree(root / "missing").whole());
    EXPECT_TRUE(files::remove_tree(outside / "keep.txt").whole());
    EXPECT_FALSE(fs::exists(outside / "keep.txt"));
}

TEST(FileTrees, AnEntryThatWontGoIsPassedOverAndTheFirstErrorKeptWithTheRecord) {
    const fs::path tree = testkit::temp_root() / "tree";
    for (const char* name : {"a/1", "a/2", "b/3", "record"}) testkit::write_file(tree / name, name);
    files::test_hooks::before_remove([&](const fs::path& p) { return p == tree / "a" / "2" ? EROFS : 0; });
    const files::Removal removal = files::remove_tree(tree, "record");
    files::test_hooks::before_remove({});
    EXPECT_EQ(removal.error, EROFS);
    EXPECT_TRUE(removal.mounts.empty());
    EXPECT_EQ(removal.text(), "Read-only file system");
    // What it could, went: only the entry, the folders holding it and the record stay.
    EXPECT_EQ(testkit::tree(tree), (std::map<std::string, std::string>{{"a/2", "a/2"}, {"record", "record"}}));
    EXPECT_EQ(testkit::names_in(tree), (std::vector<std::string>{"a", "record"}));
    // Once the rest goes, the record goes last.
    std::vector<fs::path> order;
    files::test_hooks::before_remove([&](const fs::path& p) {
        order.push_back(p);
        return 0;
    });
    EXPECT_TRUE(files::remove_tree(tree, "record").whole());
    files::test_hooks::before_remove({});
    EXPECT_EQ(order, (std::vector<fs::path>{tree / "a" / "2", tree / "a", tree / "record", tree}));
}

// A mount point deep in a tree, or the tree's root itself, stays with everything under it.
TEST(FileTrees, AMountPointStaysWholeWithTheFoldersOnTheWayToIt) {
    for (const Mount::Kind kind : {Mount::Kind::bind, Mount::Kind::tmpfs}) {
        SCOPED_TRACE(Mount::name(kind));
        const fs::path root = testkit::temp_root() / Mount::name(kind);
        const fs::path tree = root / "tree";
        const fs::path at = tree / "deep" / "mounted";
        testkit::write_file(tree / "deep" / "beside.txt", "b");
        testkit::write_file(tree / "other" / "x.txt", "x");
        auto mount = Mount::make(kind, at, root / "source");
        if (!mount) GTEST_SKIP() << mount.error();
        testkit::write_file(at / "inner" / "kept.txt", "kept");

        EXPECT_EQ(files::mounts_below(tree), std::vector<fs::path>{at});
        EXPECT_EQ(files::move_aside(tree, root / "aside"), files::Moved::failed);
        EXPECT_EQ(errno, EBUSY);
        EXPECT_TRUE(fs::exists(tree / "other" / "x.txt"));

        const files::Removal removal = files::remove_tree(tree);
        EXPECT_EQ(removal.error, 0);
        EXPECT_EQ(removal.mounts, std::vector<fs::path>{at});
        EXPECT_EQ(removal.text(), at.string() + " is a mount point and stays");
        EXPECT_EQ(testkit::tree(tree), (std::map<std::string, std::string>{{"deep/mounted/inner/kept.txt", "kept"}}));

        // The mount point as the root: nothing of it goes.
        const files::Removal itself = files::remove_tree(at);
        EXPECT_EQ(itself.mounts, std::vector<fs::path>{at});
        EXPECT_EQ(testkit::read_file(at / "inner" / "kept.txt"), "kept");
        if (kind == Mount::Kind::bind) {
            EXPECT_EQ(testkit::read_file(root / "source" / "inner" / "kept.txt"), "kept");
        }
    }
    // Without a mount the tree is set aside in one rename, never over what is there.
    const fs::path plain = testkit::temp_root() / "plain";
    testkit::write_file(plain / "a" / "f", "f");
    testkit::write_file(testkit::temp_root() / "taken" / "g", "g");
    EXPECT_TRUE(files::mounts_below(plain).empty());
    EXPECT_EQ(files::move_aside(plain, testkit::temp_root() / "taken"), files::Moved::taken);
    EXPECT_EQ(files::move_aside(plain, testkit::temp_root() / "aside"), files::Moved::done);
    EXPECT_EQ(testkit::read_file(testkit::temp_root() / "aside" / "a" / "f"), "f");
}

// A writer's share is held by many at once and refuses the removal's claim; the claim, while
// it is held, keeps writers waiting.
TEST(FileTrees, WritersShareAFolderAndItsRemovalHoldsItAlone) {
    const fs::path folder = testkit::temp_root() / "instances" / "1.21@a";
    const tasks::Cancel never;
    auto first = files::share_folder(folder, never);
    auto second = files::share_folder(folder / "." / "", never);  // the same folder, written otherwise
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(files::claim_folder(folder));
    EXPECT_TRUE(files::claim_folder(testkit::temp_root() / "instances" / "1.21@b"));  // another folder's is free
    first.reset();
    EXPECT_FALSE(files::claim_folder(folder));

    // A claim waiting for the last writer gets the folder once it goes.
    auto waiting = std::async(std::launch::async, [&] { return files::claim_folder(folder, never).has_value(); });
    EXPECT_EQ(waiting.wait_for(60ms), std::future_status::timeout);
    second.reset();
    EXPECT_TRUE(waiting.get());

    auto claim = files::claim_folder(folder);
    ASSERT_TRUE(claim);
    EXPECT_FALSE(files::claim_folder(folder));
    auto writer = std::async(std::launch::async, [&] { return files::share_folder(folder, never).has_value(); });
    EXPECT_EQ(writer.wait_for(60ms), std::future_status::timeout);
    const tasks::Cancel cancel;
    auto given_up = std::async(std::launch::async, [&] { return files::share_folder(folder, cancel).has_value(); });
    cancel.cancel();
    EXPECT_FALSE(given_up.get());
    files::FolderHold moved = std::move(*claim);  // a hold handed on stays held
    claim.reset();
    EXPECT_EQ(writer.wait_for(60ms), std::future_status::timeout);
    { const files::FolderHold gone = std::move(moved); }
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(files::claim_folder(folder));
}

}  // namespace
