// Copying worlds, options, the server list, packs and screenshots from another launcher's game
// folder into an instance.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <set>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_hooks.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "importer/import.hpp"
#include "instance/content_run_state.hpp"
#include "launch/state.hpp"
#include "shell/shell.hpp"
#include "support/calls.hpp"
#include "support/fixture_home.hpp"
#include "support/log_lines.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using import::Job;
using testkit::read_file;
using testkit::refusal;
using testkit::write_file;

const std::string COPY_MC = "1.21.1";
const std::string COPY_SOURCE = "prism:p";
const std::string COPY_GONE_WORLD = "The world \"{}\" isn't in that launcher anymore. Refresh the list.";

std::vector<std::string> copy_keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

class ImportCopy : public ::testing::Test {
protected:
    testkit::FixtureHome home;
    std::shared_ptr<shell::Headless> shell = std::make_shared<shell::Headless>();
    fs::path game = home.prism_instance(home.prism() / "instances", "p") / "minecraft";
    fs::path instance = paths::instance_dir(COPY_MC);

    ImportCopy() { shell::install(shell); }
    ~ImportCopy() override {
        launch::RUNNING = false;
        launch::BUSY = false;
        launch::set_current(std::nullopt);
        files::test_hooks::fail_copies({});
        shell::install(std::make_shared<shell::Headless>());
    }

    // A world as the game leaves it, with session.lock files at two depths.
    fs::path world(const std::string& name, const std::string& level = "level") {
        const fs::path w = game / "saves" / name;
        write_file(w / "level.dat", level);
        write_file(w / "region" / "r.0.0.mca", std::string(3000, 'r'));
        write_file(w / "data" / "raids.dat", "raids");
        write_file(w / "session.lock", "lock");
        write_file(w / "DIM-1" / "session.lock", "lock");
        return w;
    }

    static Json args(Json items) { return {{"source", COPY_SOURCE}, {"mc", COPY_MC}, {"items", std::move(items)}}; }
    commands::Answer check(Json items) const { return testkit::call("import_check", args(std::move(items))); }
    commands::Answer run(Json items, const std::string& worlds = "skip", const std::string& files = "keep") const {
        Json a = args(std::move(items));
        a["worldConflict"] = worlds;
        a["fileConflict"] = files;
        return testkit::call("import_run", a);
    }
    Json ran(Json items, const std::string& worlds = "skip", const std::string& files = "keep") const {
        const auto answer = run(std::move(items), worlds, files);
        if (!answer) ADD_FAILURE() << answer.error();
        return answer.value_or(Json());
    }
    std::vector<Json> progress() const {
        std::vector<Json> out;
        for (const auto& [name, payload] : shell->events())
            if (name == "import://progress") out.push_back(payload);
        return out;
    }
};

TEST(ImportItemsRead, AnObjectOrAnArrayInFieldOrderAndWrongTypesRefused) {
    const auto items = [](const char* text) { return Json(jsonutil::read<import::ImportItems>(Json::parse(text))); };
    const Json none = Json(import::ImportItems{});
    EXPECT_EQ(items("{}"), none);
    EXPECT_EQ(items("[]"), none);
    EXPECT_EQ(items(R"({"screenshots":true,"other":1,"worlds":["w"]})"),
              (Json{{"worlds", {"w"}}, {"options", false}, {"servers", false}, {"resourcepacks", false},
                    {"shaderpacks", false}, {"screenshots", true}}));
    EXPECT_EQ(items(R"([["a","b"],true,false,true])"),
              (Json{{"worlds", {"a", "b"}}, {"options", true}, {"servers", false}, {"resourcepacks", true},
                    {"shaderpacks", false}, {"screenshots", false}}));
    EXPECT_EQ(items(R"([[],false,false,false,false,true])")["screenshots"], true);

    for (const char* wrong : {R"({"worlds":"w"})", R"({"options":"yes"})", R"({"worlds":[1]})", R"(["w"])",
                              R"([[],1])", R"([[],false,false,false,false,false,false])", "true", "null"})
        EXPECT_THROW(items(wrong), std::exception) << wrong;
}

TEST_F(ImportCopy, AWrongItemsTypeIsRefusedByTheReader) {
    EXPECT_EQ(refusal(check(Json{{"options", "yes"}})),
              "invalid args `items` for command `import_check`: invalid type: string \"yes\", expected a boolean");
    EXPECT_FALSE(run(Json::array({"w"})).has_value());
    EXPECT_FALSE(fs::exists(instance));
}

