/*
 * Runs open_folder, open_path and reveal_path by name on a real data folder, with an opener that
 * records calls in place of the desktop's. Each command checks its arguments, resolves or creates
 * the path and only then calls the opener. The tests therefore compare both the answer and the
 * recorded calls: a refusal must leave no call behind. Taking the calls also empties the record,
 * so one case doesn't see those of the case before.
 */
#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "core/paths.hpp"
#include "support/calls.hpp"
#include "support/recording_opener.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using commands::Answer;
using testkit::write_file;

using testkit::call;
using testkit::refused;
// Success carries no value: these commands answer null.
const Answer OK{Json(nullptr)};

// Records what would have been opened or revealed.
class Folders : public ::testing::Test {
protected:
    // The folder has to be there first, since creating a symlink in it doesn't make missing
    // parents.
    void SetUp() override { fs::create_directories(data()); }

    using Calls = testkit::RecordingOpener::Calls;
    Calls take() { return opener_.take(); }
    void set_works(bool works) { opener_.set_works(works); }

    static fs::path data() { return paths::data_dir(); }

private:
    testkit::RecordingOpener opener_;
};

TEST_F(Folders, OpenFolderPicksAndMakesTheFolder) {
    struct Case {
        Json args;
        Answer answer;
        std::optional<fs::path> opened;
    };
    // Kinds are case-sensitive. "mods" needs a version, and an empty one counts as missing;
    // "instance" without one opens the folder above all instances. "data" doesn't use the version,
    // so even ".." does no harm there.
    const Case cases[] = {
        {{{"kind", "mods"}}, refused("Pick a version first."), {}},
        {{{"kind", "mods"}, {"mc", ""}}, refused("Pick a version first."), {}},
        {{{"kind", "Mods"}, {"mc", "1.21"}}, refused("Unknown folder."), {}},
        {{{"kind", "mods"}, {"mc", ".."}}, refused("That doesn't look like a Minecraft version."), {}},
        {{{"kind", "instance"}, {"mc", "../../elsewhere"}}, refused("That doesn't look like a Minecraft version."), {}},
        {{{"kind", "mods"}, {"mc", "1.21@pvp"}}, OK, data() / "instances" / "1.21@pvp" / "mods"},
        {{{"kind", "instance"}}, OK, data() / "instances"},
        {{{"kind", "instance"}, {"mc", "1.20.1"}}, OK, data() / "instances" / "1.20.1"},
        {{{"kind", "data"}, {"mc", ".."}}, OK, data()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("open_folder", c.args), c.answer) << c.args.dump();
        const auto calls = take();
        if (c.opened) {
            EXPECT_EQ(calls, (Calls{{"open", *c.opened}})) << c.args.dump();
            // SetUp made only the data folder, so the command itself must have created this one.
            EXPECT_TRUE(fs::is_directory(*c.opened));
        } else {
            EXPECT_TRUE(calls.empty()) << c.args.dump();
        }
    }
    // Joined unchecked, instances/../mods would be the mods folder directly under the data folder.
    EXPECT_FALSE(fs::exists(data() / "mods"));  // ".." never reached the disk

    set_works(false);
    EXPECT_EQ(call("open_folder", {{"kind", "mods"}, {"mc", "1.19"}}), refused("Couldn't open the folder."));
    // The folder is made before the opener is called, and it stays when opening fails.
    EXPECT_TRUE(fs::is_directory(data() / "instances" / "1.19" / "mods"));

    // The opener still fails here, yet the answer is about creating the folder, so that step comes
    // first.
    write_file(data() / "instances" / "1.18", "a file in the way");
    EXPECT_EQ(call("open_folder", {{"kind", "instance"}, {"mc", "1.18"}}), refused("Couldn't create that folder."));
}

