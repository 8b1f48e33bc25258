/*
 * Exercises zipfile::Reader and zipfile::Writer on real archives in temporary folders. The reading
 * tests build an archive, then patch one of its header fields so that what it says and what it
 * holds disagree, and do so before a Reader opens it. The writing tests queue entries and call
 * close(), where the sources are opened and read; the result is then checked with libzip directly
 * and again through Reader. The kind of error matters as much as the failure: archive errors, size
 * limits and system errors are told apart.
 */
#include <fcntl.h>

#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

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
    // An assertion, not an expectation: the next lines index entries 0 and 1.
    ASSERT_EQ(reader.count(), 2u);
    EXPECT_TRUE(reader.entry(0).is_dir());
    EXPECT_EQ(reader.entry(1).name, "a/b.txt");
    EXPECT_EQ(reader.entry(1).size, 7u);

    const fs::path out = root / "out";
    fs::create_directories(out);
    // The path given here decides where the bytes land, not the entry's own name (a/b.txt). The
    // folders x and y don't exist yet, so extract has to make them.
    reader.extract(1, out, "x/y/b.txt");
    EXPECT_EQ(testkit::read_file(out / "x/y/b.txt"), "content");

    // In turn: a step up, an absolute path, a climb out after a step in (out/x/../../b.txt is
    // root/b.txt), an empty path, a backslash and a dot step. The last would stay inside the
    // folder and is still refused, so the form of the path counts, not just where it leads.
    for (const char* rel : {"../b.txt", "/tmp/b.txt", "x/../../b.txt", "", "x\\b.txt", "./b.txt"})
        EXPECT_THROW(reader.extract(1, out, rel), zipfile::Error) << rel;

    // Links placed in the folder lead nowhere outside it.
    fs::create_directories(root / "outside");
    // The link leads to a folder that exists, so a plain open would follow it and write there. The
    // second path also needs a folder "sub" made, which must not happen beyond the link either.
    fs::create_directory_symlink(root / "outside", out / "linked");
    for (const char* rel : {"linked/b.txt", "linked/sub/b.txt"})
        EXPECT_THROW(reader.extract(1, out, rel), zipfile::Error) << rel;
    // The target doesn't exist: opening the link for writing and following it would create
    // target.txt outside. This refusal is a system error, unlike the zipfile::Error of the paths
    // above.
    fs::create_symlink(root / "outside" / "target.txt", out / "file-link.txt");
    EXPECT_THROW(reader.extract(1, out, "file-link.txt"), std::system_error);
    // Covers both kinds of leak, a folder "sub" made on the way and a file written through a link.
    EXPECT_TRUE(fs::is_empty(root / "outside"));
}

// A crafted archive: an entry of 1 MiB of zeros (a few KB compressed) that says it holds 16
// bytes, and an honest one as large.
TEST(ZipFile, ExtractionStopsAtTheDeclaredSizeAndAtTheLimit) {
    const fs::path root = testkit::temp_root();
    const fs::path zip = root / "bomb.zip";
    const std::string mib(1 << 20, '\0');
    fixtures::write_zip(zip, {{"small.bin", "12345"}, {"liar.bin", mib}, {"honest.bin", mib}});
    // Only the header changes; the entry still inflates to 1,048,576 bytes.
    fixtures::set_declared_size(zip, "liar.bin", 16);
    const fs::path out = root / "out";
    fs::create_directories(out);

    // Room for the honest entry alone, not for it after the small one.
    zipfile::Reader reader(zip, mib.size() + 4);
    EXPECT_EQ(reader.entry(1).size, 16u);
    // The limit is 1,048,576 + 4 = 1,048,580 bytes for the whole Reader. These 5 bytes leave
    // 1,048,575, one fewer than honest.bin needs.
    reader.extract(0, out, "small.bin");
    EXPECT_EQ(testkit::failure_of([&] { reader.extract(1, out, "liar.bin"); }),
              "entry \"liar.bin\" holds more than its declared 16 bytes");
    // The same extraction again, now for the type of the error. It fails in the same way because
    // the first attempt left no file and used up none of the limit.
    EXPECT_THROW(reader.extract(1, out, "liar.bin"), zipfile::TooLarge);
    EXPECT_FALSE(fs::exists(out / "liar.bin")) << "what it wrote is removed";
    // 5 + 1,048,576 = 1,048,581, one byte over. The message names the whole limit, not what is
    // left of it.
    EXPECT_EQ(testkit::failure_of([&] { reader.extract(2, out, "honest.bin"); }),
              "extracting \"honest.bin\" would write more than the 1048580 bytes allowed");
    EXPECT_FALSE(fs::exists(out / "honest.bin"));
    // The bytes of small.bin alone: what the failed extractions wrote before they were removed
    // isn't counted.
    EXPECT_EQ(reader.written(), 5u);

    // Each Reader keeps its own count, so with the default limit the entry that was refused above
    // extracts whole.
    zipfile::Reader roomy(zip);
    roomy.extract(2, out, "honest.bin");
    EXPECT_EQ(fs::file_size(out / "honest.bin"), mib.size());
}

