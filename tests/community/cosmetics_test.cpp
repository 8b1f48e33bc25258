/*
 * Drives the cosmetics commands against the fake service and checks what is sent, how it is signed
 * and how loosely shaped answers are turned into fixed results. Purchases and equips are signed
 * posts, while the wardrobe is a plain GET that names the player by a hash. Bad ids and slots must
 * be refused before any request leaves. Several tests send many requests through one fixture, so
 * they set the reply anew or compare counts taken before and after each call.
 */
#include <gtest/gtest.h>

#include "community/community_kit.hpp"

namespace {

using fake::Reply;
using namespace communitykit;

// A command's refusal, or its answer as the page gets it.
std::string cosmetics_outcome(const std::string& command, const Json& args) {
    const auto answer = testkit::call(command, args);
    // Folds both results into one text, so a table row can state a refusal and an answer in the
    // same column.
    return answer ? answer->dump() : "error: " + answer.error();
}

// One command call with the request it must cause and the outcome it must have. An empty path
// turns the row into a check that nothing is sent, and then fields and extra are not looked at.
struct CosmeticsRow {
    std::string command;
    Json args;
    std::string path;  // "" when nothing may be sent
    Json fields;
    // The value signed after the context, uuid and time. It is the cleaned id: " top " is signed
    // as "top".
    std::string extra;
    Json answer;        // what the service answers (null: the fake's usual answer)
    std::string outcome;
};

TEST(Cosmetics, IdsSlotsAndAnswersFollowTheTable) {
    CommunityFixture f;
    // The two sides of the length limit: an id of 48 characters is sent, one of 49 is refused as
    // unknown.
    const std::string letters48(48, 'a'), letters49(49, 'a');
    // The refusals also show the order of the checks. An unknown slot with the bad id "a.b" is
    // reported as an unknown item, so the id is judged before the slot. A set name that is blank
    // gives "Unknown set.", but one with a space inside gives "Unknown item.". Ids are trimmed,
    // slots are not: "hat " is refused. An empty id is allowed when equipping, as the cape row
    // shows.
    const std::vector<CosmeticsRow> rows = {
        {"cosmetics_buy", {{"item", "  hat_1 "}}, "/v1/cosmetics/buy", {{"item", "hat_1"}}, "hat_1", {{"credits", 12}},
         R"({"credits":12})"},
        {"cosmetics_buy", {{"item", letters48}}, "/v1/cosmetics/buy", {{"item", letters48}}, letters48, nullptr,
         R"({"credits":90})"},
        {"cosmetics_buy", {{"item", letters49}}, "", {}, "", nullptr, "error: Unknown item."},
        {"cosmetics_buy", {{"item", "  "}}, "", {}, "", nullptr, "error: Unknown item."},
        {"cosmetics_buy", {{"item", "hat.1"}}, "", {}, "", nullptr, "error: Unknown item."},
        {"cosmetics_buy_set", {{"set", "   "}}, "", {}, "", nullptr, "error: Unknown set."},
        {"cosmetics_buy_set", {{"set", "a set"}}, "", {}, "", nullptr, "error: Unknown item."},
        {"cosmetics_buy_set", {{"set", "winter-1"}}, "/v1/cosmetics/buy-set", {{"set", "winter-1"}}, "winter-1", nullptr,
         R"({"credits":40,"unlocked":["winter-1"]})"},
        {"cosmetics_equip", {{"slot", "Hat"}, {"id", "top"}}, "", {}, "", nullptr, "error: Unknown cosmetics slot."},
        {"cosmetics_equip", {{"slot", "hat "}, {"id", "top"}}, "", {}, "", nullptr, "error: Unknown cosmetics slot."},
        {"cosmetics_equip", {{"slot", "nope"}, {"id", "a.b"}}, "", {}, "", nullptr, "error: Unknown item."},
        {"cosmetics_equip", {{"slot", "cape"}, {"id", ""}}, "/v1/cosmetics/equip", {{"cape", ""}}, "", Json::object(),
         R"({"equipped":null})"},
        {"cosmetics_equip", {{"slot", "hat"}, {"id", " top "}}, "/v1/cosmetics/equip-hat", {{"hat", "top"}}, "top",
         {{"equipped", ""}}, R"({"equipped":"top"})"},
        {"cosmetics_equip", {{"slot", "hat"}, {"id", "top"}}, "/v1/cosmetics/equip-hat", {{"hat", "top"}}, "top",
         {{"equipped", nullptr}}, R"({"equipped":null})"},
        {"cosmetics_equip", {{"slot", "accessory"}, {"id", "bow"}}, "/v1/cosmetics/equip-accessory", {{"accessory", "bow"}},
         "bow", nullptr, R"({"equipped":"bow"})"},
        {"cosmetics_equip", {{"slot", "pet"}, {"id", "cat"}}, "/v1/cosmetics/equip-pet", {{"pet", "cat"}}, "cat", nullptr,
         R"({"equipped":"cat"})"},
        {"cosmetics_equip", {{"slot", "killEffect"}, {"id", "boom"}}, "/v1/cosmetics/equip-kill-effect",
         {{"killEffect", "boom"}}, "boom", nullptr, R"({"equipped":"boom"})"},
    };
    // The signing context can't be derived from the path: the cape uses the bare equip path, and
    // killeffect is written without the dash its path has.
    const std::map<std::string, std::string> contexts = {
        {"/v1/cosmetics/buy", "quarven-buy-v1"},           {"/v1/cosmetics/buy-set", "quarven-buy-set-v1"},
        {"/v1/cosmetics/equip", "quarven-cape-v1"},        {"/v1/cosmetics/equip-hat", "quarven-hat-v1"},
        {"/v1/cosmetics/equip-accessory", "quarven-accessory-v1"}, {"/v1/cosmetics/equip-pet", "quarven-pet-v1"},
        {"/v1/cosmetics/equip-kill-effect", "quarven-killeffect-v1"}};
    for (const auto& row : rows) {
        // Undoes the reply of the row before. Without it the second purchase would still get 12
        // credits instead of the usual 90.
        f.community.answer_as_usual();
        if (!row.answer.is_null()) f.community.answer(row.path, Reply::json(row.answer));
        // The fixture lives through all rows and its records pile up, so each row is judged by the
        // difference. Two rows post to the buy path, and the second must find exactly one body
        // more than the first left.
        const std::size_t before = f.service.server.count();
        std::size_t bodies_before = row.path.empty() ? 0 : f.community.bodies(row.path).size();
        EXPECT_EQ(cosmetics_outcome(row.command, row.args), row.outcome) << row.args.dump();
        if (row.path.empty()) {
            // Compares the count for the whole server, so a refused command may not send a request
            // to another path either.
            EXPECT_EQ(f.service.server.count(), before) << row.args.dump();
            continue;
        }
        const auto bodies = f.community.bodies(row.path);
        ASSERT_EQ(bodies.size(), bodies_before + 1) << row.args.dump();
        EXPECT_EQ(fields_of(bodies.back()), row.fields) << row.args.dump();
        EXPECT_TRUE(signs(bodies.back(), contexts.at(row.path), {row.extra})) << row.args.dump();
        f.advance(std::chrono::seconds(1));
    }
}

TEST(Cosmetics, TheWardrobeIsAPlainGetByTheHashOfThePlayer) {
    CommunityFixture f;
    const auto answer = testkit::call("cosmetics_get", Json::object());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["credits"], 100);
    const auto requests = f.service.server.requests("/v1/cosmetics");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The hash goes in the query, and the checks below make sure that neither an authorization
    // header nor a session request goes with it.
    EXPECT_EQ(requests[0].target, "/v1/cosmetics?user=" + social::user_hash(f.uuid()));
    EXPECT_EQ(requests[0].header("Authorization"), "");
    EXPECT_EQ(requests[0].header("X-Quarven"), "");
    EXPECT_EQ(f.service.session_requests(), 0u);
}

