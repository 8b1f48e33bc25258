/*
 * Drives the playit.gg claim flow from the start command to a stored agent secret, against a fake
 * API that replays scripted answers. An attempt runs in the background: it polls the setup request
 * every two seconds until the claim is approved or refused, then asks the exchange request once
 * approved and puts the secret in the keystore. The fixture replaces the flow's clock and sleep,
 * so fifteen minutes pass without real waiting and a test can hold the attempt at a wait. Tests
 * must let the attempt end before they judge its final state. The last test repeats the successful
 * path against a real Secret Service.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <regex>

#include "core/product.hpp"
#include "hosting/playit_tunnel_kit.hpp"
#include "support/calls.hpp"
#include "support/fake_sleep.hpp"
#include "support/keyring.hpp"
#include "support/recording_opener.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tunnelkit;
using fake::PlayitApi;

// Not long enough for the log's own scrubbing of hex runs to hide a leak.
const std::string LINK_SECRET = "c0e2538ae1b21bc6b60bf816";
// Setup is polled until the claim is decided; exchange follows an approval and hands out the
// secret. Both names serve as script keys and as request paths when counting.
const std::string LINK_SETUP = "/claim/setup";
const std::string LINK_EXCHANGE = "/claim/exchange";
const std::string LINK_BUSY = "A playit.gg link is already waiting in your browser.";
const std::string LINK_REJECTED = "The agent wasn't approved on playit.gg, so nothing was linked.";
const std::string LINK_EXPIRED = "The link code ran out before it was approved. Try linking again.";
const std::string LINK_UNREADABLE = "playit.gg sent an answer the launcher couldn't read.";

// Setup answers with a bare JSON string, so the text is converted to a Json value here before the
// fake wraps it as a success.
Json link_answer(const char* what) { return what; }

// Every file under the test's folder (the data folder with the log among them) that holds `text`.
std::vector<std::string> link_files_holding(const std::string& text) {
    // The order of the walk is unspecified, which is fine while callers compare the result with an
    // empty list. The paths are returned rather than a flag so that a failure names the leaking
    // files.
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(testkit::temp_root()))
        if (entry.is_regular_file() && testkit::read_file(entry.path()).find(text) != std::string::npos)
            out.push_back(entry.path().string());
    return out;
}

// A request's answer held until the test lets it go.
class LinkGate {
public:
    // The returned function runs on the request's side and points back at this gate, so the gate
    // must outlive the hook. It may run once only: a second set_value on the same promise would
    // throw.
    std::function<void()> hold() {
        return [this] {
            entered_.set_value();
            opened_.wait();
        };
    }
    // The 20 seconds are real time and only bound a failing test. Waiting doesn't consume the
    // future, so this may be asked again.
    bool entered() { return entered_future_.wait_for(20s) == std::future_status::ready; }
    void open() { open_.set_value(); }

private:
    // The promises must stay declared above the futures, because the futures are initialised from
    // them in declaration order.
    std::promise<void> entered_, open_;
    std::future<void> entered_future_ = entered_.get_future();
    std::shared_future<void> opened_ = open_.get_future().share();
};

// The claim flow against the fake, its waits on a fake clock. After each test the secret must
// be in no file, no log line, no event and no answer.
class Linking : public Tunnels {
protected:
    // The base runs first because the store and the fake are used right after it. The store is
    // emptied since a start is refused while a secret is kept. The exchange gets a good answer by
    // default, so a test that only cares about setup needn't script it.
    void SetUp() override {
        Tunnels::SetUp();
        store->entries.clear();
        playit::test_hooks::set_tunnel_waits(clock.now(), sleep.sleep());
        api.script(LINK_EXCHANGE, {PlayitApi::success({{"secret_key", LINK_SECRET}})});
    }
    // The order matters: stop an attempt that is still current, wake it if its wait is held, and
    // wait for its end. Only then can the searches for the secret be final, as a running attempt
    // could still write. The base goes last because the searches need the log, the events and the
    // test's folder.
    void TearDown() override {
        if (auto attempt = playit::take_link()) attempt->stop();
        sleep.release();
        EXPECT_TRUE(playit::test_hooks::links_ended(20s));
        EXPECT_EQ(link_files_holding(LINK_SECRET), std::vector<std::string>{});
        for (const auto& entry : shell->log()) EXPECT_EQ(entry.payload.dump().find(LINK_SECRET), std::string::npos) << entry.name;
        for (const auto& answer : answers) EXPECT_EQ(answer.find(LINK_SECRET), std::string::npos) << answer;
        Tunnels::TearDown();
    }

    // Keeps the text of successes and refusals alike, so that TearDown can search both for the
    // secret.
    commands::Answer run(const std::string& name) {
        auto answer = testkit::call(name);
        answers.push_back(answer ? answer->dump() : answer.error());
        return answer;
    }
    // A refused start fails the test but still returns, with a null Json, instead of reading a
    // value that isn't there.
    Json start() {
        const auto answer = run("playit_link_start");
        EXPECT_TRUE(answer) << answer.error();
        return answer ? *answer : Json();
    }
    static bool ended() { return playit::test_hooks::links_ended(20s); }
    // Looks into the store directly rather than through load_secret, so a value that load_secret
    // would reject still shows. The lock is needed because the attempt writes from its own thread.
    std::optional<std::string> stored() {
        const std::lock_guard lock(store->m);
        const auto it = store->entries.find(std::string(playit::SECRET_ENTRY));
        return it == store->entries.end() ? std::nullopt : std::optional(it->second);
    }
    std::vector<Json> states() const { return shell->events("playit://state"); }
    // The code the attempt sent.
    std::string code() const { return api.bodies(LINK_SETUP).at(0).at("code").get<std::string>(); }

    // Must stay above the fake sleep, which is built on this clock.
    testkit::FakeClock clock;
    testkit::FakeSleep sleep{clock};
    testkit::RecordingOpener opener;
    std::vector<std::string> answers;
};

TEST_F(Linking, WaitsForTheVisitAndTheApprovalThenStoresTheSecret) {
    // Four answers make four polls with a wait after each of the first three. Both waiting states
    // mean the same to the flow: ask again.
    api.script(LINK_SETUP, {PlayitApi::success(link_answer("WaitingForUserVisit")), PlayitApi::success(link_answer("WaitingForUser")),
                       PlayitApi::success(link_answer("WaitingForUser")), PlayitApi::success(link_answer("UserAccepted"))});
    // Planted so that the null linkError below proves that a start clears the previous failure.
    playit::set_link_error("An older failure.");
    // Held before the start, or the fake waits would let the attempt finish before its first state
    // could be checked.
    sleep.hold();
    const Json answer = start();
    // Once the first wait has begun, the first poll is over and its code can be read from the
    // recorded request.
    ASSERT_TRUE(sleep.began(1));
    const std::string claim = "https://playit.gg/claim/" + code();
    EXPECT_TRUE(std::regex_match(code(), std::regex("[0-9a-f]{10}"))) << code();
    EXPECT_EQ(answer["linking"], true);
    EXPECT_EQ(answer["claimUrl"], claim);
    EXPECT_EQ(answer["linkError"], nullptr);
    EXPECT_EQ(answer["linked"], false);
    // The start tells its state once, and the event equals the command's answer, so a window that
    // only listens sees the same as the caller.
    ASSERT_EQ(states().size(), 1u);
    EXPECT_EQ(states()[0], answer);
    EXPECT_EQ(opener.take(), (testkit::RecordingOpener::Calls{{"open_url", claim}}));
    EXPECT_EQ(stored(), std::nullopt);

    sleep.release();
    ASSERT_TRUE(ended());
    const Json setup{{"agent_type", "self-managed"},
                     {"code", code()},
                     {"version", fmt::format("Quarven Launcher {}", product::VERSION)}};
    // All four polls carry the same code; a new one per poll would no longer match the link open
    // in the browser.
    EXPECT_EQ(api.bodies(LINK_SETUP), std::vector<Json>(4, setup));
    EXPECT_EQ(api.bodies(LINK_EXCHANGE), std::vector<Json>(1, Json{{"code", code()}}));
    // Three waits for four polls: the approval goes on to the exchange without another pause.
    EXPECT_EQ(sleep.waits(), std::vector<timing::Steady::duration>(3, 2s));
    // The claim flow has no key to send.
    for (const auto& path : {LINK_SETUP, LINK_EXCHANGE})
        for (const auto& r : api.server.requests(path)) EXPECT_EQ(r.header("Authorization"), "");

    EXPECT_EQ(stored(), LINK_SECRET);
    EXPECT_EQ(playit::load_secret(), LINK_SECRET);
    const auto now = run("playit_status");
    ASSERT_TRUE(now);
    EXPECT_EQ((*now)["linked"], true);
    EXPECT_EQ((*now)["linking"], false);
    EXPECT_EQ((*now)["claimUrl"], nullptr);
    EXPECT_EQ((*now)["linkError"], nullptr);
    // One event for the start and one for the end. The polls in between change nothing the user
    // sees and send none.
    ASSERT_EQ(states().size(), 2u);
    EXPECT_EQ(states()[1], *now);
    EXPECT_TRUE(logged("playit.gg: linked"));
    // The earlier take emptied the recorder, so this shows the browser was opened just once.
    EXPECT_TRUE(opener.take().empty());
}

TEST_F(Linking, EveryRefusalEndsTheAttemptWithItsSentence) {
    struct Case {
        const char* name;
        std::vector<fake::Reply> setup;
        std::vector<fake::Reply> exchange;
        std::string sentence;
    };
    const auto accepted = std::vector{PlayitApi::success(link_answer("UserAccepted"))};
    // Also given to the rows that fail at setup: an attempt that wrongly went on to the exchange
    // would then store a secret and be caught.
    const auto secret = std::vector{PlayitApi::success({{"secret_key", LINK_SECRET}})};
    // A reason may come as a bare string or inside an object under "error", and one the launcher
    // doesn't know is quoted in the sentence. The last two rows are successes without a usable
    // secret: one has the wrong key name, the other has "-x" after the hex digits.
    const Case cases[] = {
        {"rejected", {PlayitApi::success(link_answer("WaitingForUser")), PlayitApi::success(link_answer("UserRejected"))}, secret, LINK_REJECTED},
        {"invalid code", {PlayitApi::fail("InvalidCode")}, secret, "playit.gg didn't take the link code. Try linking again."},
        {"setup expired", {PlayitApi::fail("CodeExpired", 400)}, secret, LINK_EXPIRED},
        {"version text", {PlayitApi::fail({{"error", "VersionTextTooLong"}})}, secret,
         "playit.gg didn't take the launcher's version. Update the launcher."},
        {"a new reason", {PlayitApi::fail("SomethingNew")}, secret, "playit.gg refused that (SomethingNew)."},
        {"not found", accepted, {PlayitApi::fail("CodeNotFound")}, "playit.gg doesn't know the link code anymore. Try linking again."},
        {"exchange expired", accepted, {PlayitApi::fail("CodeExpired")}, LINK_EXPIRED},
        {"rejected late", accepted, {PlayitApi::fail("UserRejected")}, LINK_REJECTED},
        {"not accepted", accepted, {PlayitApi::fail("NotAccepted")}, "playit.gg says the agent wasn't approved yet. Try linking again."},
        {"not set up", accepted, {PlayitApi::fail("NotSetup")}, "playit.gg lost the link before it was done. Try linking again."},
        {"no secret", accepted, {PlayitApi::success({{"secret", LINK_SECRET}})}, LINK_UNREADABLE},
        {"no hex secret", accepted, {PlayitApi::success({{"secret_key", LINK_SECRET + "-x"}})}, LINK_UNREADABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.script(LINK_SETUP, c.setup);
        api.script(LINK_EXCHANGE, c.exchange);
        // Events pile up over the cases, so each case counts from here: the first goes from 0 to
        // 2, the second from 2 to 4.
        const std::size_t before = states().size();
        start();
        ASSERT_TRUE(ended());
        EXPECT_EQ(stored(), std::nullopt);
        const auto now = playit::status();
        EXPECT_FALSE(now.linked);
        EXPECT_FALSE(now.linking);
        EXPECT_EQ(now.linkError, c.sentence);
        ASSERT_EQ(states().size(), before + 2);
        EXPECT_EQ(states().back(), Json(now));
        EXPECT_TRUE(logged("playit.gg: couldn't link: " + c.sentence));
    }
}

// The user hears a general sentence, while the keystore's own reason goes to the log. The approval
// alone doesn't count as linked; the secret has to be kept.
TEST_F(Linking, AKeyringThatRefusesTheSecretEndsTheAttempt) {
    store->fail_store = "The collection is locked";
    start();
    ASSERT_TRUE(ended());
    EXPECT_EQ(playit::status().linkError, "Couldn't keep the playit.gg link: the system keyring didn't take it.");
    EXPECT_FALSE(playit::status().linked);
    EXPECT_TRUE(logged("playit.gg: couldn't store the agent secret: The collection is locked"));
}

TEST_F(Linking, NetworkFailuresAreTriedAgainEveryTwoSeconds) {
    std::string closed;
    {
        // Started only to obtain an address, then destroyed at the end of the block, so that
        // nothing listens there.
        fake::Server gone;
        closed = gone.url();
    }
    // Busy, cut short, server error, not JSON and an unknown state: none of these ends the
    // attempt, and the sixth answer approves it.
    api.script(LINK_SETUP, {PlayitApi::success(link_answer("WaitingForUser"), 429), fake::Reply::json({{"status", "success"}}).cut(5),
                       PlayitApi::error({{"type", "internal"}, {"message", "down"}}, 500), fake::Reply::text("<html>"),
                       PlayitApi::success(link_answer("SomethingElse")), PlayitApi::success(link_answer("UserAccepted"))});
    api.script(LINK_EXCHANGE, {fake::Reply::status_only(429), PlayitApi::success({{"secret_key", LINK_SECRET}})});
    // Keeps the attempt in its first wait until the address is restored, so exactly one try goes
    // to the closed server.
    sleep.hold();
    {
        // The service can't be reached at all for the first try.
        hostkit::ScopedEnv away("QUARVEN_URL_PLAYIT_API", closed);
        start();
        ASSERT_TRUE(sleep.began(1));
    }
    // The failed first try never reached the fake. The later ones do, which needs the address to
    // be read again after the start.
    EXPECT_EQ(api.server.count(LINK_SETUP), 0u);
    sleep.release();
    ASSERT_TRUE(ended());
    EXPECT_EQ(api.server.count(LINK_SETUP), 6u);
    EXPECT_EQ(api.server.count(LINK_EXCHANGE), 2u);
    // One wait after the unreachable try, five after the setup answers before the approval, and
    // one after the busy exchange: 1 + 5 + 1 = 7.
    EXPECT_EQ(sleep.waits(), std::vector<timing::Steady::duration>(7, 2s));
    EXPECT_EQ(stored(), LINK_SECRET);
    EXPECT_EQ(playit::status().linkError, std::nullopt);
}

// The limit runs on the fake clock, which each wait moves on by two seconds: 15 minutes are 900
// seconds, so 900 / 2 = 450 polls, each followed by a wait.
TEST_F(Linking, FifteenMinutesWithoutApprovalEndTheAttempt) {
    struct Case {
        const char* name;
        fake::Reply answer;
        std::string sentence;
    };
    const Case cases[] = {
        {"waiting", PlayitApi::success(link_answer("WaitingForUser")), "The link wasn't approved within 15 minutes. Try linking again."},
        // When the last try failed, that is what the user hears.
        {"busy", fake::Reply::status_only(429), "playit.gg is busy right now. Try again in a minute."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last scripted answer repeats, so one is enough for all 450 polls.
        api.script(LINK_SETUP, {c.answer});
        // Requests and waits add up over both cases, so each case compares with its own starting
        // counts.
        const auto polls = api.server.count(LINK_SETUP);
        const auto waited = sleep.waits().size();
        start();
        ASSERT_TRUE(ended());
        EXPECT_EQ(api.server.count(LINK_SETUP) - polls, 450u);
        EXPECT_EQ(sleep.waits().size() - waited, 450u);
        EXPECT_EQ(api.server.count(LINK_EXCHANGE), 0u);
        EXPECT_EQ(playit::status().linkError, c.sentence);
        EXPECT_FALSE(playit::status().linking);
        EXPECT_EQ(stored(), std::nullopt);
    }
}

TEST_F(Linking, ACancelEndsTheAttemptAtEachStepAndStoresNothing) {
    // Where the attempt is when the cancel comes: between two polls, asking about the claim, or
    // waiting for the secret, which then arrives after the cancel.
    enum class At { pause, setup, exchange };
    for (const At at : {At::pause, At::setup, At::exchange}) {
        SCOPED_TRACE(static_cast<int>(at));
        // A fresh gate for each round, since its promises can be fulfilled only once.
        LinkGate gate;
        // Pausing needs an answer that keeps the attempt waiting. The other two need an approval,
        // which in the setup round arrives after the cancel and must not lead to an exchange.
        api.script(LINK_SETUP, {PlayitApi::success(link_answer(at == At::pause ? "WaitingForUser" : "UserAccepted"))});
        if (at == At::pause) sleep.hold();
        if (at == At::setup) api.before(LINK_SETUP, gate.hold());
        if (at == At::exchange) api.before(LINK_EXCHANGE, gate.hold());
        const auto polls = api.server.count(LINK_SETUP);
        const auto waited = sleep.waits().size();
        playit::set_link_error("An older failure.");
        start();
        // Keeps the attempt at hand, because after the cancel it is no longer the current link and
        // its flag couldn't be reached.
        const auto attempt = playit::link();
        ASSERT_TRUE(attempt);
        if (at == At::pause) ASSERT_TRUE(sleep.began(waited + 1));
        else ASSERT_TRUE(gate.entered());

        const auto cancelled = run("playit_link_cancel");
        ASSERT_TRUE(cancelled);
        // The attempt is still blocked here, so the cancel only raises the flag and answers
        // without waiting for the thread to end.
        EXPECT_TRUE(attempt->cancel->load());
        EXPECT_EQ((*cancelled)["linking"], false);
        EXPECT_EQ((*cancelled)["claimUrl"], nullptr);
        // The start cleared the older failure; the cancel adds none.
        EXPECT_EQ((*cancelled)["linkError"], nullptr);
        // Taken while the attempt is still held, so that an event sent after it wakes would raise
        // the count.
        const std::size_t told = states().size();
        EXPECT_EQ(states().back(), *cancelled);

        if (at == At::pause) sleep.release();
        else gate.open();
        ASSERT_TRUE(ended());
        // The hooks point at this round's gate, so they are removed before it goes out of scope,
        // and only after the attempt has ended.
        api.before(LINK_SETUP, {});
        api.before(LINK_EXCHANGE, {});
        EXPECT_EQ(stored(), std::nullopt);
        EXPECT_FALSE(playit::status().linked);
        EXPECT_EQ(playit::status().linkError, std::nullopt);
        // Nothing happens after the cancel: no further request, no event, no log line.
        EXPECT_EQ(states().size(), told);
        EXPECT_EQ(api.server.count(LINK_SETUP) - polls, 1u);
        // The total can be checked without a starting count because the exchange round is the last
        // one.
        EXPECT_EQ(api.server.count(LINK_EXCHANGE), at == At::exchange ? 1u : 0u);
        EXPECT_FALSE(logged("playit.gg: linked"));
        EXPECT_FALSE(logged("couldn't link"));
    }
}

TEST_F(Linking, StartRefusesASecondAttemptALinkedAccountAndAMissingAgent) {
    api.script(LINK_SETUP, {PlayitApi::success(link_answer("WaitingForUser"))});
    sleep.hold();
    const Json first = start();
    ASSERT_TRUE(sleep.began(1));
    // Asked twice to show that a refusal leaves the first attempt current and doesn't clear the
    // way for the next start.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(testkit::refusal(run("playit_link_start")), LINK_BUSY);
    EXPECT_EQ(playit::link()->claim_url, first["claimUrl"]);
    EXPECT_EQ(opener.take().size(), 1u);
    EXPECT_EQ(states().size(), 1u);
    EXPECT_EQ(api.server.count(LINK_SETUP), 1u);
    // Without the cancel the refusals below would be about the waiting link, not about the account
    // or the agent.
    ASSERT_TRUE(run("playit_link_cancel"));
    sleep.release();
    ASSERT_TRUE(ended());

    {
        const std::lock_guard lock(store->m);
        store->entries[std::string(playit::SECRET_ENTRY)] = KEY;
    }
    const std::size_t told = states().size();
    EXPECT_EQ(testkit::refusal(run("playit_link_start")),
              "playit.gg is linked already. Disconnect it first to link another account.");
    {
        hostkit::ScopedEnv path("PATH", "/nonexistent");
        // Both ways to find the agent are closed: the search path leads nowhere and the override
        // is empty. The secret is still stored, so this also shows that a missing agent is
        // reported ahead of an existing link.
        hostkit::ScopedEnv agent("QUARVEN_PLAYIT_AGENT", "");
        EXPECT_EQ(testkit::refusal(run("playit_link_start")),
                  "The playit.gg agent isn't installed on this computer. Install it, then try again.");
    }
    // Neither refusal sent an event, and the request count below is still the one poll of the
    // first attempt.
    EXPECT_EQ(states().size(), told);
    EXPECT_FALSE(playit::link());
    EXPECT_EQ(api.server.count(LINK_SETUP), 1u);
    EXPECT_TRUE(opener.take().empty());
}

// The whole link against a real Secret Service: the secret ends up in its item and nowhere in
// the data folder.
void playit_link_in_a_keyring() {
    keystore::test_hooks::use_secret_service();
    auto shell = testkit::RecordingShell::install();
    testkit::RecordingOpener opener;
    fake::PlayitApi api(KEY);
    api.script(LINK_SETUP, {PlayitApi::success(link_answer("UserAccepted"))});
    api.script(LINK_EXCHANGE, {PlayitApi::success({{"secret_key", LINK_SECRET}})});
    ::setenv("QUARVEN_PLAYIT_AGENT", QUARVEN_TEST_PLAYIT_AGENT, 1);
    const auto answer = testkit::call("playit_link_start");
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(playit::test_hooks::links_ended(20s));
    EXPECT_EQ(playit::status().linkError, std::nullopt);
    EXPECT_TRUE(playit::status().linked);

    // Read back with a separate tool, so the check doesn't rest on the launcher's own keystore
    // code. The service and account must match the attributes the item is stored under.
    std::string found;
    FILE* lookup = ::popen("secret-tool lookup service QuarvenLauncher account playit-agent-secret", "r");
    ASSERT_NE(lookup, nullptr);
    char buffer[256];
    // Reads until fread returns nothing, so output longer than the buffer is still joined
    // completely.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, lookup)) > 0;) found.append(buffer, n);
    EXPECT_EQ(::pclose(lookup), 0);
    EXPECT_EQ(found, LINK_SECRET);
    EXPECT_EQ(link_files_holding(LINK_SECRET), std::vector<std::string>{});
    EXPECT_TRUE(logged("playit.gg: linked"));
}

// Runs twice: the outer run starts this same test by name in a keyring session, and the inner one
// takes the first branch. The name in the string must follow any renaming of the test.
TEST(PlayitLinkKeyring, TheSecretGoesIntoTheSecretService) {
    if (testkit::inside_keyring()) return playit_link_in_a_keyring();
    const auto run = testkit::run_in_keyring(testkit::Keyring::login, "PlayitLinkKeyring.TheSecretGoesIntoTheSecretService");
    EXPECT_EQ(run.code, 0) << run.output;
}

}  // namespace
