/*
 * Checks how the skin and cape commands turn Minecraft's HTTP answers into a profile, a sentence
 * for the user and a log line. The SkinCheck tests and the first SkinProfile one feed check and
 * parse_profile made-up answers directly. The Player tests run the commands against a fake service
 * and compare the returned profile, the requests the fake received and the session cached behind
 * auth::session_lock. A change such as cape_set is followed by a profile read, and the answer
 * comes from that read, so several tests steer the two requests separately.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "account/skins_kit.hpp"
#include "core/jsonutil.hpp"
#include "support/calls.hpp"

namespace {

using authkit::sentence_of;
using fake::Reply;
using skinkit::Player;

constexpr const char* PROFILE = "/minecraft/profile";
constexpr const char* CAPE = "/minecraft/profile/capes/active";

// Returns a copy made under the session lock, so the caller can compare it after the lock is
// released. A missing session and a session without a skin address both come back as nullopt.
std::optional<std::string> cached_skin() {
    auto& slot = auth::session_lock();
    std::lock_guard lock(slot.lock);
    return slot.session ? slot.session->profile.skinUrl : std::nullopt;
}

TEST(SkinCheck, EachStatusHasItsSentenceAndOneLogLine) {
    struct Case {
        int status;
        // The detail is taken from errorMessage if that is a string, otherwise from error: with
        // errorMessage 5 and error "Other" it is "Other". A body that isn't JSON gives an empty
        // detail, which is why some logged lines end in a space.
        std::string body;
        // Used in both texts: "change the cape" gives "Couldn't change the cape (403)." and
        // "change the cape failed: 403 Forbidden ".
        const char* what;
        std::string sentence;
        std::string logged;
    };
    // A 400 shows its detail to the user, or the general sentence if there is none. The 500 case
    // keeps its detail "down" out of the sentence but still logs it.
    const Case cases[] = {
        {400, R"({"errorMessage":"Bad skin","error":"X"})", "upload the skin", "Minecraft didn't accept that: Bad skin",
         "upload the skin failed: 400 Bad Request Bad skin"},
        {400, R"({"error":"Nope"})", "upload the skin", "Minecraft didn't accept that: Nope", "upload the skin failed: 400 Bad Request Nope"},
        {400, R"({"errorMessage":5,"error":"Other"})", "upload the skin", "Minecraft didn't accept that: Other",
         "upload the skin failed: 400 Bad Request Other"},
        {400, "<html>no</html>", "change the cape", "Couldn't change the cape (400).", "change the cape failed: 400 Bad Request "},
        {401, R"({"error":"UNAUTHORIZED"})", "load the profile", "Your session expired. Sign in again.",
         "load the profile failed: 401 Unauthorized UNAUTHORIZED"},
        {403, "", "change the cape", "Couldn't change the cape (403).", "change the cape failed: 403 Forbidden "},
        {404, "", "load the profile", "This account has no Minecraft: Java Edition profile.", "load the profile failed: 404 Not Found "},
        {429, "", "load the profile", "Too many skin changes in a short time. Wait a minute and try again.",
         "load the profile failed: 429 Too Many Requests "},
        {500, R"({"errorMessage":"down"})", "load the profile", "Couldn't load the profile (500).",
         "load the profile failed: 500 Internal Server Error down"},
    };
    for (const auto& c : cases) {
        // A new mark for each case, so since() returns just what this case logged.
        const authkit::LogMark mark;
        EXPECT_EQ(sentence_of([&] { skins::check({c.status, {}, c.body}, c.what); }), c.sentence) << c.status << c.body;
        const std::string logged = mark.since();
        // The line's own prefix is matched only by its closing "] ", so the rest of the prefix can
        // change without breaking the test. The newline count below then rules out a second line.
        EXPECT_TRUE(logged.ends_with("] " + c.logged + "\n")) << logged;
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    }
}

TEST(SkinCheck, SuccessAnswersTheBodyOrNullAndLogsNothing) {
    const authkit::LogMark mark;
    EXPECT_EQ(skins::check({204, {}, ""}, "reset the skin"), Json(nullptr));
    // A success with an unreadable or absent body isn't a failure: it becomes null, which
    // parse_profile in turn reads as an empty profile.
    EXPECT_EQ(skins::check({200, {}, "not json"}, "reset the skin"), Json(nullptr));
    EXPECT_EQ(skins::check({200, {}, std::nullopt}, "reset the skin"), Json(nullptr));
    EXPECT_EQ(skins::check({200, {}, R"({"a":1})"}, "load the profile"), Json({{"a", 1}}));
    EXPECT_EQ(mark.since(), "");
}

TEST(SkinProfile, ReadsWhatIsThereAndEmptiesTheRest) {
    // Wrong types on purpose: a number among the skins, a number as an id, and a string where the
    // list of capes belongs.
    const Json answer = {
        {"name", "Quarvenaut"},
        {"skins", Json::array({{{"id", "a"}, {"url", "u"}, {"variant", "slim"}, {"state", "ACTIVE"}},
                               7,
                               {{"id", 3}, {"variant", "cLaSsIc\u00e9"}}})},
        {"capes", "none"}};
    const skins::SkinProfile p = skins::parse_profile(answer);
    EXPECT_EQ(p.name, "Quarvenaut");
    // The stray 7 keeps its place as a blank skin instead of being dropped, so the list still has
    // three entries.
    ASSERT_EQ(p.skins.size(), 3u);
    EXPECT_EQ(p.skins[0], (skins::Skin{"a", "u", "SLIM", "ACTIVE"}));
    EXPECT_EQ(p.skins[1], skins::Skin{});
    // Only ASCII letters are raised to capitals; the accented letter passes through unchanged.
    EXPECT_EQ(p.skins[2], (skins::Skin{"", "", "CLASSIC\u00e9", ""}));
    EXPECT_TRUE(p.capes.empty());
    EXPECT_EQ(skins::parse_profile(Json(nullptr)), skins::SkinProfile{});
    // The page's form: keys in field order, every string present.
    EXPECT_EQ(Json(skins::parse_profile({{"capes", Json::array({{{"alias", "Migrator"}}})}})).dump(),
              R"({"name":"","skins":[],"capes":[{"id":"","url":"","alias":"Migrator","state":""}]})");
}

TEST_F(Player, ProfileReadSendsTheBearerTokenAndUpdatesTheCachedSession) {
    // The first skin's state is in small letters and the last two are both ACTIVE, so the cached
    // address shows which one is picked.
    wears(Json::array({{{"id", "1"}, {"url", "first"}, {"variant", "classic"}, {"state", "active"}},
                       {{"id", "2"}, {"url", "second"}, {"variant", "slim"}, {"state", "ACTIVE"}},
                       {{"id", "3"}, {"url", "third"}, {"variant", "slim"}, {"state", "ACTIVE"}}}));
    const auto answer = testkit::call("skin_profile");
    ASSERT_TRUE(answer) << answer.error();
    // The variant is put in capitals while parsing. The state isn't, or "first" would have been
    // cached below.
    EXPECT_EQ((*answer)["skins"][0]["variant"], "CLASSIC");
    EXPECT_EQ(cached_skin(), "second") << "the first ACTIVE one, and only in capitals";
    const auto last = sent(PROFILE).back();
    // The 7 skips "Bearer " with its space, leaving the bare token for the fake to recognise.
    EXPECT_TRUE(fake.issued("mc", last.header("Authorization").substr(7))) << last.header("Authorization");

    // No skins and no capes keys: empty lists, and the cached addresses cleared.
    fake.set_profile({{"id", profile_id()}, {"name", "Quarvenaut"}});
    // Plants a cape address, so that finding none later proves it was cleared and not merely never
    // set. The skin address is still "second" from the read above.
    auth::update_profile([](auth::Profile& p) { p.capeUrl = "cape"; });
    EXPECT_EQ(skins::skin_profile(), (skins::SkinProfile{"Quarvenaut", {}, {}}));
    auth::Profile cached;
    // Changes nothing: the callback only copies the cached profile out.
    auth::update_profile([&](auth::Profile& p) { cached = p; });
    EXPECT_EQ(cached.skinUrl, std::nullopt);
    EXPECT_EQ(cached.capeUrl, std::nullopt);

    // With no session cached, nothing is made up.
    drop_session();
    skins::sync_cached(skins::parse_profile(fake.profile()));
    std::lock_guard lock(auth::session_lock().lock);
    EXPECT_FALSE(auth::session_lock().session.has_value());
}

TEST_F(Player, ATransportFailureHasItsSentenceAndLogsNothing) {
    skins::skin_profile();  // the session is cached from here on
    ::setenv("QUARVEN_URL_MINECRAFT_SERVICES", "http://127.0.0.1:1", 1);
    // Set after the first read, so nothing logged while the session was being made counts.
    const authkit::LogMark mark;
    // A read and a change end in the same sentence. No HTTP status came back, so there is nothing
    // for check to turn into a log line.
    EXPECT_EQ(sentence_of([] { skins::skin_profile(); }), skins::UNREACHABLE);
    EXPECT_EQ(sentence_of([] { skins::cape_set("x"); }), skins::UNREACHABLE);
    EXPECT_EQ(mark.since(), "");
    fake.answer_as_usual();
}

TEST(SkinProfileSignedOut, NoSessionEndsEveryCommandBeforeAnyRequest) {
    const authkit::Keys keys;
    fake::SignIn fake;
    authkit::SignInKit::drop_session();
    for (const char* command : {"skin_profile", "skin_reset", "cape_set", "skin_keep_current"})
        EXPECT_EQ(testkit::refusal(testkit::call(command, {{"id", "x"}})), "You're not signed in.") << command;
    EXPECT_EQ(fake.minecraft.count(), 0u);
}

TEST_F(Player, CapeSetHidesForNoIdAndShowsTheOneNamed) {
    Json p = fake.profile();
    // The cape starts out ACTIVE, so INACTIVE in the answers below must come from a profile read
    // after the DELETE.
    p["capes"] = Json::array({{{"id", "x"}, {"url", "cu"}, {"alias", "Migrator"}, {"state", "ACTIVE"}}});
    fake.set_profile(p);
    // A null id, a missing one and an empty one all mean "wear no cape".
    const Json hides[] = {{{"id", nullptr}}, Json::object(), {{"id", ""}}};
    for (const Json& args : hides) {
        const auto answer = testkit::call("cape_set", args);
        ASSERT_TRUE(answer) << args << answer.error();
        EXPECT_EQ((*answer)["capes"][0]["state"], "INACTIVE");
        EXPECT_EQ(sent(CAPE).back().method, "DELETE") << args;
        EXPECT_EQ(sent(CAPE).back().body, "");
    }
    EXPECT_EQ(testkit::call("cape_set", {{"id", "x"}}).value()["capes"][0]["state"], "ACTIVE");
    const auto put = sent(CAPE).back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.body, R"({"capeId":"x"})");
    EXPECT_EQ(put.header("Content-Type"), "application/json");
    // Three DELETEs from the loop and one PUT; the profile reads go to another path and aren't
    // counted.
    EXPECT_EQ(sent(CAPE).size(), 4u);

    // The wording is the one check gives a 400 with a detail, so the refusal is the service's
    // answer passed on.
    EXPECT_EQ(sentence_of([] { skins::cape_set("y"); }), "Minecraft didn't accept that: profile does not own cape y");
}

TEST_F(Player, AChangeAcceptedButAFailedReadAnswersTheReadsSentence) {
    // Reads once while the service still answers, so the 500 set up next hits only the reads that
    // follow the changes.
    skins::skin_profile();
    minecraft().on("GET", PROFILE, Reply::json({{"errorMessage", "oops"}}, 500));
    EXPECT_EQ(sentence_of([] { skins::cape_set(std::nullopt); }), "Couldn't load the profile (500).");
    // The failed read doesn't make the command send the cape change again.
    EXPECT_EQ(sent(CAPE).size(), 1u);
    EXPECT_EQ(sentence_of([] { skins::skin_reset(); }), "Couldn't load the profile (500).");
    fake.answer_as_usual();
    // The reset was made: the next read shows it.
    EXPECT_EQ(skins::skin_profile().skins.at(0).url, fake::SignIn::DEFAULT_SKIN);
}

TEST_F(Player, ResetDeletesTheActiveSkinAndAnswersTheNewProfile) {
    // A 204 carries no body, so the name in the answer below can only come from a separate profile
    // read.
    minecraft().on("DELETE", "/minecraft/profile/skins/active", Reply::status_only(204));
    const auto answer = testkit::call("skin_reset");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(sent("/minecraft/profile/skins/active").size(), 1u);
    EXPECT_EQ((*answer)["name"], "Quarvenaut");
    minecraft().on("DELETE", "/minecraft/profile/skins/active", Reply::json({{"error", "RATE_LIMITED"}}, 429));
    EXPECT_EQ(testkit::refusal(testkit::call("skin_reset")), "Too many skin changes in a short time. Wait a minute and try again.");
}

}  // namespace
