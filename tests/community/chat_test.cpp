/*
 * Runs the chat commands against the fake community service and checks both ends: the answer or
 * refusal the caller gets, and the body that was sent. Each test builds its own fixture, calls a
 * command through testkit, then reads back the recorded bodies and checks their signature over the
 * expected values. Replies set with answer replace the fake's usual ones for a path, so they must
 * be set before the call they are meant for.
 */
#include <gtest/gtest.h>

#include "community/community_kit.hpp"

namespace {

using fake::Reply;
using namespace communitykit;

TEST(ChatSend, TheTextIsSentAsItIsAndSignedByItsDigest) {
    CommunityFixture f;
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},  // SHA-256 of nothing
        {"  hi  ", "76c1598e52076032444dd2357985d8ce96de8a883328c976f4248ab96034848c"},
    };
    // The signature covers the digest of the text, not the text itself, and the blanks around "
    // hi  " are part of what is hashed. The partner goes in without dashes and in capitals but is
    // sent and signed in the dashed lowercase form.
    for (const auto& [text, digest] : cases) {
        const auto answer = testkit::call("chat_send", {{"to", OTHER_PLAIN}, {"text", text}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ((*answer)["text"], text);
        const Json body = f.community.bodies("/v1/chat/send").back();
        EXPECT_EQ(fields_of(body), (Json{{"text", text}, {"to", OTHER}}));
        EXPECT_TRUE(signs(body, "quarven-chat-send-v1", {OTHER, digest})) << text;
    }
    f.community.answer("/v1/chat/send", Reply::json({{"ok", true}}));
    EXPECT_EQ(testkit::call("chat_send", {{"to", OTHER}, {"text", "x"}}), commands::Answer(Json(nullptr)));
}

TEST(ChatValues, SwitchesGoAsTextAndPositionsAsSignedNumbers) {
    CommunityFixture f;
    ASSERT_TRUE(testkit::call("chat_block", {{"other", OTHER}, {"blocked", false}}));
    const Json block = only_body(f.community, "/v1/chat/block");
    EXPECT_EQ(block["blocked"], "false");
    EXPECT_TRUE(signs(block, "quarven-chat-block-v1", {OTHER, "false"}));

    ASSERT_TRUE(testkit::call("chat_report", {{"message", -5}}));
    const Json report = only_body(f.community, "/v1/chat/report");
    EXPECT_EQ(report["message"], -5);
    EXPECT_TRUE(signs(report, "quarven-chat-report-v1", {"-5"}));

    const auto sync = testkit::call("chat_sync", {{"after", -5}});
    ASSERT_TRUE(sync) << sync.error();
    EXPECT_EQ((*sync)["latest"], -5);
    const Json sent = only_body(f.community, "/v1/chat/sync");
    EXPECT_EQ(sent["after"], -5);
    EXPECT_TRUE(signs(sent, "quarven-chat-sync-v1", {"-5"}));

    // This is -(2^53 + 1), which a double can't hold: a detour through floating point would make
    // it end in 992.
    ASSERT_TRUE(testkit::call("chat_history", {{"other", OTHER}, {"before", std::int64_t{-9007199254740993}}}));
    const Json history = only_body(f.community, "/v1/chat/history");
    EXPECT_EQ(history["before"], std::int64_t{-9007199254740993});
    EXPECT_TRUE(signs(history, "quarven-chat-history-v1", {OTHER, "-9007199254740993"}));
}

TEST(ChatPartners, APartnerThatIsntAUuidSendsNothing) {
    CommunityFixture f;
    // The second id is one digit short, and the fourth has the right length but ends in a z, which
    // isn't a hex digit.
    const std::pair<std::string, Json> calls[] = {
        {"chat_history", {{"other", "Alex"}, {"before", 0}}},
        {"chat_send", {{"to", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f"}, {"text", "hi"}}},
        {"chat_read", {{"other", ""}}},
        {"chat_block", {{"other", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fz"}, {"blocked", true}}},
    };
    for (const auto& [command, args] : calls)
        EXPECT_EQ(testkit::refusal(testkit::call(command, args)), UNKNOWN_PLAYER) << command;
    EXPECT_EQ(f.service.server.count(), 0u);
    // The refusal comes before a signing key is even asked for.
    EXPECT_EQ(f.key_requests(), 0u);
}

TEST(ChatAnswers, HistoryWithoutMessagesIsNullAndRefusalsArePassedOn) {
    CommunityFixture f;
    f.community.answer("/v1/chat/history", Reply::json({{"ok", true}}));
    EXPECT_EQ(testkit::call("chat_history", {{"other", OTHER}, {"before", 0}}), commands::Answer(Json(nullptr)));

    f.community.answer("/v1/chat/send", Reply::json({{"ok", false}, {"reason", "you are muted"}}));
    // The service's reason is shown as a sentence, with a capital and a full stop added.
    EXPECT_EQ(testkit::refusal(testkit::call("chat_send", {{"to", OTHER}, {"text", "hi"}})), "You are muted.");
    f.community.answer("/v1/chat/sync", Reply::status_only(503));
    EXPECT_EQ(testkit::refusal(testkit::call("chat_sync", {{"after", 1}})), DOWN);
    EXPECT_NE(authkit::log_text().find("] Chat: the Quarven website answered 503\n"), std::string::npos);
}

}  // namespace
