/*
 * Checks how a hosted server's settings are read and changed: the server.properties text, the
 * commands that list and save it, the record that must agree with it on the port, the EULA file
 * and the search for a free port. Plain text functions are checked with tables. The other tests
 * mostly call a command on a server the fixture added and then compare the files on disk, also
 * after a refusal, where they must be unchanged. The port tests open real sockets, so they look
 * for free ports first or skip.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "core/files.hpp"
#include "core/javaprops.hpp"
#include "core/timing.hpp"
#include "hosting/hostadmin/hostadmin.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_kit.hpp"
#include "hosting/hosting_props.hpp"
#include "hosting/hosting_run.hpp"
#include "hosting/hoststats/hoststats.hpp"
#include "support/calls.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using PropsTest = hostkit::Hosting;

fs::path props_of(std::string_view id) {
    return hosting::server_dir(id) / "server.properties";
}

TEST(ServerProperties, ReadAndMergeKeepTheUsersLines) {
    struct Case {
        const char* what;
        std::string text;
        hosting::Props entries;
        hosting::Props updates;
        std::string merged;
    };
    // A changed key keeps the place of its first line and its later lines are dropped: motd=one,
    // level-name, motd=two with motd set to three gives motd=three, level-name. Among two updates
    // of one key the first wins. Unknown keys are added at the end, and line ends come out as a
    // single line feed.
    const Case cases[] = {
        {"CRLF, a comment and blanks around the separator", "#Minecraft server properties\r\nmotd = Hello\r\npvp=true\r\n",
         {{"motd", "Hello"}, {"pvp", "true"}}, {{"motd", "World"}},
         "#Minecraft server properties\nmotd=World\npvp=true\n"},
        {"a colon as separator", "difficulty:hard\nmax-players=20\n", {{"difficulty", "hard"}, {"max-players", "20"}},
         {{"difficulty", "peaceful"}}, "difficulty=peaceful\nmax-players=20\n"},
        {"a key twice", "motd=one\nlevel-name=world\nmotd=two\n", {{"motd", "one"}, {"level-name", "world"}, {"motd", "two"}},
         {{"motd", "three"}}, "motd=three\nlevel-name=world\n"},
        {"appending after a last line without a line feed", "pvp=true", {{"pvp", "true"}}, {{"motd", "Hi"}},
         "pvp=true\nmotd=Hi\n"},
        {"nothing at all", "", {}, {}, ""},
        {"an empty file and two updates of one key", "", {}, {{"motd", "first"}, {"motd", "second"}}, "motd=first\n"},
        {"comments, blank lines and keys without values stay", "  ! bang\n\n   \n  # hash=1\nflag\n  spaced =  v a l  \n",
         {{"flag", ""}, {"spaced", "v a l  "}}, {{"other", "1"}},
         "  ! bang\n\n   \n  # hash=1\nflag\n  spaced =  v a l  \nother=1\n"},
        {"a key line set from the file's own spelling", "flag\nx=a=b\\c:d\n", {{"flag", ""}, {"x", "a=bc:d"}},
         {{"flag", "on"}}, "flag=on\nx=a=b\\c:d\n"},
        {"keys compared exactly", "MOTD=a\n", {{"MOTD", "a"}}, {{"motd", "b"}}, "MOTD=a\nmotd=b\n"},
        {"only Java's blanks separate", "\xe3\x80\x80motd\xe3\x80\x80=\xc2\xa0Hi\n",
         {{"\xe3\x80\x80motd\xe3\x80\x80", "\xc2\xa0Hi"}}, {{"motd", "Hi"}}, "\xe3\x80\x80motd\xe3\x80\x80=\xc2\xa0Hi\nmotd=Hi\n"},
    };
    for (const auto& c : cases) {
        // Reading keeps duplicates and undoes escapes: x=a=b\c:d splits at the first separator
        // only and loses the backslash, giving "a=bc:d". The merge works on the raw line, so there
        // the backslash stays.
        EXPECT_EQ(hosting::read_props(c.text), c.entries) << c.what;
        EXPECT_EQ(hosting::merge_props(c.text, c.updates), c.merged) << c.what;
    }
}

TEST(ServerProperties, TemplateValuesAndTheKeyRule) {
    // Null becomes an empty value and a text goes in without quotes; anything else is written as
    // its compact JSON text.
    EXPECT_EQ(hosting::prop_value(nullptr), "");
    EXPECT_EQ(hosting::prop_value("text"), "text");
    EXPECT_EQ(hosting::prop_value(true), "true");
    EXPECT_EQ(hosting::prop_value(20), "20");
    EXPECT_EQ(hosting::prop_value(Json::parse(R"([1,"a"])")), R"([1,"a"])");
    EXPECT_EQ(hosting::prop_value(Json::parse(R"({"a":1})")), R"({"a":1})");
    // The value may be empty but the key is held to ASCII letters, digits, dots, dashes and
    // underscores, so a slash or an accented letter fails.
    EXPECT_TRUE(hosting::valid_prop("A.b_c-9", ""));
    EXPECT_FALSE(hosting::valid_prop("a/b", "x"));
    EXPECT_FALSE(hosting::valid_prop("\xc3\xa9", "x"));
}

TEST_F(PropsTest, PropertiesAreListedInFileOrder) {
    hostkit::add_server("srv");
    EXPECT_EQ(testkit::call("hosting_properties", {{"id", "srv"}}), commands::Answer(Json::array()));
    // Both motd lines are expected in the answer: the list shows the file as it is and doesn't
    // merge entries of one key.
    testkit::write_file(props_of("srv"), "#c\nmotd=Hi\npvp:true\nmotd=again\n");
    EXPECT_EQ(testkit::call("hosting_properties", {{"id", "srv"}})->dump(),
              R"([{"key":"motd","value":"Hi"},{"key":"pvp","value":"true"},{"key":"motd","value":"again"}])");
    // Bytes that aren't UTF-8 read as ISO-8859-1, as the server falls back to.
    testkit::write_file(props_of("srv"), "motd=\xff\n");
    // The byte FF is the character U+00FF in ISO-8859-1, which the JSON answer carries as the two
    // UTF-8 bytes C3 BF.
    EXPECT_EQ(testkit::call("hosting_properties", {{"id", "srv"}})->dump(), "[{\"key\":\"motd\",\"value\":\"\xc3\xbf\"}]");
    // An id that leads out of the servers' folder gets the same answer as a server that doesn't
    // exist.
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_properties", {{"id", "../srv"}})), "That server isn't there anymore.");
}

// A file as a Paper server writes it: values are shown unescaped and saved escaped, so the
// server reads exactly what the page sent; the lines not changed stay as they were.
TEST_F(PropsTest, ValuesAreShownAndSavedAsTheServerReadsThem) {
    hostkit::add_server("srv");
    const std::string head = "#Minecraft server properties\n#Sun Jun 29 12:27:10 UTC 2025\naccepts-transfers=false\n";
    testkit::write_file(props_of("srv"), head + "level-type=minecraft\\:normal\nmotd=A Minecraft Server\nwhite-list=false\n");
    EXPECT_EQ(testkit::call("hosting_properties", {{"id", "srv"}})->dump(),
              R"([{"key":"accepts-transfers","value":"false"},{"key":"level-type","value":"minecraft:normal"},)"
              R"({"key":"motd","value":"A Minecraft Server"},{"key":"white-list","value":"false"}])");
    const Json props = {{{"key", "level-type"}, {"value", "minecraft:flat"}},
                        {{"key", "motd"}, {"value", "Caf\xc3\xa9 \xc2\xa7" "bGreen\nsecond line"}}};
    ASSERT_TRUE(testkit::call("hosting_set_properties", {{"id", "srv"}, {"props", props}}));
    // The two comment lines, accepts-transfers and white-list come back byte for byte; just the
    // two sent keys are rewritten, in their old places.
    EXPECT_EQ(testkit::read_file(props_of("srv")),
              head + "level-type=minecraft\\:flat\nmotd=Caf\\u00E9 \\u00A7bGreen\\nsecond line\nwhite-list=false\n");
    EXPECT_EQ(*testkit::call("hosting_properties", {{"id", "srv"}}),
              Json::parse(R"([{"key":"accepts-transfers","value":"false"},{"key":"level-type","value":"minecraft:flat"},)"
                          R"({"key":"motd","value":"Caf\u00e9 \u00a7bGreen\nsecond line"},{"key":"white-list","value":"false"}])"));
}

// Java refuses the whole file at a "\u" without four hex digits after it: the entry holding one
// is named by its first line; a save of other keys keeps its lines as they are.
TEST_F(PropsTest, AnEntryTheServerCantReadIsNamedByItsLine) {
    hostkit::add_server("srv");
    const std::string broken = "#c\nmotd=Caf\\u00g9\npvp=true\nlevel-name=a\\\n  \\u12\n";
    testkit::write_file(props_of("srv"), broken);
    EXPECT_EQ(testkit::call("hosting_properties", {{"id", "srv"}})->dump(),
              R"([{"key":"motd","value":"Caf\\u00g9","unreadableLine":2},{"key":"pvp","value":"true"},)"
              R"({"key":"level-name","value":"a\\u12","unreadableLine":4}])");
    ASSERT_TRUE(testkit::call("hosting_set_properties", {{"id", "srv"}, {"props", Json{{{"key", "pvp"}, {"value", "false"}}}}}));
    EXPECT_EQ(testkit::read_file(props_of("srv")), "#c\nmotd=Caf\\u00g9\npvp=false\nlevel-name=a\\\n  \\u12\n");
    // A new value replaces the whole broken line, so motd becomes readable, while level-name stays
    // marked because it wasn't sent.
    ASSERT_TRUE(testkit::call("hosting_set_properties", {{"id", "srv"}, {"props", Json{{{"key", "motd"}, {"value", "Caf\xc3\xa9"}}}}}));
    EXPECT_EQ(*testkit::call("hosting_properties", {{"id", "srv"}}),
              Json::parse(R"([{"key":"motd","value":"Caf\u00e9"},{"key":"pvp","value":"false"},)"
                          R"({"key":"level-name","value":"a\\u12","unreadableLine":4}])"));
}

constexpr const char* PROPS_UNREADABLE = "server.properties can't be read, so its settings aren't shown.";

// A properties file is a few KiB: every reader of server.properties takes one of up to 1 MiB
// and treats a larger one as unreadable; the page is told it can't be shown.
TEST_F(PropsTest, EveryReaderTakesAFileOfAtMostOneMebibyte) {
    hostkit::add_server("srv");
    const fs::path folder = hosting::server_dir("srv");
    testkit::write_file(folder / "custom" / "a", "123");
    std::string text = "server-port=25570\nlevel-name=custom\n#";
    // Fills the comment line so that the text, with its closing line feed, is exactly FILE_MAX
    // bytes. The larger variant has one line feed more, so the two files differ by a single byte
    // at the limit.
    text += std::string(javaprops::FILE_MAX - text.size() - 1, 'x') + "\n";
    for (const bool larger : {false, true}) {
        testkit::write_file(props_of("srv"), larger ? text + "\n" : text);
        const auto listed = testkit::call("hosting_properties", {{"id", "srv"}});
        if (larger) EXPECT_EQ(testkit::refusal(listed), PROPS_UNREADABLE);
        else EXPECT_EQ(listed->size(), 2u);
        // Readers differ in how they take an unreadable file: the start port falls back to the one
        // passed in, the property lookup throws the sentence, and the world size is 0 because the
        // 3 bytes in "custom" are found through level-name.
        EXPECT_EQ(hosting::start_port(folder, 25565), larger ? 25565 : 25570);
        if (larger) EXPECT_EQ(testkit::failure_of([&] { hostadmin::property(folder, "level-name"); }), PROPS_UNREADABLE);
        else EXPECT_EQ(hostadmin::property(folder, "level-name"), "custom");
        EXPECT_EQ(hoststats::world_size(folder), larger ? 0u : 3u);
    }
    // Never replaced by the updates alone.
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_set_properties", {{"id", "srv"}, {"props", Json{{{"key", "pvp"}, {"value", "false"}}}}})),
              "Couldn't save server.properties.");
    // Still one byte over the limit, so the refused save has left the file alone.
    EXPECT_EQ(fs::file_size(props_of("srv")), javaprops::FILE_MAX + 1);
}

// A server.properties that is there but can't be read is never shown as an empty one (whose
// save would then write the page's values over what the server reads): the settings and the
// player lists say so; a missing file is an empty one.
TEST_F(PropsTest, AFileThatCantBeReadIsSaidSo) {
    hostkit::add_server("srv");
    const fs::path file = props_of("srv");
    const auto both = [] {
        return std::pair{testkit::call("hosting_properties", {{"id", "srv"}}), testkit::call("hosting_players", {{"id", "srv"}})};
    };
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
    // here instead of failing. Where the file has content, it says white-list=true, which must not
    // be lost as if the list were off.
    std::vector<Case> cases = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
        {"a folder", [&] { fs::create_directory(file); }},
        {"larger than 1 MiB", [&] { testkit::write_file(file, "white-list=true\n" + std::string(javaprops::FILE_MAX, '#')); }},
    };
    // Root reads a file of mode 0000 all the same.
    if (::geteuid() != 0)
        cases.push_back({"mode 0000", [&] {
                             testkit::write_file(file, "white-list=true\n");
                             fs::permissions(file, fs::perms::none);
                         }});
    for (const auto& c : cases) {
        // Clears whatever the last case left, which may be a folder or a FIFO as well as a file.
        fs::remove_all(file);
        c.make();
        const auto [props, players] = both();
        EXPECT_EQ(testkit::refusal(props), PROPS_UNREADABLE) << c.what;
        EXPECT_EQ(testkit::refusal(players), PROPS_UNREADABLE) << c.what;
    }
    fs::remove_all(file);
    // The first round sees a link whose target doesn't exist. The remove at its end takes away the
    // link itself, so the second round sees no entry at all; both count as an empty file.
    fs::create_symlink("elsewhere.properties", file);
    for (const char* what : {"a link to nothing", "missing"}) {
        const auto [props, players] = both();
        EXPECT_EQ(props, commands::Answer(Json::array())) << what;
        ASSERT_TRUE(players) << players.error();
        EXPECT_EQ((*players)["whitelistOn"], false) << what;
        fs::remove(file);
    }
}

TEST_F(PropsTest, PropertiesThatCantBeSavedWriteNothing) {
    hostkit::add_server("srv");
    const std::string record = testkit::read_file(hosting::server_dir("srv") / "quarven-server.json");
    const std::string tail = " can't be saved: keys use letters, digits, dashes and dots, values stay on one line.";
    const std::string key100(100, 'k'), key101(101, 'k');
    // In the first case server-port is fine and the second entry isn't, so neither the file nor
    // the record's port may change. Keys are trimmed before they are judged and named, so two
    // blanks are reported as "". The last two cases are one over the limits of 100 and 2000
    // characters.
    const std::pair<Json, std::string> cases[] = {
        {Json{{{"key", "server-port"}, {"value", "25570"}}, {{"key", "max players"}, {"value", "5"}}}, "\"max players\"" + tail},
        {Json{{{"key", "  "}, {"value", "5"}}}, "\"\"" + tail},
        {Json{{{"key", " " + key101 + " "}, {"value", "5"}}}, "\"" + key101 + "\"" + tail},
        {Json{{{"key", "motd"}, {"value", std::string(2001, 'v')}}}, "\"motd\"" + tail},
    };
    for (const auto& [props, sentence] : cases) {
        EXPECT_EQ(testkit::refusal(testkit::call("hosting_set_properties", {{"id", "srv"}, {"props", props}})), sentence)
            << props.dump();
        EXPECT_FALSE(fs::exists(props_of("srv")));
        EXPECT_EQ(testkit::read_file(hosting::server_dir("srv") / "quarven-server.json"), record);
    }

    // Exactly at both limits, with a blank before the key that is trimmed and so not counted.
    const auto saved = testkit::call(
        "hosting_set_properties",
        {{"id", "srv"}, {"props", Json{{{"key", " " + key100}, {"value", std::string(2000, 'v')}}}}});
    ASSERT_TRUE(saved) << testkit::refusal(saved);
    EXPECT_EQ((*saved)["id"], "srv");
    EXPECT_EQ((*saved)["status"], "stopped");
    EXPECT_EQ(testkit::read_file(props_of("srv")), key100 + "=" + std::string(2000, 'v') + "\n");

    fs::remove(props_of("srv"));
    // An empty list is a valid save: the missing file is created with nothing in it.
    EXPECT_TRUE(testkit::call("hosting_set_properties", {{"id", "srv"}, {"props", Json::array()}}));
    EXPECT_EQ(testkit::read_file(props_of("srv")), "");
}

TEST_F(PropsTest, TheServerPortPropertyMovesTheRecordsPort) {
    hostkit::add_server("srv", 1, 25565);
    // Sends the key twice, with "x" second. The first entry decides, so "x" must neither cause a
    // refusal nor reach the file.
    const auto set_port = [](const std::string& value) {
        return testkit::call("hosting_set_properties",
                             {{"id", "srv"}, {"props", Json{{{"key", "server-port"}, {"value", value}}, {{"key", "server-port"}, {"value", "x"}}}}});
    };
    const std::string NOT_A_NUMBER = "The server port must be a number from 1024 to 65535.";
    // A number that doesn't fit 16 bits, such as 65536, is answered like text that is no number,
    // while 80 and 1023 can be read and just lie below the range. Two plus signs or a blank inside
    // are no number either.
    const std::pair<std::string, std::string> refused[] = {
        {"0x63E2", NOT_A_NUMBER}, {"-1", NOT_A_NUMBER}, {"70000", NOT_A_NUMBER}, {"65536", NOT_A_NUMBER},
        {"", NOT_A_NUMBER},       {"++25570", NOT_A_NUMBER}, {"25 570", NOT_A_NUMBER}, {"99999999999999999999", NOT_A_NUMBER},
        {"80", "Pick a port from 1024 to 65535."},
        {"1023", "Pick a port from 1024 to 65535."},
    };
    for (const auto& [value, sentence] : refused) {
        EXPECT_EQ(testkit::refusal(set_port(value)), sentence) << value;
        EXPECT_FALSE(fs::exists(props_of("srv"))) << value;
        EXPECT_EQ(hosting::load_config("srv")->port, 25565) << value;
    }
    // One plus sign and blanks around the number are accepted, and 1024 and 65535 are the ends of
    // the range. The blank before 25570 is read back from the file, although blanks after the
    // separator are normally skipped, so it must have been saved escaped.
    const std::pair<std::string, std::uint16_t> taken[] = {{" 25570 ", 25570}, {"+25571", 25571}, {"65535", 65535}, {"1024", 1024}};
    for (const auto& [value, port] : taken) {
        const auto answer = set_port(value);
        ASSERT_TRUE(answer) << testkit::refusal(answer);
        EXPECT_EQ((*answer)["port"], port);
        EXPECT_EQ(hosting::load_config("srv")->port, port);
        // The value as given, as the server reads it; the second entry of the key is dropped.
        EXPECT_EQ(hosting::read_props(testkit::read_file(props_of("srv"))), (hosting::Props{{"server-port", value}}));
    }
}

TEST_F(PropsTest, UpdateChecksEverythingBeforeItWritesAnything) {
    hostkit::add_server("srv", 1, 25565);
    // CRLF line ends and no final line feed make any rewrite visible, as a merge would turn them
    // into single line feeds.
    const std::string props = "#Minecraft server properties\r\nserver-port=25565\r\nmotd=Hi";
    testkit::write_file(props_of("srv"), props);
    const auto update = [](const Json& change) { return testkit::call("hosting_update", {{"id", "srv"}, {"update", change}}); };
    // The memory values are one below and one above the range. With two faults the name is
    // reported before the memory. The last two changes carry a good name or memory next to a bad
    // port, so saving field by field would show up in the record.
    const std::pair<Json, std::string> refused[] = {
        {{{"ramMb", 511}}, "The memory must be between 512 MB and 64 GB."},
        {{{"ramMb", 65537}}, "The memory must be between 512 MB and 64 GB."},
        {{{"name", " "}, {"ramMb", 511}}, "Give the server a name."},
        {{{"name", "Fine"}, {"port", 80}}, "Pick a port from 1024 to 65535."},
        {{{"name", "Fine"}, {"ramMb", 1024}, {"port", 1023}}, "Pick a port from 1024 to 65535."},
    };
    const std::string record = testkit::read_file(hosting::server_dir("srv") / "quarven-server.json");
    for (const auto& [change, sentence] : refused) {
        EXPECT_EQ(testkit::refusal(update(change)), sentence) << change.dump();
        EXPECT_EQ(testkit::read_file(hosting::server_dir("srv") / "quarven-server.json"), record);
        EXPECT_EQ(testkit::read_file(props_of("srv")), props);
    }
    // Both ends of the memory range are accepted, and the record keeps the second, 65536, for the
    // check after the move.
    for (const std::uint32_t ram : {512u, 65536u}) {
        const auto answer = update({{"ramMb", ram}, {"port", 25565}});
        ASSERT_TRUE(answer) << testkit::refusal(answer);
        EXPECT_EQ((*answer)["ramMb"], ram);
        EXPECT_EQ(testkit::read_file(props_of("srv")), props);  // the same port: the file untouched
    }
    // The name is saved trimmed, the unknown key is ignored, and the memory, which isn't sent,
    // stays as it was. The new port goes into both the record and server.properties.
    const auto moved = update({{"name", "  New name "}, {"port", 25580}, {"other", 1}});
    ASSERT_TRUE(moved) << testkit::refusal(moved);
    EXPECT_EQ((*moved)["name"], "New name");
    EXPECT_EQ((*moved)["port"], 25580);
    EXPECT_EQ((*moved)["ramMb"], 65536);
    EXPECT_EQ(testkit::read_file(props_of("srv")), "#Minecraft server properties\nserver-port=25580\nmotd=Hi\n");
    const auto c = hosting::load_config("srv");
    EXPECT_EQ(c->name, "New name");
    EXPECT_EQ(c->port, 25580);

    // 65536 is turned down while the arguments are read, before the range check, hence the other
    // wording than for port 80.
    EXPECT_TRUE(testkit::refusal(update({{"port", 65536}})).starts_with("invalid args `update` for command `hosting_update`:"));
    EXPECT_EQ(hosting::load_config("srv")->port, 25580);
}

TEST_F(PropsTest, ConcurrentPropertyChangesAreAllKept) {
    hostkit::add_server("srv");
    testkit::write_file(props_of("srv"), "motd=Hi\n");
    {
        // Leaving the block joins the threads, so the file is read after all 12 calls have ended.
        // Each call reads, merges and writes the whole file; if two overlapped, the later write
        // would lose the other's key. The 13 entries are motd and the 12 new keys.
        std::vector<std::jthread> calls;
        for (int i = 0; i < 12; ++i)
            calls.emplace_back([i] {
                testkit::call("hosting_set_properties",
                              {{"id", "srv"}, {"props", Json{{{"key", fmt::format("key-{}", i)}, {"value", "v"}}}}});
            });
    }
    const auto entries = hosting::read_props(testkit::read_file(props_of("srv")));
    EXPECT_EQ(entries.size(), 13u);
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(std::find(entries.begin(), entries.end(), std::pair<std::string, std::string>(fmt::format("key-{}", i), "v")),
                  entries.end())
            << i;
}

TEST_F(PropsTest, AFileThatCantBeReadIsNotReplacedByTheUpdatesAlone) {
    hostkit::add_server("srv");
    // Bytes that aren't UTF-8 stay as they were; only the key changes.
    testkit::write_file(props_of("srv"), "motd=Caf\xe9\npvp=true\n");
    // The lone byte E9 isn't valid UTF-8, so passing the text through a conversion would change
    // it; the motd line must be kept as bytes.
    EXPECT_TRUE(testkit::call("hosting_set_properties", {{"id", "srv"}, {"props", Json{{{"key", "pvp"}, {"value", "false"}}}}}));
    EXPECT_EQ(testkit::read_file(props_of("srv")), "motd=Caf\xe9\npvp=false\n");
    // A folder in its place can't be read, so it can't be merged.
    fs::remove(props_of("srv"));
    // The entry inside lets the last check tell that the folder wasn't cleared away to make room
    // for a new file.
    fs::create_directories(props_of("srv") / "x");
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_set_properties", {{"id", "srv"}, {"props", Json{{{"key", "pvp"}, {"value", "false"}}}}})),
              "Couldn't save server.properties.");
    EXPECT_TRUE(fs::exists(props_of("srv") / "x"));
}

TEST_F(PropsTest, AcceptingTheEulaWritesTheThreeLinesWithTheTime) {
    hostkit::add_server("srv");
    // The fraction has as many digits as it needs: none for a whole second, .25 for 250 ms, and
    // 632,235,820 ns lose their last zero and become .63223582.
    const std::pair<timing::Wall::time_point, std::string> cases[] = {
        {timing::Wall::time_point(1'714'568'829s), "2024-05-01T13:07:09+00:00"},
        {timing::Wall::time_point(1'714'568'829'250ms), "2024-05-01T13:07:09.25+00:00"},
        {timing::Wall::time_point(1'714'568'829'632'235'820ns), "2024-05-01T13:07:09.63223582+00:00"},
    };
    for (const auto& [now, text] : cases) {
        timing::set_wall_clock([now] { return now; });
        const auto answer = testkit::call("hosting_accept_eula", {{"id", "srv"}});
        // The real clock is put back before the first assertion that can leave the test, so a
        // failure doesn't pass a fixed time on to later tests.
        timing::set_wall_clock({});
        ASSERT_TRUE(answer) << testkit::refusal(answer);
        EXPECT_EQ((*answer)["eulaAccepted"], true);
        EXPECT_EQ(testkit::read_file(hosting::server_dir("srv") / "eula.txt"),
                  "#By changing the setting below to TRUE you are indicating your agreement to our EULA "
                  "(https://aka.ms/MinecraftEULA).\n#Accepted in Quarven Launcher on " + text + "\neula=true\n");
    }
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_accept_eula", {{"id", "none"}})), "That server isn't there anymore.");
    // The refusal must come before anything is written, or the call would leave a folder for a
    // server that doesn't exist.
    EXPECT_FALSE(fs::exists(hosting::server_dir("none")));
}

// A socket listening on the port, IPv4 on 127.0.0.1 or dual-stack IPv6 on [::].
class PortHolder {
public:
    // A port that can't be taken isn't an error here: held() tells the caller. The port stays
    // taken for as long as the object lives, so a temporary one works as a probe that lets go at
    // once.
    PortHolder(std::uint16_t port, bool ipv6) : fd_(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Turning IPV6_V6ONLY off lets the socket on [::] take IPv4 connections as well, so the
        // port is busy for both.
        int off = 0;
        if (ipv6) {
            ::setsockopt(fd_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            a.sin6_addr = in6addr_any;
            held_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            held_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        // A bound socket alone doesn't listen, so the port counts as held once listen has worked
        // too.
        held_ = held_ && ::listen(fd_.get(), 1) == 0;
    }
    bool held() const { return held_; }

private:
    files::Fd fd_;
    bool held_ = false;
};

// The first of `count` ports in a row that can all be listened on now, from 20000 up.
std::uint16_t free_run(int count) {
    // The process number moves the start so that processes running side by side tend to search
    // different ranges: 1234 % 97 = 70 gives 27000. The ports are released after the probe, so the
    // run found is free at that moment but not reserved.
    for (std::uint16_t start = 20000 + static_cast<std::uint16_t>(::getpid() % 97) * 100; start < 60000; start += 37) {
        bool all = true;
        for (int i = 0; i < count && all; ++i) all = PortHolder(static_cast<std::uint16_t>(start + i), false).held();
        if (all) return start;
    }
    throw std::runtime_error("no free ports");
}

TEST_F(PropsTest, AFreePortSkipsStoredAndListeningPorts) {
    const std::uint16_t p = free_run(6);
    EXPECT_EQ(hosting::free_port(p, std::nullopt), p);
    hostkit::add_server("first", 1, p);
    hostkit::add_server("second", 2, static_cast<std::uint16_t>(p + 1));
    // p and p + 1 belong to the two records, though nothing listens on them. Leaving a server out
    // of the search frees its own port for it, so "first" gets p and "second" gets p + 1.
    EXPECT_EQ(hosting::free_port(p, std::nullopt), p + 2);
    EXPECT_EQ(hosting::free_port(p, "first"), p);
    EXPECT_EQ(hosting::free_port(p, "second"), p + 1);
    {
        const PortHolder v4(static_cast<std::uint16_t>(p + 2), false);
        const PortHolder v6(static_cast<std::uint16_t>(p + 3), true);
        ASSERT_TRUE(v4.held() && v6.held());
        // Two stored ports and two listening ones, one of them IPv6, push the answer to p + 4.
        // When the block ends the sockets close and p + 2 is free again.
        EXPECT_EQ(hosting::free_port(p, std::nullopt), p + 4);
    }
    EXPECT_EQ(hosting::free_port(p, std::nullopt), p + 2);
}

TEST_F(PropsTest, AFreePortWrapsAfter65535AndGivesUpAfter2000) {
    // Whether this object gets the port or another program already has it, 65535 is busy during
    // the test.
    const PortHolder top(65535, false);
    // The expected answer is 1024, so this part runs just when that port can be listened on. A
    // start below the range, 80, also begins at 1024.
    if (PortHolder(1024, false).held()) {
        EXPECT_EQ(hosting::free_port(65535, std::nullopt), 1024);
        EXPECT_EQ(hosting::free_port(80, std::nullopt), 1024);
    }
    const std::uint16_t p = free_run(1);
    // Fills p to p + 1999, the whole stretch the search looks at. It then hands back the port it
    // was given, although that one is taken. free_run stays below 60000, so p + 1999 still fits 16
    // bits.
    for (int i = 0; i < 2000; ++i) hostkit::add_server(fmt::format("s{}", i), 1, static_cast<std::uint16_t>(p + i));
    EXPECT_EQ(hosting::free_port(p, std::nullopt), p);
    EXPECT_EQ(hosting::free_port(p, "s5"), p + 5);
}

TEST_F(PropsTest, TheFreePortCommandSearchesFrom25565) {
    // Both ports have to be free: 25565 is stored for the server and expected when that server is
    // left out, 25566 is the next one up. The temporary holders close before the command runs.
    if (!PortHolder(25565, false).held() || !PortHolder(25566, false).held()) GTEST_SKIP() << "25565 or 25566 is in use";
    hostkit::add_server("srv", 1, 25565);
    EXPECT_EQ(testkit::call("hosting_free_port"), commands::Answer(Json(25566)));
    // A null "except" means the same as none.
    EXPECT_EQ(testkit::call("hosting_free_port", {{"except", nullptr}}), commands::Answer(Json(25566)));
    EXPECT_EQ(testkit::call("hosting_free_port", {{"except", "srv"}}), commands::Answer(Json(25565)));
}

}  // namespace
