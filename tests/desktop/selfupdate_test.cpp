// Staging an update for the close, what holds it back, and the install at exit.
#include <gtest/gtest.h>

#include <atomic>

#include "core/base64.hpp"
#include "core/settings.hpp"
#include "desktop/selfupdate.hpp"
#include "hosting/state.hpp"
#include "launch/state.hpp"
#include "pack/instance_pack_state.hpp"
#include "support/calls.hpp"
#include "support/launcher_fake.hpp"
#include "support/log_lines.hpp"
#include "support/testkit.hpp"
#include "support/update_signing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts a pretend program in a temporary folder and points the updater at it. The hooks it installs
// are global and capture this fixture, so what a test sets in the members below is what the update
// code reads.
struct SelfUpdateTest : ::testing::Test {
    fake::LauncherService service;
    // Signs the updates that the fake serves, while the updater built below gets only the public
    // half.
    testkit::SigningKey key = testkit::make_signing_key(testkit::temp_root());
    fs::path folder = testkit::temp_root() / "app";
    // Built from folder, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    fs::path target = folder / "quarven-launcher";
    // What the block reads, as the test sets it.
    std::atomic<bool> game{false}, playit{false}, modpack{false};
    std::atomic<std::uint64_t> servers{0};

    SelfUpdateTest() {
        testkit::write_file(target, "old program");
        fs::permissions(target, static_cast<fs::perms>(0755));
        // The updater keeps its normal settings except for the public key, which must match the
        // test's signing key or every package would be refused. "0.7.32" is the running version
        // that offers are compared with.
        shell::set_updater_maker([this] {
            shell::UpdaterSettings s = shell::updater_settings();
            s.publicKey = key.public_b64;
            return shell::Updater(s, "0.7.32", {target, "linux-x86_64"}, selfupdate::net_get());
        });
        // The order is game, servers, playit, modpack. Three of them have the same shape, so a
        // swap would compile and only show up as wrong reasons.
        selfupdate::set_sources(selfupdate::BlockSources{
            [this] { return game.load(); }, [this] { return servers.load(); }, [this] { return playit.load(); },
            [this] { return modpack.load(); }});
    }
    // The hooks hold a pointer to this object and the staged update belongs to the whole process.
    // Left in place, the next test would call into a destroyed fixture or find an update it never
    // staged.
    ~SelfUpdateTest() override {
        shell::set_updater_maker({});
        selfupdate::set_sources(std::nullopt);
        std::lock_guard lock(selfupdate::staged().lock);
        selfupdate::staged().update.reset();
    }
    // Lets a test prove that an answer came without asking the feed.
    std::size_t feed_requests() const { return service.server.count("/v1/launcher/latest"); }
    // Copies the version while holding the lock, so no reference to the shared update gets out. An
    // empty result means that nothing is staged.
    std::optional<std::string> staged_version() const {
        std::lock_guard lock(selfupdate::staged().lock);
        if (!selfupdate::staged().update) return std::nullopt;
        return selfupdate::staged().update->offer.version;
    }
    // Counts everything in the program's folder. A result of 1 means just the program, with no
    // package left beside it.
    std::size_t beside_target() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    static void set_update_on_close(bool on) {
        settings::update([on](settings::Settings& s) { s.updateOnClose = on; });
    }
};

// Gives the text of the exception, or an empty string when nothing was thrown, so an unexpected
// success fails the comparison as well.
std::string selfupdate_failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(SelfUpdateTest, StagingDownloadsOnceAndOnlyWhenTheSettingIsOn) {
    // A newer version is on offer from the start, so the null answer below can only come from the
    // setting.
    testkit::serve_update(service.server, key, "0.8.0", "new program");
    set_update_on_close(false);
    EXPECT_EQ(testkit::call("update_stage"), commands::Answer(Json(nullptr)));
    EXPECT_EQ(feed_requests(), 0u) << "the setting off: no request";
    set_update_on_close(true);

    // No offer: 204 or the running version.
    service.server.on("GET", "/v1/launcher/latest", fake::Reply::status_only(204));
    EXPECT_EQ(selfupdate::update_stage(), std::nullopt);
    // The package is complete and signed, but its version equals the running one, and that alone
    // makes it no offer.
    testkit::serve_update(service.server, key, "0.7.32", "new program");
    EXPECT_EQ(selfupdate::update_stage(), std::nullopt);
    EXPECT_EQ(staged_version(), std::nullopt);

    // Each failure of the updater answers its own text and stages nothing.
    service.server.on("GET", "/v1/launcher/latest", fake::Reply::status_only(500));
    EXPECT_EQ(testkit::call("update_stage"),
              commands::Answer(std::unexpected("The launcher's update feed answered with an error (500).")));
    testkit::serve_update(service.server, key, "0.8.0", "new program");
    // Only the bytes are swapped. The signature served for "new program" stays and no longer fits
    // them.
    service.server.on("GET", "/updates/package", fake::Reply::bytes("tampered program"));
    EXPECT_EQ(selfupdate_failure([] { selfupdate::update_stage(); }),
              "The update package's signature doesn't match the launcher's key.");
    EXPECT_EQ(staged_version(), std::nullopt);
    // Only the program is left, so the rejected package hasn't stayed behind in its folder.
    EXPECT_EQ(beside_target(), 1u);

    // Newer: staged, logged; a second call answers it without a request.
    testkit::serve_update(service.server, key, "0.8.0", "new program");
    EXPECT_EQ(testkit::call("update_stage"), commands::Answer(Json("0.8.0")));
    EXPECT_EQ(staged_version(), "0.8.0");
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Update 0.8.0 downloaded; it installs when the launcher closes"), 1u);
    // Read after the first staging, so that equality below means the second call answered from
    // what was already staged.
    const auto requests = feed_requests();
    EXPECT_EQ(selfupdate::update_stage(), "0.8.0");
    EXPECT_EQ(feed_requests(), requests);
    EXPECT_EQ(testkit::read_file(target), "old program") << "staging installs nothing";

    // An older version is offered and staged as well.
    selfupdate::staged().update.reset();
    // Without the reset above, update_stage would answer 0.8.0 again and never see this offer.
    // 0.7.31 is below the running 0.7.32, so an offer counts when the versions differ, which lets
    // the server move players back.
    testkit::serve_update(service.server, key, "0.7.31", "older program");
    EXPECT_EQ(selfupdate::update_stage(), "0.7.31");
}

