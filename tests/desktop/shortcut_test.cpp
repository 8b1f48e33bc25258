// Play requests from the command line and a later start, and the desktop-shortcut command.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/handoff_state.hpp"
#include "core/commands.hpp"
#include "core/paths.hpp"
#include "desktop/shortcut.hpp"
#include "instance/mods_record.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"
#include "support/recording_shell.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using shortcut::PlayRequest;

// The pending request is held for the whole process. Taking it empties it, so doing this before
// and after each test keeps one test's request out of the next.
class PlayRequests : public ::testing::Test {
protected:
    void SetUp() override { shortcut::play_request_take(); }
    void TearDown() override { shortcut::play_request_take(); }
};

TEST_F(PlayRequests, ArgumentsFormARequestOnlyWhenTheKeyIsValid) {
    // The two sides of the limit for a server address: 255 characters are kept, 256 are dropped.
    const std::string s256(256, 'a');
    const std::string s255(255, 'a');
    // A bad key discards the whole request, but a bad server only loses the server, so "my host"
    // still starts 1.21.4. Both "--play x" and "--play=x" work, blanks are trimmed, and unknown
    // arguments are skipped. When an option is repeated the last one counts, even if it has no
    // value: "--play 1.21.4 --play" gives no request.
    const struct {
        std::vector<std::string> args;
        std::optional<PlayRequest> want;
    } cases[] = {
        {{"--play=1.21.4"}, PlayRequest{"1.21.4", std::nullopt}},
        {{"--play", "1.21.4"}, PlayRequest{"1.21.4", std::nullopt}},
        {{"--play", "1.21.4", "--server=host:25565"}, PlayRequest{"1.21.4", "host:25565"}},
        {{"--server", "host:25565", "--play", "1.21.4@my-pack"}, PlayRequest{"1.21.4@my-pack", "host:25565"}},
        {{"--play"}, std::nullopt},
        {{"--play", "1.21.4", "--play"}, std::nullopt},
        // "--server" is taken as the play value; it is a well-formed version id, so it stands.
        {{"--play", "--server"}, PlayRequest{"--server", std::nullopt}},
        {{"--play", "  1.21.4 \t", "--server", " [::1]:25565 "}, PlayRequest{"1.21.4", "[::1]:25565"}},
        {{"--play", "1.21.4", "--server="}, PlayRequest{"1.21.4", std::nullopt}},
        {{"--play", "1.21.4", "--server", "my host"}, PlayRequest{"1.21.4", std::nullopt}},
        {{"--play", "1.21.4", "--server", "-host"}, PlayRequest{"1.21.4", std::nullopt}},
        {{"--play", "1.21.4", "--server", s256}, PlayRequest{"1.21.4", std::nullopt}},
        {{"--play", "1.21.4", "--server", s255}, PlayRequest{"1.21.4", s255}},
        {{"--play=1.20", "--play=1.21.4"}, PlayRequest{"1.21.4", std::nullopt}},
        {{"--play=", "--server=a"}, std::nullopt},
        {{"-psn_0_1234", "--browser", "--play", "1.21.4", "extra"}, PlayRequest{"1.21.4", std::nullopt}},
        {{"--play", "../x"}, std::nullopt},
        {{"--play", "1.21@Bad"}, std::nullopt},
        {{"--playx=1.21.4"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The program's path goes in front, as in a real argument list, because the first element
        // is skipped.
        std::vector<std::string> argv{"/opt/quarven"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(shortcut::request_from(argv), c.want) << shown;
    }
    // The program path is never read as an option.
    EXPECT_EQ(shortcut::request_from({"--play=1.21.4"}), std::nullopt);
}

TEST_F(PlayRequests, TheStartRequestIsLoggedAndHeldUntilTakenOnce) {
    auto rec = testkit::RecordingShell::install();
    shortcut::init_from_args({"/opt/quarven", "--play", "1.21.4", "--server", "host:25565"});
    EXPECT_NE(testkit::log_text().find("] Started from a shortcut: play 1.21.4 on host:25565\n"), std::string::npos);
    // This replaces the request before it. Its server is invalid, so the log line ends after the
    // version with no "on" part.
    shortcut::init_from_args({"/opt/quarven", "--play", "1.20.1", "--server", "bad host"});
    EXPECT_NE(testkit::log_text().find("] Started from a shortcut: play 1.20.1\n"), std::string::npos);
    // An invalid key writes no line and also leaves the held request alone, which is why 1.20.1
    // can still be taken below.
    shortcut::init_from_args({"/opt/quarven", "--play", "no/key"});
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Started from a shortcut"), 2u);

    EXPECT_TRUE(rec->log().empty()) << "a start request is never emitted";
    EXPECT_EQ(testkit::call("play_request_take"), commands::Answer(Json{{"mc", "1.20.1"}, {"server", nullptr}}));
    // Taking the request removed it, so asking again must not start the game twice.
    EXPECT_EQ(testkit::call("play_request_take"), commands::Answer(Json(nullptr)));
}

TEST_F(PlayRequests, ASecondStartShowsTheWindowThenStoresAndEmits) {
    auto rec = testkit::RecordingShell::install();
    shortcut::second_start({"/opt/quarven", "--play", "1.21.4", "--server", "host:25565"});
    const auto log = rec->log();
    // The window comes first and the event second, so the player sees the launcher before it acts
    // on the request.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind + " " + log[0].name, "show main");
    EXPECT_EQ(log[1].kind, "event");
    EXPECT_EQ(log[1].name, "launcher://play");
    EXPECT_EQ(log[1].payload.dump(), R"({"mc":"1.21.4","server":"host:25565"})");
    // This line names only the version; the server is left out, unlike in the line for a first
    // start.
    EXPECT_NE(testkit::log_text().find("] Shortcut while running: play 1.21.4\n"), std::string::npos);
    // The request is stored as well as emitted, so it can still be fetched by a page that wasn't
    // listening when the event came.
    EXPECT_EQ(testkit::call("play_request_take"),
              commands::Answer(Json{{"mc", "1.21.4"}, {"server", "host:25565"}}));
    EXPECT_EQ(testkit::call("play_request_take"), commands::Answer(Json(nullptr)));

    rec->clear();
    // A start without a play request only brings the window forward; it sends no event and stores
    // nothing.
    shortcut::second_start({"/opt/quarven"});
    EXPECT_EQ(rec->window_ops(), std::vector<std::string>{"show main"});
    EXPECT_EQ(rec->events("launcher://play").size(), 0u);
    EXPECT_EQ(testkit::call("play_request_take"), commands::Answer(Json(nullptr)));

    rec->clear();
    // Nothing is taken between these two starts. Both events go out, but there is room for one
    // stored request, so the second replaces the first.
    shortcut::second_start({"/opt/quarven", "--play", "1.20.1"});
    shortcut::second_start({"/opt/quarven", "--play=1.21.4@my-pack"});
    EXPECT_EQ(rec->events("launcher://play"),
              (std::vector<Json>{Json{{"mc", "1.20.1"}, {"server", nullptr}},
                                 Json{{"mc", "1.21.4@my-pack"}, {"server", nullptr}}}));
    EXPECT_EQ(testkit::call("play_request_take"), commands::Answer(Json{{"mc", "1.21.4@my-pack"}, {"server", nullptr}}));
    EXPECT_EQ(testkit::call("play_request_take"), commands::Answer(Json(nullptr)));
}

TEST_F(PlayRequests, TheHandOffReachesTheSecondStartOnceStartUpHasRun) {
    // The start step fills the hand-off slot that start-up calls for each later start.
    for (const auto* step : commands::steps(commands::Phase::start))
        if (step->name == "shortcut::init_from_env") step->run();
    // The loop above does nothing if no step has that name, so this stops the test before an empty
    // slot is called.
    ASSERT_TRUE(handoff::SECOND_START);
    auto rec = testkit::RecordingShell::install();
    // Goes through the slot and not straight to second_start, which proves that the two are
    // connected.
    handoff::SECOND_START({"/opt/quarven", "--play", "1.21.4"});
    EXPECT_EQ(rec->events("launcher://play").size(), 1u);
}

// Gives each test its own desktop folder through the XDG user-dirs file. The blank in the folder's
// name checks that the quoted path is read whole.
class Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        desktop_ = testkit::temp_root() / "Desk top";
        fs::create_directories(desktop_);
        // The test run has to set XDG_CONFIG_HOME beforehand, since the path below is built
        // straight from it.
        const char* config = std::getenv("XDG_CONFIG_HOME");
        testkit::write_file(fs::path(config) / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + desktop_.string() + "\"\n");
    }
    fs::path desktop_;
};

TEST_F(Shortcuts, NamesFollowTheKeyTheInstanceAndTheServer) {
    mods::Instance named;
    named.name = "  My Pack ";
    mods::save_instance("1.21.4@my-pack", named);
    // A name of nothing but blanks counts as no name, so the part of the key after "@" is used
    // instead, just as for an instance with no record.
    mods::Instance blank;
    blank.name = "   ";
    mods::save_instance("1.21.4@blank", blank);
    const std::string long_key = std::string(60, '1') + "@pack";
    mods::Instance dotted;
    // Placed so that the cut at 120 characters falls inside the dots. The end of the name then has
    // to be cleaned again after cutting.
    dotted.name = std::string(45, 'x') + ". . ." + std::string(20, 'y');
    mods::save_instance(long_key, dotted);

    // The parts come in the order version, instance, server, and the colon of an address becomes
    // "_". In the last row "Quarven 1.21.4" is 14 characters and the separator 3, which leaves 103
    // of the 130 for the server. The middle dot counts as one character though it takes two bytes.
    const struct {
        std::string mc;
        std::optional<std::string> server;
        std::string want;
    } cases[] = {
        {"1.21.4", std::nullopt, "Quarven 1.21.4"},
        {"1.21.4@my-pack", std::nullopt, "Quarven 1.21.4 · My Pack"},
        {"1.21.4@blank", std::nullopt, "Quarven 1.21.4 · blank"},
        {"1.21.4@missing", std::nullopt, "Quarven 1.21.4 · missing"},
        {"1.21.4", "host:25565", "Quarven 1.21.4 · host_25565"},
        {"1.21.4@my-pack", "host:25565", "Quarven 1.21.4 · My Pack · host_25565"},
        // 8 + 60 + 3 + 45 = 116 characters, then ". . " is cut at 120 and trailing dots and blanks go.
        {long_key, std::nullopt, "Quarven " + std::string(60, '1') + " · " + std::string(45, 'x')},
        {"1.21.4", std::string(130, 'a'), "Quarven 1.21.4 · " + std::string(103, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(shortcut::shortcut_name(c.mc, c.server), c.want) << c.mc;
}

TEST_F(Shortcuts, RefusalsComeInOrderAndNothingIsWritten) {
    const std::string bad_mc = "That doesn't look like a Minecraft version.";
    const std::string bad_server = "That server address doesn't look right.";
    const std::string no_desktop = "Couldn't find your desktop folder.";
    const std::string linux_refusal = "Desktop shortcuts aren't available on Linux yet.";
    // The checks run version, server, desktop folder, system. The first row has a bad version and
    // a bad server and is told about the version. A blank version is refused, while a blank or
    // null server means none, so those rows get as far as the refusal for Linux.
    const struct {
        Json args;
        std::string want;
    } cases[] = {
        {{{"mc", "no/key"}, {"server", "bad host"}}, bad_mc},
        {{{"mc", " "}}, bad_mc},
        {{{"mc", "1.21.4"}, {"server", "bad host"}}, bad_server},
        {{{"mc", "1.21.4"}, {"server", "-host"}}, bad_server},
        {{{"mc", " 1.21.4 "}, {"server", "   "}}, linux_refusal},
        {{{"mc", "1.21.4"}, {"server", nullptr}}, linux_refusal},
        {{{"mc", "1.21.4"}, {"server", " host:25565 "}}, linux_refusal},
        {{{"mc", "1.21.4"}}, linux_refusal},
    };
    for (const auto& c : cases) EXPECT_EQ(testkit::refusal(testkit::call("shortcut_create", c.args)), c.want) << c.args;

    // With the folder gone, a bad server is still reported first, and only a valid request gets
    // the sentence about the desktop.
    fs::remove_all(desktop_);
    EXPECT_EQ(testkit::refusal(testkit::call("shortcut_create", {{"mc", "1.21.4"}, {"server", "a b"}})), bad_server);
    EXPECT_EQ(testkit::refusal(testkit::call("shortcut_create", {{"mc", "1.21.4"}})), no_desktop);

    fs::create_directories(desktop_);
    EXPECT_TRUE(fs::is_empty(desktop_));
    // Refusals go back to the caller alone and leave no line about shortcuts in the log.
    EXPECT_EQ(testkit::log_text().find("shortcut"), std::string::npos) << testkit::log_text();
}

}  // namespace
