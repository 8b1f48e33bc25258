/*
 * Calls the account commands by name, as the launcher's window would, and checks their answers
 * together with what they leave behind: accounts.json, the stored refresh tokens and the cached
 * session. These three must agree after each switch, removal or logout, and the tests set them up
 * by hand to start from mixed states. The Races tests hold a token refresh at its answer, start an
 * account change beside it, and check that the change waits and has the last word.
 */
#include <gtest/gtest.h>

#include <future>

#include "account/auth.hpp"
#include "account/auth_device.hpp"
#include "account/auth_kit.hpp"
#include "core/jsonutil.hpp"
#include "launch/state.hpp"
#include "support/calls.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using auth::AccountList;
using commands::Answer;
using fake::Reply;
using testkit::call;

const std::string TOKEN_PATH = "/consumers/oauth2/v2.0/token";
// Comes up when Microsoft refuses a stored token. An account with no token at all gets a different
// sentence.
constexpr const char* EXPIRED = "Your Microsoft sign-in expired. Please sign in again.";

using testkit::refused;

// Builds the full answer of auth_status and account_switch. loggedIn follows from the profile
// alone, so an expected answer can't contradict itself.
Json status(const std::optional<Json>& profile, const std::optional<std::string>& error) {
    return {{"configured", true},
            {"loggedIn", profile.has_value()},
            {"profile", profile.value_or(Json(nullptr))},
            {"error", error ? Json(*error) : Json(nullptr)}};
}

std::string entry(const std::string& id) {
    return "microsoft-refresh-token:" + id;
}

// Copies the id out while the lock is held; a reference to it could dangle once another thread
// replaces the session.
std::optional<std::string> cached_id() {
    auto& slot = auth::session_lock();
    std::lock_guard lock(slot.lock);
    if (!slot.session) return std::nullopt;
    return slot.session->profile.id;
}

// Puts a session in place without any sign-in. Its expiry is the latest time the clock can
// express, so it never counts as run out, and the id doubles as the name.
void cache_session_of(const std::string& id) {
    auto& slot = auth::session_lock();
    std::lock_guard lock(slot.lock);
    slot.session = auth::Session{
        .access_token = "mc-" + id, .profile = {id, id}, .xuid = "0", .expires_at = timing::Steady::time_point::max()};
}

// The refresh_token field of a token request.
std::string sent_refresh_token(const fake::Request& r) {
    // The search includes the "=", so a "grant_type=refresh_token" earlier in the body doesn't
    // match. The prefix is 14 characters long: in "refresh_token=abc&x=1" the "&" is at 17, and 17
    // - 0 - 14 leaves 3. When the field comes last, find returns npos, and substr cuts the huge
    // length at the end of the body.
    const auto at = r.body.find("refresh_token=");
    return r.body.substr(at + 14, r.body.find('&', at) - at - 14);
}

struct Commands : ::testing::Test {
    authkit::Flows f;
    Json profile() const {
        return {{"id", f.profile_id()}, {"name", "Quarvenaut"}, {"skinUrl", "http://textures.test/skin/5c1b"},
                {"capeUrl", nullptr}};
    }
    // Accounts A, B and C, B active, each with a token.
    void three_accounts() {
        // These tokens are made up and weren't issued by the fake, so they serve tests that look
        // at the storage and don't sign in.
        for (const char* id : {"A", "B", "C"}) f.put_key(entry(id), std::string("token-") + id);
        auth::save_accounts({"B", {{"A", "Ann"}, {"B", "Bo"}, {"C", "Cy"}}});
    }
};

TEST_F(Commands, StatusTellsWhoIsSignedIn) {
    EXPECT_EQ(call("auth_status"), Answer(status(std::nullopt, std::nullopt)));
    // With no account stored there is nothing to refresh, so the status is answered without a
    // request.
    EXPECT_EQ(f.fake.microsoft.count(), 0u);

    f.sign_in_earlier();
    EXPECT_EQ(call("auth_status"), Answer(status(profile(), std::nullopt)));

    // Without the cached session the status has to use the stored token, which the fake now
    // refuses. The answer then carries the reason next to loggedIn false.
    f.drop_session();
    f.fake.microsoft.on("POST", TOKEN_PATH, Reply::json({{"error", "invalid_grant"}}, 400));
    EXPECT_EQ(call("auth_status"), Answer(status(std::nullopt, EXPIRED)));

    // A session in the cache counts even when no token is stored.
    f.fake.answer_as_usual();
    auth::forget_refresh_token(f.profile_id());
    cache_session_of(f.profile_id());
    EXPECT_EQ(call("auth_status")->at("loggedIn"), true);
}

