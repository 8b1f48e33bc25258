// The Discord switch in discord.json and the commands that read and change the wish.
#include <gtest/gtest.h>

#include "core/files_hooks.hpp"
#include "core/paths.hpp"
#include "desktop/discord.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// The wish these tests read is shared by the whole process, so it is reset both before and after
// each test.
class DiscordSwitch : public ::testing::Test {
protected:
    void SetUp() override { discord::test_hooks::reset(); }
    void TearDown() override {
        // Also cleared here in case a test ends early, or writes would go on failing in the next
        // one.
        files::test_hooks::fail_writes(nullptr);
        discord::test_hooks::reset();
    }
    static fs::path file() { return paths::data_dir() / "discord.json"; }
};

TEST_F(DiscordSwitch, ReadsOnUnlessTheFileSaysOff) {
    // Just a file that parses and holds the boolean false once turns the switch off. A repeated
    // key makes the file count as unreadable, so it reads as on although both values say false;
    // the string "no" isn't a boolean. Unknown keys do no harm.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true},
        {"{}", true},
        {"not json", true},
        {"{\"enabled\": false}", false},
        {"{\"enabled\": false, \"enabled\": false}", true},
        {"{\"enabled\": false, \"theme\": \"dark\", \"more\": [1]}", false},
        {"{\"enabled\": \"no\"}", true},
    };
    for (const auto& [text, on] : cases) {
        // Without this the "missing" case would find an older file. Removing a file that isn't
        // there is no error.
        fs::remove(file());
        if (text) testkit::write_file(file(), *text);
        EXPECT_EQ(discord::load(), on) << text.value_or("(missing)");
        // The command must follow the file as well: nothing here calls set_enabled, so the file is
        // the only source of the value.
        EXPECT_EQ(testkit::call("discord_settings"), commands::Answer(Json{{"enabled", on}}))
            << text.value_or("(missing)");
    }
}

TEST_F(DiscordSwitch, SavesTheWholeFileAndWakesTheThread) {
    // Generations are compared with a starting value, as only their steps matter: one for each
    // accepted change.
    const auto before = discord::test_hooks::wish().generation;
    EXPECT_EQ(testkit::call("discord_set_enabled", {{"enabled", false}}), commands::Answer(Json{{"enabled", false}}));
    // Compared byte for byte: indented by two spaces, with no newline at the end.
    EXPECT_EQ(testkit::read_file(file()), "{\n  \"enabled\": false\n}");
    EXPECT_FALSE(discord::test_hooks::wish().enabled);
    EXPECT_EQ(discord::test_hooks::wish().generation, before + 1);

    // The same value again still counts as a change the thread acts on.
    discord::set_enabled(false);
    EXPECT_EQ(discord::test_hooks::wish().generation, before + 2);
    EXPECT_EQ(testkit::call("discord_set_enabled", {{"enabled", true}}), commands::Answer(Json{{"enabled", true}}));
    EXPECT_EQ(testkit::read_file(file()), "{\n  \"enabled\": true\n}");
    EXPECT_TRUE(discord::test_hooks::wish().enabled);
}

TEST_F(DiscordSwitch, AFailedSaveKeepsTheOldValueInTheFileAndTheThread) {
    // Starts from off because on is what a missing or damaged file gives. Only from off does a
    // lost or cut file show.
    discord::set_enabled(false);
    const auto generation = discord::test_hooks::wish().generation;

    // Fails writes to this one file name and lets all others through.
    files::test_hooks::fail_writes([](const fs::path& p) { return p.filename() == "discord.json"; });
    EXPECT_EQ(testkit::refusal(testkit::call("discord_set_enabled", {{"enabled", true}})),
              "Couldn't save the Discord setting.");
    // Lifted before the second half, so that the next refusal comes from the folder and not from
    // this hook.
    files::test_hooks::fail_writes(nullptr);
    EXPECT_EQ(testkit::read_file(file()), "{\n  \"enabled\": false\n}") << "a cut file would read as on";
    EXPECT_FALSE(discord::load());

    // A file where the data folder belongs.
    const fs::path data = paths::data_dir();
    // The real folder is moved aside and a plain file takes its path, so creating the folder must
    // fail before anything is saved. The message differs from that of a failed write.
    fs::rename(data, testkit::temp_root() / "moved");
    testkit::write_file(data, "not a folder");
    EXPECT_EQ(testkit::refusal(testkit::call("discord_set_enabled", {{"enabled", true}})),
              "Couldn't create the data folder.");

    EXPECT_FALSE(discord::test_hooks::wish().enabled);
    // Two refusals and not one step: the thread's wish changes only once the file is saved, so the
    // two can't disagree.
    EXPECT_EQ(discord::test_hooks::wish().generation, generation);
}

