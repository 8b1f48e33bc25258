// The presence thread against a Discord fake on the test's runtime folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "desktop/discord.hpp"
#include "support/calls.hpp"
#include "support/discord_fake.hpp"
#include "support/log_lines.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
using Frames = std::vector<testkit::DiscordFake::Frame>;

// Nineteen digits, the form the application id must have for the thread to connect at all.
constexpr const char* WORKER_APP_ID = "1234567890123456789";
// Long enough that only a wake-up can explain what happens within a test.
constexpr auto WORKER_FOREVER = std::chrono::milliseconds(10min);

// The kinds of frame used here are 0 for the handshake, 1 for a command and 2 for the goodbye.
std::size_t worker_count(const Frames& frames, std::uint32_t op) {
    std::size_t n = 0;
    for (const auto& f : frames) n += f.op == op;
    return n;
}

// The SET_ACTIVITY frames with their activity: a shown one, or null for a clear.
std::vector<Json> worker_activities(const Frames& frames) {
    std::vector<Json> out;
    // The frames are const, so reading a key doesn't add it: a command frame must really have
    // "args" and "activity" here.
    for (const auto& f : frames)
        if (f.op == 1) out.push_back(f.body["args"]["activity"]);
    return out;
}

class DiscordWorker : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QUARVEN_DISCORD_APP_ID", WORKER_APP_ID, 1);
        ::unsetenv("QUARVEN_URL_QUARVEN_SITE");
        discord::test_hooks::reset();
    }
    void TearDown() override {
        // The thread has to be gone before the state it works from is reset.
        discord::test_hooks::stop_threads();
        discord::test_hooks::reset();
        ::unsetenv("QUARVEN_DISCORD_APP_ID");
    }
    static void start(std::chrono::milliseconds refresh, std::chrono::milliseconds idle = WORKER_FOREVER) {
        // Set before init(), so the thread uses these times from its first wait and not the real
        // ones.
        discord::test_hooks::set_waits(refresh, idle);
        discord::init();
    }
    // Waits until `n` activities were shown (in all).
    static bool shown(const testkit::DiscordFake& fake, std::size_t n) {
        return fake.wait_for([n](const Frames& f) {
            std::size_t k = 0;
            // Clears are null and don't count, so after an off and on the second activity is the
            // one shown again.
            for (const auto& a : worker_activities(f)) k += !a.is_null();
            return k >= n;
        });
    }
};

// What Discord is expected to get whenever the launcher is shown, whatever the page has told.
const Json WORKER_ACTIVITY = {{"details", "In the launcher"},
                              {"assets", {{"large_image", "logo"}, {"large_text", "Quarven"}}},
                              {"buttons", Json::array({{{"label", "Get Quarven"}, {"url", "https://quarven.net"}}})}};

TEST_F(DiscordWorker, HandshakeAndActivityFramesAreExact) {
    testkit::DiscordFake fake;
    // With no refresh due during the test, each frame after the first two must come from a change.
    start(WORKER_FOREVER);
    ASSERT_TRUE(shown(fake, 1));
    const Frames frames = fake.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].op, 0u);
    EXPECT_EQ(frames[0].body, (Json{{"v", 1}, {"client_id", WORKER_APP_ID}}));
    EXPECT_EQ(frames[1].op, 1u);
    Json command = frames[1].body;
    ASSERT_TRUE(command["nonce"].is_string() && !command["nonce"].get<std::string>().empty()) << command;
    // The nonce may be any non-empty string, so it is checked by itself and taken out before the
    // exact comparison.
    command.erase("nonce");
    EXPECT_EQ(command, (Json{{"cmd", "SET_ACTIVITY"}, {"args", {{"pid", ::getpid()}, {"activity", WORKER_ACTIVITY}}}}));
    EXPECT_EQ(frames[1].body.size(), 3u);
    EXPECT_EQ(frames.size(), 2u) << "nothing more until a change or the refresh";

    // The page's details never reach Discord; only the fixed texts do.
    discord::set_presence(discord::Presence{.server = "secret.example.org", .startedAt = 5});
    // The new server is a change and wakes the thread, which sends the same fixed activity a
    // second time.
    ASSERT_TRUE(shown(fake, 2));
    EXPECT_EQ(worker_activities(fake.frames()).back(), WORKER_ACTIVITY);
}

