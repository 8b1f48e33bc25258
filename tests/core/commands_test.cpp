#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <thread>

#include "core/commands.hpp"
#include "core/jsonutil_shape.hpp"
#include "support/calls.hpp"

namespace {

using commands::Answer;

// "declined" when no command took the call.
Answer call_or_declined(const commands::Table& table, const std::string& name, Json args = Json::object()) {
    return testkit::call(table, name, std::move(args)).value_or(Answer(std::unexpected(std::string("declined"))));
}

struct Fixture : ::testing::Test {
    commands::Table table;
    std::atomic<int> runs{0};
    void SetUp() override {
        table.task("echo_count", [this](const commands::Args& a) {
            const auto n = a.required<std::uint32_t>("count");
            const auto label = a.optional<std::string>("label");
            ++runs;
            return Json{{"count", n}, {"label", label}};
        });
        table.task("fail_plainly", [](const commands::Args&) -> Json {
            throw errors::UserError("The instance is busy.");
        });
        table.task("fail_inside", [](const commands::Args&) -> Json { throw std::runtime_error("disk on fire"); });
        // A cancelled job, as it comes out of the layers above it.
        table.task("fail_coded", [](const commands::Args& a) -> Json {
            const auto wrap = a.optional<std::string>("wrap").value_or("");
            try {
                try {
                    throw errors::UserError("Import cancelled.", errors::codes::CANCELLED);
                } catch (...) {
                    if (wrap == "context" || wrap == "twice") errors::rethrow_with("importing the pack");
                    throw;
                }
            } catch (...) {
                if (wrap == "reworded" || wrap == "twice") std::throw_with_nested(errors::UserError("Couldn't import the pack."));
                throw;
            }
        });
    }
};

TEST_F(Fixture, NamesMatchExactlyOrNotAtAll) {
    for (const std::string name : {"Echo_count", "echo_count ", " echo_count", "echo", "ECHO_COUNT"})
        EXPECT_EQ(call_or_declined(table, name, {{"count", 1}}), Answer(std::unexpected("declined"))) << name;
    EXPECT_EQ(commands::not_found("echo_count "), "Command echo_count  not found");

    // The process-wide entry point answers declined names with that text.
    EXPECT_EQ(testkit::call("no_such_command"), Answer(std::unexpected("Command no_such_command not found")));
}

TEST_F(Fixture, ArgumentsAreReadByKeyWithExactRefusals) {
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

    EXPECT_EQ(call_or_declined(table, "echo_count", {{"count", 3}, {"label", nullptr}}),
              Answer(Json{{"count", 3}, {"label", nullptr}}));
    EXPECT_EQ(call_or_declined(table, "echo_count", {{"count", 3}, {"label", "x"}}), Answer(Json{{"count", 3}, {"label", "x"}}));
    EXPECT_EQ(runs, 2);
}

TEST_F(Fixture, HandlerSentencesComeBackUnchanged) {
    EXPECT_EQ(call_or_declined(table, "fail_plainly"), Answer(std::unexpected("The instance is busy.")));
    const auto other = call_or_declined(table, "fail_inside");
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "Something went wrong. The launcher log has the details.");
}

TEST_F(Fixture, AFailuresCodeComesBesideItsSentenceThroughTheLayersThatWrapIt) {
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

    std::thread::id answered;
    bool before_return = false;
    ASSERT_TRUE(commands::dispatch(table, "where_am_i", Json::object(), "main", [&](Answer) {
        answered = std::this_thread::get_id();
        before_return = true;
    }));
    EXPECT_TRUE(before_return);
    EXPECT_EQ(answered, std::this_thread::get_id());

    std::promise<std::thread::id> task_thread;
    ASSERT_TRUE(commands::dispatch(table, "where_task", Json::object(), "main",
                                   [&](Answer) { task_thread.set_value(std::this_thread::get_id()); }));
    EXPECT_NE(task_thread.get_future().get(), std::this_thread::get_id());
}

TEST_F(Fixture, LaterCommandsAnswerWhenTheyAreDone) {
    commands::Responder held;
    table.later("ask_later", [&](const commands::Args& a, commands::Responder respond) {
        if (a.optional<bool>("refuse").value_or(false)) throw errors::UserError("Not now.");
        held = std::move(respond);
    });
    std::optional<Answer> got;
    ASSERT_TRUE(commands::dispatch(table, "ask_later", Json::object(), "main", [&](Answer a) { got = a; }));
    EXPECT_FALSE(got) << "nothing until the handler answers";
    held(Json("done"));
    EXPECT_EQ(got, Answer(Json("done")));
    EXPECT_EQ(call_or_declined(table, "ask_later", {{"refuse", true}}), Answer(std::unexpected("Not now.")));
}

TEST_F(Fixture, NamesAreRegisteredOnce) {
    EXPECT_THROW(table.task("echo_count", [](const commands::Args&) { return Json(); }), std::logic_error);
}