TEST_F(ImportCopy, JobsInTheirOrderWithoutHiddenEntriesLinksOrOtherPictures) {
    world("w1");
    world("w2");
    write_file(game / "options.txt", "o");
    write_file(game / "servers.dat", "s");
    const fs::path packs = game / "resourcepacks";
    for (const char* name : {"a.zip", ".hidden.zip", "a:b.zip", "new\nline.zip", "bad\xff.zip"}) write_file(packs / name, "p");
    write_file(packs / "Unpacked" / "assets" / "a.json", "{}");
    fs::create_symlink(packs / "a.zip", packs / "link.zip");
    fs::create_symlink(game / "saves", packs / "link-folder");
    ::mkfifo((packs / "fifo").c_str(), 0600);
    write_file(game / "shaderpacks" / "s.zip", "s");
    for (const char* name : {"A.PNG", "b.png", "c.jpg", ".d.png"}) write_file(game / "screenshots" / name, "x");
    fs::create_directories(game / "screenshots" / "folder.png");

    const import::ImportItems all{{"w2", "w1", "w2"}, true, true, true, true, true};
    const auto list = import::jobs(game, all);
    // Entries of one folder come in listing order; compare them as sets.
    std::vector<Job> head(list.begin(), list.begin() + 5);
    EXPECT_EQ(head, (std::vector<Job>{{"w2", game / "saves/w2", "saves/w2", true},
                                      {"w1", game / "saves/w1", "saves/w1", true},
                                      {"w2", game / "saves/w2", "saves/w2", true},
                                      {"options.txt", game / "options.txt", "options.txt", false},
                                      {"servers.dat", game / "servers.dat", "servers.dat", false}}));
    std::vector<std::set<std::pair<std::string, std::string>>> groups(3);
    std::vector<std::string> order;
    for (auto it = list.begin() + 5; it != list.end(); ++it) {
        const std::string folder = it->to.begin()->string();
        if (order.empty() || order.back() != folder) order.push_back(folder);
        EXPECT_EQ(it->from, game / it->to) << it->label;
        EXPECT_FALSE(it->world);
        groups[order.size() - 1].insert({it->label, it->to.string()});
    }
    EXPECT_EQ(order, (std::vector<std::string>{"resourcepacks", "shaderpacks", "screenshots"}));
    EXPECT_EQ(groups[0], (std::set<std::pair<std::string, std::string>>{
                             {"resourcepacks/a.zip", "resourcepacks/a.zip"},
                             {"resourcepacks/a:b.zip", "resourcepacks/a:b.zip"},
                             {"resourcepacks/new\nline.zip", "resourcepacks/new\nline.zip"},
                             {"resourcepacks/bad\xef\xbf\xbd.zip", "resourcepacks/bad\xff.zip"},
                             {"resourcepacks/Unpacked", "resourcepacks/Unpacked"}}));
    EXPECT_EQ(groups[2], (std::set<std::pair<std::string, std::string>>{{"screenshots/A.PNG", "screenshots/A.PNG"},
                                                                        {"screenshots/b.png", "screenshots/b.png"}}));

    // Unset flags and a missing file give nothing; no source folders give nothing either.
    fs::remove(game / "options.txt");
    EXPECT_EQ(import::jobs(game, {{}, true, false, false, false, false}), std::vector<Job>{});
    EXPECT_EQ(import::jobs(testkit::temp_root() / "nothing", {{}, true, true, true, true, true}), std::vector<Job>{});

    // Copied under their own bytes, packs and all.
    const Json answer = ran({{"resourcepacks", true}});
    EXPECT_EQ(answer["copied"], 5);
    EXPECT_EQ(read_file(instance / "resourcepacks" / "a:b.zip"), "p");
    EXPECT_EQ(read_file(instance / "resourcepacks" / "new\nline.zip"), "p");
    EXPECT_EQ(read_file(instance / "resourcepacks" / "bad\xff.zip"), "p");
    EXPECT_EQ(read_file(instance / "resourcepacks" / "Unpacked" / "assets" / "a.json"), "{}");
}