// The account of the single-account storage moves to accounts.json and is active.
TEST_F(Commands, TheLegacyAccountIsMovedFirst) {
    // Either command may be the first to run after an update, so both must do the move.
    // accounts.json is removed in each round to start again from the old storage.
    for (const char* command : {"accounts_list", "auth_status"}) {
        fs::remove(paths::data_dir() / "accounts.json");
        f.put_key("microsoft-refresh-token", f.fake.seed_refresh());
        testkit::write_file(paths::data_dir() / "account.json",
                            Json({{"profileId", f.profile_id()}, {"name", "Old"}}).dump());
        const Answer answer = call(command);
        ASSERT_TRUE(answer) << answer.error();
        if (std::string(command) == "accounts_list") {
            // Listing doesn't sign in, so the stored name "Old" stays. auth_status does, and the
            // name from the fresh profile replaces it in accounts.json.
            EXPECT_EQ(*answer, Json(AccountList{f.profile_id(), {{f.profile_id(), "Old"}}}));
        } else {
            EXPECT_EQ(*answer, status(profile(), std::nullopt));
            EXPECT_EQ(auth::load_accounts(), (AccountList{f.profile_id(), {{f.profile_id(), "Quarvenaut"}}}));
        }
        EXPECT_EQ(f.key("microsoft-refresh-token"), std::nullopt) << command;
        EXPECT_FALSE(fs::exists(paths::data_dir() / "account.json")) << command;
        f.drop_session();
    }
}

TEST_F(Commands, SwitchRefusesWhileAGameRunsOrForAnUnlistedAccount) {
    three_accounts();
    const std::string before = testkit::read_file(paths::data_dir() / "accounts.json");
    // A refused switch must leave no trace: the same file text, the same generation and no
    // request. An accepted one raises the generation, as the next test shows.
    const auto generation = auth::FLOW_GEN.load();
    launch::RUNNING = true;
    EXPECT_EQ(call("account_switch", {{"id", "A"}}), refused("Close the game before switching accounts."));
    // The flag is global, so it has to be cleared before the next call, which would otherwise be
    // refused for the game and not for the id.
    launch::RUNNING = false;
    EXPECT_EQ(call("account_switch", {{"id", "Z"}}), refused("That account isn't in the list anymore."));
    EXPECT_EQ(call("account_switch", Json::object()), refused("invalid args `id` for command `account_switch`: command account_switch missing required key id"));
    EXPECT_EQ(testkit::read_file(paths::data_dir() / "accounts.json"), before);
    EXPECT_EQ(auth::FLOW_GEN.load(), generation);
    EXPECT_EQ(f.fake.microsoft.count(), 0u);
}

TEST_F(Commands, SwitchingToTheActiveAccountSignsInAgain) {
    f.sign_in_earlier();
    auth::ensure_session();
    const auto generation = auth::FLOW_GEN.load();
    EXPECT_EQ(call("account_switch", {{"id", f.profile_id()}}), Answer(status(profile(), std::nullopt)));
    // One request for the session cached above and one for the switch, which doesn't settle for
    // that session.
    EXPECT_EQ(f.token_requests(), 2u);
    EXPECT_GT(auth::FLOW_GEN.load(), generation);
}

// A switch to an account whose token is gone stays in effect; the answer says why it isn't
// signed in.
TEST_F(Commands, SwitchingToAnAccountWithoutATokenKeepsIt) {
    f.sign_in_earlier();
    auth::ensure_session();
    auth::save_accounts({f.profile_id(), {{f.profile_id(), "Quarvenaut"}, {"Q", "Quinn"}}});
    EXPECT_EQ(call("account_switch", {{"id", "Q"}}), Answer(status(std::nullopt, "This account needs to sign in again.")));
    EXPECT_EQ(auth::load_accounts().active, "Q");
    // The previous account's session has to go; a status read from it would show Quarvenaut as
    // signed in under Q.
    EXPECT_EQ(cached_id(), std::nullopt);

    // Now a token is stored but Microsoft refuses it, so the sentence changes from a missing
    // sign-in to an expired one.
    f.put_key(entry("Q"), "not-a-token-the-fake-issued");
    EXPECT_EQ(call("account_switch", {{"id", "Q"}}), Answer(status(std::nullopt, EXPIRED)));
}

