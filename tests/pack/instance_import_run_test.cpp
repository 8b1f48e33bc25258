// The instance import run: units copied with their conflict modes, the merges, the backup
// folder, progress, the report, its refusals and faults, and the lock it holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <future>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_hooks.hpp"
#include "core/nbt.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/timing.hpp"
#include "instance/content_run_state.hpp"
#include "launch/repair_state.hpp"
#include "launch/state.hpp"
#include "pack/instance_import_merge.hpp"
#include "pack/instance_import_run.hpp"
#include "support/calls.hpp"
#include "support/fixture_home.hpp"
#include "support/log_lines.hpp"
#include "support/nbt_writer.hpp"
#include "support/recording_shell.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using instance_import::Item;
using testkit::read_file;
using testkit::refusal;
using testkit::write_file;

// Instance keys join a game version and a name with "@". Sentences shown to the user print this
// one as "1.20.1 · main", the log prints the raw key, and the repair slot is keyed by the version
// part alone.
const std::string RUN_TARGET = "1.20.1@main";
const std::string RUN_SOURCE = "1.20.1@old";
// The source id is the instance key behind a "quarven:" prefix. A plain game folder is named by
// "folder:" and its path instead, so the two kinds of source share one argument.
const std::string RUN_ID = "quarven:1.20.1@old";
const std::string RUN_EVENT = "instance-import://progress";
// The wall clock stands at this second for the whole of each fixture test, so the name of the
// backup folder can be worked out in advance and two runs in one test are sure to collide on it.
constexpr std::int64_t RUN_SECOND = 1'750'000'000;

// Each address doubles as the entry's name, and the order given is the order in the file. The
// merge tests rely on both: they compare addresses in different spellings and check the order of
// the merged keys.
std::string run_servers(const std::vector<std::string>& addresses) {
    std::vector<nbtw::Server> list;
    for (const auto& a : addresses) list.push_back({.name = a, .ip = a});
    return nbtw::servers_dat(list);
}

// The system's own text for a full disk, which is what the log line carries. The sentence given to
// the user says "The disk is full." for the same failure, so the two are checked separately.
std::string run_disk_full() {
    return errors::os_text(ENOSPC);
}

// Members are built in the order they are declared: the fixture home and the recording shell come
// first, and only then are the two instance paths asked for. Moving src or dst above home would
// ask for the paths before the fixture home exists.
class ImportRun : public ::testing::Test {
protected:
    testkit::FixtureHome home;
    std::shared_ptr<testkit::RecordingShell> shell = testkit::RecordingShell::install();
    fs::path src = paths::instance_dir(RUN_SOURCE);
    fs::path dst = paths::instance_dir(RUN_TARGET);

    ImportRun() {
        fs::create_directories(src);
        fs::create_directories(dst);
        timing::set_wall_clock([] { return timing::Wall::time_point(std::chrono::seconds(RUN_SECOND)); });
    }
    // Launch state, the repair slot, the hooks, the clock and the installed shell are all shared
    // by the whole process, so whatever a test leaves set would reach the next one. This runs even
    // when an ASSERT or FAIL ends the test body early, which is why tests may leave their hooks in
    // place.
    ~ImportRun() override {
        launch::RUNNING = false;
        launch::BUSY = false;
        launch::set_current(std::nullopt);
        {
            // The inner block gives the slot's lock back as soon as the key is cleared, before the
            // rest of the teardown.
            const std::lock_guard hold(repair::slot::LOCK);
            repair::slot::KEY.reset();
        }
        files::test_hooks::fail_copies({});
        files::test_hooks::fail_writes({});
        instance_import::test_hooks::before_copy({});
        timing::set_wall_clock({});
        shell::install(std::make_shared<shell::Headless>());
    }

