/*
 * Checks how worlds are read, listed, opened and deleted, using level.dat files that are built tag
 * by tag with an NBT writer. The LevelDat tests feed such bytes straight to inflate_level and
 * parse_level and compare one line of text, which holds either the values or the reason for
 * failing. The Worlds tests put folders below the saves folder and go through list_in or the
 * worlds_list, world_open and world_delete commands, comparing results, refusals, log lines and
 * what is left on disk. The launch flags and the removal hook are global, so the tests that set
 * them also put them back.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "core/commands.hpp"
#include "core/files_hooks.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "launch/state.hpp"
#include "support/calls.hpp"
#include "support/nbt_writer.hpp"
#include "support/recording_opener.hpp"
#include "world/world_kit.hpp"
#include "world/worlds.hpp"

namespace {

namespace fs = std::filesystem;
using nbtw::Writer;
using testkit::write_file;

constexpr const char* WORLDS_MC = "1.21@pack";

// The root compound "" holding "Data" with the members `fill` writes, then other root members.
std::string level(const std::function<void(Writer&)>& fill) {
    // `fill` has to close every compound it opens, because the next end() is meant to close Data.
    // The "after" member makes the reader cope with a root that goes on behind Data.
    Writer w;
    w.compound("").compound("Data");
    fill(w);
    w.end().int32("after", 1).end();
    return w.bytes();
}

// A level.dat as the game writes it, arrays and lists included.
std::string full_level() {
    // Only LevelName, LastPlayed, GameType, hardcore and Version's Name matter to the result. The
    // rest makes the reader step over floats, doubles, the three array kinds and a list, whose two
    // compounds are one with an x and an empty one.
    return level([](Writer& w) {
        w.string("LevelName", "My World").int64("LastPlayed", 1'700'000'000'000).int32("GameType", 1).byte("hardcore", 0);
        w.flt("BorderSize", 1.5f).dbl("SpawnAngle", 2.5).byte_array("Bytes", "abc");
        w.int_array("Ints", {1, 2}).long_array("Longs", {3});
        w.list("Players", nbtw::COMPOUND, 2).int32("x", 1).end().end();
        w.compound("Version").string("Name", "1.21.4").int32("Id", 4189).end();
    });
}

// Puts strings in quotes and writes a missing value as a bare dash, so an empty version ('') can
// be told from none (-).
std::string describe(const worlds::LevelInfo& l) {
    const auto o = [](const auto& v) {
        if (!v) return std::string("-");
        if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) return "'" + *v + "'";
        else return std::to_string(*v);
    };
    return fmt::format("name={} played={} mode={} version={}", o(l.name), o(l.last_played), o(l.mode), o(l.version));
}

// The level data of inflated NBT, or the reason it didn't read.
std::string outcome(std::string_view nbt) {
    // Compresses first, since inflate_level refuses plain NBT. Only LevelError becomes text; any
    // other exception escapes and fails the test.
    try {
        return describe(worlds::parse_level(worlds::inflate_level(nbtw::gzip(nbt))));
    } catch (const worlds::LevelError& e) {
        return std::string("fails: ") + e.what();
    }
}

// A chain of `levels` compounds below the root, "Data" the first of them.
std::string nested(int levels) {
    // Data counts as the first level, so both loops start at 1: nested(64) puts 63 compounds "n"
    // inside Data and closes the same 63.
    return level([levels](Writer& w) {
        for (int i = 1; i < levels; ++i) w.compound("n");
        for (int i = 1; i < levels; ++i) w.end();
    });
}

TEST(LevelDat, Values) {
    const auto data = [](const std::function<void(Writer&)>& fill) { return level(fill); };
    // GameType 0 to 3 give survival, creative, adventure and spectator, from a byte or a long as
    // well as an int, but not from a string; 4 and -1 give no mode. A set hardcore flag wins over
    // GameType 0. Names are trimmed, a blank one counts as none, and the first of two wins.
    // LastPlayed has to be above zero. A list of end tags may have a count of 0 or below, but not
    // 1. Depth 64 still reads and 65 fails.
    const std::pair<std::string, std::string> cases[] = {
        {full_level(), "name='My World' played=1700000000000 mode='creative' version='1.21.4'"},
        {data([](Writer& w) { w.byte("hardcore", 1).int32("GameType", 0); }), "name=- played=- mode='hardcore' version=-"},
        {data([](Writer& w) { w.byte("hardcore", 0).int32("GameType", 3); }), "name=- played=- mode='spectator' version=-"},
        {data([](Writer& w) { w.int32("GameType", 4); }), "name=- played=- mode=- version=-"},
        {data([](Writer& w) { w.int32("GameType", -1); }), "name=- played=- mode=- version=-"},
        {data([](Writer& w) { w.byte("GameType", 2); }), "name=- played=- mode='adventure' version=-"},
        {data([](Writer& w) { w.int64("GameType", 0); }), "name=- played=- mode='survival' version=-"},
        {data([](Writer& w) { w.string("GameType", "1"); }), "name=- played=- mode=- version=-"},
        {data([](Writer& w) { w.string("LevelName", "  \t "); }), "name=- played=- mode=- version=-"},
        {data([](Writer& w) { w.string("LevelName", "\u3000 Padded \n"); }), "name='Padded' played=- mode=- version=-"},
        {data([](Writer& w) { w.string("LevelName", "First").string("LevelName", "Second"); }),
         "name='First' played=- mode=- version=-"},
        {data([](Writer& w) { w.int64("LastPlayed", 0); }), "name=- played=- mode=- version=-"},
        {data([](Writer& w) { w.int64("LastPlayed", -5); }), "name=- played=- mode=- version=-"},
        {data([](Writer& w) { w.compound("Version").int32("Id", 1).end(); }), "name=- played=- mode=- version=-"},
        {data([](Writer& w) { w.compound("Version").string("Name", "").end(); }), "name=- played=- mode=- version=''"},
        {data([](Writer& w) { w.string("Version", "1.21"); }), "name=- played=- mode=- version=-"},
        {nested(64), "name=- played=- mode=- version=-"},
        {nested(65), "fails: level.dat is nested too deeply"},
        {data([](Writer& w) { w.list("L", nbtw::END, 1); }), "fails: unknown NBT tag 0"},
        {data([](Writer& w) { w.list("L", nbtw::END, 0).int32("GameType", 1); }), "name=- played=- mode='creative' version=-"},
        {data([](Writer& w) { w.list("L", nbtw::END, -3).int32("GameType", 1); }), "name=- played=- mode='creative' version=-"},
        {Writer().compound("").int32("x", 1).end().bytes(), "fails: no Data in level.dat"},
        {Writer().compound("").int32("Data", 1).end().bytes(), "name=- played=- mode=- version=-"},
        {Writer().compound("").compound("Data").end().end().bytes(), "name=- played=- mode=- version=-"},
        {Writer().int32("", 1).bytes(), "fails: level.dat doesn't start with a compound"},
        {"", "fails: level.dat ends early"},
        {data([](Writer& w) { w.head(nbtw::Tag(13), "x"); }), "fails: unknown NBT tag 13"},
        {data([](Writer& w) { w.u8(nbtw::STRING).u16(5).raw("ab"); }), "fails: level.dat ends early"},
        {data([](Writer& w) { w.head(nbtw::STRING, "s").u16(40).raw("short"); }), "fails: level.dat ends early"},
        {Writer().compound("").compound("Data").int32("GameType", 1).bytes(), "fails: level.dat ends early"},
    };
    // The NBT holds unprintable bytes, so a failure prints it escaped.
    for (const auto& [nbt, want] : cases) EXPECT_EQ(outcome(nbt), want) << testing::PrintToString(nbt);

    // Stored without gzip: the decoder refuses it.
    EXPECT_THROW(worlds::inflate_level(full_level()), worlds::LevelError);
}

TEST(LevelDat, HostileInput) {
    const std::string full = full_level();
    // Cuts the NBT before compressing it, so the gzip stream is whole and the parser itself has to
    // notice the end. Even the longest prefix, which lacks just the root's closing tag, must fail.
    for (std::size_t n = 0; n < full.size(); ++n) {
        const std::string got = outcome(full.substr(0, n));
        EXPECT_TRUE(got.starts_with("fails: ")) << n << ": " << got;
    }

    // Only 16 MiB are inflated: a 15 MiB array reads, a 17 MiB one can't fit.
    const auto array_of = [](std::size_t size) {
        // GameType stands behind the array, so reading 'adventure' shows that the array was
        // skipped by exactly its length.
        return level([size](Writer& w) { w.byte_array("big", std::string(size, 'x')).int32("GameType", 2); });
    };
    EXPECT_EQ(outcome(array_of(15u << 20)), "name=- played=- mode='adventure' version=-");
    EXPECT_EQ(outcome(array_of(17u << 20)), "fails: bad array length");

    // A second gzip member is never read.
    const std::string two = nbtw::gzip(full) + nbtw::gzip("garbage");
    // Gzip lets several members follow one another in a file; the result has to be that of the
    // first alone.
    EXPECT_EQ(describe(worlds::parse_level(worlds::inflate_level(two))),
              "name='My World' played=1700000000000 mode='creative' version='1.21.4'");

    // Lists are read past, never kept: two million compounds don't count against the reader.
    const std::string players = level([](Writer& w) {
        // A zero byte is an end tag, which makes each of the two million bytes one empty compound.
        // That is about 2 MB, well below the inflating limit, and LevelName behind the list shows
        // that the reader got past it.
        w.list("Players", nbtw::COMPOUND, 2'000'000).raw(std::string(2'000'000, '\0')).string("LevelName", "Crowd");
    });
    EXPECT_EQ(outcome(players), "name='Crowd' played=- mode=- version=-");

    // Nor does any count of members outside lists: a level.dat is bounded by its size and depth.
    std::string members;
    // Each member takes 4 bytes (tag, two for the name's length, value), so 300,000 of them come
    // to 1.2 MB.
    for (int i = 0; i < 300'000; ++i) members += Writer().byte("", 1).bytes();
    const std::string wide =
        level([&](Writer& w) { w.compound("WorldGenSettings").raw(members).end().string("LevelName", "Wide"); });
    EXPECT_EQ(outcome(wide), "name='Wide' played=- mode=- version=-");
}

// Takes Unix seconds. The file clock may count from another epoch, hence from_sys.
void set_world_time(const fs::path& p, std::int64_t seconds) {
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

void make_world(const fs::path& w, std::string_view nbt) { write_file(w / "level.dat", nbtw::gzip(nbt)); }

std::string played_level(std::string_view name, std::int64_t played) {
    return level([&](Writer& w) { w.string("LevelName", name).int64("LastPlayed", played); });
}

// Mixes real worlds, folders that have to fall back on file times, and entries that must not be
// listed, then checks the order and the JSON of the result.
TEST(Worlds, ListsASavesFolder) {
    const fs::path saves = worlds::saves_dir(WORLDS_MC);
    EXPECT_TRUE(worlds::list_in(saves).empty());

    // The same LastPlayed for both sets up the tie that is checked below.
    make_world(saves / "b", played_level("Bee", 5000));
    make_world(saves / "a", played_level("Ay", 5000));
    write_file(saves / "a" / "icon.png", "png");
    write_file(saves / "a" / "region" / "r.0.0.mca", std::string(100, 'r'));
    make_world(saves / "newest", level([](Writer& w) {
        w.int64("LastPlayed", 9000).int32("GameType", 0).compound("Version").string("Name", "1.20").end();
    }));
    // A region folder is enough to count as a world without a level.dat; the name then comes from
    // the folder.
    fs::create_directories(saves / "regiononly" / "region");
    // Set after creating region, since adding an entry to a folder changes its modification time.
    set_world_time(saves / "regiononly", 3);
    // The plain file, the folder without level.dat or region, the link and the set-aside world all
    // have to be left out. The last has the highest LastPlayed, so it would come first if it were
    // listed.
    write_file(saves / "plain.txt", "x");
    fs::create_directories(saves / "empty" / "data");
    fs::create_symlink(saves / "newest", saves / "linked");
    make_world(saves / ".deleting-1", played_level("Gone", 99999));
    write_file(saves / "raw" / "level.dat", full_level());  // not gzip: fallbacks
    // For an unreadable level.dat the time is taken from that file: 2 seconds become a lastPlayed
    // of 2000.
    set_world_time(saves / "raw" / "level.dat", 2);

    const auto list = worlds::list_in(saves);
    std::vector<std::string> folders;
    for (const auto& w : list) folders.push_back(w.folder);
    // An ASSERT, because the checks below index into the list.
    ASSERT_EQ(folders.size(), 5u);
    EXPECT_EQ(folders[0], "newest");
    // Equal lastPlayed keep the listing's order.
    std::vector<std::string> listing;
    // The order of a directory iterator is unspecified, so the expected order of a and b is read
    // from the disk instead of being written down.
    for (const auto& e : fs::directory_iterator(saves))
        if (e.path().filename() == "a" || e.path().filename() == "b") listing.push_back(e.path().filename());
    EXPECT_EQ((std::vector<std::string>{folders[1], folders[2]}), listing);
    EXPECT_EQ((std::vector<std::string>{folders[3], folders[4]}), (std::vector<std::string>{"regiononly", "raw"}));

    const auto& a = *std::find_if(list.begin(), list.end(), [](const auto& w) { return w.folder == "a"; });
    const Json json = a;
    std::vector<std::string> keys;
    for (const auto& [k, v] : json.items()) keys.push_back(k);
    // Compares the order of the keys too, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"folder", "name", "lastPlayed", "size", "mode", "version", "path", "icon"}));
    EXPECT_EQ(json["name"], "Ay");
    // 103 is the 3 bytes of icon.png plus the 100 of the region file: the size covers the whole
    // folder, subfolders included.
    EXPECT_EQ(json["size"], fs::file_size(saves / "a" / "level.dat") + 103);
    // A value that level.dat lacks is null in the JSON; the key itself stays.
    EXPECT_EQ(json["mode"], nullptr);
    EXPECT_EQ(json["version"], nullptr);
    EXPECT_EQ(json["path"], (saves / "a").string());
    EXPECT_EQ(json["icon"], (saves / "a" / "icon.png").string());
    EXPECT_EQ(Json(list[0])["version"], "1.20");
    EXPECT_EQ(Json(list[0])["mode"], "survival");
    EXPECT_EQ(Json(list[0])["icon"], nullptr);
    EXPECT_EQ(list[3].name, "regiononly");
    // The folder's time of 3 seconds, in milliseconds like LastPlayed.
    EXPECT_EQ(list[3].lastPlayed, 3000);
    EXPECT_EQ(list[4].lastPlayed, 2000);

    EXPECT_EQ(testkit::call("worlds_list", {{"mc", WORLDS_MC}}).value().size(), 5u);
    EXPECT_EQ(testkit::refusal(testkit::call("worlds_list", {{"mc", ".."}})), "That doesn't look like a Minecraft version.");
}

// The game writes level.dat's texts in Java's modified UTF-8: a character beyond U+FFFF is two
// 3-byte surrogate halves. Only such a pair is read as one; every other invalid byte stays U+FFFD.
TEST(Worlds, NamesAreReadAsTheGameWritesThem) {
    // U+1F600 less 0x10000 is 0xF600, which splits into the halves D83D and DE00. Encoded on their
    // own as 3 bytes each, they give ED A0 BD and ED B8 80.
    const std::string pair = "\xed\xa0\xbd\xed\xb8\x80";  // U+1F600
    const std::string R = "\uFFFD";
    struct Case {
        std::string folder, level_name, version, name, shown_version;
    };
    // Replacement goes byte by byte: a lone half becomes three U+FFFD, and the two bytes C0 80
    // that stand for a NUL become two. The literal in "nul" is split because the hex escape would
    // otherwise take in the b.
    const Case cases[] = {
        {"emoji", "Caf\xc3\xa9 " + pair + " Base", "1.21 " + pair, "Caf\u00e9 \U0001F600 Base", "1.21 \U0001F600"},
        {"padded", " " + pair + " ", "", "\U0001F600", ""},
        {"lone", "half \xed\xa0\xbd", "\xed\xb8\x80", "half " + R + R + R, R + R + R},
        {"nul", "a\xc0\x80" "b", "\xc0\x80", "a" + R + R + "b", R + R},
    };
    for (const Case& c : cases)
        make_world(worlds::saves_dir(WORLDS_MC) / c.folder, level([&](Writer& w) {
                       w.string("LevelName", c.level_name).compound("Version").string("Name", c.version).end();
                   }));
    const Json listed = testkit::call("worlds_list", {{"mc", WORLDS_MC}}).value();
    for (const Case& c : cases) {
        // Looked up by folder, as these worlds have no LastPlayed that would fix their order.
        const auto w = std::find_if(listed.begin(), listed.end(), [&](const Json& j) { return j["folder"] == c.folder; });
        ASSERT_NE(w, listed.end()) << c.folder;
        EXPECT_EQ((*w)["name"], c.name) << c.folder;
        EXPECT_EQ((*w)["version"], c.shown_version) << c.folder;
    }
}

// A FIFO in a world's place of level.dat once hung the listing.
TEST(Worlds, AFifoLevelDatIsNotRead) {
    const fs::path saves = worlds::saves_dir(WORLDS_MC);
    // The region folder keeps this a world even though its level.dat can't be read.
    fs::create_directories(saves / "piped" / "region");
    ASSERT_EQ(::mkfifo((saves / "piped" / "level.dat").c_str(), 0600), 0);
    // Runs on a thread of its own, so that a listing that blocks fails the test after 3 seconds
    // instead of stopping the whole run.
    auto listing = std::async(std::launch::async, [&] { return worlds::list_in(saves); });
    const bool waited = listing.wait_for(std::chrono::seconds(3)) == std::future_status::timeout;
    // A reader that opens a FIFO blocks until a writer comes. Opening and closing the write end
    // lets it go on to an end of file, without which get() below would never return.
    if (waited) ::close(::open((saves / "piped" / "level.dat").c_str(), O_WRONLY | O_NONBLOCK));
    EXPECT_FALSE(waited) << "the listing waited on the FIFO";
    const auto list = listing.get();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "piped") << "listed with its fallbacks";
}

TEST(Worlds, Open) {
    testkit::RecordingOpener opener;
    fs::create_directories(worlds::saves_dir(WORLDS_MC) / "w");
    // A real folder of this name in saves shows that "@backups" leads to the backups folder all
    // the same.
    fs::create_directories(worlds::saves_dir(WORLDS_MC) / "@backups");
    // Without a folder the saves folder itself is opened, and it is created first if need be:
    // nothing here has made the one of 1.20.
    ASSERT_TRUE(testkit::call("world_open", {{"mc", "1.20"}}).has_value());
    ASSERT_TRUE(testkit::call("world_open", {{"mc", WORLDS_MC}, {"folder", "@backups"}}).has_value());
    ASSERT_TRUE(testkit::call("world_open", {{"mc", WORLDS_MC}, {"folder", "w"}}).has_value());
    EXPECT_TRUE(fs::is_directory(worlds::saves_dir("1.20")));
    EXPECT_TRUE(fs::is_directory(worlds::backups_dir(WORLDS_MC)));
    EXPECT_EQ(opener.take(), (testkit::RecordingOpener::Calls{{"open", worlds::saves_dir("1.20").string()},
                                                              {"open", worlds::backups_dir(WORLDS_MC).string()},
                                                              {"open", (worlds::saves_dir(WORLDS_MC) / "w").string()}}));
    EXPECT_EQ(worlds::backups_dir(WORLDS_MC), paths::data_dir() / "backups" / "1.21@pack");

    // Both commands have to refuse these alike. The last row has no folder, so world_delete gets
    // one added and still fails on the empty version.
    const std::pair<Json, std::string> refusals[] = {
        {{{"mc", WORLDS_MC}, {"folder", "a/b"}}, "That doesn't look like a world folder."},
        {{{"mc", WORLDS_MC}, {"folder", "x."}}, "That doesn't look like a world folder."},
        {{{"mc", WORLDS_MC}, {"folder", ".."}}, "That doesn't look like a world folder."},
        {{{"mc", WORLDS_MC}, {"folder", "missing"}}, "That world isn't there anymore."},
        {{{"mc", ".."}, {"folder", "w"}}, "That doesn't look like a Minecraft version."},
        {{{"mc", ""}}, "That doesn't look like a Minecraft version."},
    };
    for (const auto& [args, want] : refusals) {
        EXPECT_EQ(testkit::refusal(testkit::call("world_open", args)), want) << args;
        EXPECT_EQ(testkit::refusal(testkit::call("world_delete", args.contains("folder") ? args : Json{{"mc", ""}, {"folder", "w"}})), want) << args;
    }
    // No refused call may have reached the opener.
    EXPECT_TRUE(opener.take().empty());

    opener.set_works(false);
    EXPECT_EQ(testkit::refusal(testkit::call("world_open", {{"mc", WORLDS_MC}})), "Couldn't open the folder.");
}

// Puts the global launch state back when the test is left, by whichever way, so that later tests
// don't see a running game.
struct BusyReset {
    ~BusyReset() {
        launch::RUNNING = false;
        launch::BUSY = false;
        launch::set_current(std::nullopt);
    }
};

TEST(Worlds, DeleteBusyAndVanished) {
    BusyReset reset;
    const fs::path w = worlds::saves_dir(WORLDS_MC) / "w";
    make_world(w, full_level());
    struct Case {
        bool running, busy;
        std::optional<std::string> current;
        bool refused;
    };
    // Deleting is refused only if the game runs, is busy and is of this very instance. Each of the
    // other three rows changes one of these conditions, and the deletion goes through.
    const Case cases[] = {
        {true, true, WORLDS_MC, true},          {true, true, "1.21@other", false}, {false, true, WORLDS_MC, false},
        {true, false, WORLDS_MC, false},
    };
    for (const auto& c : cases) {
        launch::RUNNING = c.running;
        launch::BUSY = c.busy;
        launch::set_current(c.current);
        const auto answer = testkit::call("world_delete", {{"mc", WORLDS_MC}, {"folder", "w"}});
        if (c.refused) {
            EXPECT_EQ(testkit::refusal(answer), "Close Minecraft 1.21@pack first, then delete the world.");
            EXPECT_TRUE(fs::exists(w / "level.dat"));
        } else {
            EXPECT_TRUE(answer.has_value()) << testkit::refusal(answer);
            EXPECT_FALSE(fs::exists(w));
            // The next case needs a world to delete again.
            make_world(w, full_level());
        }
    }
    EXPECT_EQ(testkit::refusal(testkit::call("world_delete", {{"mc", WORLDS_MC}, {"folder", "gone"}})),
              "That world isn't there anymore.");
    // The last line is still that of the last deletion that worked, so a missing world leaves
    // nothing in the log after it.
    EXPECT_EQ(worldkit::log_lines().back(), "Deleted world 1.21@pack/w");
}

// Covers a link inside a world and a world folder that is itself a link. In both cases the link
// goes and its target stays.
TEST(Worlds, DeleteLeavesLinkTargets) {
    const fs::path saves = worlds::saves_dir(WORLDS_MC);
    const fs::path outside = testkit::temp_root() / "outside";
    write_file(outside / "keep.txt", "keep");
    make_world(saves / "w", full_level());
    fs::create_directory_symlink(outside, saves / "w" / "link");
    fs::create_directory_symlink(outside, saves / "linked");

    ASSERT_TRUE(testkit::call("world_delete", {{"mc", WORLDS_MC}, {"folder", "w"}}).has_value());
    ASSERT_TRUE(testkit::call("world_delete", {{"mc", WORLDS_MC}, {"folder", "linked"}}).has_value());
    EXPECT_EQ(testkit::read_file(outside / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_empty(saves));
}

TEST(Worlds, DeleteFailingHalfWay) {
    const fs::path saves = worlds::saves_dir(WORLDS_MC);
    make_world(saves / "w", full_level());
    write_file(saves / "w" / "region" / "r.0.0.mca", "r");
    int removed = 0;
    // The hook's answer is an error number, with 0 letting the removal go ahead. The first removal
    // works, the second fails with EPERM.
    files::test_hooks::before_remove([&](const fs::path&) { return ++removed == 2 ? EPERM : 0; });
    const auto answer = testkit::call("world_delete", {{"mc", WORLDS_MC}, {"folder", "w"}});
    // Cleared at once, since the start step further down has to remove files for real.
    files::test_hooks::before_remove({});
    EXPECT_EQ(testkit::refusal(answer),
              "Couldn't delete everything in the world folder. Close anything that uses it and try again.");
    EXPECT_EQ(worldkit::log_lines().back(), "Deleting 1.21@pack/w failed: Operation not permitted");
    // The half-deleted world no longer shows up, because what is left of it lies under a working
    // name that the listing skips.
    EXPECT_EQ(testkit::call("worlds_list", {{"mc", WORLDS_MC}}).value(), Json::array());

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(saves)) left.push_back(e.path().filename());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".deleting-")) << left[0];

    fs::create_directories(saves / ".restoring-5" / "x");
    make_world(saves / "kept", full_level());
    // Runs the start step that clears up leftovers. If no step had this name nothing would run,
    // and the last check would fail.
    for (const auto* step : commands::steps(commands::Phase::start))
        if (step->name == "world working folders") step->run();
    left.clear();
    for (const auto& e : fs::directory_iterator(saves)) left.push_back(e.path().filename());
    // Both the .deleting- and the .restoring- folder are gone, and the ordinary world beside them
    // is untouched.
    EXPECT_EQ(left, std::vector<std::string>{"kept"});
}

}  // namespace
