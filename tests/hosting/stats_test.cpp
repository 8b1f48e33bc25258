/*
 * Feeds the server statistics from a made-up proc tree and a fake clock, and reads them back
 * through hosting_stats and hosting_stats_all. A server gets its entry from register_process,
 * hoststats::cycle adds samples to it, console_line sets its tick rates, and unregister takes it
 * away. The fixture holds the sampler, so the tests call cycle themselves and can count the
 * samples. World sizes are measured from files in the temporary folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "hosting/hosting_kit.hpp"
#include "hosting/hoststats/hoststats.hpp"
#include "support/calls.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A proc tree of our own: boot time, uptime and one stat and statm per process.
class StatsTest : public hostkit::Hosting {
protected:
    void SetUp() override {
        hostkit::Hosting::SetUp();
        hoststats::test_hooks::clear();
        hoststats::test_hooks::hold_sampler = true;
        hoststats::test_hooks::world_inline = true;
        root = testkit::temp_root() / "proc";
        hoststats::test_hooks::proc_root = root;
        testkit::write_file(root / "stat", "cpu  1 2 3\nbtime 1700000000\n");
        testkit::write_file(root / "uptime", "1100.00 5000.00\n");
    }
    // The hooks are globals, so they have to go back to the real /proc and a free sampler, or
    // later tests in the same program would read this fake tree.
    void TearDown() override {
        hoststats::test_hooks::clear();
        hoststats::test_hooks::proc_root = "/proc";
        hoststats::test_hooks::hold_sampler = false;
        hoststats::test_hooks::world_inline = false;
        hostkit::Hosting::TearDown();
    }
    // A process that started `started` seconds after boot and has used `cpu` seconds.
    void process(std::uint32_t pid, double started, double cpu, std::uint64_t pages = 250) {
        // Processor and start times in /proc are counted in clock ticks: at 100 ticks a second, a
        // start of 1000 becomes 100000.
        const long tick = ::sysconf(_SC_CLK_TCK);
        std::string fields = "S 1 1 1 0 -1 0 0 0 0 0";  // fields 3 to 13
        fields += fmt::format(" {} 0", static_cast<long long>(cpu * static_cast<double>(tick)));  // utime, stime
        fields += " 0 0 20 0 1 0";                                                                  // 16 to 21
        // Field 22 is the start time, and 23 and 24 are memory sizes. The 10 pages here differ
        // from the 250 in statm, so a test can tell that statm is used.
        fields += fmt::format(" {} 1000 10", static_cast<long long>(started * static_cast<double>(tick)));
        // The name contains a space, so splitting the whole line at spaces would shift the later
        // fields by one; counting has to start after the closing parenthesis.
        testkit::write_file(root / std::to_string(pid) / "stat", fmt::format("{} (java main) {}\n", pid, fields));
        testkit::write_file(root / std::to_string(pid) / "statm", fmt::format("9000 {} 10 1 0 100 0\n", pages));
    }
    fs::path root;
    testkit::FakeClock clock;
};

Json stats_of(const std::string& id) {
    const auto answer = testkit::call("hosting_stats", {{"id", id}});
    return answer ? *answer : Json(answer.error());
}

TEST_F(StatsTest, AnEntryStartsEmptyAndFillsCycleByCycle) {
    process(4242, 1000, 400);  // alive 100 s, 400 s of processor time: four processors busy
    fs::create_directories(testkit::temp_root() / "srv" / "world");
    testkit::write_file(testkit::temp_root() / "srv" / "world" / "level.dat", "12345");
    testkit::write_file(testkit::temp_root() / "srv" / "world_nether" / "r.mca", "abc");
    hoststats::register_process("s", 4242, 2048, testkit::temp_root() / "srv");

    const Json fresh = stats_of("s");
    EXPECT_EQ(fresh["pid"], 4242);
    EXPECT_EQ(fresh["ramMaxMb"], 2048);
    for (const char* key : {"ramBytes", "cpu", "worldBytes", "tps", "mspt", "perfAt"}) EXPECT_TRUE(fresh[key].is_null()) << key;
    EXPECT_EQ(fresh["history"], Json::array());

    // With eight processors, 400 s used in the 100 s between start 1000 and uptime 1100 keeps 4 of
    // 8 busy, or 50 percent.
    hoststats::Reader reader(root, 8, clock.now());
    hoststats::cycle(reader);
    Json s = stats_of("s");
    EXPECT_EQ(s["cpu"], 50.0) << "the first reading is the average since the start";
    EXPECT_EQ(s["ramBytes"], 250u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(s["worldBytes"], 8) << "the world folders are measured with the first sample";

    clock.advance(2s);
    // 24 s more within 2 s is 12 of 8 processors, or 150 percent before the cap. The uptime file
    // stays the same, so the interval has to come from the clock.
    process(4242, 1000, 400 + 2 * 12);  // twelve processors' worth over two seconds
    hoststats::cycle(reader);
    EXPECT_EQ(stats_of("s")["cpu"], 100.0) << "capped";

    // Two cycles came before, so these make 151. The first sample, 50, falls out and the second,
    // 100, becomes the oldest; the process uses no more time, so the newest is 0.
    for (int i = 0; i < 149; ++i) {
        clock.advance(2s);
        hoststats::cycle(reader);
    }
    s = stats_of("s");
    ASSERT_EQ(s["history"].size(), 150u) << "151 cycles keep the last 150";
    EXPECT_EQ(s["history"][0]["cpu"], 100.0) << "the oldest one went";
    EXPECT_EQ(s["history"].back()["cpu"], 0.0);
    EXPECT_EQ(s["history"].back().size(), 3u);

    // The pid now names another process: no sample for it.
    process(4242, 1090, 1);
    hoststats::cycle(reader);
    EXPECT_EQ(stats_of("s")["history"].size(), 150u);
    EXPECT_EQ(stats_of("s")["history"].back()["cpu"], 0.0);

    const auto all = testkit::call("hosting_stats_all");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0]["history"], Json::array()) << "no histories for the list";
    EXPECT_EQ((*all)[0]["cpu"], 0.0);
}

TEST_F(StatsTest, AnOldProcessLeavesTheNewEntryAndStoppedServersHaveNone) {
    hoststats::register_process("s", 100, 1024, testkit::temp_root());
    hoststats::register_process("s", 200, 1024, testkit::temp_root());
    // The pid has to match the entry: a late unregister of process 100 may not remove the entry
    // that 200 took over.
    hoststats::unregister("s", 100);
    EXPECT_EQ(stats_of("s")["pid"], 200);
    hoststats::unregister("s", 200);
    EXPECT_TRUE(stats_of("s").is_null());
    EXPECT_TRUE(stats_of("never").is_null());
    EXPECT_EQ(*testkit::call("hosting_stats_all"), Json::array());
}

TEST_F(StatsTest, TickRatesAreReadFromConsoleLines) {
    hoststats::register_process("s", 100, 1024, testkit::temp_root());
    struct Case {
        std::string line;
        Json tps, mspt;
    };
    // The cases share one entry and build on each other: a TPS line leaves mspt alone, so it is
    // null until the first average. An average also sets tps to 1000 / mspt, at most 20: 62.5 ms
    // gives 16, 0 ms gives 20. The 25 of a TPS line isn't capped. The last two lines change
    // nothing.
    const Case cases[] = {
        {"[12:00:00 INFO]: \u00a76TPS from last 1m, 5m, 15m: \u00a7a*20.0, \u00a7a19.9, \u00a7a19.8", 20.0, nullptr},
        {"\x1b[0;32mTPS from last 1m, 5m, 15m: \x1b[0m18.5, 19.0, 19.5", 18.5, nullptr},
        {"TPS from last 1m, 5m, 15m: 25.0", 25.0, nullptr},
        {"Average time per tick: 62.5ms", 16.0, 62.5},
        {"Average time per tick: 0ms", 20.0, 0.0},
        {"Average time per tick: 5ms, TPS from last 1m", 20.0, 0.0},
        {"TPS from last 1m: no number", 20.0, 0.0},
    };
    for (const auto& c : cases) {
        hoststats::console_line("s", c.line);
        const Json s = stats_of("s");
        EXPECT_EQ(s["tps"], c.tps) << c.line;
        EXPECT_EQ(s["mspt"], c.mspt) << c.line;
        EXPECT_FALSE(s["perfAt"].is_null()) << c.line;
    }
    hoststats::console_line("gone", "TPS from last 1m: 20");  // no entry: nothing

    // Leading characters are skipped, the minus sign too; a second dot makes the text no number,
    // while a closing dot is fine.
    const std::pair<std::string, std::optional<float>> numbers[] = {
        {"*20.0", 20.0f}, {"-5 ms", 5.0f}, {"62.5ms", 62.5f}, {"1.2.3", std::nullopt}, {"none", std::nullopt}, {"7.", 7.0f}};
    for (const auto& [text, number] : numbers) EXPECT_EQ(hoststats::first_number(text), number) << text;
}

TEST_F(StatsTest, TheWorldIsFoundByItsLevelName) {
    const fs::path srv = testkit::temp_root() / "srv";
    testkit::write_file(srv / "world" / "a", "12345");
    testkit::write_file(srv / "world_the_end" / "b", "12");
    testkit::write_file(srv / "custom" / "a", "1");
    testkit::write_file(srv / "custom_nether" / "b", "1");
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"level-name=custom\n", 2}, {"level-name= custom \n", 2}, {"level-name=../custom\n", 7},
        {"level-name=c:x\n", 7},    {"level-name=   \n", 7},      {"motd=x\n", 7},
        {"level-name=cus\\\n  tom\n", 2}, {"level-name=custom\nlevel-name=world\n", 7}, {"level-name=\\u0063ustom\n", 2},
    };
    for (const auto& [props, bytes] : cases) {
        testkit::write_file(srv / "server.properties", props);
        EXPECT_EQ(hoststats::world_size(srv), bytes) << props;
    }
    fs::remove(srv / "server.properties");
    EXPECT_EQ(hoststats::world_size(srv), 7u);
}

}  // namespace