TEST(Cosmetics, OnlyAWholeSignedNumberCountsAsCreditsAndOnlyTextsAsUnlocked) {
    CommunityFixture f;
    // The bodies are raw text, so a number reaches the reader just as it is spelled. 12.0 and "12"
    // count as 0, and so does 9223372036854775808, one more than a signed 64-bit number can hold.
    // A missing member gives 0 too, not an error.
    const std::vector<std::pair<std::string, std::int64_t>> credits = {
        {R"({"credits":12})", 12}, {R"({"credits":-3})", -3},   {R"({"credits":12.0})", 0},
        {R"({"credits":"12"})", 0}, {R"({"credits":9223372036854775808})", 0}, {R"({"credits":9223372036854775807})", INT64_MAX},
        {R"({"ok":true})", 0}};
    for (const auto& [body, expected] : credits) {
        f.community.answer("/v1/cosmetics/buy", Reply::text(body));
        const auto answer = testkit::call("cosmetics_buy", {{"item", "hat"}});
        ASSERT_TRUE(answer) << body << ": " << answer.error();
        EXPECT_EQ((*answer)["credits"], expected) << body;
        f.advance(std::chrono::seconds(1));
    }
    // The number, the null and the true are dropped, and the texts around them keep their order.
    // An unlocked that isn't a list at all gives an empty list.
    f.community.answer("/v1/cosmetics/buy-set", Reply::json({{"credits", 5}, {"unlocked", {"a", 1, "b", nullptr, true, "c"}}}));
    EXPECT_EQ(cosmetics_outcome("cosmetics_buy_set", {{"set", "s"}}), R"({"credits":5,"unlocked":["a","b","c"]})");
    f.community.answer("/v1/cosmetics/buy-set", Reply::json({{"credits", 5}, {"unlocked", "a"}}));
    EXPECT_EQ(cosmetics_outcome("cosmetics_buy_set", {{"set", "s"}}), R"({"credits":5,"unlocked":[]})");
}

