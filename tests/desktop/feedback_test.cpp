// Feedback: the form's checks and the exact report body, the details of a bug report, the
// refusal sentences, and the report sent to the launcher-service fake with and without the
// player's token.
#include <gtest/gtest.h>

#include "account/service_kit.hpp"
#include "core/platform.hpp"
#include "desktop/feedback.hpp"
#include "support/calls.hpp"
#include "support/launcher_fake.hpp"
#include "support/log_lines.hpp"

namespace {

namespace fs = std::filesystem;
using feedback::FeedbackInfo;
using feedback::FeedbackInput;

// Expected for the 500 and 503 rows of the refusal table and for the 503 answer in the sending
// tests. These cases must give the same sentence whether or not the server sent its own error
// text.
constexpr const char* FEEDBACK_DOWN_TEXT = "The Quarven server is down right now. Try again later.";
// At 36 characters this passes the 10 to 4000 check, so tests that use it fail only for the field
// they vary. The expected JSON bodies repeat the sentence literally and must change together with
// it.
const std::string FEEDBACK_TEXT = "The game closes when my world loads.";

// Turns both results of body_for into one string, the compact JSON text or the sentence of the
// UserError, so a single table can hold accepted and refused forms. Any other exception passes
// through and fails the test.
std::string feedback_outcome(const FeedbackInput& input, const std::optional<FeedbackInfo>& info) {
    try {
        return feedback::body_for(input, info).dump();
    } catch (const errors::UserError& e) {
        return e.what();
    }
}

// Repeats a whole string, not a single char, because the limits are tested with a two-byte
// character that std::string(n, c) can't repeat.
std::string feedback_repeat(const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// ---------------------------------------------------------------------------------------------
// The form and the body

TEST(FeedbackBody, TheFormIsCheckedInOrderAndCountsCharacters) {
    const std::string e = "\xC3\xA9";  // one character, two bytes
    struct Case {
        FeedbackInput input;
        std::string outcome;  // a sentence, or "ok"
    };
    // Fixes the kind to "idea" and leaves the instance out, so a row that uses it varies only the
    // title, the text or the contact.
    const auto idea = [&](std::string title, std::string text = FEEDBACK_TEXT, std::optional<std::string> contact = std::nullopt) {
        return FeedbackInput{"idea", std::move(title), std::move(text), std::move(contact), std::nullopt};
    };
    // The checks run kind, title, description, contact, and the first failure wins: "Bug" with an
    // empty title and text is told about the kind, and "ab" with the text "short" about the title.
    // Lengths are taken after trimming, so "  ab  " counts as 2. They count characters, not bytes:
    // 100 times e is 200 bytes and passes, 101 times is refused. A blank contact passes as if none
    // were given.
    const Case cases[] = {
        {{"Bug", "", "", std::nullopt, std::nullopt}, "Pick Idea or Bug."},
        {{"", "Title", FEEDBACK_TEXT, std::nullopt, std::nullopt}, "Pick Idea or Bug."},
        {{" bug\n", "Title", FEEDBACK_TEXT, std::nullopt, std::nullopt}, "ok"},
        {idea("ab", "short"), "The title needs 3 to 100 characters."},
        {idea("  ab  "), "The title needs 3 to 100 characters."},
        {idea("abc"), "ok"},
        {idea(e + e + e), "ok"},
        {idea(feedback_repeat(e, 100)), "ok"},
        {idea(feedback_repeat(e, 101)), "The title needs 3 to 100 characters."},
        {idea("Title", "123456789"), "The description needs 10 to 4000 characters."},
        {idea("Title", "1234567890"), "ok"},
        {idea("Title", feedback_repeat(e, 4000)), "ok"},
        {idea("Title", std::string(4001, 'x')), "The description needs 10 to 4000 characters."},
        {idea("Title", FEEDBACK_TEXT, "   "), "ok"},
        {idea("Title", FEEDBACK_TEXT, feedback_repeat(e, 100)), "ok"},
        {idea("Title", FEEDBACK_TEXT, std::string(101, 'c')), "The contact can have at most 100 characters."},
    };
    for (const auto& c : cases) {
        const std::string got = feedback_outcome(c.input, std::nullopt);
        // A body starts with "{" and none of the sentences does, so every accepted form shrinks to
        // "ok" here. The next test compares the body itself.
        EXPECT_EQ(got.starts_with("{") ? "ok" : got, c.outcome) << c.input.kind << "|" << c.input.title << "|" << c.input.text;
    }
}

TEST(FeedbackBody, TheBodyIsTrimmedSortedAndCarriesOnlyTheDetailsItHas) {
    // Kind, title, text and contact all carry outer blanks or line breaks, so the body below shows
    // that each of them is trimmed and not only measured trimmed.
    const FeedbackInput bug{" bug ", "  Crash on load ", "\n The game closes when my world loads. \n", " alex#1234 ", "1.21.1"};
    // The values are positional: launcher version, system name, mod version, game version.
    // Swapping two of them would still compile, since they are all strings.
    const FeedbackInfo full{"0.7.32", "Linux 12 Debian GNU/Linux", "2.3.0", "1.21.1"};
    // Comparing the dumped text rather than parsed JSON pins the alphabetical key order and also
    // proves that no other key, such as one for the instance, slips in.
    EXPECT_EQ(feedback_outcome(bug, full),
              R"({"contact":"alex#1234","kind":"bug","launcherVersion":"0.7.32","mc":"1.21.1","modVersion":"2.3.0",)"
              R"("os":"Linux 12 Debian GNU/Linux","source":"launcher","text":"The game closes when my world loads.",)"
              R"("title":"Crash on load"})");
    // Absent versions must leave their keys out of the body instead of writing null. body_for adds
    // the details it is handed even to an idea, so leaving them out for ideas has to happen before
    // it is called.
    const FeedbackInfo bare{"0.7.32", "linux", std::nullopt, std::nullopt};
    // The contact is only blanks, so after trimming it is treated as missing and its key
    // disappears too.
    const FeedbackInput blank_contact{"idea", "Dark mode", FEEDBACK_TEXT, "  ", std::nullopt};
    EXPECT_EQ(feedback_outcome(blank_contact, bare),
              R"({"kind":"idea","launcherVersion":"0.7.32","os":"linux","source":"launcher",)"
              R"("text":"The game closes when my world loads.","title":"Dark mode"})");
}

// ---------------------------------------------------------------------------------------------
// The details

TEST(FeedbackDetails, TheClientModVersionComesFromItsFileName) {
    // The version is what stands between "quarven-" and the first "+" or the ".jar" ending,
    // trimmed, so "quarven-1.0+fabric+x.jar" gives "1.0". "beta" alone is no version, though
    // "2.0-beta_1" is, and a blank inside rules the name out. The last two rows are the length
    // limit: 1 and 39 zeros make 40 characters and pass, while 41 give no version at all rather
    // than a shortened one.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"quarven-1.4.2+mc1.21.1.jar", "1.4.2"},
        {"quarven-1.0", "1.0"},
        {"quarven-1.0+fabric+x.jar", "1.0"},
        {"quarven-2.0-beta_1.jar", "2.0-beta_1"},
        {"quarven-beta.jar", std::nullopt},
        {"quarven.jar", std::nullopt},
        {"quarven-.jar", std::nullopt},
        {"quarven- 1.0 +x.jar", "1.0"},
        {"quarven-1.0 beta.jar", std::nullopt},
        {"quarven-1" + std::string(39, '0') + ".jar", "1" + std::string(39, '0')},
        {"quarven-1" + std::string(40, '0') + ".jar", std::nullopt},
    };
    for (const auto& [file, version] : cases) EXPECT_EQ(feedback::mod_version_of(file), version) << file;
}

TEST(FeedbackDetails, TheSystemNameIsCutAtFortyCharactersThenTrimmed) {
    // The order of the two steps shows in the third row: the first 40 characters are 39 times "a"
    // and a blank, and trimming afterwards removes that blank. Trimming first would leave it at
    // the end. The last row proves the cut counts characters, since 40 of these take 80 bytes and
    // none may be split.
    const std::pair<std::string, std::string> cases[] = {
        {"Linux 12 Debian GNU/Linux", "Linux 12 Debian GNU/Linux"},
        {"  linux ", "linux"},
        {std::string(39, 'a') + " and more", std::string(39, 'a')},
        {feedback_repeat("\xC3\xA9", 45), feedback_repeat("\xC3\xA9", 40)},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(feedback::os_text(name), shown) << name;
    // Without an instance the system name is still filled in, and it goes through the same
    // shortening.
    EXPECT_EQ(feedback::info_for(std::nullopt).os, feedback::os_text(platform::long_os_name()));
}

TEST(FeedbackDetails, AnInstanceGivesItsVersionsFromTheManagedList) {
    // The part before "@" is the game version, so this key must give "1.21.1".
    const std::string key = "1.21.1@my-pack";
    // The first entry is another mod and must be passed over. The second is marked by its kind and
    // the third by its source, and the earlier one gives the version, 2.3.0 and not 9.9.9. The
    // list in the sending test below has only a source, which is enough on its own.
    testkit::write_file(paths::instance_dir(key) / ".quarven-mods.json",
                        R"({"files": [{"source": "modrinth", "file": "sodium-0.6.0.jar", "kind": "optimization"},)"
                        R"( {"source": "modrinth", "file": "quarven-2.3.0+mc1.21.1.jar", "kind": "quarven"},)"
                        R"( {"source": "quarven", "file": "quarven-9.9.9.jar", "kind": ""}]})");
    const std::string os = feedback::os_text(platform::long_os_name());
    // The blanks around the key must go before the folder is looked up, or the list would not be
    // found.
    EXPECT_EQ(feedback::info_for(" " + key + " "), (FeedbackInfo{"0.7.32", os, "2.3.0", "1.21.1"}));
    EXPECT_EQ(testkit::call("feedback_info", {{"instance", key}}),
              commands::Answer(Json{{"launcherVersion", "0.7.32"}, {"os", os}, {"modVersion", "2.3.0"}, {"mc", "1.21.1"}}));

    // No list, a blank or missing key, 80 and 81 bytes.
    EXPECT_EQ(feedback::info_for("1.20.4"), (FeedbackInfo{"0.7.32", os, std::nullopt, "1.20.4"}));
    EXPECT_EQ(feedback::info_for("   "), (FeedbackInfo{"0.7.32", os, std::nullopt, std::nullopt}));
    // The command answers missing versions as null, unlike the report body, which leaves the keys
    // out.
    EXPECT_EQ(testkit::call("feedback_info"),
              commands::Answer(Json{{"launcherVersion", "0.7.32"}, {"os", os}, {"modVersion", nullptr}, {"mc", nullptr}}));
    // "1.21.1@" is 7 bytes, and 73 more make exactly 80, the longest key that is accepted.
    const std::string eighty = "1.21.1@" + std::string(73, 'a');
    EXPECT_EQ(feedback::info_for(eighty).mc, "1.21.1");
    // One byte more and the whole key is ignored: the game version is dropped along with the mod
    // version, as if no instance had been given.
    EXPECT_EQ(feedback::info_for(eighty + "a"), (FeedbackInfo{"0.7.32", os, std::nullopt, std::nullopt}));
}

// ---------------------------------------------------------------------------------------------
// Refusals

TEST(FeedbackRefused, EachStatusHasItsSentence) {
    // The blanks around the text show that the server's sentence is trimmed before it is shown.
    const Json said = {{"error", "  Too long.  "}};
    // A status of 500 or 503 hides whatever the server said. For the others a non-blank "error"
    // string is shown as it is, so 404 with a text gives that text. A blank string, a number, an
    // array or null doesn't count, and the status picks the sentence: 404 and 405 share one, 429
    // has its own, and the rest name their number.
    const std::tuple<std::uint16_t, Json, std::string> cases[] = {
        {500, nullptr, FEEDBACK_DOWN_TEXT},
        {503, said, FEEDBACK_DOWN_TEXT},
        {400, said, "Too long."},
        {404, said, "Too long."},
        {404, nullptr, "The Quarven website doesn't take ideas and bug reports yet. Try again later."},
        {405, Json{{"error", "   "}}, "The Quarven website doesn't take ideas and bug reports yet. Try again later."},
        {429, Json{{"error", 5}}, "You've sent a lot this week. Try again in a few days."},
        {401, nullptr, "The Quarven website answered with an error (401)."},
        {302, Json::array({"error"}), "The Quarven website answered with an error (302)."},
    };
    for (const auto& [status, answer, sentence] : cases) EXPECT_EQ(feedback::refused(status, answer), sentence) << status << answer;
}

// ---------------------------------------------------------------------------------------------
// Sending

Json feedback_args(const std::string& kind, std::optional<std::string> instance = std::nullopt) {
    // The command takes a single argument named "feedback" that holds the whole form, so the
    // fields are nested one level down.
    return {{"feedback",
             {{"kind", kind}, {"title", "Crash on load"}, {"text", FEEDBACK_TEXT}, {"contact", nullptr}, {"instance", instance}}}};
}

// Gives the token after "Bearer " (7 characters), or an empty string when the header is missing or
// has another scheme, so a comparison with a real token then fails.
std::string feedback_bearer(const fake::Request& r) {
    const std::string auth = r.header("Authorization");
    return auth.starts_with("Bearer ") ? auth.substr(7) : "";
}

TEST(FeedbackSend, AnIdeaGoesWithTheTokenAndNoDetails) {
    servicekit::Fixture f;
    // The instance really has a mod version to report. The idea below names this instance, so a
    // body without versions shows that the kind decides, not a lack of data.
    testkit::write_file(paths::instance_dir("1.21.1") / ".quarven-mods.json",
                        R"({"files": [{"source": "quarven", "file": "quarven-2.3.0.jar"}]})");
    EXPECT_EQ(testkit::call("feedback_send", feedback_args("idea", "1.21.1")), commands::Answer(Json{{"id", "fb-1"}, {"ok", true}}));
    const auto sent = f.service.reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"kind":"idea","source":"launcher","text":"The game closes when my world loads.","title":"Crash on load"})");
    EXPECT_EQ(sent[0].header("X-Quarven"), "1");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // The token sent must be the first one the fake knows, which ties the report to the signed-in
    // player.
    EXPECT_EQ(feedback_bearer(sent[0]), f.service.tokens().at(0));

