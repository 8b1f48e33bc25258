// Copying game settings from another installation: reading and merging options, the offered
// sources, and the copy command.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <future>
#include <thread>

#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "instance/mods_record.hpp"
#include "instance/settingscopy.hpp"
#include "launch/state.hpp"
#include "support/calls.hpp"
#include "support/fixture_home.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::refusal;
using testkit::write_file;
using settingscopy::Pairs;

// --- parse and merge

TEST(SettingsParse, OptionsAreKeyColonValueLines) {
    // Lines end at \n and a trailing \r is dropped. The value starts after the first colon, so
    // "lastServer:a:25565" yields "a:25565", and an empty value is kept. A line is skipped when it
    // has no colon, an empty key, or a blank in its key. Only keys that start with "key_" may hold
    // blanks, which is why "key key:x" goes and "key_Toggle Freelook" stays. Bytes that aren't
    // UTF-8 pass through unchanged.
    const std::pair<std::string, Pairs> cases[] = {
        {"fov:0.5\r\nlastServer:a:25565\nempty:\n", {{"fov", "0.5"}, {"lastServer", "a:25565"}, {"empty", ""}}},
        {"no colon\n:novalue\n fov:1.0\nkey key:x\nkey_key.jump:key.keyboard.space", {{"key_key.jump", "key.keyboard.space"}}},
        // Mods' key bindings keep the blanks of their names.
        {"key_Toggle Freelook:key.keyboard.f4\n", {{"key_Toggle Freelook", "key.keyboard.f4"}}},
        {"a:1\n\n\nb:2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"lang:\xff\xfe\n", {{"lang", "\xff\xfe"}}},
        {"", {}},
    };
    for (const auto& [text, pairs] : cases) EXPECT_EQ(settingscopy::parse(text), pairs) << text;
}

// Each case checks both results of merge: the text to write and the number of source lines copied
// into it. The version line is never part of that number.
TEST(SettingsMerge, Table) {
    struct Case {
        const char* name;
        std::string target, source, merged;
        std::uint32_t copied;
    };
    // A known key is replaced where it stands in the target, a new one goes to the end. Copies are
    // counted by source line: "b:2", "a:3" and "a:4" make 3, though b doesn't change and only the
    // last value of a is left. The version is the lower of the two, so 3700 against 3465 gives
    // 3465, and it moves to the first line. Only the first version line of a file counts: with
    // "version:x" before "version:3000" the target has none and takes the source's 3465.
    const Case cases[] = {
        {"excluded keys stay, a key with a blank and a line without colon are not copied",
         "fov:0.0\nnote line\nresourcePacks:[\"vanilla\"]\n",
         "fov:1.0\nresourcePacks:[]\nincompatibleResourcePacks:[]\nlastServer:x\ntutorialStep:none\n gui:2\nplain\n",
         "fov:1.0\nnote line\nresourcePacks:[\"vanilla\"]\n", 1},
        {"a key given twice is copied twice, unchanged values count", "a:1\nb:2\n", "b:2\na:3\na:4\n", "a:4\nb:2\n", 3},
        {"new keys are appended in the source's order", "a:1", "c:3\nb:2\n", "a:1\nc:3\nb:2\n", 2},
        {"the lower version first", "lang:en\nversion:3700\n", "version:3465\nlang:de\n", "version:3465\nlang:de\n", 1},
        {"the target's lower version stays", "version:3465\n", "version:3700\n", "version:3465\n", 0},
        {"a target without a version takes the source's", "lang:en\n", "lang:de\nversion:+3700\n", "version:3700\nlang:de\n", 1},
        {"two version lines become one at the top", "a:1\nversion:3700\nb:2\nversion:3000\n", "c:3\n",
         "version:3700\na:1\nb:2\nc:3\n", 1},
        {"an unreadable version is none", "version:x\nversion:3000\n", "version: 3465 \n", "version:3465\n", 0},
        {"no version anywhere leaves the lines", "a:1\r\nb:2\r\n", "b:3\r\n", "a:1\nb:3\n", 1},
        {"an empty merge is one line end", "", "version:x\n", "\n", 0},
        {"bytes that aren't UTF-8 are kept", "lang:\xff\nfov:0\n", "fov:1\n", "lang:\xff\nfov:1\n", 1},
    };
    for (const Case& c : cases) {
        const auto [merged, copied] = settingscopy::merge(c.target, c.source);
        EXPECT_EQ(merged, c.merged) << c.name;
        EXPECT_EQ(copied, c.copied) << c.name;
    }
}

// Into a game before 1.13 the key bindings of the newer form don't go; the old numeric ones do.
TEST(SettingsMerge, KeyBindingsIntoAGameBefore113) {
    // The target's version, 1343 here, decides which bindings may enter. Of the four options in
    // the newer source three are bindings with names such as key.keyboard.space, so only fov is
    // copied and the count is 1. The jump key keeps its 57.
    const std::string old = "version:1343\nkey_key.jump:57\n";
    const std::string newer = "version:3465\nkey_key.jump:key.keyboard.space\nkey_key.attack:key.mouse.left\n"
                              "key_Toggle Freelook:key.keyboard.f4\nfov:0.5\n";
    // Not const, because std::tie assigns the later results to the same two variables.
    auto [merged, copied] = settingscopy::merge(old, newer);
    EXPECT_EQ(merged, "version:1343\nkey_key.jump:57\nfov:0.5\n");
    EXPECT_EQ(copied, 1u);
    // Numeric bindings do go into the old game, the one with a blank in its name too. The source's
    // 1300 is below 1343 and becomes the version.
    std::tie(merged, copied) = settingscopy::merge("version:1343\n", "version:1300\nkey_key.jump:57\nkey_Zoom Key:44\n");
    EXPECT_EQ(merged, "version:1300\nkey_key.jump:57\nkey_Zoom Key:44\n");
    EXPECT_EQ(copied, 2u);
    // From 1.13 on everything is copied as before, names with blanks included.
    std::tie(merged, copied) = settingscopy::merge("version:3465\n", newer);
    // The target holds nothing but the same version line, so appending the source's options in
    // their order rebuilds the source exactly. The four options are counted, the version isn't.
    EXPECT_EQ(merged, newer);
    EXPECT_EQ(copied, 4u);
}

// The filter picks the source keys that may be copied, and false as the last argument keeps the
// target's own version. The lower 3465 would win in a plain merge; here 3700 stays. The filter
// holds back fov, so key_a is the only line copied.
TEST(SettingsMerge, AFilterAndTheTargetsVersion) {
    const auto only_keys = [](std::string_view key) { return key.starts_with("key_"); };
    const auto [merged, copied] =
        settingscopy::merge_with("version:3700\nfov:0\n", "version:3465\nfov:1\nkey_a:x\nresourcePacks:[]\n", only_keys, false);
    EXPECT_EQ(merged, "version:3700\nfov:0\nkey_a:x\n");
    EXPECT_EQ(copied, 1u);
}

// --- describe

// Five options with one of them given.
std::string options_with(const std::string& line) {
    // Five is the least number of options describe accepts, so whether a source comes back doesn't
    // hang on the value under test, only the field read from it does.
    return "a:1\nb:2\nc:3\nd:4\n" + line + "\n";
}

TEST(SettingsDescribe, FieldOfViewGuiScaleKeysAndTheThreshold) {
    const fs::path file = testkit::temp_root() / "options.txt";
    // Every call overwrites the same file, so a result depends on nothing but the text just given.
    const auto describe = [&](const std::string& text) {
        write_file(file, text);
        return settingscopy::describe("id", "kind", "name", std::nullopt, file);
    };
    // Degrees are 70 + 40 * value, held between 30 and 110: 0.3 gives 82, +1e-1 gives 74, and 2.0
    // would be 150 but stops at 110. Text that isn't wholly a finite number, a leading blank
    // included, leaves the field empty, yet the source itself is still described.
    const std::pair<std::string, std::optional<std::uint32_t>> fovs[] = {
        {"0.0", 70}, {"1.0", 110}, {"-1.0", 30}, {"0.3", 82}, {"2.0", 110}, {"-5", 30}, {".5", 90}, {"+1e-1", 74},
        {"x", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"-infinity", std::nullopt},
        {"1e999", std::nullopt}, {" 0.5", std::nullopt}, {"", std::nullopt}, {"1.", 110}, {".", std::nullopt},
    };
    for (const auto& [value, degrees] : fovs) {
        const auto source = describe(options_with("fov:" + value));
        ASSERT_TRUE(source) << value;
        EXPECT_EQ(source->fov, degrees) << value;
    }
    // The scale must fit an unsigned 32-bit number: 4294967296 is 2^32, one too many. A plus sign
    // is accepted, a minus sign or a blank on either side isn't.
    const std::pair<std::string, std::optional<std::uint32_t>> scales[] = {
        {"3", 3}, {"+3", 3}, {" 3", std::nullopt}, {"-1", std::nullopt}, {"3 ", std::nullopt}, {"4294967296", std::nullopt}};
    for (const auto& [value, scale] : scales) EXPECT_EQ(describe(options_with("guiScale:" + value))->guiScale, scale) << value;

    // The line " fov:1" has a blank in its key and doesn't count, which leaves four options, one
    // short of the threshold.
    EXPECT_FALSE(describe("a:1\nb:2\nc:3\n fov:1\nd:4\n")) << "4 options";
    // Exactly five options count, since " fov:-1" is skipped. Had it been read, the later value
    // would show as 30 degrees instead of 110. "keyc" has no underscore, so two keys are counted.
    const auto five = describe("fov:1\n fov:-1\nkey_a:x\nkey_b:y\nkeyc:z\nguiScale:2\n");
    ASSERT_TRUE(five);
    EXPECT_EQ(five->fov, 110u);
    EXPECT_EQ(five->keys, 2u);
    // The text is compared as a whole, so the order of the fields matters as well, and a missing
    // game version must appear as null.
    EXPECT_EQ(Json(*five).dump(),
              fmt::format(R"({{"id":"id","kind":"kind","name":"name","mcVersion":null,"modified":{},"fov":110,"guiScale":2,"keys":2}})",
                          five->modified));
    EXPECT_GT(five->modified, 0);
    // Stricter than parse and merge, which let such bytes through: a file like this can be a
    // target but not a source.
    EXPECT_FALSE(describe(options_with("lang:\xff"))) << "not UTF-8";
    EXPECT_FALSE(settingscopy::describe("id", "kind", "name", std::nullopt, testkit::temp_root() / "missing"));
}

// --- the sources and the commands

const std::string COPY_MC = "1.21@mine";

// Sets a file's modification time, in seconds since the epoch.
void set_mtime(const fs::path& file, long seconds) {
    // utimes takes the access time first and the modification time second; both get the same
    // value. A failing ASSERT leaves only this function, so the calling test would go on.
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

// The version line is one of the five options that describe needs, but merge doesn't count it. A
// copy of this text into another file therefore reports 4.
std::string five_options(const std::string& tag) {
    return "version:3465\nfov:0.0\nguiScale:2\nkey_key.jump:key.keyboard.space\nlang:" + tag + "\n";
}

class SettingsCopy : public ::testing::Test {
protected:
    // These flags belong to the whole process. TearDown runs even after an ASSERT has ended a test
    // early, so a game marked as running can't make copies in later tests be refused.
    void TearDown() override {
        launch::BUSY = false;
        launch::RUNNING = false;
        launch::set_current(std::nullopt);
    }
    static fs::path options_of(const std::string& mc) { return paths::instance_dir(mc) / "options.txt"; }
    static std::vector<std::string> ids(const std::string& mc) {
        std::vector<std::string> out;
        for (const auto& [source, file] : settingscopy::sources(mc)) out.push_back(source.id);
        return out;
    }
    // Goes through the command by its name, so the checks of its arguments and the refusal texts
    // are covered along with the copying.
    static commands::Answer copy(const std::string& source, const std::string& mc = COPY_MC) {
        return testkit::call("settings_copy", {{"mc", mc}, {"source", source}});
    }

    testkit::FixtureHome home;
};

// Four of the six files are offered. The target's own is left out, and "1.21@few" has one option
// where five are needed.
TEST_F(SettingsCopy, SourcesAreSortedNewestFirstWithoutTheTarget) {
    write_file(options_of(COPY_MC), five_options("own"));
    write_file(options_of("1.20.1"), five_options("main"));
    // The name in the saved record ends up in the offered title, "Quarven 1.21 · Other World". The
    // instance 1.20.1 has no record here and is titled by its version alone.
    mods::Instance named;
    named.name = "Other World";
    mods::save_instance("1.21@other", named);
    write_file(options_of("1.21@other"), five_options("other"));
    write_file(options_of("1.21@few"), "a:1\n");
    write_file(home.path() / ".minecraft" / "options.txt", five_options("official"));
    write_file(home.data() / "ModrinthApp" / "profiles" / "p" / "options.txt", five_options("modrinth"));
    // Fixed times make the order certain, which the moments of writing wouldn't. Two files share
    // 3000, and the launcher's own instance is expected before the Modrinth profile.
    set_mtime(options_of("1.20.1"), 1000);
    set_mtime(options_of("1.21@other"), 3000);
    set_mtime(home.path() / ".minecraft" / "options.txt", 2000);
    set_mtime(home.data() / "ModrinthApp" / "profiles" / "p" / "options.txt", 3000);

    const auto answer = testkit::call("settings_sources", {{"mc", COPY_MC}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["targetHasSettings"], true);
    const Json& sources = (*answer)["sources"];
    ASSERT_EQ(sources.size(), 4u) << sources.dump();
    // The file time of 3000 seconds is reported as 3000000 milliseconds, and the game version is
    // the part of the instance's id before the "@".
    EXPECT_EQ(sources[0].dump(),
              R"({"id":"quarven:1.21@other","kind":"quarven","name":"Quarven 1.21 · Other World","mcVersion":"1.21",)"
              R"("modified":3000000,"fov":70,"guiScale":2,"keys":1})");
    EXPECT_EQ(sources[1]["id"], "modrinth:p");
    EXPECT_EQ(sources[1]["mcVersion"], nullptr);
    EXPECT_EQ(sources[2]["id"], "minecraft");
    EXPECT_EQ(sources[2]["name"], "Minecraft Launcher");
    EXPECT_EQ(sources[3]["id"], "quarven:1.20.1");
    EXPECT_EQ(sources[3]["name"], "Quarven 1.20.1");

    // An instance without an options file is a valid target and simply has no settings yet. An id
    // that leads out of the instances folder is refused.
    EXPECT_EQ((*testkit::call("settings_sources", {{"mc", "1.21@new"}}))["targetHasSettings"], false);
    EXPECT_EQ(refusal(testkit::call("settings_sources", {{"mc", "../x"}})), "That doesn't look like a Minecraft version.");
}

TEST_F(SettingsCopy, IntoAnInstanceWithoutOptionsThenAgainWithABackup) {
    // The source gives fov twice. Both lines count, so the copy reports 5, and the later 0.0 is
    // the value that stays. lastServer isn't copied.
    write_file(options_of("1.20.1"), "lastServer:x\nfov:1.0\n" + five_options("main"));
    EXPECT_EQ(copy("quarven:1.20.1"), commands::Answer(Json(5)));
    const std::string first = "version:3465\nfov:0.0\nguiScale:2\nkey_key.jump:key.keyboard.space\nlang:main\n";
    EXPECT_EQ(read_file(options_of(COPY_MC)), first);
    // There was no target file before, so there is nothing to back up.
    EXPECT_FALSE(fs::exists(paths::instance_dir(COPY_MC) / "options.txt.before-import"));

    // Four options are copied and the version stays at the lower 3465. The jump key isn't in this
    // source, so the target keeps it. The backup holds the target as it was before this copy.
    write_file(options_of("1.20.1"), "version:3700\nlang:de\nfov:1\nguiScale:4\nkey_key.use:key.mouse.right\n");
    EXPECT_EQ(copy("quarven:1.20.1"), commands::Answer(Json(4)));
    EXPECT_EQ(read_file(paths::instance_dir(COPY_MC) / "options.txt.before-import"), first);
    EXPECT_EQ(read_file(options_of(COPY_MC)),
              "version:3465\nfov:1\nguiScale:4\nkey_key.jump:key.keyboard.space\nlang:de\nkey_key.use:key.mouse.right\n");
    EXPECT_NE(read_file(paths::log_file()).find("] Copied 4 settings into 1.21@mine from quarven:1.20.1\n"), std::string::npos);
}

TEST_F(SettingsCopy, TheMergeIsOneEditUnderTheFilesLock) {
    write_file(options_of("1.20.1"), five_options("main"));
    write_file(options_of(COPY_MC), "lang:en\n");
    // Declared outside the block because the future of std::async waits for its task when
    // destroyed. Inside, an early way out could wait for the copy while the lock it needs is still
    // held.
    std::future<commands::Answer> copied;
    {
        // With the lock held the copy can't finish. It must read the target only once it has the
        // lock: a text read earlier would lack the resourcePacks line written meanwhile, and
        // saving it would lose that line.
        const files::PathLock toggling(options_of(COPY_MC));
        copied = std::async(std::launch::async, [] { return copy("quarven:1.20.1"); });
        // Gives the copy time to reach the lock. On a slow machine it may arrive later; the result
        // is the same, but the waiting isn't exercised then.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        write_file(options_of(COPY_MC), "lang:en\nresourcePacks:[\"file/p.zip\"]\n");
    }
    // Only after the block has released the lock, or this would wait forever.
    EXPECT_EQ(copied.get(), commands::Answer(Json(4)));
    EXPECT_EQ(read_file(options_of(COPY_MC)), "version:3465\nlang:main\nresourcePacks:[\"file/p.zip\"]\nfov:0.0\nguiScale:2\n"
                                         "key_key.jump:key.keyboard.space\n");
}

TEST_F(SettingsCopy, ATargetThatIsntUtf8KeepsItsOtherLines) {
    // The resourcePacks line isn't UTF-8 and is excluded from copying, so its bytes must come
    // through untouched. The merged file has plain \n line ends, while the backup keeps the \r\n
    // of the old text.
    const std::string old = "lang:\xff\xfe\r\nresourcePacks:[\"file/Caf\xe9.zip\"]\r\nfov:0.0\r\n";
    write_file(options_of(COPY_MC), old);
    write_file(home.path() / ".minecraft" / "options.txt", five_options("official"));
    EXPECT_EQ(copy("minecraft"), commands::Answer(Json(4)));
    EXPECT_EQ(read_file(options_of(COPY_MC)),
              "version:3465\nlang:official\nresourcePacks:[\"file/Caf\xe9.zip\"]\nfov:0.0\nguiScale:2\n"
              "key_key.jump:key.keyboard.space\n");
    EXPECT_EQ(read_file(paths::instance_dir(COPY_MC) / "options.txt.before-import"), old);
    // A second copy backs up the merged file; the old lines are still in it.
    EXPECT_EQ(copy("minecraft"), commands::Answer(Json(4)));
    // The second backup replaces the first, so only the search for the line is possible here, not
    // a comparison with the old text.
    EXPECT_NE(read_file(paths::instance_dir(COPY_MC) / "options.txt.before-import").find("file/Caf\xe9.zip"), std::string::npos);
}

TEST_F(SettingsCopy, RefusalsLeaveTheTargetAsItIs) {
    write_file(options_of(COPY_MC), "lang:en\n");
    write_file(options_of("1.20.1"), five_options("main"));
    // Five options, enough to be offered, but the bytes in lang rule the file out. Copying from it
    // is answered just as for an instance that doesn't exist.
    write_file(options_of("1.19"), "lang:\xff\nfov:1\nguiScale:2\nkey_a:b\nother:c\n");
    EXPECT_EQ(refusal(copy("quarven:1.20.1", "1.21@../x")), "That doesn't look like a Minecraft version.");
    EXPECT_EQ(refusal(copy("quarven:1.19")), "Those settings aren't there anymore. Refresh the list.");
    EXPECT_EQ(refusal(copy("quarven:1.20.2")), "Those settings aren't there anymore. Refresh the list.");
    // The target can't be its own source.
    EXPECT_EQ(refusal(copy("quarven:" + paths::instance_folder(COPY_MC))), "Those settings aren't there anymore. Refresh the list.");

    // BUSY alone means that a launch is being prepared. The copy is refused only when RUNNING is
    // set too and the current instance is the target.
    launch::BUSY = true;
    launch::set_current(COPY_MC);
    ASSERT_TRUE(copy("quarven:1.20.1")) << "a launch being prepared doesn't hold the copy up";
    write_file(options_of(COPY_MC), "lang:en\n");
    launch::RUNNING = true;
    EXPECT_EQ(refusal(copy("quarven:1.20.1")), "Close Minecraft 1.21@mine first: it saves its own settings when it quits.");
    launch::set_current("1.21@other");
    EXPECT_TRUE(copy("quarven:1.20.1")) << "another instance's game";
    launch::set_current(COPY_MC);
    launch::RUNNING = false;

    // A folder in the file's place makes saving fail. Only the start of the message is compared,
    // since the reason after it depends on the system.
    fs::remove(options_of(COPY_MC));
    fs::create_directories(options_of(COPY_MC));
    EXPECT_EQ(refusal(copy("quarven:1.20.1")).rfind("Couldn't save the settings: ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(options_of(COPY_MC)));
}

}  // namespace