TEST_F(DiscordWorker, DiscordStartedLaterIsFoundAtTheNextRefreshWithoutALogLine) {
    start(20ms);
    std::this_thread::sleep_for(100ms);  // a few failed refreshes
    // Starts only after several refreshes have found no socket, which the thread must get through
    // without giving up and without logging.
    testkit::DiscordFake fake;
    ASSERT_TRUE(shown(fake, 1));
    EXPECT_EQ(fake.connections(), 1);
    EXPECT_EQ(testkit::log_text(), "");
}

TEST_F(DiscordWorker, AGameOrNothingClearsAndClosesAndTheLauncherShowsAgainAtOnce) {
    testkit::DiscordFake fake;
    start(WORKER_FOREVER);
    ASSERT_TRUE(shown(fake, 1));

    const Json game = {{"mc", "1.21.1"}, {"server", "mc.example.org"}, {"startedAt", 1700000000000}};
    // Two ways to have nothing to show: a running game and no presence at all. Both must end the
    // connection in the same way.
    for (const Json& gone : {game, Json(nullptr)}) {
        // Hangups add up over the rounds, so each round counts from its own start.
        const int hangups = fake.hangups();
        ASSERT_EQ(testkit::call("discord_presence", {{"presence", gone}}), commands::Answer(Json(nullptr)));
        ASSERT_TRUE(fake.wait_for([](const Frames& f) { return !f.empty() && f.back().op == 2; })) << gone;
        const Frames frames = fake.frames();
        ASSERT_GE(frames.size(), 2u);
        // The clear comes just before the goodbye, so the old activity is taken down by a command
        // and not only by the lost connection.
        EXPECT_EQ(frames[frames.size() - 2].body["args"], (Json{{"pid", ::getpid()}, {"activity", nullptr}})) << gone;
        // Waited for separately, as the fake may notice the closed socket a little after it has
        // the last frame.
        ASSERT_TRUE(testkit::eventually([&] { return fake.hangups() == hangups + 1; }));

        ASSERT_EQ(testkit::call("discord_presence", {{"presence", {{"mc", nullptr}}}}), commands::Answer(Json(nullptr)));
        ASSERT_TRUE(fake.wait_for([](const Frames& f) { return f.back().op == 1 && !f.back().body["args"]["activity"].is_null(); }))
            << "shown again at once, on a new connection";
    }
    // One connection at the start and one more for each of the two rounds.
    EXPECT_EQ(fake.connections(), 3);
}

TEST_F(DiscordWorker, TheSameRecordSendsNothingUntilTheRefreshWhichRepeatsIt) {
    testkit::DiscordFake fake;
    start(500ms);
    ASSERT_TRUE(shown(fake, 1));
    const auto generation = discord::test_hooks::wish().generation;
    // The object and the array of nulls below both mean the launcher, which is already the wish,
    // so neither steps the generation nor wakes the thread.
    ASSERT_EQ(testkit::call("discord_presence", {{"presence", {{"mc", nullptr}}}}), commands::Answer(Json(nullptr)));
    ASSERT_EQ(testkit::call("discord_presence", {{"presence", Json::array({nullptr, nullptr, nullptr})}}),
              commands::Answer(Json(nullptr)));
    EXPECT_EQ(discord::test_hooks::wish().generation, generation);
    // Well within the refresh time of 500 ms, yet long enough for a send that a wake-up would
    // cause.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(worker_count(fake.frames(), 1), 1u) << "no send before the refresh";

    // The first activity and two refreshes, about a second in all, over the same connection.
    ASSERT_TRUE(shown(fake, 3)) << "sent again at every refresh";
    EXPECT_EQ(fake.connections(), 1);
    for (const auto& a : worker_activities(fake.frames())) EXPECT_EQ(a, WORKER_ACTIVITY);
}

