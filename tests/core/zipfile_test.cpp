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
    const zipfile::Reader reader(zip);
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

}  // namespace
