// The update list, the update command and the pass before a launch.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <map>
#include <set>

#include "account/api.hpp"
#include "content/updates.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "instance/mods.hpp"
#include "instance/packs.hpp"
#include "launch/state.hpp"
#include "net/net_hash.hpp"
#include "support/bridge_launcher.hpp"
#include "support/calls.hpp"
#include "support/curseforge_fake.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::count_of;
using testkit::log_text;
using testkit::read_file;
using testkit::refusal;
using testkit::write_file;
using Strings = std::vector<std::string>;

// Also handed to the launcher processes that the undo test starts, so they work on the very folder
// the test inspects.
const std::string RUN_MC = "1.20.1@run";

fs::path run_file(const std::string& rel) {
    return paths::instance_dir(RUN_MC) / rel;
}

// Every file of the instance folder and its bytes.
std::map<std::string, std::string> files_now() {
    // A test takes this before and after a run and compares the two. Empty folders don't appear,
    // as only regular files are read.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(paths::instance_dir(RUN_MC)))
        if (e.is_regular_file()) out[fs::relative(e.path(), paths::instance_dir(RUN_MC)).string()] = read_file(e.path());
    return out;
}

// The expected answer of updates_apply. Both lists are ordered, so a test with several names that
// may finish in any order compares them as sets instead.
Json result(const Strings& updated, const Strings& failed) {
    return {{"updated", updated}, {"failed", failed}};
}

// Drives the commands as the user interface would, from the target on disk through the lookup to
// the changed files. managed puts the old state on disk, offer puts the newer build on the fake,
// and apply or the other commands connect the two.
class Updates : public ::testing::Test {
protected:
    void SetUp() override {
        mods::Instance record;
        record.loader = "fabric";
        mods::save_instance(RUN_MC, record);
    }
    // Hooks and launch flags are process-wide. One test sets BUSY from inside a server handler,
    // and without this reset the following tests would be refused as if a launch were under way.
    void TearDown() override {
        updates::test_hooks::before_move = nullptr;
        updates::test_hooks::before_link = nullptr;
        updates::test_hooks::before_copy = nullptr;
        launch::BUSY = false;
        launch::RUNNING = false;
        launch::set_current(std::nullopt);
    }

    // A content file on disk with its .quarven-mods.json entry.
    void managed(const std::string& source, const std::string& file, const std::string& kind = "user-launcher",
                 std::optional<std::string> name = std::nullopt, std::optional<std::string> version = std::nullopt,
                 const std::string& bytes = "") {
        // Only shaders and resource packs have folders of their own; all other kinds used here,
        // such as user-launcher or optimization, are mods.
        const std::string folder = kind == "shader" ? "shaderpacks" : kind == "resourcepack" ? "resourcepacks" : "mods";
        // The default bytes follow from the source and not the file name, so the checksum of
        // beta.jar.disabled is that of "old beta".
        write_file(run_file(folder + "/" + file), bytes.empty() ? "old " + source : bytes);
        mods::update_managed(RUN_MC, [&](mods::Managed& list) {
            // ".disabled" has nine characters. The file keeps the suffix on disk while the record
            // holds the plain name: beta.jar.disabled is stored as beta.jar.
            const std::string stored = file.ends_with(".disabled") ? file.substr(0, file.size() - 9) : file;
            list.files.push_back({.source = source, .file = stored, .kind = kind, .name = name, .icon = {}, .version = version});
            return true;
        });
    }
    // Modrinth's current build of a project: one file named `file` with the bytes "new {file}".
    void offer(const std::string& project, const std::string& file, const std::string& number = "2.0") {
        // The number is what the update list shows as the new version; the id is the project with
        // "-v" added and matters only to the fake.
        m.add_versions(project, {fixtures::ModrinthVersion(project + "-v")
                                     .number(number)
                                     .files({fixtures::modrinth_file(m, file, "new " + file)})
                                     .dependencies({})
                                     .json()});
    }
    // null leaves the keys out of the call, which means every target, while an empty array is
    // passed on and chooses none. The two must not be merged.
    static commands::Answer apply(const Json& keys = nullptr) {
        Json args = {{"mc", RUN_MC}};
        if (!keys.is_null()) args["keys"] = keys;
        return testkit::call("updates_apply", args);
    }

