/*
 * Checks how hosted server records are kept on disk: how ids and names are formed, which ids are
 * accepted, what a saved record looks like, and how updates are serialised. Each test builds
 * server folders through hostkit below the fixture's data folder, calls the hosting functions, and
 * then compares returned values, failure messages and file contents. Refusals are read as text
 * through store_failure, where "no failure" stands for a call that didn't throw. The last test
 * goes through the command layer instead and watches what reaches the opener.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/paths.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_kit.hpp"
#include "support/calls.hpp"
#include "support/recording_opener.hpp"

namespace {

namespace fs = std::filesystem;

using StoreTest = hostkit::Hosting;

std::string store_failure(const std::function<void()>& f) {
    return testkit::failure_of(f);
}

TEST_F(StoreTest, NewIdsAreSlugsOfTheNameWithSixHexDigits) {
    // With the hook set, the six digits are fixed and the table can compare whole ids. It has to
    // be emptied again before the part below that needs fresh digits.
    hosting::test_hooks::id_digits = [] { return std::string("a1b2c3"); };
    const std::string letters50(50, 'q');
    // The slug part is cut at 32 characters. 31 letters plus " more" become 31 letters, a hyphen
    // and "more"; the cut leaves the hyphen last, and it is dropped, so 31 letters remain before
    // the digits. Fifty letters are simply cut to 32.
    const std::string letters31(31, 'w');
    const std::pair<std::string, std::string> cases[] = {
        {"My Server!", "my-server-a1b2c3"},
        {"abc---def", "abc-def-a1b2c3"},
        {"   ", "server-a1b2c3"},
        {"!?.,", "server-a1b2c3"},
        {"", "server-a1b2c3"},
        {"\xc3\x9c" "berserver", "berserver-a1b2c3"},
        {"Caf\xc3\xa9 Club", "caf-club-a1b2c3"},
        {letters50, std::string(32, 'q') + "-a1b2c3"},
        {letters31 + " more", letters31 + "-a1b2c3"},
        {"-Lead-", "lead-a1b2c3"},
    };
    for (const auto& [name, id] : cases) {
        EXPECT_EQ(hosting::new_id(name), id) << name;
        // What new_id makes has to pass valid_id, or a new server could not be opened again by its
        // own id. The longest case here has 32 + 1 + 6 = 39 characters.
        EXPECT_TRUE(hosting::valid_id(id));
    }
    // An empty hook brings back generated digits, so two servers of the same name get different
    // ids.
    hosting::test_hooks::id_digits = {};
    const auto one = hosting::new_id("Same"), two = hosting::new_id("Same");
    EXPECT_NE(one, two);
    EXPECT_TRUE(std::regex_match(one, std::regex("same-[0-9a-f]{6}"))) << one;
}

TEST_F(StoreTest, CleanNamesAreTrimmedShortAndPrintable) {
    // Forty characters of two bytes each, 80 bytes in all. It is accepted as it stands, which
    // shows that the limit counts characters and not bytes.
    const std::string accented40 = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "\xc3\xa9";
        return s;
    }();
    // The order of the checks shows in the results: trimming comes first, so blanks alone count as
    // no name, and length comes before content, so 40 letters plus a control character are
    // reported as too long. The last case holds U+0085, a control character that takes two bytes
    // in UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {"  Survival  ", "Survival"},
        {"\t\nSurvival\n\t", "Survival"},
        {"\xe3\x80\x80Wide\xe3\x80\x80", "Wide"},  // ideographic space
        {accented40, accented40},
        {std::string(40, 'a'), std::string(40, 'a')},
        {"", "Give the server a name."},
        {" \t\n", "Give the server a name."},
        {accented40 + "e", "The name can be at most 40 characters."},
        {std::string(40, 'a') + "\x01", "The name can be at most 40 characters."},
        {"Sur\tvival", "The name contains characters that can't be used."},
        {"Sur\x7fvival", "The name contains characters that can't be used."},
        {"Sur\xc2\x85vival", "The name contains characters that can't be used."},
    };
    for (const auto& [name, want] : cases) {
        // Holds either the cleaned name or the message of the UserError, so one table covers both
        // outcomes. An exception of another type isn't caught here and fails the test.
        std::string got;
        try {
            got = hosting::clean_name(name);
        } catch (const errors::UserError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, want) << name;
    }
}

TEST_F(StoreTest, CheckIdTakesOnlyWellFormedIdsWithARecordFile) {
    // One character over the longest id that is accepted; the 64 letters further down pass. Both
    // this id and "Upper" get a proper record, so their refusal can only come from the id itself.
    const std::string long_id(65, 'a');
    hostkit::write_record("Upper", hostkit::record_text());
    hostkit::write_record(long_id, hostkit::record_text());
    // A folder that bears the record's file name: something exists at the path, but it isn't a
    // file and must not count as a record.
    fs::create_directories(hosting::server_dir("folder-record") / "quarven-server.json");
    hostkit::write_record("not-json", "{");
    hostkit::add_server("fine");
    hostkit::add_server(std::string(64, 'z'));
    fs::create_directories(hosting::server_dir("linked"));
    // The link leads to a regular file, and the id is accepted, so the check follows links.
    fs::create_symlink(hosting::server_dir("fine") / "quarven-server.json",
                       hosting::server_dir("linked") / "quarven-server.json");
    // A well-formed record just outside hosted-servers/.
    testkit::write_file(paths::data_dir() / "x" / "quarven-server.json", hostkit::record_text());

    const std::string GONE = "That server isn't there anymore.";
    const std::pair<std::string, std::string> cases[] = {
        {"Upper", GONE},        {"", GONE},         {long_id, GONE},          {"folder-record", GONE},
        {"missing", GONE},      {"../x", GONE},     {"not-json", "no failure"}, {"fine", "no failure"},
        {std::string(64, 'z'), "no failure"},       {"linked", "no failure"},
    };
    // "not-json" passes because check_id looks for the file without parsing it. Callers still have
    // to handle a record that can't be read.
    for (const auto& [id, want] : cases) EXPECT_EQ(store_failure([&] { hosting::check_id(id); }), want) << id;

    EXPECT_FALSE(hosting::load_config("../x"));
    EXPECT_FALSE(hosting::load_config("Upper"));
    EXPECT_TRUE(hosting::load_config("linked"));
    // Starts from a valid config and changes only the id, so the failed save is down to the id.
    // The folder x exists and has a record, which means an unchecked save would find a place to
    // write; comparing the bytes shows that it didn't.
    auto outside = *hosting::load_config("fine");
    outside.id = "../x";
    const std::string before = testkit::read_file(paths::data_dir() / "x" / "quarven-server.json");
    EXPECT_EQ(store_failure([&] { hosting::save_config(outside); }), "Couldn't save the server settings.");
    EXPECT_EQ(testkit::read_file(paths::data_dir() / "x" / "quarven-server.json"), before);
}

TEST_F(StoreTest, ASavedRecordIsExactlyTheFormatWithTheFolderNameAsId) {
    // The record names itself "other" but lies in the folder "plain", and the folder wins. It also
    // leaves out the optional keys and carries an unknown one: after loading and saving, the
    // former appear with their defaults and the latter is gone.
    hostkit::write_record("plain", R"({"id":"other","name":"Caf)"
                                   "\xc3\xa9"
                                   R"( \"Q\"","loader":"vanilla","mc":"1.21","ramMb":2048,"port":25566,
        "created":1733900000000,"launch":["-jar","server.jar","nogui"],"unknown":{"kept":false}})");
    const auto config = hosting::load_config("plain");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->id, "plain");
    hosting::save_config(*config);
    // The comparison is by bytes: key order, indent by two spaces, the accented letter as plain
    // UTF-8 and no newline at the end. A new field in the record has to be added here too.
    EXPECT_EQ(testkit::read_file(hosting::server_dir("plain") / "quarven-server.json"), "{\n"
              "  \"id\": \"plain\",\n"
              "  \"name\": \"Caf\xc3\xa9 \\\"Q\\\"\",\n"
              "  \"loader\": \"vanilla\",\n"
              "  \"mc\": \"1.21\",\n"
              "  \"ramMb\": 2048,\n"
              "  \"port\": 25566,\n"
              "  \"created\": 1733900000000,\n"
              "  \"loaderVersion\": null,\n"
              "  \"javaComponent\": null,\n"
              "  \"launch\": [\n"
              "    \"-jar\",\n"
              "    \"server.jar\",\n"
              "    \"nogui\"\n"
              "  ],\n"
              "  \"template\": null,\n"
              "  \"public\": false,\n"
              "  \"tunnelId\": null,\n"
              "  \"publicAddress\": null,\n"
              "  \"extraPorts\": [],\n"
              "  \"schedule\": {\n"
              "    \"backupHours\": 0,\n"
              "    \"keep\": 0,\n"
              "    \"restartHour\": null\n"
              "  },\n"
              "  \"lastBackup\": 0\n"
              "}");
    // Nothing beside the record but the record.
    std::vector<std::string> names;
    // A temporary file left behind by the save would show up in this listing.
    for (const auto& e : fs::directory_iterator(hosting::server_dir("plain"))) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"quarven-server.json"});

    // Saving doesn't create the server's folder, so a server deleted in the meantime isn't brought
    // back by a late save.
    auto lost = *config;
    lost.id = "no-folder";
    EXPECT_EQ(store_failure([&] { hosting::save_config(lost); }), "Couldn't save the server settings.");
    EXPECT_FALSE(fs::exists(hosting::server_dir("no-folder")));
}

TEST_F(StoreTest, ConcurrentUpdatesOfOneServerAreAllKept) {
    hostkit::add_server("busy");
    using Change = std::function<void(hosting::ServerConfig&)>;
    // Nearly every change sets a field of its own. If two updates read the same old record, the
    // later save would undo the other's field, and one of the checks below would find the old
    // value.
    std::vector<Change> changes = {
        [](auto& c) { c.name = "Renamed"; },
        [](auto& c) { c.mc = "1.20.4"; },
        [](auto& c) { c.ramMb = 8192; },
        [](auto& c) { c.port = 25570; },
        [](auto& c) { c.created = 77; },
        [](auto& c) { c.loaderVersion = "0.16.9"; },
        [](auto& c) { c.javaComponent = "java-runtime-delta"; },
        [](auto& c) { c.tunnelId = "tun"; },
        [](auto& c) { c.publicAddress = "a.example"; },
        [](auto& c) { c.lastBackup = 99; },
        [](auto& c) { c.schedule.backupHours = 6; },
        [](auto& c) { c.schedule.keep = 3; },
        [](auto& c) { c.schedule.restartHour = 4; },
        [](auto& c) { c.isPublic = true; },
        [](auto& c) { c.templ = hosting::TemplateRef{"t", "T", "1"}; },
        [](auto& c) { c.loader = "fabric"; },
    };
    // These four append to the same list, so they also need each update to start from the latest
    // saved record. Their order depends on the threads, hence the comparison as a set.
    for (int i = 0; i < 4; ++i)
        changes.push_back([i](auto& c) { c.launch.push_back(fmt::format("-Dn{}", i)); });
    ASSERT_EQ(changes.size(), 20u);
    {
        // The jthreads join when the vector goes out of scope, so the block must end before the
        // record is loaded. Capturing change by reference works because changes outlives the
        // threads and isn't resized while they run.
        std::vector<std::jthread> threads;
        for (const auto& change : changes) threads.emplace_back([&change] { hosting::update_config("busy", change); });
    }
    const auto c = hosting::load_config("busy");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "Renamed");
    EXPECT_EQ(c->mc, "1.20.4");
    EXPECT_EQ(c->ramMb, 8192u);
    EXPECT_EQ(c->port, 25570);
    EXPECT_EQ(c->created, 77);
    EXPECT_EQ(c->loaderVersion, "0.16.9");
    EXPECT_EQ(c->javaComponent, "java-runtime-delta");
    EXPECT_EQ(c->tunnelId, "tun");
    EXPECT_EQ(c->publicAddress, "a.example");
    EXPECT_EQ(c->lastBackup, 99);
    EXPECT_EQ(c->schedule.backupHours, 6u);
    EXPECT_EQ(c->schedule.keep, 3u);
    EXPECT_EQ(c->schedule.restartHour, 4u);
    EXPECT_TRUE(c->isPublic);
    EXPECT_TRUE(c->templ);
    EXPECT_EQ(c->loader, "fabric");
    EXPECT_EQ(std::set<std::string>(c->launch.begin(), c->launch.end()),
              (std::set<std::string>{"-Dn0", "-Dn1", "-Dn2", "-Dn3"}));

    // A change that throws saves nothing; a server without a record has nothing to change.
    const std::string before = testkit::read_file(hosting::server_dir("busy") / "quarven-server.json");
    EXPECT_EQ(store_failure([] {
                  // The name is altered before the throw, so the unchanged file proves that the
                  // record is written only after the change has returned.
                  hosting::update_config("busy", [](auto& record) {
                      record.name = "Lost";
                      throw errors::UserError("No.");
                  });
              }),
              "No.");
    EXPECT_EQ(testkit::read_file(hosting::server_dir("busy") / "quarven-server.json"), before);
    EXPECT_EQ(store_failure([] { hosting::update_config("gone", [](auto&) {}); }), "That server isn't there anymore.");
    EXPECT_EQ(store_failure([] { hosting::update_config("../busy", [](auto&) {}); }), "That server isn't there anymore.");
}

TEST_F(StoreTest, OpenFolderHandsTheServerFolderToTheOpener) {
    testkit::RecordingOpener opener;
    hostkit::add_server("srv");
    EXPECT_EQ(testkit::call("hosting_open_folder", {{"id", "srv"}}), commands::Answer(Json()));
    // take() also empties the recording, so later checks see just the calls made since.
    EXPECT_EQ(opener.take(), (testkit::RecordingOpener::Calls{{"open", hosting::server_dir("srv").string()}}));

    opener.set_works(false);
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_open_folder", {{"id", "srv"}})), "Couldn't open the folder.");
    // The opener was asked and failed. The bad ids below are refused earlier and never reach it.
    EXPECT_EQ(opener.take().size(), 1u);
    for (const char* id : {"../srv", "SRV", "nothing"})
        EXPECT_EQ(testkit::refusal(testkit::call("hosting_open_folder", {{"id", id}})), "That server isn't there anymore.")
            << id;
    EXPECT_TRUE(opener.take().empty());
}

}  // namespace
