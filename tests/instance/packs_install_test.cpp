// Finding resource and shader packs on Modrinth and installing one with what it needs.
#include <gtest/gtest.h>

#include "catalog/modrinth.hpp"
#include "core/paths.hpp"
#include "instance/mods.hpp"
#include "instance/packs.hpp"
#include "launch/state.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using fake::Reply;
using testkit::log_text;
using testkit::read_file;
using testkit::refusal;
using testkit::write_file;
using Strings = std::vector<std::string>;

// Runs the packs_search and packs_add commands against a fake Modrinth and checks three things:
// the answer, the requests the fake received and what was left in the instance folder. A test
// first tells the fixture's fake which versions, files and project details exist, then calls
// search or add through the command layer. A successful add is traced from the version list to the
// downloaded file, the pack record and the game's own settings, where the pack is switched on.
// Refusals are checked the other way round, by request counts that stay low and records that stay
// unchanged. The launch flags are shared by the whole process, so the fixture resets them after
// each test.
const std::string PACKS_INSTALL_MC = "1.21.1@mine";

// (kind, file, slug, name, icon or "-") of each pack record entry.
std::vector<Strings> recorded(const std::string& mc = PACKS_INSTALL_MC) {
    std::vector<Strings> out;
    // An absent icon becomes "-", which keeps it apart from an icon recorded as an empty string
    // when whole rows are compared.
    for (const auto& e : packs::load_record(mc).packs) out.push_back({e.kind, e.file, e.slug, e.name, e.iconUrl.value_or("-")});
    return out;
}

// GoogleTest builds a new fixture for each test, so the fake m starts without projects and without
// counted requests. That is why tests can compare request counts with plain numbers such as 0 or
// 1.
class PackInstall : public ::testing::Test {
protected:
    // Both flags are globals that outlive the fixture. Left set, they would make the next test's
    // add refuse with a message about the running game.
    void TearDown() override {
        launch::BUSY = false;
        launch::RUNNING = false;
    }
    // Saves a new record in which only the loader is filled in. Passing nullopt stands for an
    // instance with no loader recorded, which the shader tests treat differently from "vanilla".
    static void set_loader(const std::optional<std::string>& loader) {
        mods::Instance record;
        record.loader = loader;
        mods::save_instance(PACKS_INSTALL_MC, record);
    }

    // A file on the fake's host as a version lists it.
    Json file_of(const std::string& name, bool primary = true) {
        // The content is derived from the name, so reading an installed file back also proves
        // which file was taken: "MyPack.zip" must hold "bytes of MyPack.zip".
        return fixtures::modrinth_file(m, name, "bytes of " + name, primary);
    }
    // The default game version, 1.21.1, is the part of PACKS_INSTALL_MC before the "@", so a
    // version built without further arguments fits the test instance. Pass other games to get one
    // that doesn't.
    static Json version(const std::string& id, const std::string& type, std::vector<Json> files, std::vector<Json> dependencies = {},
                        std::vector<std::string> games = {"1.21.1"}) {
        return fixtures::ModrinthVersion(id, type)
            .files(std::move(files))
            .dependencies(std::move(dependencies))
            .game_versions(std::move(games))
            .json();
    }
    // A project with one release whose one file is `file`, and its details.
    void pack(const std::string& slug, const std::string& file, std::vector<Json> dependencies = {}) {
        // For the slug "p" this gives the version "p-v1", the id "ID-p" and the title "Title p".
        // The versions and the details are registered separately because an add works without the
        // details; it then records an empty name and no icon.
        m.add_versions(slug, {version(slug + "-v1", "release", {file_of(file)}, std::move(dependencies))});
        m.add_project({{"id", "ID-" + slug}, {"slug", slug}, {"title", "Title " + slug}, {"icon_url", "https://icons/" + slug}});
    }
    static commands::Answer add(const std::string& kind, const std::string& slug, std::optional<bool> allow_other = {}) {
        Json args = {{"mc", PACKS_INSTALL_MC}, {"kind", kind}, {"slug", slug}};
        // The argument is left out altogether when not given, so a test can tell a missing
        // allowOther from an explicit false.
        if (allow_other) args["allowOther"] = *allow_other;
        return testkit::call("packs_add", args);
    }
    static commands::Answer search(const std::string& kind, const std::string& query, const std::string& mc = PACKS_INSTALL_MC) {
        return testkit::call("packs_search", {{"mc", mc}, {"kind", kind}, {"query", query}});
    }
    // Counts downloads of the file itself, apart from the API requests about it. Zero means that
    // the add ended, or was satisfied, before any download.
    std::size_t fetched(const std::string& file) { return m.server().count("/files/" + file); }