TEST_F(Folders, OpenPathOpensTheCheckedPathButNoProgram) {
    write_file(data() / "logs" / "launcher.log", "line");
    write_file(data() / "instances" / "1.21" / "mods" / "fabric.JAR", "jar");
    write_file(data() / "instances" / "1.21" / "run.sh", "echo");
    write_file(data() / "game.AppImage", "elf");
    write_file(data() / "launch", "#!/bin/sh");
    fs::permissions(data() / "launch", fs::perms::owner_exec, fs::perm_options::add);
    write_file(data() / ".jar", "");  // a name that only begins with a dot has no extension
    // A folder may be opened whatever its extension; the rule about programs is for files.
    fs::create_directories(data() / "tools.exe");
    fs::create_symlink(data() / "logs" / "launcher.log", data() / "latest-log");
    // The link's own name looks harmless. The check has to look at the target, which has an
    // execute bit.
    fs::create_symlink(data() / "launch", data() / "innocent.txt");

    const fs::path log = data() / "logs" / "launcher.log";
    // The second path is what the opener must receive, with links and ".." resolved; nullopt means
    // refused. fabric.JAR shows that the case of an extension doesn't matter.
    const std::pair<fs::path, std::optional<fs::path>> opened[] = {
        {log, log},
        {data() / "logs" / ".." / "logs" / "launcher.log", log},
        {data() / "latest-log", log},
        {data() / ".jar", data() / ".jar"},
        {data() / "tools.exe", data() / "tools.exe"},
        {data(), data()},
        {data() / "instances" / "1.21" / "mods" / "fabric.JAR", std::nullopt},
        {data() / "instances" / "1.21" / "run.sh", std::nullopt},
        {data() / "game.AppImage", std::nullopt},
        {data() / "launch", std::nullopt},        // an execute bit
        {data() / "innocent.txt", std::nullopt},  // a link to one
    };
    for (const auto& [path, target] : opened) {
        EXPECT_EQ(call("open_path", {{"path", path.string()}}),
                  target ? OK : refused("That kind of file can't be opened from here."))
            << path;
        EXPECT_EQ(take(), (target ? Calls{{"open", *target}} : Calls{})) << path;
    }

    set_works(false);
    EXPECT_EQ(call("open_path", {{"path", log.string()}}), refused("Couldn't open it."));
}

TEST_F(Folders, PathsOutsideTheDataFolderAreRefused) {
    const fs::path outside = testkit::temp_root() / "secret.txt";
    write_file(outside, "x");
    // Comparing the paths as plain strings would accept this folder, so the check has to go by
    // whole path components.
    const fs::path sibling = data().string() + "2";  // shares the data folder's name as a prefix
    write_file(sibling / "a.txt", "x");
    // The link lies inside the data folder but leads out of it, and where it leads is what counts.
    fs::create_symlink(outside, data() / "escape.txt");

    const fs::path paths_out[] = {outside, sibling / "a.txt", data() / "escape.txt", data() / ".." / "QuarvenLauncher2"};
    for (const auto& p : paths_out) {
        EXPECT_EQ(call("open_path", {{"path", p.string()}}), refused("Only files in the launcher folder can be opened."))
            << p;
        EXPECT_EQ(call("reveal_path", {{"path", p.string()}}),
                  refused("Only files in the launcher folder can be used here."))
            << p;
    }
    for (const char* command : {"open_path", "reveal_path"})
        EXPECT_EQ(call(command, {{"path", (data() / "gone.txt").string()}}), refused("That file isn't there anymore."));
    EXPECT_TRUE(take().empty());
}

TEST_F(Folders, RevealShowsTheCanonicalItem) {
    write_file(data() / "backups" / "1.21" / "world.zip", "zip");
    EXPECT_EQ(call("reveal_path", {{"path", (data() / "backups" / "." / "1.21" / "world.zip").string()}}), OK);
    EXPECT_EQ(take(), (Calls{{"reveal", data() / "backups" / "1.21" / "world.zip"}}));

    set_works(false);
    // The data folder itself counts as inside: the refusal is about opening, so the path check was
    // passed.
    EXPECT_EQ(call("reveal_path", {{"path", data().string()}}), refused("Couldn't open the folder."));
}

}  // namespace
