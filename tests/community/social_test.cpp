/*
 * Checks the friends and chat commands, the signed requests beneath them, the sentences shown for
 * refusals and the saved switch for sharing the server. A command turns its arguments into body
 * fields, the body is signed with the player's key, and the fake service records it, so a test can
 * verify the signature and compare the fields. Replies come back through the same path, either as
 * the part meant for the page or as a UserError whose text is the sentence to show. The settings
 * tests need no service and work on social.json in the test's data folder.
 */
#include <gtest/gtest.h>

#include "community/community_kit.hpp"
#include "core/files.hpp"
#include "core/files_hooks.hpp"
#include "core/paths.hpp"

namespace {

namespace fs = std::filesystem;
using authkit::sentence_of;
using fake::Reply;
using namespace communitykit;

// ---------------------------------------------------------------------------------------------
// Every endpoint: what the command sends, what it signs and what it gives the page.

struct SocialRow {
    // The name under which the page calls it, as testkit::call expects.
    std::string command;
    Json args;
    // The context opens the signed text and differs between the endpoints, so a signature made for
    // one kind of request doesn't fit another.
    std::string path, context;
    Json fields;                      // the body besides the signature's members
    std::vector<std::string> extras;  // the signed text's values after the time
    Json answer;                      // what the service answers
    Json result;                      // what the page gets
};

TEST(SocialEndpoints, EachCommandSignsItsValuesAndGivesItsPartOfTheAnswer) {
    CommunityFixture f;
    // "extra" is a member the page shouldn't get, and "vip" is missing. The expected list below
    // drops the first and fills in the second as false.
    const Json friend_in = {{"uuid", OTHER}, {"name", "Alex"}, {"online", true}, {"server", "play.test"}, {"mc", "1.21.1"},
                            {"supporter", true}, {"extra", 1}};
    const Json lists_in = {{"friends", {friend_in}}, {"incoming", Json::array()}, {"outgoing", Json::array()},
                           {"invites", {{{"uuid", OTHER}, {"name", "Alex"}, {"address", "a.test"}, {"mc", "1.21"}, {"server", "S"}}}}};
    const Json lists_out = {
        {"friends", {{{"uuid", OTHER}, {"name", "Alex"}, {"online", true}, {"server", "play.test"}, {"mc", "1.21.1"},
                      {"supporter", true}, {"vip", false}}}},
        {"incoming", Json::array()},
        {"outgoing", Json::array()},
        {"invites", {{{"uuid", OTHER}, {"name", "Alex"}, {"address", "a.test"}, {"mc", "1.21"}, {"server", "S"}}}}};
    const Json message = {{"id", 8}, {"with", OTHER}, {"mine", true}, {"text", "hi"}, {"sent", 5}};
    // Passed on whole, unlike the other chat answers, of which the page gets one part or null.
    const Json sync = {{"ok", true}, {"latest", 8}, {"unread", {{OTHER, 1}}}, {"messages", {message}}};
    // The signed values are text in a fixed order that needn't match the body: presence signs
    // server then mc, the number 7 is signed as "7" and a flag as "true". Some members travel
    // unsigned, such as "self" in a friend request or "mc" and "server" in an invite. chat_send
    // signs the SHA-256 of the text instead of the text itself. chat_history is given the other
    // player's id without dashes and in capitals, and has to send and sign the dashed lower-case
    // form.
    const std::vector<SocialRow> rows = {
        {"friends_sync", Json::object(), "/v1/friends/sync", "quarven-friends-v1", Json::object(), {}, lists_in, lists_out},
        {"friends_request", {{"name", "Steve"}}, "/v1/friends/request", "quarven-friend-v1",
         {{"name", "Steve"}, {"self", "Quarvenaut"}}, {"Steve"}, {{"status", "friends"}, {"ok", true}}, {{"status", "friends"}}},
        {"friends_respond", {{"action", "decline"}, {"other", OTHER}}, "/v1/friends/respond", "quarven-friend-respond-v1",
         {{"action", "decline"}, {"other", OTHER}}, {"decline", OTHER}, lists_in, lists_out},
        {"friends_invite", {{"name", "Alex"}, {"address", "a.test:25565"}, {"mc", "1.21"}, {"server", "My world"}},
         "/v1/friends/invite", "quarven-invite-v1",
         {{"address", "a.test:25565"}, {"mc", "1.21"}, {"server", "My world"}, {"target", "Alex"}}, {"Alex", "a.test:25565"},
         {{"ok", true}, {"sent", 1}}, nullptr},
        {"friends_presence", {{"server", "play.test"}, {"mc", "1.21.1"}}, "/v1/friends/presence", "quarven-presence-v1",
         {{"mc", "1.21.1"}, {"server", "play.test"}}, {"play.test", "1.21.1"}, {{"seen", true}}, nullptr},
        {"chat_sync", {{"after", 7}}, "/v1/chat/sync", "quarven-chat-sync-v1", {{"after", 7}}, {"7"}, sync, sync},
        {"chat_history", {{"other", OTHER_PLAIN}, {"before", 0}}, "/v1/chat/history", "quarven-chat-history-v1",
         {{"before", 0}, {"with", OTHER}}, {OTHER, "0"}, {{"messages", {message}}, {"more", true}}, {message}},
        {"chat_send", {{"to", OTHER}, {"text", "hi"}}, "/v1/chat/send", "quarven-chat-send-v1", {{"text", "hi"}, {"to", OTHER}},
         {OTHER, "8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4"}, {{"message", message}}, message},
        {"chat_read", {{"other", OTHER}}, "/v1/chat/read", "quarven-chat-read-v1", {{"with", OTHER}}, {OTHER},
         {{"ok", true}, {"unread", 0}}, nullptr},
        {"chat_block", {{"other", OTHER}, {"blocked", true}}, "/v1/chat/block", "quarven-chat-block-v1",
         {{"blocked", "true"}, {"other", OTHER}}, {OTHER, "true"}, {{"blocked", {OTHER}}}, nullptr},
        {"chat_report", {{"message", 8}}, "/v1/chat/report", "quarven-chat-report-v1", {{"message", 8}}, {"8"},
         {{"ok", true}, {"id", 3}}, nullptr},
    };
    for (const auto& row : rows) {
        f.community.answer(row.path, Reply::json(row.answer));
        const auto answer = testkit::call(row.command, row.args);
        ASSERT_TRUE(answer) << row.command << ": " << answer.error();
        EXPECT_EQ(*answer, row.result) << row.command;
        // Expects exactly one body for the path, so each row needs a path of its own.
        const Json body = only_body(f.community, row.path);
        EXPECT_EQ(fields_of(body), row.fields) << row.command;
        // For friends_respond the signed text is "quarven-friend-respond-v1:", the player's uuid,
        // the time from the body, then ":decline:" and the other player's uuid. Changing the order
        // or the number of the extras breaks the check.
        EXPECT_TRUE(signs(body, row.context, row.extras)) << row.command;
        EXPECT_EQ(body["uuid"], f.uuid()) << row.command;
        // Sent with its keys in ascending order.
        const std::string sent = f.service.server.requests(row.path).back().body;
        // Parsing into a sorted object and dumping it again reproduces the sent text only if its
        // keys were already sorted and it had no spare spaces.
        cloud::SortedJson sorted = cloud::SortedJson::parse(sent);
        EXPECT_EQ(sent, sorted.dump()) << row.command;
        f.advance(std::chrono::seconds(1));
    }
    // Dismissing an invite signs its own request, then reads the lists again.
    f.community.set_lists(lists_in);
    // The value is no uuid, which shows that "from" is sent and signed exactly as it came in.
    const auto dismissed = testkit::call("friends_invite_dismiss", {{"from", "Alex's uuid, as sent"}});
    ASSERT_TRUE(dismissed) << dismissed.error();
    EXPECT_EQ(*dismissed, lists_out);
    const Json body = only_body(f.community, "/v1/friends/invite/dismiss");
    EXPECT_EQ(fields_of(body), (Json{{"from", "Alex's uuid, as sent"}}));
    EXPECT_TRUE(signs(body, "quarven-invite-dismiss-v1", {"Alex's uuid, as sent"}));
    // One sync came from the first row above, the second from the dismissal.
    EXPECT_EQ(f.community.bodies("/v1/friends/sync").size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// signed_post

Json post_raw(const cloud::SortedJson& fields) {
    // Label, path, context and the one signed value stay fixed, so the tests vary only the fields
    // and the reply.
    return social::signed_post(fields, "Test", "/v1/raw", "quarven-raw-v1", {"x"});
}

TEST(SocialSignedPost, A200SucceedsUnlessOkIsFalse) {
    CommunityFixture f;
    // Only the boolean false makes a 200 fail: a missing "ok" or the text "false" passes. A
    // failure shows the service's reason as a sentence, or a general one with the status if there
    // is no reason.
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), "answered {}"},
        {{{"ok", true}, {"n", 1}}, R"(answered {"ok":true,"n":1})"},
        {{{"ok", "false"}}, R"(answered {"ok":"false"})"},
        {{{"ok", false}, {"reason", "name taken"}}, "Name taken."},
        {{{"ok", false}}, "The Quarven website answered with an error (200)."},
    };
    for (const auto& [answer, said] : cases) {
        f.service.server.on("POST", "/v1/raw", Reply::json(answer));
        // The prefix "answered " keeps a returned body apart from the text of an error, so one
        // column can hold either outcome.
        std::string got;
        try {
            got = "answered " + post_raw(cloud::SortedJson::object()).dump();
        } catch (const errors::UserError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, said) << answer.dump();
    }
    // A 200 whose body isn't JSON is null, and passes.
    f.service.server.on("POST", "/v1/raw", Reply::text("fine"));
    EXPECT_TRUE(post_raw(cloud::SortedJson::object()).is_null());
}