    // A bug names the instance's versions.
    EXPECT_EQ(testkit::call("feedback_send", feedback_args("bug", "1.21.1")), commands::Answer(Json{{"id", "fb-2"}, {"ok", true}}));
    // Looked up key by key because the body also holds the system name, which differs between
    // machines.
    const Json bug = jsonutil::parse(f.service.reports().at(1).body);
    EXPECT_EQ(bug["mc"], "1.21.1");
    EXPECT_EQ(bug["modVersion"], "2.3.0");
}

TEST(FeedbackSend, WithoutASignInABugCarriesOnlyTheLauncherAndTheSystem) {
    // The bare service without the account fixture means that there is no token to send, hence the
    // empty Authorization header below.
    fake::LauncherService service;
    EXPECT_EQ(testkit::call("feedback_send", feedback_args("bug")), commands::Answer(Json{{"id", "fb-1"}, {"ok", true}}));
    const auto sent = service.reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "");
    // The doubled braces are fmt's escape for a single one. The system name goes in through Json's
    // dump, which adds the quotes and escapes it just as the real body does.
    EXPECT_EQ(sent[0].body, fmt::format(R"({{"kind":"bug","launcherVersion":"0.7.32","os":{},"source":"launcher",)"
                                        R"("text":"The game closes when my world loads.","title":"Crash on load"}})",
                                        Json(feedback::os_text(platform::long_os_name())).dump()));

    // A form error sends nothing; a 401 without a token is a refusal like any other.
    EXPECT_EQ(testkit::refusal(testkit::call("feedback_send", feedback_args("Bug"))), "Pick Idea or Bug.");
    // The two replies are used up in turn: the first send gets a 401 with a text, the second a 401
    // without one and so the sentence with the number.
    service.server.on("POST", "/v1/feedback",
                      std::vector<fake::Reply>{fake::Reply::json({{"error", "Sign in first."}}, 401), fake::Reply::status_only(401)});
    EXPECT_EQ(testkit::refusal(testkit::call("feedback_send", feedback_args("idea"))), "Sign in first.");
    EXPECT_EQ(testkit::refusal(testkit::call("feedback_send", feedback_args("idea"))),
              "The Quarven website answered with an error (401).");
    // One accepted bug and two refused ideas. The form with the kind "Bug" isn't among them, and
    // without a token a 401 isn't tried again.
    EXPECT_EQ(service.reports().size(), 3u);
}

