#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "account/auth.hpp"
#include "account/auth_device.hpp"
#include "account/auth_kit.hpp"
#include "core/files_hooks.hpp"
#include "support/calls.hpp"
#include "support/keyring.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::Answer;
using fake::Reply;
using testkit::call;

constexpr const char* CLIENT_ID = "7c1e0a92-3d5b-4f60-8e47-b9a2c6d1f083";
const std::string DEVICE_PATH = "/consumers/oauth2/v2.0/devicecode";
// Code requests and polls go to the same fake host, so the tests tell them apart by path alone.
const std::string DEVICE_TOKEN_PATH = "/consumers/oauth2/v2.0/token";
constexpr const char* CODE_EXPIRED = "The sign-in code expired. Start again.";
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// The description has the same prefix whatever the error, so the sentences expected in the tests
// have to follow from `error`. `refusal("slow_down")` gives status 400 with `slow_down` and
// `AADSTS70016: slow_down`.
Reply refusal(const std::string& error) {
    return Reply::json({{"error", error}, {"error_description", "AADSTS70016: " + error}}, 400);
}

// A device-code answer with a fresh device code of the fake; `changes` are merged into it.
Json device_code(fake::SignIn& fake, const Json& changes = Json::object()) {
    // Each call issues another code, which the fake then lists in `issued()`. A test that compares
    // the code later must keep the returned Json instead of calling again.
    Json answer = {{"device_code", fake.issue("device")}, {"user_code", "ABCD-EFGH"},
                   {"verification_uri", fake::SignIn::VERIFICATION_URI}, {"expires_in", 900}, {"interval", 5}};
    // `update` copies nulls like other values, so the loop below removes those keys again:
    // `{{"user_code", nullptr}}` produces an answer without `user_code`, not one holding null.
    answer.update(changes);
    // Walking `changes` while erasing from `answer` keeps the iterator valid.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        if (it->is_null()) answer.erase(it.key());
    return answer;
}

std::vector<std::string> names_of(const std::vector<std::pair<std::string, Json>>& events) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events)
        out.push_back(name == "auth://step" ? payload.at("step").get<std::string>() : name);
    return out;
}

// The element type has to be the steady clock's duration for the list to compare with
// `sleep.waits()` through the vectors' `==`.
std::vector<timing::Steady::duration> seconds_list(std::initializer_list<int> list) {
    std::vector<timing::Steady::duration> out;
    for (const int s : list) out.emplace_back(std::chrono::seconds(s));
    return out;
}

using testkit::refused;

Json failed(const std::string& sentence) {
    return {{"ok", false}, {"profile", nullptr}, {"error", sentence}};
}

// Every way auth_start can be refused leaves everything as it was: no flow, no poll.
TEST(DeviceCode, RefusalsChangeNothing) {
    authkit::Flows f;
    // Three groups: errors the server names, answers with no readable error, and successful
    // answers that lack a field, hold a negative lifetime or break off in the middle of the JSON.
    const std::pair<Reply, std::string> cases[] = {
        {refusal("invalid_client"), "Microsoft didn't accept the launcher's sign-in right now. Try again later."},
        {refusal("unauthorized_client"), "Microsoft didn't accept the launcher's sign-in right now. Try again later."},
        {refusal("invalid_scope"), "Microsoft couldn't start the sign-in. Try again in a moment."},
        {Reply::text("<html>busy</html>", 400), "Microsoft couldn't start the sign-in. Try again in a moment."},
        {Reply::status_only(503), "Microsoft couldn't start the sign-in. Try again in a moment."},
        {Reply::json(device_code(f.fake, {{"user_code", nullptr}})), "Microsoft sent an unexpected answer."},
        {Reply::json(device_code(f.fake, {{"expires_in", -1}})), "Microsoft sent an unexpected answer."},
        {Reply::text("{\"device_code\":"), "Microsoft sent an unexpected answer."},
    };
    for (const auto& [reply, sentence] : cases) {
        f.fake.microsoft.on("POST", DEVICE_PATH, reply);
        // Read anew for each case. An unchanged generation together with zero running flows shows
        // that the refusal came before a flow was launched.
        const auto before = auth::FLOW_GEN.load();
        EXPECT_EQ(call("auth_start"), refused(sentence)) << reply.body;
        EXPECT_EQ(auth::FLOW_GEN.load(), before);
        EXPECT_EQ(auth::test_hooks::running_flows(), 0);
    }
    ::setenv("QUARVEN_URL_MICROSOFT_LOGIN", "http://127.0.0.2:1", 1);  // nothing listens there
    // The ninth start fails before any HTTP answer exists. It is the one case that checks the
    // error's `code` as well as its sentence.
    const auto before = auth::FLOW_GEN.load();
    const auto unreached = call("auth_start");
    EXPECT_EQ(unreached, refused("Couldn't reach the sign-in servers. Check your internet connection."));
    EXPECT_EQ(unreached.code, "unreachable");
    EXPECT_EQ(auth::FLOW_GEN.load(), before);

    // Checked once for all nine starts: none polled, opened the browser, sent an event or began a
    // wait.
    EXPECT_EQ(auth::test_hooks::running_flows(), 0);
    EXPECT_EQ(f.token_requests(), 0u);
    EXPECT_TRUE(f.opener.take().empty());
    EXPECT_TRUE(f.events().empty());
    EXPECT_TRUE(f.sleep.waits().empty());
}

