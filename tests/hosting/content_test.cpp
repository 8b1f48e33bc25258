// Plugins and mods of hosted servers: the listing, the Modrinth search, installs with the
// required projects, toggling and removing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "catalog/modrinth.hpp"
#include "hosting/hostcontent/hostcontent.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_kit.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fake::Reply;
using fixtures::modrinth_dependency;
using testkit::read_file;
using testkit::refusal;
using testkit::write_file;

// Doubled braces print as single ones in fmt. The values go into the JSON without escaping, so
// they must not contain quotes or backslashes.
void content_server(const std::string& id, const std::string& loader, const std::string& mc) {
    hostkit::write_record(id, fmt::format(R"({{"id":"{}","name":"S","loader":"{}","mc":"{}","ramMb":1024,"port":25565}})", id,
                                          loader, mc));
}

// Gives each test a fake Modrinth and a Paper server called pap. Only the path of its plugins
// folder is worked out here; the folder itself isn't created, which the tests for a missing and
// for a linked folder depend on.
class Content : public hostkit::Hosting {
protected:
    void SetUp() override {
        hostkit::Hosting::SetUp();
        content_server("pap", "paper", "1.21");
        plugins = hosting::server_dir("pap") / "plugins";
    }
    static commands::Answer call(const std::string& name, Json args) { return testkit::call(name, std::move(args)); }
    // Name and icon are built from the slug, so a record with "Shown alpha" proves that these
    // values came from the request and not from a Modrinth answer.
    static commands::Answer add(const std::string& slug, const std::string& id = "pap") {
        return call("hosting_content_add", {{"id", id}, {"slug", slug}, {"name", "Shown " + slug}, {"iconUrl", "https://i/" + slug}});
    }
    // (file, name, version, enabled) of each row.
    static std::vector<std::string> rows(const commands::Answer& answer) {
        // A refusal becomes a single row with its sentence. A failed comparison then prints the
        // reason, and an answer without a value is never read.
        if (!answer) return {"refused: " + answer.error()};
        std::vector<std::string> out;
        for (const auto& r : *answer)
            out.push_back(fmt::format("{}|{}|{}|{}", r["file"].get<std::string>(), r["name"].get<std::string>(),
                                      r["version"].get<std::string>(), r["enabled"].get<bool>()));
        return out;
    }
    // The content repeats the file name, so a test can tell a downloaded jar from one that was
    // already on disk.
    Json file_of(const std::string& name) { return fixtures::modrinth_file(m, name, "jar of " + name); }
    // Publishes one version, named after the project with -v1, holding the given files and
    // dependencies. Tests that need a project without versions call add_versions directly.
    void release(const std::string& project, std::vector<Json> files, std::vector<Json> dependencies = {}) {
        m.add_versions(project, {fixtures::ModrinthVersion(project + "-v1").files(std::move(files)).dependencies(std::move(dependencies)).json()});
    }
    // Counts download requests by path. This is how the tests show that a file was not fetched,
    // which the folder alone couldn't prove.
    std::size_t fetched(const std::string& file) { return m.server().count("/files/" + file); }
    Json record() { return Json::parse(read_file(plugins / ".quarven-content.json")); }

    fake::Modrinth m;
    fs::path plugins;
};

TEST_F(Content, VanillaIsRefusedByAllFiveAndAMissingFolderListsEmpty) {
    content_server("van", "vanilla", "1.21");
    const std::pair<std::string, Json> calls[] = {
        {"hosting_content_list", {{"id", "van"}}},
        {"hosting_content_search", {{"id", "van"}, {"query", "x"}}},
        {"hosting_content_add", {{"id", "van"}, {"slug", "x"}, {"name", "X"}}},
        {"hosting_content_toggle", {{"id", "van"}, {"file", "a.jar"}, {"enabled", true}}},
        {"hosting_content_remove", {{"id", "van"}, {"file", "a.jar"}}},
    };
    for (const auto& [name, args] : calls) {
        EXPECT_EQ(refusal(call(name, args)), "A Vanilla server can't have plugins or mods.") << name;
        Json gone = args;
        // The same call with an unknown id must give the other sentence, so a missing server is
        // told apart from a Vanilla one in all five commands.
        gone["id"] = "gone";
        EXPECT_EQ(refusal(call(name, gone)), "That server isn't there anymore.") << name;
    }
    // The search and the add were refused before any request went out.
    EXPECT_EQ(m.server().count(), 0u);
    EXPECT_EQ(call("hosting_content_list", {{"id", "pap"}}), commands::Answer(Json::array()));
}