TEST_F(Commands, RemoveMovesTheActiveAccountWhenItGoes) {
    struct Case {
        std::string id;
        AccountList after;
        std::optional<std::string> cached;  // of a session of A cached before
    };
    // B is active and a session of A is cached each time. Removing B makes the first one left, A,
    // active and drops the session even though it is A's. Removing C touches neither. Removing A
    // drops the session because it is A's own. Z isn't listed: the list and the session stay, but
    // its token is still deleted.
    const Case cases[] = {
        {"B", {"A", {{"A", "Ann"}, {"C", "Cy"}}}, std::nullopt},
        {"C", {"B", {{"A", "Ann"}, {"B", "Bo"}}}, "A"},
        {"A", {"B", {{"B", "Bo"}, {"C", "Cy"}}}, std::nullopt},
        {"Z", {"B", {{"A", "Ann"}, {"B", "Bo"}, {"C", "Cy"}}}, "A"},
    };
    for (const auto& c : cases) {
        three_accounts();
        // Gives Z a token, so that its row really checks the deletion.
        f.put_key(entry("Z"), "token-Z");
        cache_session_of("A");
        EXPECT_EQ(call("account_remove", {{"id", c.id}}), Answer(Json(c.after))) << c.id;
        EXPECT_EQ(auth::load_accounts(), c.after) << c.id;
        EXPECT_EQ(f.key(entry(c.id)), std::nullopt) << c.id;
        EXPECT_EQ(cached_id(), c.cached) << c.id;
    }
    auth::save_accounts({"A", {{"A", "Ann"}}});
    EXPECT_EQ(call("account_remove", {{"id", "A"}}), Answer(Json(AccountList{})));
}

TEST_F(Commands, LogoutSignsOutTheActiveAccount) {
    // A needs a token the fake will accept, since the test ends by signing in as A.
    const std::string first = f.fake.seed_refresh();
    f.put_key(entry("A"), first);
    f.put_key(entry("B"), "token-B");
    f.put_key("microsoft-refresh-token", "legacy");
    testkit::write_file(paths::data_dir() / "account.json", R"({"profileId":"L"})");
    auth::save_accounts({"B", {{"A", "Ann"}, {"B", "Bo"}}});
    cache_session_of("B");
    const auto generation = auth::FLOW_GEN.load();
    EXPECT_EQ(call("auth_logout"), Answer(Json(nullptr)));
    EXPECT_GT(auth::FLOW_GEN.load(), generation);
    EXPECT_EQ(auth::load_accounts(), (AccountList{"A", {{"A", "Ann"}}}));
    EXPECT_EQ(f.key(entry("B")), std::nullopt);
    EXPECT_EQ(f.key(entry("A")), first);
    // What is left of the single-account storage goes too; otherwise the next command would move
    // that account back into the list.
    EXPECT_EQ(f.key("microsoft-refresh-token"), std::nullopt);
    EXPECT_FALSE(fs::exists(paths::data_dir() / "account.json"));
    EXPECT_EQ(cached_id(), std::nullopt);
    // Nothing is cached after the logout, so this refreshes, and the token it sends shows that A
    // has really taken over.
    auth::ensure_session();
    EXPECT_EQ(sent_refresh_token(f.fake.microsoft.requests(TOKEN_PATH).at(0)), first);

    // The last account: nothing is left, and nobody is signed in.
    auth::save_accounts({"A", {{"A", "Ann"}}});
    EXPECT_EQ(call("auth_logout"), Answer(Json(nullptr)));
    // Compared as text, so an emptied list must still be written with both keys and a null active.
    EXPECT_EQ(testkit::read_file(paths::data_dir() / "accounts.json"), "{\n  \"active\": null,\n  \"accounts\": []\n}");
    EXPECT_EQ(call("auth_status"), Answer(status(std::nullopt, std::nullopt)));
}

// With no active account named, the cached session's account is signed out; an empty active
// id names none.
TEST_F(Commands, LogoutWithoutAnActiveAccount) {
    f.put_key(entry("A"), "token-A");
    auth::save_accounts({std::nullopt, {{"A", "Ann"}, {"B", "Bo"}}});
    cache_session_of("A");
    call("auth_logout");
    // A is named by nothing but the cached session, and yet its entry and token are gone and B
    // becomes active.
    EXPECT_EQ(auth::load_accounts(), (AccountList{"B", {{"B", "Bo"}}}));
    EXPECT_EQ(f.key(entry("A")), std::nullopt);

    auth::save_accounts({"", {{"B", "Bo"}}});
    cache_session_of("B");
    call("auth_logout");
    EXPECT_EQ(auth::load_accounts(), (AccountList{"", {{"B", "Bo"}}}));
    EXPECT_EQ(cached_id(), std::nullopt);
}

// Account changes wait for a refresh in flight, so the refresh can't undo them.
struct Races : Commands {
    std::shared_ptr<fake::Gate> gate;
    std::future<void> refresh;