TEST(Cosmetics, EquippedIsTheAnswersTextOrWhatWasSent) {
    CommunityFixture f;
    // Columns are the id sent, the service's answer and the expected result. An absent or null
    // equipped means nothing is worn. A text that isn't empty wins over the id sent, so "cap"
    // replaces "top". An empty text or a value of another type falls back to the id sent, and if
    // that is empty too the result is null.
    const std::vector<std::tuple<std::string, Json, Json>> rows = {
        {"top", Json::object(), nullptr},
        {"top", {{"equipped", nullptr}}, nullptr},
        {"top", {{"equipped", "cap"}}, "cap"},
        {"top", {{"equipped", ""}}, "top"},
        {"top", {{"equipped", 5}}, "top"},
        {"top", {{"equipped", false}}, "top"},
        {"top", {{"equipped", Json::array()}}, "top"},
        {"top", {{"equipped", Json::object()}}, "top"},
        {"", {{"equipped", ""}}, nullptr},
        {"", {{"equipped", 5}}, nullptr},
    };
    for (const auto& [id, answer, equipped] : rows) {
        f.community.answer("/v1/cosmetics/equip-hat", Reply::json(answer));
        const auto result = testkit::call("cosmetics_equip", {{"slot", "hat"}, {"id", id}});
        ASSERT_TRUE(result) << answer.dump() << ": " << result.error();
        EXPECT_EQ(*result, Json({{"equipped", equipped}})) << id << " " << answer.dump();
        f.advance(std::chrono::seconds(1));
    }
}

TEST(Cosmetics, AWardrobeThatIsNotA200ObjectIsRefused) {
    CommunityFixture f;
    // Even another success status is refused: a complete object with 201 is an error, and so is a
    // list with 200. A 503 gets the server-down message, and the reason in its body isn't shown.
    f.service.server.on("GET", "/v1/cosmetics", Reply::json({{"credits", 1}}, 201));
    EXPECT_EQ(cosmetics_outcome("cosmetics_get", Json::object()), "error: The Quarven website answered with an error (201).");
    f.service.server.on("GET", "/v1/cosmetics", Reply::json(Json::array({1})));
    EXPECT_EQ(cosmetics_outcome("cosmetics_get", Json::object()), "error: The Quarven website answered with an error (200).");
    f.service.server.on("GET", "/v1/cosmetics", Reply::json({{"reason", "try later"}}, 503));
    EXPECT_EQ(cosmetics_outcome("cosmetics_get", Json::object()), std::string("error: ") + DOWN);
}

TEST(Cosmetics, AnAccountWithoutAUsableProfileIdSendsNothing) {
    CommunityFixture f;
    // The id can't be used as a player's uuid, so the command ends with a message about the
    // account and no wardrobe request is made.
    f.switch_player("not-a-player-id", "Odd");
    EXPECT_EQ(cosmetics_outcome("cosmetics_get", Json::object()), "error: This account has no Minecraft profile.");
    EXPECT_EQ(f.service.server.count("/v1/cosmetics"), 0u);
}

}  // namespace