    // The backup folder a run started at RUN_SECOND makes first.
    fs::path stamped() const {
        const std::time_t t = RUN_SECOND;
        std::tm tm{};
        ::localtime_r(&t, &tm);
        char text[32];
        // The path is made canonical because the report names the backup folder that way; dst has
        // to exist for that. The stamp is in local time and 19 characters long, so it fits in
        // text. strftime fills the buffer while the string's arguments are evaluated, before the
        // constructor reads it.
        return fs::canonical(dst) / "import-backups" / std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &tm));
    }

    // A world as the game leaves it, with session.lock files at two depths.
    void world(const fs::path& game, const std::string& name) const {
        // The region file gives the copy something larger than a few bytes to move, and its file
        // name is what the failure test picks out. The lock files must not turn up in a copy,
        // neither at the top nor in a subfolder.
        const fs::path w = game / "saves" / name;
        write_file(w / "level.dat", "level");
        write_file(w / "region" / "r.0.0.mca", std::string(3000, 'r'));
        write_file(w / "session.lock", "lock");
        write_file(w / "DIM-1" / "session.lock", "lock");
    }

    // Goes through the registered command with JSON arguments, so argument parsing and refusals
    // are covered too. An empty conflict object leaves each item at its default mode.
    static commands::Answer run(const Json& items, const Json& conflict = Json::object(), const std::string& id = RUN_ID,
                                const std::string& target = RUN_TARGET) {
        return testkit::call("instance_import_run",
                             {{"source", id}, {"target", target}, {"items", items}, {"conflict", conflict}});
    }
    // For runs that are expected to succeed. A refusal is recorded as a failure with its sentence
    // but doesn't end the test; the caller then gets a null Json, and its own comparisons fail as
    // well.
    static Json ran(const Json& items, const Json& conflict = Json::object(), const std::string& id = RUN_ID) {
        const auto answer = run(items, conflict, id);
        if (!answer) ADD_FAILURE() << answer.error();
        return answer.value_or(Json());
    }
    // Renamed and replaced units are counted within copied, not beside it: two worlds brought
    // over, one of them under a new name, is row("worlds", 2, 0, 1). Keep the keys in this order,
    // since Json keeps insertion order, as the dumped events in the tests show.
    static Json row(const std::string& item, int copied, int skipped = 0, int renamed = 0, int replaced = 0) {
        return {{"item", item}, {"copied", copied}, {"skipped", skipped}, {"renamed", renamed}, {"replaced", replaced}};
    }
    std::vector<Json> events() const { return shell->events(RUN_EVENT); }
};

