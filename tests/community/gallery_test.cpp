/*
 * Runs the gallery commands against a fake launcher service and checks both the answer for the
 * page and the request that reached the service. Each test makes its own signed-in fixture, calls
 * commands by name and then reads back the recorded requests. Reading, liking and applying carry
 * the player's token, while reports and downloads go out without one. Bad input has to be refused
 * before anything is sent, which the tests see from the request counts. A reply set with `on`
 * stands in for the fake's usual answer to that path.
 */
#include <gtest/gtest.h>

#include "community/community_kit.hpp"
#include "community/gallery.hpp"
#include "desktop/usage_state.hpp"
#include "support/log_lines.hpp"

namespace {

using fake::Reply;
using namespace communitykit;

constexpr const char* GALLERY_REFUSED = "Only gallery paths (/v1/gallery...) are allowed.";
constexpr const char* GALLERY_LOGIN = "The Quarven website didn't accept the launcher's login. Try again in a moment.";

// Counts by path because the session requests that fetch a token reach the same server and would
// blur the total.
std::size_t gallery_requests(const CommunityFixture& f) {
    std::size_t n = 0;
    for (const auto& r : f.service.server.requests())
        if (r.path.starts_with("/v1/gallery")) ++n;
    return n;
}

TEST(Gallery, OnlyPlainGalleryPathsAreReadAndARefusedOneSendsNothing) {
    CommunityFixture f;
    // The limit is 240 bytes for the whole path: "/v1/gallery?q=" is 14, so 226 letters just fit
    // and 227 make 241. A single dot or a percent escape is accepted in the query but not in the
    // path part, and ".." is refused in both.
    const std::vector<std::pair<std::string, bool>> paths = {
        {"/v1/gallery", true},
        {"/v1/gallery?kind=theme&sort=new", true},
        {"/v1/gallery?q=blue%20sky.v2", true},
        {"/v1/gallery/creator/Steve_1", true},
        {"/v1/gallery?q=" + std::string(226, 'a'), true},  // 240 bytes
        {"/v1/gallery?q=" + std::string(227, 'a'), false},
        {"/v1/galler", false},
        {"/v1/galleryx", false},
        {"/v1/gallery/../me", false},
        {"/v1/gallery?q=a..b", false},
        {"/v1/gallery//x", false},
        {"/v1/gallery?a=1?b=2", false},
        {"/v1/gallery?q=a b", false},
        {"/v1/gallery?q=caf\u00e9", false},
        {"/v1/gallery/a.b", false},
        {"/v1/gallery/a%2Fb", false},
        {"/v1/gallery#x", false},
        {"/v2/gallery/x", false},
    };
    for (const auto& [path, ok] : paths) {
        // All cases share one fixture, so each compares with the count just before its own call.
        const std::size_t before = gallery_requests(f);
        const auto answer = testkit::call("gallery_get", {{"path", path}});
        if (!ok) {
            EXPECT_EQ(testkit::refusal(answer), GALLERY_REFUSED) << path;
            EXPECT_EQ(gallery_requests(f), before) << path;
            continue;
        }
        ASSERT_TRUE(answer) << path << ": " << answer.error();
        EXPECT_EQ(*answer, Json::parse(R"({"items":[],"total":0})")) << path;
        // The newest request is the gallery one, since a session request for the token can only
        // come ahead of it.
        const auto sent = f.service.server.requests().back();
        EXPECT_EQ(sent.target, path);
        EXPECT_EQ(sent.method, "GET");
        // Plain reading goes without this header, which reports and likes send as "1".
        EXPECT_EQ(sent.header("X-Quarven"), "") << path;
        EXPECT_TRUE(f.service.bearer_player(sent)) << path;
    }
}

TEST(Gallery, AReportNeedsThreeToFiveHundredCharactersAndCarriesNoToken) {
    CommunityFixture f;
    // Trimming leaves "ab", two characters and so one too few, although the raw text has six.
    EXPECT_EQ(testkit::refusal(testkit::call("gallery_report", {{"id", 7}, {"reason", "  ab \t"}})),
              "Write a reason of 3 to 500 characters.");
    std::string long_reason;
    // The letter takes two bytes in UTF-8, so this makes 501 characters in 1002 bytes.
    for (int i = 0; i < 501; ++i) long_reason += "\u00e9";
    EXPECT_EQ(testkit::refusal(testkit::call("gallery_report", {{"id", 7}, {"reason", long_reason}})),
              "Write a reason of 3 to 500 characters.");
    // Neither refused report may have reached the service.
    EXPECT_EQ(gallery_requests(f), 0u);

    // Dropping one two-byte letter leaves exactly 500 characters in 1000 bytes, which must pass:
    // the limit counts characters, not bytes.
    const std::string reason = long_reason.substr(2);  // 500 letters of two bytes
    // The id may come as text or as a number, and the spaces around the reason are gone from the
    // body that is sent.
    const auto answer = testkit::call("gallery_report", {{"id", "7"}, {"reason", " " + reason + " "}});
    ASSERT_TRUE(answer) << answer.error();
    const auto sent = f.service.server.requests("/v1/gallery/7/report");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body), Json({{"reason", reason}}));
    EXPECT_EQ(sent[0].header("X-Quarven"), "1");
    EXPECT_EQ(sent[0].header("Authorization"), "");
    EXPECT_EQ(f.service.session_requests(), 0u);
}