// The answer and the requests as the identity platform expects them; the first poll comes one
// interval after the code.
TEST(DeviceCode, AnswersTheCodeAndPollsOneIntervalLater) {
    authkit::Flows f;
    // Kept so that the poll's `device_code` can be compared with the one handed out here.
    const Json code = device_code(f.fake);
    f.fake.microsoft.on("POST", DEVICE_PATH, Reply::json(code));
    // Must come before `auth_start`: the flow could otherwise pass its first wait and poll before
    // the zero-request check below.
    f.sleep.hold();
    const Answer answer = call("auth_start");
    ASSERT_TRUE(answer) << answer.error();
    // Comparing the dump fixes the key order too, and shows that the device code itself isn't
    // passed to the caller.
    EXPECT_EQ(answer->dump(),
              R"({"userCode":"ABCD-EFGH","verificationUri":"https://www.microsoft.com/link","expiresIn":900,"interval":5})");
    const auto asked = f.fake.microsoft.requests(DEVICE_PATH).at(0);
    EXPECT_EQ(asked.body, fmt::format("client_id={}&scope=XboxLive.signin+offline_access", CLIENT_ID));
    EXPECT_EQ(asked.header("Content-Type"), "application/x-www-form-urlencoded");
    // The browser is asked to open while `auth_start` runs, not after the first wait: the sleep is
    // still held here.
    EXPECT_EQ(f.opener.take(), (testkit::RecordingOpener::Calls{{"open_url", fake::SignIn::VERIFICATION_URI}}));

    // Once the first wait has begun, zero token requests prove that the flow sleeps before it
    // polls, not after.
    ASSERT_TRUE(f.sleep.began(1));
    EXPECT_EQ(f.token_requests(), 0u);
    f.sleep.release();
    ASSERT_TRUE(f.done());
    const auto poll = f.fake.microsoft.requests(DEVICE_TOKEN_PATH).at(0);
    // The grant type is a URN whose colons must be percent-encoded in a form body, hence each
    // `%3A`.
    EXPECT_EQ(poll.body, fmt::format("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id={}"
                                     "&device_code={}",
                                     CLIENT_ID, code["device_code"].get<std::string>()));
    EXPECT_EQ(poll.header("Content-Type"), "application/x-www-form-urlencoded");
    // One wait of 5 seconds, the interval in the answer, for one poll: an approved poll isn't
    // followed by another wait.
    EXPECT_EQ(f.sleep.waits(), seconds_list({5}));
}

TEST(DeviceCode, WaitsFollowTheIntervalAndSlowDown) {
    struct Case {
        Json interval;  // null: not in the answer
        // Answers given before the approval. An empty list means that the first poll succeeds.
        std::vector<Reply> polls;
        std::uint64_t answered;
        // One wait precedes each poll, so the length of this list is also the number of polls
        // expected.
        std::vector<timing::Steady::duration> waits;
    };
    // A missing interval counts as 5 and zero is raised to 1. `slow_down` adds 5 seconds for good,
    // while `authorization_pending` changes nothing. From 3, two `slow_down` answers give 3, 8,
    // 13; from 2, pending, slow_down, pending gives 2, 2, 7, 7.
    const Case cases[] = {
        {nullptr, {}, 5, seconds_list({5})},
        {0, {}, 1, seconds_list({1})},
        {3, {refusal("slow_down"), refusal("slow_down")}, 3, seconds_list({3, 8, 13})},
        {2, {refusal("authorization_pending"), refusal("slow_down"), refusal("authorization_pending")}, 2,
         seconds_list({2, 2, 7, 7})},
    };
    authkit::Flows f;
    // The fake's request count runs on from case to case, so each case subtracts the total reached
    // before it.
    std::size_t polls = 0;
    for (const auto& c : cases) {
        f.next_case();
        f.fake.microsoft.on("POST", DEVICE_PATH, Reply::json(device_code(f.fake, {{"interval", c.interval}})));
        f.fake.set_device_answers(c.polls);
        const Answer answer = call("auth_start");
        ASSERT_TRUE(answer) << answer.error();
        // The caller is told the corrected interval, not the raw one: 1 when the server sent 0.
        EXPECT_EQ(answer->at("interval"), c.answered) << c.interval;
        const auto done = f.done();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->at("ok"), true);
        EXPECT_EQ(f.sleep.waits(), c.waits) << c.interval;
        EXPECT_EQ(f.fake.microsoft.count(DEVICE_TOKEN_PATH) - polls, c.waits.size());
        polls = f.fake.microsoft.count(DEVICE_TOKEN_PATH);
    }
}

