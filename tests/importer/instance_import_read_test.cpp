// Reading the small files of a game folder: never through a link, never waiting on a FIFO,
// never more than 64 MiB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "importer/instance_import.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// A sparse file of `size` bytes.
fs::path read_sparse(const fs::path& path, std::uint64_t size) {
    // resize_file needs an existing file, so an empty one is written first; the bytes it adds read
    // as zeros.
    testkit::write_file(path, "");
    fs::resize_file(path, size);
    return path;
}

std::string read_failure(const fs::path& path) {
    return testkit::failure_of([&] { instance_import::read_small(path); });
}

TEST(ImportReadSmall, ReadsUpTo64MiBAndRefusesMoreLinksAndSpecialFiles) {
    const fs::path dir = testkit::temp_root();
    const fs::path exact = read_sparse(dir / "exact", instance_import::MAX_SMALL_FILE);
    EXPECT_EQ(instance_import::read_small(exact).size(), instance_import::MAX_SMALL_FILE);
    // The limit is inclusive: exactly MAX_SMALL_FILE bytes are read in full, and one byte more is
    // refused.
    const fs::path over = read_sparse(dir / "over", instance_import::MAX_SMALL_FILE + 1);
    EXPECT_EQ(read_failure(over), over.string() + " is far too big");

    testkit::write_file(dir / "small", "abc");
    EXPECT_EQ(instance_import::read_small(dir / "small"), "abc");
    fs::create_symlink(dir / "small", dir / "link");
    // The target is a readable file, so it is the link itself that is refused. A missing path and
    // a folder get the same message.
    EXPECT_EQ(read_failure(dir / "link"), (dir / "link").string() + " isn't a file");
    EXPECT_EQ(read_failure(dir / "missing"), (dir / "missing").string() + " isn't a file");
    EXPECT_EQ(read_failure(dir), dir.string() + " isn't a file");

    // Nobody writes to this FIFO: a reader that waited would hang here.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_failure(dir / "fifo"), (dir / "fifo").string() + " isn't a file");
    // Opening a FIFO for reading normally blocks until a writer comes, so read_small has to tell
    // what it is without such a wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}


TEST(ImportReadSmall, UnitsMeasureFoldersFilesAndUnreadablesAndNameThemAsText) {
    const fs::path dir = testkit::temp_root();
    testkit::write_file(dir / "w" / "level.dat", "12345");
    testkit::write_file(dir / "w" / "region" / "r.mca", "1234567");
    testkit::write_file(dir / "f.zip", "12");
    using instance_import::Item;
    using instance_import::Unit;
    // A folder's size is the sum of the files below it, at every level here: 5 bytes in level.dat
    // and 7 in region/r.mca make 12.
    EXPECT_EQ(Unit::make(Item::worlds, dir / "w", "saves/w", true).size, 12u);
    EXPECT_EQ(Unit::make(Item::resourcePacks, dir / "f.zip", "resourcepacks/f.zip", false).size, 2u);
    // A source that can't be measured still gives a unit, with size 0 and no owner, so making one
    // doesn't throw.
    const Unit gone = Unit::make(Item::configs, dir / "gone", "config/gone", false);
    EXPECT_EQ(gone.size, 0u);
    EXPECT_FALSE(gone.owner);
    // The name is the last part of the relative path, not of the source "x". The byte 0xff becomes
    // U+FFFD, which is ef bf bd in UTF-8.
    EXPECT_EQ(Unit::make(Item::configs, dir / "x", "config/a\xff.json", false).name(), "a\xef\xbf\xbd.json");
    EXPECT_EQ(Unit::make(Item::configs, dir / "x", "", false).name(), "");
}

}  // namespace
