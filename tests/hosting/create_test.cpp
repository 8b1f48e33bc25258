/*
 * Drives the hosting_create command in-process against fake download servers and checks what it
 * leaves: the answer, the server folder, the log and the shell's events. Requests start as one
 * vanilla request that each test alters, and failing cases are judged by the sentence the command
 * refuses with. The id_digits hook fixes the end of the server id, so folder names can be
 * foretold; the fixture empties it again after each test. The later tests cover folders marked
 * with .quarven-creating, first by calling the sweep directly and then by killing a real launcher
 * process halfway through a creation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <future>
#include <regex>
#include <thread>

#include "core/paths.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_create.hpp"
#include "hosting/hosting_kit.hpp"
#include "net/net_hash.hpp"
#include "support/bridge_launcher.hpp"
#include "support/calls.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/server_vendors.hpp"
#include "support/standin_game.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;
using fake::ServerVendors;
using CreateTest = hostkit::Hosting;

// The launcher service on its own loopback server, for one test.
struct CreateService {
    // Declared before env, because env's initialiser reads server.url(); members are built in this
    // order and destroyed in reverse, so the server outlives the variable that points at it.
    fake::Server server;
    hostkit::ScopedEnv env{"QUARVEN_URL_LAUNCHER_SERVICE", server.url()};
};

// A request that passes as it stands. Top-level keys in changes replace the defaults or are added,
// so a case names only what differs: {"port", 1024} keeps the name, loader, version and memory.
Json create_req(Json changes = Json::object()) {
    Json req = {{"name", "My Server"}, {"loader", "vanilla"}, {"mc", "1.21.1"}, {"ramMb", 2048}, {"port", 25565}};
    req.update(changes);
    return req;
}

// Returns once the command has answered, so a test that wants to look at a creation in progress
// has to call this from another thread.
commands::Answer create_call(Json changes = Json::object()) {
    return testkit::call("hosting_create", {{"req", create_req(std::move(changes))}});
}

// Spelled out here instead of taken from hosting, so the tests also pin where the folders lie.
fs::path create_root() {
    return paths::data_dir() / "hosted-servers";
}

// A root that doesn't exist gives an empty list, since the error code overload then yields an end
// iterator instead of throwing. Sorted because a directory is listed in no set order and the tests
// compare whole vectors.
std::vector<std::string> create_folders() {
    std::vector<std::string> out;
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(create_root(), ignored)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
}

// The table is also changed by the thread that runs the creation, so it is read only under its
// lock.
bool create_installing(const std::string& id) {
    auto& i = hosting::installing();
    const std::lock_guard hold(i.lock);
    return i.table.contains(id);
}

// The numbers lie one step outside each range: 511 under 512 MB, 65537 over 64 × 1024 MB, 1023
// under 1024. A name of three spaces counts as no name. These sentences come bare, without the
// "Couldn't create the server: " that failures further in carry.
TEST_F(CreateTest, RefusalsBeforeTheFolderLeaveNothing) {
    const std::pair<Json, std::string> cases[] = {
        {{{"name", "   "}}, "Give the server a name."},
        {{{"ramMb", 511}}, "The memory must be between 512 MB and 64 GB."},
        {{{"ramMb", 65537}}, "The memory must be between 512 MB and 64 GB."},
        {{{"port", 1023}}, "Pick a port from 1024 to 65535."},
    };
    for (const auto& [changes, sentence] : cases)
        EXPECT_EQ(testkit::refusal(create_call(changes)), sentence) << changes.dump();
    EXPECT_TRUE(create_folders().empty());
    // An empty log shows the refusal came before the "Creating hosted server" line that a started
    // creation writes.
    EXPECT_EQ(testkit::log_text(), "");
}

// Follows one creation from start to end. It runs on a second thread and stops at the jar
// download, which lets the test see the state in between; after the release the answer, files,
// log, event and list are checked.
TEST_F(CreateTest, APlainVanillaServerIsInstalledWrittenAndListed) {
    fake::GameVersions games;
    // The server jar waits until the test has seen the installing mark.
    std::promise<void> release;
    // A shared future can be copied into the handler and waited on by more than one request, which
    // a plain future can't.
    auto released = release.get_future().share();
    const auto jar = testkit::read_file(fake::standin_file("fake-server.jar"));
    games.server.on("GET", "/meta/data/server.jar", [released, jar](const fake::Request&) {
        released.wait();
        return Reply::bytes(jar);
    });
    // The id is the name in lower case with a dash for the space, then these digits: "My Server"
    // becomes my-server-00c0de.
    hosting::test_hooks::id_digits = [] { return std::string("00c0de"); };
    const std::string id = "my-server-00c0de";

    // 512 and 1024 are the lowest values accepted, the other side of the 511 and 1023 refused
    // above.
    auto answer = std::async(std::launch::async, [] { return create_call({{"ramMb", 512}, {"port", 1024}}); });
    // Waits at most 500 × 10 ms, about five seconds, for the jar request to arrive. By then the
    // creation is under way and held in the handler.
    for (int i = 0; i < 500 && games.server.count("/meta/data/server.jar") == 0; ++i) std::this_thread::sleep_for(10ms);
    // The checks before set_value must not be ASSERTs: an early return would destroy the async
    // future, whose destructor waits for the creation, which would itself still be waiting for the
    // release.
    EXPECT_TRUE(create_installing(id));
    // No state event goes out while the server is still being made; the single one is looked for
    // further down.
    EXPECT_EQ(shell->events("hosting://state").size(), 0u);
    release.set_value();
    const auto got = answer.get();
    ASSERT_TRUE(got.has_value()) << testkit::refusal(got);
    // The mark must be gone by the time the command answers, not some time later.
    EXPECT_FALSE(create_installing(id));

    EXPECT_EQ((*got)["id"], id);
    EXPECT_EQ((*got)["status"], "stopped");
    // The jar is the one counted download, so its step starts at 0 of 1 and the closing step
    // stands at 1 of 1; the steps before it have nothing to count and report 0 of 0.
    EXPECT_EQ(hostkit::progress_steps(*shell), (hostkit::Steps{{"Getting ready", 0, 0},
                                                 {"Preparing Java (java-runtime-fake)", 0, 0},
                                                 {"Downloading Minecraft server 1.21.1", 0, 1},
                                                 {"Server files ready", 1, 1}}));
    const fs::path folder = hosting::server_dir(id);
    // Without a template the file holds just these two lines, the name as motd and the port from
    // the request.
    EXPECT_EQ(testkit::read_file(folder / "server.properties"), "motd=My Server\nserver-port=1024\n");
    EXPECT_EQ(testkit::read_file(folder / "server.jar"), jar);
    // The marker stands for an unfinished creation, so a finished server must not keep it.
    EXPECT_FALSE(fs::exists(folder / ".quarven-creating"));
    // Kept in a named string because the match results hold iterators into it and m[1] is read
    // further down.
    const std::string record = testkit::read_file(folder / "quarven-server.json");
    const std::regex created(R"("created": (\d+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(record, m, created));
    // The creation time can't be foretold, so its digits are replaced by 0 and the rest of the
    // record is compared byte for byte, key order and indentation included.
    EXPECT_EQ(std::regex_replace(record, created, R"("created": 0)"),
              R"({
  "id": "my-server-00c0de",
  "name": "My Server",
  "loader": "vanilla",
  "mc": "1.21.1",
  "ramMb": 512,
  "port": 1024,
  "created": 0,
  "loaderVersion": null,
  "javaComponent": "java-runtime-fake",
  "launch": [
    "-jar",
    "server.jar",
    "nogui"
  ],
  "template": null,
  "public": false,
  "tunnelId": null,
  "publicAddress": null,
  "extraPorts": [],
  "schedule": {
    "backupHours": 0,
    "keep": 0,
    "restartHour": null
  },
  "lastBackup": 0
})");
    // The record's time is in milliseconds since the epoch. A minute's leeway allows for a slow
    // run but still catches a value in seconds.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(static_cast<double>(std::stoll(m[1].str())), static_cast<double>(now), 60'000.0);

    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Hosted server my-server-00c0de created (vanilla 1.21.1)"), 1u);
    const auto states = shell->events("hosting://state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["id"], id);
    EXPECT_EQ(states[0]["status"], "stopped");
    const auto list = testkit::call("hosting_list");
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["id"], id);
    EXPECT_EQ((*list)[0]["ramMb"], 512);
}

// A template zip with server files, properties and two extra downloads on the service.
struct CreateTemplate {
    // Filled last, in the constructor's body: template.json holds the file server's address and
    // the digest of a_jar, so both must exist before the zip can be packed.
    std::string zip;
    std::string a_jar = "plugin bytes";
    std::string b_txt = "notes";

    // Extra downloads come only over https: a file host of its own.
    fake::Server files{"127.0.0.1", fake::trusted_tls("localhost", testkit::temp_root() / "tls")};

    // The metadata is chosen to clash with other sources: server-port 25566 differs from the
    // request's 25565, "bad key" has a space, and server.properties also comes as a file in the
    // zip. Only a.jar carries a sha512, so b.txt covers a download without a digest.
    explicit CreateTemplate(std::string version = "1.2.0") {
        const Json meta = {{"id", "my-pack"},
                           {"name", "My Pack"},
                           {"version", version},
                           {"mc", "1.21.1"},
                           {"loader", "paper"},
                           {"properties", {{"motd", "Welcome"}, {"server-port", 25566}, {"difficulty", "hard"}, {"bad key", "x"}}},
                           {"downloads",
                            {{{"url", files.url("localhost") + "/files/a.jar"}, {"path", "plugins/a.jar"}, {"sha512", hostkit::digest(net::HashKind::Sha512, a_jar)}},
                             {{"url", files.url("localhost") + "/files/b.txt"}, {"path", "b.txt"}}}}};
        zip = fixtures::zip_bytes({{"template.json", meta.dump()},
                                   {"server/config/x.yml", "x: 1"},
                                   {"server/server.properties", "view-distance=8\n"}});
        files.on("GET", "/files/a.jar", Reply::bytes(a_jar));
        files.on("GET", "/files/b.txt", Reply::bytes(b_txt));
    }

    // One entry of the service's template list. Without a digest the key is left out instead of
    // being null. The version is fixed at 1.2.0, the constructor's default.
    Json listing(std::optional<std::string> sha256) const {
        Json l = {{"id", "my-pack"}, {"name", "My Pack"}, {"version", "1.2.0"}, {"mc", "1.21.1"}, {"loader", "paper"}};
        if (sha256) l["sha256"] = *sha256;
        return l;
    }
};

// The same zip is used once through the service and once from disk, and both must give the same
// server. The first case also sends a loader, a bad version and a file path that doesn't exist,
// which shows that the template's type and version win and that a template id goes before a file.
TEST_F(CreateTest, TemplatesDecideTypeVersionFilesAndProperties) {
    fake::GameVersions games;
    ServerVendors vendors;
    CreateService service;
    CreateTemplate t;
    // The digest is that of the real zip, so the download passes the check that the failure test
    // below makes fail.
    service.server.on("GET", "/v1/server-templates",
                      Reply::json({{"templates", {t.listing(hostkit::digest(net::HashKind::Sha256, t.zip))}}}));
    service.server.on("GET", "/v1/server-templates/my-pack/download", Reply::bytes(t.zip));
    const fs::path on_disk = testkit::temp_root() / "pack.zip";
    testkit::write_file(on_disk, t.zip);

    struct Case {
        std::string what;
        Json changes;
        // Whether the template comes from the service, which adds a download step to the expected
        // progress.
        bool service;
    };
    const Case cases[] = {
        {"service", {{"loader", "vanilla"}, {"mc", "bad"}, {"templateId", "my-pack"}, {"templateFile", "/nowhere.zip"}}, true},
        {"file", {{"templateId", ""}, {"templateFile", on_disk.string()}}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Drops the events of the case before, or its steps would be counted again.
        shell->clear();
        // Both cases use the name "My Server", so each needs its own digits, 000000 and then
        // 000001; a hook that kept giving a taken id would make the second creation fail.
        const std::string digits = fmt::format("00000{}", n++);
        hosting::test_hooks::id_digits = [digits] { return digits; };
        const auto got = create_call(c.changes);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << testkit::refusal(got);
        const std::string id = (*got)["id"];
        const fs::path folder = hosting::server_dir(id);
        EXPECT_EQ((*got)["loader"], "paper") << c.what;
        EXPECT_EQ((*got)["mc"], "1.21.1") << c.what;
        EXPECT_EQ((*got)["template"], (Json{{"id", "my-pack"}, {"name", "My Pack"}, {"version", "1.2.0"}})) << c.what;
        // The zip's own line stays first, then come the template's properties in key order. The
        // port is the request's 25565, not the template's 25566, motd is the template's and not
        // the server's name, and "bad key" is dropped.
        EXPECT_EQ(testkit::read_file(folder / "server.properties"),
                  "view-distance=8\ndifficulty=hard\nmotd=Welcome\nserver-port=25565\n")
            << c.what;
        EXPECT_EQ(testkit::read_file(folder / "config/x.yml"), "x: 1") << c.what;
        EXPECT_EQ(testkit::read_file(folder / "plugins/a.jar"), t.a_jar) << c.what;
        EXPECT_EQ(testkit::read_file(folder / "b.txt"), t.b_txt) << c.what;
        EXPECT_EQ(testkit::read_file(folder / "server.jar"), vendors.jar()) << c.what;
        // The working copy of the zip must not stay among the server's files.
        EXPECT_FALSE(fs::exists(folder / ".template.zip")) << c.what;
        // The steps also pin the order of work: server jar first, then the template's files, then
        // its extra downloads, counted 0 of 2 and 1 of 2.
        hostkit::Steps expected{{"Getting ready", 0, 0}};
        if (c.service) expected.emplace_back("Downloading the template", 0, 1);
        expected.insert(expected.end(), {{"Preparing Java (java-runtime-fake)", 0, 0},
                                         {"Downloading Paper 1.21.1", 0, 1},
                                         {"Server files ready", 1, 1},
                                         {"Copying the template files", 0, 1},
                                         {"Downloading a.jar", 0, 2},
                                         {"Downloading b.txt", 1, 2}});
        EXPECT_EQ(hostkit::progress_steps(*shell), expected) << c.what;
    }
    // A zip the player picked is only read; it must still be there, unchanged.
    EXPECT_EQ(testkit::read_file(on_disk), t.zip);

    // An empty template id and no file make a plain server.
    hosting::test_hooks::id_digits = [] { return std::string("0000ff"); };
    const auto plain = create_call({{"templateId", ""}, {"templateFile", nullptr}});
    ASSERT_TRUE(plain.has_value()) << testkit::refusal(plain);
    EXPECT_EQ((*plain)["loader"], "vanilla");
    EXPECT_TRUE((*plain)["template"].is_null());
}

// Each request here gets past the first checks and then fails at a different point. Whatever the
// point, the folder, the installing mark and the state event must all be absent afterwards.
TEST_F(CreateTest, FailuresAnswerTheChainAndLeaveNoFolder) {
    fake::GameVersions games;
    ServerVendors vendors;
    CreateService service;
    CreateTemplate t;
    // Sixty-four letters a have the form of a SHA-256 digest but don't match the zip, so the
    // download works and the check after it fails.
    service.server.on("GET", "/v1/server-templates", Reply::json({{"templates", {t.listing(std::string(64, 'a'))}}}));
    service.server.on("GET", "/v1/server-templates/my-pack/download", Reply::bytes(t.zip));
    vendors.server.on("GET", ServerVendors::paper_build_path("1.21.1"), Reply::status_only(404));

    // "My_Pack" is refused for its form, while "gone" is a well-formed id that the list doesn't
    // hold, hence two different sentences.
    const std::pair<Json, std::string> cases[] = {
        {{{"templateId", "My_Pack"}}, "Couldn't create the server: Unknown template."},
        {{{"templateId", "gone"}}, "Couldn't create the server: That template isn't on the Quarven website anymore."},
        {{{"mc", "1.21-rc1"}}, "Couldn't create the server: Pick a Minecraft version."},
        {{{"loader", "forge"}}, "Couldn't create the server: Unknown server type."},
    };
    for (const auto& [changes, sentence] : cases) EXPECT_EQ(testkit::refusal(create_call(changes)), sentence) << changes.dump();

    // Only the beginning is compared here, since the rest is the wording of the underlying error.
    const std::string wrong_sha = testkit::refusal(create_call({{"templateId", "my-pack"}}));
    EXPECT_TRUE(wrong_sha.starts_with("Couldn't create the server: ")) << wrong_sha;
    const std::string paper = testkit::refusal(create_call({{"loader", "paper"}}));
    EXPECT_TRUE(paper.starts_with("Couldn't create the server: Paper isn't available for Minecraft 1.21.1: ")) << paper;

    EXPECT_TRUE(create_folders().empty());
    {
        auto& i = hosting::installing();
        const std::lock_guard hold(i.lock);
        EXPECT_TRUE(i.table.empty());
    }
    const std::string log = testkit::log_text();
    // Four cases from the table, the wrong digest and the missing Paper build make six attempts,
    // each logged once at its start.
    EXPECT_EQ(testkit::count_of(log, "Creating hosted server my-server-"), 6u) << log;
    // The log must hold the same reason the page got, without the prefix in front.
    EXPECT_NE(log.find(paper.substr(std::string("Couldn't create the server: ").size())), std::string::npos) << log;
    EXPECT_EQ(shell->events("hosting://state").size(), 0u);
}

// The system's words of a failed file write stay in the log; the page gets them in plain words.
TEST_F(CreateTest, AFailedFileWriteIsToldInWordsAPlayerUnderstands) {
    fake::GameVersions games;
    ServerVendors vendors;
    CreateTemplate t;
    // The zip brings notes as a plain file, and the download wants to go to notes/x.txt. Template
    // files are copied before the downloads, so the folder can't be made by then. Only t's file
    // server is used here, not its zip.
    const Json meta = {{"id", "my-pack"},
                       {"name", "My Pack"},
                       {"version", "1.0.0"},
                       {"mc", "1.21.1"},
                       {"loader", "paper"},
                       {"downloads", {{{"url", t.files.url("localhost") + "/files/b.txt"}, {"path", "notes/x.txt"}}}}};
    const fs::path zip = testkit::temp_root() / "blocked.zip";
    testkit::write_file(zip, fixtures::zip_bytes({{"template.json", meta.dump()}, {"server/notes", "a file, not a folder"}}));
    EXPECT_EQ(testkit::refusal(create_call({{"templateId", ""}, {"templateFile", zip.string()}})),
              "Couldn't create the server: Couldn't save notes/x.txt: A file is where a folder should be");
    EXPECT_NE(testkit::log_text().find("Not a directory"), std::string::npos);
    EXPECT_TRUE(create_folders().empty());
}

TEST_F(CreateTest, AnIdThatExistsIsDrawnAgainAndTheServerLeftAlone) {
    fake::GameVersions games;
    hostkit::add_server("my-server-aaaaaa");
    testkit::write_file(hosting::server_dir("my-server-aaaaaa") / "server.properties", "motd=Old\n");
    const std::string before = testkit::read_file(hosting::server_dir("my-server-aaaaaa") / "quarven-server.json");
    int draws = 0;
    // The first two draws give the taken id and the third a free one, so the creation has to ask
    // again twice.
    hosting::test_hooks::id_digits = [&draws] { return std::string(++draws < 3 ? "aaaaaa" : "bbbbbb"); };

    const auto got = create_call();
    ASSERT_TRUE(got.has_value()) << testkit::refusal(got);
    EXPECT_EQ((*got)["id"], "my-server-bbbbbb");
    EXPECT_EQ(testkit::read_file(hosting::server_dir("my-server-aaaaaa") / "quarven-server.json"), before);
    EXPECT_EQ(testkit::read_file(hosting::server_dir("my-server-aaaaaa") / "server.properties"), "motd=Old\n");
    EXPECT_EQ(create_folders(), (std::vector<std::string>{"my-server-aaaaaa", "my-server-bbbbbb"}));

    // Five clashes in a row: no folder is taken.
    hosting::test_hooks::id_digits = [] { return std::string("aaaaaa"); };
    EXPECT_EQ(testkit::refusal(create_call()), "Couldn't create the server folder.");
    EXPECT_EQ(testkit::read_file(hosting::server_dir("my-server-aaaaaa") / "quarven-server.json"), before);
}

// Four folders cover the cases: a marker with no record is removed, a marker beside a good record
// loses just the marker, a marker beside an unreadable record is left wholly alone, and a server
// without a marker isn't touched.
TEST_F(CreateTest, TheStartUpSweepRemovesOnlyUnfinishedCreations) {
    const auto marker = [](const std::string& id) { testkit::write_file(hosting::server_dir(id) / ".quarven-creating", ""); };
    marker("killed");
    testkit::write_file(hosting::server_dir("killed") / "server.jar", "jar");
    hostkit::add_server("finished");
    marker("finished");
    hostkit::write_record("damaged", "{not json");
    marker("damaged");
    hostkit::add_server("plain");

    hosting::sweep_unfinished();
    EXPECT_EQ(create_folders(), (std::vector<std::string>{"damaged", "finished", "plain"}));
    EXPECT_FALSE(fs::exists(hosting::server_dir("finished") / ".quarven-creating"));
    EXPECT_EQ(testkit::read_file(hosting::server_dir("damaged") / "quarven-server.json"), "{not json");
    EXPECT_TRUE(fs::exists(hosting::server_dir("damaged") / ".quarven-creating"));
    // "damaged" keeps its folder but isn't listed, because its record can't be read.
    std::vector<std::string> listed;
    for (const auto& c : hosting::all_configs()) listed.push_back(c.id);
    std::ranges::sort(listed);
    EXPECT_EQ(listed, (std::vector<std::string>{"finished", "plain"}));
}

// --- A launcher killed while it creates a server, then started again

TEST_F(CreateTest, ALauncherKilledWhileCreatingLeavesNoFolderAfterTheNextStart) {
    fake::GameVersions games;
    // The server jar is held until the launcher has been killed.
    auto open = std::make_shared<std::atomic<bool>>(false);
    games.server.on("GET", "/meta/data/server.jar", [open](const fake::Request&) {
        testkit::eventually([&] { return open->load(); }, 30s);
        return Reply::bytes("jar");
    });
    hostkit::add_server("finished");
    hostkit::write_record("damaged", "{not json");

    Json listed_before;
    {
        // In a scope of its own, so the first launcher is gone before the second one starts on the
        // same data folder.
        testkit::BridgeLauncher first(QUARVEN_LAUNCHER_EXE);
        listed_before = first.call("hosting_list", Json::object());
        ASSERT_EQ(listed_before["ok"].size(), 1u) << listed_before.dump();
        auto call = first.start("hosting_create", {{"req", create_req()}});
        // The result is kept and asserted only after the kill and the release, so a failure here
        // doesn't return with the launcher running and the jar request still held.
        const bool held = testkit::eventually([&] { return games.server.count("/meta/data/server.jar") > 0; }, 30s);
        // SIGKILL can't be caught, so the launcher gets no chance to tidy up. Its end is awaited
        // before the jar is released, or it might still finish the creation.
        first.process.signal(SIGKILL);
        first.process.wait(10s);
        open->store(true);
        call.wait();
        ASSERT_TRUE(held) << first.process.err();
    }
    // The launcher is another process and doesn't see this test's id hook, so the folder is found
    // by its marker and only the start of its name is known.
    std::vector<std::string> killed;
    for (const auto& name : create_folders())
        if (fs::exists(create_root() / name / ".quarven-creating")) killed.push_back(name);
    ASSERT_EQ(killed.size(), 1u) << "the killed creation left its marked folder";
    EXPECT_TRUE(killed.front().starts_with("my-server-")) << killed.front();
    testkit::write_file(hosting::server_dir("finished") / ".quarven-creating", "");

    testkit::BridgeLauncher second(QUARVEN_LAUNCHER_EXE);
    // The whole answer must equal the one from before the creation: the half-made server doesn't
    // show up and the finished one is unchanged.
    EXPECT_EQ(second.call("hosting_list", Json::object()), listed_before);
    EXPECT_EQ(create_folders(), (std::vector<std::string>{"damaged", "finished"}));
    EXPECT_FALSE(fs::exists(hosting::server_dir("finished") / ".quarven-creating"));
    EXPECT_EQ(testkit::read_file(hosting::server_dir("damaged") / "quarven-server.json"), "{not json");
    // Unlike the kill above, SIGTERM must lead to an orderly exit with code 0.
    second.process.signal(SIGTERM);
    EXPECT_EQ(second.process.wait(10s), 0);
}

}  // namespace