// Numbers near the top of their range neither wrap the deadline nor shrink the interval.
TEST(DeviceCode, HugeIntervalsAndLifetimesSaturate) {
    authkit::Flows f;
    // Plain 64-bit arithmetic would wrap here: U64_MAX - 3 plus the 5 seconds of one `slow_down`
    // is 1, and adding the lifetime to the current time would put the deadline in the past.
    f.fake.microsoft.on("POST", DEVICE_PATH,
                        Reply::json(device_code(f.fake, {{"interval", U64_MAX - 3}, {"expires_in", U64_MAX}})));
    f.fake.set_device_answers({refusal("slow_down")});
    const Answer answer = call("auth_start");
    ASSERT_TRUE(answer) << answer.error();
    // The caller still gets both numbers as they were sent; only the flow's own arithmetic is
    // limited.
    EXPECT_EQ(answer->at("interval"), U64_MAX - 3);
    EXPECT_EQ(answer->at("expiresIn"), U64_MAX);
    const auto done = f.done();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->at("ok"), true) << done->dump();
    const auto waits = f.sleep.waits();
    ASSERT_EQ(waits.size(), 2u);
    // So many seconds don't fit a steady-clock duration, which in 64-bit nanoseconds ends near 292
    // years. The test asks for a very long wait without fixing the exact limit.
    EXPECT_GT(waits[0], std::chrono::hours(24 * 365 * 50));
    // Equality is allowed because a wait already at its limit can't grow; a shorter one would mean
    // that the sum wrapped.
    EXPECT_GE(waits[1], waits[0]);
}