TEST_F(ImportRun, AWholeRunFromAnotherInstance) {
    world(src, "My World");
    write_file(src / "saves" / "Other" / "level.dat", "other");
    write_file(src / "resourcepacks" / "Faithful.zip", "faithful");
    write_file(src / "resourcepacks" / "Pack.v2" / "pack.mcmeta", "{}");
    write_file(src / "shaderpacks" / "BSL.zip", "bsl");
    write_file(src / "shaderpacks" / "BSL.zip.txt", "bsl settings");
    write_file(src / "config" / "x.toml", "new");
    // Both addresses come down to the key "lobby": case, the trailing dot and port 25565 make no
    // difference. The first is added and the second is skipped as a duplicate of it, hence 1 and 1
    // in the report.
    write_file(src / "servers.dat", run_servers({"Lobby", "lobby.:25565"}));
    write_file(src / "options.txt",
               "version:3700\nfov:0.5\nkey_key.jump:key.keyboard.space\nlastServer:x\nresourcePacks:[\"vanilla\",\"file/Faithful.zip\"]\n");

    write_file(dst / "saves" / "My World" / "level.dat", "mine");
    write_file(dst / "resourcepacks" / "Faithful.zip", "mine");
    // An empty folder of the same name is enough to count as a conflict, so the source's pack has
    // to take another name.
    fs::create_directories(dst / "resourcepacks" / "Pack.v2");
    write_file(dst / "shaderpacks" / "BSL.zip", "mine");
    write_file(dst / "config" / "x.toml", "old");
    const std::string old_servers = run_servers({"Old"});
    write_file(dst / "servers.dat", old_servers);
    write_file(dst / "options.txt", "version:3465\nfov:1.0\n");

    // Worlds get no mode here and are still renamed on a clash, so that is their default. The rows
    // come back in the run's own order, not in the order asked: packs before options, because
    // options.txt has to name the packs as they ended up, and worlds and configs last.
    const Json report = ran({"worlds", "resourcePacks", "shaderPacks", "configs", "servers", "options", "keybinds"},
                            {{"resourcePacks", "rename"}, {"shaderPacks", "rename"}, {"configs", "replace"}});
    const fs::path backup = stamped();
    EXPECT_EQ(report, (Json{{"items",
                             {row("servers", 1, 1), row("resourcePacks", 2, 0, 2), row("shaderPacks", 1, 0, 1),
                              row("options", 1), row("keybinds", 1), row("worlds", 2, 0, 1), row("configs", 1, 0, 0, 1)}},
                            {"backup", backup.string()}}));

    const fs::path copied = dst / "saves" / "My World (imported)";
    EXPECT_EQ(read_file(copied / "level.dat"), "level");
    EXPECT_EQ(read_file(copied / "region" / "r.0.0.mca"), std::string(3000, 'r'));
    EXPECT_FALSE(files::lstat(copied / "session.lock"));
    EXPECT_FALSE(files::lstat(copied / "DIM-1" / "session.lock"));
    EXPECT_EQ(read_file(dst / "saves" / "My World" / "level.dat"), "mine");
    EXPECT_EQ(read_file(dst / "saves" / "Other" / "level.dat"), "other");
    // In a file name the suffix goes before the extension, so the game still sees a .zip. A folder
    // has no extension, so "Pack.v2" keeps its dot and gets the suffix at the very end.
    EXPECT_EQ(read_file(dst / "resourcepacks" / "Faithful (imported).zip"), "faithful");
    EXPECT_EQ(read_file(dst / "resourcepacks" / "Pack.v2 (imported)" / "pack.mcmeta"), "{}");
    EXPECT_EQ(read_file(dst / "shaderpacks" / "BSL (imported).zip"), "bsl");
    EXPECT_EQ(read_file(dst / "shaderpacks" / "BSL (imported).zip.txt"), "bsl settings") << "follows its pack's name";
    EXPECT_FALSE(files::lstat(dst / "shaderpacks" / "BSL.zip.txt"));

    // What was replaced or rewritten waits in the backup folder.
    EXPECT_EQ(read_file(dst / "config" / "x.toml"), "new");
    EXPECT_EQ(read_file(backup / "config" / "x.toml"), "old");
    EXPECT_EQ(read_file(backup / "servers.dat"), old_servers);
    EXPECT_EQ(read_file(backup / "options.txt"), "version:3465\nfov:1.0\n");
    std::vector<std::string> keys;
    // Reads the merged list back through the merge's own key function, so the check is on
    // normalised addresses and their order: the target's entries stay first and new ones follow.
    for (const auto& [key, entry] : instance_import::servers_in(nbt::read(read_file(dst / "servers.dat")).root))
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"old", "lobby"}));
    // Line by line: version stays the target's 3465, fov comes from the source, the key line comes
    // in through keybinds, lastServer is left behind, and the pack list points at the renamed zip.
    // With the old name it would select the target's own Faithful.zip.
    EXPECT_EQ(read_file(dst / "options.txt"),
              "version:3465\nfov:0.5\nkey_key.jump:key.keyboard.space\nresourcePacks:[\"vanilla\",\"file/Faithful (imported).zip\"]\n");

    // Each pair in the log is copied+skipped. Renames and replacements aren't told apart there, so
    // "worlds 2+0" covers the renamed world as well.
    EXPECT_NE(testkit::log_text().find(
                  "Imported into 1.20.1@main from quarven:1.20.1@old: servers 1+1, resourcePacks 2+0, shaderPacks 1+0, "
                  "options 1+0, keybinds 1+0, worlds 2+0, configs 1+0\n"),
              std::string::npos);

    const auto progress = events();
    // Fatal on purpose: front() and back() below need a filled list. Three means an opening event,
    // a closing one and at least one from the work between them.
    ASSERT_GE(progress.size(), 3u);
    const std::uint64_t total = progress.front()["total"];
    EXPECT_EQ(progress.front().dump(), fmt::format(R"({{"item":null,"name":"","done":0,"total":{}}})", total));
    EXPECT_EQ(progress.back().dump(), fmt::format(R"({{"item":null,"name":"","done":{0},"total":{0}}})", total));
    // The total is fixed before the first event and must not change on the way; done may stand
    // still between two events but not go back or pass the total.
    std::uint64_t last = 0;
    for (const Json& p : progress) {
        EXPECT_EQ(p["total"], total);
        EXPECT_LE(p["done"].get<std::uint64_t>(), total);
        EXPECT_GE(p["done"].get<std::uint64_t>(), last);
        last = p["done"];
    }
}

