/*
 * Checks which files of an instance may be read as pictures, and how their percent-encoded paths
 * are decoded. The first test lays out pictures, lookalikes, links and special files, then asks
 * read_local_file() for each; a refusal is an empty result. What passes is a PNG lying directly in
 * an instance's screenshots folder or a world's own icon.png. The second test tries
 * percent_decode() alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/paths.hpp"
#include "shell/local_files.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Only the eight signature bytes are real. The cases that pass therefore show that a file is
// judged by its signature and not by decoding the picture.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";

// Slashes are encoded too, so "/a b" becomes "%2Fa%20b". The characters are taken as unsigned
// because isalnum() is undefined for negative values.
std::string encode_path(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

TEST(LocalFiles, OnlyScreenshotsAndWorldIconsOfInstancesAreShown) {
    const fs::path inst = paths::data_dir() / "instances" / "1.21@main";
    const fs::path outside = testkit::temp_root() / "elsewhere.png";
    for (const auto& p : {inst / "screenshots/a.png", inst / "screenshots/B.PNG", inst / "saves/World 1/icon.png",
                          inst / "saves/w/ICON.png", inst / "screenshots/sub/c.png", inst / "screenshots/.hidden.png",
                          inst / "screenshots/d.jpg", inst / "saves/w/level.png", inst / "icon.png", outside,
                          paths::data_dir() / "screenshots/e.png"})
        testkit::write_file(p, PNG);
    testkit::write_file(inst / "screenshots/fake.png", "not a picture");
    // The target is a real PNG, so a refusal can't be put down to its content.
    fs::create_symlink(outside, inst / "screenshots/link.png");
    // Relative links that stay beneath the data folder.
    fs::create_symlink("a.png", inst / "screenshots/inside.png");
    fs::create_directories(inst / "saves/linked");
    fs::create_symlink("../w", inst / "saves/linked/world");
    fs::create_directories(inst / "screenshots/dir.png");
    // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did so
    // would hang here. The result is asserted because a FIFO that was never made would be refused
    // merely as a missing file.
    ASSERT_EQ(::mkfifo((inst / "screenshots/fifo.png").c_str(), 0600), 0);

    const std::string shots = (inst / "screenshots").string();
    // Pairs of a path and whether it may be read. The four ".." steps from screenshots climb
    // through 1.21@main, instances and the data folder to the folder above it, whereas a single
    // step followed by screenshots comes back to where it began.
    const std::pair<std::string, bool> cases[] = {
        {shots + "/a.png", true},
        {shots + "/B.PNG", true},                       // capital extension
        {(inst / "saves/World 1/icon.png").string(), true},
        {(inst / "saves/w/ICON.png").string(), true},
        {shots + "/sub/c.png", false},                  // sub-folder
        {shots + "/.hidden.png", false},                // dot-file
        {shots + "/d.jpg", false},                      // JPEG
        {(inst / "saves/w/level.png").string(), false},
        {(inst / "icon.png").string(), false},
        {(paths::data_dir() / "screenshots/e.png").string(), false},
        {shots + "/../screenshots/a.png", true},        // ".." that stays inside resolves
        {shots + "/../../../../elsewhere.png", false},  // ".." leading out
        {shots + "/link.png", false},                   // symlink leading out
        {shots + "/inside.png", false},                 // a link is never followed, even to a picture in scope
        {(inst / "saves/linked/world/icon.png").string(), false},  // nor a linked folder on the way
        {shots + "/fake.png", false},                   // not a PNG
        {shots + "/dir.png", false},                    // not a regular file
        {shots + "/fifo.png", false},                   // answered at once, never waited on
        {shots + "/missing.png", false},
        {outside.string(), false},
        {"screenshots/a.png", false},                   // relative
    };
    const shell::LocalFileScope scope;
    for (const auto& [path, allowed] : cases) {
        const auto bytes = shell::read_local_file(scope, encode_path(path));
        EXPECT_EQ(bytes.has_value(), allowed) << path;
        if (bytes) {
            EXPECT_EQ(*bytes, PNG) << path;
        }
    }

    // Encoded spellings of "..": they are decoded, then taken as written, then matched.
    EXPECT_FALSE(shell::read_local_file(scope, encode_path(shots) + "/%2e%2e/%2E%2E/%2e%2e/%2e%2e/elsewhere.png"));
    EXPECT_TRUE(shell::read_local_file(scope, encode_path(shots) + "/%2e%2e/screenshots/a.png"));
    // If the path were cut at the NUL it would name a.png, which is allowed, so the path has to be
    // refused as a whole.
    EXPECT_FALSE(shell::read_local_file(scope, encode_path(shots + "/a.png") + "%00"));
    EXPECT_FALSE(shell::read_local_file(scope, encode_path(shots) + "%2"));
}

TEST(LocalFiles, PercentDecoding) {
    // The hex digits may be of either case: %2F gives a slash and %2e a dot.
    EXPECT_EQ(shell::percent_decode("%2Fa%20b%2e"), "/a b.");
    EXPECT_FALSE(shell::percent_decode("%zz"));
    EXPECT_FALSE(shell::percent_decode("abc%4"));
    EXPECT_FALSE(shell::percent_decode("a%00b"));
}

}  // namespace
