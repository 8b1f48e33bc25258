// Searching Modrinth for mods, and installing a project with what it requires.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <fmt/format.h>

#include "catalog/modrinth.hpp"
#include "core/files_hooks.hpp"
#include "core/paths.hpp"
#include "instance/mods.hpp"
#include "launch/state.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;
using fixtures::modrinth_dependency;
using testkit::count_of;
using testkit::log_text;
using testkit::read_file;
using testkit::refusal;
using testkit::write_file;
using Strings = std::vector<std::string>;

// Searches send the 1.21 before the @ as the game version, while folders and log lines use the
// whole key.
const std::string INSTALL_MC = "1.21@fab";

fs::path install_mods_dir(const std::string& mc = INSTALL_MC) {
    return paths::instance_dir(mc) / "mods";
}

// (source, file, kind) of every entry of the managed list.
std::vector<Strings> entries(const std::string& mc = INSTALL_MC) {
    // The list's own order is kept and compared, so a duplicate or reordered entry fails a test
    // too.
    std::vector<Strings> out;
    for (const auto& e : mods::load_managed(mc).files) out.push_back({e.source, e.file, e.kind});
    return out;
}

// Holds a fake Modrinth and a Fabric instance for each test. Projects are described with release,
// named or simple and installed with add; the outcome is then read from the managed list, the mods
// folder, the log and the fake's request counts.
class ModrinthMods : public ::testing::Test {
protected:
    void SetUp() override { set_loader(INSTALL_MC, "fabric"); }
    void TearDown() override {
        // These flags are globals that outlive the fixture. Resetting them here works even when an
        // ASSERT ends a test early; a BUSY left set would make later installs refuse.
        launch::BUSY = false;
        launch::RUNNING = false;
    }

    static void set_loader(const std::string& mc, const std::string& loader) {
        mods::Instance record;
        record.loader = loader;
        mods::save_instance(mc, record);
    }

    // A file on the fake's host as a version lists it.
    Json file_of(const std::string& name, bool primary = true) {
        // The content repeats the name, so a test can tell a fetched jar from one it wrote itself.
        return fixtures::modrinth_file(m, name, "jar of " + name, primary);
    }
    // One release of `project` with its files and dependencies, naming no project.
    void release(const std::string& project, std::vector<Json> files, std::vector<Json> dependencies = {}) {
        // As the version names no project, the string used to ask for it is recorded as the
        // source: "sodium" stays "sodium".
        m.add_versions(project, {fixtures::ModrinthVersion(project + "-v1")
                                     .files(std::move(files))
                                     .dependencies(std::move(dependencies))
                                     .json()});
    }
    // A release of `slug` that names its project `id`, as Modrinth's answers do.
    void named(const std::string& slug, const std::string& id, std::vector<Json> dependencies = {}) {
        // Here the id from the answer is recorded instead. named("sodium", "AANobbMI") gives an
        // entry with source AANobbMI, though the call said sodium.
        m.add_versions(slug, {fixtures::ModrinthVersion(slug + "-v1")
                                  .project(id)
                                  .files({file_of(slug + ".jar")})
                                  .dependencies(std::move(dependencies))
                                  .json()});
    }
    // A project whose one file is "{project}.jar".
    void simple(const std::string& project, std::vector<Json> dependencies = {}) {
        release(project, {file_of(project + ".jar")}, std::move(dependencies));
    }
    // Lookups and downloads are counted apart, because a project may be resolved without its file
    // being fetched.
    std::size_t asked(const std::string& project) { return m.server().count("/v2/project/" + project + "/version"); }
    std::size_t fetched(const std::string& file) { return m.server().count("/files/" + file); }

    static commands::Answer add(const std::string& slug, const std::string& mc = INSTALL_MC) {
        // Goes through the command and not mods::mods_add, so a refusal arrives as an answer
        // holding the player's sentence and not as an exception.
        return testkit::call("mods_add", {{"mc", mc}, {"slug", slug}});
    }

    fake::Modrinth m;
};

// --- search

const std::string FACETS = "%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3Afabric%22%5D%2C%5B%22versions%3A1.21%22%5D%5D";

