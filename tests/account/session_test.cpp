/*
 * Drives auth::ensure_session against fake sign-in servers to pin down when a cached session is
 * reused, what a refresh stores, and which sentence a failure gives. The tests build an
 * authkit::Fixture, put a refresh token in place where one is needed, call ensure_session, and
 * then look at the fakes' request counts, the key store, the log or the data folder. The count of
 * token requests stands for the count of refreshes. An answer set with on() replaces the usual one
 * for that path, and answer_as_usual() brings the usual ones back. Environment variables and the
 * log listener belong to the whole process, so tests that change them undo it themselves.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "account/auth.hpp"
#include "account/auth_kit.hpp"
#include "app/reports.hpp"
#include "net/net_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using auth::AccountList;
using authkit::sentence_of;
using fake::Reply;

constexpr const char* SESSION_NETWORK = "Couldn't reach the sign-in servers. Check your internet connection.";
constexpr const char* SESSION_EXPIRED = "Your Microsoft sign-in expired. Please sign in again.";
const std::string SESSION_TOKEN_PATH = "/consumers/oauth2/v2.0/token";

// Each account has its own key store entry, named by its profile id. The legacy entry is the same
// name without the colon and the id.
std::string session_entry(const std::string& id) {
    return "microsoft-refresh-token:" + id;
}

// The refresh_token field of the n-th token request.
std::string refresh_token_sent(const fake::SignIn& fake, std::size_t n) {
    // Requests count from zero, and at() throws when fewer were made, so a missing request fails
    // the test.
    const std::string body = fake.microsoft.requests(SESSION_TOKEN_PATH).at(n).body;
    // The grant_type value is also refresh_token, but an ampersand follows it there, so searching
    // with the equals sign finds only the field itself. The 14 in the next line is the length of
    // that search text, and the value runs up to the ampersand before scope.
    const auto at = body.find("refresh_token=");
    return body.substr(at + 14, body.find('&', at) - at - 14);
}

TEST(Session, ReusedWhileMoreThanTenMinutesAreLeft) {
    authkit::Fixture f;
    const std::string seeded = f.sign_in_earlier();
    const auto first = auth::ensure_session();
    ASSERT_EQ(f.token_requests(), 1u);
    // The whole body is compared, so the order of the fields and the plus sign that encodes the
    // space in scope are fixed too.
    EXPECT_EQ(f.fake.microsoft.requests(SESSION_TOKEN_PATH)[0].body,
              "grant_type=refresh_token&client_id=7c1e0a92-3d5b-4f60-8e47-b9a2c6d1f083&refresh_token=" + seeded +
                  "&scope=XboxLive.signin+offline_access");
    EXPECT_EQ(f.fake.microsoft.requests(SESSION_TOKEN_PATH)[0].header("Content-Type"), "application/x-www-form-urlencoded");

    // A session lasts 86400 s here. At 85799 s, 601 s are left, which is one second over the
    // limit, so the cached session still serves.
    f.clock.advance(86400s - 601s);
    EXPECT_EQ(auth::ensure_session().access_token, first.access_token);
    EXPECT_EQ(f.token_requests(), 1u);
    EXPECT_EQ(f.fake.minecraft.count(), 2u);  // login and profile, once

    f.clock.advance(1s);  // exactly 600 s left
    const auto second = auth::ensure_session();
    EXPECT_EQ(f.token_requests(), 2u);
    EXPECT_NE(second.access_token, first.access_token);
    // The second refresh happens at 85800 s on the fixture's clock and gives a full 86400 s again,
    // so the new expiry is 172200 s.
    EXPECT_EQ(second.expires_at, timing::Steady::time_point(86400s - 600s + 86400s));
}

TEST(Session, TheClientIdComesFromTheEnvironmentWhenSet) {
    authkit::Fixture f;
    f.sign_in_earlier();
    ::setenv("QUARVEN_MS_CLIENT_ID", "00000000-1111-2222-3333-444444444444", 1);
    // The variable is set after the fixture is built, so the id has to be read by the time of the
    // refresh, and the refresh must use it. It is removed right afterwards because later tests in
    // the process expect the default id.
    auth::ensure_session();
    ::unsetenv("QUARVEN_MS_CLIENT_ID");
    // The ampersands on both sides make sure the id is sent whole, with nothing added before or
    // after it.
    EXPECT_NE(f.fake.microsoft.requests(SESSION_TOKEN_PATH).at(0).body.find("&client_id=00000000-1111-2222-3333-444444444444&"),
              std::string::npos);
}

TEST(Session, AChangedActiveAccountRefreshes) {
    authkit::Fixture f;
    f.sign_in_earlier();
    auth::ensure_session();
    // The clock stands still, so only the change of active account can cause the second token
    // request.
    auth::adopt_account({"other", "Other"}, f.fake.seed_refresh());
    auth::ensure_session();
    EXPECT_EQ(f.token_requests(), 2u);
}

TEST(Session, ARefusedTokenIsKept) {
    authkit::Fixture f;
    const std::string seeded = f.sign_in_earlier();
    // The refusal must not delete the stored token: the entry keeps its value, and
    // has_stored_token still answers true.
    f.fake.microsoft.on("POST", SESSION_TOKEN_PATH, Reply::json({{"error", "invalid_grant"}}, 400));
    EXPECT_EQ(sentence_of([] { auth::ensure_session(); }), SESSION_EXPIRED);
    EXPECT_EQ(f.key(session_entry(f.profile_id())), seeded);
    EXPECT_TRUE(auth::has_stored_token());
    EXPECT_NE(authkit::log_text().find(std::string("] Session refresh failed: ") + SESSION_EXPIRED + "\n"), std::string::npos);

    // Three answers that can't be used share one sentence: JSON cut short, an answer without an
    // access token, and one that gives the access token twice. A plain 500 gets the same sentence
    // as invalid_grant.
    const std::pair<Reply, std::string> others[] = {
        {Reply::text("{\"access_token\":"), "Microsoft sent an unexpected answer."},
        {Reply::json({{"refresh_token", "r"}}), "Microsoft sent an unexpected answer."},
        {Reply::text(R"({"access_token":"a","access_token":"b"})"), "Microsoft sent an unexpected answer."},
        {Reply::status_only(500), SESSION_EXPIRED},
    };
    // Each answer replaces the one before it on the same path. A failed refresh caches nothing, so
    // each call asks the server again.
    for (const auto& [reply, sentence] : others) {
        f.fake.microsoft.on("POST", SESSION_TOKEN_PATH, reply);
        EXPECT_EQ(sentence_of([] { auth::ensure_session(); }), sentence);
    }
}

TEST(Session, WithoutANewRefreshTokenTheSentOneIsStoredUnderTheProfile) {
    authkit::Fixture f;
    f.fake.set_rotate(false);
    const std::string seeded = f.fake.seed_refresh();
    // The token is filed under older-id, but the fake's profile has another id. After the refresh
    // the token must lie under the id that came back, and that account becomes the active one,
    // listed after the old entry.
    auth::adopt_account({"older-id", "Old"}, seeded);
    auth::ensure_session();
    EXPECT_EQ(f.key(session_entry(f.profile_id())), seeded);
    EXPECT_EQ(auth::load_accounts(), (AccountList{f.profile_id(), {{"older-id", "Old"}, {f.profile_id(), "Quarvenaut"}}}));
}

TEST(Session, ARotatedTokenIsStoredBeforeTheChainRuns) {
    authkit::Fixture f;
    const std::string seeded = f.sign_in_earlier();
    // The token request succeeds and the next step fails. The rotated token has to be in the key
    // store by then, or it would be lost with the failed sign-in.
    f.fake.xbox_user.on("POST", "/user/authenticate", Reply::status_only(503));
    EXPECT_EQ(sentence_of([] { auth::ensure_session(); }), "Xbox Live sign-in failed (503).");
    const auto rotated = f.key(session_entry(f.profile_id()));
    ASSERT_TRUE(rotated);
    EXPECT_NE(*rotated, seeded);
    EXPECT_TRUE(f.fake.issued("refresh", *rotated));

    f.fake.answer_as_usual();
    auth::ensure_session();
    // Request 0 belonged to the failed attempt. Request 1 has to carry the rotated token, which
    // shows that the retry starts from the stored one.
    EXPECT_EQ(refresh_token_sent(f.fake, 1), *rotated);
}

TEST(Session, TheLegacyTokenSignsInOnceAndIsGone) {
    authkit::Fixture f;
    f.put_key("microsoft-refresh-token", f.fake.seed_refresh());
    testkit::write_file(paths::data_dir() / "account.json", R"({"profileId":"older","name":"Old"})");
    const auto s = auth::ensure_session();
    // The account named in account.json isn't carried over: the list holds only the profile that
    // the sign-in returned. The legacy key and the legacy file are both gone afterwards.
    EXPECT_EQ(auth::load_accounts(), (AccountList{f.profile_id(), {{f.profile_id(), "Quarvenaut"}}}));
    EXPECT_EQ(f.key("microsoft-refresh-token"), std::nullopt);
    EXPECT_FALSE(fs::exists(paths::data_dir() / "account.json"));
    EXPECT_TRUE(f.fake.issued("refresh", f.key(session_entry(f.profile_id())).value_or("")));
    EXPECT_EQ(s.profile.id, f.profile_id());
}

TEST(Session, WithoutATokenYoureNotSignedIn) {
    authkit::Fixture f;
    EXPECT_EQ(sentence_of([] { auth::ensure_session(); }), "You're not signed in.");
    EXPECT_NE(authkit::log_text().find("] Session refresh failed: You're not signed in.\n"), std::string::npos);
    // The missing token is noticed before anything is sent.
    EXPECT_EQ(f.fake.microsoft.count(), 0u);

    // A listed account whose token the Secret Service never took: the same sentence, whatever
    // went wrong on the way.
    auth::save_accounts({"a", {{"a", "A"}}});
    EXPECT_EQ(sentence_of([] { auth::ensure_session(); }), "You're not signed in.");
}

// A sign-in without a Minecraft profile is cached but not recorded, and counts as the active
// account's only while no account is active.
TEST(Session, AnEmptyProfileIdIsCachedNotRecorded) {
    authkit::Fixture f;
    const std::string legacy = f.fake.seed_refresh();
    f.put_key("microsoft-refresh-token", legacy);
    // A 404 from the profile request isn't a failure of the sign-in. The session gets an empty
    // profile id and the name Player, and since there is no id to file the token under, the legacy
    // entry stays as it was.
    f.fake.minecraft.on("GET", "/minecraft/profile", Reply::status_only(404));
    EXPECT_EQ(auth::ensure_session().profile.name, "Player");
    EXPECT_FALSE(fs::exists(paths::data_dir() / "accounts.json"));
    EXPECT_EQ(f.key("microsoft-refresh-token"), legacy);
    auth::ensure_session();
    EXPECT_EQ(f.token_requests(), 1u);

    // The cached session has an empty id, which no longer matches once account b is active, so the
    // next call refreshes.
    auth::adopt_account({"b", "B"}, f.fake.seed_refresh());
    auth::ensure_session();
    EXPECT_EQ(f.token_requests(), 2u);
}

TEST(Session, ABurstOfCallersCausesOneRefresh) {
    authkit::Fixture f;
    f.sign_in_earlier();
    // This handler stands in for the usual answer, so it has to issue both tokens itself. The
    // pause keeps the first refresh running while the other callers come in.
    f.fake.microsoft.on("POST", SESSION_TOKEN_PATH, [&](const fake::Request&) {
        std::this_thread::sleep_for(100ms);  // the others arrive meanwhile
        return Reply::json({{"access_token", f.fake.issue("ms")}, {"refresh_token", f.fake.issue("refresh")}});
    });
    // The vector has its full size before any thread starts, so the references stay valid and each
    // thread writes only its own element. All threads are joined before the elements are read.
    std::vector<std::string> tokens(8);
    std::vector<std::thread> callers;
    for (auto& t : tokens) callers.emplace_back([&t] { t = auth::ensure_session().access_token; });
    for (auto& c : callers) c.join();
    EXPECT_EQ(f.token_requests(), 1u);
    for (const auto& t : tokens) EXPECT_EQ(t, tokens[0]);
}

TEST(Session, UpdateProfileChangesOnlyACachedSession) {
    authkit::Fixture f;
    // With no session cached, this call must do nothing, and its address must not turn up in the
    // session made later.
    auth::update_profile([](auth::Profile& p) { p.skinUrl = "nothing cached"; });
    f.sign_in_earlier();
    auth::ensure_session();
    auth::update_profile([](auth::Profile& p) {
        p.skinUrl = "http://textures.test/new";
        p.capeUrl = "http://textures.test/cape";
    });
    const auto s = auth::ensure_session();
    EXPECT_EQ(s.profile.skinUrl, "http://textures.test/new");
    EXPECT_EQ(s.profile.capeUrl, "http://textures.test/cape");
    // Still one token request, so the new addresses came from the changed cache and not from
    // another sign-in.
    EXPECT_EQ(f.token_requests(), 1u);
}

// Secrets go only to https, or to plain http under an override on this machine; a redirect
// doesn't take them to another host.
TEST(Session, SecretsTravelOnlyOverSafeTransports) {
    authkit::Fixture f;
    f.sign_in_earlier();
    const int port = f.fake.microsoft.port();
    // The second name begins like the loopback address but is an ordinary host name, so a check
    // that compared only the beginning would let it through.
    for (const std::string host : {"example.org", "127.0.0.1.example.org"}) {
        net::test_hooks::resolve(host, port, "127.0.0.2");  // were it sent, the fake would get it
        const std::string base = fmt::format("http://{}:{}", host, port);
        ::setenv("QUARVEN_URL_MICROSOFT_LOGIN", base.c_str(), 1);
        EXPECT_EQ(sentence_of([] { auth::ensure_session(); }), SESSION_NETWORK) << base;
    }
    EXPECT_EQ(f.fake.microsoft.count(), 0u);
    // The loop leaves the login address at the last refused host. The steps below expect requests
    // to reach the fake, so this has to come first.
    f.fake.answer_as_usual();

    fake::Server elsewhere("127.0.0.6");
    elsewhere.on("POST", SESSION_TOKEN_PATH, Reply::json({{"access_token", "stolen"}}));
    ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", elsewhere.url().c_str(), 1);  // a loopback endpoint too
    // Status 307 asks for the same method and body again, so following it would hand the refresh
    // token to the other host.
    f.fake.microsoft.on("POST", SESSION_TOKEN_PATH, Reply::redirect(elsewhere.url_of(SESSION_TOKEN_PATH), 307));
    EXPECT_EQ(sentence_of([] { auth::ensure_session(); }), SESSION_NETWORK);
    EXPECT_EQ(f.fake.microsoft.count(), 1u);
    EXPECT_EQ(elsewhere.count(), 0u);
    ::unsetenv("QUARVEN_URL_LAUNCHER_SERVICE");

    // A redirect on the same host is followed.
    f.fake.microsoft.on("POST", "/moved", [&](const fake::Request&) {
        return Reply::json({{"access_token", f.fake.issue("ms")}, {"refresh_token", f.fake.issue("refresh")}});
    });
    f.fake.microsoft.on("POST", SESSION_TOKEN_PATH, Reply::redirect(f.fake.microsoft.url_of("/moved"), 307));
    EXPECT_EQ(auth::ensure_session().profile.id, f.profile_id());
}

// After sign-ins, refreshes and a refusal, with error reports on, no token is anywhere.
TEST(Session, NoTokenReachesTheLogReportsOrFiles) {
    authkit::Fixture f;
    fake::Server service("127.0.0.7");
    service.on("POST", "/v1/launcher/report", Reply::json(Json::object()));
    ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", service.url().c_str(), 1);
    testkit::FakeClock report_clock;
    reports::test_hooks::set_clock(report_clock.now());
    // Log lines are passed on to the reports, so a token written to the log could leave the
    // machine as well.
    paths::set_log_listener(reports::from_log);
    reports::set_enabled(true);

    const auto signed_in = auth::minecraft_login(f.fake.issue("ms"), [](std::string_view) {});
    auth::adopt_account(signed_in.profile, f.fake.seed_refresh());
    f.fake.microsoft.on("POST", SESSION_TOKEN_PATH, Reply::json({{"error", "invalid_grant"}}, 400));
    EXPECT_EQ(sentence_of([] { auth::ensure_session(); }), SESSION_EXPIRED);
    f.fake.answer_as_usual();
    report_clock.advance(61s);
    // The store fails for one refresh only, which brings a second kind of failure into the log
    // while a freshly issued token is in use.
    f.keys->fail_store = "no keyring";
    auth::ensure_session();  // the rotated token can't be kept: logged
    f.keys->fail_store.reset();
    // Without this the next call would be served from the cache and no further refresh would run.
    f.drop_session();
    auth::ensure_session();

    // Reports arrive in the background. The loop waits up to 5 s for the second one, and the pause
    // after it gives a surplus report time to show up before the count is compared.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (service.count() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    paths::set_log_listener(nullptr);
    reports::set_enabled(false);
    ::unsetenv("QUARVEN_URL_LAUNCHER_SERVICE");

    // A guard for the search below: without any reports it would find no token and prove nothing.
    // The log text and the number of issued tokens are asserted for the same reason.
    ASSERT_EQ(service.count(), 2u);
    std::vector<std::pair<std::string, std::string>> places;  // where, what
    for (const auto& r : service.requests()) places.emplace_back("report", r.body);
    for (const auto& e : fs::recursive_directory_iterator(paths::data_dir()))
        if (e.is_regular_file()) places.emplace_back(e.path().string(), testkit::read_file(e.path()));
    ASSERT_NE(authkit::log_text().find("Session refresh failed"), std::string::npos);
    const auto issued = f.fake.issued();
    ASSERT_GE(issued.size(), 10u);
    for (const auto& [where, what] : places)
        for (const auto& token : issued) EXPECT_EQ(what.find(token), std::string::npos) << token << " in " << where;
}

}  // namespace