TEST_F(SelfUpdateTest, TheBlockNamesItsReasonsInTheirOrder) {
    struct Case {
        bool game;
        std::uint64_t servers;
        bool playit, modpack;
        std::vector<std::string> reasons;
    };
    // Each source is tried alone and then all together, which pins the order of the names. Two
    // servers still give one "servers" reason; their number travels separately.
    const Case cases[] = {
        {false, 0, false, false, {}},
        {true, 0, false, false, {"game"}},
        {false, 2, false, false, {"servers"}},
        {false, 0, true, false, {"playit"}},
        {false, 0, false, true, {"modpack"}},
        {true, 1, true, true, {"game", "servers", "playit", "modpack"}},
    };
    for (const auto& c : cases) {
        // All four are set on each round, so nothing carries over from the row before.
        game = c.game, servers = c.servers, playit = c.playit, modpack = c.modpack;
        const auto b = selfupdate::current_block();
        EXPECT_EQ(b.reasons, c.reasons);
        EXPECT_EQ(b.blocked, !c.reasons.empty());
        EXPECT_EQ(b.servers, c.servers);
    }
    game = false, servers = 2, playit = false, modpack = false;
    const auto answer = testkit::call("update_blocked");
    ASSERT_TRUE(answer);
    // The exact text that the command's caller receives, with the count beside the reasons.
    EXPECT_EQ(answer->dump(), R"({"blocked":true,"reasons":["servers"],"servers":2})");
}

TEST_F(SelfUpdateTest, TheDefaultBlockReadsTheGameFlagsServerEntriesAndThePackJob) {
    // An empty value brings back the built-in sources in place of the fixture's, so the flags set
    // in this test are read from the real global state.
    selfupdate::set_sources(std::nullopt);
    // Clears the table first, so n is the new total and not an addition, and 0 empties it. The
    // entries are default-made with no process behind them, which shows that an entry in the table
    // is enough to count as a server.
    const auto add_servers = [](int n) {
        auto& p = hosting::procs();
        const std::lock_guard hold(p.lock);
        p.table.clear();
        for (int i = 0; i < n; ++i) p.table[fmt::format("server-{}", i)] = hosting::Proc{};
    };
    struct Case {
        bool running, busy;
        int servers;
        bool pack;
        std::vector<std::string> reasons;
    };
    // Either launch flag gives "game", and both together still give it once. No row switches
    // playit on, so it is absent from the last list too.
    const Case cases[] = {
        {false, false, 0, false, {}},
        {true, false, 0, false, {"game"}},
        {false, true, 0, false, {"game"}},
        {false, false, 2, false, {"servers"}},
        {false, false, 0, true, {"modpack"}},
        {true, true, 2, true, {"game", "servers", "modpack"}},
    };
    for (const auto& c : cases) {
        launch::RUNNING = c.running;
        launch::BUSY = c.busy;
        instance_pack::PACK_JOB = c.pack;
        add_servers(c.servers);
        const auto b = selfupdate::current_block();
        EXPECT_EQ(b.reasons, c.reasons);
        EXPECT_EQ(b.servers, static_cast<std::uint64_t>(c.servers));
    }
    // These globals outlive the fixture and its destructor doesn't touch them. Left set, they
    // would block updates in later tests.
    launch::RUNNING = false;
    launch::BUSY = false;
    instance_pack::PACK_JOB = false;
    add_servers(0);
}