TEST_F(ImportCopy, AWorldThatIsNotThereStopsBothCommandsBeforeAnyCopy) {
    world("real");
    write_file(game / "options.txt", "o");
    write_file(game / "saves" / "file", "not a world");
    for (const std::string name : {"a/b", "..", "missing", "file", ""}) {
        const Json items = {{"worlds", {"real", name}}, {"options", true}};
        const std::string want = fmt::format(fmt::runtime(COPY_GONE_WORLD), name);
        EXPECT_EQ(refusal(check(items)), want);
        EXPECT_EQ(refusal(run(items)), want);
    }
    EXPECT_FALSE(fs::exists(instance));
}

TEST_F(ImportCopy, CheckSplitsConflictsIntoWorldsAndFilesInJobOrder) {
    world("w1");
    world("w2");
    write_file(game / "options.txt", "o");
    write_file(game / "servers.dat", "s");
    write_file(game / "resourcepacks" / "a.zip", "p");
    write_file(game / "shaderpacks" / "s.zip", "p");
    fs::create_directories(instance / "saves" / "w2");
    write_file(instance / "servers.dat", "mine");
    write_file(instance / "options.txt", "mine");
    fs::create_directories(instance / "shaderpacks");
    fs::create_symlink(testkit::temp_root() / "gone", instance / "shaderpacks" / "s.zip");  // dangling: a conflict

    const Json all = {{"worlds", {"w1", "w2"}}, {"options", true}, {"servers", true}, {"resourcepacks", true},
                      {"shaderpacks", true}};
    const auto answer = check(all);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"worlds":["w2"],"files":["options.txt","servers.dat","shaderpacks/s.zip"]})");
    EXPECT_EQ(check(Json::object()).value(), (Json{{"worlds", Json::array()}, {"files", Json::array()}}));
    EXPECT_EQ(refusal(testkit::call("import_check", {{"source", "prism:gone"}, {"mc", COPY_MC}, {"items", Json::object()}})),
              "That launcher folder isn't there anymore. Refresh the list.");

    // Kept as they were: the other value skips each, and the dangling link is never written through.
    const Json answer_run = ran(all, "keep", "keep");
    EXPECT_EQ(answer_run.dump(), R"({"copied":2,"skipped":4,"worlds":["w1"]})");
    EXPECT_EQ(read_file(instance / "options.txt"), "mine");
    EXPECT_FALSE(fs::exists(testkit::temp_root() / "gone"));
    EXPECT_EQ(read_file(instance / "resourcepacks" / "a.zip"), "p");
    EXPECT_NE(testkit::log_text().find("Imported from prism:p into 1.21.1: 2 copied, 4 skipped"), std::string::npos);
}

TEST_F(ImportCopy, WorldsCopiedBesideTheirNamesakeOrSkipped) {
    world("w", "new");
    write_file(instance / "saves" / "w" / "level.dat", "old");
    const Json items = {{"worlds", {"w"}}};

    EXPECT_EQ(ran(items, "Copy").dump(), R"({"copied":0,"skipped":1,"worlds":[]})");
    EXPECT_EQ(read_file(instance / "saves" / "w" / "level.dat"), "old");

    EXPECT_EQ(ran(items, "copy").dump(), R"j({"copied":1,"skipped":0,"worlds":["w (imported)"]})j");
    EXPECT_EQ(ran(items, "copy")["worlds"], Json::array({"w (imported 2)"}));
    // A dangling link holds a name as well as a folder does.
    fs::create_symlink(testkit::temp_root() / "gone", instance / "saves" / "w (imported 3)");
    EXPECT_EQ(ran(items, "copy")["worlds"], Json::array({"w (imported 4)"}));
    for (const char* copy : {"w (imported)", "w (imported 2)", "w (imported 4)"}) {
        const fs::path w = instance / "saves" / copy;
        EXPECT_EQ(read_file(w / "level.dat"), "new") << copy;
        EXPECT_EQ(read_file(w / "region" / "r.0.0.mca"), std::string(3000, 'r'));
        EXPECT_FALSE(fs::exists(w / "session.lock"));
        EXPECT_FALSE(fs::exists(w / "DIM-1" / "session.lock"));
    }
    EXPECT_EQ(read_file(instance / "saves" / "w" / "level.dat"), "old");
    EXPECT_FALSE(fs::exists(testkit::temp_root() / "gone"));
}

