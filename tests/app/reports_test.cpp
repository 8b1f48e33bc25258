#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/reports.hpp"
#include "core/commands.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "support/calls.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fake::Reply;

// A fake launcher service that takes reports, and the rate limit's clock.
struct Service {
    fake::Server server;
    testkit::FakeClock clock;

    Service() {
        server.on("POST", "/v1/launcher/report", Reply::json(Json::object()));
        ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", server.url().c_str(), 1);
        reports::test_hooks::set_clock(clock.now());
        paths::set_log_listener(reports::from_log);  // as start-up wires it
    }
    // The reports received once `n` have arrived and a moment has passed for any more.
    std::vector<Json> received(std::size_t n) const {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (server.count() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms);
        std::vector<Json> out;
        for (const auto& r : server.requests()) out.push_back(Json::parse(r.body));
        return out;
    }
    std::vector<std::string> messages(std::size_t n) const {
        std::vector<std::string> out;
        for (const auto& b : received(n)) out.push_back(b["message"]);
        return out;
    }
};

using testkit::call;

fs::path switch_file() {
    return paths::data_dir() / "reports.json";
}

using testkit::count_of;

std::size_t chars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) text::next_codepoint(s, i);
    return n;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(Reports, OffUntilTurnedOn) {
    Service service;
    reports::init();
    EXPECT_EQ(call("reports_settings"), Json({{"enabled", false}}));
    paths::log("Error: nothing should be sent");
    EXPECT_TRUE(service.received(0).empty());

    EXPECT_EQ(call("reports_set_enabled", {{"enabled", true}}), Json({{"enabled", true}}));
    EXPECT_EQ(testkit::read_file(switch_file()), "{\n  \"enabled\": true\n}");
    EXPECT_EQ(call("reports_settings"), Json({{"enabled", true}}));
    paths::log("Error: this one goes");
    EXPECT_EQ(service.messages(1), std::vector<std::string>{"Error: this one goes"});
}

TEST(Reports, LogLinesThatMentionAnErrorAreReported) {
    Service service;
    reports::set_enabled(true);
    const std::pair<std::string, bool> lines[] = {
        {"Download FAILED for x.jar", true},
        {"Couldn't save instance.json", true},
        {"Couldn\u2019t save with a typographic apostrophe", false},
        {"Could Not connect", true},
        {"thread panicked", true},
        {"Some ERROR happened", true},
        {"Quarven Launcher 0.7.32 starting", false},
        {"Installed 3 mods", false},
    };
    std::vector<std::string> expected;
    for (const auto& [line, reported] : lines) {
        service.clock.advance(61s);
        paths::log(line);
        if (reported) expected.push_back(line);
    }
    auto got = service.messages(expected.size());
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    for (const auto& b : service.received(expected.size())) EXPECT_EQ(b["context"], "launcher.log");
}

TEST(Reports, OneReportAMinuteAndEachTextOnceARun) {
    Service service;
    reports::set_enabled(true);
    reports::report("error", "first failure", "");
    EXPECT_EQ(service.messages(1).size(), 1u);
    service.clock.advance(59s);
    reports::report("error", "second failure", "");
    EXPECT_EQ(service.messages(1).size(), 1u) << "within 60 seconds of the last one";
    service.clock.advance(1s);
    reports::report("error", "second failure", "");
    EXPECT_EQ(service.messages(2), (std::vector<std::string>{"first failure", "second failure"}))
        << "a text held back by the rate limit can go later";
    service.clock.advance(10min);
    reports::report("error", "first failure", "");
    reports::report("error", "  first failure\n", "");
    EXPECT_EQ(service.messages(2).size(), 2u) << "each text once a run";
}

