// The usage heartbeat: the installation identifier, the switch, the exact bodies, the loop in
// fake time against the launcher-service fake, the closing heartbeat, and the running program.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "core/files_hooks.hpp"
#include "core/paths.hpp"
#include "desktop/usage.hpp"
#include "launch/state.hpp"
#include "support/calls.hpp"
#include "support/fake_sleep.hpp"
#include "support/launcher_fake.hpp"
#include "support/process.hpp"
#include "support/signin_fake.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t USAGE_NOW = 1'893'456'000'000;  // 2030-01-01T00:00:00Z
// Stored by the tests that compare whole bodies, since an identifier made at run time would differ
// each time.
constexpr const char* USAGE_ID = "0123456789abcdef0123456789abcdef";

// Lowercase digits only: the length check alone would let through 32 characters of anything, and
// the search finds the first one outside the set.
bool usage_hex32(const std::string& id) {
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The start time and key go in before RUNNING is set, and usage_no_game clears RUNNING first, so
// both are in place for as long as the game counts as running.
void usage_game(const std::string& key, std::int64_t started) {
    launch::GAME_START = started;
    launch::set_current(key);
    launch::BUSY = true;
    launch::RUNNING = true;
}

// A start time of 0 stands for none; a body made with it has a null "gameStart".
void usage_no_game() {
    launch::RUNNING = false;
    launch::BUSY = false;
    launch::set_current(std::nullopt);
    launch::GAME_START = 0;
}

// A fresh switch and session, no game, the wall clock at USAGE_NOW, and the service fake.
class Usage : public ::testing::Test {
protected:
    // A member of the fixture, so it outlives a loop declared in a test's body, whose destructor
    // joins the thread that sends here.
    fake::LauncherService service;

    void SetUp() override {
        usage::ENABLED = true;
        // Zero means the session has not started, and send_closed then sends nothing. Tests that
        // need a closing heartbeat set it or call usage::start.
        usage::SESSION_START = 0;
        usage_no_game();
        timing::set_wall_clock([] { return timing::Wall::time_point(std::chrono::milliseconds(USAGE_NOW)); });
    }
    void TearDown() override {
        // The write failures, loop waits and wall clock are set for the whole process, so they are
        // undone here even when a test stopped early at a failed assertion.
        files::test_hooks::fail_writes(nullptr);
        // The waits a test puts in are made from a clock and a sleep in its own body, which are
        // gone by now.
        usage::test_hooks::set_loop_waits(std::nullopt);
        usage_no_game();
        usage::ENABLED = true;
        usage::SESSION_START = 0;
        timing::set_wall_clock({});
    }
    static fs::path id_file() { return paths::data_dir() / "install-id"; }
    static fs::path switch_file() { return paths::data_dir() / "usage.json"; }
    // Reads only the "state" of each heartbeat the service received, for tests that care about the
    // sequence and not the whole body.
    std::vector<Json> states() const {
        std::vector<Json> out;
        for (const auto& r : service.heartbeats()) out.push_back(jsonutil::parse(r.body)["state"]);
        return out;
    }
};

// ---------------------------------------------------------------------------------------------
// The installation identifier

TEST_F(Usage, TheIdIsMadeOnceAndKeptWhileValid) {
    const std::string made = usage::install_id();
    EXPECT_TRUE(usage_hex32(made)) << made;
    EXPECT_EQ(testkit::read_file(id_file()), made) << "32 digits and no line end";
    // The second call must read the stored identifier back; a fresh one would make the same
    // installation count as two.
    EXPECT_EQ(usage::install_id(), made);

    // Kept with a line end after it, and the file is left as it is.
    testkit::write_file(id_file(), std::string(USAGE_ID) + "\n");
    EXPECT_EQ(usage::install_id(), USAGE_ID);
    EXPECT_EQ(testkit::read_file(id_file()), std::string(USAGE_ID) + "\n");

    // Uppercase, dashed, one digit short, one digit long and empty. The first four are close to
    // USAGE_ID on purpose, so that mending them would be noticed.
    const std::string invalid[] = {"0123456789ABCDEF0123456789ABCDEF", "01234567-89ab-cdef-0123-456789abcdef",
                                   "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0", ""};
    for (const auto& stored : invalid) {
        testkit::write_file(id_file(), stored);
        const std::string id = usage::install_id();
        EXPECT_TRUE(usage_hex32(id)) << stored;
        // A bad identifier is replaced, not repaired: lowering the case or dropping the dashes
        // would give USAGE_ID here.
        EXPECT_NE(id, std::string(USAGE_ID)) << stored;
        EXPECT_EQ(testkit::read_file(id_file()), id) << stored;
    }
}

TEST_F(Usage, AnIdThatCantBeStoredIsStillGivenAndNeverLeftCut) {
    testkit::write_file(id_file(), "not an id");
    // Only writes to this file name fail; the rest of the data folder can still be written.
    files::test_hooks::fail_writes([](const fs::path& p) { return p.filename() == "install-id"; });
    const std::string first = usage::install_id();
    const std::string second = usage::install_id();
    EXPECT_TRUE(usage_hex32(first) && usage_hex32(second));
    EXPECT_NE(first, second) << "nothing was stored, so each call makes another";
    EXPECT_EQ(testkit::read_file(id_file()), "not an id") << "a cut identifier would be a new installation";
}

// ---------------------------------------------------------------------------------------------
// The switch

TEST_F(Usage, TheSwitchReadsOnUnlessTheFileSaysOff) {
    // Only an object whose "enabled" is false turns reporting off. Missing, malformed or wrongly
    // typed content reads as on, and so does a repeated key, even when both values say false. An
    // extra key does no harm.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true},
        {"{}", true},
        {"not json", true},
        {"{\"enabled\": false}", false},
        {"{\"enabled\": false, \"enabled\": false}", true},
        {"{\"enabled\": false, \"other\": 1}", false},
        {"{\"enabled\": \"no\"}", true},
    };
    for (const auto& [text, on] : cases) {
        // Removed first, so the row without text really has no file and no row sees the one before
        // it.
        fs::remove(switch_file());
        if (text) testkit::write_file(switch_file(), *text);
        EXPECT_EQ(usage::load(), on) << text.value_or("(missing)");
        // The command has to give the same answer as load for the same file.
        EXPECT_EQ(testkit::call("usage_settings"), commands::Answer(Json{{"enabled", on}})) << text.value_or("(missing)");
    }
}

