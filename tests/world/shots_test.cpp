/*
 * Exercises the screenshot list, the path check, deleting and copying to the clipboard, mostly
 * through the same commands the interface calls. Each test builds its own files under
 * paths::instance_dir and compares the answer, the files left on disk and the launcher log. The
 * copy tests install a headless shell that records images instead of touching a real clipboard.
 * That shell is global, so those tests put nullptr back at their end.
 */
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "shell/bridge.hpp"
#include "shell/shell.hpp"
#include "support/calls.hpp"
#include "support/png_writer.hpp"
#include "world/shots.hpp"
#include "world/world_kit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::write_file;

fs::path shots_of(std::string_view mc) { return paths::instance_dir(mc) / "screenshots"; }

// The file clock may count from another epoch than 1970, so the seconds are converted rather than
// used directly. Negative values work and give times before 1970.
void set_time(const fs::path& p, std::int64_t seconds) {
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// 3 x 2 pixels, every byte different, alpha partly see-through.
const std::vector<std::uint8_t> PIXELS = {
    255, 0,   0,   255, 0,   255, 0,   255, 0,   0,   255, 255,
    10,  20,  30,  128, 40,  50,  60,  200, 70,  80,  90,  255,
};
// A complete, decodable PNG. Tests also cut it short or lengthen it to get files whose header is
// still genuine.
const std::string REAL = pngw::rgba(3, 2, PIXELS);
// The explicit 20 is needed because the text contains zero bytes; without it the string would end
// after the first four.
const std::string JPEG = std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
                         std::string(40, '\x11') + "\xff\xd9";
// A header claiming 60,000 x 60,000 pixels (3.6 billion) in front of a tiny picture.
const std::string HUGE_CLAIM = std::string(pngw::SIGNATURE) + pngw::ihdr(60000, 60000) +
                               pngw::idat(std::string(64, '\0')) + pngw::iend();

// Joins instance and file name, so one comparison checks the contents and the order of a list.
std::vector<std::string> shot_files_of(const Json& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s["mc"].get<std::string>() + "/" + s["file"].get<std::string>());
    return out;
}

TEST(Screenshots, ListsOnlyTheGamesPngFiles) {
    const std::string mc = "1.21";
    const fs::path dir = shots_of(mc);
    EXPECT_TRUE(shots::list(mc).empty()) << "no screenshots folder";

    write_file(dir / "Big.PNG", REAL);
    write_file(dir / "photo.png", JPEG);
    // A PNG's signature, chunk length, chunk type, width and height take 8 + 4 + 4 + 4 + 4 = 24
    // bytes. With 23 the height is incomplete and the size is reported as 0 x 0, but the file is
    // still listed.
    write_file(dir / "short.png", REAL.substr(0, 23));
    write_file(dir / "old.png", REAL.substr(0, 24));
    // This and the next two must not appear: a name that merely contains .png, a folder named like
    // a picture, and a link to a real screenshot.
    write_file(dir / "x.png.txt", REAL);
    write_file(dir / "x.png" / "inner.png", REAL);
    fs::create_symlink(dir / "Big.PNG", dir / "link.png");
    // Times are set in seconds and listed in milliseconds, so 3000 becomes 3'000'000. They all
    // differ, which fixes the newest-first order expected below.
    set_time(dir / "Big.PNG", 3000);
    set_time(dir / "photo.png", 2000);
    set_time(dir / "short.png", 1000);
    set_time(dir / "old.png", -5);  // before 1970: taken 0

    struct Row {
        std::string file;
        std::int64_t taken;
        std::uint64_t size;
        std::uint32_t width, height;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> got;
    for (const auto& s : shots::list(mc)) got.push_back({s.file, s.taken, s.size, s.width, s.height});
    const std::vector<Row> want = {
        {"Big.PNG", 3'000'000, REAL.size(), 3, 2},
        {"photo.png", 2'000'000, JPEG.size(), 0, 0},
        {"short.png", 1'000'000, 23, 0, 0},
        {"old.png", 0, 24, 3, 2},  // 24 bytes are enough for the size
    };
    EXPECT_EQ(got.size(), want.size());
    // Bounded by the shorter list, so a wrong count shows up as a failure and not as a read past
    // the end.
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        EXPECT_TRUE(got[i] == want[i]) << i << ": " << got[i].file << " " << got[i].taken << " " << got[i].size << " "
                                       << got[i].width << "x" << got[i].height;
    }

    const Json first = testkit::call("screenshots_list", {{"mc", mc}}).value().at(0);
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    // Comparing vectors also pins the order in which the fields are written.
    EXPECT_EQ(keys, (std::vector<std::string>{"mc", "file", "path", "taken", "size", "width", "height"}));
    EXPECT_EQ(first["mc"], mc);
    EXPECT_EQ(first["path"], (dir / "Big.PNG").string());
}