TEST(Gallery, ALikeRefusedOnceIsSentAgainWithAFreshToken) {
    CommunityFixture f;
    // The replies are used in order: the first try gets 401, the second succeeds.
    f.service.server.on("POST", "/v1/gallery/7/like", {Reply::json({{"error", "expired"}}, 401), Reply::json({{"likes", 3}})});
    const auto answer = testkit::call("gallery_like", {{"id", 7}, {"like", true}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json({{"likes", 3}}));
    // One session for the first token and one for its replacement after the 401.
    EXPECT_EQ(f.service.session_requests(), 2u);
    const auto sent = f.service.server.requests("/v1/gallery/7/like");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + f.service.tokens().back());
    EXPECT_NE(sent[0].header("Authorization"), sent[1].header("Authorization"));
    EXPECT_EQ(sent[1].body, "{}");

    f.service.server.on("POST", "/v1/gallery/8/like", Reply::json({{"error", "no"}}, 401));
    // With 401 on both tries the command gives up, and the count of two below shows that there is
    // no third.
    EXPECT_EQ(testkit::refusal(testkit::call("gallery_like", {{"id", 8}, {"like", true}})), GALLERY_LOGIN);
    EXPECT_EQ(f.service.server.count("/v1/gallery/8/like"), 2u);

    // Taking a like back is a DELETE without a body.
    const auto unliked = testkit::call("gallery_like", {{"id", "9"}, {"like", false}});
    ASSERT_TRUE(unliked) << unliked.error();
    EXPECT_EQ(*unliked, Json::parse(R"({"likes":0,"liked":false})"));
    const auto deleted = f.service.server.requests("/v1/gallery/9/like");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].method, "DELETE");
    EXPECT_EQ(deleted[0].body, "");
    EXPECT_EQ(deleted[0].header("X-Quarven"), "1");
    EXPECT_EQ(deleted[0].header("Content-Type"), "");

    // An id must be a plain run of digits, so a trailing letter or a minus sign is refused.
    EXPECT_FALSE(testkit::call("gallery_like", {{"id", "9x"}, {"like", true}}));
    EXPECT_FALSE(testkit::call("gallery_like", {{"id", -1}, {"like", true}}));
}

TEST(Gallery, ApplySendsTheInstallationAndTheTokenOnlyWhenOneIsHad) {
    CommunityFixture f;
    ASSERT_TRUE(testkit::call("gallery_apply", {{"id", 12}}));
    // Compared as text rather than as parsed JSON, so the order of the members and the missing
    // spaces count too.
    const std::string expected = R"({"client":")" + usage::install_id() + R"(","source":"launcher"})";
    auto sent = f.service.server.requests("/v1/gallery/12/apply");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, expected);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_TRUE(f.service.bearer_player(sent[0]));

    // Without the remembered token the next apply has to ask for a session, and that request now
    // fails with 503. The apply must still go out, only without an Authorization header.
    me::forget_token();
    f.service.server.on("POST", "/v1/launcher/session", Reply::json({{"reason", "down"}}, 503));
    const auto answer = testkit::call("gallery_apply", {{"id", 12}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json({{"applies", 1}}));
    sent = f.service.server.requests("/v1/gallery/12/apply");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, expected);
    EXPECT_EQ(sent[1].header("Authorization"), "");
}

TEST(Gallery, DownloadAnswersAsSentAndAServerFailureIsLoggedByPath) {
    CommunityFixture f;
    f.service.server.on("POST", "/v1/gallery/7/download", Reply::status_only(204));
    const auto answer = testkit::call("gallery_download", {{"id", 7}});
    ASSERT_TRUE(answer) << answer.error();
    // A 204 has no body, which the page gets as null.
    EXPECT_EQ(*answer, Json(nullptr));
    const auto sent = f.service.server.requests("/v1/gallery/7/download");
    EXPECT_EQ(sent.back().body, "{}");
    EXPECT_EQ(sent.back().header("Authorization"), "");
    EXPECT_EQ(f.service.session_requests(), 0u);

    f.service.server.on("POST", "/v1/gallery/7/download", Reply::json({{"reason", "later"}}, 503));
    // From 500 up the service's reason "later" is dropped in favour of the fixed sentence, and the
    // path and status go to the log once.
    EXPECT_EQ(testkit::refusal(testkit::call("gallery_download", {{"id", 7}})), DOWN);
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Gallery: /v1/gallery/7/download answered 503"), 1u);

    // Below 500 the service's own words reach the page, unlogged.
    f.service.server.on("GET", "/v1/gallery/creator/Nobody", Reply::json({{"error", "not found"}}, 404));
    // The service's "not found" is shown with a capital letter and a full stop.
    EXPECT_EQ(testkit::refusal(testkit::call("gallery_get", {{"path", "/v1/gallery/creator/Nobody"}})), "Not found.");
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Gallery: /v1/gallery/creator"), 0u);
}

}  // namespace
