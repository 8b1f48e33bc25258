// Installing CurseForge mods and packs against the proxy fake and the CDN fixture.
#include <gtest/gtest.h>

#include <future>

#include "content/curseforge_choice.hpp"
#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "instance/packs.hpp"
#include "launch/state.hpp"
#include "support/calls.hpp"
#include "support/curseforge_fake.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;
using testkit::read_file;
using testkit::count_of;
using testkit::log_text;
using testkit::refusal;
using testkit::write_file;
using Strings = std::vector<std::string>;
using Ids = std::vector<std::uint64_t>;

// The part before the @ is the Minecraft version that lookups and refusals use, as in "No version
// for 1.20.1 / Fabric."; the whole key names the instance in paths and log lines.
const std::string INSTALL_MC = "1.20.1@cf";
const std::string UNREACHABLE = "Couldn't reach CurseForge. Check your internet connection.";
const std::string UNEXPECTED_LINK = "CurseForge sent an unexpected download link.";
const std::string NO_CHECKSUM = "CurseForge didn't send a checksum for this file, so it isn't installed.";

fs::path mods_dir() {
    return paths::instance_dir(INSTALL_MC) / "mods";
}

// Saves a fresh record, so whatever else the instance's record held goes back to its default.
void set_loader(const std::optional<std::string>& loader) {
    mods::Instance record;
    record.loader = loader;
    mods::save_instance(INSTALL_MC, record);
}

// A proxy file for 1.20.1 and Fabric with its link, SHA-1 and required dependencies.
Json cf_file(const std::string& file_name, const std::optional<std::string>& url, const std::optional<std::string>& sha1,
             const Ids& requires_ = {}) {
    // The file id is 1 for every file built here, so tests can tell files apart only by name, link
    // or hash.
    Json file = {{"fileId", 1}, {"fileName", file_name}, {"gameVersions", {"1.20.1"}}, {"loaders", {"Fabric"}}, {"releaseType", 1}};
    // A missing link or hash leaves its key out altogether instead of writing null or an empty
    // value.
    if (url) file["downloadUrl"] = *url;
    if (sha1) file["hashes"] = Json::array({{{"algo", 1}, {"value", *sha1}}});
    Json deps = Json::array();
    for (const auto id : requires_) deps.push_back({{"modId", id}, {"type", 3}});
    file["dependencies"] = deps;
    return file;
}

// The content follows from the name, so a test can work out the expected bytes and their SHA-1
// again without keeping them.
std::string bytes_of(const std::string& name) {
    return "bytes of " + name;
}

// Null when there is no record file, so comparing with Json() checks that none was written, which
// is stricter than finding an empty list.
Json managed_json() {
    const fs::path file = mods::managed_file(INSTALL_MC);
    return fs::exists(file) ? Json::parse(read_file(file)) : Json();
}

// The name key is left out when no name is given, so a blank name that got stored as "" would not
// compare equal.
Json entry(std::uint64_t id, const std::string& file, const std::optional<std::string>& name = std::nullopt) {
    Json e = {{"source", fmt::format("cf:{}", id)}, {"file", file}, {"kind", "user-launcher"}};
    if (name) e["name"] = *name;
    return e;
}

// Talks to cf_install through the command layer with both servers faked. Googletest builds a new
// fixture for each test, so the fakes start without requests; the launch state is global and has
// to be put back by hand.
class CfInstall : public ::testing::Test {
protected:
    void SetUp() override { set_loader("fabric"); }
    void TearDown() override {
        launch::BUSY = false;
        launch::RUNNING = false;
        launch::set_current(std::nullopt);
    }

    // Project `id` offers `name` on the CDN with the right SHA-1.
    void serve(std::uint64_t id, const std::string& name, const Ids& requires_ = {}) {
        // add_file both stores the bytes and returns the link that goes into the proxy's answer.
        // Serving an id again makes later installs see the new file, which several tests rely on.
        proxy.add_files(id, {cf_file(name, cdn.add_file(name, bytes_of(name)), testkit::sha1(bytes_of(name)), requires_)});
    }

