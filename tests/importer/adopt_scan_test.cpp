#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <thread>

#include "core/paths.hpp"
#include "importer/adopt.hpp"
#include "support/process.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr const char* SCAN_ROOT = "/home/u/.config/QuarvenLauncher";

TEST(AdoptRules, ValueOfAnOption) {
    struct Case {
        Args args;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {{"java", "--gameDir", "/g", "--gameDir", "/h"}, "/g"},
        {{"java", "--gameDir=/g", "--gameDir", "/h"}, "/g"},
        {{"java", "--gameDir", "--width"}, "--width"},
        {{"java", "--gameDir="}, ""},
        {{"java", "--gameDir"}, std::nullopt},
        {{"java", "--gameDir", "/g", "--gameDir"}, "/g"},
        {{"java", "--gameDirX", "/g", "--gameDir=/h"}, "/h"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(adopt::value_of(c.args, "--gameDir"), c.value) << testing::PrintToString(c.args);
}

TEST(AdoptRules, WordsOfACommandLine) {
    struct Case {
        std::string line;
        Args words;
    };
    const Case cases[] = {
        {R"(java  -cp   a:b	Main)", {"java", "-cp", "a:b", "Main"}},
        {R"(java -cp "/my files/a.jar:b" 'it''s')", {"java", "-cp", "/my files/a.jar:b", "its"}},
        {R"('a "b" \c')", {R"(a "b" \c)"}},
        {R"("a \"b\" \\c")", {R"(a "b" \c)"}},
        {R"(x "" y '')", {"x", "", "y", ""}},
        {R"(x "open quote)", {"x", "open quote"}},
        {R"(x 'open)", {"x", "open"}},
        {R"(a\ b c\)", {"a b", "c"}},
        {"x \\", {"x", ""}},
        {"  \u00a0lead and trail\u3000 ", {"lead", "and", "trail"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(adopt::split_words(c.line), c.words) << c.line;
}

TEST(AdoptRules, PathsAreNormalizedAsText) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},
        {"///", "/"},
        {"  \"/a/b/\" ", "/a/b"},
        {"\"\"/a\"\"", "/a"},
        {"/a/b//", "/a/b"},
        {"a/", "a"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(adopt::normalize(in), out) << in;
}

TEST(AdoptRules, TheInstanceOfAFolder) {
    const std::string r = SCAN_ROOT;
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {r + "/instances/1.20.1", "1.20.1"},
        {r + "/instances/1.20.1/", "1.20.1"},
        {"\"" + r + "/instances/1.20.1@pvp/saves/World\" ", "1.20.1@pvp"},
        {r + "/Instances/1.20.1", std::nullopt},
        {r + "/instances", std::nullopt},
        {r + "/instances/", std::nullopt},
        {r + "X/instances/1.20.1", std::nullopt},
        {r, std::nullopt},
        {r + "/instances/..", std::nullopt},
        {r + "/instances/not a key!", std::nullopt},
        {r + "/versions/1.20.1", std::nullopt},
        {"/elsewhere" + r + "/instances/1.20.1", std::nullopt},
    };
    for (const auto& [folder, key] : cases) EXPECT_EQ(adopt::instance_of(folder, r), key) << folder;
}

TEST(AdoptRules, TheVersionOfAClientJarOnTheClassPath) {
    const std::string r = SCAN_ROOT;
    const std::string jar = r + "/versions/1.20.1/1.20.1.jar";
    struct Case {
        Args args;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {{"java", "-cp", "/lib/a.jar:" + jar + ":" + r + "/versions/1.19/1.19.jar"}, "1.20.1"},
        {{"java", "-classpath", jar}, "1.20.1"},
        {{"java", "--class-path=" + jar}, "1.20.1"},
        // -cp decides before -classpath, whatever their order.
        {{"java", "-classpath", r + "/versions/1.19/1.19.jar", "-cp", jar}, "1.20.1"},
        {{"java", "-cp", r + "/versions/1.20.1/1.20.1.JAR"}, "1.20.1"},
        {{"java", "-cp", " \"" + jar + "\" "}, "1.20.1"},
        {{"java", "-cp", r + "/versions/1.20.1/client.jar"}, std::nullopt},
        {{"java", "-cp", r + "/versions/1.20.1/x/1.20.1.jar"}, std::nullopt},
        {{"java", "-cp", "/other/versions/1.20.1/1.20.1.jar"}, std::nullopt},
        {{"java", jar}, std::nullopt},
        {{"java", "-cp"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(adopt::version_from_jar(c.args, r), c.id) << testing::PrintToString(c.args);
}

// A proc tree of our own: a boot time and processes with the files the scan reads.
struct FakeProc {
    fs::path root = testkit::temp_root() / "proc";
    static constexpr std::int64_t BOOT = 1'700'000'000;

    FakeProc() { testkit::write_file(root / "stat", fmt::format("cpu 1 2 3\nbtime {}\nprocesses 9\n", BOOT)); }

    struct ProcEntry {
        std::uint32_t pid = 0;
        std::int64_t started = BOOT + 100;
        std::uint32_t uid = 1000;
        std::optional<std::string> exe = "/usr/lib/jvm/bin/java";
        std::string comm = "java";
        Args args;
        std::optional<fs::path> cwd;
    };

    void put(const ProcEntry& s) {
        const fs::path dir = root / std::to_string(s.pid);
        fs::remove_all(dir);
        const long ticks = ::sysconf(_SC_CLK_TCK) * (s.started - BOOT);
        std::string stat = fmt::format("{} ({}) S", s.pid, s.comm);
        for (int i = 0; i < 18; ++i) stat += " 0";
        testkit::write_file(dir / "stat", fmt::format("{} {} 0 0\n", stat, ticks));
        testkit::write_file(dir / "status", fmt::format("Name:\t{}\nUid:\t{}\t{}\t{}\t{}\n", s.comm, s.uid, s.uid, s.uid, s.uid));
        testkit::write_file(dir / "comm", s.comm + "\n");
        std::string cmdline;
        for (const auto& a : s.args) cmdline += a + '\0';
        testkit::write_file(dir / "cmdline", cmdline);
        if (s.exe) fs::create_symlink(*s.exe, dir / "exe");
        if (s.cwd) fs::create_symlink(*s.cwd, dir / "cwd");
    }
};

Args game_args(const std::string& key) {
    return {"java", "-Xmx2G", "net.minecraft.client.main.Main", "--gameDir",
            (paths::data_dir() / "instances" / key).string(), "--accessToken", "secret"};
}

TEST(AdoptScan, AFakeProcTree) {
    FakeProc proc;
    adopt::ProcessTable table(proc.root);
    EXPECT_FALSE(adopt::scan(table, 1000)) << "no process";

    // Details are read once per process: the same id with the same start keeps them.
    proc.put({.pid = 200, .args = game_args("1.20.1")});
    EXPECT_EQ(adopt::scan(table, 1000)->mc, "1.20.1");
    testkit::write_file(proc.root / "200" / "cmdline", std::string("java\0", 5));
    EXPECT_EQ(adopt::scan(table, 1000)->mc, "1.20.1");
    // The id given to a new process: read anew, not the old command line.
    proc.put({.pid = 200, .started = FakeProc::BOOT + 300, .args = game_args("1.19.4@old")});
    auto found = adopt::scan(table, 1000);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->mc, "1.19.4@old");
    EXPECT_EQ(found->started, FakeProc::BOOT + 300);
    EXPECT_EQ(found->pid, 200u);
    EXPECT_FALSE(adopt::scan(table, 1001)) << "another user's process";

    // Two games: the one started later wins.
    proc.put({.pid = 300, .started = FakeProc::BOOT + 500, .args = game_args("1.21.1")});
    EXPECT_EQ(adopt::scan(table, 1000)->mc, "1.21.1");
    proc.put({.pid = 300, .started = FakeProc::BOOT + 200, .args = game_args("1.21.1")});
    EXPECT_EQ(adopt::scan(table, 1000)->mc, "1.19.4@old");
    // A process that ended is dropped.
    fs::remove_all(proc.root / "200");
    fs::remove_all(proc.root / "300");
    EXPECT_FALSE(adopt::scan(table, 1000));
    EXPECT_TRUE(table.processes().empty());
}

TEST(AdoptScan, TheJavaTestAndWhoIsNeverACandidate) {
    struct Case {
        const char* what;
        FakeProc::ProcEntry entry;
        bool adopted;
    };
    const Case cases[] = {
        {"an updated JDK", {.exe = "/usr/lib/jvm/bin/java (deleted)", .comm = "Main"}, true},
        {"no exe: the name", {.exe = std::nullopt, .comm = "java"}, true},
        {"javaw.exe", {.exe = "/w/JAVAW.EXE", .comm = "x"}, true},
        {"java8", {.exe = "/usr/bin/java8", .comm = "java"}, false},
        {"the exe decides over the name", {.exe = "/usr/bin/python3", .comm = "java"}, false},
        {"another user", {.uid = 1001}, false},
        {"the launcher itself", {.pid = static_cast<std::uint32_t>(::getpid())}, false},
    };
    for (const auto& c : cases) {
        FakeProc proc;
        auto entry = c.entry;
        if (entry.pid == 0) entry.pid = 4242;
        entry.args = game_args("1.20.1");
        proc.put(entry);
        adopt::ProcessTable table(proc.root);
        EXPECT_EQ(adopt::scan(table, 1000).has_value(), c.adopted) << c.what;
        fs::remove_all(proc.root);
    }
}

// The waiter under a name of our choosing, started with the command line of a case.
struct Stand {
    fs::path dir = testkit::temp_root() / "jdk";

    fs::path as(const std::string& name) {
        fs::create_directories(dir);
        const fs::path to = dir / name;
        if (!fs::exists(to)) fs::copy_file(QUARVEN_TEST_WAITER, to);
        return to;
    }

    // Until the child has run the program: before, its table entry is a copy of the test's.
    static void ran(const testkit::Process& p, const fs::path& program) {
        const fs::path exe = fs::path("/proc") / std::to_string(p.pid()) / "exe";
        for (int i = 0; i < 1000; ++i) {
            std::error_code ec;
            if (fs::read_symlink(exe, ec) == program) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << program << " didn't start";
    }
};

TEST(AdoptScan, RealProcessesOfThisUser) {
    const fs::path data = paths::data_dir();
    const std::string root = data.string();
    for (const auto* key : {"1.20.1", "1.20.1@pvp"}) fs::create_directories(data / "instances" / key / "saves");
    const fs::path elsewhere = testkit::temp_root() / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string jar = root + "/versions/1.20.1/1.20.1.jar";
    Stand stand;

    struct Case {
        const char* what;
        std::string program;
        Args args;  // after the program
        fs::path cwd;
        std::optional<std::string> key;
    };
    const std::vector<Case> cases = {
        {"gameDir in a save", "java", {"--gameDir", root + "/instances/1.20.1@pvp/saves"}, elsewhere, "1.20.1@pvp"},
        {"gameDir=", "Java", {"--gameDir=" + root + "/instances/1.20.1/", "--version", "x"}, elsewhere, "1.20.1"},
        {"the working folder", "javaw.exe", {"--assetsDir", "/a"}, data / "instances" / "1.20.1@pvp" / "saves", "1.20.1@pvp"},
        {"the class path", "java", {"-cp", "/lib/a.jar:" + jar, "Main", "--accessToken", "t"}, elsewhere, "1.20.1"},
        {"gameDir outside", "java", {"-cp", jar, "--gameDir", elsewhere.string()}, data / "instances" / "1.20.1",
         std::nullopt},
        {"no marker", "java", {"-cp", jar, "Main"}, data / "instances" / "1.20.1", std::nullopt},
        {"a marker last (a server)", "java", {"-jar", "server.jar", "--gameDir"}, data / "instances" / "1.20.1",
         std::nullopt},
        {"java8", "java8", {"--gameDir", root + "/instances/1.20.1"}, elsewhere, std::nullopt},
    };
    for (const auto& c : cases) {
        const fs::path program = stand.as(c.program);
        Args argv{program.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testkit::Process game(argv, {}, c.cwd);
        Stand::ran(game, program);
        const auto started = adopt::start_time(static_cast<std::uint32_t>(game.pid()));
        ASSERT_TRUE(started) << c.what;
        adopt::ProcessTable table;
        const auto found = adopt::scan(table, static_cast<std::uint32_t>(::getuid()));
        EXPECT_EQ(found.has_value(), c.key.has_value()) << c.what;
        if (found && c.key) {
            EXPECT_EQ(found->mc, *c.key) << c.what;
            EXPECT_EQ(found->pid, static_cast<std::uint32_t>(game.pid())) << c.what;
            EXPECT_EQ(found->started, *started) << c.what;
        }
        if (c.key) {
            EXPECT_FALSE(adopt::scan(table, ::getuid() + 1)) << c.what << ": another user";
        }
    }

    // A command line kept as one argument, its class path quoted with blanks in it.
    testkit::Process one({fmt::format("java -Xmx1G -cp \"/my libs/a.jar:{}\" net.minecraft.client.main.Main "
                                      "--assetsDir \"{}/assets dir\"",
                                      jar, root)},
                         {}, elsewhere, stand.as("java"));
    Stand::ran(one, stand.as("java"));
    adopt::ProcessTable table;
    const auto found = adopt::scan(table, static_cast<std::uint32_t>(::getuid()));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->mc, "1.20.1");
    EXPECT_EQ(found->pid, static_cast<std::uint32_t>(one.pid()));
}

}  // namespace
