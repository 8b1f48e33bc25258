#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "core/files.hpp"
#include "core/settings.hpp"
#include "instance/mods_managed.hpp"
#include "launch/launch_kit.hpp"

namespace {

using namespace launchkit;

constexpr const char* NOT_A_VERSION = "That doesn't look like a Minecraft version.";

TEST(JobCommands, RefusalsAndTheStateTheyLeave) {
    struct Case {
        const char* state;   // "idle", "job", "running", "job here", "running here", "repair", "uninstall"
        const char* command;
        const char* answer;
        const char* after;  // the key the launcher is busy with afterwards, "" for idle
    };
    // "here" means that the claim is on 1.21.1, the version each command names; otherwise it is on
    // 1.20.1. The pairs show that a launch or install is refused whatever the claim is on, while
    // the uninstall refusals concern its own version.
    const Case cases[] = {
        {"idle", "launch", "You're not signed in.", ""},
        {"job", "launch", "Another install or launch is already in progress. Wait until it's done.", "1.20.1"},
        {"running", "launch", "The game is already running.", "1.20.1"},
        {"repair", "launch", "Minecraft 1.21.1 is being repaired. Wait until the repair is done.", ""},
        {"uninstall", "launch", "Minecraft 1.21.1 is being uninstalled. Wait until it's done.", ""},
        {"job", "install", "Another install or launch is already in progress.", "1.20.1"},
        {"running", "install", "Close the game first, then install.", "1.20.1"},
        {"repair", "install", "Minecraft 1.21.1 is being repaired. Wait until the repair is done.", ""},
        {"uninstall", "install", "Minecraft 1.21.1 is being uninstalled. Wait until it's done.", ""},
        {"running here", "uninstall", "Close Minecraft 1.21.1 first, then uninstall it.", "1.21.1"},
        {"job here", "uninstall", "Minecraft 1.21.1 is being installed or started right now. Wait until it's done.",
         "1.21.1"},
        {"repair", "uninstall", "Minecraft 1.21.1 is being repaired. Wait until the repair is done.", ""},
    };
    const authkit::Keys keys;  // and no account
    for (const auto& c : cases) {
        // Declared before the claim and the held uninstall, so it is destroyed after both have let
        // go.
        const Reset reset;
        const std::string state = c.state;
        const std::string what = state + ", " + c.command;
        std::optional<launch::Claim> claim;
        std::optional<HeldUninstall> uninstall;
        if (state.starts_with("job") || state.starts_with("running"))
            claim = launch::Claim::take(state.ends_with("here") ? "1.21.1" : "1.20.1");
        // A running game is a claim with a mark on it, so the claim has to be taken first.
        if (state.starts_with("running")) launch::mark_running(1'700'000'000'000, false);
        // The repair is on another instance of 1.21.1, yet it blocks commands for plain 1.21.1: a
        // repair counts for the version, not for one key.
        if (state == "repair") set_repairing("1.21.1@other");
        if (state == "uninstall") uninstall.emplace("1.21.1");

        // The blanks and the tab around the key are trimmed before it is used.
        EXPECT_EQ(answer(c.command, {{"mc", "  1.21.1\t"}}), c.answer) << what;
        EXPECT_EQ(current().value_or(""), c.after) << what;
        EXPECT_EQ(launch::BUSY.load(), *c.after != '\0') << what;
    }
    // A key also names a folder, so one that is blank, leads upwards or has a malformed part after
    // the "@" is refused by all three commands.
    for (const char* command : {"launch", "install", "uninstall"})
        for (const char* key : {"", "  ", "1.21.1@Bad", "1.21.1@-x", "../1.21.1", "1.21.1@"})
            EXPECT_EQ(answer(command, {{"mc", key}}), NOT_A_VERSION) << command << " " << key;
    expect_idle("after the refusals");
}

TEST(JobCommands, TheServerAddressIsCheckedBeforeTheClaim) {
    const Reset reset;
    auto claim = launch::Claim::take("1.20.1");  // so an address that passes meets the claim
    const std::string busy = "Another install or launch is already in progress. Wait until it's done.";
    const std::string bad = "That server address doesn't look right.";
    // Getting the busy answer means that the address passed. The limit lies between 255 and 256
    // characters.
    const std::pair<std::string, std::string> cases[] = {
        {"   ", busy},  // blanks only: no server
        {" play.example.net:25565 ", busy},
        {"[::1]:25565", busy},
        {"my_server-1.example", busy},
        {std::string(255, 'a'), busy},
        {std::string(256, 'a'), bad},
        {"-x", bad},
        {"a b", bad},
        {"a/b", bad},
        {"caf\u00e9.example", bad},
    };
    for (const auto& [server, expected] : cases) {
        EXPECT_EQ(answer("launch", {{"mc", "1.21.1"}, {"server", server}}), expected) << server;
        EXPECT_EQ(current(), "1.20.1") << server;
    }
    EXPECT_EQ(answer("launch", {{"mc", "1.21.1"}, {"server", nullptr}}), busy);

    // The rule itself doesn't trim: " a" fails here, while the command accepts an address with
    // blanks around it because it trims first. An empty address isn't valid either, so the command
    // has to treat "no server" before it asks.
    const std::pair<std::string, bool> rule[] = {
        {"", false}, {"a", true}, {"A-Z.0:9[]_", true}, {"-a", false}, {"a-", true},
        {std::string(255, 'x'), true}, {std::string(256, 'x'), false}, {" a", false}, {"a@b", false},
    };
    for (const auto& [address, valid] : rule) EXPECT_EQ(launch::valid_server(address), valid) << address;
}

struct Install : Launching {};

TEST_F(Install, EndsWithExactlyOneEvent) {
    ASSERT_EQ(answer("install", {{"mc", " 1.21.1 "}}), "null");
    ASSERT_TRUE(shell->wait_state("installed"));
    // The event may arrive before the claim is released, so the end of the claim is waited for
    // separately.
    EXPECT_TRUE(shell->wait_until([](auto&) { return !launch::BUSY; }, 10s));
    std::this_thread::sleep_for(100ms);  // room for a second event that mustn't come
    const auto events = shell->events("launch://state");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), R"({"state":"installed","code":null,"error":null,"crashed":false})");
    EXPECT_NE(testkit::log_text().find("Installed Minecraft 1.21.1"), std::string::npos);
    EXPECT_TRUE(files::is_regular(paths::instance_dir("1.21.1") / ".quarven-installed"));
    EXPECT_FALSE(shell->events("launch://progress").empty());
    EXPECT_EQ(settings::load().lastVersion, "1.21.1");
    expect_idle("after the install");

    // A failing one: one "error" event with the failure.
    shell->clear();
    // "null" only says that the install was started; that 1.99 isn't available comes later, as an
    // event.
    ASSERT_EQ(answer("install", {{"mc", "1.99"}}), "null");
    ASSERT_TRUE(shell->wait_state("error"));
    std::this_thread::sleep_for(100ms);
    const auto failed = shell->events("launch://state");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].dump(),
              R"({"state":"error","code":null,"error":"Quarven isn't available for Minecraft 1.99.","crashed":false})");
    EXPECT_NE(testkit::log_text().find("Install of 1.99 failed: Quarven isn't available for Minecraft 1.99."),
              std::string::npos);
    expect_idle("after the failed install");
}

