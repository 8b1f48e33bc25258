/*
 * Checks the command table from both sides: how a call is matched, read, run and answered, and
 * what the table remembers about each command. Most tests fill a table of their own, call it by
 * name with a JSON object and compare the Answer, which holds either a value or a sentence of
 * refusal, with a code beside it for some failures. Handlers come in three kinds: immediate ones
 * answer on the calling thread, tasks on another, and later ones whenever their responder is used.
 * Commands declared with typed arguments also keep a signature. The last test compares the
 * signatures in the process-wide table with a committed JSON list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <thread>

#include "core/commands.hpp"
#include "core/jsonutil_shape.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"

namespace {

using commands::Answer;

// "declined" when no command took the call.
Answer call_or_declined(const commands::Table& table, const std::string& name, Json args = Json::object()) {
    // An empty result from testkit::call becomes an error Answer, so a test can compare one value
    // whether the call was taken or not. No handler here fails with the text "declined", which
    // keeps the two cases apart.
    return testkit::call(table, name, std::move(args)).value_or(Answer(std::unexpected(std::string("declined"))));
}

// Each test gets a new Fixture, so commands it adds to the table don't reach the next one. The
// echo_count handler captures this, so it may only run while the fixture lives.
struct Fixture : ::testing::Test {
    commands::Table table;
    // Atomic because task handlers raise it on another thread while the test body reads it on its
    // own.
    std::atomic<int> runs{0};
    void SetUp() override {
        // Both arguments are read before the count goes up, so runs counts only calls whose
        // arguments were accepted. A label left out stays an empty optional and is answered as
        // null, not dropped from the object.
        table.task("echo_count", [this](const commands::Args& a) {
            const auto n = a.required<std::uint32_t>("count");
            const auto label = a.optional<std::string>("label");
            ++runs;
            return Json{{"count", n}, {"label", label}};
        });
        // Two failures that differ only in type: the text of a UserError reaches the caller, while
        // that of a runtime_error is replaced by a general sentence.
        table.task("fail_plainly", [](const commands::Args&) -> Json {
            throw errors::UserError("The instance is busy.");
        });
        table.task("fail_inside", [](const commands::Args&) -> Json { throw std::runtime_error("disk on fire"); });
        // A cancelled job, as it comes out of the layers above it.
        table.task("fail_coded", [](const commands::Args& a) -> Json {
            // Chooses which layers wrap the failure: "context" the inner one, "reworded" the outer
            // one, "twice" both, and anything else neither.
            const auto wrap = a.optional<std::string>("wrap").value_or("");
            try {
                try {
                    // The code is attached only here, at the innermost throw. The layers outside
                    // add none, so a code in the answer must have been found by looking down
                    // through the nested exceptions.
                    throw errors::UserError("Import cancelled.", errors::codes::CANCELLED);
                } catch (...) {
                    // Without a wrap here the bare throw passes the same exception on to the outer
                    // catch. With "twice" the outer layer therefore nests an exception that is
                    // already wrapped once.
                    if (wrap == "context" || wrap == "twice") errors::rethrow_with("importing the pack");
                    throw;
                }
            } catch (...) {
                // throw_with_nested keeps the exception being handled inside the new UserError. A
                // plain throw of the new error would lose the cancelled code.
                if (wrap == "reworded" || wrap == "twice") std::throw_with_nested(errors::UserError("Couldn't import the pack."));
                throw;
            }
        });
    }
};

TEST_F(Fixture, NamesMatchExactlyOrNotAtAll) {
    // The arguments are valid for echo_count, so only the name can be the reason a call is
    // declined. The names vary in case, in a space at either end, and by being a mere prefix.
    for (const std::string name : {"Echo_count", "echo_count ", " echo_count", "echo", "ECHO_COUNT"})
        EXPECT_EQ(call_or_declined(table, name, {{"count", 1}}), Answer(std::unexpected("declined"))) << name;
    // The two spaces in the expected text are the name's own trailing space and the one before
    // "not found": the name is repeated untrimmed.
    EXPECT_EQ(commands::not_found("echo_count "), "Command echo_count  not found");

    // The process-wide entry point answers declined names with that text.
    EXPECT_EQ(testkit::call("no_such_command"), Answer(std::unexpected("Command no_such_command not found")));
}

TEST_F(Fixture, ArgumentsAreReadByKeyWithExactRefusals) {
    // One case for each way of being refused: key missing, wrong type, right type but out of
    // range, and a wrong optional argument after a good required one. A negative integer is an
    // "invalid value" for u32, while a string is an "invalid type".
    const std::pair<Json, std::string> refusals[] = {
        {Json::object(),
         "invalid args `count` for command `echo_count`: command echo_count missing required key count"},
        {{{"count", "seven"}},
         "invalid args `count` for command `echo_count`: invalid type: string \"seven\", expected u32"},
        {{{"count", -1}}, "invalid args `count` for command `echo_count`: invalid value: integer `-1`, expected u32"},
        {{{"count", 1}, {"label", 5}},
         "invalid args `label` for command `echo_count`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& [args, text] : refusals) EXPECT_EQ(call_or_declined(table, "echo_count", args), Answer(std::unexpected(text)));
    EXPECT_EQ(runs, 0) << "the handler must not run on refused arguments";

    // An explicit null is accepted for an optional argument and reads the same as leaving the key
    // out.
    EXPECT_EQ(call_or_declined(table, "echo_count", {{"count", 3}, {"label", nullptr}}),
              Answer(Json{{"count", 3}, {"label", nullptr}}));
    EXPECT_EQ(call_or_declined(table, "echo_count", {{"count", 3}, {"label", "x"}}), Answer(Json{{"count", 3}, {"label", "x"}}));
    // Only the two accepted calls above ran the handler; the four refused ones before them left
    // the count at 0.
    EXPECT_EQ(runs, 2);
}

TEST_F(Fixture, HandlerSentencesComeBackUnchanged) {
    EXPECT_EQ(call_or_declined(table, "fail_plainly"), Answer(std::unexpected("The instance is busy.")));
    // The exception's own text, "disk on fire", must not show up in the answer.
    const auto other = call_or_declined(table, "fail_inside");
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "Something went wrong. The launcher log has the details.");
}

TEST_F(Fixture, AFailuresCodeComesBesideItsSentenceThroughTheLayersThatWrapIt) {
    // Each row is the wrap, the sentence expected and the code expected. Context alone turns the
    // sentence into the general one, because the outermost exception no longer is the UserError,
    // yet the code still comes through. With "twice" the outer UserError supplies the sentence
    // again.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"", "Import cancelled.", "cancelled"},
        {"context", "Something went wrong. The launcher log has the details.", "cancelled"},
        {"reworded", "Couldn't import the pack.", "cancelled"},
        {"twice", "Couldn't import the pack.", "cancelled"},
    };
    for (const auto& [wrap, sentence, code] : cases) {
        const auto answer = call_or_declined(table, "fail_coded", {{"wrap", wrap}});
        ASSERT_FALSE(answer.has_value()) << wrap;
        EXPECT_EQ(std::pair(answer.error(), answer.code), std::pair(sentence, code)) << wrap;
    }
    // No code where the failure has none; the shell's refusal of an unknown name has its own.
    EXPECT_EQ(call_or_declined(table, "fail_plainly").code, "");
    EXPECT_EQ(call_or_declined(table, "fail_inside").code, "");
    EXPECT_EQ(testkit::call("no_such_command").code, "unknown-command");
}

TEST_F(Fixture, ImmediateCommandsAnswerOnTheCallingThreadTasksDoNot) {
    table.immediate("where_am_i", [](const commands::Args&) { return Json(nullptr); });
    table.task("where_task", [](const commands::Args&) { return Json(nullptr); });

    // Plain variables are enough here, since an immediate command has to answer on this thread
    // before dispatch returns.
    std::thread::id answered;
    bool before_return = false;
    ASSERT_TRUE(commands::dispatch(table, "where_am_i", Json::object(), "main", [&](Answer) {
        answered = std::this_thread::get_id();
        before_return = true;
    }));
    EXPECT_TRUE(before_return);
    EXPECT_EQ(answered, std::this_thread::get_id());

    // A task answers on another thread, so its id is handed over through a promise. The get()
    // below also keeps the test from ending before the answer has come.
    std::promise<std::thread::id> task_thread;
    ASSERT_TRUE(commands::dispatch(table, "where_task", Json::object(), "main",
                                   [&](Answer) { task_thread.set_value(std::this_thread::get_id()); }));
    EXPECT_NE(task_thread.get_future().get(), std::this_thread::get_id());
}

TEST_F(Fixture, LaterCommandsAnswerWhenTheyAreDone) {
    // Holds the responder after the handler has returned, so the test itself decides when the
    // command answers.
    commands::Responder held;
    table.later("ask_later", [&](const commands::Args& a, commands::Responder respond) {
        // Thrown before the responder is taken, so the refusal has to come from the exception and
        // not from a call to respond.
        if (a.optional<bool>("refuse").value_or(false)) throw errors::UserError("Not now.");
        held = std::move(respond);
    });
    std::optional<Answer> got;
    // A true result means only that a command took the call, not that it has answered. The handler
    // must have run by the time dispatch returns, since held is used right after.
    ASSERT_TRUE(commands::dispatch(table, "ask_later", Json::object(), "main", [&](Answer a) { got = a; }));
    EXPECT_FALSE(got) << "nothing until the handler answers";
    // The callback has to run within this call, because got is read on the next line without
    // waiting.
    held(Json("done"));
    EXPECT_EQ(got, Answer(Json("done")));
    EXPECT_EQ(call_or_declined(table, "ask_later", {{"refuse", true}}), Answer(std::unexpected("Not now.")));
}

TEST_F(Fixture, NamesAreRegisteredOnce) {
    // SetUp has already registered echo_count, so this second registration must throw instead of
    // replacing the first handler.
    EXPECT_THROW(table.task("echo_count", [](const commands::Args&) { return Json(); }), std::logic_error);
}

// A record the declared commands answer.
struct Counted {
    std::uint32_t count = 0;
    std::optional<std::string> label;
    // Gives the keys for writing the record as JSON and for its shape. With no rule on label, an
    // empty one is written as null; compare skip_none in Branch below.
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("count", &Counted::count),
                                                    jsonutil::field("label", &Counted::label));
};

TEST(DeclaredCommands, HandlersGetTheirArgumentsReadInDeclaredOrder) {
    commands::Table table;
    // The three kinds of declared argument: Arg must be present, Opt gives an empty optional when
    // left out, and Or gives its stated default. Their order in the registration must match the
    // handler's parameters, as they are passed by position.
    const commands::Arg<std::uint32_t> count{"count"};
    const commands::Opt<std::string> label{"label"};
    const commands::Or<bool> loud{"loud", false};
    table.task("declared_echo", count, label, loud, [](std::uint32_t n, std::optional<std::string> l, bool upper) {
        // Without a label there is nothing to mark, so loud then changes nothing.
        if (upper && l) *l += "!";
        return Counted{n, l};
    });
    // In the second case loud is null and reads as its default, false, so the label stays "a";
    // with true it becomes "a!".
    const std::pair<Json, Answer> cases[] = {
        {{{"count", 2}}, Json{{"count", 2}, {"label", nullptr}}},
        {{{"count", 2}, {"label", "a"}, {"loud", nullptr}}, Json{{"count", 2}, {"label", "a"}}},
        {{{"count", 2}, {"label", "a"}, {"loud", true}}, Json{{"count", 2}, {"label", "a!"}}},
        // the first wrong key in declared order is the one refused
        {{{"label", 5}},
         std::unexpected(std::string("invalid args `count` for command `declared_echo`: "
                                     "command declared_echo missing required key count"))},
        {{{"count", 1}, {"label", 5}, {"loud", "yes"}},
         std::unexpected(std::string("invalid args `label` for command `declared_echo`: "
                                     "invalid type: integer `5`, expected a string"))},
        {{{"count", 1}, {"loud", "yes"}},
         std::unexpected(std::string("invalid args `loud` for command `declared_echo`: "
                                     "invalid type: string \"yes\", expected a boolean"))},
    };
    for (const auto& [args, answer] : cases) EXPECT_EQ(call_or_declined(table, "declared_echo", args), answer) << args;
}

// A value read its own way names its shape itself.
struct SelfShaped {
    // Taken as the shape as it stands, with no FIELDS needed.
    static constexpr std::string_view SHAPE = "json";
};

TEST(DeclaredCommands, TheTableKeepsEachSignature) {
    commands::Table table;
    table.task("declared_list", commands::Arg<std::string>{"mc"}, commands::Opt<std::vector<std::string>>{"names"},
               [](const std::string&, const std::optional<std::vector<std::string>>&) { return std::vector<Counted>{}; });
    table.immediate("declared_none", [] {});
    // The handler returns nothing, so the answer's shape comes from the type inside Reply: an
    // optional record gives a nullable one.
    table.later("declared_later", commands::Arg<bool>{"yes"},
                [](bool yes, commands::Reply<std::optional<Counted>> reply) {
                    if (yes) reply(Counted{1, std::nullopt});
                    else reply.refuse("No.");
                });
    // Turns a stored signature into JSON so that it can be compared whole. The name must be
    // registered, because the result of find is used unchecked. Passing nullptr asks for the
    // shapes alone, without collecting the fields of the records they name.
    const auto signature = [&](const std::string& name) {
        const auto& s = table.find(name)->signature;
        Json params = Json::array();
        for (const auto& p : s.params) params.push_back({{"key", p.key}, {"required", p.required}, {"shape", p.shape(nullptr)}});
        return Json{{"params", params}, {"answer", s.answer(nullptr)}};
    };
    // Records are named with their namespace, so renaming or moving Counted changes these expected
    // texts too.
    EXPECT_EQ(signature("declared_list"),
              Json::parse(R"({"params": [{"key": "mc", "required": true, "shape": "string"},
                                         {"key": "names", "required": false, "shape": {"nullable": {"array": "string"}}}],
                              "answer": {"array": {"record": "(anonymous namespace)::Counted"}}})"));
    EXPECT_EQ(signature("declared_none"), Json::parse(R"({"params": [], "answer": "null"})"));
    EXPECT_EQ(jsonutil::shape<SelfShaped>(), Json("json"));
    EXPECT_EQ(signature("declared_later"),
              Json::parse(R"({"params": [{"key": "yes", "required": true, "shape": "boolean"}],
                              "answer": {"nullable": {"record": "(anonymous namespace)::Counted"}}})"));
    // A handler that returns nothing answers null, in line with the "null" shape above.
    EXPECT_EQ(call_or_declined(table, "declared_none"), Answer(Json()));
    EXPECT_EQ(call_or_declined(table, "declared_later", {{"yes", true}}), Answer(Json{{"count", 1}, {"label", nullptr}}));
    EXPECT_EQ(call_or_declined(table, "declared_later", {{"yes", false}}), Answer(std::unexpected(std::string("No."))));
}

TEST(DeclaredCommands, TheTableKeepsThePagesOperationAndWhatItSendsForAKeyLeftOut) {
    commands::Table table;
    // The page's order, b then a, differs on purpose from the declared order a, b, c, d: it must
    // be kept as given and cover only the keys it names.
    table.task("declared_page", commands::page::hosting_api("pageOp", {"b", "a"}), commands::Arg<std::string>{"a"},
               commands::Or<bool>{"b", true}, commands::Or<std::optional<std::string>>{"c", std::nullopt},
               commands::Opt<std::string>{"d"}, [](const std::string&, bool, const std::optional<std::string>&,
                                                   const std::optional<std::string>&) {});
    table.task("declared_off_page", [] {});
    const auto& s = table.find("declared_page")->signature;
    ASSERT_TRUE(s.page);
    EXPECT_EQ(s.page->table, commands::PageTable::hosting_api);
    EXPECT_EQ(s.page->name, "pageOp");
    EXPECT_EQ(s.page->order, (std::vector<std::string_view>{"b", "a"}));
    // The outer optional tells "no fallback" from "a fallback of null". Arg a and Opt d have none,
    // Or b sends true, and Or c sends null although its default is an empty optional.
    std::vector<std::optional<Json>> sent;
    for (const auto& p : s.params) sent.push_back(p.fallback ? std::optional(p.fallback()) : std::nullopt);
    EXPECT_EQ(sent, (std::vector<std::optional<Json>>{std::nullopt, Json(true), Json(nullptr), std::nullopt}));
    EXPECT_FALSE(table.find("declared_off_page")->signature.page);
    // Left out, the Or of nothing reads as the Opt does.
    table.task("declared_or_none", commands::Or<std::optional<std::string>>{"c", std::nullopt},
               [](const std::optional<std::string>& c) { return c.value_or("none"); });
    EXPECT_EQ(call_or_declined(table, "declared_or_none"), Answer(Json("none")));
    EXPECT_EQ(call_or_declined(table, "declared_or_none", {{"c", nullptr}}), Answer(Json("none")));
    EXPECT_EQ(call_or_declined(table, "declared_or_none", {{"c", "x"}}), Answer(Json("x")));
}

// Records that name each other, for the fields the shapes collect.
struct Leaf {
    std::string name;
    // The required rule shows up as "read": "required" in the collected fields; fields without it
    // are "optional".
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("name", &Leaf::name, jsonutil::Rule::required));
};
struct Branch {
    std::vector<Leaf> leaves;
    std::optional<std::uint32_t> size;
    std::vector<Branch> branches;
    // Each field carries a different rule, which shows in how it is written: leaves always, size
    // only sometimes because an empty one is skipped, and branches never because it is read only.
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("leaves", &Branch::leaves), jsonutil::field("size", &Branch::size, jsonutil::Rule::skip_none),
        jsonutil::field("branches", &Branch::branches, jsonutil::Rule::read_only));
};

TEST(DeclaredCommands, ShapesCollectTheFieldsOfEveryRecordTheyName) {
    // Filled while the shape is worked out. Branch contains a list of itself, so collecting must
    // stop at a record already met or it would never end.
    jsonutil::Records records;
    EXPECT_EQ(jsonutil::shape<std::optional<Branch>>(&records),
              Json::parse(R"({"nullable": {"record": "(anonymous namespace)::Branch"}})"));
    // Asking for Branch alone also brings in Leaf, reached through leaves, and each record is
    // listed once.
    EXPECT_EQ(Json(records.fields), Json::parse(R"({
        "(anonymous namespace)::Branch": [
            {"key": "leaves", "type": {"array": {"record": "(anonymous namespace)::Leaf"}}, "read": "optional", "written": "always", "null": false},
            {"key": "size", "type": {"nullable": "number"}, "read": "optional", "written": "sometimes", "null": false},
            {"key": "branches", "type": {"array": {"record": "(anonymous namespace)::Branch"}}, "read": "optional", "written": "never", "null": false}
        ],
        "(anonymous namespace)::Leaf": [
            {"key": "name", "type": "string", "read": "required", "written": "always", "null": false}
        ]
    })"));
}

// The one list of the launcher's commands is the signatures the build exports, committed beside
// the page's generated side (and reviewed in a diff). The process's table holds exactly those,
// each declared as listed there: a registration lost from the build or a command not yet
// exported fails here by name.
TEST(CommandTable, HoldsExactlyTheCommittedListOfCommands) {
    // Read from the source tree, so the test needs the checkout the build was made from.
    const Json committed = jsonutil::parse(testkit::read_file(std::filesystem::path(QUARVEN_SOURCE_DIR) /
                                                              "frontend/src/lib/generated/page-commands.json"));
    std::map<std::string, Json> listed;
    // Names starting with "plugin:" are listed in the file but not expected in this table, so they
    // are left out before comparing.
    for (const auto& [name, signature] : committed.at("signatures").items())
        if (!name.starts_with("plugin:")) listed[name] = signature;
    // Gathered first and compared at the end, so one run names every difference instead of
    // stopping at the first.
    std::vector<std::string> lost, unlisted, changed;
    for (const auto& [name, signature] : listed)
        if (!commands::global().find(name)) lost.push_back(name);
    // Lower-case words and digits joined by single underscores: "echo_count" fits, while
    // "echo__count" and "_echo" don't.
    const std::regex shape("[a-z0-9]+(_[a-z0-9]+)*");
    for (const auto& name : commands::global().names()) {
        EXPECT_TRUE(std::regex_match(name, shape) && name.size() >= 6 && name.size() <= 26) << name;
        const auto it = listed.find(name);
        // A name is either unlisted or compared with its listed signature, so a new command is not
        // also reported as changed.
        if (it == listed.end()) unlisted.push_back(name);
        else if (commands::describe(*commands::global().find(name)) != it->second) changed.push_back(name);
    }
    // Added to the last two messages only; a lost command points to its registration instead of to
    // the list.
    const std::string refresh = "; run `cmake --build build --target quarven_page_tables` and commit what it writes";
    EXPECT_EQ(lost, std::vector<std::string>{}) << "listed, but no module registers them (a lost registration?)";
    EXPECT_EQ(unlisted, std::vector<std::string>{}) << "registered, but not in the committed list" << refresh;
    EXPECT_EQ(changed, std::vector<std::string>{}) << "declared otherwise than the committed list says" << refresh;
}

}  // namespace