TEST_F(Usage, TheSwitchIsSavedWholeAndOnlyThenChanged) {
    EXPECT_EQ(testkit::call("usage_set_enabled", {{"enabled", false}}), commands::Answer(Json{{"enabled", false}}));
    // The exact text matters: two-space indentation and no line end.
    EXPECT_EQ(testkit::read_file(switch_file()), "{\n  \"enabled\": false\n}");
    EXPECT_FALSE(usage::ENABLED);

    files::test_hooks::fail_writes([](const fs::path& p) { return p.filename() == "usage.json"; });
    // The file is written before the switch changes, so a failed write leaves the file, load and
    // ENABLED all still saying off.
    EXPECT_EQ(testkit::refusal(testkit::call("usage_set_enabled", {{"enabled", true}})), "Couldn't save the setting.");
    files::test_hooks::fail_writes(nullptr);
    EXPECT_EQ(testkit::read_file(switch_file()), "{\n  \"enabled\": false\n}") << "a cut file would read as on";
    EXPECT_FALSE(usage::load());
    EXPECT_FALSE(usage::ENABLED);

    const fs::path data = paths::data_dir();
    // With the folder moved away and a plain file in its place, creating the data folder must
    // fail. That is an earlier step than the write, with a message of its own.
    fs::rename(data, testkit::temp_root() / "moved");
    testkit::write_file(data, "not a folder");
    EXPECT_EQ(testkit::refusal(testkit::call("usage_set_enabled", {{"enabled", true}})), "Couldn't create the data folder.");
    EXPECT_FALSE(usage::ENABLED);
    // The plain file has to go before the folder can be moved back to its name; the save below
    // needs the folder there.
    fs::remove(data);
    fs::rename(testkit::temp_root() / "moved", data);

    EXPECT_EQ(testkit::call("usage_set_enabled", {{"enabled", true}}), commands::Answer(Json{{"enabled", true}}));
    EXPECT_TRUE(usage::ENABLED);
    EXPECT_TRUE(usage::load());
}