// Replaces time for the install at exit: each sleep only moves the fake clock, so a wait of eight
// seconds passes at once and can be measured exactly.
struct SelfUpdateExit : SelfUpdateTest {
    testkit::FakeClock clock;
    std::vector<std::chrono::milliseconds> sleeps;
    // Lets a test change what is running in the middle of the wait. When empty, nothing changes
    // between two checks.
    std::function<void(std::chrono::milliseconds)> on_sleep;

    void stage(const std::string& bytes = "new program") {
        testkit::serve_update(service.server, key, "0.8.0", bytes);
        // A fatal assertion in a helper leaves only the helper; the calling test goes on and then
        // fails at its later checks.
        ASSERT_EQ(selfupdate::update_stage(), "0.8.0");
    }
    // The sleep is recorded and the clock moved before on_sleep runs, so slept() already includes
    // the current pause when the hook asks for it.
    void install() {
        selfupdate::install_staged(clock.now(), [this](std::chrono::milliseconds d) {
            sleeps.push_back(d);
            clock.advance(d);
            if (on_sleep) on_sleep(d);
        });
    }
    std::chrono::milliseconds slept() const {
        std::chrono::milliseconds sum{0};
        for (auto d : sleeps) sum += d;
        return sum;
    }
};

TEST_F(SelfUpdateExit, InstallsWhenNothingRunsAndDropsOtherwise) {
    // Nothing staged: nothing happens.
    install();
    EXPECT_EQ(testkit::log_text().find("on close"), std::string::npos);

    // The setting turned off after staging: dropped with its file, no line.
    stage();
    // The setting is read again at the close, so turning it off cancels an update that was already
    // downloaded.
    set_update_on_close(false);
    install();
    EXPECT_EQ(testkit::read_file(target), "old program");
    EXPECT_EQ(beside_target(), 1u);
    EXPECT_EQ(testkit::log_text().find("on close"), std::string::npos);
    EXPECT_EQ(staged_version(), std::nullopt);
    set_update_on_close(true);

    // A game: given up at once.
    stage();
    game = true;
    install();
    // A game isn't waited for, unlike the servers below: not a single sleep before giving up.
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Not installing update 0.8.0 on close: still running (game)"), 1u);
    // Giving up also deletes the package, so the next start has to download it again.
    EXPECT_EQ(beside_target(), 1u);
    game = false;

    // A server that stops after 450 ms: installed then.
    stage();
    servers = 1;
    // The server disappears in the pause that brings the total to 450 ms, and the next check has
    // to notice it.
    on_sleep = [this](auto) {
        if (slept() >= 450ms) servers = 0;
    };
    install();
    // Exactly 450 ms means no further pause after the server was gone. The sum covers this install
    // alone because the earlier ones didn't sleep.
    EXPECT_EQ(slept(), 450ms);
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Installing update 0.8.0 on close"), 1u);
    EXPECT_EQ(testkit::read_file(target), "new program");
    EXPECT_EQ(staged_version(), std::nullopt);
}

TEST_F(SelfUpdateExit, GivesUpAfterEightSecondsNamingTheLastReasons) {
    stage();
    servers = 1;
    install();
    // The server never stops, so the wait runs to its limit of 8 seconds. The 150 ms above it
    // leave room for the last pause to overrun.
    EXPECT_GE(slept(), 8000ms);
    EXPECT_LE(slept(), 8150ms);
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Not installing update 0.8.0 on close: still running (servers)"), 1u);

    stage();
    // The server is still set from above, so three reasons hold and the line must list them all in
    // the usual order.
    playit = true, modpack = true;
    sleeps.clear();
    install();
    EXPECT_EQ(testkit::count_of(testkit::log_text(),
                                "Not installing update 0.8.0 on close: still running (servers, playit, modpack)"),
              1u);
    EXPECT_EQ(testkit::read_file(target), "old program");
    EXPECT_EQ(beside_target(), 1u);
}

TEST_F(SelfUpdateExit, APackageThatFailsAtTheLastMomentLeavesTheTargetAlone) {
    // Changed after staging: it fails its second check.
    stage();
    {
        // The lock is held just for this block and is released before install() runs.
        std::lock_guard lock(selfupdate::staged().lock);
        testkit::write_file(selfupdate::staged().update->package, "changed program");
    }
    install();
    // The signature is checked again at the install and not only after the download. The failure
    // goes to the log and doesn't come out as an exception, so closing carries on.
    EXPECT_EQ(testkit::count_of(testkit::log_text(),
                                "Couldn't install the update on close: The update package's signature doesn't match the launcher's key."),
              1u);
    EXPECT_EQ(testkit::read_file(target), "old program");

    // A rename that fails: the target is a folder now.
    stage();
    fs::remove(target);
    // A file can't be renamed over a folder, so the package passes its check and the install fails
    // at the very last step.
    fs::create_directories(target / "inside");
    install();
    // The shared beginning matches the signature failure above as well, hence 2. The system's own
    // wording after it isn't compared.
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Couldn't install the update on close: "), 2u);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
}

}  // namespace
