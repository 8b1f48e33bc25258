// The tray icon's life, its menu and handlers, and minimizing to it, on the recording shell.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/commands.hpp"
#include "core/settings.hpp"
#include "desktop/tray.hpp"
#include "instance/mods_record.hpp"
#include "launch/launch.hpp"
#include "launch/state.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"
#include "support/recording_shell.hpp"

namespace {

using testkit::RecordingShell;

// Each test gets a newly installed recorder that says it has a tray. The running and busy flags
// and the kill slot belong to the whole process, so they are reset here; a flag left on would
// change the next test's menu and whether an icon is wanted.
class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        rec = RecordingShell::install();
        rec->tray = true;
        launch::RUNNING = false;
        launch::BUSY = false;
    }
    void TearDown() override {
        launch::RUNNING = false;
        launch::BUSY = false;
        // Taking the request empties the slot, so a sender that a test armed and did not fire is
        // not left for the next test's "stop".
        launch::kill_slot::take();
    }
    // Writes both settings at once, so a test that only cares about one still has to state the
    // other.
    static void set(bool to_tray, std::optional<std::string> last) {
        settings::update([&](settings::Settings& s) {
            s.advanced.minimizeToTray = to_tray;
            s.lastVersion = std::move(last);
        });
    }
    // The names of the tray entries in log order, with window and event entries left out, so that
    // a test can compare the icon's whole history exactly.
    std::vector<std::string> tray_ops() const {
        std::vector<std::string> out;
        for (const auto& e : rec->log())
            if (e.kind == "tray") out.push_back(e.name);
        return out;
    }
    Json last_menu() const {
        Json menu;
        for (const auto& e : rec->log())
            if (e.kind == "tray" && e.payload.is_array()) menu = e.payload;
        return menu;
    }
    std::shared_ptr<RecordingShell> rec;
};

// `hidden` is a window that exists but is not shown; `absent` is no window at all. The rows below
// treat them differently when a game runs with the setting off.
enum class TrayWin { visible, minimized, hidden, absent };

// The rule in the table: the setting alone is enough, and without it a running game whose window
// is minimized or hidden is needed. So {false, true, hidden} wants an icon, while {false, true,
// absent} and {false, false, hidden} do not.
TEST_F(Tray, TheIconIsWantedFromTheSettingAndTheGameAndTheWindow) {
    const struct {
        bool to_tray;
        bool running;
        TrayWin win;
        bool wanted;
    } cases[] = {
        {true, false, TrayWin::visible, true},     {true, true, TrayWin::absent, true},
        {false, false, TrayWin::hidden, false},    {false, false, TrayWin::minimized, false},
        {false, true, TrayWin::visible, false},    {false, true, TrayWin::minimized, true},
        {false, true, TrayWin::hidden, true},      {false, true, TrayWin::absent, false},
    };
    for (const auto& c : cases) {
        const std::string name = fmt::format("tray {} running {} window {}", c.to_tray, c.running, int(c.win));
        // A recorder per row starts with no icon and an empty log, so a wanted icon has to show up
        // as "create" on the first sync, not as "menu" and "show".
        rec = RecordingShell::install();
        rec->tray = true;
        rec->window = c.win != TrayWin::absent;
        // A minimized window still counts as visible, and an absent one leaves this flag true as
        // well, so the absent row passes only if the missing window is looked at before its
        // visibility.
        rec->visible = c.win != TrayWin::hidden;
        rec->minimized = c.win == TrayWin::minimized;
        set(c.to_tray, "1.21.4");
        launch::RUNNING = c.running;
        ASSERT_TRUE(tray::sync_now()) << name;
        EXPECT_EQ(tray_ops(), c.wanted ? std::vector<std::string>{"create"} : std::vector<std::string>{}) << name;
        // Once made it stays: later syncs re-menu and show it, or only hide it.
        ASSERT_TRUE(tray::sync_now()) << name;
        // The log is not cleared between the two syncs, so the expected list holds both. When no
        // icon was ever made, the second sync does not even log a "hide".
        const auto again = c.wanted ? std::vector<std::string>{"create", "menu", "show"}
                                    : std::vector<std::string>{};
        EXPECT_EQ(tray_ops(), again) << name;
    }
    // A failed query counts as visible and not minimized.
    rec = RecordingShell::install();
    rec->tray = true;
    // With the setting off and a game running, only a minimized or hidden window would call for an
    // icon. Two unanswered queries must therefore give the same result as the visible row:
    // nothing.
    rec->visible = std::nullopt;
    rec->minimized = std::nullopt;
    set(false, std::nullopt);
    launch::RUNNING = true;
    ASSERT_TRUE(tray::sync_now());
    EXPECT_TRUE(tray_ops().empty());

    // Wanted, then not: hidden, not removed, its menu left as it was.
    set(true, std::nullopt);
    ASSERT_TRUE(tray::sync_now());
    set(false, std::nullopt);
    // The game has to end too, though the window alone would already make the icon unwanted; the
    // sync then sees neither reason for it.
    launch::RUNNING = false;
    ASSERT_TRUE(tray::sync_now());
    EXPECT_EQ(tray_ops(), (std::vector<std::string>{"create", "hide"}));
}

