#include <gtest/gtest.h>

#include "core/zipfile.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ZipFile, ExtractStaysInsideItsFolder) {
    const fs::path root = testkit::temp_root();
    const fs::path zip = root / "a.zip";
    fixtures::write_zip(zip, {{"dir/", ""}, {"a/b.txt", "content"}});
    zipfile::Reader reader(zip);
    ASSERT_EQ(reader.count(), 2u);
    EXPECT_TRUE(reader.entry(0).is_dir());
    EXPECT_EQ(reader.entry(1).name, "a/b.txt");
    EXPECT_EQ(reader.entry(1).size, 7u);

    const fs::path out = root / "out";
    fs::create_directories(out);
    reader.extract(1, out, "x/y/b.txt");
    EXPECT_EQ(testkit::read_file(out / "x/y/b.txt"), "content");

    for (const char* rel : {"../b.txt", "/tmp/b.txt", "x/../../b.txt", "", "x\\b.txt", "./b.txt"})
        EXPECT_THROW(reader.extract(1, out, rel), zipfile::Error) << rel;

    // Links placed in the folder lead nowhere outside it.
    fs::create_directories(root / "outside");
    fs::create_directory_symlink(root / "outside", out / "linked");
    for (const char* rel : {"linked/b.txt", "linked/sub/b.txt"})
        EXPECT_THROW(reader.extract(1, out, rel), zipfile::Error) << rel;
    fs::create_symlink(root / "outside" / "target.txt", out / "file-link.txt");
    EXPECT_THROW(reader.extract(1, out, "file-link.txt"), std::system_error);
    EXPECT_TRUE(fs::is_empty(root / "outside"));
}

// A crafted archive: an entry of 1 MiB of zeros (a few KB compressed) that says it holds 16
// bytes, and an honest one as large.
TEST(ZipFile, ExtractionStopsAtTheDeclaredSizeAndAtTheLimit) {
    const fs::path root = testkit::temp_root();
    const fs::path zip = root / "bomb.zip";
    const std::string mib(1 << 20, '\0');
    fixtures::write_zip(zip, {{"small.bin", "12345"}, {"liar.bin", mib}, {"honest.bin", mib}});
    fixtures::set_declared_size(zip, "liar.bin", 16);
    const fs::path out = root / "out";
    fs::create_directories(out);

    // Room for the honest entry alone, not for it after the small one.
    zipfile::Reader reader(zip, mib.size() + 4);
    EXPECT_EQ(reader.entry(1).size, 16u);
    reader.extract(0, out, "small.bin");
    EXPECT_EQ(testkit::failure_of([&] { reader.extract(1, out, "liar.bin"); }),
              "entry \"liar.bin\" holds more than its declared 16 bytes");
    EXPECT_THROW(reader.extract(1, out, "liar.bin"), zipfile::TooLarge);
    EXPECT_FALSE(fs::exists(out / "liar.bin")) << "what it wrote is removed";
    EXPECT_EQ(testkit::failure_of([&] { reader.extract(2, out, "honest.bin"); }),
              "extracting \"honest.bin\" would write more than the 1048580 bytes allowed");
    EXPECT_FALSE(fs::exists(out / "honest.bin"));
    EXPECT_EQ(reader.written(), 5u);

    zipfile::Reader roomy(zip);
    roomy.extract(2, out, "honest.bin");
    EXPECT_EQ(fs::file_size(out / "honest.bin"), mib.size());
}

// One entry by exact name into memory, counted as it inflates: a crafted header doesn't help.
TEST(ZipFile, ReadingAnEntryIsBoundedByWhatItHolds) {
    const fs::path root = testkit::temp_root();
    const std::string big(2 << 20, '{');
    for (const auto how : {fixtures::Compression::stored, fixtures::Compression::deflated}) {
        const fs::path zip = root / (how == fixtures::Compression::stored ? "stored.zip" : "deflated.zip");
        fixtures::write_zip(zip, {{"dir/a.txt", "alpha"}, {"big.json", big}}, how);
        fixtures::set_declared_size(zip, "big.json", 100);
        zipfile::Reader reader(zip);
        EXPECT_EQ(reader.read("dir/a.txt", 5), "alpha");
        EXPECT_EQ(reader.read("a.txt", 100), std::nullopt);
        EXPECT_EQ(reader.read("DIR/A.TXT", 100), std::nullopt);
        EXPECT_THROW(reader.read("dir/a.txt", 4), zipfile::TooLarge);
        EXPECT_THROW(reader.read("big.json", 1 << 20), zipfile::TooLarge);
    }
    EXPECT_LT(fs::file_size(root / "deflated.zip"), 64u * 1024);
}

}  // namespace