// ---------------------------------------------------------------------------------------------
// The body

TEST_F(Usage, BodiesHaveTheirNineKeysInByteOrder) {
    testkit::write_file(id_file(), USAGE_ID);
    usage::SESSION_START = USAGE_NOW - 5000;
    // Comparing the dumped text checks the key order and the lack of spaces as well as the values.
    // Without a game, the four keys that describe one are null, not left out.
    EXPECT_EQ(usage::body("launcher").dump(),
              R"({"gameStart":null,"id":"0123456789abcdef0123456789abcdef","launcherVersion":"0.7.32","mc":null,)"
              R"("modVersion":null,"os":"linux","server":null,"sessionStart":1893455995000,"state":"launcher"})");

    const fs::path instance = paths::instance_dir("1.21.1@my-pack");
    // The spaces and line end around the version, and those around the server below, must be
    // trimmed off before they are sent.
    testkit::write_file(instance / ".quarven-installed", " 2.3.0+mc1.21.1\n");
    testkit::write_file(instance / "quarven" / "presence.json",
                        fmt::format(R"({{"updated": {}, "server": " play.example.org ", "other": 1}})", USAGE_NOW - 60'000));
    // The part of the key before "@" becomes "mc". The start is 90 s before the clock:
    // 1893456000000 - 90000 = 1893455910000, as the body shows.
    usage_game("1.21.1@my-pack", USAGE_NOW - 90'000);
    // The argument is "launcher", yet the state comes out as "game": a running game overrides it.
    EXPECT_EQ(usage::body("launcher").dump(),
              R"({"gameStart":1893455910000,"id":"0123456789abcdef0123456789abcdef","launcherVersion":"0.7.32",)"
              R"("mc":"1.21.1","modVersion":"2.3.0+mc1.21.1","os":"linux","server":"play.example.org",)"
              R"("sessionStart":1893455995000,"state":"game"})");
    // "closed" is not overridden. The same game is still set as running, but its fields are all
    // null again, while the session start stays.
    EXPECT_EQ(usage::body("closed").dump(),
              R"({"gameStart":null,"id":"0123456789abcdef0123456789abcdef","launcherVersion":"0.7.32","mc":null,)"
              R"("modVersion":null,"os":"linux","server":null,"sessionStart":1893455995000,"state":"closed"})");

    // A game without a start time, without its files, and a key without "@".
    usage_game("1.20.4", 0);
    // Parsed this time, as only these four values matter here.
    const Json plain = jsonutil::parse(usage::body("launcher").dump());
    EXPECT_EQ(plain["mc"], "1.20.4");
    EXPECT_EQ(plain["gameStart"], nullptr);
    EXPECT_EQ(plain["modVersion"], nullptr);
    EXPECT_EQ(plain["server"], nullptr);
}

TEST_F(Usage, TheMarkerGivesTheModVersionOnlyWhenShortAndPlain) {
    const fs::path marker = paths::instance_dir("1.21.1") / ".quarven-installed";
    usage_game("1.21.1", USAGE_NOW);
    const std::string forty(40, '7');
    // After trimming, 40 characters pass and 41 do not. Letters, digits, ".", "+", "_" and "-" are
    // accepted; an inner space, a slash or a non-ASCII letter makes the whole value null. The size
    // limit applies before trimming: 3 + 65533 bytes is exactly 64 KiB and gives "1.0", while one
    // more space gives null.
    const std::pair<std::optional<std::string>, Json> cases[] = {
        {forty, forty},
        {forty + "7", nullptr},
        {"   \n", nullptr},
        {"1.0+fabric_x-2", "1.0+fabric_x-2"},
        {"1.0 beta", nullptr},
        {"1.0/..", nullptr},
        {"\xC3\xA9" "1.0", nullptr},
        {std::nullopt, nullptr},
        // The game writes it: more than 64 KiB counts as unreadable.
        {"1.0" + std::string(64 * 1024 - 3, ' '), "1.0"},
        {"1.0" + std::string(64 * 1024 - 2, ' '), nullptr},
    };
    for (const auto& [text, expected] : cases) {
        fs::remove(marker);
        if (text) testkit::write_file(marker, *text);
        // Cut to 50 characters, so that a failure in the padded rows does not print 64 KiB.
        EXPECT_EQ(usage::body("launcher")["modVersion"], expected) << text.value_or("(missing)").substr(0, 50);
    }
}

TEST_F(Usage, PresenceNamesTheServerOnlyWhenFreshAndValid) {
    const fs::path presence = paths::instance_dir("1.21.1@pvp") / "quarven" / "presence.json";
    usage_game("1.21.1@pvp", USAGE_NOW);
    // The server is passed as raw JSON, quotes included, which lets a row put in a number or
    // escaped white space.
    const auto at = [](std::int64_t offset_ms, const std::string& server = "\"mc.example.org\"") {
        return fmt::format(R"({{"updated": {}, "server": {}}})", USAGE_NOW + offset_ms, server);
    };
    // The age counts in both directions: 180 s behind is still fresh, 179 s ahead is too, and 240
    // s either way is not. "updated" must be a whole number that fits 64 signed bits, so
    // 9223372036854775808, which is 2^63, is refused. -2^63 does fit, but subtracting it from the
    // present time would overflow, so it must be turned down without that sum.
    const std::pair<std::string, Json> cases[] = {
        {at(-60'000), "mc.example.org"},
        {at(-179'000), "mc.example.org"},
        {at(-180'000), "mc.example.org"},
        {at(179'000), "mc.example.org"},
        {at(-240'000), nullptr},
        {at(240'000), nullptr},
        {at(-60'000, "\"\\t  play.example.org:25566 \\n\""), "play.example.org:25566"},
        {at(-60'000, "\"[::1]:25565\""), "[::1]:25565"},
        {at(-60'000, "\"-x\""), nullptr},
        {at(-60'000, "\"a b\""), nullptr},
        {at(-60'000, "\"\""), nullptr},
        {at(-60'000, "42"), nullptr},
        {fmt::format(R"({{"updated": {}.5, "server": "mc.example.org"}})", USAGE_NOW - 1000), nullptr},
        {R"({"updated": 9223372036854775808, "server": "mc.example.org"})", nullptr},
        {R"({"updated": -9223372036854775808, "server": "mc.example.org"})", nullptr},
        {fmt::format(R"({{"updated": "{}", "server": "mc.example.org"}})", USAGE_NOW), nullptr},
        {R"({"server": "mc.example.org"})", nullptr},
        {"[1, 2]", nullptr},
        {"{\"updated\": ", nullptr},
        {at(-60'000) + std::string(64 * 1024, ' '), nullptr},
    };
    for (const auto& [text, expected] : cases) {
        testkit::write_file(presence, text);
        EXPECT_EQ(usage::body("launcher")["server"], expected) << text.substr(0, 80);
    }
}

// ---------------------------------------------------------------------------------------------
// The loop, in fake time

// The heartbeat task on a FakeSleep, with its own send limit; each heartbeat's fake time is
// noted as it arrives.
struct UsageLoop {
    testkit::FakeClock clock;
    testkit::FakeSleep sleep{clock};
    tasks::Cancel exit;
    // Declared before the two members below, but started only in the constructor's body, when all
    // of them exist.
    std::thread loop;
    // Shared with the service's handler, which belongs to the fixture's service and can outlast
    // this object, for instance while a reply is still held at a gate.
    std::shared_ptr<std::vector<timing::Steady::duration>> arrivals = std::make_shared<std::vector<timing::Steady::duration>>();
    std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();

    // The reply function gets the heartbeat's number, counted from 1; without one, each heartbeat
    // is answered with 204.
    explicit UsageLoop(fake::LauncherService& service, std::function<fake::Reply(std::size_t)> reply = {},
                       std::chrono::milliseconds send_limit = 10s) {
        service.server.on("POST", "/v1/presence", [clock = clock, arrivals = arrivals, m = m, reply](const fake::Request&) {
            std::size_t n;
            {
                // The lock ends before the reply is made, because a reply may block at a gate and
                // at() needs the same lock meanwhile.
                std::lock_guard lock(*m);
                arrivals->push_back(clock.now()().time_since_epoch());
                n = arrivals->size();
            }
            return reply ? reply(n) : fake::Reply::status_only(204);
        });
        // Held at its first wait until the test's first run_to: started free, it could pass it.
        sleep.stop_at(timing::Steady::duration::zero());
        // Started last, once the handler is registered and the stop at zero is set, so that no
        // heartbeat can go out before it would be noted.
        loop = std::thread([this, send_limit] { usage::heartbeat(usage::LoopWaits{sleep.sleep(), clock.now(), exit, send_limit}); });
    }
    ~UsageLoop() {
        // Cancelled before the sleep is released: a loop let go first could carry on in fake time.
        // The join comes last, as the thread uses this object's members.
        exit.cancel();
        sleep.release();
        loop.join();
    }
    std::vector<timing::Steady::duration> at() const {
        // Returns a copy made under the lock, since the service's thread may add to the list at
        // any time.
        std::lock_guard lock(*m);
        return *arrivals;
    }
};

using Times = std::vector<timing::Steady::duration>;

// The first heartbeat goes at 3 s and the next is due 120 s later, so nothing may have arrived by
// 122 s. Running on to 250 s passes 123 s and 243 s.
TEST_F(Usage, TheLoopSendsAtThreeSecondsThenAtTheFirstCheckTwoMinutesOn) {
    UsageLoop loop(service);
    ASSERT_TRUE(loop.sleep.run_to(2s));
    EXPECT_EQ(loop.at(), Times{});
    ASSERT_TRUE(loop.sleep.run_to(3s));
    EXPECT_EQ(loop.at(), Times{3s});
    ASSERT_TRUE(loop.sleep.run_to(122s));
    EXPECT_EQ(loop.at(), Times{3s});
    ASSERT_TRUE(loop.sleep.run_to(250s));
    EXPECT_EQ(loop.at(), (Times{3s, 123s, 243s}));

    const auto sent = service.heartbeats();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& r : sent) {
        EXPECT_EQ(r.header("X-Quarven"), "1");
        // An empty header here means none was sent: the heartbeat carries no sign-in.
        EXPECT_EQ(r.header("Authorization"), "");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(jsonutil::parse(r.body)["state"], "launcher");
    }
}

// A change of state does not wait for the two minutes. The game set at 10 s is told at 13 s, and
// its end at 20 s is told at 23 s; the next regular heartbeat would have come only at 123 s.
TEST_F(Usage, AGamesStartAndEndAreEachToldAtTheNextCheck) {
    UsageLoop loop(service);
    ASSERT_TRUE(loop.sleep.run_to(10s));
    usage_game("1.21.1@my-pack", USAGE_NOW);
    ASSERT_TRUE(loop.sleep.run_to(20s));
    usage_no_game();
    ASSERT_TRUE(loop.sleep.run_to(30s));
    EXPECT_EQ(loop.at(), (Times{3s, 13s, 23s}));
    EXPECT_EQ(states(), (std::vector<Json>{"launcher", "game", "launcher"}));
    EXPECT_EQ(jsonutil::parse(service.heartbeats()[1].body)["mc"], "1.21.1");
}

TEST_F(Usage, OffSendsNothingAndOnAgainSendsAtTheNextCheck) {
    UsageLoop loop(service);
    ASSERT_TRUE(loop.sleep.run_to(3s));
    usage::set_enabled(false);
    ASSERT_TRUE(loop.sleep.run_to(300s));
    usage_game("1.21.1", USAGE_NOW);  // a start while off: nothing either
    // Heartbeats would have been due at 123 s and 243 s, and the game's start would have called
    // for one more; none of them may arrive.
    ASSERT_TRUE(loop.sleep.run_to(320s));
    EXPECT_EQ(loop.at(), Times{3s});

    usage::set_enabled(true);
    // Switched on at 320 s, so it sends at 323 s, and nothing is sent to make up for the time it
    // was off.
    ASSERT_TRUE(loop.sleep.run_to(325s));
    EXPECT_EQ(loop.at(), (Times{3s, 323s}));
    // Off and on within seconds of a heartbeat: sent again all the same.
    usage::set_enabled(false);
    ASSERT_TRUE(loop.sleep.run_to(328s));
    usage::set_enabled(true);
    // The last heartbeat was at 323 s, so the usual one would be due at 443 s. Turning the switch
    // off and on makes it due at 333 s instead.
    ASSERT_TRUE(loop.sleep.run_to(333s));
    EXPECT_EQ(loop.at(), (Times{3s, 323s, 333s}));
}

// The first heartbeat gets a 500 and the second gets no answer within the limit. Neither is
// repeated early nor shifts the later ones: the times are the same as in an undisturbed run.
TEST_F(Usage, AFailedOrUnansweredHeartbeatDoesntStopTheLoop) {
    auto gate = std::make_shared<fake::Gate>();
    UsageLoop loop(service, [gate](std::size_t n) {
        if (n == 1) return fake::Reply::json({{"error", "boom"}}, 500);
        if (n == 2) gate->pass();  // held past the send limit
        return fake::Reply::status_only(204);
    }, 1s);
    ASSERT_TRUE(loop.sleep.run_to(250s));
    EXPECT_EQ(loop.at(), (Times{3s, 123s, 243s}));
    // Lets the held handler finish, so that the service is not left with a request in progress
    // when it is taken down.
    gate->open();
}

// ---------------------------------------------------------------------------------------------
// Start and the closing heartbeat

TEST_F(Usage, AFirstStartMakesTheIdAndItsFirstHeartbeatCarriesIt) {
    testkit::FakeClock clock;
    testkit::FakeSleep sleep{clock};
    tasks::Cancel exit;
    // Set before usage::start, which begins the loop itself and takes its waits from here.
    usage::test_hooks::set_loop_waits(usage::LoopWaits{sleep.sleep(), clock.now(), exit});
    // A first start has no data folder at all, so the identifier's file can only exist later if
    // the folder was made again.
    fs::remove_all(paths::data_dir());
    usage::start();
    EXPECT_EQ(usage::SESSION_START, USAGE_NOW);
    ASSERT_TRUE(sleep.run_to(3s));
    exit.cancel();
    sleep.release();
    // The test has no thread of its own to join here. It must wait until the loop has ended,
    // because the clock and sleep the loop uses are destroyed when this body returns.
    ASSERT_TRUE(testkit::eventually([] { return usage::test_hooks::running_loops() == 0; }));

    const auto sent = service.heartbeats();
    ASSERT_EQ(sent.size(), 1u);
    const Json body = jsonutil::parse(sent[0].body);
    EXPECT_TRUE(usage_hex32(testkit::read_file(id_file())));
    // The file and the heartbeat must agree; otherwise the next start would report another
    // installation.
    EXPECT_EQ(body["id"], testkit::read_file(id_file()));
    EXPECT_EQ(body["sessionStart"], USAGE_NOW);
}

TEST_F(Usage, SwitchedOffInTheFileNeitherTheLoopNorTheExitSends) {
    testkit::FakeClock clock;
    testkit::FakeSleep sleep{clock};
    tasks::Cancel exit;
    usage::test_hooks::set_loop_waits(usage::LoopWaits{sleep.sleep(), clock.now(), exit});
    // SetUp left ENABLED true, so only reading this file during the start can turn it off.
    testkit::write_file(switch_file(), "{\"enabled\": false}");
    usage::start();
    EXPECT_FALSE(usage::ENABLED);
    // Long enough for the heartbeats at 3, 123, 243 and 363 s, had reporting been on.
    ASSERT_TRUE(sleep.run_to(400s));
    usage_game("1.21.1", USAGE_NOW);
    ASSERT_TRUE(sleep.run_to(410s));
    // The start did set the session's beginning, so it is the switch alone that must hold this one
    // back.
    usage::send_closed();
    exit.cancel();
    sleep.release();
    ASSERT_TRUE(testkit::eventually([] { return usage::test_hooks::running_loops() == 0; }));
    EXPECT_EQ(service.heartbeats().size(), 0u);
}

// Both conditions are tried one by one, with the other met: first no session start while reporting
// is on, then a session start with reporting off.
TEST_F(Usage, TheClosingHeartbeatGoesOnlyAfterAStartWithReportingOn) {
    testkit::write_file(id_file(), USAGE_ID);
    usage::send_closed();  // never started
    usage::SESSION_START = USAGE_NOW;
    usage::ENABLED = false;
    usage::send_closed();
    EXPECT_EQ(service.heartbeats().size(), 0u);

    usage::ENABLED = true;
    usage_game("1.21.1@my-pack", USAGE_NOW);  // still running at exit
    usage::send_closed();
    const auto sent = service.heartbeats();
    ASSERT_EQ(sent.size(), 1u);
    // The game set above is still running, yet the closing body names none, so the service is not
    // told of a game after the launcher has gone.
    EXPECT_EQ(sent[0].body,
              R"({"gameStart":null,"id":"0123456789abcdef0123456789abcdef","launcherVersion":"0.7.32","mc":null,)"
              R"("modVersion":null,"os":"linux","server":null,"sessionStart":1893456000000,"state":"closed"})");
    EXPECT_EQ(sent[0].header("X-Quarven"), "1");
    EXPECT_EQ(sent[0].header("Authorization"), "");
}

TEST_F(Usage, AnUnansweredClosingHeartbeatIsLeftAfterThreeSeconds) {
    auto gate = std::make_shared<fake::Gate>();
    // Replaces the fake's usual answer with one that waits at the gate, so the request arrives but
    // gets no reply.
    service.server.on("POST", "/v1/presence", [gate](const fake::Request&) {
        gate->pass();
        return fake::Reply::status_only(204);
    });
    usage::SESSION_START = USAGE_NOW;
    // Measured on the real clock, as the closing heartbeat does not go through the loop's fake
    // waits.
    const auto begun = std::chrono::steady_clock::now();
    usage::send_closed();
    const auto took = std::chrono::steady_clock::now() - begun;
    // Opened before the checks, so that a failing one cannot leave the handler stuck.
    gate->open();
    // Shows that the request did reach the service, so the time was spent waiting for its answer.
    EXPECT_TRUE(gate->arrived(1));
    // Three seconds with a little room below for timer rounding and more above for a slow machine.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 4500ms);
}

// ---------------------------------------------------------------------------------------------
// The running program

TEST_F(Usage, TheRunningLauncherSendsItsHeartbeatsAndTheClosingOneAtExit) {
    // From here on real time counts: the program is a process of its own, and the fake clocks and
    // hooks of this one do not reach it.
    timing::set_wall_clock({});
    testkit::Process app({QUARVEN_LAUNCHER_EXE, "--browser"});  // the fake's address is in the environment
    ASSERT_TRUE(testkit::eventually([&] { return app.out().find("running") != std::string::npos; }, 20s)) << app.err();
    // The first heartbeat is due three seconds after the start, so ten leave room for a slow
    // machine.
    ASSERT_TRUE(testkit::eventually([&] { return !service.heartbeats().empty(); }, 10s));
    app.signal(SIGTERM);
    // Exit code 0 shows that the signal led to an orderly exit, not to a killed process. The
    // states are read only after it, when the closing heartbeat must have arrived.
    EXPECT_EQ(app.wait(10s), 0);
    const auto found = states();
    // At least two, not exactly two, so only the first and last are checked.
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found.front(), "launcher");
    EXPECT_EQ(found.back(), "closed");
    const Json first = jsonutil::parse(service.heartbeats().front().body);
    // The program uses the same data folder as this test, so the file it wrote can be read here
    // and compared with what it sent.
    EXPECT_EQ(first["id"], testkit::read_file(id_file()));
}

}  // namespace
