/*
 * Covers the update of a hosted server's template against a loopback service that plays the
 * launcher website. A test stores a server with update_record, publishes a listing and usually a
 * zip through UpdateService, and calls update_template. It then checks the outcome in the places
 * an update can touch: the record, the server's files, the log and the console lines. The service
 * must be alive before update_template runs, since it redirects the service address through an
 * environment variable.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_kit.hpp"
#include "hosting/hosting_templates.hpp"
#include "net/net_hash.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;
using UpdateTest = hostkit::Hosting;

constexpr const char* UPDATE_LIST = "/v1/server-templates";
constexpr const char* UPDATE_ZIP = "/v1/server-templates/my-pack/download";

// The launcher service on a loopback server, for one test.
class UpdateService {
public:
    fake::Server server;
    // Declared after server because its value comes from server.url(); members are initialised in
    // the order of declaration. On destruction the variable is therefore dealt with before the
    // server goes.
    hostkit::ScopedEnv env{"QUARVEN_URL_LAUNCHER_SERVICE", server.url()};

    void list(const std::string& version, const std::string& mc = "1.21.1", const std::string& loader = "paper",
              std::optional<std::string> sha256 = std::nullopt) {
        Json l = {{"id", "my-pack"}, {"name", "My Pack"}, {"version", version}, {"mc", mc}, {"loader", loader}};
        if (sha256) l["sha256"] = *sha256;
        // Another template at 9.0.0 comes first in the list, so code that took the first entry or
        // the highest version instead of matching the id would be caught. The sha256 key is absent
        // unless a test passes one.
        server.on("GET", UPDATE_LIST, Reply::json({{"templates", {{{"id", "other"}, {"name", "O"}, {"version", "9.0.0"}, {"mc", mc}, {"loader", loader}}, l}}}));
    }
};

std::string update_zip(const std::string& id, const std::string& version) {
    // The name differs from the listing's "My Pack", which lets a test tell whether the record was
    // filled from the zip or from the listing.
    const Json meta = {{"id", id}, {"name", "My Pack 2"}, {"version", version}, {"mc", "1.21.1"}, {"loader", "paper"}};
    return fixtures::zip_bytes({{"template.json", meta.dump()}, {"server/server.jar", "new jar"}, {"server/config/new.yml", "n: 1"},
                                {"server/server.properties", "motd=Template\n"}});
}

hosting::ServerConfig update_record(bool with_template = true) {
    hosting::ServerConfig r;
    r.id = "srv";
    r.name = "S";
    r.loader = "paper";
    r.mc = "1.21.1";
    r.ramMb = 3072;
    r.port = 25570;
    r.launch = {"-jar", "server.jar", "nogui"};
    if (with_template) r.templ = hosting::TemplateRef{"my-pack", "My Pack", "1.9.9"};
    // The folder has to exist before save_config, which fails without it. The old jar and the
    // changed motd are there to show later what an update replaces and what it keeps.
    fs::create_directories(hosting::server_dir(r.id));
    testkit::write_file(hosting::server_dir(r.id) / "server.jar", "old jar");
    testkit::write_file(hosting::server_dir(r.id) / "server.properties", "motd=Mine\n");
    hosting::save_config(r);
    return r;
}

std::vector<std::string> update_console() {
    auto& c = hosting::consoles();
    // The console table is shared with other threads, so the lines are copied out under its lock.
    // find is used because operator[] would add an entry just by looking.
    const std::lock_guard hold(c.lock);
    const auto it = c.table.find("srv");
    return it == c.table.end() ? std::vector<std::string>{} : std::vector<std::string>(it->second.begin(), it->second.end());
}

TEST_F(UpdateTest, NothingChangesUnlessANewerListingFitsTheServer) {
    UpdateService service;
    // A server that wasn't made from a template ends the update before any request goes out.
    EXPECT_EQ(hosting::update_template(update_record(false)), std::nullopt);
    EXPECT_EQ(service.server.count(), 0u);

    const auto record = update_record();
    const std::string stored = testkit::read_file(hosting::server_dir("srv") / "quarven-server.json");
    struct Case {
        std::string version, mc, loader;
        bool needs_line;
    };
    // The stored version is 1.9.9. 1.10.0 is newer because the parts are compared as numbers,
    // although as text it would sort lower; "beta" has no number and never counts as newer. A log
    // line is expected just for a newer version whose loader or Minecraft version doesn't match.
    const Case cases[] = {
        {"1.9.9", "1.21.1", "paper", false},
        {"beta", "1.21.1", "paper", false},
        {"1.9.9", "1.20.4", "paper", false},  // the version test comes first
        {"1.10.0", "1.20.4", "paper", true},
        {"1.10.0", "1.21.1", "fabric", true},
    };
    for (const auto& c : cases) {
        service.list(c.version, c.mc, c.loader);
        const std::string before = testkit::log_text();
        EXPECT_EQ(hosting::update_template(record), std::nullopt) << c.version << " " << c.mc << " " << c.loader;
        // Cuts off the text logged before the call, so that lines from earlier cases can't satisfy
        // this one.
        const std::string added = testkit::log_text().substr(before.size());
        if (c.needs_line)
            EXPECT_NE(added.find(fmt::format("Hosted server srv: template my-pack 1.10.0 needs {} {}, so it stays on 1.9.9", c.loader, c.mc)),
                      std::string::npos)
                << added;
        else EXPECT_EQ(added, "") << c.version << " " << c.mc;
    }
    EXPECT_EQ(service.server.count(UPDATE_ZIP), 0u);
    EXPECT_EQ(testkit::read_file(hosting::server_dir("srv") / "quarven-server.json"), stored);
    EXPECT_TRUE(update_console().empty());
}

TEST_F(UpdateTest, AZipOfAnotherTemplateIsRefusedAndRemoved) {
    UpdateService service;
    const auto record = update_record();
    service.list("1.10.0");
    // The first zip has the wrong id. The second has the right one but is 1.9.8, older than the
    // 1.9.9 already recorded, even though the listing promised 1.10.0.
    for (const auto& zip : {update_zip("not-mine", "1.10.0"), update_zip("my-pack", "1.9.8")}) {
        service.server.on("GET", UPDATE_ZIP, Reply::bytes(zip));
        EXPECT_EQ(testkit::chain_of([&] { hosting::update_template(record); }), "the website sent a different template");
        EXPECT_FALSE(fs::exists(hosting::server_dir("srv") / ".template.zip"));
    }
    // Id and version are right this time, so the listed checksum, which doesn't match the zip, is
    // what makes the update fail.
    service.list("1.10.0", "1.21.1", "paper", std::string(64, 'a'));
    service.server.on("GET", UPDATE_ZIP, Reply::bytes(update_zip("my-pack", "1.10.0")));
    EXPECT_NE(testkit::chain_of([&] { hosting::update_template(record); }), "no failure");
    EXPECT_FALSE(fs::exists(hosting::server_dir("srv") / ".template.zip"));
    // The failures above came before any template file was laid over the server, so jar and record
    // are still the old ones.
    EXPECT_EQ(testkit::read_file(hosting::server_dir("srv") / "server.jar"), "old jar");
    EXPECT_EQ(hosting::load_config("srv")->templ->version, "1.9.9");
}

TEST_F(UpdateTest, ANewerTemplateIsLaidOverAndOnlyTheTemplateRecorded) {
    UpdateService service;
    auto record = update_record();
    // The zip says 1.10.1 while the listing says 1.10.0. This is accepted, and the record takes
    // version and name from the zip.
    const std::string zip = update_zip("my-pack", "1.10.1");
    service.list("1.10.0", "1.21.1", "paper", hostkit::digest(net::HashKind::Sha256, zip));
    service.server.on("GET", UPDATE_ZIP, Reply::bytes(zip));
    // A rename made while the start runs survives the update.
    hosting::update_config("srv", [](hosting::ServerConfig& c) { c.name = "Renamed"; });

    // record was read before the rename and still has the name "S". Saving it back whole would
    // undo the rename, so the update must change the stored record instead.
    const auto updated = hosting::update_template(record);
    ASSERT_TRUE(updated.has_value());
    const auto saved = hosting::load_config("srv");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->templ->version, "1.10.1");
    EXPECT_EQ(saved->templ->name, "My Pack 2");
    EXPECT_EQ(saved->name, "Renamed");
    EXPECT_EQ(saved->launch, record.launch);
    EXPECT_EQ(saved->ramMb, 3072u);
    EXPECT_EQ(saved->port, 25570);
    // The caller goes on with the returned config, so it must equal what was saved, rename
    // included.
    EXPECT_EQ(Json(*updated), Json(*saved));
    const fs::path folder = hosting::server_dir("srv");
    EXPECT_EQ(testkit::read_file(folder / "server.jar"), "new jar");
    EXPECT_EQ(testkit::read_file(folder / "config/new.yml"), "n: 1");
    EXPECT_EQ(testkit::read_file(folder / "server.properties"), "motd=Mine\n");
    EXPECT_FALSE(fs::exists(folder / ".template.zip"));
    // The first line is written before the download and can name only the listed version; the
    // second gives the version found in the zip.
    EXPECT_EQ(update_console(), (std::vector<std::string>{"[Quarven Launcher] Updating My Pack 1.9.9 to 1.10.0",
                                                          "[Quarven Launcher] Updated to 1.10.1"}));
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Hosted server srv updated to template my-pack 1.10.1"), 1u);
}

TEST_F(UpdateTest, AServiceThatDoesNotAnswerFailsWithinTheLimit) {
    UpdateService service;
    service.server.on("GET", UPDATE_LIST, Reply::json({{"templates", Json::array()}}).delay(5000ms));
    const auto record = update_record();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(testkit::chain_of([&] { hosting::update_template(record, 200ms); }), "no failure");
    // The bound lies well above the 200 ms limit but below the 5 s delay, so waiting for the reply
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