TEST(Reports, TextsAreTrimmedAndCut) {
    Service service;
    reports::set_enabled(true);
    reports::report("error", " \t\n\u00a0 ", "ctx");
    EXPECT_TRUE(service.received(0).empty()) << "a message of white space sends nothing";

    const std::string long_text = repeat("\u0436", 2500);  // two bytes each: characters are counted
    reports::report("error", "\n  " + long_text + "  ", "  " + long_text);
    const auto got = service.received(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["message"], repeat("\u0436", 2000));
    EXPECT_EQ(got[0]["context"], repeat("\u0436", 2000));
}

TEST(Reports, TheLogTailIsTheLast200LinesAndAtMost20000Characters) {
    Service service;
    reports::set_enabled(true);
    std::string log;
    for (int i = 1; i <= 300; ++i) log += fmt::format("[2024-01-01 10:00:00] line {}\r\n", i);
    testkit::write_file(paths::log_file(), log);
    reports::report("error", "short log", "");
    auto got = service.received(1);
    ASSERT_EQ(got.size(), 1u);
    const std::string tail = got[0]["log"];
    EXPECT_EQ(count_of(tail, "\n"), 199u);
    EXPECT_TRUE(tail.starts_with("[2024-01-01 10:00:00] line 101\n")) << tail.substr(0, 40);
    EXPECT_TRUE(tail.ends_with("line 300")) << "line ends are dropped";

    std::string wide;
    for (int i = 0; i < 30; ++i) wide += repeat("\u00e9", 999) + fmt::format("{}\n", i % 10);
    testkit::write_file(paths::log_file(), wide);
    service.clock.advance(1min);
    reports::report("error", "long log", "");
    got = service.received(2);
    ASSERT_EQ(got.size(), 2u);
    const std::string long_tail = got[1]["log"];
    EXPECT_EQ(chars(long_tail), 20000u);
    EXPECT_TRUE(long_tail.ends_with("\u00e99")) << "the end of the log is kept";
}

TEST(Reports, TheBodyGoesOutScrubbedWithItsKeysSorted) {
    Service service;
    ::setenv("HOME", "/home/Tester", 1);
    reports::set_enabled(true);
    paths::log_quiet("Signed in with --accessToken eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4eXoifQ.c2lnbmF0dXJl as "
                     "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 from /home/tester/.config");
    call("report_error", {{"message", "Couldn't open /home/TESTER/x for 0f1e2d3c4b5a69788796a5b4c3d2e1f0"}});
    service.received(1);
    const auto reqs = service.server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");

    const auto body = Json::parse(reqs[0].body);  // keeps the order received
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"context", "kind", "log", "message", "os", "version"}));
    EXPECT_EQ(body["version"], "0.7.32");
    EXPECT_EQ(body["kind"], "error");
    EXPECT_EQ(body["context"], "");
    EXPECT_NE(body["os"], "");
    EXPECT_EQ(body["message"], "Couldn't open ~/x for <uuid>");
    const std::string log = body["log"];
    EXPECT_NE(log.find("Signed in with --accessToken <token> as <uuid> from ~/.config"), std::string::npos) << log;
    EXPECT_EQ(log.find("eyJ"), std::string::npos);

    service.clock.advance(1min);
    reports::report("something else", "odd kind", "");
    EXPECT_EQ(service.received(2).at(1)["kind"], "error");
}

TEST(Reports, AnExceptionEscapingATaskIsLoggedAndReportedOnce) {
    Service service;
    reports::set_enabled(true);
    std::promise<std::string> earlier;
    errors::set_panic_handler([&](const std::source_location&, const std::string& msg) { earlier.set_value(msg); });
    reports::init();

    const int line = __LINE__ + 1;
    tasks::spawn([] { throw std::runtime_error("task went wrong"); });
    auto f = earlier.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), "task went wrong") << "the earlier hook still runs";

    const auto got = service.received(1);
    ASSERT_EQ(got.size(), 1u);
    const std::string place = fmt::format("{}:{}", __FILE__, line);
    EXPECT_EQ(got[0]["kind"], "panic");
    EXPECT_EQ(got[0]["message"], "task went wrong");
    EXPECT_EQ(got[0]["context"], place);
    const std::string log = testkit::read_file(paths::log_file());
    EXPECT_EQ(count_of(log, "Panic at"), 1u) << log;
    EXPECT_NE(log.find("] Panic at " + place + ": task went wrong\n"), std::string::npos) << log;
}

