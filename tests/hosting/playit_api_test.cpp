/*
 * Runs the playit client calls against a scripted fake of the service and checks what comes back.
 * A reply goes through playit::call and ends up either as its data or as an ApiErr whose kind
 * decides the sentence the user reads. An error of kind Auth then goes to on_auth_error, which
 * drops the stored secret and sends a state event. The fake records the requests, so the tests can
 * also check the key header, the body and that nothing was sent at all.
 */
#include <gtest/gtest.h>

#include <variant>

#include <fmt/format.h>

#include "core/keystore.hpp"
#include "core/text.hpp"
#include "hosting/playit/playit.hpp"
#include "hosting/playit/playit_api.hpp"
#include "net/net_client.hpp"
#include "support/log_lines.hpp"
#include "support/playit_fake.hpp"
#include "support/recording_shell.hpp"
#include "support/testkit.hpp"

namespace {

using playit::ApiErr;
using ApiKind = ApiErr::Kind;

const std::string API_KEY = "ab12";

// The log's messages, without their times.
std::vector<std::string> api_log_lines() {
    // Cuts 22 characters off the front of a line, the width of the time. The min matters because
    // substr throws when its start lies past the end, so a shorter line becomes an empty string
    // instead.
    std::vector<std::string> out;
    const std::string log = testkit::log_text();  // the lines are views into it
    for (const auto line : text::split_lines(log)) out.emplace_back(line.substr(std::min<std::size_t>(22, line.size())));
    return out;
}

// Each letter takes two bytes in UTF-8, so n letters are 2n bytes and a limit counted in bytes
// gives another result than one counted in characters.
std::string api_e_acutes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\xc3\xa9";
    return out;
}

// The alternative held in want picks the check: Json means the call must succeed with that value,
// ApiErr that it must fail with exactly that error. A case with logged set must add one log line,
// the others none.
struct ApiCase {
    std::string name;
    fake::Reply reply;
    std::variant<Json, ApiErr> want;
    bool logged = false;
};