TEST_F(DiscordWorker, ABrokenConnectionIsMadeAgainAtTheNextRefresh) {
    testkit::DiscordFake fake;
    // The first connection gets no further than its handshake, so the activity waited for below
    // must come over the second.
    fake.close_after_handshake(1);
    start(30ms);
    ASSERT_TRUE(shown(fake, 1));
    EXPECT_EQ(fake.connections(), 2);

    // Discord quits and comes back.
    fake.stop();
    fake.start();
    // Looks for a command on connection 3 instead of counting activities, since connection 2 may
    // have had any number of refreshes before it was stopped.
    ASSERT_TRUE(fake.wait_for([](const Frames& f) {
        return std::any_of(f.begin(), f.end(), [](const auto& x) { return x.op == 1 && x.connection == 3; });
    }));
    EXPECT_EQ(fake.connections(), 3);
}

TEST_F(DiscordWorker, TheSwitchClearsAndClosesAtOnceAndShowsAgainAtOnce) {
    testkit::DiscordFake fake;
    start(WORKER_FOREVER);
    ASSERT_TRUE(shown(fake, 1));

    ASSERT_EQ(testkit::call("discord_set_enabled", {{"enabled", false}}), commands::Answer(Json{{"enabled", false}}));
    // No refresh is due for ten minutes, so the goodbye can only come from the switch waking the
    // thread.
    ASSERT_TRUE(fake.wait_for([](const Frames& f) { return f.back().op == 2; }));
    EXPECT_TRUE(worker_activities(fake.frames()).back().is_null());
    ASSERT_TRUE(testkit::eventually([&] { return fake.hangups() == 1; }));

    ASSERT_EQ(testkit::call("discord_set_enabled", {{"enabled", true}}), commands::Answer(Json{{"enabled", true}}));
    ASSERT_TRUE(shown(fake, 2));
    EXPECT_EQ(fake.connections(), 2);
}

TEST_F(DiscordWorker, OnlyASocketOfThisUserIsUsed) {
    // Each round puts something unusable at the first socket name and a good fake at the next, so
    // the search has to pass over the one and go on to the other.
    for (const bool plain_file : {true, false}) {
        SCOPED_TRACE(plain_file ? "a plain file at -0" : "a socket of another user at -0");
        std::optional<testkit::DiscordFake> other;
        const auto zero = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "discord-ipc-0";
        if (plain_file) {
            testkit::write_file(zero, "not a socket");
        } else {
            other.emplace(0);
            // Giving a file to another user takes root rights; without them the test stops here
            // instead of passing for the wrong reason.
            ASSERT_EQ(::chown(zero.c_str(), 65534, 65534), 0);
        }
        testkit::DiscordFake fake(1);
        start(WORKER_FOREVER);
        ASSERT_TRUE(shown(fake, 1));
        if (other) {
            // The socket was passed over because of its owner, without even a try to connect.
            EXPECT_EQ(other->connections(), 0);
        }
        // A second init() alone starts no new thread, so each round ends the old one and resets.
        discord::test_hooks::stop_threads();
        discord::test_hooks::reset();
        other.reset();
        std::filesystem::remove(zero);
    }
}

TEST_F(DiscordWorker, AnAnnouncedReplyOverTheLimitClosesTheConnection) {
    testkit::DiscordFake fake;
    // This is 2,147,483,648, which read as a signed 32-bit number is negative: a signed comparison
    // with the limit would let it through.
    fake.announce_reply_length(0x80000000u);
    start(30ms);
    // Two commands, because the first is sent before its bad reply is read. The second needs a new
    // connection.
    ASSERT_TRUE(fake.wait_for([](const Frames& f) { return worker_count(f, 1) >= 2; }));
    EXPECT_GE(fake.connections(), 2) << "each refresh connects anew";
    ASSERT_TRUE(testkit::eventually([&] { return fake.hangups() >= 1; }));
    EXPECT_EQ(worker_count(fake.frames(), 2), 0u) << "dropped, not said goodbye to";
}

