/*
 * Runs the commands that change an instance's settings and content choice, then reads
 * instance.json back, as a parsed record or as raw text where the exact bytes matter. Input is
 * checked before anything is written, so a refused call changes nothing on disk. Setting the
 * options replaces all five of them at once, while the content commands change only their own
 * lists. A record that can't be parsed is moved aside and started afresh from the defaults.
 */
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "instance/mods_record.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

const std::string SETTINGS_MC = "1.21@pack";
constexpr std::string_view BAD_KEY = "That doesn't look like a Minecraft version.";

fs::path settings_record_file() {
    return paths::instance_dir(SETTINGS_MC) / "instance.json";
}

// Options are passed as raw JSON, so a test can also send values that the command layer can't read
// at all.
commands::Answer set_options(Json options, const std::string& mc = SETTINGS_MC) {
    return testkit::call("instance_set_options", {{"mc", mc}, {"options", std::move(options)}});
}

// Every path under the data folder, to show a refused call made nothing.
std::vector<std::string> data_tree() {
    std::vector<std::string> out;
    // Iterating over a missing folder would throw, and a missing data folder is just what a
    // refused call should leave.
    if (!fs::exists(paths::data_dir())) return out;
    for (const auto& entry : fs::recursive_directory_iterator(paths::data_dir()))
        out.push_back(fs::relative(entry.path(), paths::data_dir()).string());
    // Directory iteration has no fixed order, so the list is sorted to be comparable.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(InstanceOptions, MemoryBoundsAndTheFirstRefusalWins) {
    // Both bounds belong to the range: 1024 and 65536 are taken, one less or one more is refused.
    const std::pair<std::uint32_t, bool> cases[] = {{1023, false}, {1024, true}, {65536, true}, {65537, false}};
    for (const auto& [mb, taken] : cases) {
        const auto answer = set_options({{"memoryMb", mb}});
        if (taken) EXPECT_EQ(mods::get_instance(SETTINGS_MC).memoryMb, mb);
        else EXPECT_EQ(testkit::refusal(answer), "Pick between 1 GB and 64 GB of memory.") << mb;
    }
    // Both values are bad, and the sentence is the one about memory, so memory is checked before
    // the Java path.
    EXPECT_EQ(testkit::refusal(set_options({{"memoryMb", 100}, {"javaPath", "/no/such/java"}})),
              "Pick between 1 GB and 64 GB of memory.");

    // Refusals leave the file byte for byte as it was.
    const std::string before = read_file(settings_record_file());
    // The notes alone would be fine, but one bad option refuses the whole call and they aren't
    // stored either.
    EXPECT_FALSE(set_options({{"javaPath", "/no/such/java"}, {"notes", "x"}}));
    EXPECT_EQ(read_file(settings_record_file()), before);

    // The command layer refuses options that don't read, naming the record or the value.
    EXPECT_NE(testkit::refusal(set_options("fast")).find("expected struct InstanceOptions"), std::string::npos);
    // A negative number fails while the JSON is read as an unsigned value, so the answer isn't the
    // sentence about the bounds.
    EXPECT_NE(testkit::refusal(set_options({{"memoryMb", -5}})).find("integer `-5`, expected u32"), std::string::npos);
    EXPECT_EQ(read_file(settings_record_file()), before);
}

TEST(InstanceOptions, JavaPathMustNameAFile) {
    const fs::path java = testkit::temp_root() / "jdk" / "bin" / "java";
    write_file(java, "#!/bin/sh\n");
    // The last character is the ideographic space U+3000, so trimming has to know Unicode blanks.
    // A path of nothing but blanks counts as not set and isn't refused.
    const auto blanks = set_options({{"javaPath", " \t\u3000"}});
    EXPECT_TRUE(blanks);
    EXPECT_EQ(mods::get_instance(SETTINGS_MC).javaPath, std::nullopt);

    // The path is stored trimmed, without the spaces and the newline.
    EXPECT_TRUE(set_options({{"javaPath", "  " + java.string() + "\n"}}));
    EXPECT_EQ(mods::get_instance(SETTINGS_MC).javaPath, java.string());
    // The folder exists, but only a file will do.
    EXPECT_EQ(testkit::refusal(set_options({{"javaPath", java.parent_path().string()}})), "That Java file doesn't exist.");
    EXPECT_EQ(testkit::refusal(set_options({{"javaPath", java.string() + "-missing"}})), "That Java file doesn't exist.");
}