TEST_F(ImportCopy, ReplacedFilesAndFoldersAreSetAsideOnlyTheLatestKept) {
    write_file(game / "options.txt", "imported");
    write_file(game / "resourcepacks" / "Pack" / "pack.mcmeta", "new");
    write_file(instance / "options.txt", "mine");
    write_file(instance / "options.txt.before-import", "older");
    write_file(instance / "resourcepacks" / "Pack" / "pack.mcmeta", "mine");
    write_file(instance / "resourcepacks" / "Pack" / "extra.png", "mine");
    write_file(instance / "resourcepacks" / "Pack.before-import" / "older.txt", "older");
    // An older copy that is a link to a folder outside: the link goes, the folder stays.
    const fs::path outside = testkit::temp_root() / "outside";
    write_file(outside / "keep.txt", "keep");
    fs::create_directories(instance / "shaderpacks");
    write_file(game / "shaderpacks" / "s.zip", "new");
    write_file(instance / "shaderpacks" / "s.zip", "mine");
    fs::create_symlink(outside, instance / "shaderpacks" / "s.zip.before-import");

    const Json answer = ran({{"options", true}, {"resourcepacks", true}, {"shaderpacks", true}}, "skip", "replace");
    EXPECT_EQ(answer.dump(), R"({"copied":3,"skipped":0,"worlds":[]})");
    EXPECT_EQ(read_file(instance / "options.txt"), "imported");
    EXPECT_EQ(read_file(instance / "options.txt.before-import"), "mine");
    EXPECT_EQ(read_file(instance / "resourcepacks" / "Pack" / "pack.mcmeta"), "new");
    EXPECT_FALSE(fs::exists(instance / "resourcepacks" / "Pack" / "extra.png"));
    EXPECT_EQ(read_file(instance / "resourcepacks" / "Pack.before-import" / "extra.png"), "mine");
    EXPECT_FALSE(fs::exists(instance / "resourcepacks" / "Pack.before-import" / "older.txt"));
    EXPECT_EQ(read_file(instance / "shaderpacks" / "s.zip.before-import"), "mine");
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
}

TEST_F(ImportCopy, RefusalsInTheirOrder) {
    world("w");
    const Json items = {{"worlds", {"w"}}};
    const auto call_with = [&](const std::string& source, const std::string& mc, Json given) {
        return refusal(testkit::call("import_run", {{"source", source}, {"mc", mc}, {"items", std::move(given)},
                                                    {"worldConflict", "copy"}, {"fileConflict", "replace"}}));
    };
    const Json gone_world = {{"worlds", {"gone"}}};
    launch::BUSY = true;
    launch::set_current(COPY_MC);
    launch::RUNNING = true;
    EXPECT_EQ(call_with("prism:gone", "1.21.1/..", gone_world), "That doesn't look like a Minecraft version.");
    EXPECT_EQ(call_with("prism:gone", COPY_MC, gone_world), "Close Minecraft 1.21.1 first, then import.");
    EXPECT_TRUE(check(items).has_value()) << "a check still answers";
    EXPECT_EQ(call_with("prism:gone", "1.21.1@other", gone_world),
              "That launcher folder isn't there anymore. Refresh the list.");
    launch::RUNNING = false;
    launch::BUSY = false;
    EXPECT_EQ(call_with("prism:gone", COPY_MC, gone_world), "That launcher folder isn't there anymore. Refresh the list.");

    // The instance folder is the source reached through a link.
    fs::create_directories(instance.parent_path());
    fs::create_symlink(game, instance);
    EXPECT_EQ(call_with(COPY_SOURCE, COPY_MC, gone_world), "That's the same folder.");
    EXPECT_EQ(check(items).value(), (Json{{"worlds", {"w"}}, {"files", Json::array()}}));
    fs::remove(instance);
    EXPECT_EQ(call_with(COPY_SOURCE, COPY_MC, gone_world), fmt::format(fmt::runtime(COPY_GONE_WORLD), "gone"));
    EXPECT_FALSE(fs::exists(instance));
}