TEST(PlayitApi, EnvelopesBecomeDataOrTheRightError) {
    fake::PlayitApi api(API_KEY);
    const std::string busy = "playit.gg is busy right now. Try again in a minute.";
    const std::string unreadable = "playit.gg sent an answer the launcher couldn't read.";
    // The HTTP status and the envelope are both in play: a 429 means busy even around a success,
    // while a 500 with a readable fail keeps its code. The long detail is cut to 160 characters,
    // "t " and 158 letters. The last body is valid JSON of 1048606 bytes, 30 over 1 MiB, so its
    // size alone makes it unreadable.
    const std::vector<ApiCase> cases = {
        {"success", fake::PlayitApi::success({{"id", "t1"}}), Json{{"id", "t1"}}},
        {"success without data", fake::PlayitApi::success_without_data(), Json(nullptr)},
        {"429 with a success", fake::PlayitApi::success({{"id", "t1"}}, 429), ApiErr{ApiKind::Other, busy}},
        {"500 with a fail", fake::PlayitApi::fail("AgentNotFound", 500), ApiErr{ApiKind::Fail, "AgentNotFound"}},
        {"fail object", fake::PlayitApi::fail({{"error", "RegionRequiresPlayitPremium"}}),
         ApiErr{ApiKind::Fail, "RegionRequiresPlayitPremium"}},
        {"fail object without a text", fake::PlayitApi::fail({{"error", 5}}), ApiErr{ApiKind::Fail, "unknown"}},
        {"fail number", fake::PlayitApi::fail(7), ApiErr{ApiKind::Fail, "unknown"}},
        {"fail without data", fake::Reply::json({{"status", "fail"}}), ApiErr{ApiKind::Fail, "unknown"}},
        {"auth", fake::PlayitApi::error({{"type", "auth"}, {"message", "key revoked"}}),
         ApiErr{ApiKind::Auth, "key revoked"}},
        {"other error, object message", fake::PlayitApi::error({{"type", "Bad"}, {"message", {{"a", 1}}}}),
         ApiErr{ApiKind::Other, "playit.gg answered with an error (Bad {\"a\":1}). Try again in a minute."}, true},
        {"error without data", fake::Reply::json({{"status", "error"}}),
         ApiErr{ApiKind::Other, "playit.gg answered with an error (). Try again in a minute."}, true},
        {"long detail", fake::PlayitApi::error({{"type", "t"}, {"message", api_e_acutes(200)}}),
         ApiErr{ApiKind::Other, "playit.gg answered with an error (t " + api_e_acutes(158) + "). Try again in a minute."},
         true},
        {"other status", fake::Reply::json({{"status", "okay"}, {"data", 1}}), ApiErr{ApiKind::Other, unreadable}},
        {"status not a text", fake::Reply::json({{"status", 1}}), ApiErr{ApiKind::Other, unreadable}},
        {"not JSON", fake::Reply::text("<html>"), ApiErr{ApiKind::Other, unreadable}},
        {"too deep", fake::Reply::text(testkit::nested_json(100000)), ApiErr{ApiKind::Other, unreadable}},
        {"over 1 MiB", fake::Reply::text(fmt::format(R"({{"status":"success","data":"{}"}})", std::string(1 << 20, 'a'))),
         ApiErr{ApiKind::Other, unreadable}},
    };
    for (const auto& c : cases) {
        api.script("/tunnels/create", {c.reply});
        // The log grows from case to case, so the check below compares the difference and not the
        // total.
        const std::size_t lines = api_log_lines().size();
        const auto got = playit::call("/tunnels/create", {{"b", 1}, {"a", 2}}, API_KEY);
        // Json(nullptr) is still the Json alternative, so a success without data is checked here
        // as a null value and not taken for an error.
        if (const auto* data = std::get_if<Json>(&c.want)) {
            // The streamed text is evaluated only when the assertion fails, so error() isn't asked
            // of a call that succeeded.
            ASSERT_TRUE(got) << c.name << ": " << got.error().text();
            EXPECT_EQ(*got, *data) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), std::get<ApiErr>(c.want)) << c.name << ": " << got.error().value;
        }
        const auto log = api_log_lines();
        EXPECT_EQ(log.size() - lines, c.logged ? 1u : 0u) << c.name;
        if (c.logged) {
            EXPECT_TRUE(log.back().find("playit.gg /tunnels/create: error ") != std::string::npos) << log.back();
        }
    }
    // Every request carried the key, and the body went out with its keys in order.
    for (const auto& key : api.keys()) EXPECT_EQ(key, "Agent-Key ab12");
    const auto sent = api.server.requests("/tunnels/create");
    ASSERT_FALSE(sent.empty());
    // The call passed b before a; the body has them sorted.
    EXPECT_EQ(sent.front().body, R"({"a":2,"b":1})");
    EXPECT_EQ(sent.front().header("Content-Type"), "application/json");
}

// Two ways to get no answer, a base the client refuses and a port where the server has gone. Both
// must give the same sentence, kind Other, so the user isn't told to link again.
TEST(PlayitApi, NoAnswerAndAnInsecureBaseSendNothingOfTheKey) {
    const std::string unreachable = "Couldn't reach playit.gg. Check your internet connection.";
    {
        fake::PlayitApi api(API_KEY);
        // Plain http to a name that isn't loopback: the key must not travel there.
        net::test_hooks::resolve("playit.test", api.server.port(), "127.0.0.1");
        ::setenv("QUARVEN_URL_PLAYIT_API", api.server.url("playit.test").c_str(), 1);
        const auto got = playit::call("/agents/rundata", Json::object(), API_KEY);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), (ApiErr{ApiKind::Other, unreachable}));
        EXPECT_EQ(api.server.count(), 0u);
    }
    // Declared outside the block because the address has to outlive the server that held it.
    std::string closed_base;
    {
        fake::Server gone;
        closed_base = gone.url();
    }
    ::setenv("QUARVEN_URL_PLAYIT_API", closed_base.c_str(), 1);
    const auto got = playit::call("/agents/rundata", Json::object(), API_KEY);
    ::unsetenv("QUARVEN_URL_PLAYIT_API");
    // Checked after the variable is unset, since a failing ASSERT returns at once and would leave
    // the dead address set for later tests.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), unreachable);
}