    fake::Modrinth m;
};

// --- search

TEST_F(PackInstall, SearchSendsFormEncodedQueryFacetsAndLimit) {
    // The hits don't matter here. An empty list lets each search succeed so that the request
    // target can be compared character by character.
    m.server().on("GET", "/v2/search", Reply::json({{"hits", Json::array()}}));
    // Decoded, this is
    // [["project_type:shader"],["categories:iris","categories:optifine"],["versions:1.21.1"]].
    // Modrinth joins the inner lists with "or" and the outer one with "and", so a shader pack for
    // either Iris or OptiFine matches.
    const std::string shader_facets = "%5B%5B%22project_type%3Ashader%22%5D%2C%5B%22categories%3Airis%22%2C%22categories%3Aoptifine%22%5D"
                                      "%2C%5B%22versions%3A1.21.1%22%5D%5D";
    const std::string pack_facets = "%5B%5B%22project_type%3Aresourcepack%22%5D%2C%5B%22versions%3A1.21.1%22%5D%5D";
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"shader", " dark pack ", "/v2/search?query=dark+pack&facets=" + shader_facets + "&limit=20"},
        {"resourcepack", " \t ", "/v2/search?query=&facets=" + pack_facets + "&limit=20"},
        {"resourcepack", "a&b=c/\u00e9*", "/v2/search?query=a%26b%3Dc%2F%C3%A9*&facets=" + pack_facets + "&limit=20"},
    };
    for (const auto& [kind, query, target] : cases) {
        EXPECT_EQ(search(kind, query), commands::Answer(Json::array()));
        EXPECT_EQ(m.server().requests().back().target, target);
    }
    // A blank game version drops the versions facet instead of sending an empty one, so the search
    // covers packs for every game version.
    EXPECT_EQ(search("resourcepack", "x", " "), commands::Answer(Json::array()));
    EXPECT_EQ(m.server().requests().back().target, "/v2/search?query=x&facets=%5B%5B%22project_type%3Aresourcepack%22%5D%5D&limit=20");
}

TEST_F(PackInstall, SearchMarksPacksRecordedForTheSameKind) {
    // Only the first hit has all its fields. The others show what stands in for absent ones: an
    // empty description, a null icon and 0 downloads.
    m.server().on("GET", "/v2/search",
                  Reply::json({{"hits",
                                {{{"project_id", "P1"}, {"slug", "one"}, {"title", "One"}, {"description", "d"}, {"icon_url", "i"}, {"downloads", 7}},
                                 {{"project_id", "P2"}, {"slug", "two"}, {"title", "Two"}},
                                 {{"project_id", "P3"}, {"slug", "three"}, {"title", "Three"}},
                                 {{"project_id", "P4"}, {"slug", "four"}, {"title", "Four"}}}}}));
    // The four hits each cover one way to match. "one" is recorded by slug and "two" by its
    // project id P2, and both count as installed. "three" is recorded for the other kind, and
    // "four" is only a file in the folder without a record, so neither counts.
    packs::record_added(PACKS_INSTALL_MC, "shader", "1.zip", "one", "", std::nullopt);
    packs::record_added(PACKS_INSTALL_MC, "shader", "2.zip", "P2", "", std::nullopt);
    packs::record_added(PACKS_INSTALL_MC, "resourcepack", "3.zip", "three", "", std::nullopt);
    write_file(packs::dir(PACKS_INSTALL_MC, "shader") / "four.zip", "placed by hand");
    const auto answer = search("shader", "x");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(),
              R"([{"slug":"one","name":"One","description":"d","iconUrl":"i","downloads":7,"installed":true},)"
              R"({"slug":"two","name":"Two","description":"","iconUrl":null,"downloads":0,"installed":true},)"
              R"({"slug":"three","name":"Three","description":"","iconUrl":null,"downloads":0,"installed":false},)"
              R"({"slug":"four","name":"Four","description":"","iconUrl":null,"downloads":0,"installed":false}])");
}