// The descriptors of this process open on `path`, with their close-on-exec flags.
std::vector<bool> descriptors_on(const fs::path& path) {
    std::vector<bool> out;
    for (const auto& link : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The kernel gives these links as resolved absolute paths, so `path` must be canonical to
        // match. A descriptor closed meanwhile, such as the iterator's own, gives an error and an
        // empty path, which is skipped instead of throwing.
        if (fs::read_symlink(link.path(), ec) != path) continue;
        const int flags = ::fcntl(std::stoi(link.path().filename().string()), F_GETFD);
        // A failed fcntl returns -1, which has every bit set; without the sign check it would pass
        // for close-on-exec.
        out.push_back(flags >= 0 && (flags & FD_CLOEXEC));
    }
    return out;
}

// A file that can't be opened tells the system's reason, one that isn't an archive the
// library's; an open archive holds one descriptor, which a started program doesn't inherit.
TEST(ZipFile, OpeningAnArchive) {
    const fs::path root = testkit::temp_root();
    // Written out instead of EXPECT_THROW because the error code is checked too, and because the
    // wrong kind of error gets its own message.
    try {
        zipfile::Reader missing(root / "missing.zip");
        ADD_FAILURE() << "opened a missing file";
    } catch (const zipfile::Error&) {
        ADD_FAILURE() << "a missing file told as a damaged archive";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
    testkit::write_file(root / "text.zip", "not an archive");
    fs::create_directories(root / "folder.zip");
    // A folder is told as something that isn't an archive, just like the text file, and not as a
    // system error.
    for (const char* name : {"text.zip", "folder.zip"}) EXPECT_THROW(zipfile::Reader(root / name), zipfile::Error) << name;

    // Made canonical for descriptors_on: with a symbolic link in the temporary path no descriptor
    // would match, and the check after the block would pass for nothing.
    const fs::path zip = fs::canonical(root) / "a.zip";
    fixtures::write_zip(zip, {{"a.txt", "alpha"}});
    {
        zipfile::Reader reader(zip);
        EXPECT_EQ(reader.read("a.txt", 5), "alpha");
        // One comparison for two facts: exactly one descriptor is open on the archive, and its
        // close-on-exec flag is set.
        EXPECT_EQ(descriptors_on(zip), std::vector<bool>{true});
    }
    // The Reader's destructor ran at the end of the block and has to have closed the file.
    EXPECT_TRUE(descriptors_on(zip).empty());
}

// One entry by exact name into memory, counted as it inflates: a crafted header doesn't help.
TEST(ZipFile, ReadingAnEntryIsBoundedByWhatItHolds) {
    const fs::path root = testkit::temp_root();
    const std::string big(2 << 20, '{');
    // Stored and deflated data are both tried, so that the bound holds whether or not the bytes
    // have to be inflated.
    for (const auto how : {fixtures::Compression::stored, fixtures::Compression::deflated}) {
        const fs::path zip = root / (how == fixtures::Compression::stored ? "stored.zip" : "deflated.zip");
        fixtures::write_zip(zip, {{"dir/a.txt", "alpha"}, {"big.json", big}}, how);
        fixtures::set_declared_size(zip, "big.json", 100);
        zipfile::Reader reader(zip);
        // The limit is inclusive: "alpha" is 5 bytes and passes with 5, while 4 is too few further
        // down.
        EXPECT_EQ(reader.read("dir/a.txt", 5), "alpha");
        // Names match whole and with their case. One that isn't there gives nullopt and no
        // exception, which keeps it apart from an empty entry.
        EXPECT_EQ(reader.read("a.txt", 100), std::nullopt);
        EXPECT_EQ(reader.read("DIR/A.TXT", 100), std::nullopt);
        EXPECT_THROW(reader.read("dir/a.txt", 4), zipfile::TooLarge);
        // The header says 100 bytes, well under the limit of 1 MiB, so only counting the real 2
        // MiB can find this.
        EXPECT_THROW(reader.read("big.json", 1 << 20), zipfile::TooLarge);
    }
    // Checks the fixture: 2 MiB really shrank to under 64 KiB, so the deflated round did test data
    // that grows as it is read.
    EXPECT_LT(fs::file_size(root / "deflated.zip"), 64u * 1024);
}

TEST(ZipFile, AnEntryThatCantBeOpenedOrDeclaresTooMuchIsToldApart) {
    const fs::path zip = testkit::temp_root() / "odd.zip";
    fixtures::write_zip(zip, {{"odd.txt", "odd"}, {"big.txt", "small"}}, fixtures::Compression::stored);
    // The data stays as it was stored; only the method in the headers changes, which is enough for
    // the entry to be unopenable. Opening the archive itself still works.
    fixtures::set_method(zip, "odd.txt", 1);
    fixtures::set_declared_size(zip, "big.txt", 1000);
    zipfile::Reader reader(zip);
    EXPECT_THROW(reader.read("odd.txt", 100), zipfile::Unopenable);
    // The entry holds just 5 bytes, so it is refused for its declared 1000 against a limit of 999.
    // The test above has the opposite lie, a header that says too little.
    EXPECT_EQ(testkit::failure_of([&] { reader.read("big.txt", 999); }), "entry \"big.txt\" declares more than 999 bytes");
}

TEST(ZipFile, ALocalHeaderOutsideTheArchiveIsFoundWithoutUnpacking) {
    const fs::path zip = testkit::temp_root() / "headers.zip";
    fixtures::write_raw_zip(zip, {{"a.txt", "aaa", std::nullopt}, {"b.txt", "bbb", std::nullopt}});
    std::string bytes = testkit::read_file(zip);
    // b.txt's central record follows a.txt's (46 + 5 bytes) after the two entries (2 x (30 + 5 + 3)).
    const std::size_t offset_field = 2 * (30 + 5 + 3) + 46 + 5 + 42;
    // Guards the sum above: 2 x 38 + 51 = 127 is where b.txt's record must start, with its
    // signature. The offset of the local header lies 42 bytes into the record, at 169. Were the
    // layout different, the patch would damage something else and the test would prove nothing.
    ASSERT_EQ(bytes.compare(offset_field - 42, 4, "PK\x01\x02"), 0);
    // The offset becomes 0x7f7f7f7f, over 2 billion, far past the end of this tiny archive. With
    // four equal bytes the byte order doesn't matter.
    for (int i = 0; i < 4; ++i) bytes[offset_field + i] = '\x7f';
    testkit::write_file(zip, bytes);
    const zipfile::Reader reader(zip);
    EXPECT_NO_THROW(reader.check_header(0));
    // Opening and listing still work, as the central record is otherwise intact; the bad offset
    // shows only when check_header looks at that one entry.
    EXPECT_EQ(reader.entry(1).name, "b.txt");
    EXPECT_THROW(reader.check_header(1), zipfile::Error);
}

TEST(ZipFile, EntriesTellLinks) {
    const fs::path zip = testkit::temp_root() / "links.zip";
    fixtures::write_zip(zip, {{"link", "target"}, {"file", "x"}, {"plain", "y"}});
    // 0120777 is the Unix mode of a symbolic link, 0100644 that of a regular file; the file type
    // is in the high digits.
    fixtures::set_unix_mode(zip, "link", 0120777);
    fixtures::set_unix_mode(zip, "file", 0100644);
    // The same link mode, shifted by hand to the upper 16 bits where Unix archives keep it. As the
    // entry is marked as made on DOS, those bits must not be read as a mode.
    fixtures::set_dos_attributes(zip, "plain", 0120777u << 16);
    const zipfile::Reader reader(zip);
    EXPECT_TRUE(reader.entry(0).link);
    EXPECT_FALSE(reader.entry(1).link);
    EXPECT_FALSE(reader.entry(2).link) << "made on DOS: never a link";
}

files::Fd open_file(const fs::path& p) {
    files::Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    // The path goes in as the prefix of the message, giving "<path>: No such file or directory",
    // which WriterFailuresLeaveNothing compares in full.
    if (!fd.valid()) throw std::system_error(errno, std::generic_category(), p.string());
    return fd;
}

// Files are opened one at a time as the archive is written, each reported once read whole.
TEST(ZipFile, WriterStreamsFilesInOrder) {
    const fs::path root = testkit::temp_root();
    const std::string big(300'000, 'b');
    testkit::write_file(root / "in" / "a.txt", "alpha");
    testkit::write_file(root / "in" / "big.bin", big);
    testkit::write_file(root / "in" / "empty", "");
    std::vector<std::string> steps;
    {
        zipfile::Writer writer(root / "out.zip", 9);
        writer.add_dir("top/");
        for (const char* name : {"a.txt", "big.bin", "empty"}) {
            // Both callbacks take `name` by value: they run in close(), after the loop and its
            // variable are gone. What they take by reference outlives the writer.
            writer.add_file(
                fmt::format("top/{}", name),
                [&, name] {
                    steps.push_back(fmt::format("open {}", name));
                    return open_file(root / "in" / name);
                },
                [&, name] { steps.push_back(fmt::format("done {}", name)); });
        }
        EXPECT_TRUE(steps.empty()) << "nothing is read before close";
        writer.close();
    }
    // Each "done" comes before the next "open", so a long list of files doesn't need as many
    // descriptors at once. The empty file is opened and reported like the others.
    EXPECT_EQ(steps, (std::vector<std::string>{"open a.txt", "done a.txt", "open big.bin", "done big.bin", "open empty",
                                               "done empty"}));
    int code = 0;
    // Read back by libzip with its stricter consistency checks, so the result doesn't rest on this
    // program's own Reader.
    zip_t* z = zip_open((root / "out.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    ASSERT_NE(z, nullptr) << code;
    std::vector<std::string> names;
    for (zip_uint64_t i = 0; i < 4; ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(z, i, 0, &st), 0);
        // Copied into a std::string, as the name belongs to the archive and is gone after
        // zip_discard.
        names.push_back(st.name);
        // Entry 0 is the folder, which has no data to compress.
        if (i > 0) {
            EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
        }
    }
    zip_discard(z);
    EXPECT_EQ(names, (std::vector<std::string>{"top/", "top/a.txt", "top/big.bin", "top/empty"}));
    // Over 300,000 bytes of input fit in here only if they were really compressed.
    EXPECT_LT(fs::file_size(root / "out.zip"), 2'000u);
    zipfile::Reader reader(root / "out.zip");
    EXPECT_EQ(reader.read("top/big.bin", big.size()), big);
    // An empty entry passes even a limit of 0 and gives an empty string, not the nullopt of a
    // missing name.
    EXPECT_EQ(reader.read("top/empty", 0), "");
}

// A failed or cancelled archive leaves nothing of itself.
TEST(ZipFile, WriterFailuresLeaveNothing) {
    // A folder of its own, so that the listing at the end shows whatever the writers left,
    // temporary files under other names included.
    const fs::path root = testkit::temp_root() / "w";
    testkit::write_file(root / "a.txt", std::string(100'000, 'a'));
    // The first entry is good, so a failure in the second comes when part of the archive has
    // already been produced. The writer is destroyed before the lambda returns.
    const auto attempt = [&](zipfile::Writer::Open second, std::function<bool()> cancelled) {
        zipfile::Writer writer(root / "out.zip");
        writer.add_file("a.txt", [&] { return open_file(root / "a.txt"); });
        writer.add_file("b.txt", std::move(second));
        return testkit::failure_of([&] { writer.close(std::move(cancelled)); });
    };
    EXPECT_EQ(attempt([&] { return open_file(root / "missing"); }, {}),
              (root / "missing").string() + ": No such file or directory");
    // What the opener throws comes out of close() with its own type, neither wrapped nor turned
    // into a general archive error.
    EXPECT_THROW(
        {
            zipfile::Writer writer(root / "out.zip");
            writer.add_file("b.txt", [&]() -> files::Fd { throw std::out_of_range("as it was"); });
            writer.close();
        },
        std::out_of_range);
    // The first question is answered with no and the second with yes, so the cancelling falls in
    // the middle of the work and not before it.
    int asked = 0;
    EXPECT_EQ(attempt([&] { return open_file(root / "a.txt"); }, [&] { return ++asked > 1; }),
              "writing the archive was cancelled");
    // The archive's folder doesn't exist. The wording is left open; what counts is that some
    // failure is told.
    EXPECT_NE(testkit::failure_of([&] {
        zipfile::Writer writer(root / "missing-dir" / "out.zip");
        writer.add_dir("x/");
        writer.close();
    }),
              "no failure");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"a.txt"});
}

// Entries from memory sit among file entries; each file entry is a regular 0644 file whatever
// its source's mode, and every block read of a file is told.
TEST(ZipFile, WriterTakesBytesAndMarksEveryFileRegular) {
    const fs::path root = testkit::temp_root();
    testkit::write_file(root / "in" / "big.bin", std::string(600'000, 'z'));
    // Mode 0707, unlike 0644 in every group of bits, so a mode copied from the source would show.
    fs::permissions(root / "in" / "big.bin", fs::perms::owner_all | fs::perms::others_all);
    std::vector<std::uint64_t> blocks;
    int asked = 0;
    {
        zipfile::Writer writer(root / "out.zip");
        writer.add_bytes("first.json", "{\"a\":1}");
        writer.add_file("big.bin", [&] { return open_file(root / "in" / "big.bin"); }, {},
                        [&](std::uint64_t n) { blocks.push_back(n); });
        writer.add_bytes("last.txt", "");
        // The callback is there to count the questions; it would cancel only after 1000 of them.
        writer.close([&] { return ++asked > 1000; });
    }
    std::uint64_t read = 0;
    for (const std::uint64_t n : blocks) read += n;
    EXPECT_EQ(read, 600'000u);
    EXPECT_GT(blocks.size(), 1u) << "told block by block";
    // With k blocks there are k + 1 reads, the last one finding the end of the file and telling no
    // block. The two entries from memory add no questions.
    EXPECT_EQ(static_cast<std::size_t>(asked), blocks.size() + 1) << "asked before each read of the file only";

    int code = 0;
    zip_t* z = zip_open((root / "out.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    ASSERT_NE(z, nullptr) << code;
    for (zip_uint64_t i = 0; i < 3; ++i) {
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        ASSERT_EQ(zip_file_get_external_attributes(z, i, 0, &system, &attributes), 0);
        EXPECT_EQ(system, ZIP_OPSYS_UNIX) << i;
        // The Unix mode is in the upper 16 bits of the external attributes. Entries from memory
        // carry the same mode as the file.
        EXPECT_EQ(attributes >> 16, 0100644u) << i;
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(z, i, 0, &st), 0);
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << i;
    }
    zip_discard(z);
    zipfile::Reader reader(root / "out.zip");
    EXPECT_EQ(reader.read("first.json", 100), "{\"a\":1}");
    EXPECT_EQ(reader.read("last.txt", 100), "");

    // Bytes alone never ask: cancelling can't stop them.
    zipfile::Writer bytes_only(root / "bytes.zip");
    bytes_only.add_bytes("a", "x");
    // This callback would cancel at the first question, yet the archive is finished and can be
    // read.
    bytes_only.close([] { return true; });
    EXPECT_EQ(zipfile::Reader(root / "bytes.zip").read("a", 1), "x");
}

}  // namespace