// A running game puts "stop" in second place whatever the busy flag and the last installation say.
// Otherwise the entry is "play", enabled only when there is a last installation and nothing is
// busy.
TEST_F(Tray, TheMenuFollowsTheGameAndTheLastInstallation) {
    mods::Instance pack;
    pack.name = "My Pack";
    // The label's second half comes from this saved name: the key "1.21.4@my-pack" is shown as
    // "1.21.4 · My Pack", whereas "1.20.1" has no instance part and is shown alone.
    mods::save_instance("1.21.4@my-pack", pack);
    // Entries are written as id, text and enabled; the separator is the one with an empty id and
    // text.
    const Json quit_tail = Json::array({Json::array({"", "", true}), Json::array({"quit", "Quit", true})});
    const auto open = Json::array({"open", "Open Quarven Launcher", true});
    const struct {
        bool running;
        bool busy;
        std::optional<std::string> last;
        Json second;
    } cases[] = {
        {false, false, "1.21.4@my-pack", Json::array({"play", "Play 1.21.4 · My Pack", true})},
        {false, false, "1.20.1", Json::array({"play", "Play 1.20.1", true})},
        {false, true, "1.20.1", Json::array({"play", "Play 1.20.1", false})},
        {false, false, std::nullopt, Json::array({"play", "Play", false})},
        {true, true, "1.20.1", Json::array({"stop", "Stop game", true})},
        {true, true, std::nullopt, Json::array({"stop", "Stop game", true})},
    };
    for (const auto& c : cases) {
        set(true, c.last);
        launch::RUNNING = c.running;
        launch::BUSY = c.busy;
        Json want = Json::array({open, c.second});
        // Appended one at a time, since pushing the whole tail would nest it as a single element.
        for (const auto& e : quit_tail) want.push_back(e);
        EXPECT_EQ(RecordingShell::menu_json(tray::menu()), want) << c.last.value_or("none");
    }
    ASSERT_TRUE(tray::sync_now());
    ASSERT_TRUE(rec->icon);
    EXPECT_EQ(rec->icon->id, "quarven-tray");
    EXPECT_EQ(rec->icon->tooltip, "Quarven Launcher");
    EXPECT_FALSE(rec->icon->menu_on_left_click);
}

TEST_F(Tray, EntriesAndClicksDoWhatTheySay) {
    set(true, "1.21.4");
    ASSERT_TRUE(tray::sync_now());
    ASSERT_TRUE(rec->icon);
    // This copy is used to the end of the test, so the handler must look up the last installation
    // at each click and not keep the one from when the icon was made.
    auto on_menu = rec->icon->on_menu;
    rec->clear();
    on_menu("open");
    EXPECT_EQ(rec->window_ops(), (std::vector<std::string>{"show main", "tray menu", "tray show"}));

    rec->clear();
    on_menu("play");
    auto log = rec->log();
    // The window is shown before the event goes out, and the sync comes last. The payload carries
    // the last installation's key.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind + " " + log[0].name, "show main");
    EXPECT_EQ(log[1].name, "tray://play");
    EXPECT_EQ(log[1].payload.dump(), R"({"mc":"1.21.4"})");
    EXPECT_EQ(log[2].name + log[3].name, "menushow");

    set(true, std::nullopt);
    rec->clear();
    on_menu("play");
    // Without a last installation there is nothing to play, so the window is not brought up
    // either.
    EXPECT_EQ(rec->window_ops(), (std::vector<std::string>{"tray menu", "tray show"})) << "only a sync";

    // Stop fires the running game's kill request; with none, nothing happens.
    auto [sender, receiver] = tasks::stop_channel();
    launch::kill_slot::arm(std::move(sender));
    rec->clear();
    on_menu("stop");
    // The zero wait means the request must already have been sent when the handler returns.
    EXPECT_TRUE(receiver.wait_for(std::chrono::seconds(0)));
    // The first "stop" took the sender out of the slot, so this one finds it empty. An unknown id
    // is ignored too, and none of these three calls causes a sync.
    on_menu("stop");
    on_menu("nothing");
    EXPECT_TRUE(rec->log().empty());

    // Only the release of the left button opens the window.
    rec->icon->on_click(shell::TrayClick::left_press);
    rec->icon->on_click(shell::TrayClick::other);
    EXPECT_TRUE(rec->log().empty());
    rec->icon->on_click(shell::TrayClick::left_release);
    EXPECT_EQ(rec->window_ops().front(), "show main");

    rec->clear();
    on_menu("quit");
    EXPECT_EQ(rec->window_ops(), std::vector<std::string>{"quit 0"});
}