// The deadline counts: polls that find the network down are silent, a poll waking exactly at
// the deadline still goes out, and the next one finds the code expired.
TEST(DeviceCode, TheCodeExpiresAtItsDeadline) {
    for (const bool network_down : {false, true}) {
        authkit::Flows f;
        const authkit::LogMark mark;
        f.fake.microsoft.on("POST", DEVICE_PATH, Reply::json(device_code(f.fake, {{"expires_in", 10}})));
        // Enough pending answers for both polls that fit into the lifetime.
        f.fake.set_device_answers({refusal("authorization_pending"), refusal("authorization_pending")});
        f.sleep.hold();
        ASSERT_TRUE(call("auth_start"));
        ASSERT_TRUE(f.sleep.began(1));
        // Switched only once the flow is in its first wait, because `auth_start` itself has to
        // reach the fake to get a code.
        if (network_down) ::setenv("QUARVEN_URL_MICROSOFT_LOGIN", "http://127.0.0.2:1", 1);
        f.sleep.release();
        EXPECT_EQ(f.done(), failed(CODE_EXPIRED)) << network_down;
        // With a lifetime of 10 and an interval of 5, the flow wakes at 5 and polls, wakes at 10
        // and polls, then wakes at 15 and finds the deadline passed. That makes three waits but
        // two polls.
        EXPECT_EQ(f.sleep.waits(), seconds_list({5, 5, 5}));
        // Without a network the same two polls are tried but never reach the fake. The waits stay
        // the same, so a failed connection neither ends the flow nor changes its pace.
        EXPECT_EQ(f.token_requests(), network_down ? 0u : 2u);
        EXPECT_EQ(names_of(f.events()), std::vector<std::string>{"auth://done"});
        const std::string log = mark.since();
        EXPECT_NE(log.find(std::string("] Sign-in failed: ") + CODE_EXPIRED + "\n"), std::string::npos) << log;
        // Neither a pending answer nor a failed connection counts as a token error; the log gets
        // the final failure alone.
        EXPECT_EQ(log.find("Token error"), std::string::npos) << log;
    }
}

TEST(DeviceCode, RefusedPollsEndTheSignIn) {
    struct Case {
        Reply poll;
        std::string sentence;
        std::string logged;  // besides "Sign-in failed: ..."
    };
    // Known errors have their own sentence and no extra log line. Others share a general sentence,
    // and the log keeps the error and its description. The description is logged quoted and
    // escaped, so a line break in it stays the two characters `\n` and the entry stays on one
    // line. A body that isn't JSON is logged as `unknown None`.
    const Case cases[] = {
        {refusal("expired_token"), CODE_EXPIRED, ""},
        {refusal("bad_verification_code"), "Microsoft didn't recognise the sign-in code. Start again.", ""},
        {refusal("authorization_declined"), "The sign-in was declined.", ""},
        {Reply::json({{"token_type", "Bearer"}, {"refresh_token", "r"}}), "Microsoft sent an unexpected answer.", ""},
        {Reply::json({{"error", "x"}, {"error_description", "d"}}, 400), "Microsoft sign-in failed. Try again.",
         R"(Token error: x Some("d"))"},
        {Reply::json({{"error", "x"}, {"error_description", "say \"no\"\nnow"}}, 400), "Microsoft sign-in failed. Try again.",
         R"(Token error: x Some("say \"no\"\nnow"))"},
        {Reply::text("<html>gateway</html>", 502), "Microsoft sign-in failed. Try again.", "Token error: unknown None"},
    };
    authkit::Flows f;
    for (const auto& c : cases) {
        f.next_case();
        const authkit::LogMark mark;
        // A single answer per case: the flow has to stop at it, without asking again.
        f.fake.set_device_answers({c.poll});
        ASSERT_TRUE(call("auth_start"));
        EXPECT_EQ(f.done(), failed(c.sentence)) << c.poll.body;
        // The final event may come before the flow has finished, so the checks on events, files
        // and keys wait for its end.
        ASSERT_TRUE(f.ended());
        EXPECT_EQ(names_of(f.events()), std::vector<std::string>{"auth://done"});
        const std::string log = mark.since();
        EXPECT_NE(log.find("] Sign-in failed: " + c.sentence + "\n"), std::string::npos) << log;
        // The bracket in front and the line break behind pin the whole message, so extra text on
        // either side would fail the search.
        if (!c.logged.empty()) EXPECT_NE(log.find("] " + c.logged + "\n"), std::string::npos) << log;
        else EXPECT_EQ(log.find("Token error"), std::string::npos) << log;
        // A refused poll leaves nothing for the next start: no account list and no stored token.
        EXPECT_FALSE(fs::exists(paths::data_dir() / "accounts.json"));
        EXPECT_TRUE(f.keys->entries.empty());
    }
}