TEST_F(Content, ListingTakesFactsFromThePluginDescriptionThenTheRecordThenTheName) {
    // paper-plugin.yml wins although plugin.yml comes first in the archive, and the carriage
    // returns don't end up in the values.
    fixtures::write_zip(plugins / "both.jar", {{"plugin.yml", "name: Other\n"}, {"paper-plugin.yml", "name: Paper One\r\nversion: 2.0\r\n"}});
    // A name with an unfilled ${...} can't be used, and the version beside it is then ignored too:
    // the row takes its name from the record and has no version.
    fixtures::write_zip(plugins / "placeholder.jar", {{"plugin.yml", "name: ${project.name}\nversion: 9\n"}});
    // Neither line counts as the name key, one being indented and the other having a blank before
    // the colon. The record holds only a slug for this jar, so the name falls back to the file
    // name without its ending.
    fixtures::write_zip(plugins / "indented.jar", {{"plugin.yml", "  name: Indented\nname : Spaced\n"}});
    // Quotes are taken off the two ends of the value only, and a trailing # comment stays part of
    // it. The closing quote isn't at the end here, so it stays as well: Commented" # kept. The
    // first name line wins over Later.
    fixtures::write_zip(plugins / "comment.jar", {{"plugin.yml", "version: '1.0' # v\nname: \"Commented\" # kept\nname: Later\n"}});
    write_file(plugins / "Tool.JAR", "not a zip");
    write_file(plugins / "Tool.jar.DISABLED", "not a zip");
    write_file(plugins / "readme.txt", "");
    // A folder with a matching name is listed like a file, while readme.txt is left out because of
    // its ending.
    fs::create_directories(plugins / "x.jar");
    write_file(plugins / ".quarven-content.json",
               R"({"placeholder.jar":{"slug":"ph","name":"Recorded","icon_url":"https://icon/ph","extra":1},)"
               R"("indented.jar":{"slug":"ind"}})");
    const auto answer = call("hosting_content_list", {{"id", "pap"}});
    // Rows are sorted by shown name without regard to case: with it, "indented" would come after
    // "Tool.JAR". An upper-case ending is recognised when listing but not cut off the name, and
    // .DISABLED still counts as turned off.
    EXPECT_EQ(rows(answer), (std::vector<std::string>{"comment.jar|Commented\" # kept|1.0' # v|true", "indented.jar|indented||true",
                                                      "both.jar|Paper One|2.0|true", "placeholder.jar|Recorded||true",
                                                      "Tool.JAR|Tool.JAR||true", "Tool.jar.DISABLED|Tool.jar.DISABLED||false",
                                                      "x.jar|x||true"}));
    ASSERT_TRUE(answer);
    for (const auto& r : *answer) {
        if (r["file"] == "placeholder.jar") { EXPECT_EQ(r["iconUrl"], "https://icon/ph"); }
        // Comparing the dumped text also fixes the key order, and that a missing description or
        // icon is sent as null and not left out.
        if (r["file"] == "Tool.JAR") { EXPECT_EQ(r.dump(), R"({"file":"Tool.JAR","name":"Tool.JAR","version":"","description":null,"iconUrl":null,"enabled":true})"); }
    }
    // The base name keeps its upper-case ending, so turning it on looks for another name.
    EXPECT_EQ(refusal(call("hosting_content_toggle", {{"id", "pap"}, {"file", "Tool.jar.DISABLED"}, {"enabled", true}})),
              "Couldn't change Tool.jar.DISABLED.");
}