TEST_F(ImportCopy, NothingLandsThroughALinkLeadingOutOfTheInstance) {
    write_file(game / "resourcepacks" / "a.zip", "p");
    write_file(game / "options.txt", "imported");
    const fs::path outside = testkit::temp_root() / "shared-packs";
    fs::create_directories(outside);
    fs::create_directories(instance);
    fs::create_symlink(outside, instance / "resourcepacks");
    EXPECT_EQ(refusal(run({{"options", true}, {"resourcepacks", true}})),
              "The import stopped: resourcepacks leads out of the game folder. What was copied so far stays in 1.21.1.");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(read_file(instance / "options.txt"), "imported") << "copied before the stop";
    EXPECT_NE(testkit::log_text().find("Import from prism:p into 1.21.1 failed: resourcepacks leads out of the game folder"),
              std::string::npos);

    // A link that stays inside the instance is a folder like any other.
    fs::remove(instance / "resourcepacks");
    fs::create_directories(instance / "packs-here");
    fs::create_symlink("packs-here", instance / "resourcepacks");
    EXPECT_EQ(ran({{"resourcepacks", true}})["copied"], 1);
    EXPECT_EQ(read_file(instance / "packs-here" / "a.zip"), "p");

    // A dangling link at options.txt is set aside as a link; nothing is made where it points.
    fs::remove(instance / "options.txt");
    const fs::path target = testkit::temp_root() / "target.txt";
    fs::create_symlink(target, instance / "options.txt");
    EXPECT_EQ(ran({{"options", true}}, "skip", "replace")["copied"], 1);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(instance / "options.txt.before-import"));
    EXPECT_FALSE(fs::is_symlink(instance / "options.txt"));
    EXPECT_EQ(read_file(instance / "options.txt"), "imported");
}

TEST_F(ImportCopy, AFileLinkInTheSourceIsCopiedAsTheFileItLeadsTo) {
    write_file(testkit::temp_root() / "shared-options.txt", "shared");
    fs::create_symlink(testkit::temp_root() / "shared-options.txt", game / "options.txt");
    EXPECT_EQ(ran({{"options", true}})["copied"], 1);
    EXPECT_FALSE(fs::is_symlink(instance / "options.txt"));
    EXPECT_EQ(read_file(instance / "options.txt"), "shared");
}

TEST_F(ImportCopy, ACopyFailingHalfWayStopsWithTheFileAndLeavesNoPartOfTheWorld) {
    world("w");
    files::test_hooks::fail_copies([](const fs::path& to) { return to.filename() == "r.0.0.mca"; });
    const std::string disk_full = errors::os_text(ENOSPC);
    EXPECT_EQ(refusal(run({{"worlds", {"w"}}})),
              "The import stopped: Couldn't copy region/r.0.0.mca: The disk is full. What was copied so far stays in 1.21.1.");
    EXPECT_NE(testkit::log_text().find(fmt::format(
                  "Import from prism:p into 1.21.1 failed: Couldn't copy region/r.0.0.mca: {}", disk_full)),
              std::string::npos);
    // Nothing of the world is left: not under its name, not in a working folder.
    EXPECT_TRUE(fs::is_empty(instance / "saves"));

    // A single file names its full source path.
    write_file(game / "options.txt", "o");
    files::test_hooks::fail_copies([](const fs::path& to) { return to.filename() == "options.txt"; });
    EXPECT_EQ(refusal(run({{"options", true}})),
              fmt::format("The import stopped: Couldn't copy {}: The disk is full. What was copied so far stays in 1.21.1.",
                          (game / "options.txt").string()));
}

TEST_F(ImportCopy, AWorldGoneFromTheSourceMeanwhileIsLeftOut) {
    world("a");
    world("b");
    world("c");
    // While the first world is copied, the second is deleted and the third loses a file.
    files::test_hooks::fail_copies([this](const fs::path&) {
        fs::remove_all(game / "saves" / "b");
        fs::remove(game / "saves" / "c" / "data" / "raids.dat");
        return false;
    });
    EXPECT_EQ(ran({{"worlds", {"a", "b", "c"}}}).dump(), R"({"copied":2,"skipped":0,"worlds":["a","c"]})");
    EXPECT_EQ(testkit::names_in(instance / "saves"), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(files::lstat(instance / "saves" / "c" / "data" / "raids.dat"));
}

TEST_F(ImportCopy, ProgressFromCopyingZeroToTheTotalWithSessionLocksLeftOut) {
    world("w");
    write_file(game / "options.txt", "o");
    EXPECT_EQ(ran({{"worlds", {"w"}}, {"options", true}}).dump(), R"({"copied":2,"skipped":0,"worlds":["w"]})");
    const auto events = progress();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().dump(), R"({"message":"Copying","done":0,"total":4})");
    EXPECT_EQ(events.back(), (Json{{"message", "Copying options.txt"}, {"done", 4}, {"total", 4}}));
    EXPECT_EQ(copy_keys(events.back()), (std::vector<std::string>{"message", "done", "total"}));

    const std::size_t before = progress().size();
    EXPECT_EQ(ran(Json::object()).dump(), R"({"copied":0,"skipped":0,"worlds":[]})");
    const auto empty = progress();
    ASSERT_EQ(empty.size(), before + 1);
    EXPECT_EQ(empty.back().dump(), R"({"message":"Copying","done":0,"total":0})");
}