    // Keys in extra are merged last, so they add to the basic arguments and would replace one of
    // the same name.
    commands::Answer install(std::uint64_t id, const std::string& kind = "mod", Json extra = Json::object()) {
        Json args = {{"mc", INSTALL_MC}, {"kind", kind}, {"id", id}};
        args.update(extra);
        return testkit::call("cf_install", args);
    }

    // A fatal assertion can't be used in a function that returns a value, so a refusal is noted as
    // a failure and the test goes on with null.
    Json installed(std::uint64_t id, const std::string& kind = "mod", Json extra = Json::object()) {
        const auto answer = install(id, kind, std::move(extra));
        if (!answer) ADD_FAILURE() << answer.error();
        return answer ? *answer : Json();
    }

    // The projects whose file list was asked, in order.
    Ids lookups() const {
        Ids out;
        // The prefix is 19 characters long, and stoull stops at the first character that isn't a
        // digit: "/v1/curseforge/mod/5/files" leaves "5/files", which gives 5.
        for (const auto& r : proxy.requests())
            if (r.path.starts_with("/v1/curseforge/mod/")) out.push_back(std::stoull(r.path.substr(19)));
        return out;
    }

    // Counts requests to the CDN only, so a file that was already present shows up as no increase.
    std::size_t fetched() { return cdn.server().count(); }

    fake::CurseForgeProxy proxy;
    fake::CurseForgeCdn cdn;
};

TEST_F(CfInstall, ChecksRunInOrderBeforeAnythingIsAsked) {
    const std::string BAD_KEY = "That doesn't look like a Minecraft version.";
    // The kind is wrong as well, so getting the version refusal proves that the key is checked
    // before the kind.
    for (const char* mc : {"..", "1.20.1@X"})
        EXPECT_EQ(refusal(testkit::call("cf_install", {{"mc", mc}, {"kind", "Bogus"}, {"id", 1}})), BAD_KEY) << mc;
    // Kinds are matched by exact case: "Mod" and "Shader" are refused although "mod" and "shader"
    // are accepted.
    for (const char* kind : {"modpack", "", "Mod", "Shader"})
        EXPECT_EQ(refusal(install(1, kind)), "Unknown kind of content.") << kind;

    const std::string WAIT = "Wait until the game has started, then try again.";
    const std::string CLOSE = "Close the game first, then try again.";
    struct Busy {
        bool busy, running;
        std::string current;
        std::string mod, pack;  // the refusals; "" lets it through
    };
    // Busy without running means a game is still starting, which blocks both kinds for any
    // instance. Once it runs, a pack is refused whichever instance is playing, but a mod only if
    // it is this one.
    const Busy matrix[] = {
        {true, false, "1.21@other", WAIT, WAIT},
        {true, false, INSTALL_MC, WAIT, WAIT},
        {true, true, INSTALL_MC, CLOSE, CLOSE},
        {true, true, "1.21@other", "", CLOSE},
    };
    for (const auto& c : matrix) {
        launch::BUSY = c.busy;
        launch::RUNNING = c.running;
        launch::set_current(c.current);
        EXPECT_EQ(refusal(install(1, "resourcepack")), c.pack) << c.current << c.running;
        // The row that lets a mod through is skipped, because that install would reach the proxy
        // and spoil the check below that nothing was asked.
        if (!c.mod.empty()) {
            EXPECT_EQ(refusal(install(1)), c.mod) << c.current << c.running;
        }
    }
    EXPECT_TRUE(proxy.requests().empty());

    // Another instance's game runs: a mod still goes in.
    serve(1, "one.jar");
    // The state of the last matrix row is still set here: the other instance is running.
    EXPECT_EQ(installed(1)["added"], Json({"one.jar"}));
    // Clears the launch state left by the matrix before the Vanilla check. Googletest calls this
    // again at the end, which is harmless because it only sets fixed values.
    TearDown();

    set_loader("vanilla");
    EXPECT_EQ(refusal(install(2)), "A Vanilla profile has no mod loader, so it can't have mods.");
    EXPECT_EQ(lookups(), Ids{1}) << "no request for the Vanilla instance";
}