TEST_F(ImportRun, TwoRunsInOneSecondKeepBothBackups) {
    write_file(src / "config" / "x.toml", "first");
    write_file(dst / "config" / "x.toml", "original");
    world(src, "W");
    write_file(dst / "saves" / "W" / "level.dat", "mine");
    const Json conflict = {{"configs", "replace"}};
    EXPECT_EQ(ran({"configs", "worlds"}, conflict)["backup"], stamped().string());
    // The target now holds "first" from the run before, so the second run backs up "first" and not
    // "original". Sharing one backup folder would have put one of the two over the other.
    write_file(src / "config" / "x.toml", "second");
    const Json again = ran({"configs", "worlds"}, conflict);

    const fs::path second = stamped().string() + " (2)";
    EXPECT_EQ(again["backup"], second.string());
    EXPECT_EQ(read_file(stamped() / "config" / "x.toml"), "original");
    EXPECT_EQ(read_file(second / "config" / "x.toml"), "first");
    EXPECT_EQ(read_file(dst / "config" / "x.toml"), "second");
    EXPECT_EQ(again["items"], Json::array({row("worlds", 1, 0, 1), row("configs", 1, 0, 0, 1)}));
    EXPECT_EQ(read_file(dst / "saves" / "W (imported)" / "level.dat"), "level");
    // The free name is looked for again on each run: "W" and "W (imported)" are both taken by now,
    // so the counter starts at 2.
    EXPECT_EQ(read_file(dst / "saves" / "W (imported 2)" / "level.dat"), "level");
}

TEST_F(ImportRun, AFolderSourceWithDefaultModesAndMergesThatChangeNothing) {
    const fs::path game = testkit::temp_root() / "game";
    const std::string id = "folder:" + game.string();
    write_file(game / "options.txt", "key_key.jump:key.keyboard.w\nfov:0.9\n");
    write_file(game / "servers.dat", run_servers({"A.example", "b.example"}));
    write_file(game / "config" / "x.toml", "theirs");
    write_file(game / "shaderpacks" / "Skip.zip", "theirs");
    write_file(game / "shaderpacks" / "Skip.zip.txt", "settings");
    // The same two servers as in the source, spelt differently: "a.example.:25565" matches
    // "A.example". Both are skipped, and the file must stay the same byte for byte, with no backup
    // made.
    const std::string servers = run_servers({"a.example.:25565", "b.example"});
    write_file(dst / "servers.dat", servers);
    write_file(dst / "config" / "x.toml", "mine");
    write_file(dst / "shaderpacks" / "Skip.zip", "mine");

    // A mode an item doesn't offer acts as its default; an item asked twice is done once.
    const Json report = ran({"configs", "shaderPacks", "servers", "keybinds", "keybinds"},
                            {{"configs", "rename"}, {"shaderPacks", "skip"}}, id);
    // Configs don't offer "rename" and fall back to skipping, so x.toml counts as skipped.
    // Options.txt is written, but there was none in the target to save first, so the backup stays
    // null.
    EXPECT_EQ(report, (Json{{"items", {row("servers", 0, 2), row("shaderPacks", 0, 1), row("keybinds", 1), row("configs", 0, 1)}},
                            {"backup", nullptr}}));
    EXPECT_EQ(read_file(dst / "servers.dat"), servers) << "nothing added, nothing written";
    EXPECT_FALSE(files::lstat(dst / "import-backups"));
    EXPECT_EQ(read_file(dst / "config" / "x.toml"), "mine");
    EXPECT_FALSE(files::lstat(dst / "shaderpacks" / "Skip.zip.txt")) << "its pack was skipped";
    // Only the key line is taken. The source's fov belongs to the options item, which wasn't asked
    // for.
    EXPECT_EQ(read_file(dst / "options.txt"), "key_key.jump:key.keyboard.w\n");

    // Key bindings alone: their progress names options.
    shell->clear();
    EXPECT_EQ(ran(Json::array({"keybinds"}), Json::object(), id)["items"], Json::array({row("keybinds", 1)}));
    std::vector<std::string> sent;
    for (const Json& p : events()) sent.push_back(p.dump());
    // The total is counted in bytes of the source's options.txt, here 36 (28 for the key line and
    // 8 for fov), although only the key line is used. The middle event already stands at 36 of 36,
    // and the closing one repeats it without an item.
    const std::size_t size = read_file(game / "options.txt").size();
    EXPECT_EQ(sent, (std::vector<std::string>{
                        fmt::format(R"({{"item":null,"name":"","done":0,"total":{}}})", size),
                        fmt::format(R"({{"item":"options","name":"options.txt","done":{0},"total":{0}}})", size),
                        fmt::format(R"({{"item":null,"name":"","done":{0},"total":{0}}})", size)}));

    // Nothing to do, a source without servers.dat included: no rows, a first and a last event.
    fs::remove(game / "servers.dat");
    shell->clear();
    // With no work the total is 1 instead of 0, so the closing event can still reach a full bar.
    EXPECT_EQ(ran({"worlds", "servers"}, Json::object(), id).dump(), R"({"items":[],"backup":null})");
    std::vector<std::string> seen;
    for (const Json& p : events()) seen.push_back(p.dump());
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"item":null,"name":"","done":0,"total":1})",
                                              R"({"item":null,"name":"","done":1,"total":1})"}));
}