TEST_F(ImportCopy, ProgressAtMostEveryHundredMillisecondsAndAlwaysAtTheEnd) {
    testkit::FakeClock clock;
    import::Progress p(4, clock.now());
    p.begin();
    p.message("Copying w");
    p.step();  // the first file goes out at once
    clock.advance(std::chrono::nanoseconds(99'999'999));
    p.step();
    clock.advance(std::chrono::nanoseconds(1));
    p.step();
    p.step();  // reaches the total
    std::vector<std::string> seen;
    for (const auto& e : progress()) seen.push_back(e.dump());
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"message":"Copying","done":0,"total":4})",
                                              R"({"message":"Copying w","done":1,"total":4})",
                                              R"({"message":"Copying w","done":3,"total":4})",
                                              R"({"message":"Copying w","done":4,"total":4})"}));
}

TEST(CopyExclusive, ATakenNameALinkedSourceAndAFailureHalfWay) {
    const fs::path dir = testkit::temp_root();
    std::string big(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    write_file(dir / "from", big);
    EXPECT_EQ(files::copy_exclusive(dir / "from", dir / "to"), files::Copied::done);
    EXPECT_EQ(read_file(dir / "to"), big);

    write_file(dir / "taken", "mine");
    EXPECT_EQ(files::copy_exclusive(dir / "from", dir / "taken"), files::Copied::taken);
    EXPECT_EQ(read_file(dir / "taken"), "mine");
    fs::create_symlink(dir / "elsewhere", dir / "dangling");
    EXPECT_EQ(files::copy_exclusive(dir / "from", dir / "dangling"), files::Copied::taken);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    fs::create_symlink(dir / "from", dir / "link");
    const auto code_of = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::system_error& e) {
            return e.code().value();
        }
        return 0;
    };
    EXPECT_EQ(code_of([&] { files::copy_exclusive(dir / "link", dir / "via-link"); }), ELOOP);
    EXPECT_FALSE(files::lstat(dir / "via-link"));

    files::test_hooks::fail_copies([](const fs::path& to) { return to.filename() == "half"; });
    EXPECT_EQ(code_of([&] { files::copy_exclusive(dir / "from", dir / "half"); }), ENOSPC);
    files::test_hooks::fail_copies({});
    EXPECT_FALSE(files::lstat(dir / "half"));
}

class ImportLocks : public ImportCopy {
protected:
    // Starts an import of the world "w" on a thread of its own.
    std::future<commands::Answer> start() {
        return std::async(std::launch::async, [this] { return run({{"worlds", {"w"}}}); });
    }
};

TEST_F(ImportLocks, ARunWaitsForTheInstancesContentRunAndChecksAgainOnceItHoldsIt) {
    world("w");
    {
        auto other = mods::content_run("1.21.1@other", tasks::exiting());
        EXPECT_TRUE(start().get().has_value()) << "another instance's run doesn't delay it";
    }
    fs::remove_all(instance);

    std::future<commands::Answer> waiting;  // goes after the hold, so a failed check can't hang on it
    auto held = mods::content_run(COPY_MC, tasks::exiting());
    waiting = start();
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(instance / "saves"));
    held.reset();
    EXPECT_EQ(waiting.get().value()["worlds"], Json::array({"w"}));

    // A launch of this instance that got in first holds the launcher by the time the run has the lock.
    held = mods::content_run(COPY_MC, tasks::exiting());
    waiting = start();
    launch::BUSY = true;
    launch::set_current(COPY_MC);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    held.reset();
    EXPECT_EQ(refusal(waiting.get()), "Minecraft 1.21.1 is being installed or started right now. Wait until it's done.");
}

}  // namespace