TEST_F(CfInstall, TheNameIsTrimmedCutAndBlankCountsAsAbsent) {
    serve(1, "one.jar");
    std::string long_name;
    for (int i = 0; i < 81; ++i) long_name += "\u00e9";
    installed(1, "mod", {{"name", "  " + long_name + "  "}});
    EXPECT_EQ(managed_json()["files"], Json::array({entry(1, "one.jar", long_name.substr(0, 160))}));
    installed(1, "mod", {{"name", " \t "}});
    // The second install replaces the entry for the same project, so the long name is gone and not
    // carried over.
    EXPECT_EQ(managed_json()["files"], Json::array({entry(1, "one.jar")}));
}

TEST_F(CfInstall, AModComesWithWhatItRequiresBreadthFirst) {
    // R requires A, B and D; A requires R; B requires C and E. C and E have no link; D is
    // recorded already.
    serve(1, "R.jar", {2, 3, 4});
    // The ids are R 1, A 2, B 3, D 4, C 5 and E 6. A pointing back to R closes a circle, which
    // would never end if projects already seen weren't remembered.
    serve(2, "A.jar", {1});
    serve(3, "B.jar", {5, 6});
    serve(4, "D.jar");
    Json c = cf_file("C.jar", std::nullopt, testkit::sha1("c"));
    c["manualUrl"] = "https://www.curseforge.com/c/download";
    proxy.add_files(5, {c});
    // E points back to A, a second way to meet a project that was already handled.
    Json e = cf_file("E.jar", std::nullopt, std::nullopt, {2});
    e["manualUrl"] = "http://www.curseforge.com/e";
    proxy.add_files(6, {e});
    // D-old.jar is never put on disk: the record alone is enough to keep D from being looked up or
    // downloaded.
    mods::save_managed(INSTALL_MC, {{{"cf:4", "D-old.jar", "user-launcher", std::nullopt, std::nullopt, std::nullopt}}});

    const Json answer = installed(1, "mod", {{"name", "Root Mod"}});
    EXPECT_EQ(answer["added"], Json({"R.jar", "A.jar", "B.jar"}));
    // C's https page is passed on as sent, while E's plain http one is replaced by the project
    // page built from its id.
    EXPECT_EQ(answer["manual"], Json::array({{{"modId", 5}, {"url", "https://www.curseforge.com/c/download"}},
                                             {{"modId", 6}, {"url", curseforge::project_page(6)}}}));
    // R is asked first, then its A and B with D left out, then B's C and E. Going depth first
    // would give the same list here only because A adds nothing new.
    EXPECT_EQ(lookups(), (Ids{1, 2, 3, 5, 6})) << "once per project, none for the recorded one";
    // Old entries stay in front and new ones follow in install order. The requested name belongs
    // to the root alone, and the two hand downloads get no entry.
    EXPECT_EQ(managed_json()["files"], Json::array({entry(4, "D-old.jar"), entry(1, "R.jar", "Root Mod"), entry(2, "A.jar"),
                                                    entry(3, "B.jar")}));
    for (const std::string name : {"R.jar", "A.jar", "B.jar"}) EXPECT_EQ(read_file(mods_dir() / name), bytes_of(name));
    EXPECT_FALSE(fs::exists(mods_dir() / "D.jar"));
    EXPECT_EQ(count_of(log_text(), "] Added CurseForge project 1 (mod) to 1.20.1@cf: 3 file(s), 2 by hand\n"), 1u) << log_text();
}

