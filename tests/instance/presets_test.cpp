/*
 * Checks what applying a preset leaves behind in three places: the global settings, the instance's
 * options.txt and its instance.json. They are written in that order, and a failure stops the rest
 * without undoing what is already saved. Some tests call apply_preset directly with a made-up
 * memory size; others go through the command, which also shows the refusal texts. The tests expect
 * a data folder that starts out empty.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "instance/mods_record.hpp"
#include "instance/presets.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;
using Strings = std::vector<std::string>;

const std::string PRESETS_MC = "1.21@pack";
const Strings SHORT = {"sodium", "lithium", "ferrite-core", "entityculling", "immediatelyfast"};
const Strings LONG = {"sodium", "lithium", "ferrite-core", "entityculling", "immediatelyfast", "modernfix", "dynamic-fps", "krypton"};

// The source answers in bytes. The extra 1000 bytes make sure a total that isn't a whole number of
// MiB is rounded down.
presets::MemorySource memory_mb(std::uint64_t mb) {
    return [mb] { return std::optional<std::uint64_t>(mb * 1048576 + 1000); };  // a part MiB is dropped
}

TEST(Presets, HighTakesSeventyPercentOfTheMemoryWithinBounds) {
    // Seventy percent is rounded down to a step of 512: 4096 gives 2867 and so 2560, and 8192
    // gives 5734 and so 5632. 2048 would give 1433 and is raised to 2048, while 12288 would give
    // 8601 and is held at 6144. A total of 0 counts as unknown and gets 6144.
    const std::pair<std::uint64_t, std::uint32_t> cases[] = {
        {0, 6144}, {2048, 2048}, {4096, 2560}, {8192, 5632}, {12288, 6144}, {16384, 6144}};
    for (const auto& [total, heap] : cases) {
        presets::apply_preset(PRESETS_MC, "high", memory_mb(total));
        EXPECT_EQ(settings::load().memoryMb, heap) << total;
    }
    // Set to another value first, so the 6144 below must come from this call and not from the last
    // row of the table.
    settings::update([](settings::Settings& s) { s.memoryMb = 1024; });
    presets::apply_preset(PRESETS_MC, "high", [] { return std::optional<std::uint64_t>(); });
    EXPECT_EQ(settings::load().memoryMb, 6144u);
    // An exception from the memory source must not leave apply_preset.
    presets::apply_preset(PRESETS_MC, "high", []() -> std::optional<std::uint64_t> { throw std::runtime_error("no answer"); });
    EXPECT_EQ(settings::load().memoryMb, 6144u);
}

TEST(Presets, SetOptionsAndOptimizationsButNotTheRecordsMemory) {
    // The record's own memoryMb differs from every preset value, so a preset that touched it would
    // show. Both shaders must go, and the single optimization gives way to the preset's list.
    write_file(paths::instance_dir(PRESETS_MC) / "instance.json",
               R"({"shaders":["pegasus","bliss-shader"],"optimizations":["sodium"],"memoryMb":3000})");
    presets::apply_preset(PRESETS_MC, "low", memory_mb(8192));
    EXPECT_EQ(settings::load().memoryMb, 2048u);
    EXPECT_EQ(read_file(paths::instance_dir(PRESETS_MC) / "options.txt"),
              "renderDistance:6\nsimulationDistance:5\ngraphicsMode:0\nparticles:2\n");
    auto record = mods::get_instance(PRESETS_MC);
    EXPECT_EQ(record.optimizations, LONG);
    EXPECT_EQ(record.shaders, Strings{});
    EXPECT_EQ(record.memoryMb, 3000u);

    // The lines end in \r\n, and the added ones must do the same. fov isn't part of a preset and
    // stays; particles already has the medium value and keeps its place, while the missing keys go
    // to the end.
    write_file(paths::instance_dir(PRESETS_MC) / "options.txt", "fov:0.5\r\nparticles:1\r\n");
    ASSERT_TRUE(testkit::call("apply_preset", {{"mc", PRESETS_MC}, {"preset", "medium"}}));
    EXPECT_EQ(settings::load().memoryMb, 4096u);
    EXPECT_EQ(read_file(paths::instance_dir(PRESETS_MC) / "options.txt"),
              "fov:0.5\r\nparticles:1\r\nrenderDistance:10\r\nsimulationDistance:8\r\ngraphicsMode:1\r\n");
    record = mods::get_instance(PRESETS_MC);
    EXPECT_EQ(record.optimizations, SHORT);
    EXPECT_EQ(record.shaders, Strings{});
    EXPECT_EQ(record.memoryMb, 3000u);
}

// What the game of the file reads: a fancy flag before 1.16, no simulation distance before 1.18.
TEST(Presets, OptionsInTheFormOfTheFilesGame) {
    // All three use the same 1.12.2 folder, so the differences come from the version line alone:
    // it outranks the version in the instance's key.
    const std::pair<std::string, std::string> cases[] = {
        {"version:1343\n", "version:1343\nrenderDistance:10\nfancyGraphics:true\nparticles:1\n"},
        {"version:2586\n", "version:2586\nrenderDistance:10\ngraphicsMode:1\nparticles:1\n"},
        {"version:3465\n", "version:3465\nrenderDistance:10\nsimulationDistance:8\ngraphicsMode:1\nparticles:1\n"},
    };
    for (const auto& [before, after] : cases) {
        write_file(paths::instance_dir("1.12.2@p") / "options.txt", before);
        presets::apply_preset("1.12.2@p", "medium", memory_mb(8192));
        EXPECT_EQ(read_file(paths::instance_dir("1.12.2@p") / "options.txt"), after) << before;
    }
    // Without a file the instance's version decides.
    presets::apply_preset("1.12.2@q", "low", memory_mb(8192));
    EXPECT_EQ(read_file(paths::instance_dir("1.12.2@q") / "options.txt"),
              "renderDistance:6\nfancyGraphics:false\nparticles:2\n");
}

TEST(Presets, UnknownNamesAndBadKeysChangeNothing) {
    // Preset names are matched exactly, without trimming or ignoring case.
    for (const std::string name : {"High", " high", "high ", "ultra", ""})
        EXPECT_EQ(testkit::refusal(testkit::call("apply_preset", {{"mc", PRESETS_MC}, {"preset", name}})), "Unknown preset.") << name;
    for (const std::string key : {"..", "", "1.21/../x"})
        EXPECT_EQ(testkit::refusal(testkit::call("apply_preset", {{"mc", key}, {"preset", "low"}})),
                  "That doesn't look like a Minecraft version.");
    // Both the name and the key are checked before the first write, so not even the data folder
    // appears.
    EXPECT_FALSE(fs::exists(paths::data_dir()));
}

TEST(Presets, AFailedStepKeepsWhatWentBefore) {
    const fs::path options = paths::instance_dir(PRESETS_MC) / "options.txt";
    // Writing a file below options.txt turns options.txt itself into a folder.
    write_file(options / "in-the-way", "");
    // A folder where options.txt belongs can't be read as the file, so nothing replaces it.
    EXPECT_EQ(testkit::refusal(testkit::call("apply_preset", {{"mc", PRESETS_MC}, {"preset", "low"}})),
              fmt::format("Couldn't write options.txt: {0} couldn't be read ({0}: Is a directory), so it is left as it is",
                          options.string()));
    // The memory was saved before options.txt failed and stays saved; the record comes after it
    // and was never reached.
    EXPECT_EQ(settings::load().memoryMb, 2048u);
    EXPECT_FALSE(fs::exists(paths::instance_dir(PRESETS_MC) / "instance.json"));

    fs::remove_all(paths::instance_dir(PRESETS_MC) / "options.txt");
    write_file(paths::instance_dir(PRESETS_MC) / "instance.json", "{broken");  // and it can't be kept aside:
    // A broken record is moved to this name before a new one is written. A folder with something
    // in it can't be replaced by a file, so the move fails and the save with it.
    fs::create_directories(paths::instance_dir(PRESETS_MC) / "instance.json.broken" / "in-the-way");
    EXPECT_EQ(testkit::refusal(testkit::call("apply_preset", {{"mc", PRESETS_MC}, {"preset", "medium"}})),
              "Couldn't save the instance settings: Is a directory (os error 21)");
    // 4096 in place of the earlier 2048, and the new render distance, show that the first two
    // steps of this second call went through.
    EXPECT_EQ(settings::load().memoryMb, 4096u);
    EXPECT_NE(read_file(paths::instance_dir(PRESETS_MC) / "options.txt").find("renderDistance:10\n"), std::string::npos);
}

}  // namespace
