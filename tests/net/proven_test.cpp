/*
 * Checks the hashing code and the cache of files already proven to match their hash, which lets an
 * unchanged file skip a full read. An entry is kept by path and holds the size, the modification
 * time and the hash; is_proven compares these, while is_valid looks at the file itself and drops
 * the entry when it doesn't match. The cache is shared by the whole process and is read from
 * proven-files.json once it has been forgotten, so a test writes the file first, then calls
 * forget_proven, then looks.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using net::HashKind;

// finish gives nothing for a hasher made without a kind, so kind must name a real algorithm before
// the result is dereferenced.
std::string digest(HashKind kind, std::string_view data) {
    net::Hasher h(kind);
    h.update(data);
    return *h.finish();
}

// The bytes repeat every 251 positions, a prime that doesn't divide the usual power-of-two read
// sizes. A piece read twice, skipped or swapped therefore changes the digest.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7) % 251);
    return s;
}

fs::path proven_file() {
    return testkit::temp_root() / "config" / "QuarvenLauncher" / "proven-files.json";
}

// The cache is process-wide: each test starts from its own (empty) data folder's file.
class Proven : public ::testing::Test {
protected:
    // Drops what is in memory, so the next use reads the current test's file instead of an earlier
    // test's entries.
    void SetUp() override { net::test_hooks::forget_proven(); }
};
using IsValid = Proven;

std::size_t cache_size() {
    return net::with_proven([](net::ProvenMap& m) { return m.size(); });
}

TEST(Hashing, KnownDigests) {
    const std::tuple<HashKind, std::string, std::string> cases[] = {
        {HashKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HashKind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HashKind::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2"
         "a9ac94fa54ca49f"},
        {HashKind::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto& [kind, input, want] : cases) EXPECT_EQ(digest(kind, input), want) << input;

    // Without a kind the hasher accepts data but has no digest to give, which is different from
    // the digest of empty input in the table above.
    net::Hasher none;
    none.update("ignored");
    EXPECT_EQ(none.finish(), std::nullopt);

    net::Hasher pieces(HashKind::Sha1);
    pieces.update("a");
    // An empty piece in the middle must leave the digest unchanged: the result is that of "abc" in
    // one go.
    pieces.update("");
    pieces.update("bc");
    EXPECT_EQ(pieces.finish(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Hashing, FilesAreReadWholeInPieces) {
    const auto path = testkit::temp_root() / "big.bin";
    testkit::write_file(path, pattern(3 * 1024 * 1024 + 17));  // more than three reads
    EXPECT_EQ(net::hash_file(path, HashKind::Sha1), "69298c5b7bd0bcf19ef3bf0c9d9def82fd595218");
    EXPECT_EQ(net::hash_file(path, HashKind::Sha256), "9e4bfb50c618e8bde50fc019b449385ee970923d02b68c5a6c0a32344e6e34e6");
    EXPECT_THROW(net::hash_file(testkit::temp_root() / "missing", HashKind::Sha1), std::system_error);
}

TEST_F(Proven, AHitNeedsTheSameStampAndHash) {
    const auto path = testkit::temp_root() / "lib" / "a.jar";
    testkit::write_file(path, "jar bytes");
    // Nothing is fetched in this test; the address only fills the job. The 9 is the length of "jar
    // bytes" and comes back as the size in the saved entry.
    const auto job = net::Download::sha1("http://127.0.0.1:1/a.jar", path, digest(HashKind::Sha1, "jar bytes"), 9);
    EXPECT_FALSE(net::is_proven(job));
    net::remember_proven(job);
    EXPECT_TRUE(net::is_proven(job));

    auto other = job;
    other.hash = digest(HashKind::Sha1, "another file");
    EXPECT_FALSE(net::is_proven(other)) << "proven against another hash";
    EXPECT_FALSE(net::is_proven(net::Download::sha256(job.url, path, digest(HashKind::Sha256, "jar bytes"))))
        << "another kind of hash";
    auto unhashed = job;
    unhashed.hash.reset();
    EXPECT_FALSE(net::is_proven(unhashed));
    net::remember_proven(unhashed);
    // The one entry is the first job's. Asking with another hash or without one neither added to
    // the cache nor removed it.
    EXPECT_EQ(cache_size(), 1u) << "a job without a hash isn't remembered";

    // Round trip through proven-files.json.
    fs::create_directories(proven_file().parent_path());
    net::save_proven();
    const auto saved = testkit::read_file(proven_file());
    EXPECT_NE(saved.find(R"({"size":9,"modified":)"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("hash":")" + *job.hash + "\"}}"), std::string::npos) << saved;
    // With the memory cleared, the hit below can only come from the saved file.
    net::test_hooks::forget_proven();
    EXPECT_TRUE(net::is_proven(job));

    // Touched without a change of content: checked in full again, then remembered anew.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    // Moving the time by 5 s breaks the stamp although the bytes are the same. is_valid then reads
    // the content and accepts it, and remembering the job stores the new time.
    EXPECT_FALSE(net::is_proven(job));
    EXPECT_TRUE(net::is_valid(job));
    net::remember_proven(job);
    EXPECT_TRUE(net::is_proven(job));

    // Dated before 1970: never proven.
    const timespec times[2] = {{-1000, 0}, {-1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // A time before 1970 would be negative, and no stamp is made for it, so the file has to be
    // checked in full each time.
    EXPECT_EQ(net::stamp_of(path, *job.hash), std::nullopt);
    net::remember_proven(job);
    EXPECT_FALSE(net::is_proven(job));
}

TEST_F(Proven, TheFullCacheIsEmptiedBeforeTheNextEntry) {
    const auto path = testkit::temp_root() / "x.bin";
    testkit::write_file(path, "x");
    const auto job = net::Download::sha1("http://127.0.0.1:1/x", path, digest(HashKind::Sha1, "x"), std::nullopt);
    net::with_proven([](net::ProvenMap& m) {
        // 4,999 foreign entries plus this job's make 5,000, which still fits. The next remember
        // finds the map full and clears it before storing, even though the job already has an
        // entry, so only that one remains.
        for (int i = 0; i < 4999; ++i) m[fmt::format("/other/{}", i)] = net::Proven{1, 1, "h"};
    });
    net::remember_proven(job);
    EXPECT_EQ(cache_size(), 5000u);
    net::remember_proven(job);  // replaces its own entry, but the map is full first
    EXPECT_EQ(cache_size(), 1u);
    EXPECT_TRUE(net::is_proven(job));
}

TEST_F(Proven, AMalformedFileCountsAsAbsent) {
    const std::string good = R"({"/a":{"size":1,"modified":2,"hash":"h","extra":[{"x":null}]},"/b":{"hash":"h","modified":3,"size":4}})";
    testkit::write_file(proven_file(), good);
    net::test_hooks::forget_proven();
    ASSERT_EQ(cache_size(), 2u) << "unknown keys are skipped, the order of keys is free";
    EXPECT_EQ(net::with_proven([](net::ProvenMap& m) { return m.at("/b").size; }), 4u);
    // An ignored value nested so that the file is as deep as any reader takes.
    const auto nested = [](std::size_t levels) {
        // The outer object and the record are two levels themselves, so the ignored value gets the
        // other levels - 2. With MAX_DEPTH the file is just accepted, with one more it is refused.
        return R"({"/a":{"size":1,"modified":2,"hash":"h","extra":)" + testkit::nested_json(levels - 2) + "}}";
    };
    testkit::write_file(proven_file(), nested(jsonutil::MAX_DEPTH));
    net::test_hooks::forget_proven();
    EXPECT_EQ(cache_size(), 1u);

    // One bad entry spoils the whole file: the case with a good "/a" beside a broken "/b" must
    // also load nothing, instead of keeping the half that could be read.
    const std::string bad[] = {
        R"({"/a":{"size":1,"modified":2}})",                       // missing hash
        R"({"/a":{"size":1,"size":1,"modified":2,"hash":"h"}})",  // repeated key
        R"({"/a":{"size":-1,"modified":2,"hash":"h"}})",
        R"({"/a":{"size":1.5,"modified":2,"hash":"h"}})",
        R"({"/a":{"size":1,"modified":2,"hash":7}})",
        R"({"/a":{"size":1,"modified":2,"hash":"h"},"/b":[]})",
        R"([{"size":1,"modified":2,"hash":"h"}])",
        R"({"/a":{"size":1,"modified":2,"hash":"h"})",  // cut short
        "{\"/\xff\":{\"size\":1,\"modified\":2,\"hash\":\"h\"}}",  // not UTF-8
        "",
        nested(jsonutil::MAX_DEPTH + 1),
        nested(100'000),
    };
    for (const auto& text : bad) {
        testkit::write_file(proven_file(), text);
        net::test_hooks::forget_proven();
        EXPECT_EQ(cache_size(), 0u) << text;
    }
    net::save_proven();
    // After a malformed file the cache is empty but usable, and saving replaces the bad content
    // with a valid empty object.
    EXPECT_EQ(testkit::read_file(proven_file()), "{}");
}

TEST_F(IsValid, ChecksWhatIsOnDisk) {
    const auto root = testkit::temp_root();
    testkit::write_file(root / "f.bin", "12345");
    fs::create_directories(root / "folder");
    const auto sha = digest(HashKind::Sha1, "12345");
    const auto wrong = digest(HashKind::Sha1, "54321");
    // When a hash is given, it alone decides: the first row passes with a size of 999 for a 5-byte
    // file. The size counts only without a hash, and with neither, any regular file will do, but
    // not a folder.
    const std::tuple<std::string, fs::path, std::optional<std::string>, std::optional<std::uint64_t>, bool> cases[] = {
        {"hash matches, size ignored", root / "f.bin", sha, 999, true},
        {"wrong hash", root / "f.bin", wrong, 5, false},
        {"size matches", root / "f.bin", std::nullopt, 5, true},
        {"size differs", root / "f.bin", std::nullopt, 6, false},
        {"neither: any regular file", root / "f.bin", std::nullopt, std::nullopt, true},
        {"a folder", root / "folder", std::nullopt, std::nullopt, false},
        {"missing", root / "nothing", sha, std::nullopt, false},
    };
    for (const auto& [name, path, hash, size, want] : cases)
        EXPECT_EQ(net::is_valid(net::Download::sha1("http://127.0.0.1:1/f", path, hash, size)), want) << name;

    // A wrong or unreadable file loses its cache entry.
    const auto job = net::Download::sha1("http://127.0.0.1:1/f", root / "f.bin", sha, std::nullopt);
    net::remember_proven(job);
    auto now_wrong = job;
    now_wrong.hash = wrong;
    // The entry was stored with the right hash and is dropped by a job that expects another, so
    // entries are found by path.
    EXPECT_FALSE(net::is_valid(now_wrong));
    EXPECT_EQ(cache_size(), 0u);
    net::remember_proven(job);
    // The bytes are still right, but a file that can't be read can't be confirmed, so it counts as
    // invalid and its entry goes. Root ignores permission bits, hence the check on the user.
    fs::permissions(root / "f.bin", fs::perms::none);
    if (::geteuid() != 0) {  // root reads it anyway
        EXPECT_FALSE(net::is_valid(job));
        EXPECT_EQ(cache_size(), 0u);
    }
}

TEST_F(Proven, RecordsComeBackByteIdentical) {
    const std::string_view entry =
        R"({"size":2349032,"modified":1734000000123,"hash":"7a4d2e9b3c1f0e8d6a5b4c3d2e1f0a9b8c7d6e5f"})";
    // The entry is read into the record and written out again. Equal text means the key order, the
    // number format and the spacing are all kept.
    EXPECT_EQ(testkit::rewritten<net::Proven>(entry), entry);

    const std::string file = R"({"/home/alex/.config/QuarvenLauncher/libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar":)" +
                             std::string(entry) + "}";
    testkit::write_file(proven_file(), file);
    net::test_hooks::forget_proven();
    ASSERT_EQ(cache_size(), 1u);
    // The same check for a whole file: it is loaded into the cache and saved with no change, so
    // saving must not reformat what an earlier run wrote.
    net::save_proven();
    EXPECT_EQ(testkit::read_file(proven_file()), file);
}

}  // namespace