TEST_F(Content, YamlValuesAreTakenFromTheFirstMatchingLineOnly) {
    // The first line with the key decides, even if it gives nothing: a placeholder or an empty
    // value ends the search without trying the next line. "names" is not "name", and nested quotes
    // of both kinds are removed, so "'q'" gives q.
    const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
        {"name: A\nname: B", "name", "A"},        {"name:", "name", std::nullopt},
        {"name: '${x}'\nname: B", "name", std::nullopt}, {"names: A\nname: B", "name", "B"},
        {"name: \"'q'\" ", "name", "q"},           {"#name: A", "name", std::nullopt},
    };
    for (const auto& [text, key, value] : cases) EXPECT_EQ(hostcontent::yaml_value(text, key), value) << text;
}

TEST_F(Content, EqualNamesKeepTheFoldersOrder) {
    fixtures::write_zip(plugins / "a.jar", {{"plugin.yml", "name: Same\n"}});
    fixtures::write_zip(plugins / "b.jar", {{"plugin.yml", "name: same\n"}});
    fixtures::write_zip(plugins / "c.jar", {{"plugin.yml", "name: SAME\n"}});
    // The order in which a folder is read is unspecified, so the expected order comes from the
    // folder itself. The three names differ only in case and count as equal, so sorting has to
    // leave them in that order.
    std::vector<std::string> folder_order;
    for (const auto& e : fs::directory_iterator(plugins)) folder_order.push_back(e.path().filename().string());
    std::vector<std::string> listed;
    const auto answer = call("hosting_content_list", {{"id", "pap"}});
    ASSERT_TRUE(answer) << answer.error();
    for (const auto& r : *answer) listed.push_back(r["file"]);
    EXPECT_EQ(listed, folder_order);
}

TEST_F(Content, SearchSendsTheExactRequestAndMarksInstalledProjects) {
    content_server("fab", "fabric", "1.21.1");
    // The hits leave out different fields, so the answer also shows the defaults: an empty
    // description, a null icon and 0 downloads.
    m.server().on("GET", "/v2/search",
                  Reply::json({{"hits",
                                {{{"project_id", "P1"}, {"slug", "one"}, {"title", "One"}, {"downloads", 5}},
                                 {{"project_id", "P2"}, {"slug", "two"}, {"title", "Two"}, {"icon_url", "i"}},
                                 {{"project_id", "P3"}, {"slug", "three"}, {"title", "Three"}}}}}));
    // A project counts as installed if the recorded slug equals either the hit's slug or its
    // project id. The second entry holds P2 as its slug, the way required projects are recorded,
    // and so marks the hit "two"; "three" matches neither.
    write_file(plugins / ".quarven-content.json", R"({"a.jar":{"slug":"one"},"b.jar":{"slug":"P2","project_id":""}})");
    const auto answer = call("hosting_content_search", {{"id", "pap"}, {"query", " fast & slow "}});
    ASSERT_TRUE(answer) << answer.error();
    // The query is trimmed before it is encoded. In Modrinth facets the values inside one inner
    // list are alternatives and the lists are combined, so a Paper server finds plugins for any of
    // the four loaders, but only for its own game version.
    EXPECT_EQ(m.server().requests().back().target,
              "/v2/search?query=fast%20%26%20slow&facets=" +
                  modrinth::encode(R"([["project_type:plugin"],["categories:paper","categories:purpur","categories:spigot",)"
                                   R"("categories:bukkit"],["versions:1.21"]])") +
                  "&limit=20");
    EXPECT_EQ(answer->dump(), R"([{"slug":"one","name":"One","description":"","iconUrl":null,"downloads":5,"installed":true},)"
                              R"({"slug":"two","name":"Two","description":"","iconUrl":"i","downloads":0,"installed":true},)"
                              R"({"slug":"three","name":"Three","description":"","iconUrl":null,"downloads":0,"installed":false}])");

    // A blank query is still sent, as an empty one. A mod loader searches for mods and adds a list
    // that leaves out projects not meant for servers.
    ASSERT_TRUE(call("hosting_content_search", {{"id", "fab"}, {"query", "  "}}));
    EXPECT_EQ(m.server().requests().back().target,
              "/v2/search?query=&facets=" +
                  modrinth::encode(R"([["project_type:mod"],["categories:fabric"],["versions:1.21.1"],)"
                                   R"(["server_side:required","server_side:optional"]])") +
                  "&limit=20");

    m.server().on("GET", "/v2/search", Reply::status_only(404));
    EXPECT_EQ(refusal(call("hosting_content_search", {{"id", "pap"}, {"query", "x"}})),
              "Couldn't search Modrinth. Check your internet connection.");
    EXPECT_TRUE(testkit::log_text().find("hosting_content_search: ") != std::string::npos);
}