TEST_F(ModrinthMods, SearchSendsTheTrimmedEncodedQueryWithFacetsAndPageSize) {
    m.server().on("GET", "/v2/search", Reply::json({{"hits", Json::array()}}));
    for (const auto& [query, sent] : std::vector<std::pair<std::string, std::string>>{
             {" fast & \u00e9 ", "fast%20%26%20%C3%A9"}, {" \t ", ""}}) {
        EXPECT_EQ(testkit::call("mods_search", {{"mc", INSTALL_MC}, {"query", query}}), commands::Answer(Json::array()));
        EXPECT_EQ(m.server().requests().back().target, "/v2/search?query=" + sent + "&facets=" + FACETS + "&limit=20");
    }
}

TEST_F(ModrinthMods, SearchRowsAreMarkedInstalledBySlugOrProjectId) {
    // Only the first hit has every field. The others show the defaults: an empty description, a
    // null icon and 0 downloads.
    m.server().on("GET", "/v2/search",
                  Reply::json({{"hits",
                                {{{"project_id", "P1"}, {"slug", "one"}, {"title", "One"}, {"description", "d"}, {"icon_url", "i"}, {"downloads", 7}},
                                 {{"project_id", "P2"}, {"slug", "two"}, {"title", "Two"}},
                                 {{"project_id", "P3"}, {"slug", "three"}, {"title", "Three"}},
                                 {{"project_id", "P4"}, {"slug", "four"}, {"title", "Four"}}}}}));
    // By slug, by project id, and for a pack entry too; "four" is recorded nowhere.
    write_file(mods::managed_file(INSTALL_MC), R"({"files":[{"source":"one","file":"1.jar","kind":"user-launcher"},)"
                                       R"({"source":"P2","file":"2.jar"},{"source":"three","file":"3.zip","kind":"shader"}]})");
    const auto answer = testkit::call("mods_search", {{"mc", INSTALL_MC}, {"query", "x"}});
    ASSERT_TRUE(answer) << answer.error();
    // Comparing the dumped text also pins the order of the keys, and that a missing icon is null
    // and not left out.
    EXPECT_EQ(answer->dump(),
              R"([{"slug":"one","name":"One","description":"d","iconUrl":"i","downloads":7,"installed":true},)"
              R"({"slug":"two","name":"Two","description":"","iconUrl":null,"downloads":0,"installed":true},)"
              R"({"slug":"three","name":"Three","description":"","iconUrl":null,"downloads":0,"installed":true},)"
              R"({"slug":"four","name":"Four","description":"","iconUrl":null,"downloads":0,"installed":false}])");
}