TEST(FeedbackSend, ARefusedTokenIsDroppedOnceAndNeverLogged) {
    servicekit::Fixture f;
    // The first request is refused because of its token and the second accepted, so a single call
    // has to make both.
    f.service.server.on("POST", "/v1/feedback",
                        std::vector<fake::Reply>{fake::Reply::json({{"error", "invalid token"}}, 401), fake::Reply::json({{"id", 7}})});
    // The id is handed on just as the server gave it, here a number instead of a string.
    EXPECT_EQ(testkit::call("feedback_send", feedback_args("idea")), commands::Answer(Json{{"id", 7}, {"ok", true}}));
    const auto sent = f.service.reports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(feedback_bearer(sent[0]), f.service.tokens().at(0));
    EXPECT_EQ(sent[1].header("Authorization"), "");
    // The retry must differ only in the missing token; the player's report stays the same.
    EXPECT_EQ(sent[0].body, sent[1].body);

    // A server error: one log line, the down sentence whatever the answer says.
    f.service.server.on("POST", "/v1/feedback", fake::Reply::json({{"error", "maintenance"}}, 503));
    EXPECT_EQ(testkit::refusal(testkit::call("feedback_send", feedback_args("bug"))), FEEDBACK_DOWN_TEXT);
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Feedback: the Quarven website answered 503\n"), 1u);
    // Counting the bare prefix as well proves that the 503 line is the only one, so the earlier
    // 401 and its retry wrote none.
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Feedback:"), 1u);
    for (const auto& token : f.service.tokens()) EXPECT_EQ(testkit::log_text().find(token), std::string::npos);
}