TEST_F(Content, AddInstallsWithRequiredProjectsAndLeavesOutMissingOnes) {
    // Each dependency takes another path: DEP1 and DEP2 are already in the folder, DEP3 can't be
    // looked up, DEP4 has no version, OPT is optional, and only NEW has to be downloaded.
    release("alpha", {file_of("alpha.jar")},
            {modrinth_dependency("DEP1"), modrinth_dependency("DEP2"), modrinth_dependency("DEP3"), modrinth_dependency("DEP4"),
             modrinth_dependency("OPT", "optional"), modrinth_dependency("NEW")});
    release("DEP1", {file_of("dep1.jar")});
    release("DEP2", {file_of("dep2.jar")});
    m.server().on("GET", "/v2/project/DEP3/version", Reply::status_only(404));
    m.add_versions("DEP4", {});
    release("OPT", {file_of("opt.jar")});
    release("NEW", {file_of("new.jar")});
    write_file(plugins / "dep1.jar", "mine");
    // A turned-off copy counts as present, so dep2.jar is neither fetched nor turned on.
    write_file(plugins / "dep2.jar.disabled", "mine too");
    const auto answer = add("alpha");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(read_file(plugins / "alpha.jar"), "jar of alpha.jar");
    EXPECT_EQ(read_file(plugins / "new.jar"), "jar of new.jar");
    EXPECT_EQ(read_file(plugins / "dep1.jar"), "mine");
    EXPECT_EQ(fetched("dep1.jar") + fetched("dep2.jar") + fetched("opt.jar"), 0u);
    EXPECT_EQ(m.server().count("/v2/project/OPT/version"), 0u);
    // Required files that were already there are recorded too, under their enabled name and with
    // the project id as slug. DEP3 and DEP4 leave no trace, and their absence doesn't stop the
    // add.
    EXPECT_EQ(record(), Json::parse(R"({
        "alpha.jar":{"slug":"alpha","project_id":"","name":"Shown alpha","icon_url":"https://i/alpha"},
        "dep1.jar":{"slug":"DEP1","project_id":"","name":"","icon_url":null},
        "dep2.jar":{"slug":"DEP2","project_id":"","name":"","icon_url":null},
        "new.jar":{"slug":"NEW","project_id":"","name":"","icon_url":null}})"));
    EXPECT_EQ(rows(answer).size(), 4u);

    // Again: the requested file is fetched again and its name and icon replaced; a required
    // one now present is not.
    write_file(plugins / "alpha.jar", "changed");
    // Both files differ from the download now, so their content shows which one is fetched again.
    // alpha.jar may be replaced because the record lists it for the requested project.
    write_file(plugins / "new.jar", "changed too");
    // No icon is passed this time, and the recorded one becomes null: name and icon are replaced
    // together, not merged with the old values.
    ASSERT_TRUE(call("hosting_content_add", {{"id", "pap"}, {"slug", "alpha"}, {"name", "Renamed"}}));
    EXPECT_EQ(read_file(plugins / "alpha.jar"), "jar of alpha.jar");
    EXPECT_EQ(read_file(plugins / "new.jar"), "changed too");
    EXPECT_EQ(record()["alpha.jar"], Json::parse(R"({"slug":"alpha","project_id":"","name":"Renamed","icon_url":null})"));
}