TEST_F(DiscordWorker, AnUnusableApplicationIdNeverConnectsAndSaysSoOnce) {
    // No id, twenty digits, and nineteen characters of which the last is a letter: both the length
    // and the characters are checked.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Discord presence stays off: no Discord application id is set"},
        {"12345678901234567890", "Discord presence stays off: the Discord application id isn't 19 digits"},
        {"123456789012345678x", "Discord presence stays off: the Discord application id isn't 19 digits"},
    };
    testkit::DiscordFake fake;
    for (const auto& [id, line] : cases) {
        ::setenv("QUARVEN_DISCORD_APP_ID", id, 1);
        if (discord::app_id()) continue;  // built with an identifier: the empty override means that one
        ::setenv("QUARVEN_DISCORD_APP_ID", id, 1);
        // Each case starts with an empty log, so the count below is of its own lines.
        std::filesystem::remove(paths::log_file());
        start(5ms);
        ASSERT_TRUE(testkit::eventually([&] { return testkit::log_text().find(line) != std::string::npos; })) << id;
        std::this_thread::sleep_for(50ms);  // several refreshes
        // Some ten refreshes of 5 ms have gone by, and the reason was still written once.
        EXPECT_EQ(testkit::count_of(testkit::log_text(), "Discord presence"), 1u) << id;
        discord::test_hooks::stop_threads();
        discord::test_hooks::reset();
    }
    EXPECT_EQ(fake.connections(), 0);
}

// The names of this process's threads.
std::vector<std::string> worker_thread_names() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        if (auto name = files::try_read(entry.path() / "comm")) out.push_back(*name);  // gone meanwhile: skipped
    return out;
}

TEST_F(DiscordWorker, InitStartsOneNamedThreadOnceAndAFailedStartIsLogged) {
    const auto named = [] {
        const auto names = worker_thread_names();
        // The kernel's comm file ends with a newline, so the cut name is compared with one.
        return std::count(names.begin(), names.end(), "discord-presenc\n");  // Linux keeps 15 characters
    };
    start(WORKER_FOREVER);
    discord::init();
    ASSERT_TRUE(testkit::eventually([&] { return named() >= 1; }));
    // Gives a second thread, had the repeated init() started one, time to appear under its name
    // before the exact count.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(named(), 1);
    discord::test_hooks::stop_threads();
    // The thread may still be listed for a moment after it has been stopped.
    ASSERT_TRUE(testkit::eventually([&] { return named() == 0; }));
    EXPECT_EQ(testkit::log_text(), "");

    // Forgets that init() has run, so that the next call tries to start a thread again and meets
    // the failure set below.
    discord::test_hooks::reset();
    discord::test_hooks::fail_thread_start(true);
    discord::init();
    // The "] " ties the message to the end of the log line's prefix without fixing the prefix
    // itself. Error 11 is EAGAIN, which Linux gives when it can't create a thread.
    EXPECT_NE(testkit::log_text().find("] Discord presence thread didn't start: Resource temporarily unavailable (os error 11)\n"),
              std::string::npos)
        << testkit::log_text();
    EXPECT_EQ(named(), 0);
    // The commands still answer.
    EXPECT_EQ(testkit::call("discord_set_enabled", {{"enabled", false}}), commands::Answer(Json{{"enabled", false}}));
    // The switch is saved and read without the thread, so a failed start costs the presence and
    // not the settings.
    EXPECT_EQ(testkit::call("discord_settings"), commands::Answer(Json{{"enabled", false}}));
    EXPECT_EQ(testkit::call("discord_presence", {{"presence", nullptr}}), commands::Answer(Json(nullptr)));
}

}  // namespace