TEST(SocialSignedPost, FieldsJoinTheSignedBodyAndReplaceItsMembers) {
    CommunityFixture f;
    f.service.server.on("POST", "/v1/raw", Reply::json({{"ok", true}}));
    // "sig" is also a member of the signature. The caller's value must win, which means the fields
    // are merged in after signing.
    post_raw({{"zeta", 1}, {"sig", "mine"}, {"alpha", "a"}});
    const auto sent = f.service.server.requests("/v1/raw").at(0);
    const Json body = Json::parse(sent.body);
    EXPECT_EQ(body["sig"], "mine");
    EXPECT_EQ(body["zeta"], 1);
    EXPECT_EQ(body["alpha"], "a");
    EXPECT_EQ(body["uuid"], f.uuid());
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    // Three fields and four signature members share "sig", which leaves six keys and no duplicate.
    EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "cert", "sig", "ts", "uuid", "zeta"}));
}

TEST(SocialSignedPost, NothingIsSentWithoutASignInOrAnAnswer) {
    {
        // This fixture has no signed-in player, unlike CommunityFixture below. The fakes are
        // declared in the order they depend on one another and destroyed in reverse, so the
        // certificates outlive the service that holds a pointer to them.
        authkit::Fixture a;
        fake::Certificates certificates{a.fake};
        fake::LauncherService service{&certificates};
        fake::Community community{service};
        EXPECT_EQ(sentence_of([] { social::friends_sync(); }), "You're not signed in.");
        // The missing sign-in has to be noticed first, before either a certificate or the service
        // is asked for anything.
        EXPECT_EQ(service.server.count(), 0u);
        EXPECT_EQ(certificates.requests(), 0u);
    }
    CommunityFixture f;
    ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", "http://127.0.0.1:1", 1);
    // Here the player is signed in, but no server answers at the address, so the sentence is the
    // one for an unreachable service.
    EXPECT_EQ(sentence_of([] { social::friends_sync(); }), cloud::UNREACHABLE);
}