TEST_F(ImportRun, RefusalsComeBeforeAnyFileIsTouched) {
    write_file(src / "resourcepacks" / "A.zip", "a");
    // BUSY alone means an install or a start is under way, BUSY with RUNNING means the game is
    // open; the two give different sentences. The key decides whether it concerns this import at
    // all.
    const auto set_busy = [](const std::string& key, bool running) {
        launch::BUSY = true;
        launch::RUNNING = running;
        launch::set_current(key);
    };
    // An empty sentence marks a case that must go through. The others must be refused with exactly
    // that sentence, send no progress and leave the target as it was.
    struct Case {
        std::string name;
        std::function<void()> set;
        Json items;
        std::string id;
        std::string target;
        std::string sentence;
    };
    // The empty pick is paired with a source that doesn't exist, so its sentence shows which check
    // comes first; the next case uses the same source with something picked. Busy state counts for
    // the target and the source alike, but not for a third instance.
    const std::vector<Case> cases = {
        {"a bad target", [] {}, Json::array({"resourcePacks"}), RUN_ID, "../x", "That doesn't look like a Minecraft version."},
        {"nothing picked, checked before the source", [] {}, Json::array(), "quarven:1.12.2", RUN_TARGET,
         "Pick something to import."},
        {"resolve's own sentence", [] {}, Json::array({"resourcePacks"}), "quarven:1.12.2", RUN_TARGET,
         "That instance isn't there anymore. Pick another one."},
        {"target running", [&] { set_busy(RUN_TARGET, true); }, Json::array({"resourcePacks"}), RUN_ID, RUN_TARGET,
         "Minecraft 1.20.1 \u00b7 main is running. Close the game, then import."},
        {"target being installed", [&] { set_busy(RUN_TARGET, false); }, Json::array({"resourcePacks"}), RUN_ID, RUN_TARGET,
         "1.20.1 \u00b7 main is being installed or started right now. Wait until it's done."},
        {"source busy", [&] { set_busy(RUN_SOURCE, true); }, Json::array({"resourcePacks"}), RUN_ID, RUN_TARGET,
         "Minecraft 1.20.1 \u00b7 old is running. Close the game, then import."},
        {"another instance busy", [&] { set_busy("1.20.1@else", true); }, Json::array({"resourcePacks"}), RUN_ID, RUN_TARGET, ""},
        {"a repair of the target's version",
         [] {
             // The lock is released when this function returns, before the run starts; the slot
             // then just holds its key, as it would during a repair.
             const std::lock_guard hold(repair::slot::LOCK);
             repair::slot::KEY = "1.20.1";
         },
         Json::array({"resourcePacks"}), RUN_ID, RUN_TARGET, "Wait until the repair is done."},
    };
    for (const Case& c : cases) {
        c.set();
        shell->clear();
        const auto answer = run(c.items, Json::object(), c.id, c.target);
        if (c.sentence.empty()) {
            EXPECT_TRUE(answer.has_value()) << c.name;
            // Removing the copied pack lets the check below serve both branches and gives the next
            // case the same empty target.
            fs::remove(dst / "resourcepacks" / "A.zip");
        } else {
            EXPECT_EQ(refusal(answer), c.sentence) << c.name;
            EXPECT_TRUE(events().empty()) << c.name;
        }
        EXPECT_FALSE(files::lstat(dst / "resourcepacks" / "A.zip")) << c.name;
        launch::BUSY = false;
        launch::RUNNING = false;
        launch::set_current(std::nullopt);
        // State is put back after each case and not just in the teardown, or one case's busy
        // instance or repair would refuse the next one too.
        const std::lock_guard hold(repair::slot::LOCK);
        repair::slot::KEY.reset();
    }
}