    // The download of an offered file, held once it has begun until `release` is set.
    struct Held {
        // started goes from the server's thread to the test, release the other way. Each promise
        // can be set just once, so a Held serves a single request for one file.
        std::promise<void> started, release;
    };
    void hold_download(const std::string& file, Held& held) {
        // Shared, because the handler is a copyable function and a plain future can't be copied.
        // get_future may be called once per promise, so holding two files takes two Helds.
        auto released = held.release.get_future().share();
        // The handler keeps a reference to held, which therefore has to outlive the request.
        // Replacing the offered file's answer leaves its address and checksum valid, as the same
        // bytes are sent in the end.
        m.server().on("GET", "/files/" + file, [&held, released, file](const fake::Request&) {
            held.started.set_value();
            released.wait();
            return fake::Reply::bytes("new " + file);
        });
    }

    fake::Modrinth m;
};

// --- The update list

TEST_F(Updates, NoTargetsListNothingAndAskNothing) {
    // A jar without an entry in the managed record isn't a target, so the launcher leaves alone
    // what the user put there by hand.
    write_file(run_file("mods/hand.jar"), "placed by hand");
    EXPECT_EQ(testkit::call("updates_check", {{"mc", RUN_MC}}), commands::Answer(Json::array()));
    EXPECT_EQ(m.server().count(), 0u);
    // The instance name becomes part of a path, so one that climbs out of the folder is refused
    // before anything is read.
    EXPECT_EQ(refusal(testkit::call("updates_check", {{"mc", "../x"}})), "That doesn't look like a Minecraft version.");
}