// A record the declared commands answer.
struct Counted {
    std::uint32_t count = 0;
    std::optional<std::string> label;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("count", &Counted::count),
                                                    jsonutil::field("label", &Counted::label));
};

TEST(DeclaredCommands, HandlersGetTheirArgumentsReadInDeclaredOrder) {
    commands::Table table;
    const commands::Arg<std::uint32_t> count{"count"};
    const commands::Opt<std::string> label{"label"};
    const commands::Or<bool> loud{"loud", false};
    table.task("declared_echo", count, label, loud, [](std::uint32_t n, std::optional<std::string> l, bool upper) {
        if (upper && l) *l += "!";
        return Counted{n, l};
    });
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
    static constexpr std::string_view SHAPE = "json";
};

TEST(DeclaredCommands, TheTableKeepsEachSignature) {
    commands::Table table;
    table.task("declared_list", commands::Arg<std::string>{"mc"}, commands::Opt<std::vector<std::string>>{"names"},
               [](const std::string&, const std::optional<std::vector<std::string>>&) { return std::vector<Counted>{}; });
    table.immediate("declared_none", [] {});
    table.later("declared_later", commands::Arg<bool>{"yes"},
                [](bool yes, commands::Reply<std::optional<Counted>> reply) {
                    if (yes) reply(Counted{1, std::nullopt});
                    else reply.refuse("No.");
                });
    const auto signature = [&](const std::string& name) {
        const auto& s = table.find(name)->signature;
        Json params = Json::array();
        for (const auto& p : s.params) params.push_back({{"key", p.key}, {"required", p.required}, {"shape", p.shape(nullptr)}});
        return Json{{"params", params}, {"answer", s.answer(nullptr)}};
    };
    EXPECT_EQ(signature("declared_list"),
              Json::parse(R"({"params": [{"key": "mc", "required": true, "shape": "string"},
                                         {"key": "names", "required": false, "shape": {"nullable": {"array": "string"}}}],
                              "answer": {"array": {"record": "(anonymous namespace)::Counted"}}})"));
    EXPECT_EQ(signature("declared_none"), Json::parse(R"({"params": [], "answer": "null"})"));
    EXPECT_EQ(jsonutil::shape<SelfShaped>(), Json("json"));
    EXPECT_EQ(signature("declared_later"),
              Json::parse(R"({"params": [{"key": "yes", "required": true, "shape": "boolean"}],
                              "answer": {"nullable": {"record": "(anonymous namespace)::Counted"}}})"));
    EXPECT_EQ(call_or_declined(table, "declared_none"), Answer(Json()));
    EXPECT_EQ(call_or_declined(table, "declared_later", {{"yes", true}}), Answer(Json{{"count", 1}, {"label", nullptr}}));
    EXPECT_EQ(call_or_declined(table, "declared_later", {{"yes", false}}), Answer(std::unexpected(std::string("No."))));
}

TEST(DeclaredCommands, TheTableKeepsThePagesOperationAndWhatItSendsForAKeyLeftOut) {
    commands::Table table;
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
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("name", &Leaf::name, jsonutil::Rule::required));
};
struct Branch {
    std::vector<Leaf> leaves;
    std::optional<std::uint32_t> size;
    std::vector<Branch> branches;
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("leaves", &Branch::leaves), jsonutil::field("size", &Branch::size, jsonutil::Rule::skip_none),
        jsonutil::field("branches", &Branch::branches, jsonutil::Rule::read_only));
};

