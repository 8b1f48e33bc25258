/*
 * Drives the commands that add, remove, switch and list the mods of one instance, and checks three
 * things after them: the answer, the files in the mods folder and the managed list. A command that
 * succeeds answers with the new list of mods, which the helpers turn into sorted file names. The
 * managed list decides what the user may remove or switch, while a mod's on or off state is only
 * the ".disabled" end of its file name. Two launch flags shared by the process can hold the
 * commands back, so the fixture clears them after each test.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "launch/state.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::read_file;
using testkit::refusal;
using testkit::write_file;

const std::string COMMANDS_MC = "1.21@cmd";

fs::path commands_mods_dir() {
    return paths::instance_dir(COMMANDS_MC) / "mods";
}

// The flags go back to idle after each test.
class ModCommands : public ::testing::Test {
protected:
    // GoogleTest runs this even after a failed ASSERT, so a flag left set can't make the commands
    // of a later test refuse.
    void TearDown() override {
        launch::BUSY = false;
        launch::RUNNING = false;
    }
};

commands::Answer add(const std::vector<std::string>& paths) {
    return testkit::call("mods_add_files", {{"mc", COMMANDS_MC}, {"paths", paths}});
}
commands::Answer remove(const std::string& file) {
    return testkit::call("mods_remove", {{"mc", COMMANDS_MC}, {"file", file}});
}
commands::Answer toggle_mod(const std::string& file, bool enabled) {
    return testkit::call("mods_toggle", {{"mc", COMMANDS_MC}, {"file", file}, {"enabled", enabled}});
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    // A missing folder reads as empty, so "nothing was left" holds whether or not the command made
    // the folder.
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    // Directory order isn't fixed, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> listed(const commands::Answer& answer) {
    std::vector<std::string> out;
    // A refusal becomes a row of its own, so a comparison that fails shows the sentence instead of
    // an empty list.
    if (!answer) return {"refused: " + answer.error()};
    for (const auto& row : *answer) out.push_back(row["file"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(ModCommands, BusyGuardRefusesOnlyWhileAJobIsPrepared) {
    write_file(commands_mods_dir() / "a.jar", "");
    const fs::path picked = testkit::temp_root() / "b.jar";
    write_file(picked, "b");
    const std::string WAIT = "Wait until the game has started, then try again.";
    for (const bool busy : {false, true}) {
        for (const bool running : {false, true}) {
            launch::BUSY = busy;
            launch::RUNNING = running;
            // Of the four combinations only busy without running is refused: once the game runs,
            // mods may be changed even if the busy flag is still set.
            const bool refused = busy && !running;
            // A braced list is evaluated from left to right, and each call needs what the one
            // before left: b.jar is added, a.jar is switched off, switched on again and removed.
            // That leaves b.jar alone, or a.jar alone if all four were refused.
            const auto calls = {add({picked}), toggle_mod("a.jar", false), toggle_mod("a.jar.disabled", true), remove("a.jar")};
            // Only the wait sentence counts as the guard's refusal. A call that fails for another
            // reason shows in the files below.
            for (const auto& answer : calls) EXPECT_EQ(!answer && answer.error() == WAIT, refused) << busy << running;
            EXPECT_EQ(files_in(commands_mods_dir()), refused ? std::vector<std::string>{"a.jar"} : std::vector<std::string>{"b.jar"});
            // Back to a.jar alone, so the next combination starts from the same folder.
            fs::remove_all(commands_mods_dir());
            write_file(commands_mods_dir() / "a.jar", "");
        }
    }
}

TEST_F(ModCommands, TheKeyIsCheckedFirst) {
    const std::string BAD = "That doesn't look like a Minecraft version.";
    // Used as folder names, "..", an empty key and "1.21@../x" would lead out of the instance's
    // own folder. The refusal is about the key, though a.jar doesn't exist either, so the key is
    // looked at before the file.
    for (const char* mc : {"..", "", "1.21@../x"}) {
        EXPECT_EQ(refusal(testkit::call("mods_add_files", {{"mc", mc}, {"paths", Json::array()}})), BAD) << mc;
        EXPECT_EQ(refusal(testkit::call("mods_remove", {{"mc", mc}, {"file", "a.jar"}})), BAD);
        EXPECT_EQ(refusal(testkit::call("mods_toggle", {{"mc", mc}, {"file", "a.jar"}, {"enabled", true}})), BAD);
    }
    EXPECT_FALSE(fs::exists(paths::data_dir() / "instances")) << "nothing made";
}

TEST_F(ModCommands, AddingFiles) {
    const fs::path picked = testkit::temp_root() / "picked";
    write_file(picked / "Mod.JAR", "mod");
    write_file(picked / "one.jar", "one");
    write_file(picked / "notes.txt", "text");
    write_file(picked / "three.jar", "three");
    write_file(picked / "mod.jar.disabled", "off");
    // A folder with a jar's name passes the name check and fails only when it's copied.
    fs::create_directories(picked / "dir" / "a.jar");

    // No name is shown for a path that ends in "..", so the sentence starts with a space.
    EXPECT_EQ(refusal(add({(picked / "..").string()})), " isn't a mod file.");
    // Only names ending in .jar can be added; a switched-off mod is turned away though it's a jar
    // inside.
    EXPECT_EQ(refusal(add({(picked / "mod.jar.disabled").string()})), "mod.jar.disabled isn't a mod file.");
    // The ending is matched without regard to case, and the copy keeps the name as it was written.
    EXPECT_EQ(listed(add({(picked / "Mod.JAR").string()})), std::vector<std::string>{"Mod.JAR"});
    EXPECT_EQ(read_file(commands_mods_dir() / "Mod.JAR"), "mod");

    // The second of three is refused: the first stays copied, the third never comes.
    EXPECT_EQ(refusal(add({(picked / "one.jar").string(), (picked / "notes.txt").string(), (picked / "three.jar").string()})),
              "notes.txt isn't a mod file.");
    EXPECT_EQ(files_in(commands_mods_dir()), (std::vector<std::string>{"Mod.JAR", "one.jar"}));

    // A name already there is kept as it was.
    write_file(picked / "again" / "one.jar", "new");
    // The add still succeeds and answers with the list; only the copy is left out.
    EXPECT_EQ(listed(add({(picked / "again" / "one.jar").string()})), (std::vector<std::string>{"Mod.JAR", "one.jar"}));
    EXPECT_EQ(read_file(commands_mods_dir() / "one.jar"), "one");

    // A folder can't be copied, and nothing is left of the try.
    EXPECT_EQ(refusal(add({(picked / "dir" / "a.jar").string()})), "Couldn't copy a.jar.");
    EXPECT_EQ(refusal(add({(picked / "missing.jar").string()})), "Couldn't copy missing.jar.");
    EXPECT_EQ(files_in(commands_mods_dir()), (std::vector<std::string>{"Mod.JAR", "one.jar"}));
}

// A FIFO picked as a jar once hung the add, and with it every content command of the instance.
TEST_F(ModCommands, AFifoPickedAsAJarIsRefusedWithoutWaiting) {
    const fs::path fifo = testkit::temp_root() / "pipe.jar";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto adding = std::async(std::launch::async, [&] { return add({fifo.string()}); });
    // Opening a FIFO to read normally blocks until someone opens it to write, so an add that tried
    // would still be waiting after three seconds.
    const bool waited = adding.wait_for(3s) == std::future_status::timeout;
    // Opening and closing the write end gives a blocked reader its end of file. Otherwise
    // adding.get() would wait forever and the test would hang instead of failing. With no reader,
    // O_NONBLOCK makes this open fail at once.
    if (waited) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked reader go
    EXPECT_FALSE(waited) << "the add waited on the FIFO";
    EXPECT_EQ(refusal(adding.get()), "Couldn't copy pipe.jar.");
    EXPECT_EQ(files_in(commands_mods_dir()), std::vector<std::string>{});
}

TEST_F(ModCommands, AddingNeedsAModsFolder) {
    write_file(commands_mods_dir(), "a file where the folder belongs");
    // The folder is made before the picked paths are looked at, so even an empty pick is refused.
    EXPECT_EQ(refusal(add({})), "Couldn't create the mods folder.");
}

TEST_F(ModCommands, RemovingByRole) {
    // One entry for each role. q.jar and f.jar are protected by their source and p.jar by its kind
    // "required"; x.jar is an optional extra, and s.jar, without a kind, is a performance mod.
    write_file(mods::managed_file(COMMANDS_MC),
               R"({"files":[{"source":"quarven","file":"q.jar"},{"source":"fabric-api","file":"f.jar"},)"
               R"({"source":"x","file":"x.jar","kind":"optional"},{"source":"sodium","file":"s.jar"},)"
               R"({"source":"p","file":"p.jar","kind":"required"}]})");
    const std::string before = read_file(mods::managed_file(COMMANDS_MC));
    // p.jar.disabled is matched to the entry p.jar, so switching a mod off doesn't lift its
    // protection.
    const std::pair<std::string, std::string> cases[] = {
        {"q.jar", "Quarven, Fabric API and Mod Menu are always installed."},
        {"f.jar", "Quarven, Fabric API and Mod Menu are always installed."},
        {"p.jar.disabled", "Quarven, Fabric API and Mod Menu are always installed."},
        {"x.jar", "Extra mods are chosen in the version's \"Extra mods and packs\"."},
        {"s.jar", "Performance mods are chosen in the version's performance settings."},
        {"../s.jar", "That isn't a mod file."},
        {"readme.txt", "That isn't a mod file."},
        {"gone.jar", "That mod isn't there anymore."}};
    for (const auto& [file, sentence] : cases) {
        // The file is made first, so a refusal comes from its role or name and not from its
        // absence. "../s.jar" is passed over, as writing it would land outside the mods folder.
        if (file.find('/') == std::string::npos) write_file(commands_mods_dir() / file, "");
        // The line above also made gone.jar when its turn came; it must be missing for the last
        // sentence.
        fs::remove(commands_mods_dir() / "gone.jar");
        EXPECT_EQ(refusal(remove(file)), sentence) << file;
    }
    EXPECT_EQ(files_in(commands_mods_dir()), (std::vector<std::string>{"f.jar", "p.jar.disabled", "q.jar", "readme.txt", "s.jar", "x.jar"}));

    // A user's own file goes; the list stays byte for byte.
    write_file(commands_mods_dir() / "mine.jar.disabled", "");
    // readme.txt is still in the folder, but the answer lists only mods.
    EXPECT_EQ(listed(remove("mine.jar.disabled")), (std::vector<std::string>{"f.jar", "p.jar.disabled", "q.jar", "s.jar", "x.jar"}));
    EXPECT_EQ(read_file(mods::managed_file(COMMANDS_MC)), before);
}

TEST_F(ModCommands, RemovingAModAddedThroughTheLauncherDropsItsEntries) {
    write_file(commands_mods_dir() / "sodium.jar.disabled", "");
    // The entry says Sodium.jar and the file is sodium.jar.disabled: they match without regard to
    // case or the ".disabled" end. The second entry has the same file name but is a resource pack,
    // so it must stay.
    write_file(mods::managed_file(COMMANDS_MC),
               R"({"files":[{"source":"cf:1","file":"Sodium.jar","kind":"user-launcher"},)"
               R"({"source":"pack","file":"sodium.jar","kind":"resourcepack"},{"source":"o","file":"other.jar"}]})");
    EXPECT_EQ(listed(remove("sodium.jar.disabled")), std::vector<std::string>{});
    std::vector<std::string> left;
    for (const auto& e : mods::load_managed(COMMANDS_MC).files) left.push_back(e.source + ":" + e.file);
    // Only the cf:1 entry went, and the others keep their order.
    EXPECT_EQ(left, (std::vector<std::string>{"pack:sodium.jar", "o:other.jar"}));
}

TEST_F(ModCommands, Toggling) {
    write_file(mods::managed_file(COMMANDS_MC), R"({"files":[{"source":"fabric-api","file":"fabric-api.jar"},{"source":"s","file":"s.jar"}]})");
    write_file(commands_mods_dir() / "x.jar", "x");
    write_file(commands_mods_dir() / "y.jar.disabled", "y");
    write_file(commands_mods_dir() / "fabric-api.jar.disabled", "");
    write_file(commands_mods_dir() / "s.jar", "");

    const std::string SWITCH = "Quarven, Fabric API and Mod Menu can't be switched off.";
    // Refused in both directions, even for switching on a mod that is off.
    EXPECT_EQ(refusal(toggle_mod("fabric-api.jar.disabled", true)), SWITCH);
    EXPECT_EQ(refusal(toggle_mod("fabric-api.jar.disabled", false)), SWITCH);
    EXPECT_EQ(refusal(toggle_mod("x/y.jar", false)), "That isn't a mod file.");
    EXPECT_EQ(refusal(toggle_mod("z.jar", false)), "That mod isn't there anymore.");

    // Already in the wanted state: nothing renamed.
    EXPECT_EQ(listed(toggle_mod("y.jar.disabled", false)), (std::vector<std::string>{"fabric-api.jar.disabled", "s.jar", "x.jar", "y.jar.disabled"}));
    EXPECT_EQ(listed(toggle_mod("y.jar.disabled", true)), (std::vector<std::string>{"fabric-api.jar.disabled", "s.jar", "x.jar", "y.jar"}));
    EXPECT_EQ(read_file(commands_mods_dir() / "y.jar"), "y");
    // s.jar may not be removed by hand, but it may be switched.
    EXPECT_TRUE(toggle_mod("s.jar", false).has_value()) << "performance mods may be switched off";
    EXPECT_TRUE(fs::exists(commands_mods_dir() / "s.jar.disabled"));

    // Both names now exist, and a plain rename would replace the older file. The switch is refused
    // and both keep their content.
    write_file(commands_mods_dir() / "x.jar.disabled", "older");
    EXPECT_EQ(refusal(toggle_mod("x.jar", false)), "A file with that name is already there.");
    EXPECT_EQ(read_file(commands_mods_dir() / "x.jar.disabled"), "older");
    EXPECT_EQ(read_file(commands_mods_dir() / "x.jar"), "x");
    // The switch of s.jar above left the list byte for byte the same, still naming s.jar without
    // ".disabled".
    EXPECT_EQ(read_file(mods::managed_file(COMMANDS_MC)),
              R"({"files":[{"source":"fabric-api","file":"fabric-api.jar"},{"source":"s","file":"s.jar"}]})");
}

// The list shows a file name as text, with U+FFFD for bytes that aren't UTF-8; that text names
// the file back: by its bytes first, else as the one file that reads so. A toggle makes the new
// name from the file's own bytes.
TEST_F(ModCommands, AFileIsActedOnByTheNameTheListShows) {
    const std::string R = "\uFFFD";
    const std::string DISABLED = ".disabled";
    // Linux file systems commonly allow 255 bytes for a name. 251 + 4 fills that, and the 9 bytes
    // of ".disabled" would make 264, so the rename fails.
    const std::string long_jar = std::string(251, 'm') + ".jar";  // 255 bytes: no room for ".disabled"
    struct Case {
        std::vector<std::string> files;  // on the disk
        std::string shown;               // in the list, and sent back
        std::string acted;               // the file the commands take; none: all refused
        std::string refusal;             // of the toggle, or of every command when none is acted on
    };
    // Both twins read as the same text and neither has exactly its bytes, so no command can
    // choose. Of the two "real" files, one is spelled with U+FFFD itself and is taken by its
    // bytes.
    const Case cases[] = {
        {{"bad\xff.jar"}, "bad" + R + ".jar", "bad\xff.jar", ""},
        {{"off\xff.jar.disabled"}, "off" + R + ".jar.disabled", "off\xff.jar.disabled", ""},
        {{"twin\xfe.jar", "twin\xff.jar"}, "twin" + R + ".jar", "", "Two files have that name. Rename one in the folder first."},
        {{"real" + R + ".jar", "real\xff.jar"}, "real" + R + ".jar", "real" + R + ".jar", ""},
        {{long_jar}, long_jar, long_jar, "Couldn't rename the mod file."},
    };
    for (const Case& c : cases) {
        // Each file holds its own name, so its content later tells which file was moved.
        for (const std::string& file : c.files) write_file(commands_mods_dir() / file, file);
        const auto rows = listed(testkit::call("mods_list", {{"mc", COMMANDS_MC}}));
        // Files that read the same still get a row each: two for "twin" and for "real".
        EXPECT_EQ(std::count(rows.begin(), rows.end(), c.shown), static_cast<long>(c.files.size())) << c.shown;

        // Whether the file starts switched on; !on then asks for the other state.
        const bool on = !c.shown.ends_with(DISABLED);
        if (c.acted.empty()) {
            EXPECT_EQ(refusal(toggle_mod(c.shown, !on)), c.refusal);
            EXPECT_EQ(refusal(remove(c.shown)), c.refusal);
            // A refused command has touched neither of the twins.
            for (const std::string& file : c.files) EXPECT_EQ(read_file(commands_mods_dir() / file), file);
            continue;
        }
        const auto switched = toggle_mod(c.shown, !on);
        if (c.refusal.empty()) {
            const std::string shown_after = on ? c.shown + DISABLED : c.shown.substr(0, c.shown.size() - DISABLED.size());
            const std::string renamed = on ? c.acted + DISABLED : c.acted.substr(0, c.acted.size() - DISABLED.size());
            const auto after = listed(switched);
            EXPECT_NE(std::find(after.begin(), after.end(), shown_after), after.end()) << c.shown;
            EXPECT_EQ(read_file(commands_mods_dir() / renamed), c.acted) << c.shown;
            // Switched back by the name the list shows now, so the file has its first name again
            // for the checks below.
            EXPECT_TRUE(toggle_mod(shown_after, on)) << c.shown;
        } else {
            EXPECT_EQ(refusal(switched), c.refusal);
        }
        // Holds on both paths: the file was switched there and back, or the rename failed and left
        // it alone.
        EXPECT_EQ(read_file(commands_mods_dir() / c.acted), c.acted) << c.shown;

        EXPECT_TRUE(remove(c.shown)) << c.shown;
        // Of the files that read the same, only the one acted on is gone.
        for (const std::string& file : c.files) EXPECT_EQ(fs::exists(commands_mods_dir() / file), file != c.acted) << c.shown;
        // What is left under that name is the one file that reads so.
        if (c.files.size() > 1) {
            // Only the "real" pair gets here, as the twins left the loop above. With the exact
            // match removed, the text now fits real\xff.jar alone, and the same call takes it.
            EXPECT_TRUE(remove(c.shown)) << c.shown;
            for (const std::string& file : c.files) EXPECT_FALSE(fs::exists(commands_mods_dir() / file)) << c.shown;
        }
    }
}

// Removing an added mod while another file is recorded: each change is made under the list's
// lock, so both survive.
TEST_F(ModCommands, RemovalAndRecordingOnOneInstanceBothSurvive) {
    // Which thread comes first is up to the scheduler, so the race is run ten times. New names in
    // each round keep entries of earlier rounds from answering for this one.
    for (int round = 0; round < 10; ++round) {
        const std::string gone = fmt::format("gone{}.jar", round), added = fmt::format("added{}.jar", round);
        write_file(commands_mods_dir() / gone, "");
        // Recorded first, so the removal has an entry to drop and must write the list.
        mods::record_added_mods(COMMANDS_MC, {{"cf:1", gone, std::nullopt}});
        std::promise<void> go;
        // Both threads wait on one shared future, so a single set_value lets them start at nearly
        // the same moment.
        auto start = go.get_future().share();
        auto removing = std::async(std::launch::async, [&] {
            start.wait();
            return remove(gone);
        });
        auto recording = std::async(std::launch::async, [&] {
            start.wait();
            mods::record_added_mods(COMMANDS_MC, {{"cf:2", added, std::nullopt}});
        });
        go.set_value();
        EXPECT_TRUE(removing.get().has_value());
        // get() waits for the thread and passes on an exception from it, so the list is read only
        // when both changes are done.
        recording.get();
        // Without the lock both could read the same list and the later write would undo the other:
        // the added file would be missing, or the removed one would be back.
        const auto added_now = mods::added_files(COMMANDS_MC);
        const bool has_added = std::any_of(added_now.begin(), added_now.end(), [&](const auto& a) { return a.file == added; });
        const bool has_gone = std::any_of(added_now.begin(), added_now.end(), [&](const auto& a) { return a.file == gone; });
        EXPECT_TRUE(has_added) << round;
        EXPECT_FALSE(has_gone) << round;
    }
}

}  // namespace