TEST_F(Content, AddRefusalsComeBeforeAnyDownload) {
    // The game version is the part before the @, as the sentence for "none" shows: it names 1.21.1
    // only.
    content_server("pur", "purpur", "1.21.1@x");
    // For the requested project a 404 is a refusal, while the same answer for a required project
    // only leaves that project out.
    m.server().on("GET", "/v2/project/down/version", Reply::status_only(404));
    m.add_versions("none", {});
    m.add_versions("nofiles", {fixtures::ModrinthVersion("v").files({}).json()});
    // Without a SHA-1 hash the download couldn't be checked, so the file is refused before it is
    // fetched.
    Json no_sha1 = file_of("plain.jar");
    no_sha1["hashes"] = Json::object();
    release("unverified", {no_sha1});
    // The main file is fine here and only the required one is not. The whole set is checked before
    // the first download, so main.jar isn't fetched either; needs-escape tests the same with a bad
    // file name.
    release("needs-unverified", {file_of("main.jar")}, {modrinth_dependency("unverified")});
    release("escape", {file_of("../x.jar")});
    release("needs-escape", {file_of("ok.jar")}, {modrinth_dependency("escape")});
    // The sentence shows only the first 60 characters of the name and an ellipsis, not all 304.
    release("long", {file_of(std::string(300, 'a') + ".jar")});
    const std::pair<std::string, std::string> refused[] = {
        {"down", "Couldn't reach Modrinth. Check your internet connection."},
        {"none", "No version for 1.21.1 / Purpur."},
        {"nofiles", "This Modrinth version has no files."},
        {"unverified", std::string(modrinth::UNVERIFIABLE)},
        {"needs-unverified", std::string(modrinth::UNVERIFIABLE)},
        {"escape", "Refusing an unexpected file name: ../x.jar"},
        {"needs-escape", "Refusing an unexpected file name: ../x.jar"},
        {"long", "That file's name is too long to save: " + std::string(60, 'a') + "…"},
        {"a b", "That isn't a Modrinth project."},
        {"", "That isn't a Modrinth project."},
        {"../x", "That isn't a Modrinth project."},
    };
    for (const auto& [slug, sentence] : refused) EXPECT_EQ(refusal(add(slug, "pur")), sentence) << slug;
    EXPECT_EQ(fetched("plain.jar") + fetched("main.jar") + fetched("ok.jar"), 0u);
    EXPECT_TRUE(testkit::log_text().find("hosting_content_add down: ") != std::string::npos);
    const fs::path pur_plugins = hosting::server_dir("pur") / "plugins";
    EXPECT_FALSE(fs::exists(pur_plugins / ".quarven-content.json"));
    // is_empty throws for a missing path, so this also needs the folder to exist: the refused adds
    // may create it but leave nothing in it.
    EXPECT_TRUE(fs::is_empty(pur_plugins));
}

// The user's own file of the same name is never replaced: the add is refused before any
// download, and a file that takes the name while the download runs keeps it.
TEST_F(Content, AddNeverReplacesTheUsersOwnFile) {
    release("alpha", {file_of("alpha.jar")});
    // Either form of the name blocks the add, since a turned-off file would otherwise clash with
    // the new one as soon as it is turned on. The file is removed at the end of each round so that
    // the next name is tested alone.
    for (const std::string mine : {"alpha.jar", "alpha.jar.disabled"}) {
        write_file(plugins / mine, "mine");
        EXPECT_EQ(refusal(add("alpha")), "A file with that name is already there.") << mine;
        EXPECT_EQ(read_file(plugins / mine), "mine");
        fs::remove(plugins / mine);
    }
    EXPECT_EQ(fetched("alpha.jar"), 0u);

    // The file appears while the fake answers the download, after the first check has passed. Only
    // the step that puts the finished download in place can still notice it.
    m.server().on("GET", "/files/alpha.jar", [&](const fake::Request&) {
        write_file(plugins / "alpha.jar", "mine, just now");
        return Reply::bytes("jar of alpha.jar");
    });
    EXPECT_EQ(refusal(add("alpha")), "A file with that name is already there.");
    EXPECT_EQ(read_file(plugins / "alpha.jar"), "mine, just now");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(plugins)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"alpha.jar"}) << "no record, no temporary";
}