TEST_F(CfInstall, WhatIsPresentOrOnlyByHand) {
    // The root without a link: one hand download, nothing recorded.
    Json root = cf_file("R.jar", std::nullopt, std::nullopt);
    root["manualUrl"] = "https://www.curseforge.com/r";
    proxy.add_files(1, {root});
    EXPECT_EQ(installed(1), Json({{"added", Json::array()}, {"manual", {{{"modId", 1}, {"url", "https://www.curseforge.com/r"}}}}}));
    EXPECT_EQ(managed_json(), Json());

    // The root present: recorded again (its old entry replaced), not fetched.
    serve(1, "R.jar", {2});
    serve(2, "A.jar", {3});
    serve(3, "C.jar");
    // These contents differ from what the CDN would send, so an overwrite would show.
    write_file(mods_dir() / "R.jar", "mine");
    write_file(mods_dir() / "A.jar.disabled", "mine too");
    // The old entry differs in case and carries a name; it is replaced because its source is cf:1,
    // whatever its file is called.
    mods::save_managed(INSTALL_MC, {{{"cf:1", "r.JAR", "user-launcher", "Old", std::nullopt, std::nullopt}}});
    // A is present but unrecorded: left so, yet C, which it requires, comes.
    EXPECT_EQ(installed(1)["added"], Json({"C.jar"}));
    // A has no entry: a jar the player put there, even a disabled one, counts as present but isn't
    // taken over by the launcher.
    EXPECT_EQ(managed_json()["files"], Json::array({entry(1, "R.jar"), entry(3, "C.jar")}));
    EXPECT_EQ(read_file(mods_dir() / "R.jar"), "mine");
    EXPECT_EQ(fetched(), 1u);

    fs::remove(mods_dir() / "C.jar");
    // This replaces the whole record, and C's jar has just been removed, so only the entry can be
    // what keeps C from coming back.
    mods::save_managed(INSTALL_MC, {{{"cf:3", "C.jar", "user-launcher", std::nullopt, std::nullopt, std::nullopt}}});
    EXPECT_EQ(installed(1)["added"], Json::array()) << "C is recorded, so not asked for again";
    // The three installs in turn: 1 alone, as R had no dependencies yet; then 1, 2, 3; then 1, 2,
    // with C held back by its record.
    EXPECT_EQ(lookups(), (Ids{1, 1, 2, 3, 1, 2}));
    EXPECT_EQ(count_of(log_text(), "to 1.20.1@cf: 0 file(s), 0 by hand\n"), 1u) << log_text();
}

TEST_F(CfInstall, AFileWithoutChecksumOrNotAJarFailsTheWholeInstall) {
    serve(1, "R.jar", {2});
    // The faulty file belongs to the dependency. Unlike a failed lookup or a refused link, which
    // only skip a dependency, this stops the root too.
    proxy.add_files(2, {cf_file("A.jar", cdn.add_file("A.jar", "a"), std::nullopt)});
    EXPECT_EQ(refusal(install(1)), NO_CHECKSUM);
    proxy.add_files(2, {cf_file("A.zip", cdn.add_file("A.zip", "a"), testkit::sha1("a"))});
    EXPECT_EQ(refusal(install(1)), "This file isn't a mod (.jar).");
    // The name ends in .jar, yet the line break in it is enough for a refusal.
    proxy.add_files(2, {cf_file("a\nb.jar", cdn.add_file("A.jar", "a"), testkit::sha1("a"))});
    EXPECT_EQ(refusal(install(1)), "This file isn't a mod (.jar).");
    // The whole set is checked before the first download, so R, which is fine by itself, wasn't
    // fetched either.
    EXPECT_EQ(fetched(), 0u);
    EXPECT_TRUE(fs::is_empty(mods_dir()));
    EXPECT_EQ(managed_json(), Json());
}

TEST_F(CfInstall, LinksOffCurseForgeAreRefusedForTheRootAndSkippedForDependencies) {
    const std::string sha1 = testkit::sha1("x");
    // One link has the right host without https, one has a bare address as its host and one has a
    // foreign host. The checksum is present each time, so the link is the only reason to refuse.
    for (const std::string link : {"http://media.cdn.test/files/R.jar", "https://127.0.0.1/R.jar", "https://example.org/R.jar"}) {
        proxy.add_files(1, {cf_file("R.jar", link, sha1)});
        EXPECT_EQ(refusal(install(1)), UNEXPECTED_LINK) << link;
        EXPECT_EQ(count_of(log_text(), "] cf_install: unexpected download host for 1: " + link + "\n"), 1u) << log_text();

        // As a dependency it is only skipped, and what it requires is not followed.
        serve(7, "Top.jar", {1});
        proxy.add_files(1, {cf_file("R.jar", link, sha1, {8})});
        EXPECT_EQ(installed(7)["added"], Json({"Top.jar"})) << link;
        // Two lines per link by now: one from the refusal as root, one from the skip as
        // dependency.
        EXPECT_EQ(count_of(log_text(), "for 1: " + link + "\n"), 2u);
        // Without clearing the jars and the record, Top.jar would count as present in the next
        // round and "added" would be empty. This is also why three fetches are expected below, one
        // per link.
        fs::remove_all(paths::instance_dir(INSTALL_MC) / "mods");
        fs::remove(mods::managed_file(INSTALL_MC));
    }
    const Ids asked = lookups();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 8u), 0);
    EXPECT_EQ(fetched(), 3u);
}

