/*
 * Checks the friends commands from both sides: how a sync answer is read into lists, and what
 * requests, responses, invites and presence send and sign. Reading is tested directly on Json
 * values, the rest through testkit calls against the fake service. Names, actions and partners are
 * refused before sending, whereas a bad presence value is blanked and still sent. Presence also
 * depends on a sharing switch that is set through a free function and not through the fixture.
 */
#include <gtest/gtest.h>

#include "community/community_kit.hpp"
#include "core/jsonutil.hpp"

namespace {

using fake::Reply;
using namespace communitykit;

constexpr const char* FRIENDS_NOT_A_NAME = "That isn't a Minecraft name. Names have 3 to 16 letters, digits or underscores.";

TEST(FriendsReading, ListsTakeWhatTheyCanAndLeaveTheRest) {
    const Json answer = {
        {"friends", {{"uuid", "a"}}},  // an object, not a list
        {"incoming",
         {{{"uuid", "b"}, {"name", "Bea"}, {"online", true}, {"server", "  "}, {"mc", " 1.21 "}, {"vip", true}},
          {{"name", "No uuid"}, {"online", true}},
          {{"uuid", 5}},
          {{"uuid", ""}, {"name", 7}, {"online", "yes"}, {"server", 25565}, {"supporter", 1}},
          "not an object"}},
        {"outgoing", nullptr},
        {"invites",
         {{{"uuid", "c"}, {"name", "Cy"}, {"address", " a.test "}, {"mc", 1.21}, {"server", "S"}}, 42}},
    };
    // Of the five incoming entries two remain: one without a uuid, one whose uuid is a number and
    // one that isn't an object are dropped, while an empty uuid text is kept. Invites are read by
    // another rule: the bare 42 stays as an entry of empty texts. Blanks differ as well, since a
    // friend's mc is trimmed and a blank server becomes null, but an invite's address keeps its
    // blanks.
    const Json expected = {
        {"friends", Json::array()},
        {"incoming",
         {{{"uuid", "b"}, {"name", "Bea"}, {"online", true}, {"server", nullptr}, {"mc", "1.21"}, {"supporter", false}, {"vip", true}},
          {{"uuid", ""}, {"name", ""}, {"online", false}, {"server", nullptr}, {"mc", nullptr}, {"supporter", false}, {"vip", false}}}},
        {"outgoing", Json::array()},
        {"invites",
         {{{"uuid", "c"}, {"name", "Cy"}, {"address", " a.test "}, {"mc", ""}, {"server", "S"}},
          {{"uuid", ""}, {"name", ""}, {"address", ""}, {"mc", ""}, {"server", ""}}}},
    };
    EXPECT_EQ(Json(social::lists(answer)), expected);
    // No answer at all still gives the four lists, each of them empty.
    EXPECT_EQ(Json(social::lists(nullptr)), (Json{{"friends", Json::array()}, {"incoming", Json::array()},
                                                 {"outgoing", Json::array()}, {"invites", Json::array()}}));
}

TEST(FriendsRequest, NamesAreCheckedBeforeAnythingIsSent) {
    CommunityFixture f;
    // The lengths 2 and 17 lie just outside the allowed 3 to 16. The player's own name is
    // recognised after trimming and without regard to letter case, which is why both spellings of
    // Quarvenaut are refused.
    const std::pair<std::string, std::string> cases[] = {
        {"ab", FRIENDS_NOT_A_NAME},
        {"abcdefghijklmnopq", FRIENDS_NOT_A_NAME},  // 17
        {"Ste-ve", FRIENDS_NOT_A_NAME},
        {"St\xc3\xa9ve", FRIENDS_NOT_A_NAME},
        {"   ", FRIENDS_NOT_A_NAME},
        {"Ste ve", FRIENDS_NOT_A_NAME},
        {"qUARVENAUT", "That's you. Pick someone else."},
        {" quarvenaut ", "That's you. Pick someone else."},
    };
    for (const auto& [name, said] : cases)
        EXPECT_EQ(testkit::refusal(testkit::call("friends_request", {{"name", name}})), said) << name;
    EXPECT_EQ(f.community.count("/v1/friends/request"), 0u);

    // Blanks around a name are dropped; 3 and 16 letters pass; the status is "sent" unless told.
    for (const std::string name : {"  Ab_9\t", "abcdefghijklmnop"}) {
        const auto answer = testkit::call("friends_request", {{"name", name}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, (Json{{"status", "sent"}}));
    }
    const auto bodies = f.community.bodies("/v1/friends/request");
    ASSERT_EQ(bodies.size(), 2u);
    // The player's own name travels as self but isn't signed; the signature covers just the
    // trimmed name asked for.
    EXPECT_EQ(fields_of(bodies[0]), (Json{{"name", "Ab_9"}, {"self", "Quarvenaut"}}));
    EXPECT_TRUE(signs(bodies[0], "quarven-friend-v1", {"Ab_9"}));
    EXPECT_EQ(bodies[1]["name"], "abcdefghijklmnop");

    // A status that isn't a text is treated like a missing one.
    f.community.answer("/v1/friends/request", Reply::json({{"status", 3}}));
    EXPECT_EQ(testkit::call("friends_request", {{"name", "Alex"}}), commands::Answer(Json{{"status", "sent"}}));
}

TEST(FriendsRespond, ActionsAreExactAndPartnersDashed) {
    CommunityFixture f;
    // Actions are compared exactly, so a capital or a trailing blank makes them unknown.
    const std::tuple<std::string, std::string, std::string> refusals[] = {
        {"Accept", OTHER, "Unknown friend action."},
        {"accept ", OTHER, "Unknown friend action."},
        {"block", OTHER, "Unknown friend action."},
        {"remove", "Alex", UNKNOWN_PLAYER},
        {"remove", "", UNKNOWN_PLAYER},
    };
    for (const auto& [action, other, said] : refusals)
        EXPECT_EQ(testkit::refusal(testkit::call("friends_respond", {{"action", action}, {"other", other}})), said) << action;
    EXPECT_EQ(f.community.count("/v1/friends/respond"), 0u);

    for (const std::string action : {"accept", "remove"})
        EXPECT_TRUE(testkit::call("friends_respond", {{"action", action}, {"other", OTHER_PLAIN}}));
    const auto bodies = f.community.bodies("/v1/friends/respond");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(fields_of(bodies[0]), (Json{{"action", "accept"}, {"other", OTHER}}));
    // The order of the signed values matters: the action first, then the partner in dashed form,
    // although the call gave it without dashes.
    EXPECT_TRUE(signs(bodies[1], "quarven-friend-respond-v1", {"remove", OTHER}));
}

TEST(FriendsInvite, TextsGoUnchangedAndAFailedDismissMakesNoSync) {
    CommunityFixture f;
    const Json args = {{"name", " Alex "}, {"address", ""}, {"mc", " 1.21 "}, {"server", "Bob's  world: \xc3\xa9"}};
    EXPECT_EQ(testkit::call("friends_invite", args), commands::Answer(Json(nullptr)));
    const Json body = only_body(f.community, "/v1/friends/invite");
    EXPECT_EQ(fields_of(body), (Json{{"address", ""}, {"mc", " 1.21 "}, {"server", "Bob's  world: \xc3\xa9"}, {"target", " Alex "}}));
    // Only the name and the address are signed, blanks included, while mc and server are not. The
    // empty address still adds its colon, so the signed text ends in one.
    EXPECT_TRUE(signs(body, "quarven-invite-v1", {" Alex ", ""}));

    f.community.answer("/v1/friends/invite/dismiss", Reply::json({{"reason", "no such invite"}}, 404));
    EXPECT_EQ(testkit::refusal(testkit::call("friends_invite_dismiss", {{"from", OTHER}})), "No such invite.");
    EXPECT_EQ(f.community.count("/v1/friends/sync"), 0u);
}

TEST(FriendsPresence, ValuesAreCleanedAndTheServerOnlySharedWhenAllowed) {
    CommunityFixture f;
    // 251 letters and ".net" make 255 characters, the longest server that is sent; one more is
    // blanked. For mc the last accepted length is 32.
    const std::string server_255 = std::string(251, 'a') + ".net";
    const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
        // server, mc given -> sent
        {" play.test ", "\t1.21.1 ", "play.test", "1.21.1"},
        {"[::1]:25565", "1.20.4-pre1", "[::1]:25565", "1.20.4-pre1"},
        {"my server", "1.21", "", "1.21"},
        {"caf\xc3\xa9.test", "1.21", "", "1.21"},
        {server_255, std::string(32, '1'), server_255, std::string(32, '1')},
        {server_255 + "x", std::string(33, '1'), "", ""},
        {"", "", "", ""},
    };
    for (const auto& [server, mc, sent_server, sent_mc] : cases) {
        // A value that can't be used is no refusal: the call succeeds and an empty text is sent
        // and signed in its place. Outer blanks are trimmed, but a blank inside, as in "my
        // server", empties the whole value.
        ASSERT_EQ(testkit::call("friends_presence", {{"server", server}, {"mc", mc}}), commands::Answer(Json(nullptr)));
        const Json body = f.community.bodies("/v1/friends/presence").back();
        EXPECT_EQ(fields_of(body), (Json{{"mc", sent_mc}, {"server", sent_server}})) << server;
        EXPECT_TRUE(signs(body, "quarven-presence-v1", {sent_server, sent_mc})) << server;
    }
    // With sharing off the request still goes out with its mc, and just the server is emptied.
    social::set_share_server(false);
    ASSERT_TRUE(testkit::call("friends_presence", {{"server", "play.test"}, {"mc", "1.21"}}));
    EXPECT_EQ(fields_of(f.community.bodies("/v1/friends/presence").back()), (Json{{"mc", "1.21"}, {"server", ""}}));
    // Turns sharing back on, which also keeps the switch from staying off after this test, and
    // shows that the same call then sends the server again.
    social::set_share_server(true);
    ASSERT_TRUE(testkit::call("friends_presence", {{"server", "play.test"}, {"mc", "1.21"}}));
    EXPECT_EQ(f.community.bodies("/v1/friends/presence").back()["server"], "play.test");
}

}  // namespace