TEST(InstanceOptions, TextsAreTrimmedAndCutByCharacters) {
    // Each é takes two bytes in UTF-8. The limit counts characters, so 2000 of the 2500 stay,
    // which is 4000 bytes; a cut by bytes would keep half as many.
    std::string long_args;
    for (int i = 0; i < 2500; ++i) long_args += "\u00e9";
    ASSERT_TRUE(set_options({{"jvmArgs", " " + long_args + " "}, {"notes", "  \u65e5\u672c\n"}}));
    const auto record = mods::get_instance(SETTINGS_MC);
    ASSERT_TRUE(record.jvmArgs);
    EXPECT_EQ(text::scalar_count(*record.jvmArgs), 2000u);
    EXPECT_EQ(*record.jvmArgs, long_args.substr(0, 4000));
    EXPECT_EQ(record.notes, "\u65e5\u672c");

    // Blank arguments count as not set, and an unset option has no key in the file at all.
    ASSERT_TRUE(set_options({{"jvmArgs", "   "}, {"notes", "kept"}}));
    EXPECT_EQ(read_file(settings_record_file()).find("jvmArgs"), std::string::npos);
}

TEST(InstanceOptions, IconsAreKeptOnlyAsSmallImageDataUrls) {
    const std::string prefix = "data:image/png;base64,";
    // The limit covers the whole string with its prefix of 22 characters: 65514 letters make
    // exactly 65536 and are kept, one more is dropped. The icon isn't trimmed, so a space at the
    // front is enough to lose it.
    const std::pair<std::string, bool> cases[] = {
        {prefix + "AAAA", true},
        {prefix + std::string(65536 - prefix.size(), 'A'), true},
        {prefix + std::string(65537 - prefix.size(), 'A'), false},
        {"data:text/plain;base64,AAAA", false},
        {"image/png;base64,AAAA", false},
        {" " + prefix + "AAAA", false},
    };
    for (const auto& [icon, kept] : cases) {
        // An icon that doesn't qualify is no error: the call succeeds and leaves the instance
        // without one, even if the call before had stored one.
        EXPECT_TRUE(set_options({{"icon", icon}})) << icon.size();
        EXPECT_EQ(mods::get_instance(SETTINGS_MC).icon.has_value(), kept) << icon.substr(0, 30) << " " << icon.size();
    }
}

TEST(InstanceOptions, AllFiveAreReplacedAndTheRestKept) {
    const fs::path java = testkit::temp_root() / "java";
    write_file(java, "");
    // Holds fields that aren't options, to show that they outlive both calls.
    write_file(settings_record_file(), R"({"name":"Mine","shaders":["pegasus"],"playSeconds":5,"quarven":true})");
    ASSERT_TRUE(set_options({{"memoryMb", 2048}, {"jvmArgs", "-Dx=1"}, {"javaPath", java.string()},
                             {"icon", "data:image/png;base64,AA=="}, {"notes", nullptr}}));
    // Only notes are given, so the memory, arguments, Java path and icon of the first call are
    // cleared rather than kept. To change one option, a caller has to send the others again.
    ASSERT_TRUE(set_options({{"notes", "only notes"}}));
    EXPECT_EQ(read_file(settings_record_file()), R"({
  "optimizations": null,
  "shaders": [
    "pegasus"
  ],
  "resourcePacks": [],
  "mods": [],
  "name": "Mine",
  "quarven": true,
  "notes": "only notes",
  "playSeconds": 5
})");

    // A broken record is kept aside and replaced by the defaults with the options.
    write_file(settings_record_file(), "{broken");
    ASSERT_TRUE(set_options({{"memoryMb", 3072}}));
    // The compact form shows that options which aren't set are left out, while the four lists are
    // always there.
    EXPECT_EQ(mods::instance_compact(mods::get_instance(SETTINGS_MC)),
              R"({"optimizations":null,"shaders":[],"resourcePacks":[],"mods":[],"memoryMb":3072})");
    EXPECT_EQ(read_file(paths::instance_dir(SETTINGS_MC) / "instance.json.broken"), "{broken");
}

// Writing commands refuse what isn't an installation key before touching anything, so no
// key can lead to a folder outside instances/.
TEST(InstanceOptions, KeysThatArentInstallationKeysAreRefused) {
    // The list has path parts, an empty key and an instance name with a capital letter; each must
    // be refused by all three commands.
    for (const std::string key : {"..", "", ".", "1.21@Bad", "a/b"}) {
        EXPECT_EQ(testkit::refusal(set_options({{"memoryMb", 2048}}, key)), BAD_KEY) << key;
        EXPECT_EQ(testkit::refusal(testkit::call("set_instance_mods", {{"mc", key}, {"slugs", Json::array()}})), BAD_KEY);
        EXPECT_EQ(testkit::refusal(testkit::call("set_instance_extras", {{"mc", key}, {"shaders", Json::array()}, {"resourcePacks", Json::array()}})),
                  BAD_KEY);
    }
    // Not one of the fifteen calls may have created a folder or file.
    EXPECT_EQ(data_tree(), std::vector<std::string>{});

    // A key that names no instance yet gets its folder and record.
    ASSERT_TRUE(set_options({{"memoryMb", 2048}}, "1.20.1"));
    EXPECT_EQ(read_file(paths::instance_dir("1.20.1") / "instance.json"), R"({
  "optimizations": null,
  "shaders": [],
  "resourcePacks": [],
  "mods": [],
  "memoryMb": 2048
})");
}