// ---------------------------------------------------------------------------------------------
// refused

TEST(SocialRefused, SentencesAndLogLines) {
    // Each case holds the label, the status, the reply, the sentence for the page and the expected
    // log line, where an empty one means nothing is logged. Status 0 and 502 both count as the
    // server being down, whatever the reason. Reasons about signature, certificate, clock or
    // replay match in any letter case and share one sentence, except the request time, which
    // points to the computer's clock. A 403 without a reason is treated as not verified.
    const std::tuple<std::string, int, Json, std::string, std::string> cases[] = {
        {"Chat", 502, nullptr, DOWN, "Chat: the Quarven website answered 502"},
        {"Chat", 0, {{"reason", "down"}}, DOWN, "Chat: the Quarven website answered 0"},
        {"Friend request", 403, {{"reason", " not friends yet "}}, "Not friends yet.",
         "Friend request refused (403): not friends yet"},
        {"Chat", 403, {{"reason", "BAD SIGNATURE"}}, NOT_VERIFIED, "Quarven website refused a signed request: BAD SIGNATURE"},
        {"Chat", 403, {{"reason", "Certificate expired"}}, NOT_VERIFIED, "Quarven website refused a signed request: Certificate expired"},
        {"Chat", 403, {{"reason", "Clock drift"}}, NOT_VERIFIED, "Quarven website refused a signed request: Clock drift"},
        {"Chat", 403, {{"reason", "request time off (check your clock)"}}, LINUX_CLOCK,
         "Quarven website refused a signed request: request time off (check your clock)"},
        {"Chat", 403, {{"reason", "Replay"}}, NOT_VERIFIED, "Quarven website refused a signed request: Replay"},
        {"Chat", 403, {{"reason", "Not Verified"}}, NOT_VERIFIED, "Quarven website refused a signed request: Not Verified"},
        {"Chat", 403, nullptr, NOT_VERIFIED, "Quarven website refused a signed request: not verified"},
        {"Chat", 429, {{"reason", "slow down"}}, "Too many requests. Wait a minute and try again.", ""},
        {"Report", 400, {{"reason", "Already reported!"}}, "Already reported!", "Report refused (400): Already reported!"},
        {"Report", 400, {{"reason", "why?"}}, "Why?", "Report refused (400): why?"},
        {"Report", 400, {{"reason", "   "}}, "The Quarven website answered with an error (400).", ""},
        {"Report", 404, {{"reason", 5}}, "The Quarven website answered with an error (404).", ""},
        {"Block", 409, {{"reason", "\xc3\xa9t\xc3\xa9 blocked"}}, "\xc3\xa9t\xc3\xa9 blocked.", "Block refused (409): \xc3\xa9t\xc3\xa9 blocked"},
        {"Message", 200, {{"ok", false}, {"reason", "too long"}}, "Too long.", "Message refused (200): too long"},
    };
    for (const auto& [label, status, answer, said, logged] : cases) {
        // Made anew for each case, so since() holds only what this call logged.
        const authkit::LogMark mark;
        // The sentence gets a capital and a full stop while the log keeps the trimmed original: "
        // not friends yet " is shown as "Not friends yet." and logged as "not friends yet". An
        // ending "!" or "?" stays as it is, and a first letter outside ASCII isn't capitalised. A
        // reason that is blank or not text falls back to the status.
        EXPECT_EQ(social::refused(label, static_cast<std::uint16_t>(status), answer), said) << status << answer.dump();
        if (logged.empty()) {
            EXPECT_EQ(mark.since(), "") << status << answer.dump();
        } else {
            // The "] " in front and the newline behind pin down the whole message, so extra words
            // on either side would fail.
            EXPECT_TRUE(mark.since().ends_with("] " + logged + "\n")) << mark.since();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Small helpers

TEST(SocialText, CleanId) {
    // Spaces around the id are trimmed, then letters, digits, "_" and "-" are allowed up to 48
    // characters. An empty id passes as empty, so a caller that needs one has to check for that
    // itself.
    const std::pair<std::string, std::string> cases[] = {
        {"  cape_Red-2 ", "cape_Red-2"},
        {"", ""},
        {std::string(48, 'a'), std::string(48, 'a')},
        {std::string(49, 'a'), "Unknown item."},
        {"cape.red", "Unknown item."},
        {"cape red", "Unknown item."},
        {"cap\xc3\xa9", "Unknown item."},
    };
    for (const auto& [in, out] : cases) {
        std::string got;
        try {
            // The error's text lands in the same variable as a good result, since "Unknown item."
            // has a space and a dot and could never be a valid id.
            got = social::clean_id(in);
        } catch (const errors::UserError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, out) << in;
    }
}

// The uuid is put into lower case before hashing, so one player has one hash however the id was
// written.
TEST(SocialText, UserHashIsTheSaltedDigestInAnyLetterCase) {
    // sha256sum of "bintolk-pears-w7:5c1b2a3d-4e5f-6071-8293-a4b5c6d7e8f9".
    const std::string expected = "5007f59b7e2e831bd4375ba0b39d5044ffc8e0a4df9a727b68455debbe60be17";
    for (const char* uuid : {"5c1b2a3d-4e5f-6071-8293-a4b5c6d7e8f9", "5C1B2A3D-4E5F-6071-8293-A4B5C6D7E8F9",
                             "5c1B2a3D-4e5F-6071-8293-A4b5c6d7E8f9"})
        EXPECT_EQ(social::user_hash(uuid), expected) << uuid;
    // The space becomes part of the hashed text, so callers have to pass the uuid without padding.
    EXPECT_NE(social::user_hash(" 5c1b2a3d-4e5f-6071-8293-a4b5c6d7e8f9"), expected);  // no trimming
}

// ---------------------------------------------------------------------------------------------
// social.json

fs::path social_json() {
    // Asked for at each use rather than kept, as XDG_CONFIG_HOME changes during the last test.
    return paths::data_dir() / "social.json";
}

// Sharing is the default, and only a readable object with the boolean false turns it off.
TEST(SocialSettingsFile, ReadingFallsBackToSharing) {
    EXPECT_TRUE(social::load_settings());  // no file
    // The fourth text says false twice and still reads as sharing, because a repeated key makes
    // the file invalid. The same goes for text in place of a boolean, a file that was cut off, an
    // array and an empty file.
    const std::pair<std::string, bool> cases[] = {
        {R"({"shareServer": false, "theme": "dark"})", false},
        {R"({"shareServer": true})", true},
        {"{}", true},
        {R"({"shareServer": false, "shareServer": false})", true},
        {R"({"shareServer": "no"})", true},
        {R"({"shareServer": fal)", true},
        {"[false]", true},
        {"", true},
    };
    for (const auto& [text, share] : cases) {
        testkit::write_file(social_json(), text);
        EXPECT_EQ(social::load_settings(), share) << text;
    }
}

TEST(SocialSettingsFile, TheSwitchIsWrittenWholeOrNotAtAll) {
    const auto set = testkit::call("social_set_share_server", {{"shareServer", false}});
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(*set, (Json{{"shareServer", false}}));
    // Compared byte for byte: two spaces of indent and no newline at the end.
    EXPECT_EQ(testkit::read_file(social_json()), "{\n  \"shareServer\": false\n}");
    EXPECT_EQ(testkit::call("social_settings"), commands::Answer(Json{{"shareServer", false}}));

    // A write that breaks off leaves the old switch in place: sharing stays off.
    files::test_hooks::fail_writes([](const fs::path& p) { return p.filename() == "social.json"; });
    EXPECT_EQ(testkit::refusal(testkit::call("social_set_share_server", {{"shareServer", true}})),
              "Couldn't save the settings.");
    // An empty function takes the hook away again, so later writes in this process aren't
    // affected.
    files::test_hooks::fail_writes({});
    // The file must hold the complete old text, neither the new value nor a shortened one, which
    // would read as sharing.
    EXPECT_EQ(testkit::read_file(social_json()), "{\n  \"shareServer\": false\n}");
    EXPECT_FALSE(social::load_settings());

    // A data folder that can't be made.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may no longer be valid after the setenv
    // below.
    const std::string saved = xdg ? xdg : "";
    const fs::path blocker = testkit::temp_root() / "a-file";
    // An ordinary file in the place of a parent folder makes it impossible to create anything
    // beneath it.
    testkit::write_file(blocker, "x");
    ::setenv("XDG_CONFIG_HOME", (blocker / "config").c_str(), 1);
    // This fails before the settings file is reached, so the sentence names the folder and not the
    // settings.
    EXPECT_EQ(sentence_of([] { social::set_share_server(true); }), "Couldn't create the data folder.");
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