TEST(DeclaredCommands, ShapesCollectTheFieldsOfEveryRecordTheyName) {
    jsonutil::Records records;
    EXPECT_EQ(jsonutil::shape<std::optional<Branch>>(&records),
              Json::parse(R"({"nullable": {"record": "(anonymous namespace)::Branch"}})"));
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

// Every command of the launcher, by name. The process table holds those whose modules are built.
const std::set<std::string> ALL_COMMANDS = {
    // application core
    "connection_check", "get_settings", "open_folder", "open_path", "report_error", "reports_set_enabled",
    "reports_settings", "reveal_path", "set_settings", "storage_usage", "system_info",
    // game files
    "log_read", "log_support", "logs_list",
    // accounts, skins and the launcher service
    "account_key_retry", "account_remove", "account_switch", "accounts_list", "api_get", "auth_cancel",
    "auth_logout", "auth_start", "auth_status", "cape_set", "cloud_backup_info", "cloud_backup_pull",
    "list_versions", "me_download_backup", "me_get", "me_post", "player_skin", "read_png_base64",
    "skin_keep_current", "skin_library", "skin_library_remove", "skin_library_rename", "skin_library_use",
    "skin_profile", "skin_reset", "skin_upload", "skin_upload_data",
    // Modrinth and picks
    "extras", "optimization_mods", "picks_cached", "picks_installed", "picks_listing", "picks_refresh",
    // instances and content
    "apply_preset", "get_instance", "instance_create", "instance_delete", "instance_rename", "instance_set_options",
    "instances_list", "mods_add", "mods_add_files", "mods_identify", "mods_list", "mods_remove", "mods_search",
    "mods_toggle", "packs_add", "packs_list", "packs_remove", "packs_search", "packs_toggle", "profile_create",
    "set_instance_extras", "set_instance_mods", "settings_copy", "settings_sources", "shaders_supported",
    // CurseForge
    "cf_install", "cf_search",
    // updates and mod checks
    "mods_check", "mods_details", "packs_details", "updates_apply", "updates_check", "updates_undo",
    "updates_undo_info",
    // loaders
    "profile_game_versions", "profile_loader_versions",
    // launch, repair, mod tester
    "game_info", "game_running", "install", "kill_game", "launch", "modtest_answer", "modtest_start",
    "modtest_status", "modtest_stop", "repair", "uninstall",
    // worlds, screenshots, servers
    "screenshot_copy", "screenshot_delete", "screenshots_list", "server_icon", "server_status", "servers_custom",
    "servers_custom_add", "servers_custom_remove", "world_backup", "world_backup_delete", "world_backups",
    "world_delete", "world_open", "world_restore", "worlds_list",
    // import
    "import_check", "import_run", "import_sources", "instance_import_run", "instance_import_scan",
    "instance_import_sources",
    // pack export
    "instance_pack_export", "instance_pack_plan", "instance_pack_reveal", "instance_pack_scan",
    // pack import and modpacks
    "instance_pack_cancel", "instance_pack_discard", "instance_pack_import", "instance_pack_inspect",
    "instance_pack_manual_list", "instance_pack_manual_place", "modpack_download", "modpack_forget",
    "modpack_search", "modpack_versions",
    // hosting setup
    "hosting_accept_eula", "hosting_create", "hosting_delete", "hosting_free_port", "hosting_list",
    "hosting_open_folder", "hosting_properties", "hosting_set_properties", "hosting_template_inspect",
    "hosting_templates", "hosting_update", "hosting_versions",
    // hosting runtime
    "hosting_backup_create", "hosting_backup_delete", "hosting_backup_restore", "hosting_backups",
    "hosting_command", "hosting_console", "hosting_content_add", "hosting_content_list", "hosting_content_remove",
    "hosting_content_search", "hosting_content_toggle", "hosting_file_read", "hosting_file_write", "hosting_files",
    "hosting_kill", "hosting_players", "hosting_restart", "hosting_set_icon", "hosting_set_schedule",
    "hosting_start", "hosting_stats", "hosting_stats_all", "hosting_stop",
    // tunnels
    "playit_add_port", "playit_disconnect", "playit_link_cancel", "playit_link_start", "playit_log",
    "playit_refresh", "playit_remove_port", "playit_set_public", "playit_status",
    // desktop
    "discord_presence", "discord_set_enabled", "discord_settings", "feedback_info", "feedback_send",
    "play_request_take", "shortcut_create", "tray_sync", "update_blocked", "update_stage", "update_supported",
    "usage_set_enabled", "usage_settings",
    // community
    "chat_block", "chat_history", "chat_read", "chat_report", "chat_send", "chat_sync", "cosmetics_buy",
    "cosmetics_buy_set", "cosmetics_equip", "cosmetics_get", "friends_invite", "friends_invite_dismiss",
    "friends_presence", "friends_request", "friends_respond", "friends_sync", "gallery_apply", "gallery_download",
    "gallery_get", "gallery_like", "gallery_report", "social_set_share_server", "social_settings",
    "store_checkout", "store_get"};
const std::set<std::string> IMMEDIATE = {"play_request_take", "update_blocked", "update_supported", "modpack_forget",
                                         "instance_pack_cancel", "discord_settings", "account_key_retry",
                                         "social_settings", "usage_settings"};

TEST(CommandTable, HoldsOnlyKnownWellFormedNames) {
    ASSERT_EQ(ALL_COMMANDS.size(), 211u);
    const std::regex shape("[a-z0-9]+(_[a-z0-9]+)*");
    const auto names = commands::global().names();
    for (const auto& name : names) {
        EXPECT_TRUE(ALL_COMMANDS.contains(name)) << name;
        EXPECT_TRUE(std::regex_match(name, shape) && name.size() >= 6 && name.size() <= 26) << name;
        const auto form = commands::global().find(name)->form;
        EXPECT_EQ(form == commands::Form::immediate, IMMEDIATE.contains(name)) << name;
    }
    for (const char* built : {"get_settings", "set_settings"})
        EXPECT_NE(commands::global().find(built), nullptr) << built;
    std::printf("%zu of %zu commands are in the table\n", names.size(), ALL_COMMANDS.size());
}

}  // namespace