TEST(DeviceCode, ASignInStoresTheAccountAndCachesTheSession) {
    authkit::Flows f;
    ASSERT_TRUE(call("auth_start"));
    const auto done = f.done();
    ASSERT_TRUE(done);
    const Json profile = {{"id", f.profile_id()}, {"name", "Quarvenaut"}, {"skinUrl", "http://textures.test/skin/5c1b"},
                          {"capeUrl", nullptr}};
    EXPECT_EQ(done->dump(), Json({{"ok", true}, {"profile", profile}, {"error", nullptr}}).dump());
    // One event for each step in this order, and the final event last.
    EXPECT_EQ(names_of(f.events()), (std::vector<std::string>{"microsoft", "xbox", "minecraft", "profile", "auth://done"}));
    EXPECT_EQ(auth::load_accounts(), (auth::AccountList{f.profile_id(), {{f.profile_id(), "Quarvenaut"}}}));
    // The stored entry is named after the profile id, and the value must be a refresh token this
    // fake really issued. Testing `token` first keeps a missing entry from being dereferenced.
    const auto token = f.key("microsoft-refresh-token:" + f.profile_id());
    EXPECT_TRUE(token && f.fake.issued("refresh", *token));

    // The session is the cache's: asking for it sends nothing.
    const auto polls = f.token_requests();
    EXPECT_EQ(auth::ensure_session().profile.id, f.profile_id());
    EXPECT_EQ(f.token_requests(), polls);
}

// An account that can't be saved would be gone at the next start: the sign-in says why it
// failed, and the account in use stays the one in use.
TEST(DeviceCode, AnAccountThatCantBeSavedIsNoSignIn) {
    authkit::Flows f;
    // An earlier account makes the check meaningful: the file must keep its bytes, not merely be
    // absent.
    auth::save_accounts({"first", {{"first", "First"}}});
    const fs::path file = paths::data_dir() / "accounts.json";
    const std::string saved = testkit::read_file(file);
    struct Full {
        Full() {
            files::test_hooks::fail_writes([](const fs::path& p) { return p.filename() == "accounts.json"; });
        }
        // Lifted in the destructor because a failing ASSERT returns from the test at once, which
        // would leave the write hook set for the tests after it.
        ~Full() { files::test_hooks::fail_writes({}); }
    };
    std::optional<Json> done;
    {
        // The hook has to stay until `ended()`, since the flow tries to save while the test waits.
        // The result is declared outside the block so that it can be checked afterwards.
        const Full full;
        ASSERT_TRUE(call("auth_start"));
        done = f.done();
        ASSERT_TRUE(f.ended());
    }
    const std::string sentence = "There isn't enough free disk space: the account couldn't be saved.";
    EXPECT_EQ(done, failed(sentence));
    EXPECT_EQ(testkit::read_file(file), saved);
    EXPECT_NE(authkit::log_text().find("] Sign-in failed: " + sentence + "\n"), std::string::npos);
    auto& slot = auth::session_lock();
    std::lock_guard lock(slot.lock);
    // The servers approved the sign-in, yet its session must not be cached either: a failed save
    // undoes the whole sign-in.
    EXPECT_FALSE(slot.session);
}

// An account without a Minecraft profile signs in, but only its session is kept.
TEST(DeviceCode, WithoutAProfileOnlyTheSessionIsKept) {
    authkit::Flows f;
    f.fake.minecraft.on("GET", "/minecraft/profile", Reply::status_only(404));
    ASSERT_TRUE(call("auth_start"));
    // A 404 for the profile gives a placeholder with an empty id. The sign-in still reports
    // success.
    EXPECT_EQ(f.done(), Json({{"ok", true},
                              {"profile", {{"id", ""}, {"name", "Player"}, {"skinUrl", nullptr}, {"capeUrl", nullptr}}},
                              {"error", nullptr}}));
    EXPECT_FALSE(fs::exists(paths::data_dir() / "accounts.json"));
    EXPECT_TRUE(f.keys->entries.empty());
    auto& slot = auth::session_lock();
    std::lock_guard lock(slot.lock);
    // The session lives in memory alone, because neither the account list nor the key store got an
    // entry.
    ASSERT_TRUE(slot.session);
    EXPECT_EQ(slot.session->profile.name, "Player");
}