// Every way to get a name and an installed version appears once. Titles come from the project,
// else the recorded name, else the source; versions come from the hash lookup, else the jar's own
// metadata, else stay empty.
TEST_F(Updates, TheListNamesSortsAndDatesItsRows) {
    fake::CurseForgeProxy proxy;
    fake::CurseForgeCdn cdn;
    // Serves the file on the fake host and lists it for Fabric on 1.20.1 with a matching checksum,
    // so the planning rules accept it. The row's new version is the "cf-2" given here.
    const auto cf_files = [&](std::uint64_t id, const std::string& file) {
        const std::string bytes = "cf " + file;
        proxy.add_files(id, {{{"fileId", id * 10}, {"name", "cf build"}, {"fileName", file}, {"version", "cf-2"},
                              {"gameVersions", {"1.20.1"}}, {"loaders", {"Fabric"}}, {"releaseType", 1},
                              {"downloadUrl", cdn.add_file(file, bytes)},
                              {"hashes", {{{"algo", 1}, {"value", testkit::sha1(bytes)}}}}}});
    };
    managed("beta", "beta.jar.disabled", "user-launcher", std::nullopt, std::nullopt, "old beta");
    managed("alpha-id", "alpha.jar");
    // Made once: a zip carries the time it was made, so a second one can differ.
    const std::string eclair_jar = fixtures::zip_bytes({{"fabric.mod.json", R"({"id":"eclair","version":"3.1"})"}});
    // No hash answer is set for this jar, so its version 3.1 can come only from the
    // fabric.mod.json inside it.
    managed("eclair", "eclair.jar", "optional", std::nullopt, std::nullopt, eclair_jar);
    managed("shady", "shady.zip", "shader");
    managed("cf:7", "seven.jar", "user-launcher", "\u00c9mile");
    managed("cf:8", "eight.jar");
    write_file(run_file("resourcepacks/Pack.zip"), "old pack");
    // The pack is recorded with the source packy and without a name, and no project is added for
    // it, so its row falls back to the source.
    packs::record_added(RUN_MC, "resourcepack", "Pack.zip", "packy", "", std::nullopt);
    for (const auto& [project, file] : {std::pair{"beta", "beta-2.jar"}, {"alpha-id", "alpha-2.jar"}, {"eclair", "eclair-2.jar"},
                                        {"shady", "shady-2.zip"}, {"packy", "pack-2.zip"}})
        offer(project, file, std::string(project) + "-2");
    cf_files(7, "seven-2.jar");
    cf_files(8, "eight-2.jar");
    // This project is matched by its id, the three below by their slug, since a recorded source
    // may be either.
    m.add_project({{"id", "alpha-id"}, {"slug", "alpha"}, {"title", "Alpha"}, {"icon_url", "https://icons.test/a.png"}});
    m.add_project({{"id", "B1"}, {"slug", "beta"}, {"title", "beta"}});
    m.add_project({{"id", "E1"}, {"slug", "eclair"}, {"title", "\u00c9clair"}});
    m.add_project({{"id", "S1"}, {"slug", "shady"}, {"title", "A shader"}});
    // The two hash answers use the two accepted shapes, an object here and a one-name list for
    // alpha-id.
    m.add_hash(testkit::sha1("old beta"), {{"version_number", "1.0"}, {"files", Json::array()}});
    m.add_hash(testkit::sha1("old alpha-id"), Json::array({"0.9"}));

    const auto got = testkit::call("updates_check", {{"mc", RUN_MC}});
    ASSERT_TRUE(got) << got.error();
    const auto row = [](std::string key, std::string kind, std::string name, Json icon, std::string file, std::string from,
                        std::string to, bool enabled) {
        return Json{{"key", key}, {"kind", kind}, {"name", name}, {"iconUrl", icon}, {"file", file},
                    {"from", from}, {"to", to}, {"enabled", enabled}};
    };
    // Rows are ordered by kind and then by name without regard to case. A key joins kind and
    // stored name, so the disabled beta has the key mod:beta.jar and shows its state in the last
    // field.
    const Json expected = {
        row("mod:alpha.jar", "mod", "Alpha", "https://icons.test/a.png", "alpha.jar", "0.9", "alpha-id-2", true),
        row("mod:beta.jar", "mod", "beta", nullptr, "beta.jar", "1.0", "beta-2", false),
        row("mod:eight.jar", "mod", "cf:8", nullptr, "eight.jar", "", "cf-2", true),
        // Lower-cased in full, "\u00e9" comes after every ASCII letter, and "\u00e9c" before "\u00e9m".
        row("mod:eclair.jar", "mod", "\u00c9clair", nullptr, "eclair.jar", "3.1", "eclair-2", true),
        row("mod:seven.jar", "mod", "\u00c9mile", nullptr, "seven.jar", "", "cf-2", true),
        row("resourcepack:Pack.zip", "resourcepack", "packy", nullptr, "Pack.zip", "", "packy-2", true),
        row("shader:shady.zip", "shader", "A shader", nullptr, "shady.zip", "", "shady-2", true),
    };
    EXPECT_EQ(*got, expected) << got->dump(1);

    const auto asked = m.server().requests("/v2/projects");
    ASSERT_EQ(asked.size(), 1u);
    // All names are asked for in one request, in the order of the targets; the two CurseForge
    // sources are left out, as Modrinth doesn't know them.
    EXPECT_EQ(Json::parse(asked[0].query.at("ids")), Json({"beta", "alpha-id", "eclair", "shady", "packy"})) << "Modrinth ids only";
    const auto hashed = m.server().requests("/v2/version_files");
    ASSERT_EQ(hashed.size(), 1u);
    // All seven files are hashed, the CurseForge ones too. The body is compared as text, so the
    // order of the hashes matters: mods and shaders in the order of their record, then the user's
    // pack.
    EXPECT_EQ(hashed[0].body, Json({{"algorithm", "sha1"},
                                    {"hashes", {testkit::sha1("old beta"), testkit::sha1("old alpha-id"),
                                                testkit::sha1(eclair_jar),
                                                testkit::sha1("old shady"), testkit::sha1("old cf:7"), testkit::sha1("old cf:8"),
                                                testkit::sha1("old pack")}}})
                                  .dump());
    EXPECT_NE(log_text().find("] 7 update(s) for " + RUN_MC + " on Modrinth\n"), std::string::npos) << log_text();
}

