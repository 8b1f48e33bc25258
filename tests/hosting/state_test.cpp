/*
 * Exercises how a server's state is put together, announced and removed. The tests fill the
 * in-memory tables through hostkit with an error, an installing mark or a planted process, and put
 * records, icons and eula files on disk. hosting::info merges both into one object, and emit_state
 * sends part of it to the recording shell. Some delete tests set a removal hook that holds the
 * folder's removal open or makes it fail, then look at the answer, the tables and the busy claim.
 * Tests that go through several table states clear the tables in between.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "core/base64.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_info.hpp"
#include "hosting/hosting_kit.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using StateTest = hostkit::Hosting;

// Keeps the order in which the object yields its keys. The list expected below isn't alphabetical,
// so it also depends on Json keeping insertion order.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

TEST_F(StateTest, StatusPlayersAndErrorFollowTheTables) {
    struct Case {
        const char* what;
        std::function<void()> set;
        std::string status;
        Json players;
        Json error;
    };
    const Case cases[] = {
        {"nothing", [] {}, "stopped", Json::array(), nullptr},
        {"an error of the last run", [] { hostkit::set_error("srv", "It crashed."); }, "stopped", Json::array(), "It crashed."},
        {"being created", [] { hostkit::set_installing("srv"); }, "installing", Json::array(), nullptr},
        {"starting, an older error hidden",
         [] {
             // State 1 reads as starting and outranks the installing mark; the last run's error,
             // though set, isn't reported.
             hostkit::set_error("srv", "It crashed.");
             hostkit::set_installing("srv");
             hostkit::plant("srv", 1);
         },
         "starting", Json::array(), nullptr},
        {"running with players in byte order",
         [] { hostkit::plant("srv", 2, {"zed", "bob", "Zoe", "Alice"}); },
         "running", Json{"Alice", "Zoe", "bob", "zed"}, nullptr},
        {"stopping with its own error",
         [] {
             // The error handed to plant belongs to the process itself; it is reported while
             // stopping and wins over the older one from set_error.
             hostkit::set_error("srv", "It crashed.");
             hostkit::plant("srv", 3, {}, "The port is already used by another program. Pick another port in the server settings.");
         },
         "stopping", Json::array(), "The port is already used by another program. Pick another port in the server settings."},
    };
    hostkit::add_server("srv");
    for (const auto& c : cases) {
        // Each case must start from empty tables and an empty event list, or marks of the case
        // before would leak in and more than one state event would be found.
        hostkit::clear_tables();
        shell->clear();
        c.set();
        const Json info = Json(hosting::info(*hosting::load_config("srv")));
        EXPECT_EQ(info["status"], c.status) << c.what;
        EXPECT_EQ(info["players"], c.players) << c.what;
        EXPECT_EQ(info["error"], c.error) << c.what;
        hosting::emit_state("srv");
        EXPECT_EQ(shell->events("hosting://state"),
                  std::vector<Json>{Json({{"id", "srv"}, {"status", c.status}, {"players", c.players}, {"error", c.error}})})
            << c.what;
    }
}

TEST_F(StateTest, AServerInfoIsTheRecordFollowedBySixKeys) {
    hostkit::add_server("srv", 5, 25570);
    const Json info = Json(hosting::info(*hosting::load_config("srv")));
    // Seventeen keys come from the record, id to lastBackup; status to icon are the six added
    // ones. Comparing lists holds the order as well as the names.
    EXPECT_EQ(keys_of(info), (std::vector<std::string>{"id", "name", "loader", "mc", "ramMb", "port", "created",
                                                       "loaderVersion", "javaComponent", "launch", "template", "public",
                                                       "tunnelId", "publicAddress", "extraPorts", "schedule",
                                                       "lastBackup", "status", "players", "eulaAccepted", "path",
                                                       "error", "icon"}));
    EXPECT_EQ(info["id"], "srv");
    EXPECT_EQ(info["port"], 25570);
    EXPECT_EQ(info["path"], hosting::server_dir("srv").string());
    EXPECT_EQ(info["eulaAccepted"], false);
    EXPECT_EQ(info["icon"], nullptr);

    hosting::emit_progress("srv", "Downloading Java", 3, 10);
    hosting::push_console("srv", "[12:00:00] [Server thread/INFO]: Done (1.2s)!");
    hosting::emit_state("srv");
    const auto log = shell->log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].name, "hosting://progress");
    EXPECT_EQ(log[0].payload.dump(), R"({"id":"srv","message":"Downloading Java","done":3,"total":10})");
    EXPECT_EQ(log[1].name, "hosting://console");
    EXPECT_EQ(log[1].payload.dump(), R"({"id":"srv","line":"[12:00:00] [Server thread/INFO]: Done (1.2s)!"})");
    EXPECT_EQ(log[2].name, "hosting://state");
    EXPECT_EQ(log[2].payload.dump(), R"({"id":"srv","status":"stopped","players":[],"error":null})");
}

TEST_F(StateTest, TheIconIsABoundedPngReadOnlyFromARegularFile) {
    hostkit::add_server("srv");
    const fs::path icon = hosting::server_dir("srv") / "server-icon.png";
    const auto icon_now = [] { return Json(hosting::info(*hosting::load_config("srv")))["icon"]; };

    // Four signature bytes and 262,140 filler bytes make 262,144, the largest size still taken;
    // the one byte added further down tips it over and the icon becomes null.
    const std::string biggest = "\x89PNG" + std::string(262'144 - 4, '\x07');
    testkit::write_file(icon, biggest);
    const Json encoded = icon_now();
    ASSERT_TRUE(encoded.is_string());
    const std::string text = encoded.get<std::string>();
    ASSERT_TRUE(text.starts_with("data:image/png;base64,"));
    // The prefix checked above is 22 characters long, so what follows is the encoded file alone.
    EXPECT_EQ(base64::decode(text.substr(22)), biggest);

    testkit::write_file(icon, biggest + "x");
    EXPECT_EQ(icon_now(), nullptr);
    testkit::write_file(icon, "\xff\xd8\xff\xe0\x00\x10JFIF");
    EXPECT_EQ(icon_now(), nullptr);
    // Three bytes can't hold the four-byte signature. With the fourth one below the file passes,
    // so nothing after the signature is required.
    testkit::write_file(icon, "\x89PN");
    EXPECT_EQ(icon_now(), nullptr);
    testkit::write_file(icon, "\x89PNG");
    EXPECT_EQ(icon_now(), "data:image/png;base64,iVBORw==");

    // A FIFO in either place is refused at once, never waited on.
    fs::remove(icon);
    ASSERT_EQ(::mkfifo(icon.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((hosting::server_dir("srv") / "eula.txt").c_str(), 0600), 0);
    // Opening a FIFO to read normally waits for a writer, and none comes here. Running info on
    // another thread lets the test put a time limit on it.
    auto info = std::async(std::launch::async, [] { return Json(hosting::info(*hosting::load_config("srv"))); });
    ASSERT_EQ(info.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(info.get()["icon"], nullptr);
}

TEST_F(StateTest, TheEulaIsAcceptedByALineThatReadsEulaTrue) {
    hostkit::add_server("srv");
    // Case and the whitespace around a line don't matter, and one accepting line is enough even
    // after eula=false. Spaces around the equals sign, a stray byte at the end or a leading #
    // spoil the match.
    const std::pair<std::string, bool> cases[] = {
        {"eula=true\n", true},
        {"#comment\r\n  EULA=TRUE  \r\n", true},
        {"eula=false\neula=True", true},
        {"eula = true\n", false},
        {"eula=false\n", false},
        {"eula=true\xff\n", false},
        {"# eula=true\n", false},
        {"", false},
    };
    const fs::path folder = hosting::server_dir("srv");
    EXPECT_FALSE(hosting::eula_accepted(folder));
    for (const auto& [text, accepted] : cases) {
        testkit::write_file(folder / "eula.txt", text);
        EXPECT_EQ(hosting::eula_accepted(folder), accepted) << text;
    }
    // A file far larger than any eula.txt isn't read.
    testkit::write_file(folder / "eula.txt", "eula=true\n" + std::string(64 * 1024, '#'));
    // The first line alone would accept the eula; the total of 65,546 bytes is what makes the
    // answer no.
    EXPECT_FALSE(hosting::eula_accepted(folder));
}

TEST_F(StateTest, AConsoleKeepsTheNewest2000Lines) {
    for (int i = 1; i <= 2001; ++i) hosting::push_console("srv", fmt::format("line {}", i));
    {
        auto& c = hosting::consoles();
        const std::lock_guard hold(c.lock);
        const auto& lines = c.table.at("srv");
        ASSERT_EQ(lines.size(), 2000u);
        EXPECT_EQ(lines.front(), "line 2");
        EXPECT_EQ(lines.back(), "line 2001");
    }
    const auto events = shell->events("hosting://console");
    // Trimming touches the stored lines only: all 2001 were still sent as events.
    ASSERT_EQ(events.size(), 2001u);
    EXPECT_EQ(events.back(), Json({{"id", "srv"}, {"line", "line 2001"}}));
}

TEST_F(StateTest, TheListShowsEveryReadableServerNewestFirst) {
    hostkit::add_server("old", 1);
    hostkit::add_server("new", 9);
    // An unreadable record leaves out its own server and doesn't fail the list: three records give
    // two entries.
    hostkit::write_record("broken", "{");
    hostkit::plant("new", 2, {"Steve"});
    testkit::write_file(hosting::server_dir("old") / "eula.txt", "eula=true\n");
    const auto answer = testkit::call("hosting_list");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 2u);
    EXPECT_EQ((*answer)[0]["id"], "new");
    EXPECT_EQ((*answer)[0]["status"], "running");
    EXPECT_EQ((*answer)[0]["players"], Json{"Steve"});
    EXPECT_EQ((*answer)[1]["id"], "old");
    EXPECT_EQ((*answer)[1]["status"], "stopped");
    EXPECT_EQ((*answer)[1]["eulaAccepted"], true);
}

TEST_F(StateTest, DeleteRefusesInItsOrderAndOneAtATime) {
    hostkit::add_server("srv");
    const auto refusal = [](const char* id) { return testkit::refusal(testkit::call("hosting_delete", {{"id", id}})); };
    EXPECT_EQ(refusal("../srv"), "That server isn't there anymore.");
    EXPECT_EQ(refusal("other"), "That server isn't there anymore.");
    for (const std::uint8_t state : {1, 2, 3}) {
        hostkit::clear_tables();
        hostkit::plant("srv", state);
        // Both marks are set so that the answer shows the order: the process state is checked
        // before the installing mark.
        hostkit::set_installing("srv");
        EXPECT_EQ(refusal("srv"), "Stop the server before deleting it.") << int(state);
    }
    hostkit::clear_tables();
    hostkit::set_installing("srv");
    EXPECT_EQ(refusal("srv"), "The server is still being set up.");
    hostkit::clear_tables();
    EXPECT_TRUE(fs::exists(hosting::server_dir("srv") / "quarven-server.json"));
    EXPECT_TRUE(shell->events("hosting://state").empty());

    // A second delete while the first one's removal is held; a start can't slip in either.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    // The hook signals that the removal was reached and then waits there. Its empty error code
    // lets the real removal go on: the folder is gone at the end though the hook deletes nothing.
    // It must run just once, as setting entered a second time would throw, so the refused delete
    // may not get this far.
    hosting::test_hooks::remove_folder = [&entered, released](const fs::path&) {
        entered.set_value();
        released.wait();
        return std::error_code();
    };
    auto first = std::async(std::launch::async, [] { return testkit::call("hosting_delete", {{"id", "srv"}}); });
    // Without this wait the second delete could run first and find the server free.
    entered.get_future().wait();
    EXPECT_EQ(refusal("srv"), "My Server is busy. Try again when it's done.");
    EXPECT_FALSE(hosting::Busy::claim("srv"));
    // Has to come before first.get(), which would otherwise wait forever for a delete that is
    // itself waiting in the hook.
    release.set_value();
    EXPECT_EQ(first.get(), commands::Answer(Json()));
    EXPECT_FALSE(fs::exists(hosting::server_dir("srv")));
    EXPECT_TRUE(hosting::Busy::claim("srv"));  // the claim went with the delete
}

TEST_F(StateTest, DeleteRemovesTheFolderButNothingOutsideIt) {
    hostkit::add_server("srv");
    hostkit::write_record("damaged", "{ not json");
    const fs::path outside = testkit::temp_root() / "outside";
    testkit::write_file(outside / "keep.txt", "mine");
    // One link to a folder and one to a file: the delete has to remove the links themselves, as
    // following either could destroy keep.txt.
    fs::create_symlink(outside, hosting::server_dir("srv") / "world-link");
    fs::create_symlink(outside / "keep.txt", hosting::server_dir("srv") / "file-link");
    testkit::write_file(hosting::server_dir("srv") / "world" / "level.dat", "level");
    hosting::push_console("srv", "old line");
    hostkit::set_error("srv", "It crashed.");
    shell->clear();

    EXPECT_EQ(testkit::call("hosting_delete", {{"id", "srv"}}), commands::Answer(Json()));
    EXPECT_FALSE(fs::exists(hosting::server_dir("srv")));
    EXPECT_EQ(testkit::read_file(outside / "keep.txt"), "mine");
    EXPECT_EQ(shell->events("hosting://state"),
              std::vector<Json>{Json({{"id", "srv"}, {"status", "deleted"}, {"players", Json::array()}, {"error", nullptr}})});
    EXPECT_NE(testkit::log_text().find("Hosted server srv deleted"), std::string::npos);
    // The record is gone, so load_config has nothing to read; a config with just the id is enough
    // to look up the error.
    EXPECT_EQ(hosting::info(hosting::ServerConfig{.id = "srv"}).error, std::nullopt);
    {
        auto& c = hosting::consoles();
        const std::lock_guard hold(c.lock);
        EXPECT_FALSE(c.table.contains("srv"));
    }
    const auto listed = testkit::call("hosting_list");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 0u);  // the damaged one was never listed

    // A server whose record can't be parsed isn't listed, yet it can still be deleted by its id.
    EXPECT_EQ(testkit::call("hosting_delete", {{"id", "damaged"}}), commands::Answer(Json()));
    EXPECT_FALSE(fs::exists(hosting::server_dir("damaged")));
    EXPECT_TRUE(fs::is_directory(paths::data_dir() / "hosted-servers"));
}

TEST_F(StateTest, AFailedRemovalIsLoggedAndTheTablesAreClearedAnyway) {
    hostkit::add_server("srv");
    hosting::push_console("srv", "old line");
    hostkit::set_error("srv", "It crashed.");
    hosting::test_hooks::remove_folder = [](const fs::path&) { return std::make_error_code(std::errc::device_or_resource_busy); };
    shell->clear();
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_delete", {{"id", "srv"}})),
              "Couldn't delete everything in the server folder. Close anything that uses it and try again.");
    EXPECT_NE(testkit::log_text().find("Deleting hosted server srv failed: "), std::string::npos);
    // The record still loads, but the error was cleared in spite of the failure. No state event
    // follows, because the server isn't deleted.
    EXPECT_EQ(hosting::info(*hosting::load_config("srv")).error, std::nullopt);
    EXPECT_TRUE(shell->events("hosting://state").empty());

    hostkit::set_error("srv", "It crashed.");
    // A throw, unlike a returned error, ends the delete before the tables are cleared, so the
    // error set again above survives and the answer is the general one.
    hosting::test_hooks::remove_folder = [](const fs::path&) -> std::error_code { throw std::runtime_error("gone"); };
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_delete", {{"id", "srv"}})), "Couldn't delete the server.");
    EXPECT_EQ(hosting::info(*hosting::load_config("srv")).error, "It crashed.");
    // The claim is given back even when the removal throws; otherwise the server would stay busy.
    EXPECT_TRUE(hosting::Busy::claim("srv"));
}

}  // namespace