TEST(DeviceCode, ACancelWhileWaitingSilencesTheFlow) {
    authkit::Flows f;
    f.sleep.hold();
    ASSERT_TRUE(call("auth_start"));
    ASSERT_TRUE(f.sleep.began(1));
    // Sent while the flow is inside its wait, so the flow wakes up already cancelled and has to
    // notice that before it polls.
    EXPECT_EQ(call("auth_cancel"), Answer(Json(nullptr)));
    f.sleep.release();
    // Waits for the end of the flow, not for `done()`: a cancelled flow sends no final event.
    ASSERT_TRUE(f.ended());
    EXPECT_EQ(f.token_requests(), 0u);
    EXPECT_TRUE(f.events().empty());
}

// The chain runs to its end, but what it yields is dropped and no later step is reported.
TEST(DeviceCode, ACancelDuringTheChainStoresNothing) {
    authkit::Flows f;
    f.sign_in_earlier();
    // Fills the session slot and makes the first profile request. It must run before
    // `hold_profiles`, or the gate would stop this request instead of the flow's.
    const auto cached = auth::ensure_session();
    const std::string entry = "microsoft-refresh-token:" + f.profile_id();
    const auto token = f.key(entry);
    const std::string accounts = testkit::read_file(paths::data_dir() / "accounts.json");
    Json renamed = f.fake.profile();
    renamed["name"] = "Renamed";  // what the flow would record
    f.fake.set_profile(renamed);
    const auto gate = f.fake.hold_profiles();
    ASSERT_TRUE(call("auth_start"));
    // The flow's profile request is now at the fake, so the cancel falls in the middle of the last
    // step.
    ASSERT_TRUE(gate->arrived());
    EXPECT_EQ(call("auth_cancel"), Answer(Json(nullptr)));
    gate->open();
    ASSERT_TRUE(f.ended());
    EXPECT_EQ(f.fake.minecraft.count("/minecraft/profile"), 2u);  // the refresh's and the flow's
    EXPECT_EQ(names_of(f.events()), (std::vector<std::string>{"microsoft", "xbox", "minecraft"}));
    EXPECT_EQ(testkit::read_file(paths::data_dir() / "accounts.json"), accounts);
    EXPECT_EQ(f.key(entry), token);
    auto& slot = auth::session_lock();
    std::lock_guard lock(slot.lock);
    ASSERT_TRUE(slot.session);
    // The slot must still hold the earlier session, not be empty and not hold the cancelled
    // flow's.
    EXPECT_EQ(slot.session->access_token, cached.access_token);
}

// A second start overtakes the first: only the second flow polls and reports.
TEST(DeviceCode, TheLaterOfTwoStartsIsTheOneThatCounts) {
    authkit::Flows f;
    f.sleep.hold();
    ASSERT_TRUE(call("auth_start"));
    ASSERT_TRUE(f.sleep.began(1));
    ASSERT_TRUE(call("auth_start"));
    // Both flows are waiting at once before either may go on, so the first isn't ahead merely by
    // starting earlier.
    ASSERT_TRUE(f.sleep.began(2));
    f.sleep.release();
    ASSERT_TRUE(f.done());
    // `done()` comes from the second flow; the first must have ended too before the polls are
    // counted.
    ASSERT_TRUE(f.ended());
    // `issued()` also holds other tokens, so the codes are picked by prefix. They stand in the
    // order issued, which makes `devices[1]` the second start's.
    std::vector<std::string> devices;
    for (const auto& token : f.fake.issued())
        if (token.starts_with("device-")) devices.push_back(token);
    ASSERT_EQ(devices.size(), 2u);
    const auto polls = f.fake.microsoft.requests(DEVICE_TOKEN_PATH);
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_TRUE(polls[0].body.ends_with("&device_code=" + devices[1])) << polls[0].body;
    EXPECT_EQ(names_of(f.events()), (std::vector<std::string>{"microsoft", "xbox", "minecraft", "profile", "auth://done"}));
}

// The program's exit ends a waiting flow at once, without a poll or an event.
TEST(DeviceCode, ExitEndsAWaitingFlow) {
    authkit::Flows f;
    f.sleep.hold();
    ASSERT_TRUE(call("auth_start"));
    ASSERT_TRUE(f.sleep.began(1));
    const auto raised = std::chrono::steady_clock::now();
    // The sleep is still held and never released here, so the exit itself has to break the wait.
    f.exit.cancel();
    ASSERT_TRUE(f.ended());
    EXPECT_LT(std::chrono::steady_clock::now() - raised, 5s);
    EXPECT_EQ(f.token_requests(), 0u);
    EXPECT_TRUE(f.events().empty());
}