TEST(ReportsDeathTest, AnUncaughtExceptionOnAnyThreadIsReportedBeforeTheProcessEnds) {
    // The child is a fresh run of this test program (forking a process with threads may leave a
    // lock held for good), which runs this test from its start with folders and a service of
    // its own: it is told this test's data folder and service, so both can be looked at
    // afterwards. A variable set already is the parent's and stays.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Service service;
    reports::set_enabled(true);
    ::setenv("QUARVEN_DEATH_CONFIG", std::getenv("XDG_CONFIG_HOME"), 0);
    ::setenv("QUARVEN_DEATH_SERVICE", service.server.url().c_str(), 0);
    EXPECT_DEATH(
        {
            ::setenv("XDG_CONFIG_HOME", std::getenv("QUARVEN_DEATH_CONFIG"), 1);
            ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", std::getenv("QUARVEN_DEATH_SERVICE"), 1);
            reports::init();
            std::thread([] { throw std::runtime_error("lost thread"); }).join();
        },
        "lost thread");
    ::unsetenv("QUARVEN_DEATH_CONFIG");
    ::unsetenv("QUARVEN_DEATH_SERVICE");
    const auto got = service.received(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["kind"], "panic");
    EXPECT_EQ(got[0]["message"], "lost thread");
    EXPECT_EQ(got[0]["context"], "<unknown>:0");
    const std::string log = testkit::read_file(paths::log_file());
    EXPECT_EQ(count_of(log, "Panic at"), 1u) << log;
    EXPECT_NE(log.find("] Panic at <unknown>:0: lost thread\n"), std::string::npos) << log;
}

TEST(Reports, TheSwitchFile) {
    const std::pair<std::string, bool> files[] = {
        {R"({"enabled": true, "other": 1})", true}, {R"({"enabled": false})", false},
        {R"({})", false},                           {R"({"enabled": true, "enabled": true})", false},
        {R"({"enabled": "yes"})", false},           {R"([true])", false},
        {"not json", false},
    };
    for (const auto& [text, enabled] : files) {
        testkit::write_file(switch_file(), text);
        EXPECT_EQ(reports::load(), enabled) << text;
    }

    reports::set_enabled(true);
    fs::remove(switch_file());
    fs::create_directory(switch_file());
    try {
        reports::set_enabled(false);
        ADD_FAILURE() << "saved";
    } catch (const errors::UserError& e) {
        EXPECT_STREQ(e.what(), "Couldn't save the setting.");
    }
    EXPECT_TRUE(reports::ENABLED) << "a failed save leaves the switch as it was";

    fs::remove_all(paths::data_dir());
    testkit::write_file(paths::data_dir(), "a file where the data folder belongs");
    EXPECT_EQ(call("reports_set_enabled", {{"enabled", false}}),
              commands::Answer(std::unexpected("Couldn't create the data folder.")));
    EXPECT_TRUE(reports::ENABLED);
}

TEST(ReportRecords, RealisticDocumentsComeBackByteIdentical) {
    using testkit::rewritten;
    const testkit::RoundTrip cases[] = {
        {"ReportSettings", rewritten<reports::ReportSettings>, "{\n  \"enabled\": true\n}"},
        {"Report", rewritten<reports::Report>,
         R"({"context":"launcher.log","kind":"error","log":"[2025-04-12 13:26:27] Starting Minecraft 1.21.4\n[2025-04-12 13:26:29] Couldn't reach Mojang: timed out",)"
         R"("message":"Couldn't reach Mojang: timed out","os":"Linux 12 Debian GNU/Linux","version":"0.4.0"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.document), c.document) << c.record;
}

}  // namespace