    // Starts a refresh of the active account and holds it at its token answer.
    void refresh_in_flight() {
        gate = f.fake.hold_refreshes();
        // A sentence meant for the player is an acceptable end of the refresh here; any other
        // exception is kept in the future and thrown again by refresh.get().
        refresh = std::async(std::launch::async, [] {
            try {
                auth::ensure_session();
            } catch (const errors::UserError&) {
            }
        });
        // Waits until the refresh has reached its token answer. Without this the change could run
        // first, and there would be no race to test.
        ASSERT_TRUE(gate->arrived());
    }
    // Runs `change` beside the held refresh: it mustn't finish before the refresh does.
    template <typename F>
    auto beside_the_refresh(F change) {
        auto running = std::async(std::launch::async, change);
        // A check that only records its failure, so the gate below is opened in any case. Leaving
        // early would hang: the destructor of a future from std::async waits for its thread.
        EXPECT_EQ(running.wait_for(300ms), std::future_status::timeout) << "didn't wait for the refresh";
        gate->open();
        refresh.get();
        return running.get();
    }
};

TEST_F(Races, ASwitchDuringARefreshStaysInEffect) {
    f.sign_in_earlier();
    auth::save_accounts({f.profile_id(), {{f.profile_id(), "Quarvenaut"}, {"Q", "Quinn"}}});
    refresh_in_flight();
    const Answer answer = beside_the_refresh([] { return call("account_switch", {{"id", "Q"}}); });
    // The answer is about Q, which has no token, even though the refresh of the old account came
    // to its end in between.
    EXPECT_EQ(answer, Answer(status(std::nullopt, "This account needs to sign in again.")));
    EXPECT_EQ(auth::load_accounts().active, "Q");
    EXPECT_EQ(cached_id(), std::nullopt);
}

TEST_F(Races, ARemovalDuringARefreshDoesntComeBack) {
    f.sign_in_earlier();
    refresh_in_flight();
    const Answer answer = beside_the_refresh([&] { return call("account_remove", {{"id", f.profile_id()}}); });
    EXPECT_EQ(answer, Answer(Json(AccountList{})));
    EXPECT_EQ(auth::load_accounts(), AccountList{});
    // The refresh ended before the removal, so whatever it stored has to be swept away with the
    // account: the token as well as the session.
    EXPECT_EQ(f.key(entry(f.profile_id())), std::nullopt);
    EXPECT_EQ(cached_id(), std::nullopt);
}

TEST_F(Races, ALogoutDuringARefreshDoesntComeBack) {
    f.sign_in_earlier();
    refresh_in_flight();
    EXPECT_EQ(beside_the_refresh([] { return call("auth_logout"); }), Answer(Json(nullptr)));
    // The account was the last one, so the list must end up empty and not hold the account whose
    // refresh was just finishing.
    EXPECT_EQ(auth::load_accounts(), AccountList{});
    EXPECT_EQ(f.key(entry(f.profile_id())), std::nullopt);
    EXPECT_EQ(cached_id(), std::nullopt);
}

// The new account of a device-code sign-in that finishes during a refresh of the old one
// ends active and cached.
TEST_F(Races, ASignInFinishingDuringARefreshWins) {
    f.sign_in_earlier();
    const Json old_profile = f.fake.profile();
    refresh_in_flight();
    Json fresh = old_profile;
    fresh["id"] = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
    fresh["name"] = "Newcomer";
    // The refresh is held before it gets to the profile, so the fake can serve the newcomer to the
    // sign-in. The old profile is put back before the gate opens; otherwise the refresh would take
    // the newcomer for the old account.
    f.fake.set_profile(fresh);
    ASSERT_TRUE(call("auth_start"));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (f.events().size() < 4 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(f.events().size(), 4u) << "the flow's chain didn't finish";
    std::this_thread::sleep_for(100ms);  // on to the session lock
    // All events are out, but the flow mustn't be done while the refresh is held. The short sleep
    // before gives a flow that doesn't wait the time to show itself.
    EXPECT_FALSE(f.done(0ms)) << "didn't wait for the refresh";
    f.fake.set_profile(old_profile);
    gate->open();
    refresh.get();
    ASSERT_TRUE(f.done());
    // The old account stays in the list with its name, and the newcomer is added after it and
    // active, whichever of the two threads wrote first.
    EXPECT_EQ(auth::load_accounts(),
              (AccountList{"0a1b2c3d4e5f60718293a4b5c6d7e8f9",
                           {{f.profile_id(), "Quarvenaut"}, {"0a1b2c3d4e5f60718293a4b5c6d7e8f9", "Newcomer"}}}));
    EXPECT_EQ(cached_id(), "0a1b2c3d4e5f60718293a4b5c6d7e8f9");
}

}  // namespace