// The verification address comes from the network: only an https address goes to the browser.
TEST(DeviceCode, OnlyAnHttpsAddressIsOpened) {
    // The scheme may be in any letter case, but the host can't be empty, a space is refused, and
    // so is a dash in front of the scheme.
    const std::pair<std::string, bool> cases[] = {
        {"https://www.microsoft.com/link", true}, {"HTTPS://microsoft.com/devicelogin", true},
        {"file:///etc/passwd", false},            {"javascript:x", false},
        {"http://www.microsoft.com/link", false}, {"https:///etc/passwd", false},
        {"https://a.test/ --x", false},           {"-https://a.test/", false},
    };
    authkit::Flows f;
    for (const auto& [uri, opened] : cases) {
        f.next_case();
        const authkit::LogMark mark;
        f.fake.microsoft.on("POST", DEVICE_PATH, Reply::json(device_code(f.fake, {{"verification_uri", uri}})));
        f.sleep.hold();
        const Answer answer = call("auth_start");
        ASSERT_TRUE(answer) << answer.error();
        // A refused address doesn't fail the start: the caller still gets it as it came, along
        // with the code.
        EXPECT_EQ(answer->at("verificationUri"), uri);
        using Calls = testkit::RecordingOpener::Calls;
        EXPECT_EQ(f.opener.take(), (opened ? Calls{{"open_url", uri}} : Calls{})) << uri;
        const bool logged = mark.since().find("] Couldn't open the browser: not an https address\n") != std::string::npos;
        EXPECT_EQ(logged, !opened) << uri;
        // Ends the held flow so that it doesn't run on into the next case.
        call("auth_cancel");
    }

    f.next_case();
    // Replaces the answer set by the last case, so that the address is a good one and the opener
    // alone fails.
    f.fake.answer_as_usual();
    const authkit::LogMark mark;
    f.opener.set_works(false);
    f.sleep.hold();
    // A browser that can't be opened costs a log line, not the sign-in.
    ASSERT_TRUE(call("auth_start"));
    EXPECT_EQ(f.opener.take().size(), 1u);
    EXPECT_NE(mark.since().find("] Couldn't open the browser: "), std::string::npos);
    call("auth_cancel");
}

// With the real Secret Service: a device-code sign-in keeps its token there, and a session
// lost from memory comes back from it. The log holds no code or token.
void sign_in_in_a_keyring() {
    authkit::FlowKit f;
    f.opener.set_works(false);  // something to log
    ASSERT_TRUE(call("auth_start"));
    const auto done = f.done();
    ASSERT_TRUE(done && done->at("ok") == true) << (done ? done->dump() : "no answer");
    ASSERT_TRUE(f.ended());
    // With the session gone from memory, `auth_status` can report the same profile only by using
    // the token in the keyring.
    f.drop_session();
    EXPECT_EQ(call("auth_status"), Answer(Json({{"configured", true}, {"loggedIn", true}, {"profile", done->at("profile")},
                                                {"error", nullptr}})));
    EXPECT_EQ(f.token_requests(), 2u);  // the approved poll, then the refresh
    const std::string log = authkit::log_text();
    EXPECT_NE(log.find("Couldn't open the browser"), std::string::npos);
    // Covers every token the fake issued, the device code included. The failed browser opening
    // above makes sure the log isn't empty.
    for (const auto& secret : f.fake.issued()) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(DeviceKeyring, SignsInAndBackFromTheStoredToken) {
    // The test runs twice: outside a keyring it starts itself again by name inside one and checks
    // the exit code, and inside it runs the real body. Renaming the test means changing the string
    // below too.
    if (testkit::inside_keyring()) return sign_in_in_a_keyring();
    const auto run = testkit::run_in_keyring(testkit::Keyring::login, "DeviceKeyring.SignsInAndBackFromTheStoredToken");
    EXPECT_EQ(run.code, 0) << run.output;
}

}  // namespace