TEST_F(ModrinthMods, SearchMarksAProjectWhoseSlugAJarCarriesAsItsModId) {
    m.server().on("GET", "/v2/search",
                  Reply::json({{"hits",
                                {{{"project_id", "P7dR8mSH"}, {"slug", "fabric-api"}, {"title", "Fabric API"}},
                                 {{"project_id", "ZOOM"}, {"slug", "zoomify"}, {"title", "Zoomify"}}}}}));
    // The managed list is empty here, so the id inside the jar is the only link to the project. It
    // matches in spite of its capitals and although the jar is disabled.
    fixtures::write_zip(install_mods_dir() / "fabric-api-0.110.0.jar.disabled", {{"fabric.mod.json", R"({"id":"Fabric-API"})"}});
    const auto answer = testkit::call("mods_search", {{"mc", INSTALL_MC}, {"query", ""}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((std::vector<bool>{(*answer)[0]["installed"], (*answer)[1]["installed"]}), (std::vector<bool>{true, false}));
}

TEST_F(ModrinthMods, SearchOfAVanillaProfileSendsNothing) {
    set_loader("1.21@plain", "vanilla");
    EXPECT_EQ(testkit::call("mods_search", {{"mc", "1.21@plain"}, {"query", "x"}}), commands::Answer(Json::array()));
    // The empty list alone could also come from a search without hits; the count shows that
    // nothing was asked.
    EXPECT_EQ(m.server().count(), 0u);
}

TEST_F(ModrinthMods, SearchFailureIsOneSentenceAndOneLogLine) {
    m.server().on("GET", "/v2/search", Reply::status_only(500));
    EXPECT_EQ(refusal(testkit::call("mods_search", {{"mc", INSTALL_MC}, {"query", "x"}})),
              "Couldn't search Modrinth. Check your internet connection.");
    // A server error is tried again, three requests in all, but only the final failure reaches the
    // log.
    EXPECT_EQ(m.server().count("/v2/search"), 3u);
    EXPECT_EQ(count_of(log_text(), "] mods_search: "), 1u);
}

// --- install: refusals before any request

TEST_F(ModrinthMods, InstallRefusesWhatIsNoProjectAVanillaProfileAndAPreparingLaunch) {
    // A space, a dot, a letter outside ASCII and an empty slug are each refused. Outer white space
    // is no reason by itself: a later test installs "  sodium\t".
    for (const char* slug : {"my mod", "my.mod", "caf\u00e9", "", "  "})
        EXPECT_EQ(refusal(add(slug)), "That isn't a Modrinth project.") << slug;
    set_loader("1.21@plain", "vanilla");
    EXPECT_EQ(refusal(add("sodium", "1.21@plain")), "A Vanilla profile has no mod loader, so it can't have mods.");
    // The key becomes part of a folder path, so one with ../ in it is turned down.
    EXPECT_EQ(refusal(add("sodium", "1.21@../x")), "That doesn't look like a Minecraft version.");
    // BUSY without RUNNING is a launch still being prepared.
    launch::BUSY = true;
    EXPECT_EQ(refusal(add("sodium")), "Wait until the game has started, then try again.");
    // Covers all the refusals above: each must come before the first request and before the mods
    // folder is made.
    EXPECT_EQ(m.server().count(), 0u);
    EXPECT_FALSE(fs::exists(install_mods_dir()));

    // A running game doesn't hold the install up.
    launch::RUNNING = true;
    simple("sodium");
    ASSERT_TRUE(add("sodium"));
    EXPECT_EQ(entries(), (std::vector<Strings>{{"sodium", "sodium.jar", "user-launcher"}}));
}

TEST_F(ModrinthMods, InstallRecordsTheModAndItsDependenciesByProjectIdAndAnswersTheList) {
    // Of the four dependencies only DEP is followed. The third is required but has no project id,
    // so there is nothing to look up.
    named("sodium", "AANobbMI",
          {modrinth_dependency("DEP"), modrinth_dependency("OPT", "optional"), {{"dependency_type", "required"}},
           modrinth_dependency("INC", "incompatible")});
    named("DEP", "DEP");
    const auto answer = add("  sodium\t");
    ASSERT_TRUE(answer) << answer.error();
    // The answer is the mod list after the install, here sodium and DEP.
    EXPECT_EQ(answer->size(), 2u);
    EXPECT_EQ((*answer)[0]["managed"], "user-launcher");
    EXPECT_EQ(entries(), (std::vector<Strings>{{"AANobbMI", "sodium.jar", "user-launcher"}, {"DEP", "DEP.jar", "user-launcher"}}));
    EXPECT_EQ(read_file(install_mods_dir() / "DEP.jar"), "jar of DEP.jar");
    EXPECT_EQ(asked("OPT") + asked("INC"), 0u) << "only required dependencies with a project id";
}

TEST_F(ModrinthMods, WithoutAPrimaryMarkTheFirstFileIsTaken) {
    // Neither file is marked primary, so the order in the version decides.
    release("multi", {file_of("first.jar", false), file_of("second.jar", false)});
    ASSERT_TRUE(add("multi"));
    EXPECT_EQ(entries(), (std::vector<Strings>{{"multi", "first.jar", "user-launcher"}}));
    EXPECT_EQ(fetched("second.jar"), 0u);
}

TEST_F(ModrinthMods, ARecordedFileIsNotFetchedButItsMissingDependenciesAre) {
    simple("sodium", {modrinth_dependency("DEP")});
    simple("DEP");
    // The name on disk and in the list differs in case from the offered sodium.jar. It still
    // counts as installed, and the entry keeps its spelling.
    write_file(install_mods_dir() / "SODIUM.JAR", "mine");
    write_file(mods::managed_file(INSTALL_MC), R"({"files":[{"source":"sodium","file":"SODIUM.JAR","kind":"user-launcher"}]})");
    ASSERT_TRUE(add("sodium"));
    EXPECT_EQ(fetched("sodium.jar"), 0u);
    EXPECT_EQ(fetched("DEP.jar"), 1u);
    EXPECT_EQ(entries(), (std::vector<Strings>{{"sodium", "SODIUM.JAR", "user-launcher"}, {"DEP", "DEP.jar", "user-launcher"}}));
}

// The player's own Fabric API under a name of its own: the dependency is there by its mod id.
TEST_F(ModrinthMods, ADependencyAJarCarriesByModIdIsNotFetchedAgain) {
    // CLOTH is the counterpart: no jar carries its id, so it has to be fetched in both rounds.
    named("zoomify", "ZOOM", {modrinth_dependency("P7dR8mSH"), modrinth_dependency("CLOTH")});
    named("P7dR8mSH", "P7dR8mSH");
    named("CLOTH", "CLOTH");
    // The dependency gives only the id P7dR8mSH, while the jar knows itself as fabric-api. The
    // slug from the project lookup connects the two.
    m.add_project({{"id", "P7dR8mSH"}, {"slug", "fabric-api"}, {"title", "Fabric API"}});
    m.add_project({{"id", "CLOTH"}, {"slug", "cloth-config"}, {"title", "Cloth Config"}});
    // An enabled and a disabled jar both satisfy the dependency. The folder and the list are
    // cleared first, or zoomify would already be recorded in the second round.
    for (const std::string suffix : {"", ".disabled"}) {
        fs::remove_all(install_mods_dir());
        fs::remove(mods::managed_file(INSTALL_MC));
        fixtures::write_zip(install_mods_dir() / ("fabric-api-0.110.0.jar" + suffix), {{"fabric.mod.json", R"({"id":"fabric-api"})"}});
        ASSERT_TRUE(add("zoomify")) << suffix;
        EXPECT_EQ(fetched("P7dR8mSH.jar"), 0u) << suffix;
        EXPECT_EQ(entries(), (std::vector<Strings>{{"ZOOM", "zoomify.jar", "user-launcher"}, {"CLOTH", "CLOTH.jar", "user-launcher"}}));
    }
    // One line for each of the two rounds.
    EXPECT_EQ(count_of(log_text(), "] mods_add: dependency P7dR8mSH is in 1.21@fab already as a jar of its own; not fetched\n"), 2u);

    // Without the projects' slugs nothing can be told: fetched as before.
    fs::remove(mods::managed_file(INSTALL_MC));
    // A failed slug lookup doesn't fail the install. The disabled Fabric API from the last round
    // is still in the folder, but it can no longer be matched to the id.
    m.server().on("GET", "/v2/projects", Reply::status_only(404));
    ASSERT_TRUE(add("zoomify"));
    EXPECT_EQ(read_file(install_mods_dir() / "P7dR8mSH.jar"), "jar of P7dR8mSH.jar");
}

TEST_F(ModrinthMods, PresentUnrecordedFilesAreFetchedForTheRequestedModOnly) {
    // Both rounds place an old want.jar and a DEP.jar without recording them, first enabled and
    // then disabled.
    for (const bool disabled_only : {false, true}) {
        fs::remove_all(paths::instance_dir(INSTALL_MC) / "mods");
        fs::remove(mods::managed_file(INSTALL_MC));
        simple("want", {modrinth_dependency("DEP")});
        simple("DEP");
        const std::string suffix = disabled_only ? ".disabled" : "";
        write_file(install_mods_dir() / ("want.jar" + suffix), "an old copy");
        write_file(install_mods_dir() / ("DEP.jar" + suffix), "the user's copy");
        ASSERT_TRUE(add("want"));
        // The mod asked for is fetched even though a copy is there, so that it can be recorded as
        // installed.
        EXPECT_EQ(read_file(install_mods_dir() / "want.jar"), "jar of want.jar") << disabled_only;
        EXPECT_EQ(read_file(install_mods_dir() / ("DEP.jar" + suffix)), "the user's copy");
        // In the disabled round no enabled DEP.jar may appear next to the user's disabled copy.
        EXPECT_EQ(fs::exists(install_mods_dir() / "DEP.jar"), !disabled_only);
        // DEP has no entry, so it remains the user's own file.
        EXPECT_EQ(entries(), (std::vector<Strings>{{"want", "want.jar", "user-launcher"}}));
    }
}

TEST_F(ModrinthMods, APackEntryOfTheSameNameDoesNotCount) {
    simple("sodium");
    // A resource pack lives in another folder, so its entry says nothing about a jar in mods/ even
    // when the file names are equal.
    write_file(mods::managed_file(INSTALL_MC), R"({"files":[{"source":"rp","file":"sodium.jar","kind":"resourcepack"}]})");
    ASSERT_TRUE(add("sodium"));
    EXPECT_EQ(fetched("sodium.jar"), 1u);
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(ModrinthMods, DependenciesAreResolvedOnceAndSkippedWhenNothingFits) {
    // B is reached three times, twice from top and once through C. GONE is unknown to the fake,
    // while NONE is known but has no versions; both are skipped with a log line and don't stop the
    // install.
    simple("top", {modrinth_dependency("B"), modrinth_dependency("C"), modrinth_dependency("B"), modrinth_dependency("GONE"),
                   modrinth_dependency("NONE")});
    simple("C", {modrinth_dependency("B")});
    simple("B");
    m.add_versions("NONE", {});
    ASSERT_TRUE(add("top"));
    EXPECT_EQ(asked("B"), 1u);
    // The requested mod comes first, then its dependencies in the order they were found, with
    // repeats dropped.
    EXPECT_EQ(entries(), (std::vector<Strings>{{"top", "top.jar", "user-launcher"},
                                               {"B", "B.jar", "user-launcher"},
                                               {"C", "C.jar", "user-launcher"}}));
    const std::string log = log_text();
    EXPECT_EQ(count_of(log, "] mods_add: dependency GONE not available for 1.21@fab; skipped\n"), 1u);
    EXPECT_EQ(count_of(log, "] mods_add: dependency NONE not available for 1.21@fab; skipped\n"), 1u);
}

TEST_F(ModrinthMods, AProjectReachedBySlugAndIdIsFetchedAndRecordedOnce) {
    // The dependencies form a ring: alpha needs BETA, which needs ALPHA-ID, which is alpha again.
    named("alpha", "ALPHA-ID", {modrinth_dependency("BETA")});
    simple("BETA", {modrinth_dependency("ALPHA-ID")});
    // The same release answers under the id as well. Only the project id in it shows that the two
    // lookups mean one project; without that comparison alpha.jar would be fetched twice.
    m.add_versions("ALPHA-ID", {fixtures::ModrinthVersion("alpha-v1")
                                    .project("ALPHA-ID")
                                    .files({file_of("alpha.jar")})
                                    .dependencies({modrinth_dependency("BETA")})
                                    .json()});
    ASSERT_TRUE(add("alpha"));
    EXPECT_EQ(fetched("alpha.jar"), 1u);
    EXPECT_EQ(entries(), (std::vector<Strings>{{"ALPHA-ID", "alpha.jar", "user-launcher"}, {"BETA", "BETA.jar", "user-launcher"}}));
}

TEST_F(ModrinthMods, UnsafeNamesAndUnverifiableFilesStopTheWholeCallBeforeAnyDownload) {
    // The bad file sits in a dependency, so the refusal has to come after the whole tree is
    // resolved but before ok.jar is downloaded.
    const auto with = [this](Json file) {
        simple("ok", {modrinth_dependency("BAD")});
        release("BAD", {std::move(file)});
    };
    const auto bad_name = [this](const std::string& name) {
        // Only the name is changed. The address and hash stay valid, so nothing else can cause the
        // refusal.
        Json f = file_of("x.jar");
        f["filename"] = name;
        return f;
    };
    Json no_sha1 = file_of("x.jar");
    no_sha1["hashes"] = Json::object();
    Json short_sha1 = file_of("x.jar");
    // Three characters, where a SHA-1 in hex has 40.
    short_sha1["hashes"]["sha1"] = "abc";
    Json local = file_of("x.jar");
    local["url"] = "file:///etc/passwd";
    const std::vector<std::pair<Json, std::string>> cases = {
        {bad_name("../x.jar"), "Refusing an unexpected file name: ../x.jar"},
        {bad_name("a\nb.jar"), "Refusing an unexpected file name: a\uFFFDb.jar"},
        {bad_name(std::string("a\0b.jar", 7)), "Refusing an unexpected file name: a\uFFFDb.jar"},
        {no_sha1, std::string(modrinth::UNVERIFIABLE)},
        {short_sha1, std::string(modrinth::UNVERIFIABLE)},
        {local, std::string(modrinth::UNVERIFIABLE)},
    };
    for (const auto& [file, sentence] : cases) {
        with(file);
        EXPECT_EQ(refusal(add("ok")), sentence) << file.dump();
    }
    // A file already there isn't fetched, so it isn't checked either.
    Json unverifiable_but_present = no_sha1;
    // The file still has no hash, but it bears the name of a jar that is on disk by the time of
    // the call.
    unverifiable_but_present["filename"] = "mine.jar";
    with(unverifiable_but_present);
    write_file(install_mods_dir() / "mine.jar", "mine");
    EXPECT_TRUE(add("ok"));
    // The count runs over the whole test, so 1 also proves that none of the six refused calls
    // fetched ok.jar.
    EXPECT_EQ(fetched("ok.jar"), 1u);
    EXPECT_EQ(fetched("x.jar"), 0u);
    // mine.jar was neither fetched nor recorded and stays the player's.
    EXPECT_EQ(entries(), (std::vector<Strings>{{"ok", "ok.jar", "user-launcher"}}));
}

TEST_F(ModrinthMods, NoFilesOrNoVersionForTheRequestedModFail) {
    m.add_versions("empty", {fixtures::ModrinthVersion("v").files({}).json()});
    EXPECT_EQ(refusal(add("empty")), "This Modrinth version has no files.");
    // A dependency with a version but no files stops the install, unlike one without any version,
    // which is skipped.
    simple("needs", {modrinth_dependency("empty")});
    EXPECT_EQ(refusal(add("needs")), "This Modrinth version has no files.") << "a dependency's too";
    EXPECT_EQ(fetched("needs.jar"), 0u);
    // An unknown project is an error only when it is the one asked for; as a dependency it would
    // be skipped.
    EXPECT_EQ(refusal(add("unknown")), "Couldn't reach Modrinth. Check your internet connection.");
    EXPECT_EQ(count_of(log_text(), "] mods_add unknown: "), 1u);
    // None of the three failed calls may leave a managed list behind.
    EXPECT_FALSE(fs::exists(mods::managed_file(INSTALL_MC)));
}

TEST_F(ModrinthMods, ARecordWithoutLoaderAsksForFabric) {
    const std::string bare = "1.21@bare";  // no instance.json at all
    // The only version is for Forge, so the refusal shows that the assumed loader is used to
    // filter as well as to word the sentence.
    m.add_versions("forge-only", {fixtures::ModrinthVersion("v").loaders({"forge"}).files({file_of("f.jar")}).json()});
    EXPECT_EQ(refusal(add("forge-only", bare)), "No version for 1.21 / Fabric.");
    const auto target = m.server().requests("/v2/project/forge-only/version").at(0).target;
    EXPECT_NE(target.find("loaders=%5B%22fabric%22%5D"), std::string::npos) << target;
    // This refusal comes after the request, when the mods folder already exists, unlike the early
    // refusals, which leave no folder.
    EXPECT_TRUE(fs::is_directory(install_mods_dir(bare)));
}

// A failed add takes back what it placed: a jar it fetched would stay unrecorded, a "user" jar
// that removing the mod leaves behind. What was there before stays.
TEST_F(ModrinthMods, AFailedDownloadTakesBackWhatItPlaced) {
    simple("top", {modrinth_dependency("B"), modrinth_dependency("C")});
    simple("B");
    simple("C");
    write_file(install_mods_dir() / "C.jar", "the player's own");
    // Failing the dependency and then the mod itself covers both orders: whichever is downloaded
    // first, one round has a placed jar to take back.
    for (const std::string failing : {"B.jar", "top.jar"}) {
        m.server().on("GET", "/files/" + failing, Reply::status_only(404));
        EXPECT_EQ(refusal(add("top")), "Couldn't download the mod. Try again in a moment.") << failing;
        // The route is restored before the next round, so only one download fails at a time and
        // the final add can succeed.
        m.server().on("GET", "/files/" + failing, Reply::bytes("jar of " + failing));
        EXPECT_FALSE(fs::exists(mods::managed_file(INSTALL_MC))) << failing;
        // C.jar was there beforehand and satisfies the dependency, so it is neither fetched nor
        // removed.
        EXPECT_EQ(testkit::names_in(install_mods_dir()), Strings{"C.jar"}) << failing;
    }
    EXPECT_EQ(count_of(log_text(), "] mods_add download: "), 2u);
    EXPECT_EQ(read_file(install_mods_dir() / "C.jar"), "the player's own");
    ASSERT_TRUE(add("top"));
    EXPECT_EQ(entries(), (std::vector<Strings>{{"top", "top.jar", "user-launcher"}, {"B", "B.jar", "user-launcher"}}));
}

// A jar the player put under the requested mod's own file name is fetched again, and a failed
// add leaves it: only what the add placed where nothing was is taken back.
TEST_F(ModrinthMods, AFailedAddKeepsTheJarThePlayerPlacedUnderTheModsName) {
    simple("top", {modrinth_dependency("B")});
    simple("B");
    write_file(install_mods_dir() / "top.jar", "the player's own");
    m.server().on("GET", "/files/B.jar", Reply::status_only(404));
    EXPECT_EQ(refusal(add("top")), "Couldn't download the mod. Try again in a moment.");
    EXPECT_EQ(testkit::names_in(install_mods_dir()), Strings{"top.jar"});
    const std::string left = read_file(install_mods_dir() / "top.jar");
    // Which text is left depends on whether top.jar was fetched before B.jar failed. Both are
    // accepted; what matters is that the file is still there.
    EXPECT_TRUE(left == "the player's own" || left == "jar of top.jar") << left;
}

// A full disk is named as the cause; what the add placed is taken back all the same.
TEST_F(ModrinthMods, AFullDiskIsNamedAsTheCause) {
    simple("top", {modrinth_dependency("B")});
    simple("B");
    // The hook is global. Clearing it in a destructor covers every way out of the test, or later
    // tests would run into a full disk too.
    struct Full {
        ~Full() { files::test_hooks::fill_disk({}); }
    } full;
    // Matching the start of the name also covers a file written as B.jar plus a suffix. top.jar
    // can still be written, so there may be something to take back.
    files::test_hooks::fill_disk([](const fs::path& p) { return p.filename().string().starts_with("B.jar"); });
    EXPECT_EQ(refusal(add("top")), "There isn't enough free disk space: the mod couldn't be downloaded.");
    EXPECT_NE(log_text().find("No space left on device"), std::string::npos) << log_text();
    EXPECT_EQ(testkit::names_in(install_mods_dir()), Strings{});
    EXPECT_FALSE(fs::exists(mods::managed_file(INSTALL_MC)));
}

// --- one content run at a time

TEST_F(ModrinthMods, AddAndRemoveAtOnceKeepBothChanges) {
    write_file(install_mods_dir() / "old.jar", "old");
    write_file(mods::managed_file(INSTALL_MC), R"({"files":[{"source":"old","file":"old.jar","kind":"user-launcher"}]})");
    simple("sodium");
    // With every answer delayed by 300 ms, the add is still busy when the remove starts 100 ms
    // later. If both read the list before either saved it, the later save would undo the other's
    // change: old.jar would come back or sodium would be lost.
    m.delay(300ms);
    auto adding = std::async(std::launch::async, [] { return add("sodium"); });
    std::this_thread::sleep_for(100ms);
    const auto removed = testkit::call("mods_remove", {{"mc", INSTALL_MC}, {"file", "old.jar"}});
    ASSERT_TRUE(removed) << removed.error();
    ASSERT_TRUE(adding.get());
    EXPECT_EQ(entries(), (std::vector<Strings>{{"sodium", "sodium.jar", "user-launcher"}}));
}

TEST_F(ModrinthMods, InstallWaitsForAnotherHolderAndTheHoldersOwnCallDoesNot) {
    simple("sodium");
    simple("lithium");
    {
        // Holding the run here stands for another content change in progress on the same instance.
        auto held = mods::content_run(INSTALL_MC, tasks::exiting());
        ASSERT_TRUE(held);
        // Inside the holder: goes ahead on the holder's run.
        EXPECT_EQ(mods::mods_add(INSTALL_MC, "lithium", *held).size(), 1u);
        auto waiting = std::async(std::launch::async, [] { return add("sodium"); });
        EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
        // The second install waits before its first request, so it can't decide anything from a
        // list that may still change.
        EXPECT_EQ(asked("sodium"), 0u);
        // The run must be released before get(), or this thread and the waiting install would wait
        // for each other.
        held.reset();
        ASSERT_TRUE(waiting.get());
    }
    // lithium from inside the run and sodium from after it are both recorded.
    EXPECT_EQ(entries().size(), 2u);
}

}  // namespace
