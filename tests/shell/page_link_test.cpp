// The page link: plugin commands pass the page's permissions and reach their handlers through
// the shell's table; every other name goes to the program's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "shell/context.hpp"
#include "shell/page_link.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using commands::Answer;

using testkit::refused;

struct PageLinkTest : ::testing::Test {
    shell::ShellContext ctx = shell::build_shell_context();
    shell::Headless headless;
    shell::PageLink link{ctx, headless};
    std::string path = std::getenv("PATH");

    ~PageLinkTest() override { ::setenv("PATH", path.c_str(), 1); }

    Answer from_page(const std::string& cmd, Json args = Json::object(), bool local = true) {
        return testkit::answer_of([&](commands::Responder r) { link.call("main", local, cmd, std::move(args), std::move(r)); });
    }
    // A stand-in xdg-open first on PATH that records its argument and ends with `code`.
    fs::path fake_xdg_open(int code) {
        const fs::path bin = testkit::temp_root() / "bin";
        testkit::write_file(bin / "xdg-open", fmt::format("#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\nexit {}\n", code));
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
        return bin / "opened";
    }
};

TEST_F(PageLinkTest, EveryPluginCommandReachesItsHandlerThroughTheTable) {
    const fs::path opened = fake_xdg_open(0);
    struct Case {
        std::string cmd;
        Json args;
        Answer answer;
    };
    const Case cases[] = {
        {"plugin:app|version", Json::object(), Json("0.7.32")},
        {"plugin:app|shell_version", Json::object(), Json("0.7.32")},
        {"plugin:app|name", Json::object(), Json(ctx.identity.productName)},
        {"plugin:app|identifier", Json::object(), Json(ctx.identity.identifier)},
        {"plugin:event|listen", {{"event", "test://a"}}, Json(1)},
        {"plugin:event|listen", {{"event", 5}}, refused("The event name is missing.")},
        {"plugin:event|unlisten", {{"eventId", 1u}}, Json(nullptr)},  // as parsed from the page
        {"plugin:event|emit", {{"event", "test://b"}, {"payload", {{"n", 2}}}}, Json(nullptr)},
        {"plugin:event|emit", Json::array(), refused("The event name is missing.")},
        {"plugin:opener|open_url", {{"url", "HTTPS://example.org/a b"}}, Json(nullptr)},
        {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, refused("Not allowed to open the address file:///etc/passwd.")},
        {"plugin:process|restart", Json::object(), Json(nullptr)},
        // The updater's offers are held by id; none was offered here (its own test has the rest).
        {"plugin:updater|download", {{"rid", 7}, {"onEvent", "e"}}, refused("That update is no longer available.")},
        {"plugin:updater|install", {{"rid", 7}}, refused("That update is no longer available.")},
        {"plugin:updater|download_and_install", {{"rid", 7}, {"onEvent", "e"}}, refused("That update is no longer available.")},
        {"plugin:resources|close", {{"rid", 7}}, refused("That update is no longer available.")},
        {"plugin:updater|check", Json::object(), refused("Launcher updates aren't set up in this build.")},
        // The page's own settings: none kept yet, then one kept (its own test has the rest).
        {"plugin:page-store|load", Json::object(), Json{{"values", Json::object()}, {"saved", false}}},
        {"plugin:page-store|save", {{"changes", {{"quarven.language", "de"}}}}, Json(nullptr)},
        {"plugin:page-store|save", {{"changes", 3}}, refused("The page's settings must be a record.")},
        {"plugin:page-store|load", Json::object(), Json{{"values", {{"quarven.language", "de"}}}, {"saved", true}}},
    };
    std::set<std::string> reached;
    for (const auto& c : cases) {
        const auto got = from_page(c.cmd, c.args);
        EXPECT_EQ(got, c.answer) << c.cmd << ": " << (got ? got->dump() : got.error());
        reached.insert(c.cmd);
    }
    EXPECT_EQ(std::vector<std::string>(reached.begin(), reached.end()), link.plugins().names()) << "a command without a case";

    EXPECT_FALSE(link.listened("test://a")) << "listened, then unlistened";
    EXPECT_EQ(headless.events(), (std::vector<std::pair<std::string, Json>>{{"test://b", {{"n", 2}}}}));
    EXPECT_EQ(testkit::read_file(opened), "https://example.org/a b");
    EXPECT_TRUE(headless.wants_restart());

    fake_xdg_open(3);
    EXPECT_EQ(from_page("plugin:opener|open_url", {{"url", "https://example.org"}}),
              refused("Couldn't open the link in your browser."));
}

TEST_F(PageLinkTest, ShellCommandsJoinTheTableAndUnknownOnesAnswerAsBefore) {
    link.plugins().immediate("plugin:window|title", [](const commands::Args& a) { return Json(a.window()); });
    link.plugins().later("plugin:dialog|message", [](const commands::Args& a, commands::Responder respond) {
        std::thread([respond, text = a.raw().value("message", "")] { respond(Json(text)); }).detach();
    });
    EXPECT_EQ(from_page("plugin:window|title"), Answer(Json("main")));
    EXPECT_EQ(from_page("plugin:dialog|message", {{"message", "hi"}}), Answer(Json("hi")));
    EXPECT_THROW(link.plugins().immediate("plugin:app|version", [](const commands::Args&) { return Json(); }),
                 std::logic_error);

    // Allowed but no shell carries it out; not allowed; not allowed on a page from elsewhere.
    EXPECT_EQ(from_page("plugin:dialog|open"), refused("Command plugin:dialog|open not found"));
    EXPECT_EQ(from_page("plugin:process|exit"), refused("Command plugin:process|exit not allowed by ACL"));
    EXPECT_EQ(from_page("plugin:app|version", Json::object(), false),
              refused("Command plugin:app|version not allowed by ACL"));
    // The program's own commands: the process's table, for the program's own pages only.
    EXPECT_EQ(from_page("no_such_command"), refused("Command no_such_command not found"));
    EXPECT_EQ(from_page("get_settings", Json::object(), false), refused("Command get_settings not allowed by ACL"));
    EXPECT_EQ(from_page("plugin:app|version")->get<std::string>(), "0.7.32");
}

TEST_F(PageLinkTest, AnsweredListsWhatACallFromTheProgramsPageReaches) {
    link.plugins().immediate("plugin:window|close", [](const commands::Args&) { return Json(nullptr); });
    link.plugins().immediate("plugin:process|exit", [](const commands::Args&) { return Json(nullptr); });
    const auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const auto main = link.answered("main");
    EXPECT_TRUE(std::is_sorted(main.begin(), main.end()));
    // Each as a call from the page fares: answered, or refused by name or by the permissions.
    for (const std::string name : {"get_settings", "plugin:app|version", "plugin:window|close", "plugin:process|exit",
                                   "plugin:dialog|open", "no_such_command"}) {
        const auto answer = from_page(name);
        const bool refused = !answer && (answer.error() == commands::not_found(name) || answer.error() == shell::not_allowed(name));
        EXPECT_EQ(has(main, name), !refused) << name;
    }
    // The page's permissions are the main window's: another window reaches no plugin command.
    const auto other = link.answered("other");
    EXPECT_TRUE(has(other, "get_settings"));
    EXPECT_FALSE(has(other, "plugin:app|version"));
}

}  // namespace
