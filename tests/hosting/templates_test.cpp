/*
 * Tests the template code from the zip to the server folder: reading and checking template.json,
 * listing templates from the service, comparing versions, extracting, laying files over a server
 * and downloading extra files. Most tests build a small zip with templates_meta and templates_zip,
 * run one hosting function or command on it, and compare messages or the resulting tree. The two
 * TemplatesRules tests check pure functions and need no fixture. Network tests use loopback
 * servers, which must be running before the address or the name lookup is pointed at them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "hosting/hosting_kit.hpp"
#include "hosting/hosting_templates.hpp"
#include "net/net_client.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "support/calls.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fake::Reply;
using TemplatesTest = hostkit::Hosting;

// Starts from valid metadata and applies the changes on top, so a case names only what it breaks.
// Null removes a key: {"name", null} gives metadata without a name. For description and downloads
// the null is stored instead, because there a null value is itself a case to test.
Json templates_meta(Json changes = Json::object()) {
    Json meta = {{"id", "my-pack"}, {"name", "My Pack"}, {"version", "1.0.0"}, {"mc", "1.21.1"}, {"loader", "paper"}};
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null() && key != "description" && key != "downloads") meta.erase(key);
        else meta[key] = value;
    }
    return meta;
}

fs::path templates_zip(const fixtures::ZipEntries& entries, const std::string& name = "t.zip") {
    // Calls without a name share one path, so a zip has to be used before the next one is made.
    const auto path = testkit::temp_root() / "zips" / name;
    fixtures::write_zip(path, entries);
    return path;
}

// Every file and folder below root, as "rel" and "rel/" for folders.
std::set<std::string> templates_tree(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.insert(fs::relative(e.path(), root).generic_string() + (e.is_directory() ? "/" : ""));
    return out;
}

TEST_F(TemplatesTest, ReadingATemplateChecksEachStepInOrder) {
    struct Case {
        std::string what;
        fixtures::ZipEntries entries;
        std::string chain;  // a text ending in "..." is a prefix
    };
    // Wraps changed metadata as the only entry of a zip. The doubled key and the broken UTF-8 are
    // written as raw text instead, since a Json object can't hold a key twice.
    const auto with = [](Json changes) { return fixtures::ZipEntries{{"template.json", templates_meta(std::move(changes)).dump()}}; };
    const Case cases[] = {
        {"template.json in a folder", {{"pack/template.json", templates_meta().dump()}},
         "That zip has no template.json, so it isn't a server template."},
        {"2 MiB of template.json", {{"template.json", "{\"id\":\"" + std::string(2 << 20, 'a') + "\"}"}},
         "The template.json in that zip can't be read: ..."},
        {"bad UTF-8", {{"template.json", "{\"id\":\"\xff\"}"}}, "stream did not contain valid UTF-8"},
        {"no name", with({{"name", nullptr}}), "The template.json in that zip can't be read: missing field `name`"},
        {"a null description", with({{"description", nullptr}}), "The template.json in that zip can't be read: ..."},
        {"a key twice", {{"template.json", R"({"id":"ab","id":"ab","name":"n","version":"1","mc":"1","loader":"paper"})"}},
         "The template.json in that zip can't be read: duplicate field `id`"},
        {"not an object", {{"template.json", "[1]"}},
         "The template.json in that zip can't be read: invalid type: sequence, expected struct TemplateMeta"},
        {"bad id before the loader", with({{"id", "My Pack"}, {"loader", "forge"}, {"mc", ""}}), "The template has an invalid id."},
        {"unknown loader", with({{"loader", "forge"}}), "The template needs a server type the launcher doesn't know (forge)."},
        {"empty mc", with({{"mc", ""}}), "The template has an invalid Minecraft version."},
        {"pre-release mc", with({{"mc", "1.21-pre1"}}), "The template has an invalid Minecraft version."},
        {"snapshot mc", with({{"mc", "24w14a"}}), "The template has an invalid Minecraft version."},
        {"http download", with({{"downloads", {{{"url", "http://x/a.jar"}, {"path", "a.jar"}}}}}), "A template download isn't https."},
        {"HTTPS in capitals", with({{"downloads", {{{"url", "HTTPS://x/a.jar"}, {"path", "a.jar"}}}}}),
         "A template download isn't https."},
    };
    for (const auto& c : cases) {
        const auto zip = templates_zip(c.entries);
        const std::string got = testkit::chain_of([&] { hosting::read_template(zip); });
        // Takes the three dots off and compares the rest as a prefix, for messages that end in the
        // parser's own words.
        if (c.chain.ends_with("...")) EXPECT_TRUE(got.starts_with(c.chain.substr(0, c.chain.size() - 3))) << c.what << ": " << got;
        else EXPECT_EQ(got, c.chain) << c.what;
    }
    // The url is a proper https one, so the path alone causes the refusal. The list covers
    // climbing out, absolute paths, a ".." in the middle, a colon, and paths that name nothing.
    for (const std::string path : {"../x", "/etc/x", "a/../b", "C:x", ".", ""}) {
        const auto zip = templates_zip(with({{"downloads", {{{"url", "https://x/a.jar"}, {"path", path}}}}}));
        EXPECT_EQ(testkit::chain_of([&] { hosting::read_template(zip); }), "A template download has an invalid path.") << path;
    }
    // A file that can't be opened and a file that isn't a zip give different messages, each
    // followed by a detail that isn't compared.
    EXPECT_TRUE(testkit::chain_of([&] { hosting::read_template(testkit::temp_root() / "missing.zip"); })
                    .starts_with("Couldn't open the template file: "));
    testkit::write_file(testkit::temp_root() / "plain.zip", "not a zip");
    EXPECT_TRUE(testkit::chain_of([&] { hosting::read_template(testkit::temp_root() / "plain.zip"); })
                    .starts_with("That file isn't a template zip: "));
}

TEST_F(TemplatesTest, InspectAnswersTheDescriptionWithEveryKeyInOrder) {
    // The answer is compared as text, so key order counts. Optional keys that were left out come
    // back as null, the description as an empty text, and the properties sorted: difficulty stands
    // before motd although it was given second.
    const auto zip = templates_zip({{"template.json", templates_meta({{"downloads", {{{"url", "https://x/a.jar"}, {"path", "./mods//a\\b.jar"}}}},
                                                                     {"properties", {{"motd", "Hi"}, {"difficulty", 2}}}})
                                                          .dump()},
                                    {"server/plugins/a.jar", "jar"}});
    const auto answer = testkit::call("hosting_template_inspect", {{"path", zip.string()}});
    ASSERT_TRUE(answer.has_value()) << testkit::refusal(answer);
    EXPECT_EQ((*answer).dump(),
              R"({"id":"my-pack","name":"My Pack","version":"1.0.0","description":"","mc":"1.21.1","loader":"paper",)"
              R"("java":null,"minRamMb":null,"recommendedRamMb":null,)"
              R"("downloads":[{"url":"https://x/a.jar","path":"./mods//a\\b.jar","sha512":null}],)"
              R"("properties":{"difficulty":2,"motd":"Hi"}})");
    // The inspect answer repeats the download path as written; only safe_rel tidies it. The
    // leading "./" and the doubled slash go, while the backslash stays, being an ordinary
    // character in a file name here.
    EXPECT_EQ(hosting::safe_rel("./mods//a\\b.jar"), fs::path("mods/a\\b.jar"));

    // A folder whose name ends in .zip is treated like a missing file. The command reports both
    // with a sentence of its own, not with the "Couldn't open" text that read_template gives for a
    // missing path.
    fs::create_directories(testkit::temp_root() / "folder.zip");
    for (const auto& path : {testkit::temp_root() / "folder.zip", testkit::temp_root() / "gone.zip"})
        EXPECT_EQ(testkit::refusal(testkit::call("hosting_template_inspect", {{"path", path.string()}})), "That file isn't there anymore.");
    testkit::write_file(testkit::temp_root() / "plain.zip", "not a zip");
    EXPECT_TRUE(testkit::refusal(testkit::call("hosting_template_inspect", {{"path", (testkit::temp_root() / "plain.zip").string()}}))
                    .starts_with("That file isn't a template zip: "));
}

TEST_F(TemplatesTest, TheListKeepsKnownIdsAndLoadersAndFailsWithOneSentence) {
    fake::Server service;
    hostkit::ScopedEnv env("QUARVEN_URL_LAUNCHER_SERVICE", service.url());
    const auto listing = [](std::string id, std::string loader, std::string mc = "1.21.1") {
        return Json{{"id", id}, {"name", "N"}, {"version", "1"}, {"mc", mc}, {"loader", loader}};
    };
    Json templates = Json::array();
    // Two ids of this row are kept: "ab", of two characters, and "a-1-", as a hyphen at the end is
    // allowed. One character, 41 characters, a capital and an underscore are each dropped.
    for (const std::string& id : std::vector<std::string>{"ab", "a-1-", "a", std::string(41, 'a'), "My-pack", "pack_1"}) templates.push_back(listing(id, "paper"));
    // Loader names are matched exactly, so "Paper" is dropped just like the unknown "forge".
    templates.push_back(listing("cap", "Paper"));
    templates.push_back(listing("forge", "forge"));
    // The list doesn't check the Minecraft version. This snapshot stays in it, although
    // read_template refuses such a version in a zip.
    templates.push_back(listing("snap", "fabric", "24w14a"));
    Json full = listing("full", "neoforge");
    full.update(Json{{"description", "D"}, {"java", 21}, {"size", 5}, {"sha256", "ab"}, {"updated", {{"at", 1}}}});
    templates.push_back(full);
    // Replies are given in turn: the first request gets the 503, the second the list.
    service.on("GET", "/v1/server-templates", {Reply::status_only(503), Reply::json({{"templates", templates}})});

    const auto answer = testkit::call("hosting_templates");
    ASSERT_TRUE(answer.has_value()) << testkit::refusal(answer);
    std::vector<std::string> ids;
    for (const auto& t : (*answer)) ids.push_back(t["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"ab", "a-1-", "snap", "full"}));
    EXPECT_EQ((*answer)[0].dump(),
              R"({"id":"ab","name":"N","version":"1","description":"","mc":"1.21.1","loader":"paper","java":null,)"
              R"("minRamMb":null,"recommendedRamMb":null,"size":null,"sha256":null,"updated":null})");
    // updated is handed on as the service sent it, even when it is an object.
    EXPECT_EQ((*answer)[3]["updated"], (Json{{"at", 1}}));
    EXPECT_EQ(service.count("/v1/server-templates"), 2u) << "a 503 earns the second attempt";

    // An answer without the templates key counts as an empty list and not as a failure.
    service.on("GET", "/v1/server-templates", Reply::json(Json::object()));
    EXPECT_EQ(*testkit::call("hosting_templates"), Json::array());

    // Unknown ids and loaders are dropped one by one, but an entry that lacks a required field
    // fails the whole list. The user gets the one general sentence; the address and the missing
    // field go to the log.
    Json nameless = listing("ab", "paper");
    nameless.erase("name");
    service.on("GET", "/v1/server-templates", Reply::json({{"templates", {nameless}}}));
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_templates")), "Couldn't load the server templates from the Quarven website.");
    EXPECT_NE(testkit::log_text().find("hosting_templates: Unexpected answer from " + service.url_of("/v1/server-templates") +
                                       ": missing field `name`"),
              std::string::npos)
        << testkit::log_text();
}

TEST(TemplatesRules, VersionsCompareByTheirFirstThreeNumbers) {
    // A missing third number ranks below a present one, so 1.2.0 is newer than 1.2 but not the
    // reverse. Text after the third number gives no advantage, and a leading plus is accepted. If
    // either side can't be read as numbers the answer is false, which also holds for
    // 18446744073709551616, one more than 64 bits can hold.
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"1.10.0", "1.9.9", true}, {"2.0", "1.9.9", true},   {"1.2.0", "1.2", true},       {"1.2", "1.2.0", false},
        {"1.2.3-beta", "1.2.3", false}, {"1.2.3.4", "1.2.3", false}, {"+1.2.4", "1.2.3", true}, {"1.2.3", "1.2.3", false},
        {"beta", "1.0", false}, {"1.0", "beta", false},      {"1..2", "1.0", false},       {"1.0", "1..2", false},
        {"", "1.0", false},     {"1.0", "", false},          {"18446744073709551616", "1", false},
    };
    for (const auto& [a, b, newer] : cases) EXPECT_EQ(hosting::template_newer(a, b), newer) << a << " vs " << b;
}

TEST(TemplatesRules, SafeRelKeepsPlainComponentsOnly) {
    // Single dots, doubled slashes and a slash at the end are dropped. If nothing remains, as with
    // "." or "./", the result is empty, so a caller never gets a path that means the folder
    // itself.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"./mods//a.jar", "mods/a.jar"}, {"a/b/", "a/b"},  {"a\\b", "a\\b"}, {"../x", std::nullopt},
        {"/etc/x", std::nullopt},        {"a/../b", std::nullopt}, {"C:x", std::nullopt}, {".", std::nullopt},
        {"", std::nullopt},              {"./", std::nullopt},
    };
    for (const auto& [in, out] : cases) {
        const auto got = hosting::safe_rel(in);
        // Turns the optional path into an optional text with forward slashes, so a refusal and a
        // result can be compared with the same column.
        EXPECT_EQ(got ? std::optional(got->generic_string()) : std::nullopt, out) << in;
    }
}

TEST_F(TemplatesTest, ExtractionWritesOnlyPlainFilesBelowServer) {
    // Only names that start with exactly "server/" are taken, with that prefix removed, so
    // "serverdata/x" and "./server/x" are left out. Below it, names with "..", a colon or a
    // backslash are skipped, and so is eula.txt. Skipped entries don't stop the extraction: the
    // good ones that follow still arrive.
    const auto zip = templates_zip({
        {"template.json", "{}"},
        {"server/", ""},
        {"server", "a file named server"},
        {"serverdata/x", "x"},
        {"./server/x", "x"},
        {"server/../x", "x"},
        {"server/a:b", "x"},
        {"server/a\\b", "x"},
        {"server/eula.txt", "eula=true"},
        {"server/link", "/etc/passwd"},
        {"server/world/level.dat", "level"},
        {"server/config/", ""},
        {"server/plugins/a.jar", "jar"},
    });
    // Marks the entry as a symbolic link in its Unix mode; its content would then be the link's
    // target. Extraction leaves such entries out, as the tree below shows.
    fixtures::set_unix_mode(zip, "server/link", 0120777);
    const auto dest = testkit::temp_root() / "dest";
    hosting::extract_template(zip, dest);
    // The whole tree is compared, so anything written by mistake fails the test. config/ appears
    // although it is empty, because its folder entry is extracted too.
    EXPECT_EQ(templates_tree(dest), (std::set<std::string>{"world/", "world/level.dat", "config/", "plugins/", "plugins/a.jar"}));
    EXPECT_EQ(testkit::read_file(dest / "world/level.dat"), "level");
}

TEST_F(TemplatesTest, ExtractionFailsOnReachingItsLimit) {
    // The sizes add up across files: 10 + 6 = 16 bytes. A limit of 16 is reached and fails, while
    // 17 leaves one byte and passes.
    const auto zip = templates_zip({{"server/a", std::string(10, 'a')}, {"server/b", std::string(6, 'b')}});
    EXPECT_EQ(testkit::failure_of([&] { hosting::extract_template(zip, testkit::temp_root() / "at", 16); }), "The template is too large.");
    EXPECT_EQ(testkit::failure_of([&] { hosting::extract_template(zip, testkit::temp_root() / "below", 17); }), "no failure");
    EXPECT_EQ(testkit::read_file(testkit::temp_root() / "below/b"), "bbbbbb");
}

TEST_F(TemplatesTest, ApplyReplacesJarsAddsWhatIsMissingAndKeepsTheRest) {
    const auto server = testkit::temp_root() / "srv";
    // Sets up one file for each rule: files the zip doesn't have, a jar with its ending in
    // capitals that must still count as a jar, and a config file that exists on both sides and
    // must stay as it is.
    testkit::write_file(server / "server.properties", "motd=mine\n");
    testkit::write_file(server / "eula.txt", "eula=true\n");
    testkit::write_file(server / "plugins/Old.jar", "old");
    testkit::write_file(server / "mods/Extra.JAR", "server extra");
    testkit::write_file(server / "config/keep.yml", "mine");
    const auto outside = testkit::temp_root() / "outside.jar";
    testkit::write_file(outside, "outside");
    fs::create_directories(server / "plugins");
    // A link in the place of a jar has to be replaced by a real file. Writing through it would
    // change a file outside the server folder.
    fs::create_symlink(outside, server / "plugins/Tool.jar");
    // The target doesn't exist, and a check that follows links would call this entry missing.
    // Writing the template's file would then create "nowhere" outside the server.
    fs::create_symlink(testkit::temp_root() / "nowhere", server / "config/dangling.yml");
    const auto zip = templates_zip({{"server/server.properties", "motd=template\n"},
                                    {"server/plugins/Tool.jar", "tool"},
                                    {"server/mods/Extra.JAR", "template extra"},
                                    {"server/config/new.yml", "new"},
                                    {"server/config/keep.yml", "template"},
                                    {"server/config/dangling.yml", "template"}});
    hosting::apply_template_files(zip, server);
    EXPECT_EQ(testkit::read_file(server / "server.properties"), "motd=mine\n");
    EXPECT_EQ(testkit::read_file(server / "eula.txt"), "eula=true\n");
    EXPECT_EQ(testkit::read_file(server / "plugins/Old.jar"), "old");
    EXPECT_EQ(testkit::read_file(server / "mods/Extra.JAR"), "template extra");
    EXPECT_EQ(testkit::read_file(server / "config/new.yml"), "new");
    EXPECT_EQ(testkit::read_file(server / "config/keep.yml"), "mine");
    EXPECT_TRUE(fs::is_symlink(server / "config/dangling.yml")) << "a link there keeps the server's entry";
    EXPECT_FALSE(fs::exists(testkit::temp_root() / "nowhere"));
    EXPECT_FALSE(fs::is_symlink(server / "plugins/Tool.jar"));
    EXPECT_EQ(testkit::read_file(server / "plugins/Tool.jar"), "tool");
    EXPECT_EQ(testkit::read_file(outside), "outside") << "the link's target is never written";
    // The template is unpacked into this folder inside the server first and moved from there, so
    // it must be gone after success and, as checked below, after a failure.
    EXPECT_FALSE(fs::exists(server / ".template-update"));

    // plugins made a file: the jar can't go in, and the staging goes all the same.
    const auto blocked = testkit::temp_root() / "blocked";
    testkit::write_file(blocked / "plugins", "a file");
    EXPECT_NE(testkit::failure_of([&] { hosting::apply_template_files(zip, blocked); }), "no failure");
    EXPECT_FALSE(fs::exists(blocked / ".template-update"));
}

TEST_F(TemplatesTest, DownloadsAreCheckedBeforeTheyReachTheirPlace) {
    const auto tls = fake::make_tls(testkit::temp_root() / "tls", {"templates.test"});
    fake::Server files("127.0.0.1", tls);
    // Sends the test name to the loopback server, which needs its port and so comes after the
    // server is made. Together with the trusted root below, this lets a real https address work
    // without leaving the machine.
    net::test_hooks::resolve("templates.test", files.port(), "127.0.0.1");
    net::test_hooks::trust_roots(tls.ca_pem);
    const std::string body = "plugin bytes";
    files.on("GET", "/a.jar", Reply::bytes(body));
    files.on("GET", "/busy.jar", Reply::status_only(503));
    const std::string url = files.url("templates.test") + "/a.jar";
    const auto dest = testkit::temp_root() / "srv/plugins/a.jar";
    std::string upper = hostkit::digest(net::HashKind::Sha512, body);
    // The checksum is put into capitals to show that case doesn't matter. The cast to unsigned
    // char is needed because toupper is undefined for negative values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // srv/plugins doesn't exist yet, so the download also has to create the folders above its
    // target.
    hosting::download_sha512(url, dest, upper);
    EXPECT_EQ(testkit::read_file(dest), body);

    testkit::write_file(dest, "the old one");
    // One digit is missing at the front, so the checksum can't match. The bytes arrive in a
    // separate part file and are checked there; that is why the old file survives and no part file
    // remains.
    const std::string short_digest = hostkit::digest(net::HashKind::Sha512, body).substr(1);
    EXPECT_EQ(testkit::failure_of([&] { hosting::download_sha512(url, dest, short_digest); }), "a.jar didn't match its checksum");
    EXPECT_EQ(testkit::read_file(dest), "the old one");
    EXPECT_FALSE(fs::exists(net::part_path(dest)));

    // "the old one" is still in place here, so the read that follows also shows that a finished
    // download replaces an existing file.
    hosting::download_sha512(url, dest, std::string());
    EXPECT_EQ(testkit::read_file(dest), body) << "an empty checksum skips the test";

    const auto busy = testkit::temp_root() / "srv/busy.jar";
    EXPECT_NE(testkit::failure_of([&] { hosting::download_sha512(files.url("templates.test") + "/busy.jar", busy, std::nullopt); }),
              "no failure");
    // A 503 is final for a download, unlike for the template list, which asks a second time.
    EXPECT_EQ(files.count("/busy.jar"), 1u) << "no retry";
    EXPECT_FALSE(fs::exists(busy));
}

}  // namespace
