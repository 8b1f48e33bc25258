/*
 * Extracts native libraries from small crafted jars into one flat folder and checks which files
 * arrive. The marker file .quarven-natives ties the calls together: extract_natives writes the key
 * of the jar list and the number of files into it, and a later call that finds both still true
 * leaves the folder alone. Otherwise the folder is rebuilt. The tests change jars, folder or
 * marker between two calls to see which happens, then cover broken jars and several threads
 * extracting at once.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/errors.hpp"
#include "game/mojang.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The result holds every entry under its bare name, so comparing the whole map also catches files
// that shouldn't be there.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = testkit::read_file(e.path());
    return out;
}

// Two jars and the list that names them. Members are initialized in the order they are declared,
// so jar and other have to stand before list. The texts beside a jar are path prefixes to leave
// out; the second jar has none, yet its META-INF library is expected to be left out as well.
struct Natives {
    fs::path folder = testkit::temp_root() / "natives";
    fs::path jar = testkit::temp_root() / "libs" / "lwjgl-natives-linux.jar";
    fs::path other = testkit::temp_root() / "libs" / "other.jar";
    std::vector<mojang::NativeJar> list{{jar, {"META-INF/", "skip/"}}, {other, {}}};

    Natives() {
        // The entries differ in what should decide about them: another system's or processor's
        // folder, a bare folder entry, an excluded prefix, an ending that isn't a library's, a
        // path with a backslash, an upper-case ending, and two paths that flatten to liby.so. The
        // expected results are those of an x86-64 Linux machine.
        fixtures::write_zip(jar, {
            {"META-INF/MANIFEST.MF", "m"},
            {"META-INF/inner.so", "meta"},
            {"linux/", ""},
            {"linux/x64/org/lwjgl/liblwjgl.so", "x64"},
            {"linux/arm64/org/lwjgl/liblwjgl.so", "arm64"},
            {"linux/aarch64/libglfw.so", "aarch64"},
            {"windows/x64/lwjgl.dll", "dll"},
            {"macos/libmac.dylib", "dylib"},
            {"linux/x64/org/lwjgl/liblwjgl.so.sha1", "hash"},
            {"skip/libskipped.so", "excluded"},
            {"x86_64\\libback.SO", "backslash"},
            {"x86_64/liby.so", "first"},
            {"liby.so", "second"},
            {"lib/native.jar", "jar"},
        });
        fixtures::write_zip(other, {{"META-INF/libmeta.so", "always left out"}, {"amd64/libother.so", "other"}});
    }
    std::string marker() const { return testkit::read_file(folder / ".quarven-natives"); }
};

TEST(Natives, OnlyThisMachinesLibrariesLandFlattened) {
    Natives n;
    mojang::extract_natives(n.list, n.folder);
    // The 5 counts the four libraries and the marker itself.
    const std::map<std::string, std::string> want{
        {".quarven-natives", mojang::natives_key(n.list) + "\n5"},
        {"liblwjgl.so", "x64"},
        {"libback.SO", "backslash"},
        {"liby.so", "second"},  // the later entry of one name wins
        {"libother.so", "other"},
    };
    EXPECT_EQ(folder_files(n.folder), want);
}

TEST(Natives, TheKeyNamesEachJarsSizeAndTime) {
    Natives n;
    // Sets a fixed time so the key can be written out below. The file clock may count from another
    // epoch than the system clock, hence the conversion.
    fs::last_write_time(n.jar, fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(1'700'000'000'123ms)));
    const auto missing = testkit::temp_root() / "missing.jar";
    // Each jar gives path, size and modification time in milliseconds since 1970, joined by "|". A
    // missing file counts as 0:0 and doesn't throw.
    EXPECT_EQ(mojang::natives_key({{n.jar, {}}, {missing, {}}}),
              n.jar.string() + ":" + std::to_string(fs::file_size(n.jar)) + ":1700000000123|" + missing.string() + ":0:0");
    EXPECT_EQ(mojang::natives_key({}), "");
}

TEST(Natives, AnUnchangedSetIsNotExtractedAgain) {
    Natives n;
    mojang::extract_natives(n.list, n.folder);
    // The key covers the jars and the marker holds a count, so an edit inside an extracted file
    // goes unnoticed; a second extraction would have brought "second" back.
    testkit::write_file(n.folder / "liby.so", "changed by hand");  // same count, same jars
    mojang::extract_natives(n.list, n.folder);
    EXPECT_EQ(testkit::read_file(n.folder / "liby.so"), "changed by hand");
}

TEST(Natives, ChangesRebuildTheFolder) {
    // Every change also writes "stale" into liby.so. Only a real extraction puts "second" back, so
    // that text shows the folder was rebuilt.
    const std::pair<const char*, std::function<void(Natives&)>> changes[] = {
        {"a jar written again", [](Natives& n) {
             testkit::write_file(n.folder / "liby.so", "stale");
             // The jar's size and content stay the same; the time in the key is all that changes.
             fs::last_write_time(n.jar, fs::last_write_time(n.jar) + 2s);
         }},
        {"a stray file", [](Natives& n) {
             testkit::write_file(n.folder / "liby.so", "stale");
             // The folder now holds 6 files while the marker says 5.
             testkit::write_file(n.folder / "stray.txt", "x");
         }},
        {"a marker without a line break", [](Natives& n) {
             testkit::write_file(n.folder / "liby.so", "stale");
             // The key is right but no count follows it, so the folder can't be taken as complete.
             testkit::write_file(n.folder / ".quarven-natives", mojang::natives_key(n.list));
         }},
        {"another list", [](Natives& n) {
             testkit::write_file(n.folder / "liby.so", "stale");
             // Dropping the second jar changes the key. Its libother.so has to go as well, which
             // leaves three libraries and the marker, a count of 4.
             n.list.pop_back();
         }},
    };
    for (const auto& [what, change] : changes) {
        Natives n;
        mojang::extract_natives(n.list, n.folder);
        change(n);
        mojang::extract_natives(n.list, n.folder);
        EXPECT_EQ(testkit::read_file(n.folder / "liby.so"), "second") << what;
        EXPECT_FALSE(fs::exists(n.folder / "stray.txt")) << what;
        // The count on the right includes the marker, just as the number inside the marker does.
        EXPECT_EQ(n.marker(), mojang::natives_key(n.list) + "\n" + std::to_string(folder_files(n.folder).size())) << what;
    }
}

TEST(Natives, AnEmptyListLeavesOnlyTheMarker) {
    Natives n;
    mojang::extract_natives(n.list, n.folder);
    mojang::extract_natives({}, n.folder);
    // The key of an empty list is empty, so the marker starts with the line break, and the 1 is
    // the marker counting itself.
    EXPECT_EQ(folder_files(n.folder), (std::map<std::string, std::string>{{".quarven-natives", "\n1"}}));
}

TEST(Natives, UnreadableJarsAreErrorsNamingThem) {
    Natives n;
    const auto missing = testkit::temp_root() / "libs" / "missing.jar";
    const auto text = testkit::temp_root() / "libs" / "text.jar";
    testkit::write_file(text, "not a zip archive");
    // Each bad jar comes second, after a good one, so the call fails with the work partly done.
    // Only the start of the message is compared, as the rest gives the cause.
    for (const auto& [jar, message] : {std::pair{missing, "Couldn't open " + missing.string() + ": "},
                                       std::pair{text, text.string() + " is not a valid jar: "}}) {
        try {
            mojang::extract_natives({{n.jar, {}}, {jar, {}}}, n.folder);
            ADD_FAILURE() << "no failure for " << jar;
        } catch (const std::exception& e) {
            EXPECT_TRUE(errors::chain(e).starts_with(message)) << errors::chain(e);
        }
        EXPECT_FALSE(fs::exists(n.folder / ".quarven-natives"));  // the next call starts over
    }
}

// Crafted jars: one whose library expands past the size it states, one whose library states
// more than an extraction may write.
TEST(Natives, AJarThatWouldWriteTooMuchIsDamaged) {
    const auto jar = testkit::temp_root() / "libs" / "crafted.jar";
    const std::pair<std::uint32_t, std::string> cases[] = {
        {1024, "entry \"linux/x64/libbig.so\" holds more than its declared 1024 bytes"},
        {0xF0000000, "extracting \"linux/x64/libbig.so\" would write more than the 1073741824 bytes allowed"},
    };
    // The library really holds 4 MiB. That is more than the stated 1024 bytes in the first case;
    // in the second the stated 0xF0000000, or 4026531840 bytes, is above the limit of 1073741824.
    for (const auto& [declared, why] : cases) {
        fixtures::write_zip(jar, {{"linux/x64/liba.so", "a"}, {"linux/x64/libbig.so", std::string(4 << 20, '\0')}});
        fixtures::set_declared_size(jar, "linux/x64/libbig.so", declared);
        const auto folder = testkit::temp_root() / "natives";
        try {
            mojang::extract_natives({{jar, {}}}, folder);
            ADD_FAILURE() << "no failure for " << why;
        } catch (const std::exception& e) {
            EXPECT_EQ(errors::chain(e), jar.string() + " is not a valid jar: " + why);
        }
        // The entry before the big one was already written and stays, but neither a piece of the
        // big library nor a marker does.
        EXPECT_EQ(folder_files(folder), (std::map<std::string, std::string>{{"liba.so", "a"}})) << why;
    }
}

TEST(Natives, ConcurrentExtractionsOfOneFolderLeaveItComplete) {
    const auto jar = testkit::temp_root() / "libs" / "many.jar";
    fixtures::ZipEntries entries;
    // The content repeats one letter chosen by i % 26.
    for (int i = 0; i < 200; ++i) entries.emplace_back(fmt::format("linux/x64/lib{}.so", i), std::string(4096, 'a' + i % 26));
    fixtures::write_zip(jar, entries);
    const auto folder = testkit::temp_root() / "versions" / "1.20.1" / "natives";
    for (int round = 0; round < 3; ++round) {
        // Without the folder there is no marker to find, so in every round the threads also
        // compete to create the folder.
        fs::remove_all(folder);
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                // An exception that leaves a thread's function ends the whole process, so failures
                // are counted here and checked after the join.
                try {
                    mojang::extract_natives({{jar, {}}}, folder);
                } catch (const std::exception&) {
                    ++failures;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(failures.load(), 0);
        // 201 is the 200 libraries plus the marker. The directory count below must agree, so a
        // temporary file left by one of the threads would show.
        EXPECT_EQ(testkit::read_file(folder / ".quarven-natives"), mojang::natives_key({{jar, {}}}) + "\n201");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 201);
    }
}

}  // namespace
