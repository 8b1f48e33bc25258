// Imports of a world killed half way, in a real launcher process, and the launcher started again.
#include <gtest/gtest.h>

#include <csignal>

#include "core/paths.hpp"
#include "support/bridge_launcher.hpp"
#include "support/fixture_home.hpp"
#include "support/nbt_writer.hpp"
#include "support/testkit.hpp"
#include "world/worlds.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the launcher executable as a process of its own, so a SIGKILL ends the import without
// ending the test, which then looks at what is left on disk.
struct ImportChild : testkit::BridgeLauncher {
    ImportChild() : BridgeLauncher(QUARVEN_LAUNCHER_EXE) {}
};

// The regular files below a folder, links not followed.
std::size_t files_below(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    // The child writes here while the folder is walked, so an error ends the walk and the count so
    // far stands. A saves folder that doesn't exist yet counts as 0.
    for (fs::recursive_directory_iterator it(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && !it->is_symlink()) ++n;
    return n;
}

std::vector<std::string> listed(const fs::path& saves) {
    std::vector<std::string> out;
    for (const worlds::World& w : worlds::list_in(saves)) out.push_back(w.folder);
    return out;
}

TEST(ImportInterrupted, AKilledWorldCopyLeavesNoPartOfTheWorldAndTheNextStartSweepsItsWork) {
    testkit::FixtureHome home;
    const fs::path game = home.prism_instance(home.prism() / "instances", "p") / "minecraft";
    // 40 MB in 401 files, so the copy can be caught half way.
    const fs::path world = game / "saves" / "Big";
    nbtw::Writer level;
    level.compound("").compound("Data").string("LevelName", "Big").end().end();
    testkit::write_file(world / "level.dat", nbtw::gzip(level.bytes()));
    // The letters repeat after 26 files, so r.0.mca and r.26.mca have the same bytes and differ by
    // name alone.
    for (int i = 0; i < 400; ++i)
        testkit::write_file(world / "region" / fmt::format("r.{}.mca", i), std::string(100'000, static_cast<char>('a' + i % 26)));
    const auto source = testkit::tree(world);

    const std::string import_mc = "1.21.1";
    const std::string instance_mc = "1.21.1@two";
    // Both imports skip worlds that are already there, so a leftover folder named Big would make
    // the later import answer with copied 0.
    const Json import_args = {{"source", "prism:p"}, {"mc", import_mc}, {"items", {{"worlds", {"Big"}}}},
                              {"worldConflict", "skip"}, {"fileConflict", "keep"}};
    const Json instance_args = {{"source", "prism:p"}, {"target", instance_mc}, {"items", {"worlds"}},
                                {"conflict", {{"worlds", "skip"}}}};
    const struct {
        const char* command;
        Json args;
        fs::path saves;
    } imports[] = {
        {"import_run", import_args, worlds::saves_dir(import_mc)},
        {"instance_import_run", instance_args, worlds::saves_dir(instance_mc)},
    };

    for (const auto& run : imports) {
        // Some of the world's files are in the instance, not all of them.
        const auto half = [&] {
            const std::size_t n = files_below(run.saves);
            return n > 0 && n < source.size();
        };
        ImportChild child;
        auto call = child.start(run.command, run.args);
        ASSERT_TRUE(testkit::eventually(half, 30s)) << run.command << " ended with " << child.process.wait(0ms).value_or(0);
        // SIGKILL can't be caught, so the child gets no chance to tidy up. Waiting for its end
        // before counting means the files no longer change under the checks.
        child.process.signal(SIGKILL);
        child.process.wait(10s);
        call.wait();
        // The copy may have gone on between the last poll and the kill, so the count is taken
        // again: a finished copy would prove nothing. With the next check it also shows that the
        // partial files lie under saves, but not in Big.
        EXPECT_TRUE(half()) << run.command << " was killed after the copy ended";
        EXPECT_FALSE(fs::exists(run.saves / "Big")) << run.command;
        EXPECT_EQ(listed(run.saves), std::vector<std::string>{}) << run.command;
    }

    // Started again: the working folders are gone, and an import that skips worlds it has
    // brings the whole world.
    ImportChild child;
    // Looked at before any call is made, so the start alone has to remove the leftovers. This
    // takes the raw names in the folder, not the launcher's list of worlds.
    for (const auto& run : imports) EXPECT_EQ(testkit::names_in(run.saves), std::vector<std::string>{}) << run.command;
    EXPECT_EQ(child.call("import_run", import_args)["ok"],
              (Json{{"copied", 1}, {"skipped", 0}, {"worlds", {"Big"}}}));
    EXPECT_EQ(child.call("instance_import_run", instance_args)["ok"]["items"],
              (Json{{{"item", "worlds"}, {"copied", 1}, {"skipped", 0}, {"renamed", 0}, {"replaced", 0}}}));
    for (const auto& run : imports) {
        // The source was recorded before the first kill, so a source world harmed by an
        // interrupted import would show up here too.
        EXPECT_EQ(testkit::tree(run.saves / "Big"), source) << run.command;
        EXPECT_EQ(listed(run.saves), std::vector<std::string>{"Big"}) << run.command;
    }
    // An orderly end this time: the launcher has to handle SIGTERM and exit with 0.
    child.process.signal(SIGTERM);
    EXPECT_EQ(child.process.wait(10s), 0);
}

}  // namespace