// Codes are matched by exact spelling: "agentnotfound" in lower case gets the general refusal with
// the code in it. Auth ignores its value, and Other shows its value unchanged, so whoever builds
// an Other error has to put a whole sentence in it.
TEST(PlayitApi, ErrorSentences) {
    const std::pair<ApiErr, std::string> cases[] = {
        {{ApiKind::Fail, "AgentNotFound"}, "playit.gg doesn't know this launcher's agent anymore. Disconnect playit.gg and link it again."},
        {{ApiKind::Fail, "InvalidAgentId"}, "playit.gg doesn't know this launcher's agent anymore. Disconnect playit.gg and link it again."},
        {{ApiKind::Fail, "AgentVersionTooOld"}, "playit.gg says the agent is too old. Update the launcher."},
        {{ApiKind::Fail, "RequiresPlayitPremium"}, "Your playit.gg plan has no free tunnel left. Remove an unused tunnel on playit.gg and try again."},
        {{ApiKind::Fail, "RegionRequiresPlayitPremium"}, "Your playit.gg plan has no free tunnel left. Remove an unused tunnel on playit.gg and try again."},
        {{ApiKind::Fail, "PublicPortRequiresPlayitPremium"}, "Your playit.gg plan has no free tunnel left. Remove an unused tunnel on playit.gg and try again."},
        {{ApiKind::Fail, "RequiresVerifiedAccount"}, "playit.gg wants you to verify your email first. Do that on playit.gg, then try again."},
        {{ApiKind::Fail, "agentnotfound"}, "playit.gg refused that (agentnotfound)."},
        {{ApiKind::Fail, "unknown"}, "playit.gg refused that (unknown)."},
        {{ApiKind::Auth, "whatever"}, "The playit.gg link isn't valid anymore. Link playit.gg again."},
        {{ApiKind::Other, "As it is."}, "As it is."},
    };
    for (const auto& [err, want] : cases) EXPECT_EQ(err.text(), want) << err.value;
}

TEST(PlayitApi, AnAuthErrorForgetsTheSecretAndTellsThePageOnce) {
    auto store = keystore::test_hooks::use_memory();
    // The secret is planted both here and in the secret file, so the test can see that each copy
    // goes.
    store->entries[std::string(playit::SECRET_ENTRY)] = "ab12";
    auto shell = testkit::RecordingShell::install();
    ASSERT_TRUE(playit::load_secret());
    ASSERT_TRUE(playit::write_secret_file("ab12"));

    // Neither Fail nor Other may unlink, not even AgentNotFound, whose sentence asks the user to
    // disconnect by hand.
    playit::on_auth_error({ApiKind::Fail, "AgentNotFound"});
    playit::on_auth_error({ApiKind::Other, "x"});
    EXPECT_TRUE(shell->events("playit://state").empty());
    EXPECT_TRUE(playit::linked());

    playit::on_auth_error({ApiKind::Auth, "key revoked"});
    EXPECT_EQ(api_log_lines().back(), "playit.gg rejected the agent key (key revoked); forgetting it");
    EXPECT_FALSE(store->entries.contains(std::string(playit::SECRET_ENTRY)));
    EXPECT_FALSE(std::filesystem::exists(playit::secret_file()));
    const auto events = shell->events("playit://state");
    // An ASSERT, because events[0] below needs an element to exist.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["linked"], false);
    // Switches the keystore off the memory store again for the tests that follow.
    keystore::test_hooks::use_secret_service();
}

}  // namespace