TEST_F(Content, OneFileReachedTwiceIsFetchedAndRecordedOnce) {
    // Requests use the slug and dependencies use the project id, so alpha and ALPHA-ID look like
    // two projects. Both lead to alpha.jar, and the requested entry, with its name and icon, is
    // the one recorded.
    release("alpha", {file_of("alpha.jar")}, {modrinth_dependency("ALPHA-ID")});
    release("ALPHA-ID", {file_of("alpha.jar")});
    ASSERT_TRUE(add("alpha"));
    EXPECT_EQ(fetched("alpha.jar"), 1u);
    EXPECT_EQ(record(), Json::parse(R"({"alpha.jar":{"slug":"alpha","project_id":"","name":"Shown alpha","icon_url":"https://i/alpha"}})"));
}

TEST_F(Content, FailedDownloadWritesNoRecord) {
    release("alpha", {file_of("alpha.jar")});
    // Replaces the download route that file_of set up, so the version lookup still succeeds and
    // only the transfer fails. The record has to be written after the downloads for this to hold.
    m.server().on("GET", "/files/alpha.jar", Reply::status_only(404));
    EXPECT_EQ(refusal(add("alpha")), "The download failed. Check your internet connection.");
    EXPECT_FALSE(fs::exists(plugins / ".quarven-content.json"));
}

TEST_F(Content, ToggleTakesEitherNameAndRemoveRewritesTheRecord) {
    write_file(plugins / "a.jar", "a");
    write_file(plugins / ".quarven-content.json", R"({"a.jar":{"slug":"a"},"b.jar":{"slug":"b","unknown":[1]}})");
    // The given name needn't be the one on disk: after turning off, the file is a.jar.disabled,
    // and "a.jar" still finds it. Each round ends with the file turned on again, ready for the
    // second name.
    for (const std::string name : {"a.jar", "a.jar.disabled"}) {
        ASSERT_TRUE(call("hosting_content_toggle", {{"id", "pap"}, {"file", name}, {"enabled", false}})) << name;
        EXPECT_TRUE(fs::exists(plugins / "a.jar.disabled")) << name;
        EXPECT_FALSE(fs::exists(plugins / "a.jar")) << name;
        const auto on = call("hosting_content_toggle", {{"id", "pap"}, {"file", name}, {"enabled", true}});
        EXPECT_EQ(rows(on), (std::vector<std::string>{"a.jar|a||true"})) << name;
    }
    // A name with a path or a wrong ending is rejected as unknown before the disk matters; a
    // well-formed name without a file fails only at the removal.
    EXPECT_EQ(refusal(call("hosting_content_toggle", {{"id", "pap"}, {"file", "../a.jar"}, {"enabled", true}})), "Unknown file.");
    EXPECT_EQ(refusal(call("hosting_content_remove", {{"id", "pap"}, {"file", "a.zip"}})), "Unknown file.");
    EXPECT_EQ(refusal(call("hosting_content_remove", {{"id", "pap"}, {"file", "gone.jar"}})), "Couldn't remove gone.jar.");

    EXPECT_EQ(call("hosting_content_remove", {{"id", "pap"}, {"file", "a.jar"}}), commands::Answer(Json::array()));
    // Removing a file rewrites the whole record: the unknown key is dropped, missing fields get
    // their defaults, and b.jar stays although no such file is in the folder.
    EXPECT_EQ(record(), Json::parse(R"({"b.jar":{"slug":"b","project_id":"","name":"","icon_url":null}})"));
    write_file(plugins / "c.jar.disabled", "c");
    // Without a record there is nothing to take out, yet the removal still writes one, as an empty
    // object.
    fs::remove(plugins / ".quarven-content.json");
    ASSERT_TRUE(call("hosting_content_remove", {{"id", "pap"}, {"file", "c.jar.disabled"}}));
    EXPECT_EQ(read_file(plugins / ".quarven-content.json"), "{}");
}

TEST_F(Content, ToggleAndRemoveAreRefusedWhileTheServerIsLiveOrClaimed) {
    write_file(plugins / "a.jar", "a");
    const std::pair<std::string, Json> calls[] = {
        {"hosting_content_toggle", {{"id", "pap"}, {"file", "a.jar"}, {"enabled", false}}},
        {"hosting_content_remove", {{"id", "pap"}, {"file", "a.jar"}}},
    };
    for (const std::uint8_t state : {1, 2, 3}) {
        hostkit::plant("pap", state);
        for (const auto& [name, args] : calls) EXPECT_EQ(refusal(call(name, args)), "Stop the server first.") << name;
        // Clears the planted process before the next state. After the last round this also leaves
        // no live server, so the refusals in the next block can only come from the claim.
        hostkit::clear_tables();
    }
    {
        // The claim lasts as long as held does, so it has to stay in this block; once it is gone,
        // the server counts as free again.
        const auto held = hosting::Busy::claim("pap");
        ASSERT_TRUE(held);
        for (const auto& [name, args] : calls) EXPECT_EQ(refusal(call(name, args)), hosting::BUSY_TEXT) << name;
    }
    EXPECT_TRUE(fs::exists(plugins / "a.jar"));
    // Adding and listing go on while it runs.
    hostkit::plant("pap", 2);
    EXPECT_TRUE(call("hosting_content_list", {{"id", "pap"}}));
}

TEST_F(Content, APluginsFolderLinkedOutOfTheServerTakesNoDownload) {
    const fs::path elsewhere = testkit::temp_root() / "elsewhere";
    fs::create_directories(elsewhere);
    // The link takes the place of the plugins folder and points outside the server's directory.
    // The add must refuse it and not follow it, or the jar would land in elsewhere.
    fs::create_symlink(elsewhere, plugins);
    release("alpha", {file_of("alpha.jar")});
    EXPECT_EQ(refusal(add("alpha")), "Couldn't create the folder.");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(ContentKinds, LoadersMapToFoldersTypesAndModrinthLoaders) {
    // NeoForge for 1.20.1 also accepts Forge mods, so that version searches both loaders with its
    // own first; 1.21 gets NeoForge alone.
    const auto neo_old = hostcontent::content_kind("neoforge", "1.20.1");
    ASSERT_TRUE(neo_old);
    EXPECT_EQ(neo_old->loaders, (std::vector<std::string>{"neoforge", "forge"}));
    EXPECT_EQ(hostcontent::content_kind("neoforge", "1.21")->loaders, (std::vector<std::string>{"neoforge"}));
    // The list runs from the server's own loader to the more general ones, so Purpur also takes
    // Paper, Spigot and Bukkit plugins.
    EXPECT_EQ(hostcontent::content_kind("purpur", "1.21")->loaders, (std::vector<std::string>{"purpur", "paper", "spigot", "bukkit"}));
    EXPECT_EQ(hostcontent::content_kind("fabric", "1.21")->folder, "mods");
    // Loader names are matched with their case, so "Paper" has no kind, just like Vanilla.
    EXPECT_FALSE(hostcontent::content_kind("Paper", "1.21"));
    EXPECT_FALSE(hostcontent::content_kind("vanilla", "1.21"));
    // Refuses both kinds of path separator, names with nothing usable before the ending, other
    // endings, and anything but .disabled after .jar.
    for (const std::string bad : {"a/b.jar", "a\\b.jar", "..jar", "jar", "a.zip", "a.jar.off"})
        EXPECT_EQ(testkit::failure_of([&] { hostcontent::clean_file(bad); }), "Unknown file.") << bad;
    // The endings are compared without regard to case and the name comes back unchanged. That is
    // why Tool.jar.DISABLED in the listing test gets past this check and fails later, at the
    // renaming.
    EXPECT_EQ(hostcontent::clean_file("A.JAR.Disabled"), "A.JAR.Disabled");
}

}  // namespace