// Only the plans decide which rows exist. Titles and installed versions are extras, so losing both
// requests must still give a usable list.
TEST_F(Updates, TheThreeLookupsRunTogetherAndTheirFailuresOnlyChangeNamesAndVersions) {
    managed("alpha", "alpha.jar", "user-launcher", "Alpha's own name");
    offer("alpha", "alpha-2.jar");
    m.add_project({{"id", "A1"}, {"slug", "alpha"}, {"title", "Alpha"}});
    m.add_hash(testkit::sha1("old alpha"), {{"version_number", "1.0"}});
    // The delay makes the three requests overlap long enough to be counted together; run one after
    // another, they would give a maximum of 1.
    m.delay(400ms);
    auto got = testkit::call("updates_check", {{"mc", RUN_MC}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(m.server().max_in_flight(), 3) << "projects, hashes and the plan at once";
    EXPECT_EQ((*got)[0]["from"], "1.0");

    // These answers replace the working ones from here on, and the plan's own request is left
    // alone.
    m.server().on("POST", "/v2/version_files", fake::Reply::status_only(500));
    m.server().on("GET", "/v2/projects", fake::Reply::status_only(404));
    got = testkit::call("updates_check", {{"mc", RUN_MC}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)[0]["name"], "Alpha's own name");
    // "old alpha" isn't a zip, so there is no metadata to read and the version ends up empty.
    EXPECT_EQ((*got)[0]["from"], "") << "no metadata in the jar either";
    EXPECT_EQ((*got)[0]["to"], "2.0");
}

// --- The update command

TEST_F(Updates, KeysChooseTheFilesToUpdate) {
    managed("a", "a.jar");
    managed("b", "b.jar");
    offer("a", "a-2.jar");
    offer("b", "b-2.jar");
    // a gets a title and b doesn't, so the answers below show one project title and one bare
    // source.
    m.add_project({{"id", "A1"}, {"slug", "a"}, {"title", "Ay"}});
    // A run that was killed can't tidy up after itself, so the next one clears the staging folder,
    // even when it has nothing to install.
    write_file(run_file(".quarven-updates/left.jar"), "left by a killed run");

    EXPECT_EQ(apply(Json::array()), commands::Answer(result({}, {})));
    EXPECT_FALSE(fs::exists(run_file(".quarven-updates")));
    EXPECT_FALSE(fs::exists(run_file(".quarven-rollback"))) << "no plans, no snapshot";
    EXPECT_EQ(apply(Json::array({"MOD:a.jar"})), commands::Answer(result({}, {}))) << "letter case counts";
    EXPECT_EQ(apply(Json::array({"mod:a.jar"})), commands::Answer(result({"Ay"}, {})));
    EXPECT_TRUE(fs::exists(run_file("mods/b.jar")));
    // a-2.jar is already the current build, so b is the only plan left and the only name in the
    // answer.
    EXPECT_EQ(apply(), commands::Answer(result({"b"}, {}))) << "absent keys: all";
    EXPECT_EQ(read_file(run_file("mods/b-2.jar")), "new b-2.jar");
    EXPECT_TRUE(fs::exists(run_file(".quarven-rollback/mods/b.jar"))) << "the snapshot before the run";
    // The flag has to be down after each finished run, or later updates would be refused.
    EXPECT_FALSE(updates::UPDATING);
}

// Each plan is applied on its own, so a failure costs one file and the answer names it beside
// those that worked.
TEST_F(Updates, OneFailedDownloadIsListedAndLoggedAndTheOthersGoOn) {
    for (const char* name : {"a", "b", "c"}) {
        managed(name, std::string(name) + ".jar");
        offer(name, std::string(name) + "-2.jar");
    }
    m.server().on("GET", "/files/b-2.jar", fake::Reply::status_only(404));
    const auto got = apply();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["failed"], Json::array({"b"}));
    // Compared as a set, because the order in which parallel downloads finish isn't fixed.
    EXPECT_EQ(std::set<std::string>((*got)["updated"].begin(), (*got)["updated"].end()), (std::set<std::string>{"a", "c"}));
    // Successful updates are logged as "Updated ...", so this text counts failures alone.
    EXPECT_EQ(count_of(log_text(), "] Update of "), 1u) << log_text();
    EXPECT_NE(log_text().find("] Update of b in " + RUN_MC + " failed: "), std::string::npos);
    EXPECT_FALSE(updates::UPDATING);
}

// The first run is held in the middle of its download, which makes the overlap certain instead of
// a matter of timing.
TEST_F(Updates, ASecondApplyDuringASlowOneIsRefusedAndTheFirstFinishes) {
    managed("a", "a.jar");
    offer("a", "a-2.jar");
    // Declared before the future, so it is destroyed after it. The destructor of a future from
    // std::async waits for its task, whose download still uses held.
    Held held;
    hold_download("a-2.jar", held);
    auto first = std::async(std::launch::async, [] { return apply(); });
    // Without this wait the second call could come first and take the flag itself.
    held.started.get_future().wait();
    EXPECT_EQ(refusal(apply()), "Updates are already being installed.");
    // Undo is refused as well, with its own wording: putting files back while a run replaces them
    // would mix two states.
    EXPECT_EQ(refusal(testkit::call("updates_undo", {{"mc", RUN_MC}})), "Updates are being installed.");
    held.release.set_value();
    EXPECT_EQ(first.get(), commands::Answer(result({"a"}, {})));
    EXPECT_FALSE(updates::UPDATING);
}

// An update may start while no launch is under way and be overtaken during its lookups, so the
// launch state is checked again after planning and before any file is touched.
TEST_F(Updates, ALaunchThatStartsDuringPlanningIsRefusedWithNothingChanged) {
    managed("a", "a.jar");
    offer("a", "a-2.jar");
    // Made here on the test's thread and copied into the handler, which then has only to set the
    // flags and answer.
    const Json versions = Json::array({{{"id", "a-v"}, {"version_number", "2"}, {"version_type", "release"},
                                        {"files", {{{"url", m.add_file("a-2.jar", "new a-2.jar")}, {"filename", "a-2.jar"},
                                                    {"primary", true}, {"hashes", {{"sha1", testkit::sha1("new a-2.jar")}}}}}},
                                        {"dependencies", Json::array()}}});
    m.server().on("GET", "/v2/project/a/version", [versions](const fake::Request&) {
        launch::BUSY = true;  // the launch claims the instance while the plan is asked for
        launch::set_current(RUN_MC);
        return fake::Reply::json(versions);
    });
    const auto before = files_now();
    EXPECT_EQ(refusal(apply()), "Wait until the game has started or the install is done, then try again.");
    // Neither a snapshot nor a staged file may appear, since both would show up as extra files.
    EXPECT_EQ(files_now(), before);
    EXPECT_EQ(m.server().count("/files/a-2.jar"), 0u);
    EXPECT_FALSE(updates::UPDATING);
    // BUSY is still set from the handler, so this also shows that the message about a running game
    // takes precedence.
    launch::RUNNING = true;
    EXPECT_EQ(refusal(apply()), "Close the game first, then update.");
}

// The snapshot is a convenience for undo, so losing it must not stop the update; a failed move
// counts against its own file.
TEST_F(Updates, AFailedSnapshotIsLoggedAndAFailedApplyCounted) {
    managed("a", "a.jar");
    managed("b", "b.jar");
    offer("a", "a-2.jar");
    offer("b", "b-2.jar");
    // Linking is tried first and copying is the substitute. Both have to fail here for the
    // snapshot to fail, and the log then gives the reason of the copy, the last attempt.
    updates::test_hooks::before_link = [](const fs::path&) { throw std::runtime_error("no links here"); };
    updates::test_hooks::before_copy = [](const fs::path&) { throw std::runtime_error("no room"); };
    // The hook receives the destination, so it can break the move of b while a goes through.
    updates::test_hooks::before_move = [](const fs::path& to) {
        if (to.filename() == "b-2.jar") throw std::runtime_error("the move broke");
    };
    EXPECT_EQ(apply(), commands::Answer(result({"a"}, {"b"})));
    EXPECT_NE(log_text().find("] Couldn't keep the files before an update: no room\n"), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("] Update of b in " + RUN_MC + " failed: the move broke\n"), std::string::npos);
    EXPECT_EQ(read_file(run_file("mods/a-2.jar")), "new a-2.jar");
    EXPECT_FALSE(updates::UPDATING);
}

// --- Undo after a run that was stopped

// A run killed before it changed a file leaves nothing to undo, after the next start as well;
// one killed after its first file offers the undo, which puts that file back.
TEST_F(Updates, OnlyARunThatChangedAFileLeavesAnUndoEvenWhenKilled) {
    managed("a", "a.jar");
    managed("b", "b.jar");
    offer("a", "a-2.jar");
    offer("b", "b-2.jar");
    // The instance's files but the snapshot and the downloads under way.
    const auto live = [] {
        auto now = files_now();
        std::erase_if(now, [](const auto& e) { return e.first.starts_with(".quarven-rollback") || e.first.starts_with(".quarven-updates"); });
        return now;
    };
    const auto before = live();
    // Asked through a separate launcher process, because the question is what a fresh start finds
    // on disk and not what this process remembers.
    const auto undo_info = [](const testkit::BridgeLauncher& child) { return child.call("updates_undo_info", {{"mc", RUN_MC}}); };

    // Every download fails: nothing changed, nothing to undo.
    m.server().on("GET", "/files/a-2.jar", fake::Reply::status_only(404));
    m.server().on("GET", "/files/b-2.jar", fake::Reply::status_only(404));
    const auto failed = apply();
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ(((*failed)["updated"].size()), 0u);
    EXPECT_EQ(((*failed)["failed"].size()), 2u);
    // The snapshot belongs to a run that changed nothing, so the undo must not be offered; it
    // would put back what is already there.
    EXPECT_EQ(testkit::call("updates_undo_info", {{"mc", RUN_MC}}), commands::Answer(Json(nullptr)));

    // The first `answered` downloads come; the others wait until the test ends. The server's
    // threads may still be in a handler after that, so they share the gate's life.
    struct Gate {
        std::atomic<int> answered{0};
        std::atomic<int> held{0};
        std::promise<void> release;
        // Members are initialised in order of declaration, so release has to stand above this
        // line.
        std::shared_future<void> released = release.get_future().share();
    };
    const auto gate = std::make_shared<Gate>();
    // Opens the gate when the test ends, also after a failed ASSERT that returns early; otherwise
    // the held handlers would wait for good.
    struct Release {
        Gate& g;
        ~Release() { g.release.set_value(); }
    } release_at_end{*gate};
    for (const std::string file : {"a-2.jar", "b-2.jar"})
        m.server().on("GET", "/files/" + file, [gate, file](const fake::Request&) {
            // fetch_sub returns the value before the subtraction. With answered at 1 the first
            // request sees 1 and gets its bytes, the second sees 0 and is held. The counter then
            // goes on below zero, so it is set anew before each phase that needs it.
            if (gate->answered.fetch_sub(1) > 0) return fake::Reply::bytes("new " + file);
            ++gate->held;
            gate->released.wait();
            return fake::Reply::status_only(503);
        });
    // Runs an update in a real launcher and kills it once the given condition holds. An ASSERT in
    // here leaves just this function, not the whole test.
    const auto killed_when = [&](const std::function<bool()>& dangerous) {
        testkit::BridgeLauncher child(QUARVEN_LAUNCHER_EXE);
        auto call = child.start("updates_apply", {{"mc", RUN_MC}});
        ASSERT_TRUE(testkit::eventually(dangerous, 30s)) << "the launcher ended with " << child.process.wait(0ms).value_or(0);
        // SIGKILL can't be caught, so no destructor or handler gets the chance to tidy up, as in a
        // crash or a power cut.
        child.process.signal(SIGKILL);
        // The process has to be gone before the test looks at the folder, or it might still be
        // writing.
        child.process.wait(10s);
        call.wait();
    };

    // Killed while the first download runs, the snapshot already taken.
    killed_when([&] { return gate->held > 0 && fs::exists(run_file(".quarven-rollback/list")); });
    EXPECT_EQ(live(), before);
    {
        testkit::BridgeLauncher child(QUARVEN_LAUNCHER_EXE);
        EXPECT_EQ(undo_info(child), (Json{{"ok", nullptr}})) << "no undo for an update that never happened";
    }

    // Killed while the second download runs, the first file already in place.
    gate->answered = 1;
    // Still counts the requests of the run killed before; left as it was, it would make the next
    // condition true too early.
    gate->held = 0;
    // Downloads run side by side, so either file may be the one that gets its answer.
    const auto one_updated = [&] { return fs::exists(run_file("mods/a-2.jar")) || fs::exists(run_file("mods/b-2.jar")); };
    killed_when([&] { return gate->held > 0 && one_updated(); });
    testkit::BridgeLauncher child(QUARVEN_LAUNCHER_EXE);
    EXPECT_TRUE(undo_info(child)["ok"].is_number_integer()) << undo_info(child);
    EXPECT_EQ(child.call("updates_undo", {{"mc", RUN_MC}}), (Json{{"ok", nullptr}}));
    // The undo removes the new file and brings back the old one and the record, so the content
    // equals the state before the first run.
    EXPECT_EQ(live(), before);
    EXPECT_FALSE(fs::exists(run_file(".quarven-rollback")));
}

// --- The content run the synchronisation shares

TEST_F(Updates, ASynchronisationWaitsForTheRunOfItsOwnInstanceOnly) {
    const std::string other = "1.20.1@other";
    mods::save_instance(RUN_MC, {});
    mods::save_instance(other, {});
    managed("a", "a.jar");
    offer("a", "a-2.jar");
    // The synchronisation fetches these two mods itself, so both need a build on the fake for it
    // to succeed.
    for (const std::string project : {"fabric-api", "modmenu"}) offer(project, project + ".jar");
    const std::string client = "the launcher's own mod";
    net::Hasher hasher(net::HashKind::Sha256);
    hasher.update(client);
    // The SHA-256 is computed from the served bytes, so the download of the launcher's own mod
    // passes its check.
    const api::LatestAsset asset{"1.20.1", "quarven-1.0.jar", m.add_file("quarven-1.0.jar", client), *hasher.finish()};

    Held held;
    hold_download("a-2.jar", held);
    auto update = std::async(std::launch::async, [] { return apply(); });
    held.started.get_future().wait();

    // Returns the failure text, or "no failure", and notes through the flag whether any progress
    // was reported. The flag is atomic because one call runs on another thread.
    const auto sync = [&](const std::string& mc, std::atomic<bool>* reported) {
        return testkit::failure_of([&] {
            mods::sync_mods(mc, asset, [reported](const std::string&, const std::string&, std::uint64_t, std::uint64_t) {
                if (reported) *reported = true;
            });
        });
    };
    // Runs to its end on the test's own thread while the update is still held, so one lock shared
    // by all instances would hang the test here.
    EXPECT_EQ(sync(other, nullptr), "no failure") << "another instance goes ahead at once";
    std::atomic<bool> reported{false};
    auto same = std::async(std::launch::async, [&] { return sync(RUN_MC, &reported); });
    // A short wait can't prove that it would block for ever; the flag below adds that it hasn't
    // even begun its work.
    EXPECT_EQ(same.wait_for(300ms), std::future_status::timeout);
    EXPECT_FALSE(reported) << "nothing looked up while the run holds the instance";
    // Both results are read after this point; asking for either one earlier would wait on a
    // download that can't finish.
    held.release.set_value();
    EXPECT_EQ(update.get(), commands::Answer(result({"a"}, {})));
    EXPECT_EQ(same.get(), "no failure");
    EXPECT_TRUE(reported);
}

// --- The pass before a launch

class BeforeLaunch : public Updates {
protected:
    using Report = std::tuple<std::string, std::string, std::uint64_t, std::uint64_t>;
    // Each report holds the stage, the text, the number done and the total, in the order the pass
    // sent them.
    std::vector<Report> pass() {
        std::vector<Report> reports;
        updates::update_before_launch(RUN_MC, [&](const std::string& stage, const std::string& text, std::uint64_t done, std::uint64_t total) {
            reports.emplace_back(stage, text, done, total);
        });
        return reports;
    }
    static void keep_updated(bool on) {
        settings::update([on](settings::Settings& s) { s.keepModsUpdated = on; });
    }
};

TEST_F(BeforeLaunch, OffByDefaultAndSkippedWhileAnotherRunHoldsTheFlag) {
    managed("u", "u.jar");
    offer("u", "u-2.jar");
    EXPECT_TRUE(pass().empty());
    keep_updated(true);
    {
        // Stands for another run in progress. The pass must return without waiting, so a launch
        // isn't delayed, and must not lower a flag it didn't take.
        const auto held = updates::Updating::take();
        EXPECT_TRUE(pass().empty());
        EXPECT_TRUE(updates::UPDATING) << "left to its holder";
    }
    // The count covers both passes, so the skipped ones asked the catalogue nothing.
    EXPECT_EQ(m.server().count(), 0u);
    EXPECT_TRUE(fs::exists(run_file("mods/u.jar")));
}

// Of the six files on disk, three are chosen: two mods and a shader pack the user added. A pinned
// version, the launcher's own mod and a jar without an entry are passed over.
TEST_F(BeforeLaunch, UpdatesWhatTheUserAddedWithProgress) {
    keep_updated(true);
    managed("u1", "u1.jar", "user-launcher", "First");
    managed("u2", "u2.jar");
    managed("pinned", "pinned.jar", "user-launcher", std::nullopt, "1.0");
    managed("sodium", "sodium.jar", "optimization");
    write_file(run_file("mods/hand.jar"), "by hand");
    write_file(run_file("shaderpacks/sp.zip"), "old sp");
    packs::record_added(RUN_MC, "shader", "sp.zip", "sp", "Shiny", std::nullopt);
    // Newer builds exist for the skipped ones too, so it is the choice of targets that spares them
    // and not a lack of updates.
    for (const char* name : {"u1", "u2", "pinned", "sodium", "sp"}) offer(name, std::string(name) + (name == std::string("sp") ? "-2.zip" : "-2.jar"));

    const auto reports = pass();
    // One report for the check, one for each of the three files and a closing one.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports.front(), Report("mods", "Checking for mod updates", 0, 0));
    std::set<std::string> texts;
    for (std::uint64_t i = 1; i <= 3; ++i) {
        // The count is what is finished before the file starts, so the three reports carry 0, 1
        // and 2 of 3, and the closing report reaches 3 of 3.
        EXPECT_EQ(std::get<2>(reports[i]), i - 1);
        EXPECT_EQ(std::get<3>(reports[i]), 3u);
        texts.insert(std::get<1>(reports[i]));
    }
    // A set, since the order of the files isn't fixed. u2 has no recorded name and appears under
    // its source.
    EXPECT_EQ(texts, (std::set<std::string>{"Updating First", "Updating u2", "Updating Shiny"}));
    EXPECT_EQ(reports.back(), Report("mods", "Updating mods", 3, 3));

    for (const char* file : {"mods/u1-2.jar", "mods/u2-2.jar", "shaderpacks/sp-2.zip", "mods/pinned.jar", "mods/sodium.jar", "mods/hand.jar"})
        EXPECT_TRUE(fs::exists(run_file(file))) << file;
    // The sum of the two counts is zero only if both are, so neither project was even looked up.
    EXPECT_EQ(m.server().count("/v2/project/pinned/version") + m.server().count("/v2/project/sodium/version"), 0u);
    EXPECT_TRUE(fs::exists(run_file(".quarven-rollback/when")));
    EXPECT_NE(log_text().find("] Kept mods up to date in " + RUN_MC + ": 3 updated, 0 failed\n"), std::string::npos) << log_text();
    EXPECT_FALSE(updates::UPDATING);
}

// A snapshot taken for nothing would replace the one a user might still want to undo, so it has to
// wait until there is a plan.
TEST_F(BeforeLaunch, NothingToUpdateTakesNoSnapshot) {
    keep_updated(true);
    // The bytes on disk equal those that offer serves for u.jar, so the checksums agree and no
    // plan is made.
    managed("u", "u.jar", "user-launcher", std::nullopt, std::nullopt, "new u.jar");
    offer("u", "u.jar");  // the same bytes: up to date
    const auto reports = pass();
    // The check is announced before its result is known, so this one report remains; the closing
    // one is sent only when files were updated.
    EXPECT_EQ(reports, (std::vector<Report>{{"mods", "Checking for mod updates", 0, 0}}));
    EXPECT_FALSE(fs::exists(run_file(".quarven-rollback")));
    EXPECT_EQ(log_text().find("Kept mods up to date"), std::string::npos);
    EXPECT_FALSE(updates::UPDATING);
}

}  // namespace