TEST(FeedbackSend, AnAcceptedReportWithoutAnIdGivesNull) {
    fake::LauncherService service;
    // A success status is enough for the report to count as sent. An object without an id, plain
    // text, an empty 204 and an array that merely contains "id" all give a null id, not an error.
    const fake::Reply answers[] = {fake::Reply::json({{"ok", 1}}), fake::Reply::text("thanks"), fake::Reply::status_only(204),
                                   fake::Reply::json(Json::array({"id"}), 201)};
    for (const auto& answer : answers) {
        service.server.on("POST", "/v1/feedback", answer);
        EXPECT_EQ(testkit::call("feedback_send", feedback_args("idea")), commands::Answer(Json{{"id", nullptr}, {"ok", true}}))
            << answer.body;
    }
}

TEST(FeedbackSend, NoAnswerIsTheConnectionSentenceAndABadArgumentIsRefused) {
    ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", "http://127.0.0.1:9", 1);
    // The address set above is a local port where the test counts on nobody listening. There is no
    // status to judge, so the sentence is about the connection and not one of the refusals.
    EXPECT_EQ(testkit::refusal(testkit::call("feedback_send", feedback_args("idea"))),
              "Couldn't reach the Quarven website. Check your internet connection.");
    ::unsetenv("QUARVEN_URL_LAUNCHER_SERVICE");

    fake::LauncherService service;
    // The form is also accepted as an array, in the order kind, title, text, contact, instance.
    const Json by_position = Json::array({"idea", "Crash on load", FEEDBACK_TEXT, nullptr, nullptr});
    EXPECT_EQ(testkit::call("feedback_send", {{"feedback", by_position}}), commands::Answer(Json{{"id", "fb-1"}, {"ok", true}}));
    // A missing text, an array that is too short, a title of the wrong type and a bare string.
    // They fail while the argument is read, before the form's own checks, so the message is the
    // general one for arguments and only its start is compared.
    const Json refused[] = {Json{{"kind", "idea"}, {"title", "Crash on load"}}, Json::array({"idea", "a", "b"}),
                            Json{{"kind", "idea"}, {"title", 5}, {"text", FEEDBACK_TEXT}}, "idea"};
    for (const auto& feedback : refused)
        EXPECT_TRUE(testkit::refusal(testkit::call("feedback_send", {{"feedback", feedback}}))
                        .starts_with("invalid args `feedback` for command `feedback_send`"))
            << feedback;
    // The one report is the positional form above; none of the refused arguments reached the
    // service.
    EXPECT_EQ(service.reports().size(), 1u);
}

}  // namespace