TEST_F(PackInstall, SearchRefusalsAndFailures) {
    EXPECT_EQ(refusal(search("Shader", "x")), "Unknown kind of pack.");
    // The byte \xff is not valid UTF-8, so no request can be built from this version. It fails
    // with a message that doesn't blame the connection, and the count below confirms that nothing
    // was sent.
    EXPECT_EQ(testkit::failure_of([] { packs::packs_search("1.21\xff", "shader", "x"); }), "Couldn't search Modrinth.");
    EXPECT_EQ(m.server().count(), 0u);
    m.server().on("GET", "/v2/search", Reply::status_only(404));
    EXPECT_EQ(refusal(search("shader", "x")), "Couldn't search Modrinth. Check your internet connection.");
    // The user sees only the general message; the address that failed goes to the log, under the
    // name of the command.
    EXPECT_NE(log_text().find("] packs_search: " + m.api("/search")), std::string::npos) << log_text();
}

// --- add: refusals before anything is fetched

TEST_F(PackInstall, AddRefusesBeforeAnyRequest) {
    // A slug becomes part of a request path, so a space, a dot, a non-ASCII letter and an empty or
    // blank text are all turned down first.
    for (const char* slug : {"my pack", "my.pack", "caf\u00e9", "", "  "})
        EXPECT_EQ(refusal(add("resourcepack", slug)), "That isn't a Modrinth project.") << slug;
    EXPECT_EQ(refusal(add("Shader", "p")), "Unknown kind of pack.");
    EXPECT_EQ(refusal(testkit::call("packs_add", {{"mc", "../x"}, {"kind", "shader"}, {"slug", "p"}})),
              "That doesn't look like a Minecraft version.");
    // BUSY alone means that a game is starting. Once RUNNING is set too, its message wins,
    // although BUSY is still true.
    launch::BUSY = true;
    EXPECT_EQ(refusal(add("shader", "p")), "Wait until the game has started, then try again.");
    launch::RUNNING = true;
    EXPECT_EQ(refusal(add("shader", "p")), "Close the game first, then try again.");
    EXPECT_EQ(m.server().count(), 0u);
    // The refusals must come before any write as well: not even an empty instance folder may
    // appear.
    EXPECT_FALSE(fs::exists(paths::instance_dir(PACKS_INSTALL_MC)));
}

// --- add: the version and its file