TEST_F(DiscordSwitch, ThePresenceIsTakenAsObjectArrayNullOrNothing) {
    using discord::Presence;
    struct Case {
        Json args;
        std::optional<Presence> kept;
    };
    // A presence with all fields empty means "in the launcher" and is something to show. It isn't
    // the same as nullopt, which shows nothing.
    const Presence lobby{};
    // An object is read by key, with unknown keys ignored and absent ones left empty; an array is
    // read by position as mc, server, startedAt. A negative start time is taken as it is.
    const Case cases[] = {
        {{{"presence", {{"mc", nullptr}}}}, lobby},
        {{{"presence", {{"server", "play.example.org"}, {"startedAt", 1700000000000}, {"extra", true}}}},
         Presence{std::nullopt, "play.example.org", 1700000000000}},
        {{{"presence", Json::array({nullptr, "a.example", -5})}}, Presence{std::nullopt, "a.example", -5}},
        {{{"presence", nullptr}}, std::nullopt},
        {Json::object(), std::nullopt},
        // A running game: nothing to show.
        {{{"presence", {{"mc", "1.21.1"}, {"server", "x"}, {"startedAt", 1}}}}, std::nullopt},
        {{{"presence", Json::array({"1.21.1", nullptr, nullptr})}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Puts a known value in first that no case expects. The nullopt cases thus prove that the
        // old presence is cleared and not merely left alone.
        discord::set_presence(Presence{.server = "before"});
        EXPECT_EQ(testkit::call("discord_presence", c.args), commands::Answer(Json(nullptr))) << c.args;
        EXPECT_EQ(discord::test_hooks::wish().presence, c.kept) << c.args;
    }
}

TEST_F(DiscordSwitch, AnUnreadablePresenceIsRefusedAndChangesNothing) {
    discord::set_presence(discord::Presence{.server = "kept"});
    const auto before = discord::test_hooks::wish();
    // Plain values, arrays of two and four where exactly three are needed, and fields of the wrong
    // type. 1.5 is refused because startedAt must be a whole number.
    const Json refused[] = {"lobby", 3, true, Json::array({nullptr, nullptr}), Json::array({nullptr, nullptr, nullptr, nullptr}),
                            Json{{"mc", 1}}, Json{{"startedAt", "soon"}}, Json{{"startedAt", 1.5}},
                            Json{{"server", Json::array()}}};
    for (const auto& presence : refused) {
        const auto answer = testkit::call("discord_presence", {{"presence", presence}});
        // Only the start is compared, since the reason after it depends on the case.
        EXPECT_TRUE(testkit::refusal(answer).starts_with("invalid args `presence` for command `discord_presence`"))
            << presence << ": " << testkit::refusal(answer);
        const auto after = discord::test_hooks::wish();
        EXPECT_EQ(after.presence, before.presence) << presence;
        // An unchanged generation means the thread isn't woken for a refused call either.
        EXPECT_EQ(after.generation, before.generation) << presence;
    }
}

TEST_F(DiscordSwitch, TheSameRecordTwiceIsNoChange) {
    discord::set_presence(discord::Presence{});
    const auto generation = discord::test_hooks::wish().generation;
    discord::set_presence(discord::Presence{});
    // A presence with a game is kept as nothing, so this is the one real change, from launcher to
    // nothing. The nullopt after it is the same state again and adds no step. set_enabled differs:
    // there a repeated value does count.
    discord::set_presence(discord::Presence{.mc = "1.20.4"});  // counts as none
    EXPECT_EQ(discord::test_hooks::wish().generation, generation + 1);
    discord::set_presence(std::nullopt);
    EXPECT_EQ(discord::test_hooks::wish().generation, generation + 1);
}

}  // namespace