TEST(Uninstall, DeletesTheFolderAndNothingOutsideIt) {
    const Reset reset;
    // A missing folder: nothing to do, nothing logged.
    const std::string log_before = testkit::log_text();
    EXPECT_EQ(answer("uninstall", {{"mc", "1.21.1@gone"}}), "null");
    EXPECT_EQ(testkit::log_text(), log_before);

    // Another instance goes while a game runs; a link inside leads outside and stays.
    auto game = launch::Claim::take("1.21.1");
    launch::mark_running(1'700'000'000'000, false);
    settings::update([](settings::Settings& s) { s.lastVersion = "1.21.1@a"; });
    const fs::path outside = testkit::temp_root() / "outside";
    testkit::write_file(outside / "keep.txt", "keep");
    const fs::path folder = paths::instance_dir("1.21.1@a");
    testkit::write_file(folder / "saves" / "w" / "level.dat", "w");
    // One link lies directly in the folder and one a level down, so a deletion that follows links
    // at either depth would remove keep.txt.
    fs::create_directory_symlink(outside, folder / "link");
    fs::create_directory_symlink(outside, folder / "saves" / "deeper");
    EXPECT_EQ(answer("uninstall", {{"mc", " 1.21.1@a "}}), "null");
    EXPECT_FALSE(files::lstat(folder));
    EXPECT_EQ(testkit::read_file(outside / "keep.txt"), "keep");
    EXPECT_EQ(settings::load().lastVersion, "1.21.1@a");
    EXPECT_NE(testkit::log_text().find("Uninstalled Minecraft 1.21.1@a"), std::string::npos);
    EXPECT_TRUE(launch::RUNNING);
    EXPECT_EQ(current(), "1.21.1");

    // The instance folder itself a link: the link goes, its target stays.
    const fs::path linked = paths::instance_dir("1.21.1@b");
    fs::create_directory_symlink(outside, linked);
    EXPECT_EQ(answer("uninstall", {{"mc", "1.21.1@b"}}), "null");
    // lstat looks at the link itself. A check that followed it would see the target here, and
    // would call the dangling link below gone while it was still there.
    EXPECT_FALSE(files::lstat(linked));
    EXPECT_EQ(testkit::read_file(outside / "keep.txt"), "keep");
    // So does a link that leads nowhere.
    fs::create_directory_symlink(testkit::temp_root() / "nothing", linked);
    EXPECT_EQ(answer("uninstall", {{"mc", "1.21.1@b"}}), "null");
    EXPECT_FALSE(files::lstat(linked));
}

