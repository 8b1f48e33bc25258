/*
 * Checks the search for the mod that crashes the game, from its single steps up to the launcher
 * commands. modtest::build ties enabled mods that need each other into groups, modtest::answered
 * narrows the suspects by one answer, and ModTestView turns a test into the reply of a command.
 * The commands keep the test in a state file in the instance folder and switch jars by a .disabled
 * suffix, so that file and the mods folder must agree after each step. The later tests put this
 * agreement under failing writes, odd file names, concurrent answers and a busy launcher.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "core/files.hpp"
#include "core/files_hooks.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "instance/mods.hpp"
#include "launch/launch.hpp"
#include "launch/modtest.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using modtest::Group;
using modtest::ModTest;

const std::string MODTEST_MC = "1.21.1@modded";

fs::path mods_folder(const std::string& mc = MODTEST_MC) {
    return paths::instance_dir(mc) / "mods";
}

// The tables fill these fields by position, so a later one needs the earlier ones spelled out:
// {"alpha.jar", "alpha", {}, {}, "Alpha"} passes two empty lists to reach the name.
struct Jar {
    std::string file;
    std::string id;  // empty: a jar without metadata
    std::vector<std::string> depends = {};
    std::vector<std::string> provides = {};
    std::string name = {};
};

void write_jar(const Jar& jar, const std::string& mc = MODTEST_MC) {
    if (jar.id.empty()) {
        fixtures::write_zip(mods_folder(mc) / jar.file, {{"readme.txt", "no metadata here"}});
        return;
    }
    Json meta = {{"schemaVersion", 1}, {"id", jar.id}, {"version", "1.0"}};
    if (!jar.name.empty()) meta["name"] = jar.name;
    if (!jar.provides.empty()) meta["provides"] = jar.provides;
    Json depends = Json::object();
    for (const auto& d : jar.depends) depends[d] = "*";
    meta["depends"] = depends;
    fixtures::write_zip(mods_folder(mc) / jar.file, {{"fabric.mod.json", meta.dump()}});
}

mods::ModEntry row(const std::string& file, const std::string& managed = "user", bool enabled = true) {
    mods::ModEntry r;
    r.file = file;
    r.name = "Name of " + file;
    r.managed = jsonutil::OpenEnum<mods::Role>::of(managed);
    r.enabled = enabled;
    return r;
}

std::string failure(const std::function<void()>& f) {
    return testkit::failure_of(f);
}

TEST(ModTestGroups, DependenciesTieModsIntoGroups) {
    struct Case {
        const char* what;
        std::vector<Jar> jars;
        std::vector<mods::ModEntry> rows;  // none: one user row per jar, in order
        std::vector<Group> groups;
    };
    // A group stands where its last file does: when c.jar needs a.jar, b.jar's group comes before
    // {a.jar, c.jar}. Needing the same mod is enough to join two others, but a required or base
    // mod joins nothing, or a common library such as fabric-api would tie unrelated mods together.
    const Case cases[] = {
        {"by id", {{"a.jar", "a", {"b"}}, {"b.jar", "b"}, {"c.jar", "c"}}, {}, {{"a.jar", "b.jar"}, {"c.jar"}}},
        {"by a provided id", {{"a.jar", "a"}, {"b.jar", "b", {"x"}}, {"c.jar", "c", {}, {"x"}}}, {}, {{"a.jar"}, {"b.jar", "c.jar"}}},
        {"a chain", {{"a.jar", "a", {"b"}}, {"b.jar", "b", {"c"}}, {"c.jar", "c"}}, {}, {{"a.jar", "b.jar", "c.jar"}}},
        {"two needing one", {{"a.jar", "a", {"b"}}, {"b.jar", "b"}, {"c.jar", "c", {"b"}}}, {}, {{"a.jar", "b.jar", "c.jar"}}},
        {"needed by a later file", {{"a.jar", "a"}, {"b.jar", "b"}, {"c.jar", "c", {"a"}}}, {}, {{"b.jar"}, {"a.jar", "c.jar"}}},
        {"only the required and base mods supply it",
         {{"a.jar", "a", {"fabric-api", "quarven"}}, {"b.jar", "b"}, {"fabric-api.jar", "fabric-api"}, {"quarven.jar", "quarven"}},
         {row("quarven.jar", "quarven"), row("fabric-api.jar", "required"), row("a.jar"), row("b.jar")},
         {{"a.jar"}, {"b.jar"}}},
        {"a disabled mod ties nothing and isn't tested",
         {{"a.jar", "a", {"b"}}, {"b.jar", "b"}},
         {row("a.jar"), row("b.jar.disabled", "user", false)},
         {{"a.jar"}}},
        {"a jar without metadata", {{"a.jar", "a", {"b"}}, {"b.jar", ""}}, {}, {{"a.jar"}, {"b.jar"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // n is already one higher when the write time is set, so the jars of case0 are dated one
        // hour back and those of case1 two.
        const std::string mc = fmt::format("1.21.1@case{}", n++);
        std::vector<mods::ModEntry> rows = c.rows;
        for (const Jar& jar : c.jars) {
            write_jar(jar, mc);
            // The metadata of a jar is cached by its name, size and time: each case's jars
            // get a time of their own.
            fs::last_write_time(mods_folder(mc) / jar.file, fs::file_time_type::clock::now() - std::chrono::hours(n));
            if (c.rows.empty()) rows.push_back(row(jar.file));
        }
        const ModTest test = modtest::build(mc, "find", rows);
        EXPECT_EQ(test.suspects, c.groups) << c.what;
        EXPECT_TRUE(test.testing.empty()) << c.what;
        EXPECT_EQ(test.round, 0u) << c.what;
        EXPECT_EQ(test.result, std::nullopt) << c.what;
        std::vector<std::string> files;
        for (const auto& r : rows)
            if (r.enabled && r.managed.text() != "quarven" && r.managed.text() != "required") files.push_back(r.file);
        EXPECT_EQ(test.files, files) << c.what;
        for (const auto& f : files) EXPECT_EQ(test.names.at(f), "Name of " + f) << c.what;
    }

    // Without the managed and the disabled rows nothing is left, and build refuses instead of
    // returning a test with no groups.
    const std::vector<mods::ModEntry> none = {row("quarven.jar", "quarven"), row("fabric-api.jar", "required"),
                                              row("x.jar.disabled", "user", false)};
    EXPECT_EQ(failure([&] { modtest::build(MODTEST_MC, "find", none); }), "This version has no added mods to test.");
}

// A jar made for two loaders ties mods by the metadata of the loader the instance takes.
TEST(ModTestGroups, AJarForTwoLoadersGoesByTheInstancesLoader) {
    const std::string mc = "1.21.4@neoforged";
    testkit::write_file(paths::instance_dir(mc) / "instance.json", R"({"loader":"neoforge","loaderVersion":"21.4.1"})");
    // The two metadata files name different dependencies, so the groups show which one was read:
    // the NeoForge one ties both.jar to neolib.jar, the Fabric one would tie it to fabriconly.jar.
    fixtures::write_zip(mods_folder(mc) / "both.jar",
                        {{"fabric.mod.json", R"({"id":"both","depends":{"fabriconly":"*"}})"},
                         {"META-INF/neoforge.mods.toml",
                          "[[mods]]\nmodId=\"both\"\n[[dependencies.both]]\nmodId=\"neolib\"\ntype=\"required\"\n"}});
    // This jar has Fabric metadata alone, yet its id must still be found in a NeoForge instance.
    write_jar({"neolib.jar", "neolib"}, mc);
    write_jar({"fabriconly.jar", "fabriconly"}, mc);
    const ModTest test = modtest::build(mc, "find", {row("both.jar"), row("neolib.jar"), row("fabriconly.jar")});
    EXPECT_EQ(test.suspects, (std::vector<Group>{{"both.jar", "neolib.jar"}, {"fabriconly.jar"}}));
}

std::vector<Group> five() {
    return {{"1.jar"}, {"2.jar"}, {"3.jar"}, {"4.jar"}, {"5.jar"}};
}

ModTest test_of(std::vector<Group> suspects, std::string kind = "find") {
    ModTest t;
    t.kind = std::move(kind);
    // files is filled first, because the move below empties the parameter.
    for (const auto& g : suspects) t.files.insert(t.files.end(), g.begin(), g.end());
    t.suspects = std::move(suspects);
    return t;
}

TEST(ModTestAnswers, EachAnswerKeepsTheHalfThatHoldsTheFault) {
    struct Step {
        bool crashed;
        std::vector<Group> suspects, testing;
        std::uint32_t round;
        std::optional<std::string> result;
    };
    struct Case {
        const char* what;
        ModTest start;
        std::vector<Step> steps;
    };
    // A single group can't be split. A crash with it off gives notMods at round 0, and a working
    // game gives found at round 1. Found leaves testing empty, so a crash answered after it
    // narrows the suspects to that empty list and turns the result into notMods.
    const std::vector<Group> one = {{"a.jar", "b.jar"}};
    // An answer is about the groups in testing, or about the game with the tested mods off while
    // that list is empty. With five groups, a working game first puts 5 / 2 = 2 groups on. A crash
    // keeps those two and tests 2 / 2 = 1 of them. A working game then clears 1.jar, and 2.jar is
    // the one group left, so the result is found at round 3.
    const Case cases[] = {
        {"five groups, then a crash", test_of(five()),
         {{false, five(), {{"1.jar"}, {"2.jar"}}, 1, std::nullopt},
          {true, {{"1.jar"}, {"2.jar"}}, {{"1.jar"}}, 2, std::nullopt},
          {false, {{"2.jar"}}, {}, 3, "found"}}},
        {"five groups, then a working game", test_of(five()),
         {{false, five(), {{"1.jar"}, {"2.jar"}}, 1, std::nullopt},
          {false, {{"3.jar"}, {"4.jar"}, {"5.jar"}}, {{"3.jar"}}, 2, std::nullopt}}},
        {"one group crashing at once", test_of(one), {{true, one, {}, 0, "notMods"}}},
        {"one group working", test_of(one), {{false, one, {}, 1, "found"}}},
        {"answered after found, crashing", test_of(one),
         {{false, one, {}, 1, "found"}, {true, {}, {}, 2, "notMods"}}},
        {"answered after found, working", test_of(one), {{false, one, {}, 1, "found"}, {false, one, {}, 2, "found"}}},
        {"a safe test answered", test_of(five(), "safe"), {{false, five(), {{"1.jar"}, {"2.jar"}}, 1, std::nullopt}}},
    };
    for (const Case& c : cases) {
        ModTest t = c.start;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            // Each answer works on the state the one before returned. files and kind are compared
            // with the start, because no answer may change them.
            t = modtest::answered(t, s.crashed);
            EXPECT_EQ(t.suspects, s.suspects) << c.what << " #" << i;
            EXPECT_EQ(t.testing, s.testing) << c.what << " #" << i;
            EXPECT_EQ(t.round, s.round) << c.what << " #" << i;
            EXPECT_EQ(t.result, s.result) << c.what << " #" << i;
            EXPECT_EQ(t.files, c.start.files) << c.what << " #" << i;
            EXPECT_EQ(t.kind, c.start.kind) << c.what << " #" << i;
        }
    }
}

TEST(ModTestAnswers, TheViewCountsTestsLeftAndNamesTheCulprits) {
    struct Case {
        ModTest test;
        std::uint32_t round;
        std::uint32_t left;
    };
    const std::vector<Group> two = {{"1.jar"}, {"2.jar", "3.jar"}};
    // The count is the longest way to a result: one test with the mods off at round 0, then the
    // halvings down to one group. Five groups take three halvings (5, 3, 2, 1), so 4 tests, and
    // eight take three as well. Nine at round 3 take four, with no first test to add. A safe test
    // counts 0.
    const Case cases[] = {
        {test_of(five()), 0, 4}, {test_of({{"1.jar"}}), 0, 1}, {test_of(two), 1, 1}, {test_of(five(), "safe"), 0, 0},
        {test_of(std::vector<Group>(8, Group{"x.jar"})), 0, 4}, {test_of(std::vector<Group>(9, Group{"x.jar"})), 3, 4},
    };
    for (const Case& c : cases) {
        ModTest t = c.test;
        t.round = c.round;
        const auto view = modtest::ModTestView::of(t);
        EXPECT_EQ(view.testsLeft, c.left) << t.suspects.size() << " groups, round " << c.round << ", " << t.kind;
        EXPECT_TRUE(view.culprits.empty());
    }
    // The view counts suspect files and not groups: 1 + 2 = 3.
    EXPECT_EQ(modtest::ModTestView::of(test_of(two, "safe")).suspects, 3u);

    // A found test has no tests left and lists its culprits by their entry in names. 3.jar has no
    // entry and falls back to its file name. Comparing the dumped text fixes the order of the
    // fields too.
    ModTest found = test_of(two);
    found.suspects = {{"2.jar", "3.jar"}};
    found.names = {{"2.jar", "Two"}};
    found.result = "found";
    const auto view = modtest::ModTestView::of(found);
    EXPECT_EQ(Json(view).dump(), R"({"kind":"find","suspects":2,"testsLeft":0,"result":"found","culprits":["Two","3.jar"],"round":0})");
}

// ---------------------------------------------------------------------------------------------
// The commands on a real mods folder.

struct ModtestReset {
    // This runs even when a failed ASSERT leaves the test early. Without it a claimed launcher or
    // a failing write would carry over into the next test.
    ~ModtestReset() {
        launch::release();
        files::test_hooks::fail_writes({});
    }
};

// beta needs alpha, so they are one group; gamma and zeta (no metadata) stand alone. The launcher's own mods and a disabled one are never tested.
void mods_folder_with_added_mods(const std::string& mc = MODTEST_MC) {
    write_jar({"alpha.jar", "alpha", {}, {}, "Alpha"}, mc);
    write_jar({"beta.jar", "beta", {"alpha"}, {}, "Beta"}, mc);
    write_jar({"gamma.jar", "gamma", {}, {}, "Gamma"}, mc);
    write_jar({"zeta.jar", ""}, mc);
    write_jar({"quarven.jar", "quarven"}, mc);
    write_jar({"fabric-api.jar", "fabric-api"}, mc);
    write_jar({"off.jar", "off"}, mc);
    fs::rename(mods_folder(mc) / "off.jar", mods_folder(mc) / "off.jar.disabled");
    // The role comes from this record and not from the jar. Without it these two would count as
    // added mods and be switched along with the others.
    mods::save_managed(mc, mods::Managed{{{"quarven", "quarven.jar", "quarven", {}, {}, {}},
                                          {"fabric-api", "fabric-api.jar", "required", {}, {}, {}}}});
}

const std::vector<std::string> TESTED = {"alpha.jar", "beta.jar", "gamma.jar", "zeta.jar"};

// The file names in the mods folder, sorted.
std::set<std::string> folder(const std::string& mc = MODTEST_MC) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(mods_folder(mc))) out.insert(e.path().filename().string());
    return out;
}

// The folder with exactly `on` of the tested mods enabled.
std::set<std::string> with_on(const std::set<std::string>& on) {
    // These three are the same in every expected folder: a test neither switches the launcher's
    // own mods nor turns on one that was disabled before it began.
    std::set<std::string> out = {"quarven.jar", "fabric-api.jar", "off.jar.disabled"};
    for (const auto& f : TESTED) out.insert(on.contains(f) ? f : f + ".disabled");
    return out;
}

// The prefix keeps a refusal apart from an answer that is itself text, and the concurrent test
// looks for it.
std::string answer_text(const std::string& name, Json args) {
    const auto a = testkit::call(name, std::move(args));
    return a ? a->dump() : "refused: " + a.error();
}

fs::path state_file(const std::string& mc = MODTEST_MC) {
    return paths::instance_dir(mc) / ".quarven-modtest.json";
}

TEST(ModTestCommands, AWholeTestFromStartToStop) {
    const ModtestReset reset;
    mods_folder_with_added_mods();
    EXPECT_EQ(answer_text("modtest_status", {{"mc", MODTEST_MC}}), "null");

    // The spaces around the key must be trimmed. The four files form three groups, so at most 1 +
    // 2 = 3 tests are left.
    EXPECT_EQ(answer_text("modtest_start", {{"mc", " " + MODTEST_MC + " "}, {"kind", "find"}}),
              R"({"kind":"find","suspects":4,"testsLeft":3,"result":null,"culprits":[],"round":0})");
    // Round 0 runs the game with the tested mods off, which tells whether they are to blame at
    // all.
    EXPECT_EQ(folder(), with_on({}));
    // The whole text is compared, so key order, indentation and the null result are part of the
    // format. zeta.jar has no metadata and takes its name from the file without .jar.
    EXPECT_EQ(testkit::read_file(state_file()), R"({
  "kind": "find",
  "files": [
    "alpha.jar",
    "beta.jar",
    "gamma.jar",
    "zeta.jar"
  ],
  "suspects": [
    [
      "alpha.jar",
      "beta.jar"
    ],
    [
      "gamma.jar"
    ],
    [
      "zeta.jar"
    ]
  ],
  "testing": [],
  "round": 0,
  "names": {
    "alpha.jar": "Alpha",
    "beta.jar": "Beta",
    "gamma.jar": "Gamma",
    "zeta.jar": "zeta"
  },
  "result": null
})");
    EXPECT_EQ(answer_text("modtest_start", {{"mc", MODTEST_MC}, {"kind", "find"}}), "refused: A test is already running for this version.");

    // The game worked without the mods, so 3 / 2 = 1 group goes on: alpha.jar and beta.jar
    // together, as one needs the other.
    EXPECT_EQ(answer_text("modtest_answer", {{"mc", MODTEST_MC}, {"crashed", false}}),
              R"({"kind":"find","suspects":4,"testsLeft":2,"result":null,"culprits":[],"round":1})");
    EXPECT_EQ(folder(), with_on({"alpha.jar", "beta.jar"}));
    // The crash leaves one group, which can't be split, so both its mods are named. With the
    // result found they are switched off again.
    EXPECT_EQ(answer_text("modtest_answer", {{"mc", MODTEST_MC}, {"crashed", true}}),
              R"({"kind":"find","suspects":2,"testsLeft":0,"result":"found","culprits":["Alpha","Beta"],"round":2})");
    EXPECT_EQ(folder(), with_on({}));
    EXPECT_EQ(answer_text("modtest_status", {{"mc", MODTEST_MC}}),
              R"({"kind":"find","suspects":2,"testsLeft":0,"result":"found","culprits":["Alpha","Beta"],"round":2})");
    // A finished test still holds the version.
    EXPECT_EQ(answer_text("modtest_start", {{"mc", MODTEST_MC}, {"kind", "safe"}}), "refused: A test is already running for this version.");

    // keepOff leaves the culprits disabled and turns the cleared mods back on. Removing the state
    // file is what frees the version for another test.
    EXPECT_EQ(answer_text("modtest_stop", {{"mc", MODTEST_MC}, {"keepOff", true}}), "null");
    EXPECT_EQ(folder(), with_on({"gamma.jar", "zeta.jar"}));
    EXPECT_FALSE(fs::exists(state_file()));
    EXPECT_EQ(answer_text("modtest_status", {{"mc", MODTEST_MC}}), "null");
}

TEST(ModTestCommands, StoppingAfterNotModsTurnsEveryModBackOn) {
    const ModtestReset reset;
    mods_folder_with_added_mods();
    answer_text("modtest_start", {{"mc", MODTEST_MC}, {"kind", "find"}});
    // The crash came with the tested mods off, so they aren't the cause. The view names no
    // culprits although four suspects remain, and keepOff below has nothing to keep off.
    EXPECT_EQ(answer_text("modtest_answer", {{"mc", MODTEST_MC}, {"crashed", true}}),
              R"({"kind":"find","suspects":4,"testsLeft":0,"result":"notMods","culprits":[],"round":0})");
    EXPECT_EQ(answer_text("modtest_stop", {{"mc", MODTEST_MC}, {"keepOff", true}}), "null");
    EXPECT_EQ(folder(), with_on({TESTED.begin(), TESTED.end()}));
    EXPECT_FALSE(fs::exists(state_file()));
}

TEST(ModTestCommands, WhatTheStateFileMustHold) {
    const ModtestReset reset;
    mods_folder_with_added_mods();
    // A missing result is read as null, whereas the missing round further down makes the whole
    // file count as no test.
    const Json state = {{"kind", "find"}, {"files", {"alpha.jar"}}, {"suspects", {{"alpha.jar"}}}, {"testing", Json::array()},
                        {"round", 0}, {"names", Json::object()}};
    testkit::write_file(state_file(), state.dump());
    EXPECT_EQ(answer_text("modtest_status", {{"mc", MODTEST_MC}}),
              R"({"kind":"find","suspects":1,"testsLeft":1,"result":null,"culprits":[],"round":0})")
        << "no result: still running";

    Json no_round = state;
    no_round.erase("round");
    testkit::write_file(state_file(), no_round.dump());
    EXPECT_EQ(answer_text("modtest_status", {{"mc", MODTEST_MC}}), "null");
    EXPECT_EQ(answer_text("modtest_answer", {{"mc", MODTEST_MC}, {"crashed", false}}), "refused: No test is running.");
    // Stop leaves an unreadable file and every mod alone.
    const auto before = folder();
    // An unreadable test can't say which mods it had switched, so stop has nothing to go by for
    // turning them back.
    EXPECT_EQ(answer_text("modtest_stop", {{"mc", MODTEST_MC}, {"keepOff", false}}), "null");
    EXPECT_EQ(folder(), before);
    EXPECT_EQ(testkit::read_file(state_file()), no_round.dump());
    // Start takes its place.
    EXPECT_EQ(answer_text("modtest_start", {{"mc", MODTEST_MC}, {"kind", "safe"}}),
              R"({"kind":"safe","suspects":4,"testsLeft":0,"result":null,"culprits":[],"round":0})");
}

TEST(ModTestCommands, StopWithoutATestTouchesNothing) {
    const ModtestReset reset;
    mods_folder_with_added_mods();
    const auto before = folder();
    // Stop without a test answers null, as a successful stop does, while an answer without a test
    // is refused.
    EXPECT_EQ(answer_text("modtest_stop", {{"mc", MODTEST_MC}, {"keepOff", false}}), "null");
    EXPECT_EQ(folder(), before);
    EXPECT_FALSE(fs::exists(state_file()));
    EXPECT_EQ(answer_text("modtest_answer", {{"mc", MODTEST_MC}, {"crashed", true}}), "refused: No test is running.");
}

TEST(ModTestFaults, ASaveThatFailsMidWriteKeepsTheOldStateAndSwitchesNothing) {
    const ModtestReset reset;
    mods_folder_with_added_mods();
    files::test_hooks::fail_writes([](const fs::path& p) { return p.filename() == ".quarven-modtest.json"; });
    const auto before = folder();
    EXPECT_EQ(answer_text("modtest_start", {{"mc", MODTEST_MC}, {"kind", "find"}}), "refused: Couldn't save the test.");
    // The state must be saved before the first jar is switched. Otherwise mods would be off with
    // no record of which to turn back on.
    EXPECT_EQ(folder(), before);
    EXPECT_FALSE(fs::exists(state_file()));

    files::test_hooks::fail_writes({});
    answer_text("modtest_start", {{"mc", MODTEST_MC}, {"kind", "find"}});
    const std::string saved = testkit::read_file(state_file());
    const auto started = folder();
    files::test_hooks::fail_writes([](const fs::path& p) { return p.filename() == ".quarven-modtest.json"; });
    EXPECT_EQ(answer_text("modtest_answer", {{"mc", MODTEST_MC}, {"crashed", false}}), "refused: Couldn't save the test.");
    EXPECT_EQ(testkit::read_file(state_file()), saved);
    EXPECT_EQ(folder(), started);
    // The listing shows that a failed write leaves no temporary file beside the old state.
    std::set<std::string> leftovers;
    for (const auto& e : fs::directory_iterator(paths::instance_dir(MODTEST_MC))) leftovers.insert(e.path().filename().string());
    EXPECT_EQ(leftovers, (std::set<std::string>{"mods", ".quarven-mods.json", ".quarven-modtest.json"}));
}

TEST(ModTestFaults, ASwitchNeverReplacesTheOtherFile) {
    const fs::path dir = mods_folder();
    testkit::write_file(dir / "x.jar", "plain");
    testkit::write_file(dir / "x.jar.disabled", "disabled");
    // Both names exist, so in either direction the target is taken and both files must stay as
    // they are.
    for (const bool on : {false, true}) {
        modtest::switch_file(dir, "x.jar", on);
        EXPECT_EQ(testkit::read_file(dir / "x.jar"), "plain") << on;
        EXPECT_EQ(testkit::read_file(dir / "x.jar.disabled"), "disabled") << on;
    }
    // Missing sources are left alone; a name that isn't plain is never followed.
    modtest::switch_file(dir, "y.jar", true);
    modtest::switch_file(dir, "y.jar", false);
    // Followed as a path, the name below would leave the mods folder and rename this file to
    // outside.jar.disabled.
    testkit::write_file(paths::instance_dir(MODTEST_MC) / "outside.jar", "outside");
    modtest::switch_file(dir, "../outside.jar", false);
    EXPECT_TRUE(fs::exists(paths::instance_dir(MODTEST_MC) / "outside.jar"));
    EXPECT_EQ(folder(), (std::set<std::string>{"x.jar", "x.jar.disabled"}));

    // The test holds the list's names: one that isn't UTF-8 is found by how it reads, and of two
    // that read alike neither is switched.
    testkit::write_file(dir / "z\xff.jar", "z");
    // The byte 0xff isn't valid UTF-8 and reads as U+FFFD, so the listed name finds the file by
    // its readable form. The rename keeps the raw byte.
    modtest::switch_file(dir, "z\uFFFD.jar", false);
    EXPECT_EQ(testkit::read_file(dir / "z\xff.jar.disabled"), "z");
    modtest::switch_file(dir, "z\uFFFD.jar", true);
    EXPECT_EQ(testkit::read_file(dir / "z\xff.jar"), "z");
    testkit::write_file(dir / "z\xfe.jar", "z2");
    // 0xfe and 0xff both read as U+FFFD, so the name now fits two files.
    modtest::switch_file(dir, "z\uFFFD.jar", false);
    EXPECT_EQ(folder(), (std::set<std::string>{"x.jar", "x.jar.disabled", "z\xfe.jar", "z\xff.jar"}));
}

TEST(ModTestFaults, ConcurrentAnswersLeaveTheFilesAsTheSavedStateSays) {
    const ModtestReset reset;
    mods_folder_with_added_mods();
    // More groups, so the answers go on for a while.
    for (int i = 0; i < 12; ++i) write_jar({fmt::format("m{:02}.jar", i), fmt::format("m{}", i)});
    // The folder now gives 3 + 12 = 15 groups. Working answers leave 8, 4, 2 and then 1, so the
    // result is found at round 5 and the other 15 answers just raise the round.
    answer_text("modtest_start", {{"mc", MODTEST_MC}, {"kind", "find"}});
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 20; ++i)
        answers.push_back(std::async(std::launch::async, [] { return answer_text("modtest_answer", {{"mc", MODTEST_MC}, {"crashed", false}}); }));
    for (auto& a : answers) EXPECT_FALSE(a.get().starts_with("refused")) << "every answer is taken";

    const auto test = modtest::load(MODTEST_MC);
    ASSERT_TRUE(test);
    // Two answers that read the same state would both save the same next round and end below 20,
    // so loading and saving must be one step for each answer.
    EXPECT_EQ(test->round, 20u) << "no answer was lost";
    std::set<std::string> on;
    for (const auto& g : test->testing) on.insert(g.begin(), g.end());
    for (const auto& f : test->files) {
        EXPECT_EQ(fs::exists(mods_folder() / f), on.contains(f)) << f;
        // Exactly one of the two names may exist: both would be a duplicate, neither a lost mod.
        EXPECT_NE(fs::exists(mods_folder() / f), fs::exists(mods_folder() / (f + ".disabled"))) << f;
    }
}

TEST(ModTestFaults, TheGuardAndTheKeyCheck) {
    const ModtestReset reset;
    mods_folder_with_added_mods();
    mods_folder_with_added_mods("1.20.1");
    // One version has a test and the other none, so the refusals below can't depend on a test
    // being there.
    answer_text("modtest_start", {{"mc", "1.20.1"}, {"kind", "find"}});
    const auto before = folder();
    const auto before_test = folder("1.20.1");
    const std::string state = testkit::read_file(state_file("1.20.1"));
    for (const bool running : {false, true}) {
        // The claim is for a third version, yet both others are refused: the guard asks whether
        // the launcher is busy at all. The first pass has a launch merely claimed, the second has
        // it marked as running.
        auto claim = launch::Claim::take("1.8.9");
        ASSERT_TRUE(claim);
        if (running) launch::mark_running(1, false);
        for (const std::string& mc : {MODTEST_MC, std::string("1.20.1")}) {
            const std::string wait = "refused: Wait until the game has closed, then try again.";
            EXPECT_EQ(answer_text("modtest_start", {{"mc", mc}, {"kind", "find"}}), wait) << mc << running;
            EXPECT_EQ(answer_text("modtest_answer", {{"mc", mc}, {"crashed", false}}), wait) << mc << running;
            EXPECT_EQ(answer_text("modtest_stop", {{"mc", mc}, {"keepOff", false}}), wait) << mc << running;
        }
        EXPECT_NE(answer_text("modtest_status", {{"mc", "1.20.1"}}), "null") << "status has no guard";
    }
    EXPECT_EQ(folder(), before);
    EXPECT_EQ(folder("1.20.1"), before_test);
    EXPECT_FALSE(fs::exists(state_file()));
    EXPECT_EQ(testkit::read_file(state_file("1.20.1")), state);

    // The paths under the data folder are compared before and after, which shows that a refused
    // key creates and removes nothing there.
    std::set<std::string> data_before;
    for (const auto& e : fs::recursive_directory_iterator(paths::data_dir())) data_before.insert(e.path().string());
    const std::string bad = "refused: That doesn't look like a Minecraft version.";
    // Taken as a folder name, .. would lead out of the folder that holds the instances. Status
    // answers null for such a key instead of refusing it.
    EXPECT_EQ(answer_text("modtest_start", {{"mc", ".."}, {"kind", "find"}}), bad);
    EXPECT_EQ(answer_text("modtest_answer", {{"mc", ".."}, {"crashed", false}}), bad);
    EXPECT_EQ(answer_text("modtest_stop", {{"mc", ".."}, {"keepOff", false}}), bad);
    EXPECT_EQ(answer_text("modtest_status", {{"mc", ".."}}), "null");
    std::set<std::string> data_after;
    for (const auto& e : fs::recursive_directory_iterator(paths::data_dir())) data_after.insert(e.path().string());
    EXPECT_EQ(data_after, data_before);
}

}  // namespace