namespace {

TEST(DiscordClient, AReplyThatStopsHalfWayCountsAsBrokenWithinTheLimit) {
    testkit::DiscordFake fake;
    fake.announce_reply_length(10);  // a header, and the ten bytes never come
    discord::Client client(WORKER_APP_ID, std::chrono::milliseconds(50));
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.set_activity(discord::activity()));
    const auto began = std::chrono::steady_clock::now();
    // The header arrives and the rest never does, so it is the 50 ms limit that must end the wait.
    EXPECT_FALSE(client.receive());
    // Far above the 50 ms, so a slow machine passes while a wait without end doesn't.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    // Half a reply leaves the stream at an unknown place, so the client drops the connection
    // instead of going on to read from it.
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(testkit::eventually([&] { return fake.hangups() == 1; }));
}

}  // namespace

namespace {

using testkit::ScopedEnv;

TEST(DiscordClient, SocketsAreLookedForInTheFlatpakSnapAndTemporaryFolders) {
    const std::vector<std::string> flavours = {"", "/app/com.discordapp.Discord", "/snap.discord"};
    // Keeps the order of the search: for each base the plain folder, then Flatpak's, then Snap's,
    // before the next base.
    const auto under = [&](const std::vector<std::string>& bases) {
        std::vector<std::string> out;
        for (const auto& base : bases)
            for (const auto& flavour : flavours) out.push_back(base + flavour);
        return out;
    };
    struct Case {
        std::optional<std::string> runtime;
        std::optional<std::string> tmpdir;
        std::vector<std::string> folders;
    };
    // A runtime folder is used alone. Without one, or with an empty one, TMPDIR comes first and
    // /tmp after it; when TMPDIR is /tmp itself, the folder is listed once.
    const Case cases[] = {
        {"/run/user/1000", "/var/tmp", under({"/run/user/1000"})},
        {"", "/var/tmp", under({"/var/tmp", "/tmp"})},
        {std::nullopt, std::nullopt, under({"/tmp"})},
        {std::nullopt, "/tmp", under({"/tmp"})},
    };
    for (const auto& c : cases) {
        const ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        const ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(discord::socket_folders(), c.folders) << c.runtime.value_or("(unset)");
    }

    // Discord as a Flatpak, as a Snap, and with no runtime folder, each found with the same
    // owner check: a link to the socket or another user's socket is passed over.
    const std::filesystem::path run = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path tmp = testkit::temp_root() / "tmp";
    const std::pair<std::filesystem::path, bool> places[] = {
        {run / "app" / "com.discordapp.Discord", true},
        {run / "snap.discord", true},
        {tmp / "snap.discord", false},  // no runtime folder
    };
    for (const auto& [folder, with_runtime] : places) {
        SCOPED_TRACE(folder.string());
        // The last place is searched with the variable unset, since TMPDIR counts only then.
        const ScopedEnv runtime("XDG_RUNTIME_DIR", with_runtime ? std::optional<std::string>(run) : std::nullopt);
        const ScopedEnv tmpdir("TMPDIR", tmp.string());
        testkit::DiscordFake other(folder / "discord-ipc-0");
        ASSERT_EQ(::chown(other.path().c_str(), 65534, 65534), 0);
        testkit::DiscordFake linked(testkit::temp_root() / "elsewhere" / "discord-ipc-0");
        // The socket behind the link belongs to this user and would answer, so the link itself is
        // the only reason to pass it over.
        std::filesystem::create_symlink(linked.path(), folder / "discord-ipc-1");
        // The good socket is at number 7, with nothing at 2 to 6, so the search must also go on
        // past gaps.
        testkit::DiscordFake fake(folder / "discord-ipc-7");
        discord::Client client(WORKER_APP_ID, std::chrono::seconds(5));
        ASSERT_TRUE(client.connect());
        EXPECT_EQ(fake.connections(), 1);
        EXPECT_EQ(other.connections(), 0);
        EXPECT_EQ(linked.connections(), 0);
        client.close();
        // The second place is searched with the same runtime folder as the first, so a link left
        // here would be met again.
        std::filesystem::remove(folder / "discord-ipc-1");
    }
}

}  // namespace
