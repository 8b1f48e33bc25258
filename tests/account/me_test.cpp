/*
 * Checks the launcher's commands for the player's own data on the Quarven website, against a fake
 * service and a clock the tests move by hand. A command first needs a session token, which is
 * cached, shared between threads and replaced shortly before it expires or once after a 401; then
 * the request goes out with that token, and a refusal is turned into a sentence for the player.
 * The later tests save the data backup to a temporary home folder, and the last one searches the
 * data folder for leaked secrets. Most tests build a fixture first and then count the requests
 * that reached the service.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "account/service_kit.hpp"
#include "core/platform.hpp"
#include "shell/opener.hpp"
#include "support/calls.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using authkit::sentence_of;
using fake::Reply;

// These sentences are compared whole with what the commands return, so a change of wording there
// has to be made here too.
constexpr const char* LOGIN = "The Quarven website didn't accept the launcher's login. Try again in a moment.";
constexpr const char* UNREADABLE = "The Quarven website sent an answer the launcher couldn't read.";
constexpr const char* DOWN = "The Quarven server is down right now. Try again later.";
constexpr const char* PATH_REFUSED = "Only Quarven user settings paths (/v1/me...) are allowed.";

// Gives "no failure" for a successful answer, the same words sentence_of gives when nothing is
// thrown, so both kinds of check read alike.
std::string me_sentence(const commands::Answer& a) {
    return a ? "no failure" : a.error();
}

// The token in a request's Authorization header.
std::string bearer(const fake::Request& r) {
    // The 7 characters cut off are "Bearer " with its space. A missing header or another scheme
    // gives an empty string, which no comparison with an issued token can match.
    const std::string auth = r.header("Authorization");
    return auth.starts_with("Bearer ") ? auth.substr(7) : "";
}

// Looks into the cache directly, under its lock, because asking through me::token would fetch a
// token and so change what is being checked.
bool token_cached() {
    auto& cache = me::token_cache();
    std::lock_guard lock(cache.lock);
    return cache.token.has_value();
}

// ---------------------------------------------------------------------------------------------
// The session token

TEST(MeToken, KeptWhileMoreThanAMinuteIsLeft) {
    servicekit::Fixture f;
    // The expiry is an absolute time in milliseconds. With 60,001 ms left the token is reused; one
    // millisecond later exactly 60,000 are left, which is no longer more than a minute, and a new
    // one is fetched.
    f.service.set_token_expires(Json(f.now_ms() + 60'001));
    const std::string first = me::token(false);
    EXPECT_TRUE(f.service.accepts(first));
    EXPECT_EQ(me::token(false), first);
    EXPECT_EQ(f.service.session_requests(), 1u);
    f.advance(1ms);  // exactly 60 s left
    EXPECT_NE(me::token(false), first);
    EXPECT_EQ(f.service.session_requests(), 2u);
    // Forced: always a new one.
    f.service.set_token_expires(std::nullopt);
    const std::string third = me::token(true);
    EXPECT_EQ(f.service.session_requests(), 3u);
    // The token from the forced request has taken the cached one's place, so later callers get it
    // without a request of their own.
    EXPECT_EQ(me::optional_token(), third);
}

TEST(MeToken, WithoutAnUsableExpiryATokenLastsAnHour) {
    // Expiries that can't be used: none at all, a floating-point number, an integer too large for
    // a signed 64-bit value, and a string.
    const std::optional<Json> expiries[] = {std::nullopt, Json(1.5e12), Json(18446744073709551615ull), Json("soon")};
    servicekit::Fixture f;
    for (const auto& expires : expiries) {
        // Drops the token of the case before, so that each round starts with a request answered
        // with its own expiry.
        me::forget_token();
        f.service.set_token_expires(expires);
        const std::size_t before = f.service.session_requests();
        const std::string first = me::token(false);
        // The assumed hour is subject to the same one-minute margin: after 59 min less 1 ms there
        // are 60,001 ms left and the token is kept, and after 59 min it is replaced. That makes
        // two requests a round.
        f.advance(59min - 1ms);
        EXPECT_EQ(me::token(false), first) << (expires ? expires->dump() : "none");
        f.advance(1ms);
        EXPECT_NE(me::token(false), first);
        EXPECT_EQ(f.service.session_requests(), before + 2);
    }
}

TEST(MeToken, AnotherPlayerGetsItsOwnToken) {
    servicekit::Fixture f;
    const std::string first = me::token(false);
    // The cached token is still fresh at this point; it is passed over because it belongs to the
    // first player.
    f.switch_player("0f0e0d0c0b0a09080706050403020100", "Second");
    const std::string second = me::token(false);
    EXPECT_NE(second, first);
    EXPECT_EQ(f.service.session_requests(), 2u);
    // The id was given without dashes, while the service knows the player by the dashed form, so
    // the request also shows the id being converted.
    EXPECT_EQ(testkit::call("me_get", {{"path", "/v1/me"}}).value(), (Json{{"uuid", "0f0e0d0c-0b0a-0908-0706-050403020100"}}));
}

TEST(MeToken, RefusedSessions) {
    servicekit::Fixture f;
    // Each case holds the service's reply, the sentence for the player, and whether the status
    // goes to the log. A 201 fails although it carries a token, while a 200 fails when its token
    // is missing, empty or not a string, and that failure isn't logged with a status.
    const std::tuple<Reply, std::string, bool> cases[] = {
        {Reply::json({{"reason", "clock skew"}}, 403),
         "Your computer's clock is off. Fix the time in your system settings, then try again.", false},
        {Reply::json({{"error", "slow down"}}, 429), "Too many requests. Wait a minute and try again.", false},
        {Reply::status_only(404), "The Quarven website doesn't support this yet. Try again later.", false},
        {Reply::status_only(405), "The Quarven website doesn't support this yet. Try again later.", false},
        {Reply::json({{"reason", "boom"}}, 500), DOWN, true},
        {Reply::json({{"error", "bad request"}}, 400), "Bad request.", true},
        {Reply::json({{"token", "t"}}, 201), "The Quarven website answered with an error (201).", true},
        {Reply::json({{"expires", 5}}), "The Quarven website sent an unexpected answer.", false},
        {Reply::json({{"token", ""}}), "The Quarven website sent an unexpected answer.", false},
        {Reply::json({{"token", 5}}), "The Quarven website sent an unexpected answer.", false},
        {Reply::text("token"), "The Quarven website sent an unexpected answer.", false},
    };
    for (const auto& [reply, said, logged] : cases) {
        // Puts a working token in the cache first; without it, the check that the refusal empties
        // the cache would prove nothing.
        me::token(false);
        f.service.server.on("POST", "/v1/launcher/session", reply);
        // The log keeps growing over the cases, so only the part added after this point is
        // searched.
        const std::string before = authkit::log_text();
        EXPECT_EQ(sentence_of([] { me::token(true); }), said) << reply.status << reply.body;
        EXPECT_FALSE(token_cached());
        EXPECT_EQ(authkit::log_text().substr(before.size()).find(
                      fmt::format("My Quarven session: the Quarven website answered {}\n", reply.status)) != std::string::npos,
                  logged)
            << reply.status;
        // With the cache empty and the service still refusing, the optional form gives no token
        // instead of failing the test with an exception.
        EXPECT_FALSE(me::optional_token());
        // Needed for the next round, whose first step has to get a token normally.
        f.service.answer_as_usual();
    }
}

TEST(MeToken, TheServiceChecksTheSignedBody) {
    servicekit::Fixture f;
    // Moves the service's time away from the launcher's, so that the time in the signed body falls
    // outside the accepted range. The player is told about the clock, while the service's own
    // words go to the log.
    f.service.skew(6min);
    EXPECT_EQ(me_sentence(testkit::call("me_get", {{"path", "/v1/me"}})),
              "Your computer's clock is off. Fix the time in your system settings, then try again.");
    EXPECT_NE(authkit::log_text().find("Quarven website refused a signed request: request time out of range (check your clock)"),
              std::string::npos);
    // A smaller difference is within the range, so the same call now succeeds.
    f.service.skew(-4min);
    EXPECT_TRUE(testkit::call("me_get", {{"path", "/v1/me"}}).has_value());
}

// ---------------------------------------------------------------------------------------------
// Requests under /v1/me

TEST(MeRequest, CleanPath) {
    // Dots and percent signs are accepted in the query but not in the path, and a second question
    // mark is refused. The prefix must end at a slash, a question mark or the end, so "/v1/meta"
    // fails. The length limit counts the prefix: 7 bytes and 193 letters make 200, and one letter
    // more is refused.
    const std::pair<std::string, bool> cases[] = {
        {"/v1/me", true},
        {"/v1/me?x=1", true},
        {"/v1/me/settings", true},
        {"/v1/me/x?file=a.b", true},
        {"/v1/me/a-b_c/D9?x=%41&y=2", true},
        {"/v1/meta", false},
        {"/v1/me/../x", false},
        {"/v1/me//x", false},
        {"/v1/me/a.b", false},
        {"/v1/me/%41", false},
        {"/v1/me?a=1?b=2", false},
        {"/v1/me/caf\xc3\xa9", false},
        {"/v1/me/a b", false},
        {"/v1/m", false},
        {"/v2/me", false},
        {"v1/me/x", false},
        {"/v1/me/" + std::string(193, 'a'), true},  // 200 bytes
        {"/v1/me/" + std::string(194, 'a'), false},
    };
    for (const auto& [path, accepted] : cases)
        EXPECT_EQ(sentence_of([&] { me::clean_path(path); }), accepted ? "no failure" : PATH_REFUSED) << path;
}

TEST(MeRequest, Refused) {
    // Status 0 and the 5xx ones give the "down" sentence even when a reason came along. Otherwise
    // a reason that is a string wins over the error, even a blank one, which leads to the general
    // sentence; a reason of another type is passed over. The chosen text is trimmed, gets a
    // capital if it starts with an ASCII letter, and a full stop unless it already ends in a mark
    // such as "!" or "?".
    const std::tuple<int, Json, std::string> cases[] = {
        {0, nullptr, DOWN},
        {500, {{"reason", "x"}}, DOWN},
        {503, nullptr, DOWN},
        {429, {{"reason", "x"}}, "Too many requests. Wait a minute and try again."},
        {400, {{"error", "name taken"}}, "Name taken."},
        {400, {{"reason", "  Nope!  "}}, "Nope!"},
        {400, {{"reason", "why?"}, {"error", "x"}}, "Why?"},
        {400, {{"reason", "   "}, {"error", "name taken"}}, "The Quarven website answered with an error (400)."},
        {400, {{"reason", 5}, {"error", "\xc3\xa9t\xc3\xa9"}}, "\xc3\xa9t\xc3\xa9."},  // no capital for a non-ASCII letter
        {400, {{"error", "9 lives"}}, "9 lives."},
        {404, nullptr, "Not found on the Quarven website."},
        {404, {{"reason", "no such thing"}}, "No such thing."},
        {409, Json::array(), "The Quarven website answered with an error (409)."},
    };
    for (const auto& [status, answer, said] : cases) EXPECT_EQ(me::refused(status, answer), said) << status << answer.dump();
}

// The service sends no code: its refusals of a look or a showcase differ only in their words,
// so they are told apart here, the first match winning, letter case ignored.
TEST(MeRequest, ARefusalGetsItsCodeFromItsStatusOrTheServicesWords) {
    // Some cases match two rules to fix their order: a text naming both 120 characters and links
    // is "bio-too-long", and "Not found, slow down." is "slow-down". Words can decide against the
    // status, as with "No backup saved yet." under 400, but a 503 gets no code whatever it says.
    const std::tuple<int, Json, std::string_view> cases[] = {
        {400, {{"reason", "SLOW DOWN there"}}, "slow-down"},
        {429, nullptr, "slow-down"},
        {400, {{"error", "keep your bio to 120 characters, and links aren't allowed"}}, "bio-too-long"},
        {400, {{"reason", "Links aren't allowed in bios."}}, "bio-links"},
        {400, {{"reason", "Please keep your bio friendly."}}, "bio-unfriendly"},
        {400, {{"reason", "That bio doesn't look right."}}, "bio-bad"},
        {400, {{"reason", "That banner doesn't look right."}}, "banner-bad"},
        {400, {{"reason", "Pick up to 3."}}, "showcase-max"},
        {400, {{"reason", "You haven't unlocked that."}}, "showcase-locked"},
        {404, nullptr, "not-found"},
        {404, {{"reason", "No backup saved yet."}}, "not-found"},
        {400, {{"reason", "No backup saved yet."}}, "not-found"},
        {400, {{"error", "player not found"}}, "not-found"},
        {400, {{"reason", "Not found, slow down."}}, "slow-down"},
        {409, {{"reason", "The service doesn't support this yet."}}, "unsupported"},
        {400, {{"reason", "The moon is made of cheese."}}, ""},
        {503, {{"reason", "slow down"}}, ""},  // told as the service being down
        {409, nullptr, ""},
    };
    for (const auto& [status, answer, code] : cases) EXPECT_EQ(me::refusal_code(status, answer), code) << status << answer.dump();

    // Through a command, the code comes beside the service's own sentence.
    servicekit::Fixture f;
    // The reply starts with a small letter, so the check below sees the sentence tidied for the
    // player while the code is still found.
    f.service.server.on("POST", "/v1/me/profile/look", fake::Reply::json({{"reason", "links aren't allowed here"}}, 400));
    const auto refused = testkit::call("me_post", {{"path", "/v1/me/profile/look"}, {"body", {{"bio", "x"}}}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(std::pair(refused.error(), refused.code), std::pair(std::string("Links aren't allowed here."), std::string("bio-links")));
}

TEST(MeRequest, GetAndPostCarryTheTokenAndOnlyAPostTheMarker) {
    servicekit::Fixture f;
    // The keys are given out of order on purpose. The body is expected in compact form with sorted
    // keys at both levels, which lets the check below compare it as plain text.
    EXPECT_EQ(testkit::call("me_post", {{"path", "/v1/me/settings"}, {"body", {{"b", 1}, {"a", {{"d", 2}, {"c", 3}}}}}}).value(),
              (Json{{"ok", true}}));
    // The fake keeps what was posted under a path and returns it for a GET, so this also proves
    // that the body arrived whole.
    EXPECT_EQ(testkit::call("me_get", {{"path", "/v1/me/settings"}}).value(), (Json{{"a", {{"c", 3}, {"d", 2}}}, {"b", 1}}));
    const auto post = f.service.server.requests("/v1/me/settings").at(0);
    const auto get = f.service.server.requests("/v1/me/settings").at(1);
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.header("X-Quarven"), "1");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.body, R"({"a":{"c":3,"d":2},"b":1})");
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.header("X-Quarven"), "");
    EXPECT_EQ(get.body, "");
    // Both requests carry the first token issued, and the count below shows that no second one was
    // asked for.
    EXPECT_EQ(bearer(post), f.service.tokens().at(0));
    EXPECT_EQ(bearer(get), f.service.tokens().at(0));
    EXPECT_EQ(f.service.session_requests(), 1u);

    // A missing or null body is an empty object.
    ASSERT_TRUE(testkit::call("me_post", {{"path", "/v1/me/empty"}, {"body", nullptr}}).has_value());
    ASSERT_TRUE(testkit::call("me_post", {{"path", "/v1/me/none"}}).has_value());
    EXPECT_EQ(f.service.stored(f.uuid(), "/v1/me/empty"), Json::object());
    EXPECT_EQ(f.service.stored(f.uuid(), "/v1/me/none"), Json::object());
}

TEST(MeRequest, PostBodiesMustBeObjectsOfAtMostAMebibyte) {
    servicekit::Fixture f;
    for (const Json& body : {Json::array({1}), Json("x"), Json(5)})
        EXPECT_EQ(me_sentence(testkit::call("me_post", {{"path", "/v1/me/x"}, {"body", body}})), "That request doesn't look right.");
    EXPECT_EQ(me_sentence(testkit::call("me_post", {{"path", "/v1/meta"}, {"body", Json::array()}})),
              "That request doesn't look right.");  // the body is checked before the path
    // With an acceptable body the same path now fails for its own sake.
    EXPECT_EQ(me_sentence(testkit::call("me_post", {{"path", "/v1/meta"}, {"body", Json::object()}})), PATH_REFUSED);
    // Counts requests of every kind, so the refused calls didn't even ask for a session token.
    EXPECT_EQ(f.service.server.count(), 0u);

    // The wrapping {"k":""} takes 8 bytes, so the dump is exactly 1,048,576 bytes long and just
    // allowed. The limit applies to the serialised text, not to the value inside.
    const Json exact = {{"k", std::string(1'048'576 - 8, 'x')}};
    ASSERT_EQ(exact.dump().size(), 1'048'576u);
    EXPECT_TRUE(testkit::call("me_post", {{"path", "/v1/me/big"}, {"body", exact}}).has_value());
    EXPECT_EQ(f.service.stored(f.uuid(), "/v1/me/big"), exact);
    // One letter more gives 1,048,577 bytes. The request count below stays at 1 because this body
    // is refused before it is sent.
    const Json over = {{"k", std::string(1'048'576 - 7, 'x')}};
    EXPECT_EQ(me_sentence(testkit::call("me_post", {{"path", "/v1/me/big"}, {"body", over}})), "That's too big to send.");
    EXPECT_EQ(f.service.server.count("/v1/me/big"), 1u);
}

TEST(MeRequest, DeletingEverythingForgetsTheToken) {
    servicekit::Fixture f;
    ASSERT_TRUE(testkit::call("me_post", {{"path", "/v1/me/x"}, {"body", {{"a", 1}}}}).has_value());
    ASSERT_TRUE(testkit::call("me_post", {{"path", "/v1/me/delete-all"}}).has_value());
    // The launcher drops its token and the service no longer accepts it either, so keeping it
    // would cost the next call a 401 and a retry.
    EXPECT_FALSE(token_cached());
    EXPECT_FALSE(f.service.accepts(f.service.tokens().at(0)));
    // From here the counts cover the next call alone: one session request and one for the data.
    f.service.server.reset_counters();
    EXPECT_EQ(me_sentence(testkit::call("me_get", {{"path", "/v1/me/x"}})), "Not found.");
    EXPECT_EQ(f.service.server.count("/v1/me/x"), 1u);  // a new token at once, no refusal first
    EXPECT_EQ(f.service.session_requests(), 1u);
}

TEST(MeRequest, OneRefusedTokenIsReplacedOnce) {
    servicekit::Fixture f;
    const std::string stale = me::token(false);
    // The replies are given in turn: the first request meets a 401 and the repeated one succeeds,
    // so the caller sees no failure.
    f.service.server.on("GET", "/v1/me/x", std::vector<Reply>{Reply::status_only(401), Reply::json({{"v", 1}})});
    EXPECT_EQ(testkit::call("me_get", {{"path", "/v1/me/x"}}).value(), (Json{{"v", 1}}));
    const auto sent = f.service.server.requests("/v1/me/x");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(bearer(sent[0]), stale);
    EXPECT_EQ(bearer(sent[1]), f.service.tokens().back());
    EXPECT_NE(bearer(sent[1]), stale);

    // Now every request gets a 401. The command tries once more with a new token and then gives
    // up, which makes two requests, and it leaves no token behind for later calls.
    f.service.server.on("GET", "/v1/me/x", Reply::json({{"error", "who?"}}, 401));
    f.service.server.reset_counters();
    EXPECT_EQ(me_sentence(testkit::call("me_get", {{"path", "/v1/me/x"}})), LOGIN);
    EXPECT_EQ(f.service.server.count("/v1/me/x"), 2u);
    EXPECT_FALSE(token_cached());
}

TEST(MeRequest, AnswersThatArentJsonAndFailures) {
    servicekit::Fixture f;
    // A success without a body is as unreadable as broken JSON, since the command has to return a
    // JSON value.
    f.service.server.on("GET", "/v1/me/x", Reply::status_only(204));
    EXPECT_EQ(me_sentence(testkit::call("me_get", {{"path", "/v1/me/x"}})), UNREADABLE);
    f.service.server.on("GET", "/v1/me/x", Reply::text("{not json"));
    EXPECT_EQ(me_sentence(testkit::call("me_get", {{"path", "/v1/me/x"}})), UNREADABLE);
    // A reply cut short counts as a failed connection, not as an answer that couldn't be read.
    f.service.server.on("GET", "/v1/me/x", Reply::json({{"a", 1}}).cut(3));
    EXPECT_EQ(me_sentence(testkit::call("me_get", {{"path", "/v1/me/x"}})), cloud::UNREACHABLE);

    f.service.server.on("GET", "/v1/me/x", Reply::json({{"reason", "disk full"}}, 500));
    EXPECT_EQ(me_sentence(testkit::call("me_get", {{"path", "/v1/me/x?y=1"}})), DOWN);
    // The logged path includes the query, and the line is written for the 500 while the player
    // sees only the general sentence.
    EXPECT_NE(authkit::log_text().find("] My Quarven: /v1/me/x?y=1 answered 500\n"), std::string::npos);
    // A 403 is shown in the service's own words and leaves no such line in the log.
    f.service.server.on("GET", "/v1/me/x", Reply::json({{"reason", "not yours"}}, 403));
    EXPECT_EQ(me_sentence(testkit::call("me_get", {{"path", "/v1/me/x"}})), "Not yours.");
    EXPECT_EQ(authkit::log_text().find("My Quarven: /v1/me/x answered 403"), std::string::npos);

    f.service.server.on("GET", "/v1/me/x", Reply::json({{"a", 1}}).delay(100ms));
    const std::string base = f.service.server.url();
    ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", "http://127.0.0.1:1", 1);
    // The address was changed after the fixture was set up, and the call follows it, so the
    // address isn't fixed at the start.
    EXPECT_EQ(me_sentence(testkit::call("me_get", {{"path", "/v1/me/x"}})), cloud::UNREACHABLE);
}

TEST(MeRequest, ConcurrentCallsShareOneToken) {
    servicekit::Fixture f;
    // Holds the session request open long enough for the other callers to arrive while it is still
    // under way; a cache that let them through would show more than one request.
    f.service.session_delay(100ms);
    std::vector<std::thread> callers;
    // Sized before the threads start and not resized afterwards, so each thread can write to its
    // own element without a lock.
    std::vector<commands::Answer> answers(10);
    for (std::size_t i = 0; i < answers.size(); ++i)
        callers.emplace_back([&answers, i] { answers[i] = testkit::call("me_get", {{"path", "/v1/me"}}); });
    // The answers and counts may be read only after every thread has ended.
    for (auto& t : callers) t.join();
    EXPECT_EQ(f.service.session_requests(), 1u);
    EXPECT_EQ(f.key_requests(), 1u);
    for (const auto& a : answers) EXPECT_EQ(a.value(), (Json{{"uuid", f.uuid()}}));
}

// ---------------------------------------------------------------------------------------------
// The data backup in the Downloads folder

class Downloads : public ::testing::Test {
protected:
    // Points HOME at a temporary folder and replaces the opener, so that saving a backup touches
    // neither the real home folder nor a file manager. Downloads and Desktop are left out here;
    // each test creates the ones it needs.
    void SetUp() override {
        const char* home = std::getenv("HOME");
        home_ = home ? home : "";
        ::setenv("HOME", home_dir().c_str(), 1);
        fs::create_directories(home_dir());
        // The reveal callback holds a pointer to this fixture, so TearDown has to put the previous
        // opener back before the fixture is destroyed.
        previous_ = shell::set_opener({.open = [](const fs::path&) { return true; },
                                       .reveal = [this](const fs::path& p) {
                                           std::lock_guard lock(m_);
                                           revealed_.push_back(p);
                                           return false;  // not shown: nothing changes
                                       }});
    }
    void TearDown() override {
        shell::set_opener(previous_);
        ::setenv("HOME", home_.c_str(), 1);
    }
    static fs::path home_dir() { return testkit::temp_root() / "home"; }
    // Returns a copy made under the lock that the callback also takes, so the caller can compare
    // it without holding the lock.
    std::vector<fs::path> revealed() {
        std::lock_guard lock(m_);
        return revealed_;
    }

    std::string home_;
    shell::Opener previous_;
    std::mutex m_;
    std::vector<fs::path> revealed_;
};

TEST_F(Downloads, TheBackupIsSavedUnderTheUtcDateAndShown) {
    servicekit::Fixture f;
    f.advance(23h + 59min);  // 2030-01-01, late in the day: already the 2nd where the clock runs 14 hours ahead
    const char* tz = std::getenv("TZ");
    // Copied before TZ is changed, since setenv can invalidate the text getenv pointed to. The
    // pointer is used later only to tell whether TZ was set. In POSIX names the sign is reversed:
    // Etc/GMT-14 is 14 hours ahead of UTC.
    const std::string old_tz = tz ? tz : "";
    ::setenv("TZ", "Etc/GMT-14", 1);
    ::tzset();
    fs::create_directories(home_dir() / "Downloads");
    // Both folders exist, so the check further down shows that Desktop is left alone when
    // Downloads can be used.
    fs::create_directories(home_dir() / "Desktop");
    f.service.set_data_backup(R"({"friends":["a"]})");
    EXPECT_EQ(testkit::call("me_download_backup").value(), "quarven-backup-2030-01-01.json");
    EXPECT_EQ(testkit::read_file(home_dir() / "Downloads" / "quarven-backup-2030-01-01.json"), R"({"friends":["a"]})");
    EXPECT_EQ(testkit::call("me_download_backup").value(), "quarven-backup-2030-01-01 (2).json");
    // A folder and a link to nothing take the names with 3 and 4. The link matters because a check
    // that follows links would report that name as free. The next backup must therefore get 5.
    fs::create_directories(home_dir() / "Downloads" / "quarven-backup-2030-01-01 (3).json");
    fs::create_symlink("nowhere", home_dir() / "Downloads" / "quarven-backup-2030-01-01 (4).json");
    EXPECT_EQ(testkit::call("me_download_backup").value(), "quarven-backup-2030-01-01 (5).json");
    EXPECT_EQ(revealed(), (std::vector<fs::path>{home_dir() / "Downloads" / "quarven-backup-2030-01-01.json",
                                                 home_dir() / "Downloads" / "quarven-backup-2030-01-01 (2).json",
                                                 home_dir() / "Downloads" / "quarven-backup-2030-01-01 (5).json"}));
    EXPECT_FALSE(fs::exists(home_dir() / "Desktop" / "quarven-backup-2030-01-01.json"));
    if (tz) ::setenv("TZ", old_tz.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    const auto get = f.service.server.requests("/v1/me/backup").at(0);
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(bearer(get), f.service.tokens().at(0));
}

TEST_F(Downloads, TheTextIsDecodedAsItsCharacterSetSays) {
    servicekit::Fixture f;
    fs::create_directories(home_dir() / "Downloads");
    // Each case holds the bytes sent, the content type and the UTF-8 text expected in the file.
    // Without a character set, or with an unknown one, the bytes are read as UTF-8 and bad ones
    // become U+FFFD. The parameter's name may be in any case and its value quoted. In UTF-16LE the
    // bytes of "ab" form the one character U+6261, and the odd byte left over becomes U+FFFD.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"caf\xc3\xa9", "application/json", "caf\xc3\xa9"},
        {"caf\xe9 \xff", "text/plain", "caf\xef\xbf\xbd \xef\xbf\xbd"},
        {"caf\xe9", "text/plain; charset=ISO-8859-1", "caf\xc3\xa9"},
        {"caf\xe9", "text/plain; Charset=\"latin1\"", "caf\xc3\xa9"},
        {"caf\xc3\xa9", "text/plain; charset=UTF-8", "caf\xc3\xa9"},
        {"a\xe9\x81\x80z", "text/plain; charset=shift_jis", "a\xe9\xa9\x95\xef\xbf\xbdz"},
        {"ab\xff", "text/plain; charset=utf-16le", "\xe6\x89\xa1\xef\xbf\xbd"},
        {"caf\xe9", "text/plain; charset=no-such-set", "caf\xef\xbf\xbd"},
        {"caf\xe9", "text/plain; charset=../../x", "caf\xef\xbf\xbd"},
    };
    for (const auto& [body, type, saved] : cases) {
        f.service.set_data_backup(body, type);
        // The folder isn't emptied between cases, so the file has to be read under the name the
        // command returned.
        const std::string name = testkit::call("me_download_backup").value().get<std::string>();
        EXPECT_EQ(testkit::read_file(home_dir() / "Downloads" / name), saved) << type;
    }
}

TEST_F(Downloads, TheDesktopWhenThereIsNoDownloadsFolder) {
    servicekit::Fixture f;
    // With neither folder there, the command fails and doesn't create one.
    EXPECT_EQ(me_sentence(testkit::call("me_download_backup")), "Couldn't find your Downloads folder.");
    fs::create_directories(home_dir() / "Desktop");
    EXPECT_EQ(testkit::call("me_download_backup").value(), "quarven-backup-2030-01-01.json");
    EXPECT_TRUE(fs::exists(home_dir() / "Desktop" / "quarven-backup-2030-01-01.json"));

    // The folders user-dirs.dirs names, a kind set to the home folder being turned off.
    fs::create_directories(home_dir() / "Downloads");
    fs::create_directories(home_dir() / "Elsewhere \"x\"");
    const fs::path dirs = fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs";
    // The download entry equals the home folder once its slash is dropped, which turns it off even
    // though Downloads exists. The desktop entry has escaped quotes in its name, which must be
    // unescaped to find the folder.
    testkit::write_file(dirs, "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_DESKTOP_DIR=\"$HOME/Elsewhere \\\"x\\\"\"\n");
    EXPECT_EQ(platform::user_dir("DOWNLOAD", "Downloads"), std::nullopt);
    EXPECT_EQ(platform::user_dir("DESKTOP", "Desktop"), home_dir() / "Elsewhere \"x\"");
    // The name has no number because the new target folder is still empty; the copy saved earlier
    // is in Desktop.
    EXPECT_EQ(testkit::call("me_download_backup").value(), "quarven-backup-2030-01-01.json");
    EXPECT_TRUE(fs::exists(home_dir() / "Elsewhere \"x\"" / "quarven-backup-2030-01-01.json"));

    // An absolute path is accepted too, and its closing slash is dropped from the result.
    testkit::write_file(dirs, "XDG_DOWNLOAD_DIR=\"" + (home_dir() / "Downloads").string() + "/\"\n");
    EXPECT_EQ(platform::user_dir("DOWNLOAD", "Downloads"), home_dir() / "Downloads");
    // A folder that is named but missing gives nothing, although the default Downloads folder
    // exists.
    testkit::write_file(dirs, "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n");
    EXPECT_EQ(platform::user_dir("DOWNLOAD", "Downloads"), std::nullopt);
    // A value that is neither quoted nor absolute is ignored as if the entry were absent, so here
    // the default folder is used.
    testkit::write_file(dirs, "XDG_DOWNLOAD_DIR=relative\n");
    EXPECT_EQ(platform::user_dir("DOWNLOAD", "Downloads"), home_dir() / "Downloads");
}

// ---------------------------------------------------------------------------------------------
// Secrets

TEST(MeSecrets, NoKeySignatureOrTokenIsWrittenAnywhere) {
    servicekit::Fixture f;
    // Gives the pull below something to fetch, so that its request succeeds and takes part in the
    // search.
    f.service.set_backup(f.uuid(), "{}", 1, "client");
    ASSERT_TRUE(testkit::call("me_post", {{"path", "/v1/me/x"}, {"body", {{"a", 1}}}}).has_value());
    ASSERT_TRUE(testkit::call("cloud_backup_pull", {{"mc", "1.21.4"}}).has_value());
    // Forces a failure that is logged, since an error message is a likely place for a token to
    // slip into.
    f.service.server.on("GET", "/v1/me/x", Reply::json({{"reason", "x"}}, 500));
    testkit::call("me_get", {{"path", "/v1/me/x"}});

    std::vector<std::string> secrets = f.service.tokens();
    for (const auto& key_sig : f.certificates.signatures()) secrets.push_back(key_sig);
    for (const auto& r : f.service.server.requests()) {
        // An empty body is replaced by "null" so that it parses; the check after it then passes
        // over anything but an object with a signature.
        const Json body = jsonutil::parse(r.body.empty() ? "null" : r.body);
        if (body.is_object() && body.contains("sig")) secrets.push_back(body["sig"].get<std::string>());
    }
    const fake::PlayerKey& key = fake::player_key(0);
    for (const std::string* pem : {&key.pkcs8_pem, &key.pkcs1_pem}) {
        std::size_t at = 0;
        // The search starts from the first line break, which skips the PEM header. The size check
        // makes sure that 64 full characters follow the break, so no short piece is collected that
        // could match by chance.
        while ((at = pem->find('\n', at)) != std::string::npos && at + 65 < pem->size()) {
            secrets.push_back(pem->substr(at + 1, 64));  // every line of the key's body
            at += 1;
        }
    }
    // Guards against an empty list, with which the search below would pass without having looked
    // for anything.
    ASSERT_GE(secrets.size(), 20u);
    for (const auto& entry : fs::recursive_directory_iterator(paths::data_dir())) {
        if (!entry.is_regular_file()) continue;
        const std::string content = testkit::read_file(entry.path());
        // On a failure only the first 12 characters of the secret are printed, enough to tell
        // which one it was.
        for (const auto& secret : secrets)
            EXPECT_EQ(content.find(secret), std::string::npos) << entry.path() << " holds " << secret.substr(0, 12);
    }
    // Shows that the failing request really was logged while the secrets were in use.
    EXPECT_NE(authkit::log_text().find("My Quarven: /v1/me/x answered 500"), std::string::npos);
}

}  // namespace