TEST(Screenshots, AllInstancesNewestFirstThenInKeyOrder) {
    EXPECT_EQ(testkit::call("screenshots_list").value(), Json::array()) << "no instances";
    // Three files get the same time, so their order depends on the instance key alone: 1.21, then
    // its pack variant, then 1.20. The later new.png comes before them all although its instance
    // sorts last.
    for (const std::string mc : {"1.20", "1.21@pack", "1.21"}) {
        write_file(shots_of(mc) / "a.png", REAL);
        set_time(shots_of(mc) / "a.png", 500);
    }
    write_file(shots_of("1.20") / "new.png", REAL);
    set_time(shots_of("1.20") / "new.png", 900);
    fs::create_directories(paths::instance_dir("1.19"));  // no screenshots folder

    const std::vector<std::string> want = {"1.20/new.png", "1.21/a.png", "1.21@pack/a.png", "1.20/a.png"};
    // A missing, empty or null version all mean every instance.
    for (const Json& args : {Json::object(), Json{{"mc", ""}}, Json{{"mc", nullptr}}})
        EXPECT_EQ(shot_files_of(testkit::call("screenshots_list", args).value()), want) << args;
    EXPECT_EQ(shot_files_of(testkit::call("screenshots_list", {{"mc", "1.21@pack"}}).value()),
              std::vector<std::string>{"1.21@pack/a.png"});
    // The part after the @ has to be lower case, so 1.21@Pack is refused although 1.21@pack
    // exists.
    for (const std::string bad : {"..", "1.21@Pack", "a/b"})
        EXPECT_EQ(testkit::refusal(testkit::call("screenshots_list", {{"mc", bad}})),
                  "That doesn't look like a Minecraft version.")
            << bad;
}

TEST(Screenshots, PathChecksAndDelete) {
    const fs::path dir = shots_of("1.21");
    write_file(dir / "Mixed.Png", REAL);
    write_file(dir / "dir.png" / "x", "");
    write_file(paths::instance_dir("1.21") / "outside.png", REAL);
    EXPECT_EQ(shots::shot_path("1.21", "Mixed.Png"), dir / "Mixed.Png");

    // Names are judged before the disk is looked at: ../outside.png exists and is still refused as
    // a name. A leading space isn't trimmed away, and a folder with a fitting name counts as a
    // screenshot that is gone.
    const std::tuple<std::string, std::string, std::string> refusals[] = {
        {"1.21", "a/b.png", "That doesn't look like a screenshot."},
        {"1.21", "../outside.png", "That doesn't look like a screenshot."},
        {"1.21", "..", "That doesn't look like a screenshot."},
        {"1.21", "x.jpg", "That doesn't look like a screenshot."},
        {"1.21", " Mixed.Png", "That doesn't look like a screenshot."},
        {"1.21", "gone.png", "That screenshot isn't there anymore."},
        {"1.21", "dir.png", "That screenshot isn't there anymore."},
        {"..", "Mixed.Png", "That doesn't look like a Minecraft version."},
    };
    for (const auto& [mc, file, want] : refusals) {
        // Both commands have to refuse alike. This runs before the real deletion, so Mixed.Png is
        // still there and the row with the bad version can fail for its version alone.
        for (const char* command : {"screenshot_delete", "screenshot_copy"})
            EXPECT_EQ(testkit::refusal(testkit::call(command, {{"mc", mc}, {"file", file}})), want) << command << " " << file;
    }
    EXPECT_TRUE(fs::exists(paths::instance_dir("1.21") / "outside.png"));

    ASSERT_TRUE(testkit::call("screenshot_delete", {{"mc", "1.21"}, {"file", "Mixed.Png"}}).has_value());
    EXPECT_FALSE(fs::exists(dir / "Mixed.Png"));
    EXPECT_EQ(worldkit::log_lines().back(), "Deleted screenshot 1.21/Mixed.Png");
    EXPECT_EQ(testkit::refusal(testkit::call("screenshot_delete", {{"mc", "1.21"}, {"file", "Mixed.Png"}})),
              "That screenshot isn't there anymore.");
}