TEST_F(CfInstall, FailedLookupsAndDownloads) {
    serve(1, "R.jar", {2, 3});
    serve(3, "B.jar");
    // This answer stands in for project 2 only; B, listed after it, must still be installed.
    proxy.server().on("GET", "/v1/curseforge/mod/2/files", Reply::text("broken", 500));
    EXPECT_EQ(installed(1)["added"], Json({"R.jar", "B.jar"}));
    EXPECT_EQ(count_of(log_text(), "] cf_install: dependency 2: /v1/curseforge/mod/2/files answered 500 Internal Server Error\n"), 1u)
        << log_text();
    // A dependency with no file for the version is skipped too.
    proxy.server().on("GET", "/v1/curseforge/mod/2/files", Reply::json({{"files", Json::array()}}));
    // R and B have to be neither present nor recorded, or the second install would add nothing.
    fs::remove_all(mods_dir());
    fs::remove(mods::managed_file(INSTALL_MC));
    EXPECT_EQ(installed(1)["added"], Json({"R.jar", "B.jar"}));
    EXPECT_EQ(count_of(log_text(), "] cf_install: dependency 2 has no file for 1.20.1@cf; skipped\n"), 1u);

    proxy.server().on("GET", "/v1/curseforge/mod/9/files", Reply::text("broken", 500));
    // The same answer that merely skips a dependency is fatal for the root.
    EXPECT_EQ(refusal(install(9)), UNREACHABLE);
    EXPECT_EQ(count_of(log_text(), "] cf_install 9: /v1/curseforge/mod/9/files answered 500 Internal Server Error\n"), 1u);
    // Project 10 was never given to the fake, so no file matches. For a mod the message names the
    // loader as well as the version.
    EXPECT_EQ(refusal(install(10)), "No version for 1.20.1 / Fabric.");

    // Wrong bytes from the CDN: nothing recorded.
    fs::remove_all(mods_dir());
    fs::remove(mods::managed_file(INSTALL_MC));
    // The CDN serves "tampered" while the proxy announces the hash of other bytes, so the mismatch
    // appears only after the download.
    proxy.add_files(1, {cf_file("R.jar", cdn.add_file("R.jar", "tampered"), testkit::sha1(bytes_of("R.jar")))});
    EXPECT_EQ(refusal(install(1)), "Couldn't download the mod. Try again in a moment.");
    EXPECT_EQ(count_of(log_text(), "] cf_install download: "), 1u);
    EXPECT_EQ(managed_json(), Json());
    EXPECT_FALSE(fs::exists(mods_dir() / "R.jar"));
}

TEST_F(CfInstall, InstallsIntoOneInstanceTakeTurnsAndKeepBothRecords) {
    serve(1, "one.jar");
    serve(2, "two.jar");
    // Slow answers make the two installs overlap. If they didn't take turns, both could read the
    // record before either wrote it, and one entry would be lost.
    proxy.delay(200ms);
    // A sync of the instance holds its content run: the installs wait for it, then for each other.
    auto sync = mods::content_run(INSTALL_MC, tasks::exiting());
    auto first = std::async(std::launch::async, [&] { return install(1); });
    auto second = std::async(std::launch::async, [&] { return install(2); });
    // The wait is longer than the proxy's delay, so an install that ignored the lock would have
    // sent its request by now; the empty request list shows that neither got that far.
    EXPECT_EQ(first.wait_for(300ms), std::future_status::timeout);
    EXPECT_TRUE(proxy.requests().empty());
    // This must come before the get() calls, which would otherwise wait forever for installs that
    // wait for this run.
    sync.reset();
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());
    Strings sources;
    for (const auto& e : mods::load_managed(INSTALL_MC).files) sources.push_back(e.source);
    // Either thread may win the lock first, so the order of the entries isn't fixed.
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (Strings{"cf:1", "cf:2"}));
}