TEST_F(ImportRun, AFailureStopsTheRunAndKeepsWhatWasDone) {
    write_file(src / "resourcepacks" / "A.zip", "a");
    world(src, "W");
    // The hook is given the destination of each copy, and true makes that copy fail as if the disk
    // were full. Going by the file name alone matches wherever the world is being put together.
    files::test_hooks::fail_copies([](const fs::path& to) { return to.filename() == "r.0.0.mca"; });
    const std::string why = "Couldn't copy saves/W/region/r.0.0.mca: " + run_disk_full();
    EXPECT_EQ(refusal(run({"worlds", "resourcePacks"})),
              "The import stopped: Couldn't copy saves/W/region/r.0.0.mca: The disk is full. What was copied so far "
              "stays in 1.20.1 \u00b7 main.");
    EXPECT_NE(testkit::log_text().find("Import from quarven:1.20.1@old into 1.20.1@main failed: " + why + "\n"),
              std::string::npos);
    // Worlds were asked for first, yet the pack is there: packs are handled before worlds, and a
    // later failure doesn't undo them.
    EXPECT_EQ(read_file(dst / "resourcepacks" / "A.zip"), "a");
    // Nothing of the world is left: not under its name, not in a working folder.
    EXPECT_TRUE(fs::is_empty(dst / "saves"));
    files::test_hooks::fail_copies({});

    // servers.dat that can't be saved stays as it was.
    write_file(src / "servers.dat", run_servers({"new.example"}));
    const std::string old = run_servers({"old.example"});
    write_file(dst / "servers.dat", old);
    // This fails the writing of the merged list, not a copy. The old file must survive whole, so
    // it can't be emptied or cut short before the new one is ready.
    files::test_hooks::fail_writes([](const fs::path& path) { return path.filename() == "servers.dat"; });
    EXPECT_EQ(refusal(run(Json::array({"servers"}))), "The import stopped: Couldn't save the server list: The disk is full. "
                                                      "What was copied so far stays in 1.20.1 \u00b7 main.");
    EXPECT_EQ(read_file(dst / "servers.dat"), old);
}

TEST_F(ImportRun, NothingIsWrittenThroughALinkOrOverANameThatAppeared) {
    write_file(src / "resourcepacks" / "A.zip", "a");
    world(src, "W");
    const fs::path outside = testkit::temp_root() / "outside";
    fs::create_directories(outside);
    // The pack folder itself is the link, so the path looks as if it were inside the instance
    // while a write would land in the outside folder. The run has to look at the folders on the
    // way, not only at the last name.
    fs::create_directory_symlink(outside, dst / "resourcepacks");
    EXPECT_EQ(refusal(run(Json::array({"resourcePacks"}))),
              "The import stopped: resourcepacks/A.zip leads out of the game folder. What was copied so far stays in "
              "1.20.1 \u00b7 main.");
    EXPECT_TRUE(fs::is_empty(outside));
    // Removes the link, not the folder it points to.
    fs::remove(dst / "resourcepacks");

    // A file or folder that appears at the name after the look is kept, and the unit fails.
    const std::pair<Json, std::string> cases[] = {
        {Json::array({"resourcePacks"}), "Couldn't copy resourcepacks/A.zip"},
        {Json::array({"worlds"}), "Couldn't create saves/W"},
    };
    for (const auto& [items, why] : cases) {
        // The hook runs once the destination's name has been settled and before anything is put
        // there. A name taken earlier would have been handled by the conflict mode; one taken now
        // must neither be overwritten nor merged into.
        instance_import::test_hooks::before_copy([](const fs::path& to) {
            if (to.filename() == "A.zip") write_file(to, "theirs");
            else fs::create_directories(to);
        });
        EXPECT_EQ(refusal(run(items)), "The import stopped: " + why +
                                           ": Something of that name is already there. What was copied so far stays in "
                                           "1.20.1 \u00b7 main.");
    }
    EXPECT_EQ(read_file(dst / "resourcepacks" / "A.zip"), "theirs");
    EXPECT_TRUE(fs::is_empty(dst / "saves" / "W"));
    // The world that appeared is still empty and stands alone: nothing from the source was mixed
    // in, and no working folder stayed beside it.
    EXPECT_EQ(testkit::names_in(dst / "saves"), std::vector<std::string>{"W"});
}