TEST(Screenshots, CopyPutsThePixelsOnTheClipboard) {
    auto headless = std::make_shared<shell::Headless>();
    shell::install(headless);
    const fs::path dir = shots_of("1.21");
    write_file(dir / "real.png", REAL);
    write_file(dir / "photo.png", JPEG);
    write_file(dir / "huge.png", HUGE_CLAIM);

    ASSERT_TRUE(testkit::call("screenshot_copy", {{"mc", "1.21"}, {"file", "real.png"}}).has_value());
    // The contents decide here, not the name: one file is a JPEG called .png, the other claims far
    // more pixels than it holds.
    for (const char* file : {"photo.png", "huge.png"})
        EXPECT_EQ(testkit::refusal(testkit::call("screenshot_copy", {{"mc", "1.21"}, {"file", file}})),
                  "That screenshot isn't a PNG the launcher can read.")
            << file;
    const auto copied = headless->copied_images();
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].width, 3u);
    EXPECT_EQ(copied[0].height, 2u);
    // Byte-for-byte equality includes the pixels with alpha 128 and 200, so colours multiplied by
    // their alpha on the way would be noticed.
    EXPECT_EQ(copied[0].rgba, PIXELS);

    // The browser bridge has no clipboard of the program's own.
    {
        const shell::ShellContext ctx = shell::build_shell_context();
        shell::install(std::make_shared<shell::Bridge>(ctx));
        const auto answer = testkit::call("screenshot_copy", {{"mc", "1.21"}, {"file", "real.png"}});
        // Put back before the checks, so the bridge is in place for this single call.
        shell::install(headless);
        EXPECT_EQ(testkit::refusal(answer), "Couldn't put the image on the clipboard.");
        // The user gets a general sentence, while the actual reason goes to the log.
        EXPECT_EQ(worldkit::log_lines().back(), "Clipboard image failed: no clipboard without the launcher window");
    }
    shell::install(nullptr);
}

// A 74-byte file that claims 16384 x 16384 pixels asked 1 GiB of the decoder before it looked
// at a single row; a file far larger than any screenshot was read whole, then copied again.
TEST(Screenshots, ACopyIsBoundedBeforeAnythingIsReadOrDecoded) {
    auto headless = std::make_shared<shell::Headless>();
    shell::install(headless);
    const fs::path dir = shots_of("1.21");
    const std::string claim = std::string(pngw::SIGNATURE) + pngw::ihdr(16384, 16384) + pngw::idat("") + pngw::iend();
    write_file(dir / "claim.png", claim);
    write_file(dir / "large.png", REAL);
    // The header still describes a valid 3 x 2 picture, so it is the 96 MiB length that must lead
    // to the refusal.
    fs::resize_file(dir / "large.png", 96 << 20);  // sparse: costs no disk
    std::printf("the claiming file: %zu bytes\n", claim.size());

    const std::pair<const char*, const char*> cases[] = {
        {"claim.png", "That screenshot isn't a PNG the launcher can read."},
        {"large.png", "Couldn't read the screenshot."},
    };
    for (const auto& [file, sentence] : cases) {
        std::string answer;
        // The limit of 32 MiB lies below both the 96 MiB file and the 1 GiB of claimed pixels, so
        // reading the one whole or allocating for the other would exceed it. A correct refusal
        // that came too late would fail here as well.
        const std::uint64_t grew = testkit::peak_growth(
            [&] { answer = testkit::refusal(testkit::call("screenshot_copy", {{"mc", "1.21"}, {"file", file}})); });
        std::printf("screenshot_copy of %s: peak memory grew %.1f MiB\n", file, grew / 1048576.0);
        EXPECT_EQ(answer, sentence) << file;
        EXPECT_LT(grew, std::uint64_t{32} << 20) << file;
    }
    EXPECT_TRUE(headless->copied_images().empty());
    shell::install(nullptr);
}

}  // namespace
