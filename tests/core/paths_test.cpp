/*
 * Checks how instance keys become folder names, where the data folder lies, and how the log is
 * written and rotated. The tests work on real files and expect to start with the data folder below
 * temp_root() and not yet made, since some check the moment it is created. Most write through the
 * log calls and then read the file back whole, so a stray byte fails them. Environment variables,
 * the umask and the full-disk hook belong to the whole process, so the tests that change them also
 * reset or clear them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <thread>

#include "core/files_hooks.hpp"
#include "core/paths.hpp"
#include "support/testkit.hpp"

namespace {

using testkit::read_file;
using testkit::temp_root;
using testkit::write_file;

TEST(Paths, SanitizeWritesOneUnderscorePerCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"1.20.1", "1.20.1"},   {"Caf\u00e9 2/3", "Caf__2_3"}, {"a@b", "a_b"},
        {"A+z-0._", "A+z-0._"}, {"\t\\x", "__x"},              {"\xff\xfe", "__"},
        {"\u65e5\u672c", "__"}, {"", ""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(paths::sanitize(in), out) << in;
}

TEST(Paths, InstanceFolderAndVersionOfKeys) {
    // The first "@" parts version and name and is kept; each side is sanitized by itself, so a
    // later "@" becomes an underscore: "1.20.1@a@b" gives "1.20.1@a_b".
    const std::pair<std::string, std::string> folders[] = {
        {"1.20.1", "1.20.1"}, {"1.20.1@My Pack", "1.20.1@My_Pack"}, {"1.20.1@a@b", "1.20.1@a_b"},
        {"1.20.1@", "1.20.1@"}, {"1 2@x", "1_2@x"},
        // Names that would lead to instances/ itself or the data folder share the folder "@".
        {"", "@"}, {".", "@"}, {"..", "@"}, {"...", "..."}, {"..@x", "..@x"}, {"@..", "@.."}};
    for (const auto& [key, folder] : folders) EXPECT_EQ(paths::instance_folder(key), folder) << key;

    // The version is what comes before the first "@", or the whole key if there is none; "@pack"
    // therefore gives an empty version.
    const std::pair<std::string, std::string> versions[] = {
        {"1.20.1@pack", "1.20.1"}, {"24w14a", "24w14a"}, {"@pack", ""}, {"1.21@a@b", "1.21"}};
    for (const auto& [key, mc] : versions) EXPECT_EQ(paths::mc_of(key), mc) << key;

    EXPECT_EQ(paths::instance_dir("1.21@My Pack"), paths::data_dir() / "instances" / "1.21@My_Pack");
}

TEST(Paths, DataFolderFollowsXdgThenHome) {
    EXPECT_EQ(paths::data_dir(), temp_root() / "config" / "QuarvenLauncher");
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // setenv changes the variable.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // relative XDG values don't count
    ::setenv("HOME", (temp_root() / "home").c_str(), 1);
    EXPECT_EQ(paths::data_dir(), temp_root() / "home" / ".config" / "QuarvenLauncher");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(paths::config_file(), temp_root() / "home" / ".config" / "QuarvenLauncher" / "config.json");
    ::setenv("HOME", home.c_str(), 1);
}

TEST(Paths, LogLineFormat) {
    paths::log_quiet("first");
    paths::log("two\nlines");
    const std::string log = read_file(paths::log_file());
    // The whole file has to match: each call adds one stamp and one newline, and a message of two
    // lines gets no second stamp.
    const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] first\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] two\nlines\n)");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}

// A line the full disk cut part-way is ended before the next line, once there is space again.
TEST(Paths, ALineCutByAFullDiskEndsBeforeTheNext) {
    paths::log_quiet("first");
    // The hook picks files by name, so the log alone meets a full disk. It stays in force until an
    // empty function replaces it below.
    files::test_hooks::fill_disk([](const std::filesystem::path& p) { return p.filename() == "launcher.log"; });
    paths::log_quiet("the line the disk cuts somewhere in the middle: END");
    paths::log_quiet("another line cut short the same way, before its: END");
    files::test_hooks::fill_disk({});
    paths::log_quiet("after");
    paths::log_quiet("and on");
    const std::string log = read_file(paths::log_file());
    const std::string at = R"(\[[0-9: -]{19}\] )";
    // Five stamped lines in order, each on a line of its own. The two cut ones may stop anywhere
    // after their first words, so the pattern takes whatever is left of them.
    const std::regex lines("(" + at + "first\n)(" + at + "the line[^\n]*\n)(" + at + "another[^\n]*\n)(" + at + "after\n)(" + at +
                           "and on\n)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(log, parts, lines)) << log;
    // Without the final END the line really was cut; had it been written whole, the test would
    // prove nothing about mending.
    EXPECT_EQ(parts[2].str().find("END"), std::string::npos) << "cut: " << parts[2];
    EXPECT_EQ(parts[3].str().find("END"), std::string::npos) << "cut: " << parts[3];
}

TEST(Paths, RotationHappensOnlyAboveTwoMebibytes) {
    // 2,097,152 bytes is exactly 2 MiB and must stay; one byte more is rotated.
    for (const std::size_t size : {std::size_t{2'097'152}, std::size_t{2'097'153}}) {
        std::filesystem::remove_all(paths::data_dir());
        write_file(paths::log_file(), std::string(size, 'x'));
        paths::rotate_log();
        paths::log_quiet("next");
        if (size == 2'097'152) {
            EXPECT_FALSE(std::filesystem::exists(paths::old_log_file()));
            // The log wasn't moved, so the next line was added to the old content.
            EXPECT_GT(std::filesystem::file_size(paths::log_file()), size);
        } else {
            EXPECT_EQ(std::filesystem::file_size(paths::old_log_file()), size);
            // The old content moved away in full, and the new log holds just the line "next" with
            // its stamp, 27 bytes.
            EXPECT_LT(std::filesystem::file_size(paths::log_file()), 100u);
        }
    }
}

TEST(Paths, RotationWithoutLogDoesNothingAndFirstLineCreatesIt) {
    paths::rotate_log();
    // Rotation must not create the folder as a side effect; the first logged line does that.
    EXPECT_FALSE(std::filesystem::exists(paths::data_dir()));
    paths::log_quiet("hello");
    EXPECT_TRUE(std::filesystem::is_regular_file(paths::log_file()));
}

// The log, settings, account names, screenshots and backups are the user's alone; an existing
// folder keeps the mode its user chose.
TEST(Paths, TheDataFolderIsMadeForItsOwnerAlone) {
    namespace fs = std::filesystem;
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    // A fixed umask makes the expected modes independent of the shell that runs the tests. A
    // folder made with the usual 0777 would come out as 0755 here, so 0700 below shows that the
    // mode was asked for.
    const auto umask_was = ::umask(022);
    ASSERT_FALSE(fs::exists(paths::data_dir()));
    paths::log_quiet("the first line makes it");
    EXPECT_EQ(mode(paths::data_dir()), fs::perms::owner_all);
    EXPECT_EQ(mode(paths::log_file()), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read)
        << "files inside keep the umask";
    fs::remove_all(paths::data_dir());
    // The folder can be made by the first log line or by this call, so both ways are checked.
    EXPECT_EQ(paths::make_data_dir(), paths::data_dir());
    EXPECT_EQ(mode(paths::data_dir()), fs::perms::owner_all);

    // 0750 differs from the mode of a new folder, so it would show if either call set the mode
    // again.
    fs::permissions(paths::data_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    paths::make_data_dir();
    paths::log_quiet("again");
    EXPECT_EQ(mode(paths::data_dir()), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ::umask(umask_was);
}

TEST(Paths, LoggingIntoUnwritableDataFolderFailsSilently) {
    // A file where the data folder belongs: nothing can be created below it, even as root.
    write_file(paths::data_dir(), "not a folder");
    EXPECT_NO_THROW(paths::log("an error that can't be written"));
    EXPECT_NO_THROW(paths::rotate_log());
    // The failed calls must not have replaced or added to the file in their way.
    EXPECT_EQ(read_file(paths::data_dir()), "not a folder");
}

TEST(Paths, ConcurrentLinesNeverInterleave) {
    constexpr int THREADS = 12, LINES = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t] {
            // Each thread repeats its own letter 2,000 times, so a piece of another thread's line
            // inside would show as a foreign letter.
            for (int i = 0; i < LINES; ++i)
                paths::log_quiet(fmt::format("t{}-{}-{}", t, i, std::string(2000, static_cast<char>('a' + t))));
        });
    for (auto& th : threads) th.join();

    const std::string log = read_file(paths::log_file());
    const std::regex line(R"(\[[0-9: -]{19}\] t(\d+)-(\d+)-([a-z]+))");
    std::set<std::string> seen;
    std::size_t start = 0;
    while (start < log.size()) {
        const auto end = log.find('\n', start);
        // Each line must end in a newline, the last one included.
        ASSERT_NE(end, std::string::npos);
        const std::string one = log.substr(start, end - start);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(one, m, line)) << one.substr(0, 80);
        const int t = std::stoi(m[1]);
        EXPECT_EQ(m[3].str(), std::string(2000, static_cast<char>('a' + t)));
        seen.insert(m[1].str() + "-" + m[2].str());
        start = end + 1;
    }
    // The set holds one key per thread and round, so a lost line, or one written twice in place of
    // another, leaves fewer than 2,400.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(THREADS * LINES));
}

}  // namespace