// --- Packs

class CfPackInstall : public CfInstall {
protected:
    // Project `id` offers the pack `name` (as CurseForge names it) stored under `stored`.
    void serve_pack(std::uint64_t id, const std::string& name, const std::string& stored) {
        // The two names are separate so that a test can send an odd file name, with spaces or a
        // line break, while the link stays ordinary.
        Json file = cf_file(name, cdn.add_file(stored, bytes_of(stored)), testkit::sha1(bytes_of(stored)));
        // Packs are looked up by game version alone, so the file names no loader.
        file.erase("loaders");
        proxy.add_files(id, {file});
    }
    packs::Record record() { return packs::load_record(INSTALL_MC); }
    fs::path iris() { return paths::instance_dir(INSTALL_MC) / "config" / "iris.properties"; }
    // Stands in for the source of the shader mod, and lets a test show that a resource pack asks
    // nothing of it.
    fake::Modrinth modrinth;
};

TEST_F(CfPackInstall, AResourcePackIsPlacedRecordedAndSwitchedOn) {
    serve_pack(10, " Pack.zip ", "Pack.zip");
    write_file(paths::instance_dir(INSTALL_MC) / "options.txt", "lang:en_us\n");
    const Json answer = installed(10, "resourcepack", {{"name", " Fancy "}, {"iconUrl", "http://img.test/p.png"}});
    EXPECT_EQ(answer, Json({{"added", {"Pack.zip"}}, {"manual", Json::array()}}));
    EXPECT_EQ(read_file(paths::instance_dir(INSTALL_MC) / "resourcepacks" / "Pack.zip"), bytes_of("Pack.zip"));
    // The padding is trimmed from both the file name and the title, and the icon is dropped
    // because its link isn't https.
    EXPECT_EQ(record().packs, (std::vector<packs::Recorded>{{"resourcepack", "Pack.zip", "cf:10", "Fancy", std::nullopt}}));
    // Other options stay as they were. The new line keeps "vanilla" first and refers to the pack
    // with a "file/" prefix.
    EXPECT_EQ(read_file(paths::instance_dir(INSTALL_MC) / "options.txt"), "lang:en_us\nresourcePacks:[\"vanilla\",\"file/Pack.zip\"]\n");
    EXPECT_EQ(count_of(log_text(), "] Added CurseForge project 10 (resourcepack) to 1.20.1@cf: 1 file(s), 0 by hand\n"), 1u);

    // Present already: recorded and listed without a download; an https icon is kept.
    installed(10, "resourcepack", {{"iconUrl", "https://img.test/p.png"}});
    // The entry is replaced as a whole: this request had no name, so "Fancy" becomes empty.
    EXPECT_EQ(record().packs, (std::vector<packs::Recorded>{{"resourcepack", "Pack.zip", "cf:10", "", "https://img.test/p.png"}}));
    EXPECT_EQ(fetched(), 1u);
    EXPECT_TRUE(modrinth.server().requests().empty());
}