struct Racing : Launching {};

TEST_F(Racing, AnUninstallAndALaunchOfOneKeyNeverBothProceed) {
    const std::string mc = "1.21.1@race";
    const fs::path folder = paths::instance_dir(mc);
    // An uninstall that passes its checks waits in its deletion until the launch has answered;
    // a launch that proceeds holds the launcher until the uninstall has answered. So the two
    // overlap, and whichever proceeds must have refused the other.
    std::mutex m;
    std::condition_variable cv;
    bool uninstall_answered = false;
    int folder_lost = 0;
    // Runs inside a launch that was accepted. It holds the claim until the uninstall has answered,
    // notes whether the folder lost its file meanwhile, and throws so that no game starts. The 30
    // seconds keep a missing answer from blocking the test forever.
    launch::test_hooks::in_pipeline = [&] {
        std::unique_lock hold(m);
        cv.wait_for(hold, 30s, [&] { return uninstall_answered; });
        if (!files::is_regular(folder / "options.txt")) ++folder_lost;
        throw std::runtime_error("stopped by the test");
    };
    int launched = 0;
    for (int i = 0; i < 50; ++i) {
        testkit::write_file(folder / "options.txt", "x");
        uninstall_answered = false;
        shell->clear();
        // Held by the test, this makes an accepted uninstall wait before it deletes anything.
        std::optional<mods::ContentRun> deletion = mods::content_run(mc, tasks::Cancel{});
        std::latch together(2);
        std::string uninstall_answer;
        std::thread b([&] {
            together.arrive_and_wait();
            // Each start a little later than the last, across the launch's claim.
            std::this_thread::sleep_for(std::chrono::microseconds(i % 10 * 150));
            const std::string a = answer("uninstall", {{"mc", mc}});
            {
                // The hook reads the flag under the same lock, so the change can't slip in between
                // its check and its wait.
                const std::lock_guard hold(m);
                uninstall_answer = a;
                uninstall_answered = true;
            }
            cv.notify_all();
        });
        together.arrive_and_wait();
        const std::string launch_answer = answer("launch", {{"mc", mc}});
        // Must come before the join: an accepted uninstall is still waiting for this, and the
        // thread would never end.
        deletion.reset();
        b.join();

        const bool launch_went = launch_answer == "null";
        EXPECT_FALSE(launch_went && uninstall_answer == "null") << i;
        if (launch_went) {
            EXPECT_EQ(uninstall_answer, "Minecraft 1.21.1@race is being installed or started right now. Wait until it's done.")
                << i;
            // The error is the exception thrown by the hook, so it shows that the accepted launch
            // got that far.
            ASSERT_TRUE(shell->wait_state("error")) << i;
            ++launched;
        } else {
            EXPECT_EQ(launch_answer, "Minecraft 1.21.1@race is being uninstalled. Wait until it's done.") << i;
        }
        // The next round needs a free launcher, or its launch would be refused for the wrong
        // reason.
        EXPECT_TRUE(shell->wait_until([](auto&) { return !launch::BUSY; }, 10s));
    }
    EXPECT_EQ(folder_lost, 0);
    // Which side wins depends on timing, so the split is printed and not checked.
    std::printf("the launch went first %d times of 50\n", launched);
}

TEST_F(Racing, ALaunchKeepsAnUnreadableConfigAside) {
    // The text breaks off after the number and can't be parsed. Saving lastVersion writes the
    // config anew, so the old bytes have to be kept under the other name first.
    testkit::write_file(paths::config_file(), "{\"memoryMb\": 8192, oops");
    launch::test_hooks::in_pipeline = [] { throw std::runtime_error("stopped by the test"); };
    ASSERT_EQ(answer("launch", {{"mc", "1.21.1"}}), "null");
    ASSERT_TRUE(shell->wait_state("error"));
    EXPECT_EQ(testkit::read_file(paths::data_dir() / "config.json.broken"), "{\"memoryMb\": 8192, oops");
    EXPECT_EQ(settings::load().lastVersion, "1.21.1");
}

}  // namespace