TEST_F(Tray, MinimizingHidesTheWindowOnlyWithTheSettingOn) {
    tray::setup();
    // The handler that setup registered is called directly below, with the recorder's fields
    // standing for the window's state at that moment.
    ASSERT_TRUE(rec->window_handler);
    rec->minimized = true;
    set(false, std::nullopt);
    rec->window_handler(shell::WindowEvent::resized);
    EXPECT_TRUE(rec->log().empty()) << "left minimized, no icon";

    set(true, std::nullopt);
    // Each call here lacks one condition: first the event is not a resize although the window is
    // minimized, then the resize finds the window not minimized.
    rec->window_handler(shell::WindowEvent::close_requested);
    rec->minimized = false;
    rec->window_handler(shell::WindowEvent::resized);
    EXPECT_TRUE(rec->log().empty());
    rec->minimized = true;
    // With no panel to show the icon, a hidden window would leave the user nothing to click to get
    // it back.
    rec->panel_shows = false;
    rec->window_handler(shell::WindowEvent::resized);
    EXPECT_TRUE(rec->log().empty()) << "no panel shows the icon: left minimized";
    rec->panel_shows = true;
    rec->window_handler(shell::WindowEvent::resized);
    // The window is hidden first, and the sync after it makes the icon.
    EXPECT_EQ(rec->window_ops(), (std::vector<std::string>{"hide main", "tray create"}));
}

TEST_F(Tray, AFailedOperationIsLoggedOnceAndTheNextSyncTriesAgain) {
    set(true, std::nullopt);
    // The recorder fails one operation with this text and then works again: the second sync
    // succeeds without the field being reset.
    rec->fail_tray = "no StatusNotifier host";
    tray::sync();
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "] Tray icon: no StatusNotifier host\n"), 1u);
    EXPECT_TRUE(tray_ops().empty());
    tray::sync();
    EXPECT_EQ(tray_ops(), std::vector<std::string>{"create"});
    // Still one line after the retry, so a sync that succeeds logs nothing about the icon.
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Tray icon"), 1u);
}

TEST_F(Tray, SyncsRunOnTheMainThreadAndTheGameAsksForThem) {
    set(true, std::nullopt);
    // Posted work now waits until run_posts, which makes it visible whether a sync acts at once or
    // hands its work over.
    rec->hold_posts = true;
    // Waiting for the other thread ends although the posts are held, so tray::sync must return
    // without waiting for the main thread.
    std::async(std::launch::async, [] { tray::sync(); }).wait();
    EXPECT_EQ(testkit::refusal(testkit::call("tray_sync")), "answered null");
    EXPECT_TRUE(tray_ops().empty()) << "nothing done off the main thread";
    // One post from the other thread and one from the command. They run in turn: the first creates
    // the icon, the second finds it and logs "menu" and "show".
    EXPECT_EQ(rec->run_posts(), 2u);
    EXPECT_EQ(tray_ops(), (std::vector<std::string>{"create", "menu", "show"}));

    // The desktop's set-up fills the launch's hook; each game start, exit and adoption calls it.
    for (const auto* step : commands::steps(commands::Phase::setup))
        if (step->name == "tray::setup") step->run();
    ASSERT_NE(launch::ON_GAME_STATE.load(), nullptr);
    launch::game_state_changed();
    EXPECT_EQ(rec->run_posts(), 1u);

    // A shell without a tray: nothing, and nothing logged.
    rec->hold_posts = false;
    rec->tray = false;
    rec->clear();
    tray::sync();
    // Having no tray is not a failure, so the answer is still true and there is nothing to retry
    // or log.
    EXPECT_TRUE(tray::sync_now());
    EXPECT_TRUE(rec->log().empty());
    EXPECT_EQ(testkit::log_text().find("Tray"), std::string::npos);
}

}  // namespace