TEST_F(CfPackInstall, AShaderPackBringsIrisAndIsSelectedUnlessAnotherIsInUse) {
    const std::string iris_bytes = "iris jar";
    modrinth.add_versions("iris", {fixtures::ModrinthVersion("iris-v1")
                                       .files({fixtures::modrinth_file(modrinth, "iris-1.8.jar", iris_bytes)})
                                       .dependencies({})
                                       .json()});
    serve_pack(20, "Shade.zip", "Shade.zip");
    // There is no enableShaders line, and the pack named here still counts as in use.
    write_file(iris(), "shaderPack=mine.zip\n");
    EXPECT_EQ(installed(20, "shader")["added"], Json({"Shade.zip"}));
    EXPECT_EQ(read_file(mods_dir() / "iris-1.8.jar"), iris_bytes);
    EXPECT_EQ(read_file(iris()), "shaderPack=mine.zip\n") << "the user's selection stays";
    EXPECT_EQ(read_file(paths::instance_dir(INSTALL_MC) / "shaderpacks" / "Shade.zip"), bytes_of("Shade.zip"));
    EXPECT_EQ(record().packs, (std::vector<packs::Recorded>{{"shader", "Shade.zip", "cf:20", "", std::nullopt}}));

    // With shaders switched off the old choice is no longer in use, so the new pack replaces it
    // and shaders are turned on.
    write_file(iris(), "shaderPack=mine.zip\nenableShaders=false\n");
    installed(20, "shader");
    EXPECT_EQ(read_file(iris()), "shaderPack=Shade.zip\nenableShaders=true\n");

    // A Vanilla instance: selected, and no shader mod.
    set_loader("vanilla");
    // The folder is removed so that its absence at the end proves no shader mod was installed.
    fs::remove_all(paths::instance_dir(INSTALL_MC) / "mods");
    fs::remove(iris());
    // The earlier installs already asked Modrinth, so the check compares with this count and not
    // with zero.
    const std::size_t asked = modrinth.server().count();
    installed(20, "shader");
    EXPECT_EQ(packs::iris_get(INSTALL_MC), (packs::IrisState{"Shade.zip", true}));
    EXPECT_EQ(modrinth.server().count(), asked);
    EXPECT_FALSE(fs::exists(mods_dir()));
}

TEST_F(CfPackInstall, RefusedNamesAndFailedDownloadsLeaveNoRecord) {
    serve_pack(30, "pack.rar", "pack.rar");
    EXPECT_EQ(refusal(install(30, "resourcepack")), "This pack isn't a .zip file, so it can't be added here.");
    serve_pack(30, "a\nb.zip", "ab.zip");
    EXPECT_EQ(refusal(install(30, "resourcepack")), "This pack isn't a .zip file, so it can't be added here.");
    Json unsigned_pack = cf_file("p.zip", cdn.add_file("p.zip", "p"), std::nullopt);
    unsigned_pack.erase("loaders");
    proxy.add_files(30, {unsigned_pack});
    EXPECT_EQ(refusal(install(30, "resourcepack")), NO_CHECKSUM);
    // Covers the three refusals above: the name and the checksum are both checked before the CDN
    // is contacted.
    EXPECT_EQ(fetched(), 0u);

    Json tampered = cf_file("p.zip", cdn.add_file("p.zip", "tampered"), testkit::sha1("p"));
    // With loaders erased this matches what serve_pack builds, leaving the wrong hash as the only
    // fault.
    tampered.erase("loaders");
    proxy.add_files(30, {tampered});
    EXPECT_EQ(refusal(install(30, "resourcepack")), "Couldn't download it. Try again in a moment.");
    // The pack path logs the project id here, while the mod path logs "cf_install download: "
    // without one.
    EXPECT_EQ(count_of(log_text(), "] cf_install download 30: "), 1u);
    EXPECT_FALSE(fs::exists(packs::record_file(INSTALL_MC)));
    EXPECT_FALSE(fs::exists(paths::instance_dir(INSTALL_MC) / "resourcepacks" / "p.zip"));

    proxy.server().on("GET", "/v1/curseforge/mod/31/files", Reply::text("", 503));
    // The player sees the same message as for a 500; only the log tells that a 503 is taken as not
    // available yet.
    EXPECT_EQ(refusal(install(31, "shader")), UNREACHABLE);
    EXPECT_EQ(count_of(log_text(), "] cf_install shader 31: CurseForge isn't available yet.\n"), 1u) << log_text();
    // A pack's refusal leaves out the loader that a mod's refusal names.
    EXPECT_EQ(refusal(install(32, "shader")), "No version for 1.20.1.");
}

}  // namespace