TEST_F(ImportRun, AWorldGoneFromTheSourceMeanwhileIsLeftOut) {
    world(src, "A");
    world(src, "B");
    world(src, "C");
    // The hook returns false, so no copy fails; it only serves as a moment inside the run. B goes
    // when the first file is copied, after the worlds were listed but before B's turn. Later calls
    // find nothing to remove and do no harm.
    files::test_hooks::fail_copies([this](const fs::path&) {
        fs::remove_all(src / "saves" / "B");
        return false;
    });
    EXPECT_EQ(ran(Json::array({"worlds"})), (Json{{"items", {row("worlds", 2)}}, {"backup", nullptr}}));
    EXPECT_EQ(testkit::names_in(dst / "saves"), (std::vector<std::string>{"A", "C"}));

    // Renamed beside a world of the target, and gone: counted neither as copied nor as renamed.
    world(src, "B");
    files::test_hooks::fail_copies([this](const fs::path&) {
        fs::remove_all(src / "saves" / "C");
        return false;
    });
    // A and C both exist in the target, so both would be renamed, but C is gone before its turn.
    // That leaves A and B copied, with A as the one rename.
    EXPECT_EQ(ran(Json::array({"worlds"})), (Json{{"items", {row("worlds", 2, 0, 1)}}, {"backup", nullptr}}));
    EXPECT_EQ(testkit::names_in(dst / "saves"), (std::vector<std::string>{"A", "A (imported)", "B", "C"}));

    // Gone while its own files are copied, once A is in: what was copied of it is dropped.
    fs::remove_all(dst / "saves");
    world(src, "C");
    bool removed = false;
    files::test_hooks::fail_copies([&](const fs::path&) {
        // A shows up under its own name once its copy is complete, so the next file copied belongs
        // to B, and removing B then hits it half done. The flag keeps this to one removal and
        // proves below that the moment really came.
        if (!removed && fs::exists(dst / "saves" / "A")) removed = fs::remove_all(src / "saves" / "B") > 0;
        return false;
    });
    EXPECT_EQ(ran(Json::array({"worlds"})), (Json{{"items", {row("worlds", 2)}}, {"backup", nullptr}}));
    EXPECT_TRUE(removed);
    EXPECT_EQ(testkit::names_in(dst / "saves"), (std::vector<std::string>{"A", "C"}));
}

TEST_F(ImportRun, ATargetServerListPastTheReadersBoundsIsLeftAsItIs) {
    write_file(src / "servers.dat", run_servers({"new.example"}));
    // Sound, but holding more values than the reader makes: 300,000 bytes in a list.
    const std::string list = run_servers({"old.example"});
    // Cuts off the last byte, which closes the outer compound, appends the big list inside it and
    // closes it again. The result is well formed and still holds old.example, so the refusal comes
    // from the number of values and not from damage.
    const std::string old = list.substr(0, list.size() - 1) +
                            nbtw::Writer().list("extra", nbtw::BYTE, 300'000).raw(std::string(300'000, '\1')).end().bytes();
    write_file(dst / "servers.dat", old);
    EXPECT_EQ(refusal(run(Json::array({"servers"}))),
              "The import stopped: The two server lists are too big to merge, so this instance's list was left as it "
              "is: too many values. What was copied so far stays in 1.20.1 \u00b7 main.");
    EXPECT_EQ(read_file(dst / "servers.dat"), old);
    EXPECT_FALSE(fs::exists(dst / "import-backups"));
}