TEST(ContentChoice, OnlyKnownSlugsAreStoredOnceInTheGivenOrder) {
    using Names = std::vector<std::string>;
    const auto set_mods = [](Json slugs) { return testkit::call("set_instance_mods", {{"mc", SETTINGS_MC}, {"slugs", slugs}}); };

    ASSERT_TRUE(set_mods(Json::array()));
    // An empty choice is written as [], which differs from the null of an instance where nothing
    // was chosen yet.
    EXPECT_EQ(read_file(settings_record_file()).substr(0, 25), "{\n  \"optimizations\": [],\n");
    // Sodium is dropped because slugs are matched with case, the second sodium as a duplicate, and
    // unknown-mod because it isn't a known slug.
    ASSERT_TRUE(set_mods({"sodium", "Sodium", "sodium", "unknown-mod", "lithium"}));
    EXPECT_EQ(mods::get_instance(SETTINGS_MC).optimizations, (Names{"sodium", "lithium"}));

    // "nope" is unknown and disappears from the mods below, although the call doesn't give any
    // mods.
    write_file(settings_record_file(), R"({"mods":["visuality","nope","mouse-tweaks"],"memoryMb":5000,"notes":"n","playSeconds":9,)"
                              R"("optimizations":["krypton"]})");
    const auto extras = [](Json args) {
        args["mc"] = SETTINGS_MC;
        return testkit::call("set_instance_extras", std::move(args));
    };
    ASSERT_TRUE(extras({{"shaders", {"pegasus", "PEGASUS", "makeup-ultra-fast-shaders", "pegasus"}},
                        {"resourcePacks", {"new-glowing-ores", "3d-crops", "x"}}}));
    auto record = mods::get_instance(SETTINGS_MC);
    EXPECT_EQ(record.shaders, (Names{"pegasus", "makeup-ultra-fast-shaders"}));
    EXPECT_EQ(record.resourcePacks, (Names{"new-glowing-ores", "3d-crops"}));
    EXPECT_EQ(record.mods, (Names{"visuality", "mouse-tweaks"}));  // not given: as read
    EXPECT_EQ(record.optimizations, (Names{"krypton"}));
    EXPECT_EQ(record.memoryMb, 5000u);
    EXPECT_EQ(record.notes, "n");
    EXPECT_EQ(record.playSeconds, 9u);

    // A null for mods means the same as leaving it out: the stored list stays. The empty shader
    // and resource pack lists do clear theirs.
    ASSERT_TRUE(extras({{"shaders", Json::array()}, {"resourcePacks", Json::array()}, {"mods", nullptr}}));
    EXPECT_EQ(mods::get_instance(SETTINGS_MC).mods, (Names{"visuality", "mouse-tweaks"}));
    // sodium is known as an optimization but not as one of these mods, so each list accepts only
    // its own slugs.
    ASSERT_TRUE(extras({{"shaders", Json::array()}, {"resourcePacks", Json::array()}, {"mods", {"particle-rain", "sodium"}}}));
    EXPECT_EQ(mods::get_instance(SETTINGS_MC).mods, (Names{"particle-rain"}));
    // An empty list, unlike null, clears the mods.
    ASSERT_TRUE(extras({{"shaders", Json::array()}, {"resourcePacks", Json::array()}, {"mods", Json::array()}}));
    EXPECT_EQ(mods::get_instance(SETTINGS_MC).mods, Names{});
}

TEST(ContentChoice, AFailedSaveIsTheCommandsSentence) {
    // A plain file where the instance folder belongs makes each save fail with the same system
    // error. The two content commands put their own sentence in front of it, while the options
    // command passes it on bare.
    write_file(paths::instance_dir(SETTINGS_MC), "a file where the folder belongs");
    EXPECT_EQ(testkit::refusal(testkit::call("set_instance_mods", {{"mc", SETTINGS_MC}, {"slugs", Json::array()}})),
              "Couldn't save the mod choice: Not a directory (os error 20)");
    EXPECT_EQ(testkit::refusal(testkit::call("set_instance_extras", {{"mc", SETTINGS_MC}, {"shaders", Json::array()}, {"resourcePacks", Json::array()}})),
              "Couldn't save the choice: Not a directory (os error 20)");
    EXPECT_EQ(testkit::refusal(set_options({{"notes", "x"}})), "Not a directory (os error 20)");
}

}  // namespace