TEST_F(PackInstall, ATrimmedSlugIsInstalledRecordedAndSwitchedOn) {
    pack("my-pack", "MyPack.zip");
    const auto answer = add("resourcepack", " my-pack ");
    ASSERT_TRUE(answer) << answer.error();
    // The answer is the pack list after the add, the same shape that packs_list gives, so the new
    // pack is already there as enabled and "added".
    EXPECT_EQ(answer->dump(),
              R"({"items":[{"file":"MyPack.zip","name":"Title my-pack","enabled":true,"source":"added",)"
              R"("iconUrl":"https://icons/my-pack","folder":false}],"iris":false})");
    EXPECT_EQ(read_file(packs::dir(PACKS_INSTALL_MC, "resourcepack") / "MyPack.zip"), "bytes of MyPack.zip");
    EXPECT_EQ(recorded(), (std::vector<Strings>{{"resourcepack", "MyPack.zip", "my-pack", "Title my-pack", "https://icons/my-pack"}}));
    const auto asked = m.server().requests("/v2/project/my-pack/version");
    ASSERT_EQ(asked.size(), 1u);
    // Resource packs are asked for under the loader name "minecraft", and the game version is sent
    // without the "@mine" part of the instance key.
    EXPECT_EQ(asked[0].query.at("loaders"), R"(["minecraft"])");
    EXPECT_EQ(asked[0].query.at("game_versions"), R"(["1.21.1"])");
    EXPECT_NE(log_text().find("] Added the resourcepack my-pack (MyPack.zip) to 1.21.1@mine\n"), std::string::npos);
}

TEST_F(PackInstall, VersionRequestsAreRetriedThenReportedOnce) {
    pack("p", "p.zip");
    // The replies are served in order: first a 429, then a usable version list. The add succeeds
    // on the second request, hence the count of 2.
    m.server().on("GET", "/v2/project/p/version",
                  std::vector<Reply>{Reply::status_only(429), Reply::json(Json::array({version("v", "release", {file_of("p.zip")})}))});
    ASSERT_TRUE(add("shader", "p"));
    EXPECT_EQ(m.server().count("/v2/project/p/version"), 2u);

    m.server().on("GET", "/v2/project/q/version", Reply::status_only(500));
    EXPECT_EQ(refusal(add("shader", "q")), "Couldn't reach Modrinth. Check your internet connection.");
    // A server error is tried three times in all before the add gives up.
    EXPECT_EQ(m.server().count("/v2/project/q/version"), 3u);
    EXPECT_NE(log_text().find("] packs_add q: " + m.api("/project/q/version")), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("answered 500"), std::string::npos);
    // The one entry is "p" from the first half; the failed add of "q" left nothing in the record.
    EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(PackInstall, OtherGameVersionsOnlyWhenAllowed) {
    // The beta stands first in the list, yet the release further down is the one installed once
    // other game versions are allowed.
    m.add_versions("old", {version("old-beta", "beta", {file_of("old-beta.zip")}, {}, {"1.20"}),
                           version("old-rel", "release", {file_of("old-rel.zip")}, {}, {"1.19"})});
    EXPECT_EQ(refusal(add("resourcepack", "old")), "No version for 1.21.1.");
    EXPECT_EQ(refusal(add("resourcepack", "old", false)), "No version for 1.21.1.");
    ASSERT_TRUE(add("resourcepack", "old", true));
    EXPECT_EQ(recorded(), (std::vector<Strings>{{"resourcepack", "old-rel.zip", "old", "", "-"}}));
    // The last version request has no game_versions filter, since a filtered one could never
    // return versions for 1.19 or 1.20.
    EXPECT_EQ(m.server().requests("/v2/project/old/version").back().query.count("game_versions"), 0u);

    // Two different dead ends with different messages: a project without any version, and a
    // version that exists but lists no files.
    m.add_versions("empty", {});
    EXPECT_EQ(refusal(add("resourcepack", "empty", true)), "This pack has nothing to download.");
    m.add_versions("nofiles", {version("v", "release", {})});
    EXPECT_EQ(refusal(add("resourcepack", "nofiles")), "This Modrinth version has no files.");
}

TEST_F(PackInstall, TheFileTakenAndTheNamesRefused) {
    // Neither file is marked as primary, so the first one in the list is taken and the second is
    // never fetched.
    m.add_versions("multi", {version("v", "release", {file_of("first.zip", false), file_of("second.zip", false)})});
    ASSERT_TRUE(add("resourcepack", "multi"));
    EXPECT_EQ(fetched("second.zip"), 0u);
    // Here the primary file comes second and is the one installed. Its name also shows that the
    // extension is compared without regard to letter case and that the file keeps its own spelling
    // on disk.
    m.add_versions("caps", {version("v", "release", {file_of("x.zip", false), file_of("CAPS.ZIP")})});
    ASSERT_TRUE(add("shader", "caps"));
    EXPECT_EQ(read_file(packs::dir(PACKS_INSTALL_MC, "shader") / "CAPS.ZIP"), "bytes of CAPS.ZIP");

    // The name comes from the server and becomes a file name in the packs folder. Refused are
    // another extension, both kinds of path separator, a leading dot, a line break, an empty name
    // and one that is only an extension between spaces.
    for (const char* name : {"p.rar", "a/b.zip", "a\\b.zip", "..zip", ".hidden.zip", "a\nb.zip", "", " .zip "}) {
        // Everything but the name stays valid, so the refusal can only come from the name.
        Json file = file_of("ok.zip");
        file["filename"] = name;
        m.add_versions("bad", {version("v", "release", {file})});
        EXPECT_EQ(refusal(add("resourcepack", "bad")), "This pack isn't a .zip file, so it can't be added here.") << name;
    }
    EXPECT_EQ(recorded().size(), 2u);
}

TEST_F(PackInstall, AFilePresentIsNotFetchedButRecordedAndSwitchedOn) {
    pack("p", "p.zip");
    // The content differs from what the fake serves, so the checksum could not match. The name
    // alone decides that the pack is present, and the existing file is neither replaced nor
    // checked.
    write_file(packs::dir(PACKS_INSTALL_MC, "resourcepack") / "p.zip", "the user's own copy");
    ASSERT_TRUE(add("resourcepack", "p"));
    EXPECT_EQ(fetched("p.zip"), 0u);
    EXPECT_EQ(read_file(packs::dir(PACKS_INSTALL_MC, "resourcepack") / "p.zip"), "the user's own copy");
    EXPECT_EQ(recorded().size(), 1u);
    // No options.txt existed before. The new one lists "vanilla" first and then the pack with the
    // "file/" prefix.
    EXPECT_EQ(read_file(paths::instance_dir(PACKS_INSTALL_MC) / "options.txt"), "resourcePacks:[\"vanilla\",\"file/p.zip\"]\n");
}

TEST_F(PackInstall, UnverifiableOrWrongFilesRecordNothing) {
    // Three kinds of bad checksum: none at all, one too short to be a SHA-1, and a well-formed one
    // that belongs to other bytes.
    Json no_sha1 = file_of("a.zip");
    no_sha1["hashes"] = Json::object();
    Json short_sha1 = file_of("b.zip");
    short_sha1["hashes"]["sha1"] = "abc";
    Json wrong = file_of("c.zip");
    wrong["hashes"]["sha1"] = testkit::sha1("other bytes");
    m.add_versions("a", {version("v", "release", {no_sha1})});
    m.add_versions("b", {version("v", "release", {short_sha1})});
    m.add_versions("c", {version("v", "release", {wrong})});
    EXPECT_EQ(refusal(add("resourcepack", "a")), modrinth::UNVERIFIABLE);
    EXPECT_EQ(refusal(add("resourcepack", "b")), modrinth::UNVERIFIABLE);
    // Without a usable checksum the add stops before the download, because the result could not be
    // verified afterwards.
    EXPECT_EQ(fetched("a.zip") + fetched("b.zip"), 0u);
    // This mismatch only shows once the bytes have arrived. It is reported as a failed download,
    // and no file may remain under the pack's name.
    EXPECT_EQ(refusal(add("resourcepack", "c")), "Couldn't download it. Try again in a moment.");
    EXPECT_NE(log_text().find("] packs_add download c: "), std::string::npos);
    EXPECT_TRUE(recorded().empty());
    EXPECT_FALSE(fs::exists(packs::dir(PACKS_INSTALL_MC, "resourcepack") / "c.zip"));
}

TEST_F(PackInstall, WithoutProjectDetailsTheNameIsEmpty) {
    m.add_versions("p", {version("v", "release", {file_of("p.zip")})});
    // The details only supply the title and icon, so failing to get them must not fail the add.
    m.server().on("GET", "/v2/projects", Reply::status_only(404));
    const auto answer = add("resourcepack", "p");
    ASSERT_TRUE(answer) << answer.error();
    // The list shows "p", the file name without its extension, while the record keeps the name
    // empty. The fallback is made when listing and is not stored.
    EXPECT_EQ((*answer)["items"][0]["name"], "p");
    EXPECT_EQ(recorded(), (std::vector<Strings>{{"resourcepack", "p.zip", "p", "", "-"}}));
}

// --- add: what a pack needs

TEST_F(PackInstall, AResourcePacksRequiredModsComeThroughTheModInstall) {
    // Only "DEP" leads to an install. "OPT" is optional, and the last entry is required but names
    // no project, so there is nothing to look up and it must not break the add.
    pack("p", "p.zip",
         {fixtures::modrinth_dependency("DEP"), fixtures::modrinth_dependency("OPT", "optional"), {{"dependency_type", "required"}}});
    m.add_versions("DEP", {version("dep-v", "release", {file_of("dep.jar")})});
    ASSERT_TRUE(add("resourcepack", "p"));
    EXPECT_EQ(read_file(paths::instance_dir(PACKS_INSTALL_MC) / "mods" / "dep.jar"), "bytes of dep.jar");
    // The mod is recorded under the project id that the dependency named.
    EXPECT_EQ(mods::installed_sources(PACKS_INSTALL_MC), (std::set<std::string>{"DEP"}));
    EXPECT_EQ(m.server().count("/v2/project/OPT/version"), 0u);

    // A Vanilla profile can't have mods: the pack is installed all the same.
    fs::remove_all(paths::instance_dir(PACKS_INSTALL_MC));
    // The instance was cleared just before, so a missing dep.jar below is due to the vanilla
    // loader and not to a file left from the first half.
    set_loader("vanilla");
    ASSERT_TRUE(add("resourcepack", "p"));
    EXPECT_EQ(recorded().size(), 1u);
    EXPECT_FALSE(fs::exists(paths::instance_dir(PACKS_INSTALL_MC) / "mods" / "dep.jar"));
    // The failed dependency is written to the log only; the command itself still answers with
    // success.
    EXPECT_NE(log_text().find("] Adding DEP, which the pack p needs, failed: A Vanilla profile has no mod loader, so it can't have mods.\n"),
              std::string::npos)
        << log_text();
}

TEST_F(PackInstall, AShaderPackBringsTheShaderModOnlyWhenMissing) {
    pack("s", "s.zip");
    for (const char* mod : {"iris", "oculus"}) m.add_versions(mod, {version(std::string(mod) + "-v", "release", {file_of(std::string(mod) + "-1.jar")})});
    // No loader recorded leads to Iris, Forge to Oculus and Vanilla to no mod at all. In the last
    // case the shader pack is still added.
    const std::pair<std::optional<std::string>, std::set<std::string>> cases[] = {
        {std::nullopt, {"iris"}}, {"forge", {"oculus"}}, {"vanilla", {}}};
    for (const auto& [loader, installed] : cases) {
        // Each case starts from an empty instance, or the mod installed by the case before would
        // count as already there.
        fs::remove_all(paths::instance_dir(PACKS_INSTALL_MC));
        set_loader(loader);
        ASSERT_TRUE(add("shader", "s")) << loader.value_or("none");
        EXPECT_EQ(mods::installed_sources(PACKS_INSTALL_MC), installed) << loader.value_or("none");
    }
    // A shader mod already there is enough.
    fs::remove_all(paths::instance_dir(PACKS_INSTALL_MC));
    set_loader(std::nullopt);
    // An empty file is enough: the mod is recognised by its file name, whatever the letter case,
    // and not by its content.
    write_file(paths::instance_dir(PACKS_INSTALL_MC) / "mods" / "Iris-old.jar", "");
    // The loop above has already asked for Iris, so the count is compared with its value before
    // the add and not with zero.
    const auto before = m.server().count("/v2/project/iris/version");
    ASSERT_TRUE(add("shader", "s"));
    EXPECT_EQ(m.server().count("/v2/project/iris/version"), before);
}

TEST_F(PackInstall, AnEnabledSelectionStaysOtherwiseTheNewPackIsSelected) {
    pack("s", "s.zip");
    // With a shader mod in place the add has no mod to fetch, which leaves the Iris settings as
    // the only thing under test.
    write_file(paths::instance_dir(PACKS_INSTALL_MC) / "mods" / "iris.jar", "");
    const fs::path iris = paths::instance_dir(PACKS_INSTALL_MC) / "config" / "iris.properties";
    write_file(iris, "shaderPack=mine.zip\nenableShaders=true\n");
    ASSERT_TRUE(add("shader", "s"));
    EXPECT_EQ(packs::iris_get(PACKS_INSTALL_MC), (packs::IrisState{"mine.zip", true}));

    // The same selection, now with shaders off, no longer protects itself. The second add finds
    // s.zip already on disk and still selects it and turns shaders on.
    write_file(iris, "shaderPack=mine.zip\nenableShaders=false\n");
    const auto answer = add("shader", "s");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(packs::iris_get(PACKS_INSTALL_MC), (packs::IrisState{"s.zip", true}));
    EXPECT_EQ((*answer)["items"][0]["enabled"], true);
    EXPECT_EQ((*answer)["iris"], true);
}

}  // namespace