TEST_F(ImportRun, TheRunHoldsTheTargetsContentRun) {
    write_file(src / "resourcepacks" / "A.zip", "a");
    // Each run goes on a thread of its own, because it blocks while someone else holds the target.
    // The future also waits for its run when it is destroyed.
    const auto start = [] { return std::async(std::launch::async, [] { return run(Json::array({"resourcePacks"})); }); };

    // Another instance's holder doesn't delay it; the target's makes it wait.
    {
        const auto other = mods::content_run("1.20.1@else", tasks::exiting());
        EXPECT_TRUE(start().get().has_value());
    }
    fs::remove(dst / "resourcepacks" / "A.zip");
    std::future<commands::Answer> waiting;
    // Taken before the run starts, so the run is sure to find it held. It is declared after
    // waiting and so destroyed before it, which frees a blocked run before the future waits for
    // it.
    auto held = mods::content_run(RUN_TARGET, tasks::exiting());
    waiting = start();
    // A timeout is the expected result: the run is still waiting after 150 ms, and the next line
    // shows that it copied nothing in the meantime.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    EXPECT_FALSE(files::lstat(dst / "resourcepacks" / "A.zip"));
    held.reset();
    EXPECT_TRUE(waiting.get().has_value());

    // A launch that got in while the run waited is seen once the run holds the lock.
    fs::remove(dst / "resourcepacks" / "A.zip");
    held = mods::content_run(RUN_TARGET, tasks::exiting());
    waiting = start();
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    // The launch state has to be set while the lock is still held. The run was already waiting by
    // then, so a check made only before the wait would miss it.
    launch::BUSY = true;
    launch::set_current(RUN_TARGET);
    held.reset();
    EXPECT_EQ(refusal(waiting.get()), "1.20.1 \u00b7 main is being installed or started right now. Wait until it's done.");
    launch::BUSY = false;
    launch::set_current(std::nullopt);
    fs::remove(dst / "resourcepacks" / "A.zip");

    // While the run copies, a second holder of the target waits and another instance's doesn't.
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    // Stops the run in the middle of its copy until release is set. With one pack to copy the hook
    // runs once, which it must: setting entered a second time would throw. The shared future is
    // captured by value, so the hook has its own copy to wait on.
    instance_import::test_hooks::before_copy([&, released](const fs::path&) {
        entered.set_value();
        released.wait();
    });
    waiting = start();
    if (entered.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Lets the run go on before FAIL leaves the test, so nothing is left waiting in the hook.
        release.set_value();
        FAIL() << "the run never reached its copy";
    }
    // The holder is a temporary that is gone at the end of the statement, so the lock is given
    // back at once and only the question of getting it is tested.
    auto second = std::async(std::launch::async, [] { return mods::content_run(RUN_TARGET, tasks::exiting()).has_value(); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    EXPECT_TRUE(mods::content_run("1.20.1@else", tasks::exiting()).has_value());
    release.set_value();
    EXPECT_TRUE(waiting.get().has_value());
    EXPECT_TRUE(second.get());
}

TEST(ImportRunProgress, AtMostEveryHundredMillisecondsAndWhenTheTotalIsReached) {
    testkit::FakeClock clock;
    std::vector<instance_import::Progress> sent;
    // The last event is set a full second back, so the first tick is past the interval from the
    // start.
    instance_import::Run run{.now = clock.now(),
                             .last_emit = clock.now()() - std::chrono::seconds(1),
                             .progress = [&](const instance_import::Progress& p) { sent.push_back(p); },
                             .total = 10};
    run.tick(Item::worlds, "W", 3);  // the first goes out at once
    // One nanosecond short of 100 ms, so the next tick adds its 3 (done is 6) but sends nothing.
    // One more nanosecond makes the interval exact, and the tick after that sends 7: the held-back
    // amount is included, not lost.
    clock.advance(std::chrono::nanoseconds(99'999'999));
    run.tick(Item::worlds, "W", 3);
    clock.advance(std::chrono::nanoseconds(1));
    run.tick(Item::worlds, "W", 1);
    run.tick(Item::servers, "servers.dat", 50);  // past the total: held at it, and sent
    using P = instance_import::Progress;
    // Three events from four ticks. The last would bring done to 57; it is cut to 10 and goes out
    // although no time has passed since the one before.
    EXPECT_EQ(sent, (std::vector<P>{P{Item::worlds, "W", 3, 10}, P{Item::worlds, "W", 7, 10},
                                    P{Item::servers, "servers.dat", 10, 10}}));
}

}  // namespace
